// The drill (`/training/:gameId`, `?review=<task>` for a repertoire task): the user finds their own
// moves while the opponent's replies are chosen among the lines left, until every line was reached.
// The rules of the run are the pure steps of ../drill.ts; this screen plays their timers, draws them
// and sends what they return.
import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { Link, useNavigate, useParams, useSearchParams } from 'react-router-dom';
import type { BoardArrow } from '../../board/Board';
import { sanOf, type BoardMove } from '../../board/legal';
import { trainingApi, type TrainingRecord } from '../../core/api/training';
import { Chess, sanEquivalent, type GameRecord, type NodeRecord } from '../../core/chess';
import { useChessCore } from '../../core/chess/useChessCore';
import { usePrefs } from '../../core/PrefsProvider';
import { formatNumber, useT } from '../../core/i18n';
import { positionOf } from '../../games/page/gameAccess';
import { modKey } from '../../kit/Dialog';
import { usePageTitle } from '../../kit/pageTitle';
import {
  advance,
  answer,
  applyEdit,
  attemptOf,
  mistake,
  playOpponent,
  reviewLeaves,
  sessionOf,
  startDrill,
  type DrillState,
  type Resumed,
} from '../drill';
import { recordChanged, refreshTrainingDay } from '../queries';
import { drillSide, indexTree, leavesFrom, modelCut, prepareDrill, trunkStarts, type Side } from '../tree';
import { taskRead } from '../tasks/queries';
import { LinePath, pathOf } from './LinePath';
import { ResultDialog, type Delivery } from './ResultDialog';
import { drillResume, taskFailedLeaves, type SavedDrillSession } from './session';
import { StartDialog } from './StartDialog';
import { TrainerBoard } from './TrainerBoard';
import { markNow, measureSince } from './marks';
import { dropFirstAttempt, keepAttempt, pendingAttempts } from './pendingAttempts';
import { TrainingStatus } from './TrainingStatus';
import { useTrainedGame } from './useTrainedGame';
import './trainer.css';

const OPPONENT_PAUSE = 600;
const AFTER_LINE = 800;
const CORRECT_SHOWN = 700;
const ALREADY_TRAINED_SHOWN = 6000;
const SOLUTION_ARROW = '#16a34a';

// The green arrow of the move to play, the same array for the same move (no arrow: always the same empty
// one), so that the board redraws its arrows only when the solution changes.
const NO_ARROWS: BoardArrow[] = [];
let lastArrow: { uci: string; arrows: BoardArrow[] } = { uci: '', arrows: NO_ARROWS };
export function solutionArrows(uci: string): BoardArrow[] {
  if (uci.length < 4) return NO_ARROWS;
  if (lastArrow.uci !== uci)
    lastArrow = { uci, arrows: [{ from: uci.slice(0, 2), to: uci.slice(2, 4), colour: SOLUTION_ARROW }] };
  return lastArrow.arrows;
}

// The kind of training a game belongs to, as the plan counts it.
export const trainingCategory = (game: GameRecord): string | null =>
  game.isRepertoireWhite || game.isRepertoireBlack ? 'repertoire' : game.isModel ? 'models' : null;

// A node's move is legal in the position before it (a stored tree may hold one that is not).
function legalIn(fen: string, san: string): boolean {
  const game = new Chess(fen);
  try {
    game.move(san);
    return true;
  } catch {
    return false;
  } finally {
    game.dispose();
  }
}

// The side a saved drill of this run was trained from.
function savedSide(saved: SavedDrillSession | null, reviewTaskId: string | null): Side | null {
  if (!saved || (saved.reviewTaskId == null ? null : String(saved.reviewTaskId)) !== reviewTaskId)
    return null;
  return saved.side === 'white' || saved.side === 'black' ? saved.side : null;
}

export function TrainerPage() {
  const t = useT();
  const { gameId = '' } = useParams();
  const [search] = useSearchParams();
  const reviewTaskId = search.get('review');
  const core = useChessCore();
  const data = useTrainedGame(gameId);
  const task = useQuery({ ...taskRead(reviewTaskId ?? ''), enabled: !!reviewTaskId });
  usePageTitle(t('trainer.title'));
  const back = reviewTaskId ? '/repertoire' : '/training';
  const failure = data.error ?? (reviewTaskId ? task.error : null);
  if (failure || (!core.ready && core.error))
    return <Stop text={t('trainer.loadFailed')} back={back} backText={t('trainer.backToDashboard')} />;
  if (!core.ready || data.loading || (reviewTaskId && task.isPending))
    return (
      <div className="vk-center" role="status">
        <div className="vk-spinner" aria-hidden="true" />
      </div>
    );
  if (!data.nodes?.length || !data.game || !data.record)
    return <Stop text={t('trainer.noMoves')} back={back} backText={t('trainer.backToDashboard')} />;
  return (
    <DrillRun
      key={`${gameId}:${reviewTaskId ?? ''}`}
      gameId={gameId}
      game={data.game}
      nodes={data.nodes}
      record={data.record}
      onRecord={data.setRecord}
      reviewTaskId={reviewTaskId}
      task={reviewTaskId ? task.data : null}
    />
  );
}

export function Stop({ text, back, backText }: { text: string; back: string; backText: string }) {
  return (
    <div className="vk-trainer-stop" role="status" data-testid="trainer-stop">
      <p>{text}</p>
      <Link to={back}>{backText}</Link>
    </div>
  );
}

type Phase = 'setup' | 'playing' | 'done';
interface Notice {
  text: string;
  tone: 'good' | 'bad' | 'info';
}

function DrillRun({
  gameId,
  game,
  nodes,
  record,
  onRecord,
  reviewTaskId,
  task,
}: {
  gameId: string;
  game: GameRecord;
  nodes: NodeRecord[];
  record: TrainingRecord;
  onRecord: (record: TrainingRecord) => void;
  reviewTaskId: string | null;
  task: unknown;
}) {
  const t = useT();
  const navigate = useNavigate();
  const { prefs } = usePrefs();
  // Read once: the saved session is what the page was opened with, and its side is the run's.
  const [saved] = useState(() => record.sessionState as SavedDrillSession | null);
  const [side, setSide] = useState<Side>(() => savedSide(saved, reviewTaskId) ?? drillSide(game));
  const cut = modelCut(prefs.modelTrainMaxMove);
  // The game record read again on focus is a new object: the tree depends on its kind only.
  const { isRepertoireWhite, isRepertoireBlack, isModel } = game;
  const kind = useMemo(
    () => ({ isRepertoireWhite, isRepertoireBlack, isModel }),
    [isRepertoireWhite, isRepertoireBlack, isModel],
  );
  // Timed for the benchmark: the preparation of the tree the run trains and its starting points.
  const { index, starts } = useMemo(() => {
    const from = markNow();
    const tree = indexTree(prepareDrill(nodes, side, kind, cut));
    const trunk = trunkStarts(tree) as NodeRecord[];
    measureSince('vk-trainer-prepare', from);
    return { index: tree, starts: trunk };
  }, [nodes, side, kind, cut]);
  const byId = index.byId as Map<string, NodeRecord>;
  const scope = useMemo(
    () => (reviewTaskId ? reviewLeaves(index, taskFailedLeaves(task)) : null),
    [index, reviewTaskId, task],
  );
  const resume = useMemo(
    () => drillResume(index, saved, reviewTaskId, side, scope),
    // the offer is made when the page opens
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  const [phase, setPhase] = useState<Phase>(resume || starts.length ? 'setup' : 'playing');
  const [drill, setDrill] = useState<DrillState | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [previousLine, setPreviousLine] = useState<string | null>(null);
  const [startNodeId, setStartNodeId] = useState<string | null>(resume?.startNodeId ?? null);
  const [delivery, setDelivery] = useState<Delivery>('none');
  const [kept, setKept] = useState(() => pendingAttempts(gameId).length);

  const state = useRef<DrillState | null>(null);
  const timers = useRef<number[]>([]);
  const noticeTimer = useRef<number | null>(null);
  const live = useRef({ index, side, reviewTaskId });
  useLayoutEffect(() => {
    live.current = { index, side, reviewTaskId };
  });

  const commit = (next: DrillState) => {
    state.current = next;
    setDrill(next);
  };
  const later = (ms: number, fn: () => void) => {
    timers.current.push(window.setTimeout(fn, ms));
  };
  const clearTimers = () => {
    timers.current.forEach((id) => window.clearTimeout(id));
    timers.current = [];
  };
  const say = (text: string, tone: Notice['tone'], ms?: number) => {
    if (noticeTimer.current !== null) window.clearTimeout(noticeTimer.current);
    noticeTimer.current = null;
    setNotice({ text, tone });
    if (ms) noticeTimer.current = window.setTimeout(() => setNotice(null), ms);
  };
  useEffect(
    () => () => {
      clearTimers();
      if (noticeTimer.current !== null) window.clearTimeout(noticeTimer.current);
    },
    [],
  );

  const isLegal = (node: { parentId: string | null; moveSan: string }) =>
    legalIn(positionOf(game, node.parentId ? byId.get(node.parentId) : undefined), node.moveSan);

  const saveSession = (s: DrillState) =>
    void trainingApi.saveSession(gameId, sessionOf(s, live.current.reviewTaskId)).catch(() => undefined);

  // Results are kept on the device before they are sent and dropped once the server took them, the
  // oldest first: one that fails stays, is shown, and goes again with "Retry".
  const flushing = useRef(false);
  const flush = async () => {
    if (flushing.current) return;
    flushing.current = true;
    setDelivery('sending');
    try {
      for (let next = pendingAttempts(gameId)[0]; next; next = pendingAttempts(gameId)[0]) {
        const answer = (await trainingApi.attempt(gameId, next)) as TrainingRecord;
        dropFirstAttempt(gameId);
        onRecord(answer);
        recordChanged(game.databaseId, answer);
        refreshTrainingDay();
      }
      setDelivery('saved');
    } catch {
      setDelivery('failed');
    } finally {
      flushing.current = false;
      setKept(pendingAttempts(gameId).length);
    }
  };
  const sendAttempt = (attempt: Record<string, unknown>) => {
    keepAttempt(gameId, attempt);
    void flush();
  };

  const finish = (s: DrillState) => {
    clearTimers();
    commit(s);
    setPhase('done');
    const attempt = attemptOf(s);
    if (attempt) sendAttempt(attempt);
    // An early finish without a mistake records nothing: the session stays to go on with later.
    else if (!s.completed && s.reached.length > 0) saveSession(s);
  };

  // Plays the run on from `s` until it waits for the user, a timer or the end.
  const proceed = (s: DrillState) => {
    const { index: tree } = live.current;
    const { state: next, step } = advance(s, tree, isLegal);
    commit(next);
    switch (step.kind) {
      case 'user':
        return;
      case 'opponent':
        later(OPPONENT_PAUSE, () => {
          const choice = step.choices[Math.floor(Math.random() * step.choices.length)]!;
          setPreviousLine(null);
          proceed(playOpponent(state.current!, choice));
        });
        return;
      case 'lineDone':
        void trainingApi
          .line(gameId, step.report)
          .then(refreshTrainingDay)
          .catch(() => undefined);
        setPreviousLine(s.current);
        say(t('trainer.branchDone'), 'good', AFTER_LINE);
        if (next.remaining.length > 0) saveSession(next);
        later(AFTER_LINE, () => (next.completed ? finish(state.current!) : proceed(state.current!)));
        return;
      case 'skipped':
        say(t('trainer.unplayable'), 'info', ALREADY_TRAINED_SHOWN);
        if (next.completed) finish(next);
        else proceed(next);
        return;
      case 'restart':
        // Already at the start with nothing reachable from it: end instead of going round.
        if (next.current === s.current) finish(next);
        else proceed(next);
        return;
      case 'finished':
        finish(next);
    }
  };

  const begin = (from: string | null, resumed?: Resumed) => {
    clearTimers();
    setNotice(null);
    setPreviousLine(null);
    setDelivery('none');
    setStartNodeId(from);
    const { index: tree, side: runSide } = live.current;
    const inReview =
      scope && !resumed
        ? {
            remaining: leavesFrom(tree, from).filter((l) => scope.includes(l)),
            reached: [],
            correct: 0,
            wrong: 0,
            hasError: false,
            failedLeaves: [],
          }
        : resumed;
    setPhase('playing');
    proceed(startDrill(tree, runSide, from, inReview));
  };

  // The run starts at once when there is nothing to choose (its own timer, so that an effect run
  // twice in development starts it once).
  useEffect(() => {
    if (phase !== 'playing' || state.current) return;
    const id = window.setTimeout(() => {
      if (!state.current) begin(null);
    }, 0);
    return () => window.clearTimeout(id);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A new tree: the other side was chosen (the run starts again), or the game was edited meanwhile
  // (the run goes on with the lines that are still there and the new ones).
  const shown = useRef({ index, side });
  useEffect(() => {
    const before = shown.current;
    shown.current = { index, side };
    if (before.index === index) return;
    if (before.side !== side) {
      if (phase === 'playing') later(0, () => begin(startNodeId));
      return;
    }
    if (!state.current || phase !== 'playing') return;
    clearTimers();
    later(0, () => proceed(applyEdit(state.current!, before.index, index)));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [index, side]);

  const flip = useCallback(() => setSide((s) => (s === 'white' ? 'black' : 'white')), []);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        flip();
      }
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [flip]);

  // Timed for the benchmark: a move answered until the screen shows its outcome.
  const answeredAt = useRef<number | null>(null);
  useEffect(() => {
    if (answeredAt.current === null) return;
    measureSince('vk-trainer-answer', answeredAt.current);
    answeredAt.current = null;
  });

  const current = drill?.current ? byId.get(drill.current) : undefined;
  const fen = positionOf(game, current);
  const expected = drill?.expected ? byId.get(drill.expected) : undefined;

  const onMove = (move: BoardMove): boolean => {
    answeredAt.current = markNow();
    const s = state.current;
    if (!s || phase !== 'playing' || !s.expected) return false;
    const san = sanOf(fen, move);
    if (!san) return false;
    const { state: next, result } = answer(s, index, san, sanEquivalent);
    const wanted = byId.get(s.expected)?.moveSan ?? '';
    switch (result) {
      case 'correct':
      case 'alternative':
        setPreviousLine(null);
        if (!s.showingSolution)
          say(result === 'correct' ? t('trainer.correct') : t('trainer.alternative'), 'good', CORRECT_SHOWN);
        else setNotice(null);
        proceed(next);
        return true;
      case 'alreadyTrained':
        say(t('trainer.alreadyTrained', { expected: wanted }), 'info', ALREADY_TRAINED_SHOWN);
        return false;
      case 'mistake':
        commit(next);
        say(t('trainer.notCorrect', { expected: wanted }), 'bad');
        return false;
      default:
        return false;
    }
  };

  const showMove = () => {
    const s = state.current;
    if (!s?.expected || s.showingSolution) return;
    commit(mistake(s));
    say(t('trainer.solution', { expected: byId.get(s.expected)?.moveSan ?? '' }), 'bad');
  };

  // Kept as the same values between answers: the board redraws its arrows and the list its moves
  // only when they change.
  const arrows = solutionArrows(drill?.showingSolution && expected ? expected.moveUci : '');
  const shownId = previousLine ?? drill?.current ?? null;
  const shownPath = useMemo(() => pathOf(byId, shownId), [byId, shownId]);
  const models = !!game.isModel && !game.isRepertoireWhite && !game.isRepertoireBlack;
  const lastMoveNumber = useMemo(
    () => [...byId.values()].reduce((m, n) => Math.max(m, n.moveNumber), 0),
    [byId],
  );
  const nextNode = expected ?? (drill ? index.children.get(drill.current ?? '')?.[0] : undefined);
  const moveNow = nextNode?.moveNumber ?? current?.moveNumber ?? 1;
  const total = drill?.total ?? 0;
  const reached = drill?.reached.length ?? 0;
  const category = trainingCategory(game);
  const userToMove = phase === 'playing' && !!drill?.expected;

  if (scope && scope.length === 0)
    return <Stop text={t('trainer.reviewNothing')} back="/repertoire" backText={t('trainer.backToTasks')} />;
  if (index.leaves.length === 0)
    return <Stop text={t('trainer.noMoves')} back="/training" backText={t('trainer.backToDashboard')} />;
  // Every line was skipped as unplayable: nothing was trained and nothing is sent.
  if (phase === 'done' && drill?.total === 0)
    return (
      <Stop
        text={t('trainer.allUnplayable')}
        back={reviewTaskId ? '/repertoire' : '/training'}
        backText={reviewTaskId ? t('trainer.backToTasks') : t('trainer.backToDashboard')}
      />
    );

  return (
    <div
      className="vk-trainer"
      data-testid="trainer-page"
      data-side={side}
      data-turn={userToMove ? 'user' : 'wait'}
    >
      <div className="vk-trainer-board">
        <TrainerBoard
          fen={fen}
          side={side}
          canMove={userToMove}
          lastMoveUci={current?.moveUci}
          arrows={arrows}
          onMove={onMove}
        />
        <div className="vk-actions">
          <button
            type="button"
            onClick={showMove}
            disabled={!userToMove || !!drill?.showingSolution}
            data-testid="trainer-show"
          >
            {t('trainer.showSolution')}
          </button>
          <button
            type="button"
            onClick={() => begin(startNodeId)}
            disabled={phase === 'setup'}
            title={t('trainer.restartTitle')}
            data-testid="trainer-restart"
          >
            {t('trainer.restart')}
          </button>
          <button
            type="button"
            onClick={() => (clearTimers(), setPhase('setup'))}
            disabled={phase === 'setup'}
          >
            {t('trainer.changeStart')}
          </button>
          <button type="button" onClick={flip} title={`${modKey()}+F`} data-testid="trainer-flip">
            {side === 'white' ? t('trainer.playWhite') : t('trainer.playBlack')}
          </button>
          <button
            type="button"
            className="vk-primary"
            onClick={() => state.current && finish(state.current)}
            disabled={phase !== 'playing' || !drill}
            title={t('trainer.finishTitle')}
            data-testid="trainer-finish"
          >
            {t('trainer.finish')}
          </button>
        </div>
      </div>
      <div className="vk-trainer-side">
        <h1 className="vk-trainer-title">
          {[game.white, game.black].filter(Boolean).join(' – ') || t('trainer.title')}
        </h1>
        <p className="vk-trainer-progress" data-testid="trainer-progress">
          <span data-testid="trainer-line">
            {t('trainer.lineProgress', {
              current: formatNumber(Math.min(reached + 1, total)),
              total: formatNumber(total),
            })}
          </span>
          {models ? (
            <span>
              {t('trainer.moveProgress', {
                current: formatNumber(moveNow),
                total: formatNumber(lastMoveNumber),
              })}
            </span>
          ) : null}
          <span data-testid="trainer-correct">
            {t('trainer.correctCount', { count: formatNumber(drill?.correct ?? 0) })}
          </span>
          <span data-testid="trainer-errors">
            {t('trainer.errorCount', { count: formatNumber(drill?.wrong ?? 0) })}
          </span>
        </p>
        <p
          className={`vk-trainer-notice vk-trainer-notice-${notice?.tone ?? 'info'}`}
          role="status"
          aria-live="polite"
          data-testid="trainer-notice"
        >
          {notice?.text ?? ''}
        </p>
        {previousLine ? <p className="vk-muted">{t('trainer.previousLine')}</p> : null}
        {kept > 0 && phase !== 'done' && delivery !== 'sending' ? (
          <p className="vk-error" role="alert" data-testid="trainer-kept">
            {t('trainer.keptAttempt')}{' '}
            <button type="button" onClick={() => void flush()} data-testid="trainer-kept-retry">
              {t('trainer.retry')}
            </button>
          </p>
        ) : null}
        <LinePath
          path={shownPath}
          currentId={previousLine ?? drill?.current ?? null}
          startingComment={game.startingComment}
        />
        <TrainingStatus
          gameId={gameId}
          collectionId={game.databaseId ?? null}
          record={record}
          category={category}
          onRecord={onRecord}
        />
      </div>
      {phase === 'setup' ? (
        <StartDialog
          resume={
            resume && !drill && resume.side === side ? { done: resume.done, total: resume.total } : null
          }
          starts={starts}
          startNodeId={startNodeId}
          startLabel={t('trainer.startTraining')}
          onResume={() => begin(resume!.startNodeId, resume!.resumed)}
          onStart={(from) => begin(from)}
          onCancel={() => {
            if (!state.current) return navigate(reviewTaskId ? '/repertoire' : '/training');
            setPhase('playing');
            proceed(state.current);
          }}
        />
      ) : null}
      {phase === 'done' && drill ? (
        <ResultDialog
          gameId={gameId}
          collectionId={game.databaseId ?? null}
          reviewTaskId={reviewTaskId}
          result={{
            done: drill.reached.length,
            total: drill.total,
            correct: drill.correct,
            wrong: drill.wrong,
            allReached: drill.remaining.length === 0,
          }}
          delivery={delivery}
          onRetry={() => void flush()}
          onRepeat={() => begin(startNodeId)}
        />
      ) : null}
    </div>
  );
}
