// One attempt at an exercise: the user plays the solution's moves for the side to move while the
// replies play by themselves, then reviews the solution with its comments (and the engines). The
// rules are `attempt.ts`; every timer belongs to this attempt and ends with it.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Link, useNavigate } from 'react-router-dom';
import type { BoardArrow, BoardSquare } from '../../board/Board';
import { ownDrawings, shownDrawings } from '../../board/drawings';
import { sanOf, type BoardMove } from '../../board/legal';
import { sanEquivalent, type GameRecord, type NodeRecord } from '../../core/chess';
import { formatNumber, useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { nodePosition, startPosition } from '../../games/page/gameAccess';
import { sanInText } from '../../notation/format';
import { TrainerBoard } from '../trainer/TrainerBoard';
import {
  attemptBody,
  judge,
  playCorrect,
  playReply,
  solutionLine,
  startAttempt,
  turnOf,
  type Attempt,
} from './attempt';
import { DrillEngines } from './DrillEngines';
import { DrillMoves, ExerciseHead, LeaveButtons } from './DrillMoves';
import { drillKeys } from './keys';
import { afterMove, forcesMate } from './mates';
import { useExercise } from './reads';
import { analyseLink, editLink, type DrillCategory } from './routes';
import type { DrillResult } from './session';

const REPLY_PAUSE = 300;
const CORRECT_SHOWN = 400;
const TEST_WAIT_SOLVED = 700;
const TEST_WAIT_FAILED = 5000;
export const EXPECTED_ARROW = '#16a34a';

export interface RunProps {
  gameId: string;
  collectionId: string;
  category: DrillCategory;
  canEdit: boolean;
  test: boolean;
  single: boolean;
  last: boolean;
  names: { white: string | null; black: string | null };
  // A parked review state to come back to.
  initial: Record<string, unknown> | null;
  // The test summary's "Solution": the exercise shown solved or failed, without a new attempt.
  review: DrillResult | null;
  returnTo: string;
  onAttempt: (body: ReturnType<typeof attemptBody>, result: DrillResult) => void;
  onNext: () => void;
  onRepeat: () => void;
  onSkip: () => void;
  onPark: (extra: Record<string, unknown>) => void;
}

type Outcome =
  | { kind: 'solved' }
  | { kind: 'mate' | 'alternative'; san: string; finalFen: string }
  | { kind: 'failed'; at: number; played: string };

type Phase = 'playing' | 'feedback' | 'waiting';
// The viewed position in the feedback: solution moves played, or the user's own final position.
type Viewed = number | 'final';

const arrowOf = (uci: string | undefined, colour: string): BoardArrow[] =>
  uci && uci.length >= 4 ? [{ from: uci.slice(0, 2), to: uci.slice(2, 4), colour }] : [];

export function ExerciseRun(props: RunProps) {
  const t = useT();
  const { game, nodes, error } = useExercise(props.gameId);
  const empty = !!game && !!nodes && solutionLine(nodes).length === 0;
  // An exercise without a solution is skipped without a word.
  const { onSkip } = props;
  useEffect(() => {
    if (empty) onSkip();
  }, [empty, onSkip]);

  if (error) return <p className="vk-error">{t('drill.loadFailed')}</p>;
  if (!game || !nodes || empty)
    return (
      <p className="vk-muted" role="status" data-testid="drill-loading">
        {t('drill.loadingExercise')}
      </p>
    );
  return <Attempting {...props} game={game} nodes={nodes} />;
}

function restoredOutcome(extra: Record<string, unknown> | null, line: NodeRecord[]): Outcome | null {
  const o = extra?.outcome as Outcome | undefined;
  if (!o || typeof o !== 'object') return null;
  if (o.kind === 'solved') return o;
  if (
    (o.kind === 'mate' || o.kind === 'alternative') &&
    typeof o.finalFen === 'string' &&
    typeof o.san === 'string'
  )
    return o;
  if (
    o.kind === 'failed' &&
    Number.isInteger(o.at) &&
    o.at >= 0 &&
    o.at < line.length &&
    typeof o.played === 'string'
  )
    return o;
  return null;
}

// The game and its solution are taken once, when the attempt starts: an edit read on focus applies
// from the next attempt.
function Attempting(props: RunProps & { game: GameRecord; nodes: NodeRecord[] }) {
  const { category, test, single } = props;
  const [{ game, line }] = useState(() => ({ game: props.game, line: solutionLine(props.nodes) }));
  const t = useT();
  const navigate = useNavigate();
  const { prefs } = usePrefs();
  const startFen = useMemo(() => startPosition(game), [game]);
  const reviewOutcome: Outcome | null = props.review
    ? props.review.success
      ? { kind: 'solved' }
      : null
    : restoredOutcome(props.initial, line);
  const [attempt, setAttempt] = useState<Attempt>(() => {
    const a = startAttempt(startFen);
    return reviewOutcome?.kind === 'failed' ? { ...a, played: reviewOutcome.at } : a;
  });
  const [outcome, setOutcome] = useState<Outcome | null>(reviewOutcome);
  const [phase, setPhase] = useState<Phase>(reviewOutcome || props.review ? 'feedback' : 'playing');
  const initialViewed = (): Viewed => {
    const v = props.initial?.viewed;
    if (v === 'final' || (typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= line.length))
      return v;
    if (!reviewOutcome) return 0;
    return reviewOutcome.kind === 'failed'
      ? reviewOutcome.at
      : reviewOutcome.kind === 'solved'
        ? line.length
        : 'final';
  };
  const [viewed, setViewed] = useState<Viewed>(initialViewed);
  const [feedback, setFeedback] = useState<{ text: string; tone: 'good' | 'bad' } | null>(() => {
    const f = props.initial?.feedback as { text?: unknown; tone?: unknown } | undefined;
    return f && typeof f.text === 'string' && (f.tone === 'good' || f.tone === 'bad')
      ? { text: f.text, tone: f.tone }
      : null;
  });
  const [flash, setFlash] = useState(false);

  // This attempt's timers: gone when it ends (a repetition or the next exercise mounts a new one).
  const timers = useRef<number[]>([]);
  const later = useCallback((ms: number, fn: () => void) => {
    timers.current.push(window.setTimeout(fn, ms));
  }, []);
  useEffect(() => () => timers.current.forEach((id) => window.clearTimeout(id)), []);

  const positionAfter = (played: number) => (played === 0 ? startFen : nodePosition(line[played - 1]!));
  const turn = phase === 'playing' ? turnOf(attempt, line) : 'done';

  const finish = (result: Outcome, a: Attempt) => {
    const success = result.kind !== 'failed';
    props.onAttempt(attemptBody(success, a.correct), {
      gameId: props.gameId,
      white: game.white ?? props.names.white,
      black: game.black ?? props.names.black,
      success,
      failedAtSan: result.kind === 'failed' ? line[result.at]!.moveSan : null,
      userPlayedSan: result.kind === 'failed' ? result.played : null,
    });
    setOutcome(result);
    if (test) {
      setPhase('waiting');
      later(success ? TEST_WAIT_SOLVED : TEST_WAIT_FAILED, props.onNext);
      return;
    }
    setPhase('feedback');
    if (result.kind === 'failed') {
      setViewed(result.at);
      setFeedback({
        tone: 'bad',
        text: t('drill.wrongMove', {
          played: sanInText(result.played, prefs.notation),
          expected: sanInText(line[result.at]!.moveSan, prefs.notation),
        }),
      });
    } else if (result.kind === 'alternative') {
      setViewed('final');
      setFeedback({
        tone: 'good',
        text: t('drill.alsoMates', { move: sanInText(result.san, prefs.notation) }),
      });
    } else {
      setViewed(result.kind === 'mate' ? 'final' : line.length);
      setFeedback({ tone: 'good', text: t('drill.solved') });
    }
  };

  // The opponent's reply after a pause; the end of the solution solves the exercise.
  useEffect(() => {
    if (phase !== 'playing' || turn !== 'opponent') return;
    const id = window.setTimeout(() => {
      const next = playReply(attempt);
      setAttempt(next);
      if (turnOf(next, line) === 'done') finish({ kind: 'solved' }, next);
    }, REPLY_PAUSE);
    return () => window.clearTimeout(id);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [phase, turn, attempt]);

  const fen =
    phase === 'feedback' && viewed === 'final' && outcome && 'finalFen' in outcome
      ? outcome.finalFen
      : positionAfter(phase === 'feedback' ? (viewed as number) : attempt.played);

  const onMove = (move: BoardMove): boolean => {
    if (phase !== 'playing' || turn !== 'user') return false;
    const san = sanOf(fen, move);
    if (!san) return false;
    const after = afterMove(fen, san);
    const verdict = judge(attempt, line, {
      category,
      san,
      mates: after.mates,
      equivalent: sanEquivalent,
      forcesMate: (k) => forcesMate(fen, san, k),
    });
    if (verdict === 'correct') {
      const next = playCorrect(attempt);
      setAttempt(next);
      if (turnOf(next, line) === 'done') {
        finish({ kind: 'solved' }, next);
        return true;
      }
      if (!test) {
        setFlash(true);
        later(CORRECT_SHOWN, () => setFlash(false));
      }
      return true;
    }
    if (verdict === 'mate' || verdict === 'alternative') {
      finish({ kind: verdict, san, finalFen: after.fen }, attempt);
      return true;
    }
    finish({ kind: 'failed', at: attempt.played, played: san }, attempt);
    return false;
  };

  // --- feedback navigation ---------------------------------------------------------------------
  const step = useCallback(
    (to: Viewed) => setViewed(to === 'final' ? to : Math.max(0, Math.min(line.length, to))),
    [line.length],
  );
  const viewedNumber = viewed === 'final' ? line.length : viewed;
  const nextOrSummary = props.single ? undefined : props.onNext;
  useEffect(
    () =>
      drillKeys({
        active: phase === 'feedback',
        previous: () => step(viewedNumber - 1),
        next: () => step(viewedNumber + 1),
        first: () => step(0),
        last: () => step(line.length),
        enter: nextOrSummary,
      }),
    [phase, step, viewedNumber, line.length, nextOrSummary],
  );

  const failedAt = outcome?.kind === 'failed' ? outcome.at : null;
  const viewedNode = viewed === 'final' || viewed === 0 ? undefined : line[viewed - 1];
  const drawings = useMemo(() => {
    if (phase === 'playing') return { arrows: [] as BoardArrow[], squares: [] as BoardSquare[] };
    const own = viewedNode
      ? shownDrawings(ownDrawings(viewedNode.boardAnnotations), viewedNode.cbAnnotations)
      : null;
    const expected =
      failedAt !== null && viewed === failedAt ? arrowOf(line[failedAt]?.moveUci, EXPECTED_ARROW) : [];
    return {
      arrows: [...expected, ...(own?.arrows ?? []).map(({ from, to, colour }) => ({ from, to, colour }))],
      squares: own?.squares ?? [],
    };
  }, [phase, viewedNode, failedAt, viewed, line]);

  const side = attempt.userWhite ? 'white' : 'black';
  const parkState = (): Record<string, unknown> => ({ outcome, viewed, feedback });
  const leave = (to: string) => {
    if (phase === 'feedback') props.onPark(parkState());
    navigate(to);
  };
  const analyse = analyseLink(startFen, side, game.white, props.returnTo);
  const lastMove =
    phase === 'feedback'
      ? viewed === 'final'
        ? undefined
        : viewedNode?.moveUci
      : attempt.played > 0
        ? line[attempt.played - 1]!.moveUci
        : undefined;

  return (
    <div className="vk-trainer vk-drill-run" data-testid="drill-run" data-phase={phase} data-turn={turn}>
      <div className="vk-trainer-board">
        <TrainerBoard
          fen={fen}
          side={side}
          canMove={phase === 'playing' && turn === 'user'}
          lastMoveUci={lastMove}
          arrows={
            phase === 'waiting' && failedAt !== null
              ? arrowOf(line[failedAt]?.moveUci, EXPECTED_ARROW)
              : drawings.arrows
          }
          squares={drawings.squares}
          onMove={onMove}
        />
        {phase === 'feedback' ? (
          <div className="vk-actions">
            <button type="button" onClick={() => step(0)} aria-label={t('drill.first')}>
              ⏮
            </button>
            <button type="button" onClick={() => step(viewedNumber - 1)} aria-label={t('drill.previous')}>
              ←
            </button>
            <span data-testid="drill-viewed">
              {formatNumber(viewedNumber)} / {formatNumber(line.length)}
            </span>
            <button type="button" onClick={() => step(viewedNumber + 1)} aria-label={t('drill.nextMove')}>
              →
            </button>
            <button type="button" onClick={() => step(line.length)} aria-label={t('drill.lastMove')}>
              ⏭
            </button>
            {outcome && 'finalFen' in outcome ? (
              <button type="button" onClick={() => step('final')} data-testid="drill-own-move">
                {outcome.kind === 'mate' ? t('drill.yourMate') : t('drill.yourMove')}
              </button>
            ) : null}
          </div>
        ) : null}
      </div>
      <div className="vk-trainer-side">
        <ExerciseHead game={game} side={side} />
        <p
          className={`vk-trainer-notice vk-trainer-notice-${feedback?.tone ?? 'good'}`}
          role="status"
          aria-live="polite"
          data-testid="drill-feedback"
        >
          {phase === 'feedback' ? (feedback?.text ?? '') : flash ? t('drill.correct') : ''}
        </p>
        {phase === 'feedback' ? (
          <DrillMoves
            nodes={line}
            currentId={viewedNode?.id ?? null}
            startingComment={game.startingComment}
            onSelect={(node) => step(line.indexOf(node) + 1)}
          />
        ) : (
          <DrillMoves
            nodes={line.slice(0, attempt.played)}
            currentId={attempt.played > 0 ? line[attempt.played - 1]!.id : null}
            startingComment={game.startingComment}
            pendingComment={phase === 'playing' ? line[attempt.played]?.commentBefore : null}
            emptyText={t('drill.commentsLater')}
          />
        )}
        {phase === 'feedback' ? (
          <>
            <div className="vk-row vk-drill-after">
              {props.review ? (
                <button
                  type="button"
                  className="vk-primary"
                  onClick={props.onNext}
                  data-testid="drill-back-summary"
                >
                  {t('drillTest.backToSummary')}
                </button>
              ) : single ? (
                <Link to={`/collections/${props.collectionId}`} data-testid="drill-back-collection">
                  {t('drill.backToCollection')}
                </Link>
              ) : (
                <button type="button" className="vk-primary" onClick={props.onNext} data-testid="drill-next">
                  {props.last ? t('drill.seeSummary') : t('drill.nextExercise')}
                </button>
              )}
              {props.review ? null : (
                <button type="button" onClick={props.onRepeat} data-testid="drill-repeat">
                  {t('drill.repeat')}
                </button>
              )}
              <LeaveButtons
                analyse={analyse}
                edit={props.canEdit ? editLink(props.gameId, props.returnTo) : null}
                onLeave={leave}
              />
            </div>
            <p className="vk-muted">{t('drill.keysHint')}</p>
            <DrillEngines fen={fen} flipped={side === 'black'} />
          </>
        ) : null}
      </div>
    </div>
  );
}
