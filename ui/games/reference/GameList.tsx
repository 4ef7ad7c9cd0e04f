// A list of games of the explorer: a move's games (its featured games until the list has to be
// asked for) or the games at the position, in pages of 25, sortable by column.
import { useQueries } from '@tanstack/react-query';
import { useState } from 'react';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { notationClass, userSan } from '../../notation/display';
import {
  DEFAULT_GAME_SORT,
  GAMES_PAGE,
  gamesFilters,
  moveGamesPaged,
  nextGameSort,
  showNextMove,
  type ExplorerScope,
  type FeaturedGame,
  type GameSort,
  type GameSortColumn,
} from './explorerRules';
import { usePanelGameMenu } from './PanelGameMenu';
import { gamesRead, type GameRow } from './queries';

export interface GamesContext {
  fen: string;
  scope: ExplorerScope;
  gameType?: string;
  playerSearch?: string;
  playerSearchColor?: 'white' | 'black';
  onOpenGame: (gameId: string) => void;
  /** A move's games; without it the games at the position. */
  san?: string;
  featured?: FeaturedGame[];
  emptyText?: string;
}

const featuredRow = (g: FeaturedGame): GameRow => ({ ...g, gameId: String(g.gameId) });

export function GameList(props: GamesContext) {
  const t = useT();
  const { prefs } = usePrefs();
  const { san, featured = [], playerSearch, gameType } = props;
  const { menuFor, menu } = usePanelGameMenu();
  const [sort, setSort] = useState<GameSort | null>(null);
  const [pages, setPages] = useState(1);
  const [asked, setAsked] = useState(false);
  const paged =
    !san ||
    moveGamesPaged({
      sorted: !!sort,
      more: asked,
      filtered: !!(playerSearch || gameType),
      featured: featured.length,
    });
  const reads = useQueries({
    queries: Array.from({ length: paged ? pages : 0 }, (_, page) =>
      gamesRead(
        gamesFilters({
          fen: props.fen,
          scope: props.scope,
          san,
          sort: sort ?? DEFAULT_GAME_SORT,
          page,
          gameType,
          playerSearch,
          playerSearchColor: props.playerSearchColor,
        }),
      ),
    ),
  });
  const games = paged ? reads.flatMap((r) => r.data?.games ?? []) : featured.map(featuredRow);
  const last = reads[reads.length - 1];
  const failed = reads.some((r) => r.isError);
  const loading = paged && reads.some((r) => r.isPending);
  const partial = reads.some((r) => r.data?.partial);
  const more = paged ? last?.data?.games.length === GAMES_PAGE : featured.length > 0;
  const withMove = !san && showNextMove(games);

  const column = (key: GameSortColumn, label: string) => {
    const current = sort ?? DEFAULT_GAME_SORT;
    return (
      <th aria-sort={current.sort === key ? (current.dir === 'asc' ? 'ascending' : 'descending') : undefined}>
        <button
          type="button"
          className="vk-sort"
          onClick={() => {
            setSort(nextGameSort(current, key));
            setPages(1);
          }}
        >
          {label}
        </button>
      </th>
    );
  };

  return (
    <div className="vk-ref-games" data-testid={san ? 'ref-move-games' : 'ref-position-games'}>
      {menu}
      {partial && <p className="vk-warning">{t('ref.partialGames')}</p>}
      {failed && <p className="vk-error">{t('ref.gamesFailed')}</p>}
      {!failed && !loading && games.length === 0 && (
        <p className="vk-muted">{props.emptyText ?? t('ref.empty.reference')}</p>
      )}
      {games.length > 0 && (
        <div className="vk-table-scroll">
          <table className="vk-table vk-games">
            <thead>
              <tr>
                {withMove && <th>{t('ref.col.move')}</th>}
                {column('white', t('ref.col.whitePlayer'))}
                {column('whiteElo', t('ref.col.elo'))}
                {column('black', t('ref.col.blackPlayer'))}
                {column('blackElo', t('ref.col.elo'))}
                {column('result', t('ref.col.result'))}
                {column('date', t('ref.col.date'))}
                {column('event', t('ref.col.event'))}
                <th aria-label={t('ref.col.comments')} />
              </tr>
            </thead>
            <tbody>
              {games.map((g) => (
                <tr
                  key={g.gameId}
                  data-game={g.gameId}
                  onClick={() => props.onOpenGame(g.gameId)}
                  onContextMenu={menuFor(g.gameId)}
                >
                  {withMove && (
                    <td className={notationClass(prefs)}>{g.nextSan ? userSan(g.nextSan, prefs) : ''}</td>
                  )}
                  <td>{g.white}</td>
                  <td>{g.whiteElo || ''}</td>
                  <td>{g.black}</td>
                  <td>{g.blackElo || ''}</td>
                  <td>{g.result}</td>
                  <td>{g.gameDate ?? g.year ?? ''}</td>
                  <td>
                    {g.event}
                    {g.collection ? <i className="vk-muted"> {g.collection}</i> : null}
                  </td>
                  <td>{g.hasComments ? '💬' : ''}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {loading && <p className="vk-muted">{t('ref.searching')}</p>}
      {more && !loading && (
        <button
          type="button"
          className="vk-link"
          onClick={() => {
            if (paged) setPages(pages + 1);
            setAsked(true);
          }}
        >
          {t('ref.showMore')}
        </button>
      )}
    </div>
  );
}
