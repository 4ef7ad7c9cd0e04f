// The game list of a collection page: the columns that have data, sorting by a column, the
// selection (boxes, Shift ranges, press-and-drag, long press on touch) and each row's menu.
import { useRef, type ReactNode } from 'react';
import type { GameSummary } from '../../core/api/collections';
import { useT } from '../../core/i18n';
import { prepareGamePage } from '../../shell/firstScreen';
import { versionKindKey, versionTime } from '../page/actions/versions';
import {
  dragRange,
  extendTo,
  LONG_PRESS_MS,
  LONG_PRESS_SLOP_PX,
  SORT_FIELDS,
  toggleOne,
  togglePage,
  type Column,
  type Selection,
  type Sort,
} from './rules';

const HEADER_KEYS: Record<Column, string> = {
  white: 'collections.col.white',
  whiteElo: 'collections.col.whiteElo',
  black: 'collections.col.black',
  blackElo: 'collections.col.blackElo',
  result: 'collections.col.result',
  event: 'collections.col.event',
  collection: 'collections.col.collection',
  date: 'collections.col.date',
  tags: 'collections.col.tags',
  eco: 'collections.col.eco',
  moves: 'collections.col.moves',
  variations: 'collections.col.variations',
  comments: 'collections.col.comments',
};

function cell(
  column: Column,
  g: GameSummary,
  linkedModelId: string | null | undefined,
  modelBadge: string,
): ReactNode {
  switch (column) {
    case 'white':
      return g.white;
    case 'black':
      return g.black;
    case 'whiteElo':
      return g.whiteElo || '';
    case 'blackElo':
      return g.blackElo || '';
    case 'result':
      return g.result;
    case 'event':
      return (
        <>
          {g.event}
          {linkedModelId && String(g.databaseId) === String(linkedModelId) ? (
            <span className="vk-badge">{modelBadge}</span>
          ) : null}
        </>
      );
    case 'collection':
      return g.collectionName;
    case 'date':
      return g.gameDate;
    case 'tags':
      return g.tags?.map((tag) => (
        <span key={tag.id} className="vk-tag" style={tag.color ? { background: tag.color } : undefined}>
          {tag.name}
        </span>
      ));
    case 'eco':
      return g.eco;
    case 'moves':
      return g.moveCount || '';
    case 'variations':
      return g.variantMoveCount && g.variantMoveCount > 0 ? g.variantMoveCount : '';
    case 'comments':
      return g.hasComments ? '✎' : '';
  }
}

export interface GameTableProps {
  games: GameSummary[];
  columns: Column[];
  sort: Sort;
  onSort: (field: string) => void;
  editor: boolean;
  selection: Selection;
  onSelection: (s: Selection) => void;
  selectionMode: boolean;
  onSelectionMode: (on: boolean) => void;
  onOpen: (g: GameSummary) => void;
  onRestore: (g: GameSummary) => void;
  rowMenu: (g: GameSummary) => ReactNode;
  historyCollection: boolean;
  linkedModelId?: string | null;
  /** The training status column (repertoires). */
  trainingCell?: (g: GameSummary) => ReactNode;
}

export function GameTable(p: GameTableProps) {
  const t = useT();
  const order = p.games.map((g) => g.id);
  // Press on a row and drag over others: a range selection.
  const drag = useRef<{ start: string; base: ReadonlySet<string>; additive: boolean; moved: boolean } | null>(
    null,
  );
  const press = useRef<{ timer: ReturnType<typeof setTimeout>; x: number; y: number } | null>(null);
  const allSelected = order.length > 0 && order.every((id) => p.selection.ids.has(id));

  const endPress = () => {
    if (press.current) clearTimeout(press.current.timer);
    press.current = null;
  };

  return (
    // A pointer over the rows readies the game page, so that opening a row does not wait for it.
    <div className="vk-table-scroll" onPointerEnter={prepareGamePage}>
      <table
        className="vk-table vk-games"
        data-testid="games-table"
        onMouseLeave={() => (drag.current = null)}
      >
        <thead>
          <tr>
            {p.editor ? (
              <th className="vk-select-col">
                <input
                  type="checkbox"
                  aria-label={t('collections.selectPage')}
                  checked={allSelected}
                  data-testid="select-page"
                  onChange={() => p.onSelection(togglePage(p.selection, order))}
                />
              </th>
            ) : null}
            {p.historyCollection ? (
              <th title={t('collections.col.snapshotHint')}>{t('collections.col.snapshot')}</th>
            ) : null}
            {p.columns.map((c) => {
              const field = SORT_FIELDS[c];
              const sorted = field && p.sort.sortBy === field;
              return (
                <th
                  key={c}
                  data-column={c}
                  aria-sort={sorted ? (p.sort.sortDir === 'asc' ? 'ascending' : 'descending') : undefined}
                >
                  {field ? (
                    <button
                      type="button"
                      className="vk-sort"
                      onClick={() => p.onSort(field)}
                      data-testid={`sort-${c}`}
                    >
                      {t(HEADER_KEYS[c])}
                      <span
                        className={sorted ? 'vk-sort-mark' : 'vk-sort-mark vk-sort-idle'}
                        aria-hidden="true"
                      >
                        {sorted ? (p.sort.sortDir === 'asc' ? '▲' : '▼') : '↕'}
                      </span>
                    </button>
                  ) : (
                    t(HEADER_KEYS[c])
                  )}
                </th>
              );
            })}
            {p.trainingCell ? <th data-column="training">{t('collections.col.training')}</th> : null}
            <th aria-label={t('collections.actions')} />
          </tr>
        </thead>
        <tbody>
          {p.games.map((g) => {
            const selected = p.selection.ids.has(g.id);
            return (
              <tr
                key={g.id}
                data-testid="game-row"
                data-id={g.id}
                className={[selected ? 'vk-selected' : '', g.deletedAt ? 'vk-deleted' : ''].join(' ')}
                onMouseDown={(e) => {
                  if (!p.editor || e.button !== 0 || (e.target as HTMLElement).closest('button,input,a'))
                    return;
                  drag.current = {
                    start: g.id,
                    base: p.selection.ids,
                    additive: e.ctrlKey || e.metaKey,
                    moved: false,
                  };
                }}
                onMouseEnter={() => {
                  const d = drag.current;
                  if (!d || d.start === g.id) return;
                  d.moved = true;
                  p.onSelection(dragRange(d.base, order, d.start, g.id, d.additive));
                }}
                onMouseUp={() => {
                  // A drag that never left its row stays a click.
                  if (drag.current?.moved) setTimeout(() => (drag.current = null));
                  else drag.current = null;
                }}
                onClick={(e) => {
                  if ((e.target as HTMLElement).closest('button,input,a,.vk-menu-button')) return;
                  if (drag.current?.moved) return;
                  if (p.editor && (e.ctrlKey || e.metaKey)) p.onSelection(toggleOne(p.selection, g.id));
                  else if (p.editor && e.shiftKey) p.onSelection(extendTo(p.selection, order, g.id));
                  else if (p.selectionMode) p.onSelection(toggleOne(p.selection, g.id));
                  else p.onOpen(g);
                }}
                onTouchStart={(e) => {
                  if (!p.editor || p.selectionMode) return;
                  const touch = e.touches[0]!;
                  endPress();
                  press.current = {
                    x: touch.clientX,
                    y: touch.clientY,
                    timer: setTimeout(() => {
                      press.current = null;
                      p.onSelectionMode(true);
                      p.onSelection(toggleOne(p.selection, g.id));
                    }, LONG_PRESS_MS),
                  };
                }}
                onTouchMove={(e) => {
                  const touch = e.touches[0]!;
                  const start = press.current;
                  if (
                    start &&
                    Math.hypot(touch.clientX - start.x, touch.clientY - start.y) > LONG_PRESS_SLOP_PX
                  )
                    endPress();
                }}
                onTouchEnd={endPress}
                tabIndex={0}
                onKeyDown={(e) => {
                  // Enter opens the focused row's game, as a click does.
                  if (e.key === 'Enter' && e.target === e.currentTarget) p.onOpen(g);
                }}
              >
                {p.editor ? (
                  <td className="vk-select-col">
                    <input
                      type="checkbox"
                      checked={selected}
                      aria-label={t('collections.selectGame')}
                      data-testid="select-game"
                      onClick={(e) =>
                        p.onSelection(
                          e.shiftKey ? extendTo(p.selection, order, g.id) : toggleOne(p.selection, g.id),
                        )
                      }
                      onChange={() => {}}
                    />
                  </td>
                ) : null}
                {p.historyCollection ? (
                  <td>
                    {g.snapshot
                      ? `${versionTime(g.snapshot.stateAt)} · ${t(versionKindKey(g.snapshot.kind))}`
                      : ''}
                  </td>
                ) : null}
                {p.columns.map((c) => (
                  <td key={c} data-column={c}>
                    {cell(c, g, p.linkedModelId, t('collections.modelBadge'))}
                  </td>
                ))}
                {p.trainingCell ? (
                  <td className="vk-train-cell" data-column="training">
                    {p.trainingCell(g)}
                  </td>
                ) : null}
                <td className="vk-row-actions">
                  {g.deletedAt && p.editor ? (
                    <button type="button" onClick={() => p.onRestore(g)} data-testid="restore-game">
                      {t('collections.restore')}
                    </button>
                  ) : (
                    p.rowMenu(g)
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
