// One strategy exercise: the user reads the position and the hint, may try the first move, reveals the
// plan with its moves and says whether they knew it. In a test there is no reveal: the first move or
// "I don't know" is the answer.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Link, useNavigate } from 'react-router-dom';
import type { BoardArrow } from '../../board/Board';
import { ownDrawings, shownDrawings } from '../../board/drawings';
import { sanOf, type BoardMove } from '../../board/legal';
import { sanEquivalent, type GameRecord, type NodeRecord } from '../../core/chess';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { nodePosition, startPosition } from '../../games/page/gameAccess';
import { sanInText } from '../../notation/format';
import { childrenOf, indexTree } from '../../notation/tree';
import { TrainerBoard } from '../trainer/TrainerBoard';
import { solutionLine, strategyBody } from './attempt';
import { DrillEngines } from './DrillEngines';
import { DrillMoves, ExerciseHead, LeaveButtons } from './DrillMoves';
import type { RunProps } from './ExerciseRun';
import { drillKeys } from './keys';
import { useExercise } from './reads';
import { analyseLink, editLink } from './routes';

const PLAN_ARROW = 'rgba(22,163,74,0.85)';
const TEST_WAIT_RIGHT = 600;
const TEST_WAIT_WRONG = 5000;

type FirstMove = 'right' | 'wrong' | null;

export function StrategyRun(props: RunProps) {
  const t = useT();
  const { game, nodes, error } = useExercise(props.gameId);
  if (error) return <p className="vk-error">{t('drill.loadFailed')}</p>;
  if (!game || !nodes)
    return (
      <p className="vk-muted" role="status" data-testid="drill-loading">
        {t('drill.loadingExercise')}
      </p>
    );
  return <Thinking {...props} game={game} nodes={nodes} />;
}

// The exercise is taken once, when it opens: an edit read on focus shows from the next time.
function Thinking(props: RunProps & { game: GameRecord; nodes: NodeRecord[] }) {
  const { test } = props;
  const [{ game, nodes }] = useState(() => ({ game: props.game, nodes: props.nodes }));
  const t = useT();
  const navigate = useNavigate();
  const { prefs } = usePrefs();
  const tree = useMemo(() => indexTree(nodes), [nodes]);
  const first = useMemo(() => solutionLine(nodes)[0], [nodes]);
  const startFen = useMemo(() => startPosition(game), [game]);
  const userSide = (startFen.split(/\s+/)[1] ?? 'w') === 'b' ? 'black' : 'white';
  const initial = props.initial ?? {};
  const [revealed, setRevealed] = useState(initial.revealed === true || !!props.review);
  const [viewedId, setViewedId] = useState<string | null>(
    typeof initial.viewed === 'string' && tree.byId.has(initial.viewed) ? initial.viewed : null,
  );
  const [firstMove, setFirstMove] = useState<FirstMove>(
    initial.firstMove === 'right' || initial.firstMove === 'wrong' ? initial.firstMove : null,
  );
  const [flipped, setFlipped] = useState(initial.flipped === true);
  const [answered, setAnswered] = useState(false);
  const [waiting, setWaiting] = useState<FirstMove>(null);
  const [feedback, setFeedback] = useState<{ text: string; tone: 'good' | 'bad' } | null>(null);
  const timers = useRef<number[]>([]);
  useEffect(() => () => timers.current.forEach((id) => window.clearTimeout(id)), []);

  const answer = useCallback(
    (knew: boolean) => {
      if (answered) return;
      setAnswered(true);
      props.onAttempt(strategyBody(knew), {
        gameId: props.gameId,
        white: game.white ?? props.names.white,
        black: game.black ?? props.names.black,
        success: knew,
      });
      // One exercise alone stays on the page with "Repeat" and the way back.
      if (!props.single) props.onNext();
    },
    [answered, props, game],
  );

  const viewed = viewedId ? tree.byId.get(viewedId) : undefined;
  const fen = viewed ? nodePosition(viewed) : startFen;
  const side = flipped ? (userSide === 'white' ? 'black' : 'white') : userSide;
  const canMove = !!first && !revealed && !waiting && !answered && !props.review;

  const onMove = (move: BoardMove): boolean => {
    if (!canMove || !first) return false;
    const san = sanOf(fen, move);
    if (!san) return false;
    const right = sanEquivalent(san, first.moveSan);
    setFirstMove(right ? 'right' : 'wrong');
    if (test) {
      setWaiting(right ? 'right' : 'wrong');
      timers.current.push(window.setTimeout(() => answer(right), right ? TEST_WAIT_RIGHT : TEST_WAIT_WRONG));
      return right;
    }
    setFeedback(
      right
        ? { tone: 'good', text: t('drill.correct') }
        : {
            tone: 'bad',
            text: t('drill.wrongMove', {
              played: sanInText(san, prefs.notation),
              expected: sanInText(first.moveSan, prefs.notation),
            }),
          },
    );
    setRevealed(true);
    setViewedId(right ? first.id : null);
    return right;
  };
  // ← back to the parent, → on along the first child.
  useEffect(
    () =>
      drillKeys({
        active: revealed,
        previous: () => setViewedId((id) => (id ? (tree.byId.get(id)?.parentId ?? null) : null)),
        next: () => setViewedId((id) => childrenOf(tree, id)[0]?.id ?? id),
        first: () => setViewedId(null),
        last: () =>
          setViewedId((id) => {
            let at = id;
            for (let c = childrenOf(tree, at)[0]; c; c = childrenOf(tree, c.id)[0]) at = c.id;
            return at;
          }),
      }),
    [revealed, tree],
  );

  const arrows: BoardArrow[] = useMemo(() => {
    const expected = (uci?: string) =>
      uci && uci.length >= 4 ? [{ from: uci.slice(0, 2), to: uci.slice(2, 4), colour: PLAN_ARROW }] : [];
    if (waiting === 'wrong') return expected(first?.moveUci);
    if (!revealed) return [];
    if (!viewed) return expected(first?.moveUci);
    return shownDrawings(ownDrawings(viewed.boardAnnotations), viewed.cbAnnotations).arrows.map(
      ({ from, to, colour }) => ({
        from,
        to,
        colour,
      }),
    );
  }, [waiting, revealed, viewed, first]);
  const squares = useMemo(
    () =>
      revealed && viewed
        ? shownDrawings(ownDrawings(viewed.boardAnnotations), viewed.cbAnnotations).squares
        : [],
    [revealed, viewed],
  );

  const leave = (to: string) => {
    props.onPark({ revealed, viewed: viewedId, firstMove, flipped });
    navigate(to);
  };
  const hint = first?.commentBefore?.trim() || game.startingComment?.trim() || null;
  const ask = (
    <div className="vk-drill-question" data-testid="drill-question">
      <p>{t('drill.strategy.question')}</p>
      <div className="vk-row">
        <button
          type="button"
          className={firstMove === 'right' ? 'vk-drill-ringed' : undefined}
          onClick={() => answer(true)}
          disabled={answered}
          data-testid="drill-knew"
        >
          {t('drill.strategy.knew')}
        </button>
        <button
          type="button"
          className={firstMove === 'wrong' ? 'vk-drill-ringed' : undefined}
          onClick={() => answer(false)}
          disabled={answered}
          data-testid="drill-didnt"
        >
          {t('drill.strategy.didntKnow')}
        </button>
      </div>
    </div>
  );

  return (
    <div
      className="vk-trainer vk-drill-run"
      data-testid="drill-run"
      data-phase={revealed ? 'revealed' : 'thinking'}
    >
      <div className="vk-trainer-board">
        <TrainerBoard
          fen={fen}
          side={side}
          canMove={canMove}
          lastMoveUci={viewed?.moveUci}
          arrows={arrows}
          squares={squares}
          onMove={onMove}
        />
        <div className="vk-actions">
          <button type="button" onClick={() => setFlipped((f) => !f)} data-testid="drill-flip">
            {t('drill.flip')}
          </button>
        </div>
      </div>
      <div className="vk-trainer-side">
        <ExerciseHead game={game} side={userSide} />
        {!revealed ? (
          <section className="vk-drill-hint" data-testid="drill-hint">
            {hint ? (
              <>
                <h3>{t('drill.strategy.hint')}</h3>
                <p>{hint}</p>
              </>
            ) : (
              <p className="vk-muted">{t('drill.strategy.noHint')}</p>
            )}
            {first ? (
              <>
                <p className="vk-muted">
                  {test ? t('drillTest.strategyHint') : t('drill.strategy.tryFirst')}
                </p>
                {test ? (
                  <button
                    type="button"
                    onClick={() => answer(false)}
                    disabled={!!waiting || answered}
                    data-testid="drill-dont-know"
                  >
                    {t('drillTest.dontKnow')}
                  </button>
                ) : (
                  <button
                    type="button"
                    className="vk-primary"
                    onClick={() => setRevealed(true)}
                    data-testid="drill-reveal"
                  >
                    {t('drill.strategy.reveal')}
                  </button>
                )}
              </>
            ) : (
              <>
                <button type="button" disabled>
                  {t('drill.strategy.reveal')}
                </button>
                <p className="vk-muted">{t('drill.strategy.noLine')}</p>
                {ask}
              </>
            )}
          </section>
        ) : null}
        <p
          className={`vk-trainer-notice vk-trainer-notice-${feedback?.tone ?? 'good'}`}
          role="status"
          aria-live="polite"
          data-testid="drill-feedback"
        >
          {feedback?.text ?? ''}
        </p>
        {revealed ? (
          <>
            <DrillMoves
              nodes={nodes}
              currentId={viewedId}
              startingComment={game.startingComment}
              onSelect={(node) => setViewedId(node.id)}
            />
            {props.review ? null : ask}
            {props.review || (props.single && answered) ? (
              <div className="vk-row">
                {props.single ? (
                  <button type="button" onClick={props.onRepeat} data-testid="drill-repeat">
                    {t('drill.repeat')}
                  </button>
                ) : null}
                <Link to={`/collections/${props.collectionId}`} data-testid="drill-back-collection">
                  {t('drill.backToCollection')}
                </Link>
              </div>
            ) : null}
            <div className="vk-row vk-drill-after">
              <LeaveButtons
                analyse={analyseLink(startFen, userSide, game.white, props.returnTo)}
                edit={props.canEdit ? editLink(props.gameId, props.returnTo) : null}
                onLeave={leave}
              />
            </div>
            <DrillEngines fen={fen} flipped={side === 'black'} />
          </>
        ) : null}
      </div>
    </div>
  );
}
