// The live page (/directe): one mosaic of the followed players, each with the game they are playing
// (or their card), the header's counts, the filters, and adding or unfollowing players. The rules are
// in mosaic.ts, clocks.ts, recent.ts and follow.ts.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import { Link } from 'react-router-dom';
import { liveApi } from '../core/api/live';
import { chessCoreReady } from '../core/chess';
import { useT } from '../core/i18n';
import { usePrefs } from '../core/PrefsProvider';
import { queryKeys } from '../core/queries';
import { removeNotice, showNotice } from '../core/notices';
import { readJson, writeKey } from '../core/storage';
import { ConfirmDialog } from '../kit/Dialog';
import { Board } from '../board/Board';
import { clockText, localLastMoveAt, tileClocks } from './clocks';
import { followPick, unfollowEntry } from './follow';
import {
  buildMosaic,
  degradedNoticeKey,
  headerCounts,
  mosaicEntries,
  tileWidth,
  tilesFrom,
  type BoardTile,
  type BoardsAnswer,
  type Entry,
  type EntryEvent,
  type EntryState,
  type MosaicItem,
  type Remembered,
} from './mosaic';
import {
  eventSummary,
  pointsText,
  readGameDate,
  recentResults,
  roundMark,
  standingsShown,
  type PlayerEvent,
  type RecentGame,
} from './recent';
import { PlayerSearch } from './PlayerSearch';
import '../board/board.css';
import './live.css';
import { usePageTitle } from '../kit/pageTitle';

const REMEMBERED_KEY = 'vkDirecteLast';
const HIDDEN_KEY = 'vkDirecteHidden';
const DEGRADED_NOTICE = 'directe-degraded';
// The last move's arrow, orange: the board draws arrows at 0.8 opacity.
const ARROW_COLOUR = '#ffaa00';

// An answer with the local time it arrived, against which its server times are shifted.
const stamped = (answer: BoardsAnswer) => ({ answer, at: Date.now() });

interface RecentPlayer {
  player: string;
  name?: string;
  title?: string | null;
  elo?: number | null;
  federation?: string | null;
  games?: RecentGame[];
  event?: (PlayerEvent & EntryEvent) | null;
  eventLoading?: boolean;
}

export function LivePage() {
  const t = useT();
  usePageTitle(t('nav.menu.followedPlayers'));
  const { prefs, setPrefs } = usePrefs();
  const followed = prefs.followedPlayers;
  const names = prefs.directePlayers;
  const entries = useMemo(() => mosaicEntries(followed, names), [followed, names]);
  const [adding, setAdding] = useState(false);
  const [unfollowing, setUnfollowing] = useState<Entry | null>(null);
  const [hidden, setHidden] = useState<string[]>(() => readJson<string[]>(HIDDEN_KEY) ?? []);
  const [remembered, setRemembered] = useState<Remembered>(
    () => readJson<Remembered>(REMEMBERED_KEY, 'session') ?? {},
  );
  const [received, setReceived] = useState<{ answer: BoardsAnswer; at: number } | null>(null);
  // The tiles' boards read positions with the chess core.
  const [coreReady, setCoreReady] = useState(false);
  useEffect(() => {
    let live = true;
    void chessCoreReady().then(() => live && setCoreReady(true));
    return () => {
      live = false;
    };
  }, []);
  const body = { players: entries.filter((e) => !e.fideId).map((e) => e.key), followed };
  const keys = entries.map((e) => e.key);

  useQuery({
    queryKey: queryKeys.live.boards(keys),
    enabled: entries.length > 0,
    staleTime: 4000,
    refetchInterval: 5000,
    queryFn: async () => {
      const answer = (await liveApi.boards(body.players, body.followed)) as BoardsAnswer;
      // Each answer updates the remembered tiles (kept while the server is still looking).
      setReceived(stamped(answer));
      setRemembered((before) => {
        const next = tilesFrom(answer, before);
        writeKey(REMEMBERED_KEY, JSON.stringify(next), 'session');
        return next;
      });
      return answer;
    },
  });
  const recent = useQuery({
    queryKey: queryKeys.live.recent(keys),
    enabled: entries.length > 0,
    staleTime: 5000,
    retry: false,
    refetchInterval: (q) =>
      ((q.state.data as { players?: RecentPlayer[] } | undefined)?.players ?? []).some((p) => p.eventLoading)
        ? 6000
        : 300000,
    queryFn: () => liveApi.recent(body.players, body.followed) as Promise<{ players?: RecentPlayer[] }>,
  });

  // A lasting notice while the source is failing, gone when it answers again.
  const degradedKey = degradedNoticeKey(received?.answer ?? null);
  useEffect(() => {
    if (!degradedKey) return;
    showNotice({ id: DEGRADED_NOTICE, kind: 'warning', text: t(degradedKey), sticky: true });
    return () => removeNotice(DEGRADED_NOTICE);
  }, [degradedKey, t]);

  const cards: Record<string, RecentPlayer> = {};
  for (const p of recent.data?.players ?? []) cards[p.player] = p;
  const cardInfo = Object.fromEntries(
    Object.entries(cards).map(([key, c]) => [
      key,
      { event: c.event ?? null, latestGameDate: readGameDate(c.games?.[0]?.gameDate)?.getTime() ?? null },
    ]),
  );
  const items = buildMosaic(entries, remembered, cardInfo, {
    hideFinished: prefs.directeHideFinished,
    hideEmpty: prefs.directeHideEmpty,
    hidden: new Set(hidden),
  });
  const counts = headerCounts(
    entries,
    remembered,
    Object.fromEntries(Object.entries(cards).map(([k, c]) => [k, c.event])),
    received?.answer ?? null,
  );
  const setHiddenKeys = (next: string[]) => {
    setHidden(next);
    writeKey(HIDDEN_KEY, JSON.stringify(next));
  };

  const search = adding && (
    <PlayerSearch
      followed={followed}
      onClose={() => setAdding(false)}
      onPick={(p) => {
        setPrefs({ followedPlayers: followPick(followed, p) });
        setAdding(false);
      }}
    />
  );

  if (entries.length === 0)
    return (
      <div className="vk-live-page vk-live-empty" data-testid="live-page">
        <h1>{t('directe.emptyTitle')}</h1>
        <p>{t('directe.emptyText')}</p>
        {search || (
          <button type="button" data-testid="live-add" onClick={() => setAdding(true)}>
            {t('directe.addPlayer')}
          </button>
        )}
      </div>
    );

  return (
    <div className="vk-live-page" data-testid="live-page">
      <header className="vk-live-header">
        <h1>{t('nav.menu.followedPlayers')}</h1>
        <span data-testid="live-count-followed">
          {t('directe.countFollowed', { count: counts.followed })}
        </span>
        <span data-testid="live-count-live">{t('directe.countLive', { count: counts.live })}</span>
        {counts.pending > 0 && <span>{t('directe.countPending', { count: counts.pending })}</span>}
        {counts.checking && (
          <span className="vk-hint" data-testid="live-checking">
            {t('directe.checking', counts.checking)}
          </span>
        )}
        <label>
          <input
            type="checkbox"
            checked={prefs.directeHideFinished}
            onChange={(e) => setPrefs({ directeHideFinished: e.target.checked })}
          />{' '}
          {t('directe.hideFinished')}
        </label>
        <label>
          <input
            type="checkbox"
            checked={prefs.directeHideEmpty}
            onChange={(e) => setPrefs({ directeHideEmpty: e.target.checked })}
          />{' '}
          {t('directe.hideEmpty')}
        </label>
        {hidden.length > 0 && (
          <button type="button" onClick={() => setHiddenKeys([])}>
            {t('directe.showHidden', { count: hidden.length })}
          </button>
        )}
        {!adding && (
          <button type="button" data-testid="live-add" onClick={() => setAdding(true)}>
            {t('directe.addPlayer')}
          </button>
        )}
      </header>
      {search}
      <div className="vk-live-mosaic">
        {items.map((item) => (
          <MosaicEntry
            key={item.entry.key}
            item={item}
            card={cards[item.entry.key]}
            receivedAt={received?.at}
            coreReady={coreReady}
            fetchedAt={received?.answer.fetchedAt}
            onHide={() => setHiddenKeys([...hidden, item.entry.key])}
            onUnfollow={() => setUnfollowing(item.entry)}
          />
        ))}
      </div>
      {unfollowing && (
        <ConfirmDialog
          title={t('directe.unfollow')}
          text={t('directe.unfollowConfirm', { name: unfollowing.label })}
          action={t('directe.unfollow')}
          danger
          onClose={() => setUnfollowing(null)}
          onConfirm={() => {
            setPrefs(unfollowEntry(unfollowing.key, followed, names));
            setUnfollowing(null);
          }}
        />
      )}
    </div>
  );
}

const STATE_KEY: Record<EntryState, string> = {
  live: 'directe.state_live',
  today: 'directe.state_today',
  finishedBoard: 'directe.state_finishedBoard',
  tournament: 'directe.state_tournament',
  idle: 'directe.state_idle',
};

function MosaicEntry({
  item,
  card,
  receivedAt,
  fetchedAt,
  coreReady,
  onHide,
  onUnfollow,
}: {
  item: MosaicItem;
  card: RecentPlayer | undefined;
  receivedAt: number | undefined;
  fetchedAt: number | undefined;
  coreReady: boolean;
  onHide: () => void;
  onUnfollow: () => void;
}) {
  const t = useT();
  const { entry, state, tile } = item;
  return (
    <section className={`vk-live-entry vk-live-${state}`} data-testid="live-entry" data-key={entry.key}>
      <header>
        <strong>{entry.label}</strong> <span className="vk-hint">{t(STATE_KEY[state])}</span>
        <span className="vk-live-entry-actions">
          <button type="button" onClick={onHide}>
            {t('directe.hide')}
          </button>
          <button type="button" data-testid="live-unfollow" onClick={onUnfollow}>
            {t('directe.unfollow')}
          </button>
        </span>
      </header>
      {tile ? (
        <Tile tile={tile} receivedAt={receivedAt} fetchedAt={fetchedAt} coreReady={coreReady} />
      ) : (
        <PlayerCard entry={entry} card={card} />
      )}
    </section>
  );
}

function Tile({
  tile,
  receivedAt,
  fetchedAt,
  coreReady,
}: {
  tile: BoardTile;
  receivedAt?: number;
  fetchedAt?: number;
  coreReady: boolean;
}) {
  const t = useT();
  const { prefs } = usePrefs();
  // Remembered tiles shown before the first answer keep the server's times as they are.
  const lastMoveAt = localLastMoveAt(tile, receivedAt ?? 0, receivedAt == null ? undefined : fetchedAt);
  const [now, setNow] = useState(() => Date.now());
  const clocks = tileClocks(tile, lastMoveAt, now);
  useEffect(() => {
    if (!clocks.running) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [clocks.running]);
  const [width, setWidth] = useState(() => tileWidth(window.innerWidth));
  useEffect(() => {
    const resize = () => setWidth(tileWidth(window.innerWidth));
    window.addEventListener('resize', resize);
    return () => window.removeEventListener('resize', resize);
  }, []);
  const uci = tile.lastMoveUci ?? '';
  const lastMove: [string, string] | null = uci.length >= 4 ? [uci.slice(0, 2), uci.slice(2, 4)] : null;
  const { provider, roundId, gameIndex } = tile.ref;
  const side = (
    name: string | undefined,
    elo: number | null | undefined,
    clock: number | null,
    toMove: boolean,
  ) => (
    <div className={`vk-live-side${toMove ? ' vk-live-to-move' : ''}`}>
      <span>
        {name || '?'}
        {elo ? ` (${elo})` : ''}
      </span>
      {clock != null && <span className="vk-live-clock">{clockText(clock)}</span>}
    </div>
  );
  return (
    <Link
      to={`/directe/${encodeURIComponent(provider)}/${encodeURIComponent(roundId)}/${gameIndex}`}
      className="vk-live-tile"
      data-testid="live-tile"
      style={{ width }}
      title={t('directe.openGame')}
    >
      {side(tile.black, tile.blackElo, clocks.black, !tile.finished && tile.sideToMove === 'b')}
      <div style={{ width, height: width }}>
        {coreReady && (
          <Board
            fen={tile.fen}
            orientation="white"
            canMove={false}
            lastMove={lastMove}
            arrows={lastMove ? [{ from: lastMove[0], to: lastMove[1], colour: ARROW_COLOUR }] : []}
            boardTheme={prefs.boardTheme}
            pieceSet={prefs.pieceSet}
            label={`${tile.white ?? '?'} – ${tile.black ?? '?'}`}
          />
        )}
      </div>
      {side(tile.white, tile.whiteElo, clocks.white, !tile.finished && tile.sideToMove === 'w')}
      {tile.lastMoveSan && tile.ply ? (
        <div data-testid="live-last-move">
          {Math.ceil(tile.ply / 2)}
          {tile.ply % 2 ? '.' : '…'} {tile.lastMoveSan}
        </div>
      ) : null}
      <div className="vk-hint">
        {tile.finished
          ? tile.result
          : clocks.thinking != null && (
              <span data-testid="live-thinking">
                {t('directe.thinking', { time: clockText(clocks.thinking) })}
              </span>
            )}{' '}
        {[tile.tournament, tile.round].filter(Boolean).join(' · ')}
      </div>
    </Link>
  );
}

function PlayerCard({ entry, card }: { entry: Entry; card: RecentPlayer | undefined }) {
  const t = useT();
  const results = recentResults(card?.games ?? []);
  const facts = [card?.title, card?.elo, card?.federation].filter((v) => v != null && v !== '');
  return (
    <div className="vk-live-card" data-testid="live-card">
      <div>
        <strong>{card?.name || entry.label}</strong>
        {facts.length > 0 && <span className="vk-hint"> {facts.join(' · ')}</span>}
      </div>
      {results.length > 0 && (
        <div>
          {t('directe.recentResults')}: {results.join(' ')}
        </div>
      )}
      {card?.event?.tournament && <EventBlock event={card.event} />}
      {!card && <div className="vk-hint">{t('directe.noGame')}</div>}
    </div>
  );
}

const MARK_TEXT = { win: '1', loss: '0', draw: '½' } as const;

// The current or last tournament: points, rank, performance, one square per round, the round pending.
function EventBlock({ event }: { event: PlayerEvent }) {
  const t = useT();
  const { played, pendingRound } = eventSummary(event);
  const facts = [
    event.points != null ? t('directe.points', { points: event.points, played }) : null,
    event.rank != null
      ? event.players
        ? t('directe.rankOf', { rank: event.rank, total: event.players })
        : t('directe.rank', { rank: event.rank })
      : null,
    event.performance != null ? t('directe.performance', { perf: event.performance }) : null,
  ].filter((f): f is string => !!f);
  return (
    <div className="vk-live-event" data-testid="live-event">
      <div>
        <strong>{t(event.ongoing ? 'directe.currentTournament' : 'directe.lastTournament')}</strong>:{' '}
        {event.tournament}
        {event.url && /^https?:\/\//i.test(event.url) && (
          <>
            {' '}
            <a href={event.url} target="_blank" rel="noreferrer">
              {t(event.standingsSource === 'lichess' ? 'directe.openLichess' : 'directe.openChessResults')}
            </a>
          </>
        )}
      </div>
      {facts.length > 0 && <div className="vk-hint">{facts.join(' · ')}</div>}
      <div className="vk-live-rounds">
        {(event.rounds ?? []).map((r, i) => {
          const mark = roundMark(r.result);
          return (
            <span key={i} className={`vk-live-round vk-live-round-${mark}`} title={r.opponent ?? undefined}>
              {mark === 'pending' ? String(r.round ?? i + 1) : MARK_TEXT[mark]}
            </span>
          );
        })}
      </div>
      {pendingRound && (
        <div className="vk-hint">
          {t('directe.roundN', { n: pendingRound.n })}
          {pendingRound.total ? ` / ${pendingRound.total}` : ''} · {t('directe.nextGameNoBroadcast')}
        </div>
      )}
      <Standings event={event} />
    </div>
  );
}

// The tournament's table: its first lines and the player's own, with who gave it.
function Standings({ event }: { event: PlayerEvent }) {
  const t = useT();
  const { lines, gap } = standingsShown(event.standings);
  if (lines.length === 0) return null;
  return (
    <table className="vk-live-standings" data-testid="live-standings">
      <caption>
        {t('directe.standings')}{' '}
        <span className="vk-hint">
          {t(event.standingsSource === 'lichess' ? 'directe.standingsLichess' : 'directe.standingsCounted')}
        </span>
      </caption>
      <tbody>
        {lines.map((line, i) => (
          <tr
            key={i}
            className={[
              line.me ? 'vk-live-standing-me' : '',
              gap && i === lines.length - 1 ? 'vk-live-standing-gap' : '',
            ]
              .filter(Boolean)
              .join(' ')}
            data-testid={line.me ? 'live-standing-me' : undefined}
          >
            <td>{line.rank ?? ''}</td>
            <td>{line.name}</td>
            <td>{line.rating ?? ''}</td>
            <td>{pointsText(line.points)}</td>
            <td className="vk-hint">
              {line.performance != null ? t('directe.performance', { perf: line.performance }) : ''}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
