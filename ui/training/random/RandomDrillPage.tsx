// The random repertoire drill (`/training/random/:id`): endless one-move questions from the
// repertoire's main lines within a range of moves, each game asked from its own side. Every first
// answer is sent as a line result. The rules are `questions.ts`.
import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { Link, useNavigate, useParams } from 'react-router-dom';
import type { BoardArrow } from '../../board/Board';
import { sanOf, type BoardMove } from '../../board/legal';
import { collectionsApi, type Collection } from '../../core/api/collections';
import { trainingApi } from '../../core/api/training';
import { samePosition, sanEquivalent } from '../../core/chess';
import { useChessCore } from '../../core/chess/useChessCore';
import { formatNumber, useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { queryKeys } from '../../core/queries';
import { queryClient } from '../../core/queryClient';
import { errorText } from '../../kit/errorText';
import { usePageTitle } from '../../kit/pageTitle';
import { startPosition } from '../../games/page/gameAccess';
import { useNarrow } from '../../games/page/useNarrow';
import { sanInText } from '../../notation/format';
import { afterMove } from '../exercises/mates';
import { exerciseGameRead, exerciseMovesRead, liveGamesRead } from '../exercises/reads';
import { refreshTrainingDay } from '../queries';
import { TrainerBoard } from '../trainer/TrainerBoard';
import {
  accuracy,
  answerQuestion,
  ask,
  cleanRange,
  DEFAULT_RANGE,
  gameSide,
  MAX_FROM,
  MAX_TO,
  NO_SCORE,
  pickQuestion,
  widenAccepted,
  type Asked,
  type GameNodes,
  type Question,
  type Range,
  type Score,
} from './questions';
import '../trainer/trainer.css';
import '../exercises/drill.css';

const NEXT_AFTER_CORRECT = 900;
const ANSWER_ARROW = '#16a34a';
// Games beside the picked one read to find every repertoire move at the question's position.
const OTHER_GAMES_READ = 30;

// A game's nodes from the visit's cache (the query cache keeps them), or read now.
async function loadGame(gameId: string): Promise<GameNodes | null> {
  const [game, nodes] = await Promise.all([
    queryClient.fetchQuery({ ...exerciseGameRead(gameId), staleTime: Infinity }),
    queryClient.fetchQuery({ ...exerciseMovesRead(gameId), staleTime: Infinity }),
  ]);
  if (!game || !Array.isArray(nodes)) return null;
  return { gameId, startFen: startPosition(game), nodes };
}

// Every move the repertoire stores at the question's position: the games that reach it, by the game
// list's position filter. When that cannot be asked, the picked game's own moves stand.
async function repertoireMoves(collectionId: string, q: Question): Promise<Question> {
  try {
    const answer = await collectionsApi.games(collectionId, { fen: q.fen, limit: OTHER_GAMES_READ });
    const games = await Promise.all((answer.games ?? []).map((g) => loadGame(g.id).catch(() => null)));
    return widenAccepted(
      q,
      games.filter((g): g is GameNodes => !!g),
      samePosition,
    );
  } catch {
    return q;
  }
}

const sideOf = (c: Collection) => (g: GameNodes) => gameSide(c, g.nodes);

export function RandomDrillPage() {
  const t = useT();
  const { id = '' } = useParams();
  const navigate = useNavigate();
  const core = useChessCore();
  const collection = useQuery({
    queryKey: queryKeys.collections.one(id),
    queryFn: () => collectionsApi.get(id),
    enabled: !!id,
  });
  const games = useQuery({ ...liveGamesRead(id), enabled: !!id });
  usePageTitle(t('randomDrill.title'));

  const [range, setRange] = useState<Range>(DEFAULT_RANGE);
  const [typed, setTyped] = useState({ from: String(DEFAULT_RANGE.from), to: String(DEFAULT_RANGE.to) });
  const [asked, setAsked] = useState<Asked | null>(null);
  const [score, setScore] = useState<Score>(NO_SCORE);
  const [picking, setPicking] = useState(false);
  const [none, setNone] = useState(false);
  const [boardFen, setBoardFen] = useState<string | null>(null);
  const [rangeOpen, setRangeOpen] = useState(false);
  const narrow = useNarrow();

  // The range read when the next question is picked: a change applies from then on.
  const rangeNow = useRef(range);
  useEffect(() => {
    rangeNow.current = range;
  }, [range]);
  const pickRun = useRef(0);
  const timer = useRef<number | null>(null);
  const clearTimer = () => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => clearTimer, []);

  const c = collection.data;
  const isRepertoire = !!c && (!!c.isRepertoireWhite || !!c.isRepertoireBlack);
  const list = games.data;

  const pick = useCallback(async () => {
    if (!c || !list) return;
    const ids = list.map((g) => g.id);
    clearTimer();
    const run = ++pickRun.current;
    setPicking(true);
    const q = await pickQuestion(ids, loadGame, sideOf(c), rangeNow.current);
    const full = q ? await repertoireMoves(id, q) : null;
    if (run !== pickRun.current) return;
    setPicking(false);
    setNone(!full);
    setAsked(full ? ask(full) : null);
    setBoardFen(full?.fen ?? null);
  }, [c, list, id]);

  // The first question once the games and the side are known.
  const started = useRef(false);
  useEffect(() => {
    if (started.current || !core.ready || !isRepertoire || !list) return;
    started.current = true;
    void pick();
  }, [core.ready, isRepertoire, list, pick]);

  const onMove = (move: BoardMove): boolean => {
    if (!asked || asked.state === 'correct' || !boardFen) return false;
    const san = sanOf(boardFen, move);
    if (!san) return false;
    const r = answerQuestion(asked, score, san, sanEquivalent);
    setAsked(r.asked);
    setScore(r.score);
    if (r.report)
      void trainingApi
        .line(asked.question.gameId, r.report)
        .then(refreshTrainingDay)
        .catch(() => undefined);
    if (r.accepted) {
      setBoardFen(afterMove(boardFen, san).fen);
      timer.current = window.setTimeout(() => void pick(), NEXT_AFTER_CORRECT);
      return true;
    }
    return false;
  };

  const reveal = () => setAsked((a) => (a && a.state !== 'correct' ? { ...a, revealed: true } : a));
  const finish = () => {
    clearTimer();
    pickRun.current++;
    setScore(NO_SCORE);
    navigate(`/collections/${id}`);
  };

  const q = asked?.question;
  const arrows: BoardArrow[] =
    q && (asked.revealed || asked.state === 'wrong')
      ? [{ from: q.mainUci.slice(0, 2), to: q.mainUci.slice(2, 4), colour: ANSWER_ARROW }]
      : [];
  const zone = c?.isRepertoireBlack && !c.isRepertoireWhite ? 'black' : 'white';
  const { prefs } = usePrefs();

  const crumbs = (
    <nav className="vk-drill-crumbs vk-muted" aria-label={t('drill.breadcrumb')}>
      <Link to="/training">{t('drill.crumbTraining')}</Link>
      {' › '}
      <Link to={`/training/zones/${zone}`} data-testid="random-zone-link">
        {t(`trainingZone.title_${zone}`)}
      </Link>
      {c ? (
        <>
          {' › '}
          <Link to={`/collections/${id}`}>{c.name}</Link>
        </>
      ) : null}
      {' › '}
      {t('randomDrill.title')}
    </nav>
  );

  if (collection.error || games.error)
    return (
      <div className="vk-page">
        {crumbs}
        <p className="vk-error">{errorText(collection.error ?? games.error)}</p>
      </div>
    );
  if (!c || !games.data || !core.ready)
    return (
      <div className="vk-page">
        {crumbs}
        <p className="vk-muted" role="status">
          {t('randomDrill.loading')}
        </p>
      </div>
    );

  const setFrom = (v: string) => {
    setTyped((x) => ({ ...x, from: v }));
    if (v.trim() !== '') setRange(cleanRange(v, range.to));
  };
  const setTo = (v: string) => {
    setTyped((x) => ({ ...x, to: v }));
    if (v.trim() !== '') setRange(cleanRange(range.from, v));
  };
  const tidy = () => setTyped({ from: String(range.from), to: String(range.to) });
  const rangePanel = (
    <div className="vk-drill-range" data-testid="random-range">
      <p>{t('randomDrill.intro')}</p>
      <label>
        {t('randomDrill.fromMove')}{' '}
        <input
          type="number"
          min={1}
          max={MAX_FROM}
          value={typed.from}
          onChange={(e) => setFrom(e.target.value)}
          onBlur={tidy}
          data-testid="random-from"
        />
      </label>{' '}
      <label>
        {t('randomDrill.toMove')}{' '}
        <input
          type="number"
          min={range.from}
          max={MAX_TO}
          value={typed.to}
          onChange={(e) => setTo(e.target.value)}
          onBlur={tidy}
          data-testid="random-to"
        />
      </label>
      <p className="vk-muted">{t('randomDrill.pliesNote')}</p>
    </div>
  );

  return (
    <div className="vk-page vk-drill" data-testid="random-page">
      {crumbs}
      <div className="vk-trainer vk-drill-run" data-testid="random-run" data-state={asked?.state ?? 'none'}>
        <div className="vk-trainer-board">
          <TrainerBoard
            key={q ? `${q.gameId}:${q.fen}:${q.mainUci}` : 'none'}
            fen={boardFen ?? startPosition(undefined)}
            side={q?.side ?? (zone === 'black' ? 'black' : 'white')}
            canMove={!!q && asked.state !== 'correct'}
            arrows={arrows}
            onMove={onMove}
          />
          <div className="vk-actions">
            <button
              type="button"
              onClick={reveal}
              disabled={!q || asked.state === 'correct'}
              data-testid="random-show"
            >
              {t('randomDrill.show')}
            </button>
            <button
              type="button"
              onClick={() => void pick()}
              disabled={picking || !isRepertoire}
              data-testid="random-next"
            >
              {picking ? <span className="vk-spinner vk-drill-spinner" aria-hidden="true" /> : null}
              {t('randomDrill.next')}
            </button>
            <button type="button" className="vk-primary" onClick={finish} data-testid="random-finish">
              {t('randomDrill.finish')}
            </button>
          </div>
        </div>
        <div className="vk-trainer-side">
          <section className="vk-drill-score" data-testid="random-score">
            <h2 data-testid="random-heading">
              {q
                ? q.side === 'white'
                  ? t('randomDrill.whiteToMove')
                  : t('randomDrill.blackToMove')
                : t('randomDrill.session')}
            </h2>
            <p>
              <span className="vk-drill-good" data-testid="random-correct">
                {t('randomDrill.correct')}: {formatNumber(score.correct)}
              </span>{' '}
              <span className="vk-drill-bad" data-testid="random-wrong">
                {score.wrong === 1 ? t('randomDrill.error') : t('randomDrill.errors')}:{' '}
                {formatNumber(score.wrong)}
              </span>{' '}
              <span data-testid="random-accuracy">
                {formatNumber(accuracy(score))}% {t('randomDrill.accuracy')}
              </span>
            </p>
          </section>
          <p
            className={`vk-trainer-notice vk-trainer-notice-${asked?.state === 'wrong' ? 'bad' : 'good'}`}
            role="status"
            aria-live="polite"
            data-testid="random-feedback"
          >
            {!isRepertoire
              ? t('randomDrill.notRepertoire')
              : none
                ? t('randomDrill.noPositions')
                : asked?.state === 'correct'
                  ? t('randomDrill.rightMove')
                  : asked?.state === 'wrong'
                    ? t('randomDrill.wrongMove')
                    : ''}
          </p>
          {q && asked.revealed ? (
            <p data-testid="random-answer">
              {t('randomDrill.answer')}: <strong>{sanInText(q.mainSan, prefs.notation)}</strong>
            </p>
          ) : null}
          {narrow && !rangeOpen ? (
            <p>
              {t('randomDrill.movesRange', { from: formatNumber(range.from), to: formatNumber(range.to) })}{' '}
              <button type="button" className="vk-drill-link" onClick={() => setRangeOpen(true)}>
                {t('randomDrill.change')}
              </button>
            </p>
          ) : (
            <>
              {rangePanel}
              {narrow ? (
                <button type="button" className="vk-drill-link" onClick={() => setRangeOpen(false)}>
                  {t('randomDrill.close')}
                </button>
              ) : null}
            </>
          )}
        </div>
      </div>
    </div>
  );
}
