// Preparing against an opponent (/preparation): the opponent's names (spellings of the games), the
// colour they played, the speeds and the years; then their summary by colour, the board with the moves
// they played from each position, their lines against the user's first moves and how the active
// repertoire covers them, and their games, which can be saved as a collection. Each preparation made
// is remembered in the preferences (`prepHistory`) and reopened from the list.
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { Board } from '../board/Board';
import { sanOf } from '../board/legal';
import { preparationApi } from '../core/api/players';
import { Chess, START_FEN } from '../core/chess/index';
import { useChessCore } from '../core/chess/useChessCore';
import { useT } from '../core/i18n';
import { usePrefs } from '../core/PrefsProvider';
import { queryKeys } from '../core/queries';
import { notify } from '../core/notices';
import { MovesTable } from '../games/reference/MovesTable';
import type { PositionStats } from '../games/reference/explorerRules';
import { errorText } from '../kit/errorText';
import { usePageTitle } from '../kit/pageTitle';
import { useAction } from '../kit/useAction';
import { Figurine } from '../notation/Figurine';
import { PlayerPicker } from './PlayerPicker';
import { gamePath, scoreText } from './playerRules';
import {
  PREP_GAME_TYPES,
  cleanNames,
  formOf,
  historyEntry,
  prepFilters,
  rememberPreparation,
  type PrepForm,
  type PrepView,
} from './prepHistory';
import { SAVE_LIMIT, saveAsCollection } from './prepSave';
import { openingRows, ScoreTable } from './ScoreTable';
import '../board/board.css';
import './players.css';

const VIEWS: PrepView[] = ['summary', 'board', 'coverage', 'list'];
const EMPTY_FORM: PrepForm = { players: [], color: 'both', gameTypes: [], sinceYears: null, view: 'summary' };
const DEFAULT_FIRST_MOVES = ['e4', 'd4'];

export function PreparationPage() {
  const t = useT();
  usePageTitle(t('prep.title'));
  const core = useChessCore();
  const { prefs, setPrefs, loaded } = usePrefs();
  const [search] = useSearchParams();
  const [form, setForm] = useState<PrepForm>(() => ({
    ...EMPTY_FORM,
    players: cleanNames(search.getAll('player')),
  }));
  // The preparation shown: the form as it was when "Prepare" was pressed (or a history entry opened).
  const [asked, setAsked] = useState<PrepForm | null>(() => (form.players.length ? form : null));
  const [typed, setTyped] = useState('');

  // The preferences are read again when the screen opens or comes back into view: the history may have
  // grown on another device.
  useEffect(() => {
    const refresh = () => {
      if (document.visibilityState === 'visible') window.dispatchEvent(new Event('vesklar:prefs-refresh'));
    };
    refresh();
    document.addEventListener('visibilitychange', refresh);
    return () => document.removeEventListener('visibilitychange', refresh);
  }, []);

  const prepare = (next: PrepForm) => {
    const entry = historyEntry(next, Date.now());
    if (!entry) return;
    setForm(next);
    setAsked(next);
    setPrefs({ prepHistory: rememberPreparation(prefs, entry) });
  };
  // A preparation opened from its address (a player's page) joins the history too, once the stored
  // history has been read.
  const addressRemembered = useRef(asked === null);
  useEffect(() => {
    if (!loaded || addressRemembered.current || !asked) return;
    addressRemembered.current = true;
    const entry = historyEntry(asked, Date.now());
    if (entry) setPrefs({ prepHistory: rememberPreparation(prefs, entry) });
  }, [loaded, asked, prefs, setPrefs]);
  const addName = (name: string) => {
    setForm((f) => ({ ...f, players: cleanNames([...f.players, name]) }));
    setTyped('');
  };

  return (
    <div className="vk-prep" data-testid="prep-page">
      <h1>{t('prep.title')}</h1>
      <form
        className="vk-prep-form"
        onSubmit={(e) => {
          e.preventDefault();
          const names = cleanNames([...form.players, typed]);
          prepare({ ...form, players: names });
          setTyped('');
        }}
      >
        <div className="vk-prep-names">
          <span>{t('prep.opponent')}</span>
          <ul data-testid="prep-names">
            {form.players.map((name) => (
              <li key={name}>
                {name}{' '}
                <button
                  type="button"
                  className="vk-link"
                  aria-label={t('prep.removeName', { name })}
                  onClick={() => setForm((f) => ({ ...f, players: f.players.filter((n) => n !== name) }))}
                >
                  ✕
                </button>
              </li>
            ))}
          </ul>
          <input
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            placeholder={t('prep.namePlaceholder')}
            aria-label={t('prep.namePlaceholder')}
            maxLength={200}
            data-testid="prep-name"
          />
          <PlayerPicker
            label={t('prep.findPlayer')}
            onPick={(p) => addName(p.name)}
            testId="prep-search"
            prep
          />
        </div>
        <label>
          {t('prep.color')}{' '}
          <select
            value={form.color}
            onChange={(e) => setForm({ ...form, color: e.target.value as PrepForm['color'] })}
            data-testid="prep-color"
          >
            <option value="both">{t('prep.colorBoth')}</option>
            <option value="white">{t('players.white')}</option>
            <option value="black">{t('players.black')}</option>
          </select>
        </label>
        <fieldset className="vk-prep-types">
          <legend>{t('prep.speeds')}</legend>
          {PREP_GAME_TYPES.map((g) => (
            <label key={g}>
              <input
                type="checkbox"
                checked={form.gameTypes.includes(g)}
                onChange={(e) =>
                  setForm({
                    ...form,
                    gameTypes: e.target.checked
                      ? PREP_GAME_TYPES.filter((x) => x === g || form.gameTypes.includes(x))
                      : form.gameTypes.filter((x) => x !== g),
                  })
                }
              />{' '}
              {t(`prep.speed.${g}`)}
            </label>
          ))}
        </fieldset>
        <label>
          {t('prep.sinceYears')}{' '}
          <input
            type="number"
            min={0}
            max={100}
            value={form.sinceYears ?? ''}
            onChange={(e) => {
              const n = e.target.value === '' ? null : Math.floor(Number(e.target.value));
              setForm({ ...form, sinceYears: n !== null && n >= 0 && n <= 100 ? n : null });
            }}
            data-testid="prep-since"
          />
        </label>
        <button type="submit" disabled={!cleanNames([...form.players, typed]).length} data-testid="prep-go">
          {t('prep.prepare')}
        </button>
      </form>
      {prefs.prepHistory.length > 0 && (
        <section className="vk-prep-history" data-testid="prep-history">
          <h2>{t('prep.history')}</h2>
          <ul>
            {prefs.prepHistory.map((e) => (
              <li key={`${e.player}|${e.color}|${e.savedAt}`}>
                <button type="button" className="vk-link" onClick={() => prepare(formOf(e))}>
                  {(e.players ?? [e.player]).join(' / ')}
                </button>{' '}
                <span className="vk-muted">
                  {e.color === 'both' ? t('prep.colorBoth') : t(`players.${e.color}`)}
                </span>
              </li>
            ))}
          </ul>
        </section>
      )}
      {asked && core.ready && (
        <Prepared
          key={JSON.stringify({ ...asked, view: null })}
          form={asked}
          onView={(view) => prepare({ ...asked, view })}
        />
      )}
      {asked &&
        !core.ready &&
        (core.error ? <p className="vk-error">{core.error}</p> : <div className="vk-spinner" />)}
    </div>
  );
}

function Prepared({ form, onView }: { form: PrepForm; onView: (view: PrepView) => void }) {
  const t = useT();
  const [line, setLine] = useState<string[]>([]);
  const view = form.view;
  const filters = useMemo(() => prepFilters(form, new Date()), [form]);
  return (
    <section className="vk-prep-result" data-testid="prep-result">
      <div className="vk-tabs" role="tablist">
        {VIEWS.map((v) => (
          <button
            key={v}
            type="button"
            role="tab"
            aria-selected={view === v}
            className="vk-prep-tab"
            onClick={() => onView(v)}
            data-testid={`prep-tab-${v}`}
          >
            {t(`prep.view.${v}`)}
          </button>
        ))}
      </div>
      {view === 'summary' && <Summary filters={filters} />}
      {view === 'board' && <PrepBoard form={form} filters={filters} line={line} onLine={setLine} />}
      {view === 'coverage' && (
        <Coverage
          form={form}
          filters={filters}
          onOpen={(moves) => {
            setLine(moves);
            onView('board');
          }}
        />
      )}
      {view === 'list' && <GameList form={form} filters={filters} />}
    </section>
  );
}

type Filters = ReturnType<typeof prepFilters>;

interface SideSummary {
  games: number;
  score: number | null;
  minElo: number | null;
  maxElo: number | null;
  openings: { eco: string | null; opening: string | null; games: number; score: number | null }[];
  speeds: { gameType: string; games: number }[];
}

function Summary({ filters }: { filters: Filters }) {
  const t = useT();
  const summary = useQuery({
    queryKey: queryKeys.preparation('summary', filters),
    queryFn: () =>
      preparationApi.summary(filters) as Promise<{ byColor: { white: SideSummary; black: SideSummary } }>,
  });
  if (summary.isError) return <p className="vk-error">{errorText(summary.error)}</p>;
  if (!summary.data) return <div className="vk-spinner" />;
  return (
    <div className="vk-player-columns" data-testid="prep-summary">
      {(['white', 'black'] as const).map((side) => {
        const s = summary.data.byColor[side];
        return (
          <div key={side} data-testid={`prep-summary-${side}`}>
            <h3>{t(side === 'white' ? 'players.report.asWhite' : 'players.report.asBlack')}</h3>
            <p>
              {t('prep.summaryLine', {
                games: String(s.games),
                score: scoreText(s.score),
                elo:
                  s.minElo === null
                    ? '–'
                    : s.minElo === s.maxElo
                      ? String(s.minElo)
                      : `${s.minElo}–${s.maxElo}`,
              })}
            </p>
            {s.speeds.length > 0 && (
              <p className="vk-muted">
                {s.speeds.map((sp) => `${t(`prep.speed.${sp.gameType}`)} ${sp.games}`).join(' · ')}
              </p>
            )}
            {s.openings.length > 0 && (
              <ScoreTable heading={t('players.col.opening')} rows={openingRows(s.openings)} />
            )}
          </div>
        );
      })}
    </div>
  );
}

// The position after `line` from the start; moves that no longer play cut the line there.
function playLine(line: readonly string[]): { fen: string; sans: string[] } {
  const game = new Chess(START_FEN);
  const sans: string[] = [];
  try {
    for (const san of line) {
      try {
        sans.push(game.move(san).san);
      } catch {
        break;
      }
    }
    return { fen: game.fen(), sans };
  } finally {
    game.dispose();
  }
}

function PrepBoard({
  form,
  filters,
  line,
  onLine,
}: {
  form: PrepForm;
  filters: Filters;
  line: string[];
  onLine: (line: string[]) => void;
}) {
  const t = useT();
  const navigate = useNavigate();
  const { prefs } = usePrefs();
  const { fen, sans } = useMemo(() => playLine(line), [line]);
  const color = form.color === 'both' ? undefined : form.color;
  const position = useQuery({
    queryKey: queryKeys.preparation('position', { ...filters, fen, color }),
    queryFn: () => preparationApi.position({ ...filters, fen, color }) as Promise<PositionStats>,
    placeholderData: keepPreviousData,
  });
  const play = (san: string) => onLine([...sans, san]);
  return (
    <div className="vk-prep-board" data-testid="prep-board">
      <div className="vk-prep-board-col">
        <Board
          fen={fen}
          orientation={form.color === 'white' ? 'black' : 'white'}
          canMove
          boardTheme={prefs.boardTheme}
          pieceSet={prefs.pieceSet}
          onMove={(m) => {
            const san = sanOf(fen, m);
            if (!san) return false;
            play(san);
            return true;
          }}
        />
        <div className="vk-prep-line" data-testid="prep-line">
          <button type="button" onClick={() => onLine([])} disabled={!sans.length}>
            {t('prep.start')}
          </button>
          <button type="button" onClick={() => onLine(sans.slice(0, -1))} disabled={!sans.length}>
            {t('prep.back')}
          </button>
          {sans.map((san, i) => (
            <button key={i} type="button" className="vk-link" onClick={() => onLine(sans.slice(0, i + 1))}>
              {i % 2 === 0 ? `${i / 2 + 1}. ` : ''}
              <Figurine san={san} notation={prefs.notation} set={prefs.figurineSet} />
            </button>
          ))}
        </div>
      </div>
      <div className="vk-prep-moves" data-testid="prep-moves">
        {position.isError && <p className="vk-error">{errorText(position.error)}</p>}
        {position.data && !position.data.nextMoves.length && <p className="vk-muted">{t('prep.noMoves')}</p>}
        {position.data && position.data.nextMoves.length > 0 && (
          <MovesTable
            fen={fen}
            rows={position.data.nextMoves}
            total={position.data.total}
            games={{
              fen,
              scope: {
                kind: 'player',
                players: filters.player,
                color,
                sinceYear: filters.sinceYear,
              },
              onOpenGame: (id) => navigate(gamePath(id)),
            }}
            onPlay={play}
          />
        )}
      </div>
    </div>
  );
}

interface CoverageLine {
  moves: string[];
  fen: string;
  games: number;
  white: number;
  draws: number;
  black: number;
  covered: boolean;
}

function Coverage({
  form,
  filters,
  onOpen,
}: {
  form: PrepForm;
  filters: Filters;
  onOpen: (moves: string[]) => void;
}) {
  const t = useT();
  const { prefs, setPrefs } = usePrefs();
  const [myColor, setMyColor] = useState<'white' | 'black'>(form.color === 'white' ? 'black' : 'white');
  const first = prefs.prepFirstMoves.white.length ? prefs.prepFirstMoves.white : DEFAULT_FIRST_MOVES;
  const [firstText, setFirstText] = useState(first.join(' '));
  const [reply, setReply] = useState('');
  const ask = { ...filters, myColor, first, reply: reply.trim() || undefined };
  const coverage = useQuery({
    queryKey: queryKeys.preparation('coverage', ask),
    queryFn: () => preparationApi.coverage(ask) as Promise<{ repertoires: number; lines: CoverageLine[] }>,
  });
  return (
    <div data-testid="prep-coverage">
      <div className="vk-prep-form">
        <label>
          {t('prep.myColor')}{' '}
          <select value={myColor} onChange={(e) => setMyColor(e.target.value as 'white' | 'black')}>
            <option value="white">{t('players.white')}</option>
            <option value="black">{t('players.black')}</option>
          </select>
        </label>
        {myColor === 'white' ? (
          <form
            onSubmit={(e) => {
              e.preventDefault();
              const moves = firstText.split(/[\s,]+/).filter(Boolean);
              setPrefs({ prepFirstMoves: { ...prefs.prepFirstMoves, white: moves } });
            }}
          >
            <label>
              {t('prep.firstMoves')}{' '}
              <input value={firstText} onChange={(e) => setFirstText(e.target.value)} />
            </label>{' '}
            <button type="submit">{t('prep.apply')}</button>
          </form>
        ) : (
          <label>
            {t('prep.reply')} <input value={reply} onChange={(e) => setReply(e.target.value)} maxLength={7} />
          </label>
        )}
      </div>
      {coverage.isError && <p className="vk-error">{errorText(coverage.error)}</p>}
      {coverage.data && coverage.data.repertoires === 0 && (
        <p className="vk-muted">{t('prep.noRepertoire')}</p>
      )}
      {coverage.data && !coverage.data.lines.length && <p className="vk-muted">{t('prep.noMoves')}</p>}
      {coverage.data && coverage.data.lines.length > 0 && (
        <table className="vk-table">
          <thead>
            <tr>
              <th>{t('prep.line')}</th>
              <th>{t('players.col.games')}</th>
              <th>{t('prep.results')}</th>
              <th>{t('prep.covered')}</th>
            </tr>
          </thead>
          <tbody>
            {coverage.data.lines.map((l) => (
              <tr
                key={l.moves.join(' ')}
                className="vk-clickable"
                tabIndex={0}
                onClick={() => onOpen(l.moves)}
                data-testid="coverage-line"
              >
                <td>
                  {l.moves.map((san, i) => (
                    <span key={i}>
                      {i % 2 === 0 ? `${i / 2 + 1}. ` : ' '}
                      <Figurine san={san} notation={prefs.notation} set={prefs.figurineSet} />{' '}
                    </span>
                  ))}
                </td>
                <td>{l.games}</td>
                <td>{`${l.white} / ${l.draws} / ${l.black}`}</td>
                <td data-covered={l.covered ? 'yes' : 'no'}>{l.covered ? t('prep.yes') : t('prep.no')}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

interface PrepGame {
  id: string;
  color: 'white' | 'black';
  white: string;
  black: string;
  whiteElo: number | null;
  blackElo: number | null;
  result: string;
  gameDate: string | null;
  event: string | null;
  eco: string | null;
  collectionName: string;
}

function GameList({ form, filters }: { form: PrepForm; filters: Filters }) {
  const t = useT();
  const navigate = useNavigate();
  const [page, setPage] = useState(1);
  const [saved, setSaved] = useState<number | null>(null);
  const { busy, error, run } = useAction();
  const color = form.color === 'both' ? undefined : form.color;
  const ask = { ...filters, color, page };
  const list = useQuery({
    queryKey: queryKeys.preparation('games', ask),
    queryFn: () =>
      preparationApi.games(ask) as Promise<{ games: PrepGame[]; total: number; pages: number; page: number }>,
    placeholderData: keepPreviousData,
  });
  const save = () =>
    run(async () => {
      const all = (await preparationApi.games({ ...filters, color, page: 1, limit: SAVE_LIMIT })) as {
        games: PrepGame[];
      };
      const name = t('prep.collectionName', { name: filters.player.join(' / ') });
      const answer = await saveAsCollection(
        name,
        all.games.map((g) => g.id),
        setSaved,
      );
      notify.success(t('prep.saved', { games: String(answer.saved), name }));
      navigate(`/collections/${answer.collectionId}`);
    }, errorText);
  if (list.isError) return <p className="vk-error">{errorText(list.error)}</p>;
  const data = list.data;
  if (!data) return <div className="vk-spinner" />;
  return (
    <div data-testid="prep-games">
      <div className="vk-prep-form">
        <span>{t('prep.gamesTotal', { games: String(data.total) })}</span>
        <button type="button" onClick={save} disabled={busy || !data.total} data-testid="prep-save">
          {busy && saved !== null ? t('prep.saving', { done: String(saved) }) : t('prep.save')}
        </button>
        {data.total > SAVE_LIMIT && (
          <span className="vk-muted">{t('prep.saveLimit', { limit: String(SAVE_LIMIT) })}</span>
        )}
      </div>
      {error && <p className="vk-error">{error}</p>}
      <table className="vk-table">
        <thead>
          <tr>
            <th>{t('players.col.date')}</th>
            <th>{t('players.white')}</th>
            <th>{t('players.black')}</th>
            <th>{t('players.col.result')}</th>
            <th>{t('players.col.event')}</th>
            <th>ECO</th>
            <th>{t('prep.collection')}</th>
          </tr>
        </thead>
        <tbody>
          {data.games.map((g) => (
            <tr
              key={g.id}
              className="vk-clickable"
              tabIndex={0}
              onClick={() => navigate(gamePath(g.id))}
              data-testid="prep-game"
            >
              <td>{g.gameDate ?? ''}</td>
              <td>
                {g.white} {g.whiteElo ?? ''}
              </td>
              <td>
                {g.black} {g.blackElo ?? ''}
              </td>
              <td>{g.result}</td>
              <td>{g.event ?? ''}</td>
              <td>{g.eco ?? ''}</td>
              <td>{g.collectionName}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {data.pages > 1 && (
        <div className="vk-pager">
          <button type="button" disabled={page <= 1} onClick={() => setPage(page - 1)}>
            ‹
          </button>
          <span>{t('prep.page', { page: String(data.page), pages: String(data.pages) })}</span>
          <button type="button" disabled={page >= data.pages} onClick={() => setPage(page + 1)}>
            ›
          </button>
        </div>
      )}
    </div>
  );
}
