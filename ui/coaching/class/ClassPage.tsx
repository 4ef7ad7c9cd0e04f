// /class/:code, open to anyone with the link: the coach's board live, the lines seen so far (unless
// the coach hides the notation), and the class panel. A signed-in person gets a seat at once; a guest
// when they first raise a hand, write or answer. The student holding the board moves on it for all.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useParams } from 'react-router-dom';
import { ApiError } from '../../core/apiError';
import { classApi } from '../../core/api';
import { useAuth } from '../../core/AuthProvider';
import { Chess, chessCoreReady, type NodeRecord } from '../../core/chess';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { Board } from '../../board/Board';
import { sanOf, type BoardMove } from '../../board/legal';
import { saveDownload } from '../../games/files/saveDownload';
import {
  addMessage,
  classNodeId,
  formatCode,
  lineTree,
  linesText,
  normaliseCode,
  rememberLine,
  type BoardState,
  type ChatMessage,
  type SeenLines,
} from './classRules';
import { followClass } from './classStream';
import { ClassPanel, type ClassView, type Quiz } from './ClassPanel';
import { canShowVideo, ClassVideo } from './ClassVideo';
import { isKicked, obtainSeat, storedSeat, withSeat, type Seat } from './seats';
import './class.css';
import { usePageTitle } from '../../kit/pageTitle';
import { useChessCore } from '../../core/chess/useChessCore';

const DEFAULT_ARROW = '#15803d';
const EXPLORE_AFTER_MS = 700;

type Status = 'loading' | 'live' | 'reconnecting' | 'ended' | 'missing';

export function ClassPage() {
  const { code: raw = '' } = useParams();
  const code = normaliseCode(raw);
  // A guest's first page: nothing else has loaded the chess core the board and the lines play through.
  const core = useChessCore();
  if (!core.ready)
    return (
      <main className="vk-class-page" data-testid="class-loading">
        {core.error ? <p className="vk-error">{core.error}</p> : null}
      </main>
    );
  return <ClassRoom key={code} code={code} />;
}

function ClassRoom({ code }: { code: string }) {
  const t = useT();
  usePageTitle(t('liveClass.open'));
  const { prefs } = usePrefs();
  const { user } = useAuth();
  const [status, setStatus] = useState<Status>('loading');
  const [view, setView] = useState<ClassView | null>(null);
  const [chat, setChat] = useState<readonly ChatMessage[]>([]);
  const [quiz, setQuiz] = useState<Quiz | null>(null);
  const [seen, setSeen] = useState<SeenLines>({ startFen: null, lines: [] });
  const [seat, setSeat] = useState<Seat | null>(() => storedSeat(code));
  const [name, setName] = useState('');
  const [exploring, setExploring] = useState<string | null>(null);
  const [error, setError] = useState('');
  const lastUpdate = useRef(0);

  const take = useCallback((v: unknown) => {
    const next = v as ClassView;
    setView(next);
    lastUpdate.current = Date.now();
    setSeen((s) => rememberLine(s, next.state as unknown as BoardState));
  }, []);

  useEffect(() => {
    let stop: (() => void) | null = null;
    let stopped = false;
    void chessCoreReady().then(() => {
      if (stopped) return;
      stop = followClass(
        {
          openStream: () =>
            typeof EventSource === 'undefined'
              ? null
              : new EventSource(classApi.streamUrl(code, { seat: storedSeat(code)?.token })),
          read: async () => {
            try {
              return await classApi.get(code);
            } catch (e) {
              if (e instanceof ApiError && e.status === 404) {
                setStatus((s) => (s === 'loading' ? 'missing' : s));
                return null;
              }
              setStatus((s) => (s === 'loading' ? 'reconnecting' : s));
              throw e;
            }
          },
        },
        {
          onView: take,
          onChatHistory: (list) => setChat((list as ChatMessage[]).slice(-200)),
          onChat: (m) => setChat((list) => addMessage(list, m as ChatMessage)),
          onQuiz: (q) => setQuiz(q as Quiz | null),
          onStatus: (s) => setStatus((now) => (now === 'missing' ? now : s)),
        },
      );
    });
    return () => {
      stopped = true;
      stop?.();
    };
  }, [code, take]);

  // A signed-in person watching gets their seat at once.
  useEffect(() => {
    if (user && status === 'live' && !seat && !isKicked(code))
      void obtainSeat(code, { signedIn: true }).then((s) => s && setSeat(s));
  }, [user, status, seat, code]);

  const seatRun = useCallback(
    async <T,>(run: (s: Seat) => Promise<T>) => {
      const result = await withSeat(code, { name, signedIn: !!user }, run);
      setSeat(storedSeat(code));
      if (isKicked(code)) setError(t('liveClass.removed'));
      return result;
    },
    [code, name, user, t],
  );

  // Joining the video takes a seat like chat and answers do (a guest with the name typed for it).
  const videoSeat = useCallback(
    async (typed: string) => {
      const s = await obtainSeat(code, { name: typed || name, signedIn: !!user });
      if (!s) return isKicked(code) ? ('removed' as const) : null;
      setSeat(s);
      return { name: s.name, seat: s.token };
    },
    [code, name, user],
  );

  const tree = useMemo(() => lineTree(seen), [seen]);
  const state = view?.state as unknown as BoardState | undefined;
  const liveId = state && state.moves.length ? classNodeId(state.moves) : null;
  const shownNode: NodeRecord | undefined = exploring ? tree.find((n) => n.id === exploring) : undefined;
  const driving = !!(view?.driver && seat && view.driver.seatId === seat.id);

  if (status === 'missing')
    return (
      <main className="vk-class-page" data-testid="class-missing">
        <h1>{t('liveClass.missing')}</h1>
        <p>{t('liveClass.askCoach')}</p>
      </main>
    );
  if (!view || !state) return <main className="vk-class-page">{t('liveClass.reconnecting')}</main>;

  const drive = async (m: BoardMove) => {
    const san = sanOf(state.fen, m);
    if (!san || !seat) return false;
    const board = new Chess(state.startFen ?? undefined);
    try {
      for (const move of state.moves) board.move(move);
      const played = board.move({ from: m.from, to: m.to, promotion: m.promotion });
      const next: BoardState = {
        ...state,
        fen: board.fen(),
        moves: [...state.moves, played.san],
        lastMove: [m.from, m.to],
        arrows: [],
        squares: {},
      };
      await classApi.drive(code, seat.token, { state: next });
      return true;
    } catch {
      setError(t('liveClass.moveFailed'));
      take(await classApi.get(code).catch(() => view));
      return false;
    } finally {
      board.dispose();
    }
  };

  const fen = shownNode?.fen ?? state.fen;
  const arrows = shownNode
    ? []
    : state.arrows.map(([from, to, colour]) => ({ from, to, colour: colour || DEFAULT_ARROW }));
  const squares = shownNode
    ? []
    : Object.entries(state.squares).map(([square, colour]) => ({ square, colour, opacity: 0.5 }));
  const showNotation = view.settings.showNotation;

  return (
    <main className="vk-class-page" data-testid="class-page">
      <header className="vk-class-head">
        <h1>{state.title || t('liveClass.coachBoard', { name: view.coach })}</h1>
        <span className="vk-class-code">{formatCode(code)}</span>
        {status === 'reconnecting' && <span role="status">{t('liveClass.reconnecting')}</span>}
        {status === 'ended' && (
          <strong role="status" data-testid="class-ended">
            {t('liveClass.ended')}
          </strong>
        )}
      </header>
      {view.driver && (
        <p className="vk-class-driver" data-testid="class-driver">
          {driving ? t('liveClass.youDrive') : t('liveClass.driving', { name: view.driver.name })}
          {driving && seat && (
            <button type="button" onClick={() => void classApi.drive(code, seat.token, { release: true })}>
              {t('liveClass.giveBack')}
            </button>
          )}
        </p>
      )}
      <div className="vk-class-body">
        <div className="vk-class-board" data-testid="class-board" data-fen={fen}>
          <Board
            fen={fen}
            orientation={state.orientation}
            canMove={driving && !shownNode}
            lastMove={shownNode ? null : state.lastMove}
            arrows={arrows}
            squares={squares}
            boardTheme={prefs.boardTheme}
            pieceSet={prefs.pieceSet}
            onMove={drive}
          />
          {shownNode && (
            <p className="vk-class-exploring" data-testid="class-exploring">
              {t('liveClass.exploring')}
              <button type="button" onClick={() => setExploring(null)}>
                {t('liveClass.backToClass')}
              </button>
            </p>
          )}
        </div>
        <div className="vk-class-side">
          {showNotation ? (
            <div className="vk-class-lines" data-testid="class-lines">
              {seen.lines.map((line, i) => (
                <p key={i}>
                  {line.map((san, j) => {
                    const id = classNodeId(line.slice(0, j + 1));
                    return (
                      <button
                        key={id}
                        type="button"
                        className={id === (exploring ?? liveId) ? 'vk-current' : undefined}
                        onClick={() => {
                          if (Date.now() - lastUpdate.current > EXPLORE_AFTER_MS || id !== liveId)
                            setExploring(id === liveId ? null : id);
                        }}
                      >
                        {j % 2 === 0 ? `${Math.floor(j / 2) + 1}. ` : ''}
                        {san}
                      </button>
                    );
                  })}
                </p>
              ))}
              <button
                type="button"
                onClick={() =>
                  void saveDownload(new Blob([linesText(seen)], { type: 'text/plain' }), `classe-${code}.txt`)
                }
              >
                {t('liveClass.download')}
              </button>
            </div>
          ) : (
            <p data-testid="class-notation-hidden">{t('liveClass.notationHidden')}</p>
          )}
          <ClassPanel
            code={code}
            view={view}
            chat={chat}
            quiz={quiz}
            coach={false}
            withSeat={seatRun}
            mySeatId={seat?.id ?? null}
            needsName={!seat && !user}
            signedIn={!!user}
            onName={(n) => {
              setName(n);
              void obtainSeat(code, { name: n }).then((s) => s && setSeat(s));
            }}
          />
          {canShowVideo(view.video) && (
            <ClassVideo
              code={code}
              coach={false}
              available={view.video}
              joinAs={videoSeat}
              needsName={!seat && !user}
            />
          )}
          {error && (
            <p className="vk-error" role="alert">
              {error}
            </p>
          )}
        </div>
      </div>
    </main>
  );
}
