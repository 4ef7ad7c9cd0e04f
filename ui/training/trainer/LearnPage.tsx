// "Show me the line" (`/training/learn/:gameId`): the lines one after the other in tree order; the
// opponent's moves play by themselves and an arrow shows the user's. The whole tree is shown (no cut,
// no alternatives dropped).
import { useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate, useParams } from 'react-router-dom';
import { sanOf, type BoardMove } from '../../board/legal';
import { trainingApi, type TrainingRecord } from '../../core/api/training';
import { sanEquivalent, type GameRecord, type NodeRecord } from '../../core/chess';
import { useChessCore } from '../../core/chess/useChessCore';
import { formatNumber, useT } from '../../core/i18n';
import { readKey, writeKey } from '../../core/storage';
import { positionOf } from '../../games/page/gameAccess';
import { modKey } from '../../kit/Dialog';
import { usePageTitle } from '../../kit/pageTitle';
import { refreshTrainingDay } from '../queries';
import { drillSide, indexTree, lines, trunkStarts, type Side } from '../tree';
import { LinePath } from './LinePath';
import { learnResume, linesThrough, type SavedLearnSession } from './session';
import { StartDialog } from './StartDialog';
import { TrainerBoard } from './TrainerBoard';
import { solutionArrows, Stop } from './TrainerPage';
import { useTrainedGame } from './useTrainedGame';
import './trainer.css';

const OPPONENT_PAUSE = 550;
const AFTER_LINE = 400;
// Once the user has followed the arrow, the hint under the board is not shown again on this device.
const HINT_SEEN_KEY = 'vkLearnArrowHintSeen';

export function LearnPage() {
  const t = useT();
  const { gameId = '' } = useParams();
  const core = useChessCore();
  const data = useTrainedGame(gameId);
  usePageTitle(t('trainer.learnTitle'));
  if (data.error || (!core.ready && core.error))
    return <Stop text={t('trainer.loadFailed')} back="/training" backText={t('trainer.backToDashboard')} />;
  if (!core.ready || data.loading)
    return (
      <div className="vk-center" role="status">
        <div className="vk-spinner" aria-hidden="true" />
      </div>
    );
  if (!data.nodes?.length || !data.game || !data.record)
    return <Stop text={t('trainer.noMoves')} back="/training" backText={t('trainer.backToDashboard')} />;
  return <LearnRun key={gameId} gameId={gameId} game={data.game} nodes={data.nodes} record={data.record} />;
}

interface Place {
  lineIdx: number;
  ply: number; // moves of the line played
}

function LearnRun({
  gameId,
  game,
  nodes,
  record,
}: {
  gameId: string;
  game: GameRecord;
  nodes: NodeRecord[];
  record: TrainingRecord;
}) {
  const t = useT();
  const navigate = useNavigate();
  const index = useMemo(() => indexTree(nodes), [nodes]);
  const byId = index.byId;
  const allLines = useMemo(() => lines(index), [index]);
  const starts = useMemo(() => trunkStarts(index), [index]);
  const [resume] = useState(() =>
    learnResume(index, allLines, record.learnState as SavedLearnSession | null, drillSide(game)),
  );
  const [side, setSide] = useState<Side>(resume?.side ?? drillSide(game));
  const [startNodeId, setStartNodeId] = useState<string | null>(resume?.startNodeId ?? null);
  const [setup, setSetup] = useState(!!resume || starts.length > 0);
  const [doneLeaves, setDoneLeaves] = useState<string[]>(resume?.doneLeaves ?? []);
  const [place, setPlace] = useState<Place | null>(null);
  const [view, setView] = useState<number | null>(null); // a ply looked at behind the current one
  const [lineOver, setLineOver] = useState(false);
  const [wrongNotice, setWrongNotice] = useState(false);
  const [hintSeen, setHintSeen] = useState(() => readKey(HINT_SEEN_KEY) === '1');
  const counts = useRef({ correct: 0, wrong: 0 });
  const timer = useRef<number | null>(null);

  const shownLines = useMemo(() => linesThrough(allLines, startNodeId), [allLines, startNodeId]);
  // The edited tree may have fewer lines: the place stays within them.
  const lineIdx = place ? Math.min(place.lineIdx, shownLines.length - 1) : 0;
  const line = shownLines[lineIdx] ?? [];
  const ply = place ? Math.min(place.ply, line.length) : 0;
  const firstPly = startNodeId === null ? 0 : line.indexOf(startNodeId) + 1;
  const allDone = shownLines.length > 0 && shownLines.every((l) => doneLeaves.includes(l[l.length - 1]!));

  const stopTimer = () => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => stopTimer, []);

  const goToLine = (idx: number, from: string | null = startNodeId) => {
    stopTimer();
    const target = linesThrough(allLines, from)[idx] ?? [];
    counts.current = { correct: 0, wrong: 0 };
    setLineOver(false);
    setWrongNotice(false);
    setView(null);
    setPlace({ lineIdx: idx, ply: from === null ? 0 : target.indexOf(from) + 1 });
  };

  const saveState = (nextIdx: number, done: string[]) => {
    const leafOf = (i: number) => shownLines[i]?.[shownLines[i]!.length - 1] ?? null;
    const finished = shownLines.every((l) => done.includes(l[l.length - 1]!));
    void trainingApi
      .saveLearnSession(
        gameId,
        finished
          ? null
          : {
              v: 1,
              side,
              startNodeId,
              lineIdx: nextIdx,
              leafId: leafOf(nextIdx),
              doneLeaves: done,
              total: shownLines.length,
              updatedAt: Date.now(),
            },
      )
      .catch(() => undefined);
  };

  // The line plays on: the opponent's moves after a pause, the end of the line after another.
  useEffect(() => {
    if (!place || setup || lineOver) return;
    if (ply >= line.length) {
      timer.current = window.setTimeout(() => {
        const leaf = line[line.length - 1]!;
        const done = doneLeaves.includes(leaf) ? doneLeaves : [...doneLeaves, leaf];
        setDoneLeaves(done);
        setLineOver(true);
        // The session goes on with the next line not seen yet (after this one, else from the top).
        const open = (l: string[]) => !done.includes(l[l.length - 1]!);
        const after = shownLines.findIndex((l, i) => i > lineIdx && open(l));
        saveState(after >= 0 ? after : Math.max(0, shownLines.findIndex(open)), done);
        const { correct, wrong } = counts.current;
        if (correct > 0)
          void trainingApi
            .line(gameId, { success: wrong === 0, correctMoves: correct, wrongMoves: wrong })
            .then(refreshTrainingDay, () => undefined);
      }, AFTER_LINE);
      return stopTimer;
    }
    const node = byId.get(line[ply]!)!;
    const users = node.isWhiteMove === (side === 'white');
    if (users) return;
    timer.current = window.setTimeout(() => setPlace({ lineIdx, ply: ply + 1 }), OPPONENT_PAUSE);
    return stopTimer;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [place, setup, lineOver, ply, line, side]);

  const shownPly = view ?? ply;
  const currentId = shownPly > 0 ? (line[shownPly - 1] ?? null) : null;
  const current = currentId ? byId.get(currentId) : undefined;
  const fen = positionOf(game, current);
  const due =
    place && !setup && !lineOver && view === null && ply < line.length ? byId.get(line[ply]!) : undefined;
  const usersTurn = !!due && due.isWhiteMove === (side === 'white');

  const onMove = (move: BoardMove): boolean => {
    if (!usersTurn || !due) return false;
    const san = sanOf(fen, move);
    if (!san) return false;
    if (!sanEquivalent(san, due.moveSan)) {
      counts.current.wrong += 1;
      setWrongNotice(true);
      return false;
    }
    counts.current.correct += 1;
    setWrongNotice(false);
    if (!hintSeen) {
      writeKey(HINT_SEEN_KEY, '1');
      setHintSeen(true);
    }
    setPlace({ lineIdx, ply: ply + 1 });
    return true;
  };

  // Stepping through the moves already played of the line.
  const step = (to: number) => {
    const target = Math.max(firstPly, Math.min(ply, to));
    setView(target === ply ? null : target);
  };
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (setup || !place || e.target instanceof HTMLInputElement) return;
      // Ctrl/Cmd+F: the other side, as in the drill.
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        setSide((s) => (s === 'white' ? 'black' : 'white'));
        return;
      }
      const moves: Record<string, number> = {
        ArrowLeft: shownPly - 1,
        ArrowRight: shownPly + 1,
        Home: firstPly,
        End: ply,
      };
      if (!(e.key in moves)) return;
      e.preventDefault();
      step(moves[e.key]!);
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  });

  const arrows = solutionArrows(usersTurn && due ? due.moveUci : '');
  const notice = wrongNotice
    ? t('trainer.learn.notThat')
    : lineOver
      ? allDone
        ? t('trainer.learn.allSeen')
        : t('trainer.learn.lineFinished')
      : usersTurn && !hintSeen
        ? t('trainer.learn.followArrow')
        : '';

  return (
    <div className="vk-trainer" data-testid="learn-page" data-turn={usersTurn ? 'user' : 'wait'}>
      <div className="vk-trainer-board">
        <TrainerBoard
          fen={fen}
          side={side}
          canMove={usersTurn}
          lastMoveUci={current?.moveUci}
          arrows={arrows}
          onMove={onMove}
        />
        <div className="vk-actions">
          <button
            type="button"
            onClick={() => step(firstPly)}
            disabled={shownPly <= firstPly}
            aria-label={t('trainer.learn.first')}
          >
            |◀
          </button>
          <button
            type="button"
            onClick={() => step(shownPly - 1)}
            disabled={shownPly <= firstPly}
            aria-label={t('trainer.learn.back')}
          >
            ◀
          </button>
          <button
            type="button"
            onClick={() => step(shownPly + 1)}
            disabled={shownPly >= ply}
            aria-label={t('trainer.learn.forward')}
          >
            ▶
          </button>
          <button
            type="button"
            onClick={() => step(ply)}
            disabled={shownPly >= ply}
            aria-label={t('trainer.learn.last')}
          >
            ▶|
          </button>
          {view !== null ? (
            <button type="button" onClick={() => setView(null)} data-testid="learn-back-current">
              {t('trainer.learn.backToCurrent')}
            </button>
          ) : null}
        </div>
        <div className="vk-actions">
          <button type="button" onClick={() => goToLine(lineIdx - 1)} disabled={!place || lineIdx === 0}>
            {t('trainer.learn.previousLine')}
          </button>
          <button
            type="button"
            onClick={() => goToLine(lineIdx)}
            disabled={!place}
            data-testid="learn-repeat"
          >
            {t('trainer.learn.repeatLine')}
          </button>
          <button
            type="button"
            className={lineOver ? 'vk-primary' : undefined}
            onClick={() => goToLine(lineIdx + 1)}
            disabled={!place || lineIdx >= shownLines.length - 1}
            data-testid="learn-next"
          >
            {t('trainer.learn.nextLine')}
          </button>
          <button
            type="button"
            onClick={() => setSide((s) => (s === 'white' ? 'black' : 'white'))}
            title={`${modKey()}+F`}
          >
            {side === 'white' ? t('trainer.playWhite') : t('trainer.playBlack')}
          </button>
        </div>
      </div>
      <div className="vk-trainer-side">
        <h1 className="vk-trainer-title">{t('trainer.learnTitle')}</h1>
        <p className="vk-trainer-progress" data-testid="learn-progress">
          <span>
            {t('trainer.lineProgress', {
              current: formatNumber(lineIdx + 1),
              total: formatNumber(shownLines.length),
            })}
          </span>
          <span data-testid="learn-done">
            {t('trainer.learn.seen', {
              done: formatNumber(doneLeaves.length),
              total: formatNumber(shownLines.length),
            })}
          </span>
        </p>
        <p className="vk-trainer-notice" role="status" aria-live="polite" data-testid="learn-notice">
          {notice}
        </p>
        {lineOver && allDone ? (
          <div className="vk-trainer-all-done" data-testid="learn-all-done">
            <p>{t('trainer.learn.nowTrain')}</p>
            <div className="vk-actions">
              <button type="button" className="vk-primary" onClick={() => navigate(`/training/${gameId}`)}>
                {t('trainer.learn.trainThis')}
              </button>
              <button
                type="button"
                onClick={() => {
                  setDoneLeaves([]);
                  goToLine(0);
                }}
              >
                {t('trainer.startOver')}
              </button>
            </div>
          </div>
        ) : null}
        <LinePath
          path={line.slice(0, shownPly).map((id) => byId.get(id)!)}
          currentId={currentId}
          startingComment={game.startingComment}
          onSelect={(node) => step(line.indexOf(node.id) + 1)}
        />
      </div>
      {setup ? (
        <StartDialog
          resume={resume ? { done: resume.doneLeaves.length, total: shownLines.length } : null}
          starts={starts}
          startNodeId={startNodeId}
          startLabel={t('trainer.learn.start')}
          onResume={() => {
            setSetup(false);
            goToLine(resume!.lineIdx, resume!.startNodeId);
          }}
          onStart={(from) => {
            setSetup(false);
            setStartNodeId(from);
            setDoneLeaves([]);
            goToLine(0, from);
          }}
          onCancel={() => navigate('/training')}
        />
      ) : null}
      <StartAtOnce when={!setup && !place} onStart={() => goToLine(0)} />
    </div>
  );
}

// A tree without a trunk to choose from and nothing to resume starts at once.
function StartAtOnce({ when, onStart }: { when: boolean; onStart: () => void }) {
  const ran = useRef(false);
  useEffect(() => {
    if (!when || ran.current) return;
    ran.current = true;
    onStart();
  });
  return null;
}
