// A list of games of the explorer: a move's games (its featured games until the list has to be
// asked for) or the games at the position, in pages of 25, sortable by column. Its columns follow
// the list's width (full, narrow, compact) and can be hidden, resized and fitted to their content.
import { useQueries } from '@tanstack/react-query';
import { useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from 'react';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { MenuButton } from '../../kit/Menu';
import { notationClass, userSan } from '../../notation/display';
import {
  DEFAULT_GAME_SORT,
  GAMES_PAGE,
  gamesFilters,
  moveGamesPaged,
  nextGameSort,
  showNextMove,
  surname,
  type ExplorerScope,
  type FeaturedGame,
  type GameSort,
} from './explorerRules';
import {
  LAYOUT_COLUMNS,
  MAX_WIDTH,
  MIN_WIDTH,
  canHide,
  columnSort,
  fitWidths,
  gameYear,
  resizeColumn,
  shownColumns,
  toggleColumn,
  widthOf,
  type GameColumn,
} from './gameColumns';
import { usePanelGameMenu } from './PanelGameMenu';
import { gamesRead, type GameRow } from './queries';
import { useColumnsChoice, useWidthLayout } from './useGameColumns';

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
const KEY_STEP = 16;

// Header labels; the menu names the two Elo columns apart.
const HEAD_KEY: Record<GameColumn, string> = {
  move: 'ref.col.move',
  white: 'ref.col.whitePlayer',
  whiteElo: 'ref.col.elo',
  black: 'ref.col.blackPlayer',
  blackElo: 'ref.col.elo',
  pairing: 'ref.col.players',
  result: 'ref.col.result',
  date: 'ref.col.date',
  year: 'ref.col.year',
  event: 'ref.col.event',
  comments: 'ref.col.comments',
};
const MENU_KEY: Partial<Record<GameColumn, string>> = {
  whiteElo: 'ref.col.whiteElo',
  blackElo: 'ref.col.blackElo',
};

export function GameList(props: GamesContext) {
  const t = useT();
  const { prefs } = usePrefs();
  const { san, featured = [], playerSearch, gameType } = props;
  const { menuFor, menu } = usePanelGameMenu();
  const [sort, setSort] = useState<GameSort | null>(null);
  const [pages, setPages] = useState(1);
  const [asked, setAsked] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const table = useRef<HTMLTableElement>(null);
  const layout = useWidthLayout(box);
  const { choice, choose } = useColumnsChoice(layout);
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
  const columns = shownColumns(layout, choice, !san && showNextMove(games));
  const sized = Object.keys(choice.widths).length > 0;

  // Each column's cells measured: their drawn width, or the width of their content.
  const measure = (content: boolean): Partial<Record<GameColumn, number>> => {
    const out: Partial<Record<GameColumn, number>> = {};
    for (const column of columns) {
      const cells = table.current?.querySelectorAll<HTMLElement>(`[data-col="${column}"]`) ?? [];
      let width = 0;
      for (const cell of cells) {
        if (!content) width = Math.max(width, cell.getBoundingClientRect().width);
        else {
          const style = getComputedStyle(cell);
          const inner = cell.querySelector('.vk-ref-cell')?.getBoundingClientRect().width ?? 0;
          const pad = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
          width = Math.max(width, Math.ceil(inner + pad + (cell.tagName === 'TH' ? 8 : 0)));
        }
      }
      if (width) out[column] = width;
    }
    return out;
  };
  // A table still fitted by the browser takes its drawn widths before one of them changes.
  const withWidths = () => (sized ? choice : { ...choice, widths: { ...measure(false), ...choice.widths } });
  const fitAll = () => choose({ ...choice, widths: fitWidths(measure(true), box.current?.clientWidth ?? 0) });
  const fitOne = (column: GameColumn) => {
    const width = measure(true)[column];
    if (width) choose(resizeColumn(withWidths(), column, width));
  };

  const rtl = () => getComputedStyle(box.current ?? document.body).direction === 'rtl';
  const startResize = (e: PointerEvent<HTMLElement>, column: GameColumn) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const handle = e.currentTarget;
    const base = withWidths();
    const from = widthOf(base, column);
    const startX = e.clientX;
    const sign = rtl() ? -1 : 1;
    let latest = base;
    handle.setPointerCapture(e.pointerId);
    const move = (ev: globalThis.PointerEvent) => {
      latest = resizeColumn(base, column, from + sign * (ev.clientX - startX));
      choose(latest, false);
    };
    const end = () => {
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', end);
      handle.removeEventListener('pointercancel', end);
      choose(latest);
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', end);
    handle.addEventListener('pointercancel', end);
  };
  const keyResize = (e: KeyboardEvent, column: GameColumn) => {
    const step = e.key === 'ArrowRight' ? KEY_STEP : e.key === 'ArrowLeft' ? -KEY_STEP : 0;
    if (!step) return;
    e.preventDefault();
    const base = withWidths();
    choose(resizeColumn(base, column, widthOf(base, column) + (rtl() ? -step : step)));
  };

  const header = (column: GameColumn) => {
    const label = t(HEAD_KEY[column]);
    const key = columnSort(column);
    const current = sort ?? DEFAULT_GAME_SORT;
    const sorted = key !== null && current.sort === key;
    return (
      <th
        key={column}
        data-col={column}
        aria-sort={sorted ? (current.dir === 'asc' ? 'ascending' : 'descending') : undefined}
        aria-label={column === 'comments' ? label : undefined}
      >
        <span className="vk-ref-cell">
          {key === null ? (
            column === 'comments' ? (
              '💬'
            ) : (
              label
            )
          ) : (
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
          )}
        </span>
        <span
          className="vk-ref-col-handle"
          role="separator"
          aria-orientation="vertical"
          aria-label={t('ref.columns.resize', { column: t(MENU_KEY[column] ?? HEAD_KEY[column]) })}
          aria-valuemin={MIN_WIDTH}
          aria-valuemax={MAX_WIDTH}
          aria-valuenow={widthOf(choice, column)}
          tabIndex={0}
          onPointerDown={(e) => startResize(e, column)}
          onDoubleClick={() => fitOne(column)}
          onKeyDown={(e) => keyResize(e, column)}
          onClick={(e) => e.stopPropagation()}
        />
      </th>
    );
  };

  const cell = (column: GameColumn, g: GameRow): ReactNode => {
    switch (column) {
      case 'move':
        return g.nextSan ? <span className={notationClass(prefs)}>{userSan(g.nextSan, prefs)}</span> : '';
      case 'white':
      case 'black': {
        const elo = column === 'white' ? g.whiteElo : g.blackElo;
        return layout === 'narrow' && elo ? (
          <>
            {g[column]} <span className="vk-muted">{elo}</span>
          </>
        ) : (
          g[column]
        );
      }
      case 'whiteElo':
        return g.whiteElo || '';
      case 'blackElo':
        return g.blackElo || '';
      case 'pairing':
        return `${surname(g.white ?? '')} – ${surname(g.black ?? '')}`;
      case 'result':
        return g.result;
      case 'date':
        return g.gameDate ?? g.year ?? '';
      case 'year':
        return gameYear(g) ?? '';
      case 'event':
        return (
          <>
            {g.event}
            {g.collection ? <i className="vk-muted"> {g.collection}</i> : null}
          </>
        );
      case 'comments':
        return g.hasComments ? '💬' : '';
    }
  };

  const columnItems = () => [
    // A move's games all continue with that move: they never have the "Move" column.
    ...LAYOUT_COLUMNS[layout]
      .filter((column) => column !== 'move' || !san)
      .map((column) => {
        const hidden = choice.hidden.includes(column);
        const blocked = !hidden && !canHide(layout, choice, column);
        return {
          label: t(MENU_KEY[column] ?? HEAD_KEY[column]),
          checked: !hidden,
          disabled: blocked,
          hint: blocked ? t('ref.columns.keepTwo') : undefined,
          testId: `ref-column-${column}`,
          onClick: () => choose(toggleColumn(layout, choice, column)),
        };
      }),
    'separator' as const,
    { label: t('ref.columns.fit'), testId: 'ref-columns-fit', onClick: fitAll },
  ];

  return (
    <div
      ref={box}
      className="vk-ref-games"
      data-testid={san ? 'ref-move-games' : 'ref-position-games'}
      data-layout={layout}
    >
      {menu}
      {partial && <p className="vk-warning">{t('ref.partialGames')}</p>}
      {failed && <p className="vk-error">{t('ref.gamesFailed')}</p>}
      {!failed && !loading && games.length === 0 && (
        <p className="vk-muted">{props.emptyText ?? t('ref.empty.reference')}</p>
      )}
      {games.length > 0 && (
        <>
          <div className="vk-ref-games-tools">
            <MenuButton
              label={t('ref.columns.menu')}
              className="vk-link"
              testId="ref-columns"
              items={columnItems}
            />
          </div>
          <div className="vk-table-scroll">
            <table
              ref={table}
              className={`vk-table vk-games vk-ref-game-table${sized ? ' vk-ref-sized' : ''}`}
              style={sized ? { width: columns.reduce((sum, c) => sum + widthOf(choice, c), 0) } : undefined}
            >
              <colgroup>
                {columns.map((c) => (
                  <col key={c} style={sized ? { width: widthOf(choice, c) } : undefined} />
                ))}
              </colgroup>
              <thead>
                <tr>{columns.map(header)}</tr>
              </thead>
              <tbody>
                {games.map((g) => (
                  <tr
                    key={g.gameId}
                    data-game={g.gameId}
                    onClick={() => props.onOpenGame(g.gameId)}
                    onContextMenu={menuFor(g.gameId)}
                  >
                    {columns.map((c) => (
                      <td key={c} data-col={c}>
                        <span className="vk-ref-cell">{cell(c, g)}</span>
                      </td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </>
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
