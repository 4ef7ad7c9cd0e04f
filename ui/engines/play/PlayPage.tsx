// The play page: the setup screen (engine strength and the practice catalogue), the full-game
// dialog, and a game against the built-in engine on the shared board with its clock and end panel.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { useSearchParams } from 'react-router-dom';
import { Board } from '../../board/Board';
import type { BoardMove } from '../../board/legal';
import { useChessCore } from '../../core/chess/useChessCore';
import { currentLanguage, useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { Figurine } from '../../notation/Figurine';
import { readKey, writeKey } from '../../core/storage';
import { Dialog } from '../../kit/Dialog';
import { usePageTitle } from '../../kit/pageTitle';
import { findPracticePosition, themeTexts, type PracticePosition } from './catalogue';
import {
  clockText,
  clockTone,
  DEFAULT_GAME_LEVEL,
  DEFAULT_TIME_CONTROL,
  engineLevel,
  FULL_GAME_THEME,
  LEVELS,
  numberedMoves,
  posRequest,
  practiceVerdict,
  PRACTICE_LEVEL_KEY,
  readPracticeLevel,
  RESULT_TEXT,
  TIME_CONTROLS,
  type ColourChoice,
  type Side,
} from './playRules';
import { LevelDots, PracticeBrowser, useRecordPracticeResult } from './PracticeBrowser';
import { SaveToCollection } from './SaveToCollection';
import { usePlayGame, usePlayState, type PlaySession, type PlayState } from './usePlayGame';
import './play.css';

export function PlayPage() {
  const t = useT();
  usePageTitle(t('blitz.title'));
  const core = useChessCore();
  if (!core.ready)
    return (
      <div className="vk-center" role="status">
        {core.error ?? t('common.loading')}
      </div>
    );
  return <PlayScreen />;
}

interface GameChoices {
  control: string;
  colour: ColourChoice;
  level: number;
}

function PlayScreen() {
  const session = usePlayGame((p) => themeTexts(p.theme, currentLanguage()).title);
  const state = usePlayState(session);
  const [params, setParams] = useSearchParams();
  const [practiceLevel, setPracticeLevel] = useState(() => readPracticeLevel(readKey(PRACTICE_LEVEL_KEY)));
  // A `pos` naming the full game opens its dialog; any other known position starts as soon as the
  // page's session is made.
  const [dialogOpen, setDialogOpen] = useState(
    () => posRequest(params.get('pos'), findPracticePosition).kind === 'fullGame',
  );
  const [choices, setChoices] = useState<GameChoices>({
    control: DEFAULT_TIME_CONTROL,
    colour: 'w',
    level: DEFAULT_GAME_LEVEL,
  });
  // The session that honoured the address's position (a remount makes a new one).
  const posHandledBy = useRef<PlaySession | null>(null);

  const startPosition = (position: PracticePosition) => {
    session?.startPractice(position, practiceLevel);
    setParams(
      (now) => {
        const next = new URLSearchParams(now);
        next.set('pos', position.id);
        next.delete('tab');
        return next;
      },
      { replace: true },
    );
  };
  const choosePosition = (position: PracticePosition) => {
    if (position.theme === FULL_GAME_THEME) setDialogOpen(true);
    else startPosition(position);
  };

  const backToCatalogue = () => {
    session?.backToSetup();
    setParams(
      (now) => {
        const next = new URLSearchParams(now);
        next.delete('pos');
        return next;
      },
      { replace: true },
    );
  };

  // The address's position is honoured once, on the setup screen.
  useEffect(() => {
    if (!session || posHandledBy.current === session) return;
    posHandledBy.current = session;
    const request = posRequest(params.get('pos'), findPracticePosition);
    if (request.kind === 'fullGame') backToCatalogue();
    else if (request.kind === 'position') startPosition(request.position);
    // once for each session, not on every change of the address
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [session]);

  if (!session || !state) return null;
  return (
    <div className="vk-play" data-testid="play-page">
      {state.phase === 'setup' ? (
        <SetupScreen
          level={practiceLevel}
          onLevel={(level) => {
            setPracticeLevel(level);
            writeKey(PRACTICE_LEVEL_KEY, String(level));
          }}
          onChoose={choosePosition}
        />
      ) : (
        <GameScreen
          key={state.game}
          session={session}
          state={state}
          onTryAgain={() => state.position && session.startPractice(state.position, practiceLevel)}
          onNewGame={() => {
            backToCatalogue();
            setDialogOpen(true);
          }}
          onBack={backToCatalogue}
        />
      )}
      {dialogOpen ? (
        <FullGameDialog
          state={state}
          choices={choices}
          onChange={setChoices}
          onClose={() => setDialogOpen(false)}
          onStart={() => {
            setDialogOpen(false);
            session.startFullGame(choices);
          }}
        />
      ) : null}
    </div>
  );
}

function LevelButtons({ level, onLevel }: { level: number; onLevel: (level: number) => void }) {
  const t = useT();
  return (
    <div className="vk-play-levels" role="group" aria-label={t('blitz.level')}>
      {LEVELS.map((l) => (
        <button
          key={l.level}
          type="button"
          aria-pressed={l.level === level}
          onClick={() => onLevel(l.level)}
          data-testid={`play-level-${l.level}`}
        >
          {l.level}
        </button>
      ))}
    </div>
  );
}

function SetupScreen({
  level,
  onLevel,
  onChoose,
}: {
  level: number;
  onLevel: (level: number) => void;
  onChoose: (position: PracticePosition) => void;
}) {
  const t = useT();
  return (
    <div className="vk-play-setup">
      <h1>{t('blitz.title')}</h1>
      <section className="vk-play-strength">
        <h2>{t('blitz.engineStrength')}</h2>
        <LevelButtons level={level} onLevel={onLevel} />
        <p className="vk-play-note">
          ~{engineLevel(level).elo} Elo · {t('blitz.forPositions')}
        </p>
      </section>
      <PracticeBrowser onChoose={onChoose} />
    </div>
  );
}

function FullGameDialog({
  state,
  choices,
  onChange,
  onClose,
  onStart,
}: {
  state: PlayState;
  choices: GameChoices;
  onChange: (choices: GameChoices) => void;
  onClose: () => void;
  onStart: () => void;
}) {
  const t = useT();
  const colours: [ColourChoice, string, string][] = [
    ['w', '♔', t('blitz.white')],
    ['random', '⚄', t('blitz.random')],
    ['b', '♚', t('blitz.black')],
  ];
  return (
    <Dialog
      title={t('blitz.fullGame')}
      testId="play-full-game-dialog"
      onClose={onClose}
      confirm={{ label: t('blitz.start'), action: onStart, testId: 'play-start' }}
    >
      <p>{t('blitz.fullGameText')}</p>
      <h3>{t('blitz.timeControl')}</h3>
      <div className="vk-play-levels" role="group" aria-label={t('blitz.timeControl')}>
        {TIME_CONTROLS.map((c) => (
          <button
            key={c.key}
            type="button"
            aria-pressed={c.key === choices.control}
            onClick={() => onChange({ ...choices, control: c.key })}
            data-testid={`play-control-${c.key}`}
          >
            {c.key}
          </button>
        ))}
      </div>
      <h3>{t('blitz.colour')}</h3>
      <div className="vk-play-levels" role="group" aria-label={t('blitz.colour')}>
        {colours.map(([colour, symbol, label]) => (
          <button
            key={colour}
            type="button"
            aria-pressed={colour === choices.colour}
            onClick={() => onChange({ ...choices, colour })}
            data-testid={`play-colour-${colour}`}
          >
            <span aria-hidden="true">{symbol}</span> {label}
          </button>
        ))}
      </div>
      <h3>
        {t('blitz.level')} <span className="vk-play-note">~{engineLevel(choices.level).elo} Elo</span>
      </h3>
      <LevelButtons level={choices.level} onLevel={(level) => onChange({ ...choices, level })} />
      {!state.engineReady ? (
        <p className="vk-play-note" role="status">
          {state.engineError ?? t('blitz.loadingEngine')}
        </p>
      ) : null}
    </Dialog>
  );
}

function PlayerBox({ side, state }: { side: Side; state: PlayState }) {
  const t = useT();
  const toMove = state.phase === 'playing' && (state.fen.split(' ')[1] ?? 'w') === side;
  const ms = state.clocks?.[side];
  return (
    <div
      className={toMove ? 'vk-play-player vk-play-to-move' : 'vk-play-player'}
      data-testid={`play-player-${side}`}
    >
      <span>{side === state.user ? t('blitz.me') : `Stockfish · ${t('blitz.level')} ${state.level}`}</span>
      {ms !== undefined ? (
        <span className={`vk-play-clock vk-play-clock-${clockTone(ms)}`} data-testid={`play-clock-${side}`}>
          {clockText(ms)}
        </span>
      ) : null}
    </div>
  );
}

function GameScreen({
  session,
  state,
  onTryAgain,
  onNewGame,
  onBack,
}: {
  session: PlaySession;
  state: PlayState;
  onTryAgain: () => void;
  onNewGame: () => void;
  onBack: () => void;
}) {
  const t = useT();
  const { prefs } = usePrefs();
  const [flipped, setFlipped] = useState(false);
  const [hintShown, setHintShown] = useState(false);
  const [keeping, setKeeping] = useState<'save' | 'open' | null>(null);
  const bottom: Side = flipped ? (state.user === 'w' ? 'b' : 'w') : state.user;
  const top: Side = bottom === 'w' ? 'b' : 'w';
  const position = state.position;
  const texts = position ? themeTexts(position.theme, currentLanguage()) : null;
  const userToMove = state.phase === 'playing' && (state.fen.split(' ')[1] ?? 'w') === state.user;
  const moves = numberedMoves(state.startFen, state.sans);
  // A finished practice game marks its card.
  const record = useRecordPracticeResult();
  const finished = state.phase === 'over' ? state.end : null;
  useEffect(() => {
    if (finished && position) record(position, verdict === 'won' || verdict === 'held');
    // once per finished game
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [finished]);
  // The engine's move is on the screen: the benchmark measures from the request to here.
  const engineSearch = state.engineSearch;
  useEffect(() => {
    if (engineSearch) performance.mark('vk-play-engine-drawn', { detail: engineSearch });
  }, [engineSearch]);
  const verdict = position && state.end ? practiceVerdict(position.goal, state.end.result, state.user) : null;

  return (
    <div
      className="vk-play-game"
      data-start-fen={state.startFen}
      style={{ '--vk-board-size': 'min(560px, calc(100vh - 220px))' } as CSSProperties}
    >
      <div className="vk-play-board">
        <PlayerBox side={top} state={state} />
        <div className="vk-play-board-frame">
          <Board
            fen={state.fen}
            orientation={bottom === 'w' ? 'white' : 'black'}
            canMove={userToMove}
            lastMove={state.lastMove}
            boardTheme={prefs.boardTheme}
            pieceSet={prefs.pieceSet}
            onMove={(move: BoardMove) => session.userMove(move)}
          />
        </div>
        <PlayerBox side={bottom} state={state} />
        <div className="vk-actions">
          <button type="button" onClick={() => setFlipped((f) => !f)} data-testid="play-flip">
            {t('blitz.flip')}
          </button>
          {state.phase === 'playing' ? (
            <button
              type="button"
              className="vk-danger"
              onClick={() => session.resign()}
              data-testid="play-resign"
            >
              {t('blitz.resign')}
            </button>
          ) : null}
        </div>
      </div>
      <div className="vk-play-side">
        {position && texts ? (
          <div className="vk-play-card" data-testid="play-position-card">
            <h2>
              {texts.title} <span className="vk-play-note">#{position.n}</span>
            </h2>
            <p>
              {t(state.user === 'w' ? 'practice.youPlayWhite' : 'practice.youPlayBlack')} ·{' '}
              {t(`practice.goal.${position.goal}`)}
              {(position.fen.split(' ')[1] ?? 'w') !== state.user ? ` · ${t('blitz.engineFirst')}` : ''}
            </p>
            <LevelDots level={position.level} />
            {texts.hint ? (
              <>
                <button type="button" onClick={() => setHintShown((s) => !s)} aria-expanded={hintShown}>
                  {t(hintShown ? 'practice.hideHint' : 'blitz.showHint')}
                </button>
                {hintShown ? <p className="vk-play-hint">{texts.hint}</p> : null}
              </>
            ) : null}
          </div>
        ) : null}
        {state.engineError ? (
          <p className="vk-error" role="alert">
            {state.engineError}
          </p>
        ) : null}
        {state.moveFailed ? (
          <p className="vk-error" role="alert" data-testid="play-engine-failed">
            {t('blitz.engineFailed')}{' '}
            <button type="button" onClick={() => session.retryEngine()}>
              {t('blitz.retry')}
            </button>
          </p>
        ) : null}
        <ol className="vk-play-moves" aria-label={t('blitz.moves')} data-testid="play-moves">
          {moves.length === 0 ? <li className="vk-play-note">{t('blitz.noMoves')}</li> : null}
          {moves.map((m, i) => (
            <li key={i}>
              {m.label ? <span className="vk-play-note">{m.label} </span> : null}
              <Figurine san={m.san} notation={prefs.notation} set={prefs.figurineSet} />
            </li>
          ))}
        </ol>
        {state.phase === 'over' && state.end ? (
          <div className="vk-play-over" data-testid="play-over">
            <strong className="vk-play-result">{RESULT_TEXT[state.end.result]}</strong>
            <span data-testid="play-reason">{t(`blitz.reason.${state.end.reason}`)}</span>
            {verdict ? (
              <p
                className={verdict === 'missed' ? 'vk-play-missed' : 'vk-play-reached'}
                data-testid="play-verdict"
              >
                {t(`blitz.verdict.${verdict}`)}
              </p>
            ) : null}
            <div className="vk-actions">
              {position ? (
                <button type="button" onClick={onTryAgain} data-testid="play-try-again">
                  {t('blitz.tryAgain')}
                </button>
              ) : null}
              {state.pgn ? (
                <>
                  <button type="button" onClick={() => setKeeping('open')} data-testid="play-open-editor">
                    {t('blitz.openInEditor')}
                  </button>
                  <button type="button" onClick={() => setKeeping('save')} data-testid="play-save">
                    {t('blitz.saveToCollection')}
                  </button>
                </>
              ) : null}
              {!position ? (
                <button type="button" onClick={onNewGame} data-testid="play-new-game">
                  {t('blitz.newGame')}
                </button>
              ) : null}
              <button type="button" onClick={onBack} data-testid="play-back">
                {t('blitz.backToCatalogue')}
              </button>
            </div>
          </div>
        ) : null}
      </div>
      {keeping && state.pgn ? (
        <SaveToCollection pgn={state.pgn} purpose={keeping} onClose={() => setKeeping(null)} />
      ) : null}
    </div>
  );
}
