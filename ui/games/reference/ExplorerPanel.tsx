// The opening reference explorer of a position: what was played from it in the chosen body of games,
// the games of each move and of the position, and the Lichess explorer beside the reference database.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { isApiError } from '../../core/apiError';
import { useAuth } from '../../core/AuthProvider';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { SESSION_EXPIRED_EVENT } from '../../core/request';
import { readKey, writeKey } from '../../core/storage';
import {
  ALL_SPEEDS,
  EMPTY_PLAYER_SCOPE,
  PLAYER_SEARCH_MAX,
  countText,
  gameTypeOf,
  playerScope,
  playerSearchColor,
  statsFilters,
  toggleSpeed,
  type ExplorerScope,
  type PlayerScopeDraft,
  type Speeds,
} from './explorerRules';
import { GameList } from './GameList';
import { LichessPanel } from './LichessPanel';
import { MovesTable } from './MovesTable';
import { filterKey, readFilter, type PlayerFilter, type ScopeChoice } from './playerFilter';
import { PlayerScopeFields } from './PlayerScopeFields';
import { statsRead } from './queries';
import { useWidthLayout } from './useGameColumns';
import './reference.css';

const ACTIVE_KEY = 'vkReferenceActive';
const HEIGHT_KEY = 'vkReferenceHeight';
const FILTER_DELAY = 300;
const clampHeight = (h: number) => Math.min(2000, Math.max(100, h));

export interface ExplorerPanelProps {
  fen: string;
  /** The collection of the game on the board, offered as a scope. */
  collectionId?: string | null;
  mainSan?: string | null;
  onPlay: (san: string) => void;
  onOpenGame: (gameId: string) => void;
  /** A panel bound to one body of games (the user's own, one collection): no scope choice. */
  fixedScope?: { kind: 'mine' } | { kind: 'collections'; ids: string[] };
  /** The heading instead of the reference database's. */
  title?: string;
}

function scopeOf(
  choice: ScopeChoice,
  collectionId: string | null | undefined,
  player: ExplorerScope | null,
): ExplorerScope {
  if (choice === 'mine') return { kind: 'mine' };
  if (choice === 'collection' && collectionId) return { kind: 'collections', ids: [collectionId] };
  if (choice === 'player' && player) return player;
  return { kind: 'reference' };
}

export function ExplorerPanel({
  fen,
  collectionId,
  mainSan,
  onPlay,
  onOpenGame,
  fixedScope,
  title,
}: ExplorerPanelProps) {
  const t = useT();
  const { prefs } = usePrefs();
  const [active, setActive] = useState(readKey(ACTIVE_KEY) !== 'false');
  const [choice, setChoice] = useState<ScopeChoice>(
    fixedScope ? (fixedScope.kind === 'mine' ? 'mine' : 'collection') : 'reference',
  );
  const [player, setPlayer] = useState<PlayerScopeDraft>(EMPTY_PLAYER_SCOPE);
  // The numbers last accepted, asked while a refused one is shown.
  const [accepted, setAccepted] = useState<{ sinceYear?: number; minElo?: number }>({});
  const thisYear = new Date().getFullYear();
  const playerCheck = playerScope(player, thisYear, accepted);
  const [speeds, setSpeeds] = useState<Speeds>(ALL_SPEEDS);
  const [filter, setFilter] = useState<PlayerFilter>(() => readFilter(choice));
  const [search, setSearch] = useState(filter.text);
  const [height, setHeight] = useState(() => clampHeight(Number(readKey(HEIGHT_KEY)) || 250));
  const area = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLElement>(null);
  const compact = useWidthLayout(panel) === 'compact';

  useEffect(() => {
    const id = setTimeout(() => setSearch(filter.text.trim()), FILTER_DELAY);
    return () => clearTimeout(id);
  }, [filter.text]);
  useEffect(() => writeKey(filterKey(choice), JSON.stringify(filter), 'session'), [choice, filter]);

  const scope = fixedScope ?? scopeOf(choice, collectionId, playerCheck.scope);
  const ask = {
    fen,
    scope,
    gameType: gameTypeOf(speeds),
    playerSearch: search || undefined,
    playerSearchColor: playerSearchColor(filter.white, filter.black),
  };
  // The player scope asks nothing until it has a name: the reference database's answer would pass for
  // the player's.
  const nameless = choice === 'player' && !playerCheck.scope;
  const stats = useQuery({ ...statsRead(statsFilters(ask)), enabled: active && !nameless });
  // A cloud session taken up in the dialog the refusal opened answers the refused question at once.
  const { renewals } = useAuth();
  const refusedCloud = stats.isError && isApiError(stats.error) && stats.error.code === 'cloud_session';
  const { refetch } = stats;
  useEffect(() => {
    if (refusedCloud && readKey('cloudToken')) void refetch();
  }, [renewals, refusedCloud, refetch]);
  const data = stats.data;
  const emptyText =
    scope.kind === 'player'
      ? t('ref.empty.player')
      : scope.kind === 'mine'
        ? t('ref.empty.mine')
        : scope.kind === 'collections'
          ? t('ref.empty.collection')
          : t('ref.empty.reference');
  const games = { ...ask, onOpenGame };

  const switchActive = () => {
    writeKey(ACTIVE_KEY, String(!active));
    setActive(!active);
  };
  const pickScope = (next: ScopeChoice) => {
    setChoice(next);
    const f = readFilter(next);
    setFilter(f);
    setSearch(f.text.trim());
  };
  const changePlayer = (field: keyof PlayerScopeDraft, value: string) => {
    const next = { ...player, [field]: value };
    const check = playerScope(next, thisYear, accepted);
    setPlayer(next);
    setAccepted({ sinceYear: check.sinceYear, minElo: check.minElo });
  };
  const keepHeight = () => {
    const h = area.current?.offsetHeight;
    if (!h) return;
    setHeight(clampHeight(h));
    writeKey(HEIGHT_KEY, String(clampHeight(h)));
  };

  return (
    <section
      ref={panel}
      className="vk-ref"
      data-testid="ref-explorer"
      data-scope={scope.kind}
      aria-busy={stats.isFetching}
    >
      <header className="vk-ref-head">
        <strong>{title ?? t('ref.title')}</strong>
        {active && !nameless && data && (
          <span className="vk-muted" data-testid="ref-total">
            {countText(data.total, compact)}
          </span>
        )}
        <button type="button" aria-pressed={active} onClick={switchActive}>
          {active ? t('ref.active') : t('ref.activate')}
        </button>
        <span className="vk-segmented" role="group" aria-label={t('ref.speed.label')}>
          {(['classical', 'rapidBlitz'] as const).map((s) => (
            <button
              key={s}
              type="button"
              aria-pressed={speeds[s]}
              onClick={() => setSpeeds(toggleSpeed(speeds, s))}
            >
              {t(`ref.speed.${s}`)}
            </button>
          ))}
        </span>
        {!fixedScope && (
          <select
            aria-label={t('ref.scope.label')}
            value={choice}
            onChange={(e) => pickScope(e.target.value as ScopeChoice)}
          >
            <option value="reference">{t('ref.scope.reference')}</option>
            <option value="mine">{t('ref.scope.mine')}</option>
            {collectionId && <option value="collection">{t('ref.scope.collection')}</option>}
            <option value="player">{t('ref.scope.player')}</option>
          </select>
        )}
      </header>
      {choice === 'player' && (
        <PlayerScopeFields
          draft={player}
          yearInvalid={playerCheck.yearInvalid}
          eloInvalid={playerCheck.eloInvalid}
          thisYear={thisYear}
          onChange={changePlayer}
        />
      )}
      {active && nameless && (
        <p className="vk-muted" data-testid="ref-need-name">
          {t('ref.player.needName')}
        </p>
      )}
      {active && !nameless && (
        <div className="vk-ref-area" ref={area} style={{ height }} onPointerUp={keepHeight}>
          {stats.isError ? (
            <ExplorerError error={stats.error} retry={() => void stats.refetch()} />
          ) : !data ? (
            <p className="vk-muted">
              {stats.isPending && !stats.isFetched ? t('ref.connecting') : t('ref.searching')}
            </p>
          ) : (
            <>
              {stats.isPlaceholderData && <p className="vk-muted">{t('ref.searching')}</p>}
              {data.nextMoves.length === 0 ? (
                <p className="vk-muted" data-testid="ref-empty">
                  {emptyText}
                </p>
              ) : (
                <MovesTable
                  fen={fen}
                  rows={data.nextMoves}
                  total={data.total}
                  games={games}
                  mainSan={mainSan}
                  onPlay={onPlay}
                />
              )}
              {(data.nextMoves.length > 0 || search) && (
                <section className="vk-ref-position-games">
                  <h3>{t('ref.gamesHere')}</h3>
                  <div className="vk-row vk-ref-filter">
                    <input
                      type="search"
                      placeholder={t('ref.filterPlayer')}
                      aria-label={t('ref.filterPlayer')}
                      maxLength={PLAYER_SEARCH_MAX}
                      value={filter.text}
                      onChange={(e) =>
                        setFilter({ ...filter, text: e.target.value.slice(0, PLAYER_SEARCH_MAX) })
                      }
                    />
                    <label>
                      <input
                        type="checkbox"
                        checked={filter.white}
                        onChange={(e) => setFilter({ ...filter, white: e.target.checked })}
                      />{' '}
                      {t('ref.playingWhite')}
                    </label>
                    <label>
                      <input
                        type="checkbox"
                        checked={filter.black}
                        onChange={(e) => setFilter({ ...filter, black: e.target.checked })}
                      />{' '}
                      {t('ref.playingBlack')}
                    </label>
                  </div>
                  <GameList
                    {...games}
                    emptyText={search ? t('ref.empty.playerHere') : t('ref.empty.reference')}
                  />
                </section>
              )}
            </>
          )}
        </div>
      )}
      {active && !nameless && prefs.lichessExplorer && scope.kind === 'reference' && (
        <LichessPanel fen={fen} onPlay={onPlay} />
      )}
    </section>
  );
}

function ExplorerError({ error, retry }: { error: unknown; retry: () => void }) {
  const t = useT();
  const code = isApiError(error) ? error.code : undefined;
  const network = code === 'network' || (isApiError(error) && error.status === 0 && code !== 'cloud_session');
  return (
    <div className="vk-ref-error" role="alert">
      <p className="vk-error">
        {code === 'cloud_session'
          ? t('ref.error.cloudSession')
          : network
            ? t('ref.error.network')
            : t('ref.error.failed')}
      </p>
      <div className="vk-row">
        {code === 'cloud_session' && (
          <button
            type="button"
            className="vk-primary"
            onClick={() =>
              window.dispatchEvent(new CustomEvent(SESSION_EXPIRED_EVENT, { detail: { reason: 'cloud' } }))
            }
          >
            {t('ref.reconnect')}
          </button>
        )}
        <button type="button" onClick={retry}>
          {t('ref.retry')}
        </button>
      </div>
    </div>
  );
}
