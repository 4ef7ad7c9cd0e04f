// The moves table of a position: sortable, the rows past the seventh folded into one "…" row, a row
// expanded to its games, a preview line on hover. Shared by the explorer and the repertoire panel.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState, type PointerEvent } from 'react';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { notationClass, userSan } from '../../notation/display';
import {
  DEFAULT_MOVE_SORT,
  countText,
  foldMoves,
  nextMoveSort,
  percent,
  previewLine,
  sortMoves,
  statsFilters,
  surname,
  topMove,
  yearsText,
  type MoveRow,
  type MoveSort,
  type MoveSortKey,
  type TopPlayer,
} from './explorerRules';
import { GameList, type GamesContext } from './GameList';
import { statsRead } from './queries';
import { useWidthLayout } from './useGameColumns';

const PREVIEW_DELAY = 350;

export function ResultsBar({ white, draws, black }: { white: number; draws: number; black: number }) {
  const total = white + draws + black;
  const parts = [
    ['white', white],
    ['draws', draws],
    ['black', black],
  ] as const;
  return (
    <span
      className="vk-ref-results"
      role="img"
      aria-label={parts.map(([, n]) => `${percent(n, total)}%`).join(' / ')}
    >
      {parts.map(([side, n]) => (
        <span key={side} className={`vk-ref-${side}`} style={{ flexGrow: n }}>
          {percent(n, total) >= 15 ? `${percent(n, total)}%` : ''}
        </span>
      ))}
    </span>
  );
}

const playerText = (players?: TopPlayer[]) =>
  (players ?? [])
    .slice(0, 3)
    .map((p) => (p.elo ? `${surname(p.name)} ${p.elo}` : surname(p.name)))
    .join(', ');

export interface MovesTableProps {
  fen: string;
  rows: MoveRow[];
  total: number;
  /** The scope and filters of the statistics, for the preview line and the move's games. */
  games: Omit<GamesContext, 'san' | 'featured'>;
  /** The game's main-line move at this node, highlighted. */
  mainSan?: string | null;
  onPlay: (san: string) => void;
}

export function MovesTable({ fen, rows, total, games, mainSan, onPlay }: MovesTableProps) {
  const t = useT();
  const { prefs } = usePrefs();
  const client = useQueryClient();
  const [sort, setSort] = useState<MoveSort>(DEFAULT_MOVE_SORT);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [othersOpen, setOthersOpen] = useState(false);
  const [preview, setPreview] = useState<{ san: string; line: string } | null>(null);
  const box = useRef<HTMLTableElement>(null);
  const compact = useWidthLayout(box) === 'compact';
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const hovered = useRef<string | null>(null);
  const resetKey = JSON.stringify([
    fen,
    games.scope,
    games.gameType,
    games.playerSearch,
    games.playerSearchColor,
  ]);
  const [shownKey, setShownKey] = useState(resetKey);
  if (shownKey !== resetKey) {
    setShownKey(resetKey);
    setExpanded(null);
    setOthersOpen(false);
    setPreview(null);
  }
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const { shown, others, sum } = foldMoves(sortMoves(rows, sort));
  const header = (key: MoveSortKey, label: string) => (
    <th aria-sort={sort.key === key ? (sort.dir === 'asc' ? 'ascending' : 'descending') : undefined}>
      <button type="button" className="vk-sort" onClick={() => setSort(nextMoveSort(sort, key))}>
        {label}
      </button>
    </th>
  );

  // The move under the pointer: a line that arrives after the pointer left is dropped.
  const startPreview = (e: PointerEvent, san: string) => {
    if (e.pointerType === 'touch') return;
    if (timer.current) clearTimeout(timer.current);
    hovered.current = san;
    timer.current = setTimeout(() => {
      const mostPlayed = async (at: string) =>
        topMove(await client.fetchQuery(statsRead(statsFilters({ ...games, fen: at }))));
      void previewLine(fen, san, mostPlayed)
        .then((line) => {
          if (hovered.current === san) setPreview({ san, line });
        })
        .catch(() => undefined);
    }, PREVIEW_DELAY);
  };
  const stopPreview = () => {
    if (timer.current) clearTimeout(timer.current);
    hovered.current = null;
    setPreview(null);
  };

  const row = (r: MoveRow) => {
    const open = expanded === r.san;
    return (
      <tbody key={r.san} data-move={r.san}>
        <tr className={r.san === mainSan ? 'vk-ref-main' : undefined}>
          <td>
            <button
              type="button"
              className="vk-link"
              aria-expanded={open}
              aria-label={t('ref.expand')}
              onClick={() => setExpanded(open ? null : r.san)}
            >
              {open ? '▾' : '▸'}
            </button>{' '}
            <button
              type="button"
              className={`vk-link vk-ref-san ${notationClass(prefs)}`}
              onClick={() => onPlay(r.san)}
              onPointerEnter={(e) => startPreview(e, r.san)}
              onPointerLeave={stopPreview}
            >
              {userSan(r.san, prefs)}
            </button>
            {preview?.san === r.san && preview.line && (
              <div className={`vk-ref-preview ${notationClass(prefs)}`} role="tooltip">
                {preview.line}
              </div>
            )}
          </td>
          <td className="vk-ref-count">
            {countText(r.count, compact)} <span className="vk-muted">{percent(r.count, total)}%</span>
            <span className="vk-ref-share" style={{ width: `${percent(r.count, total)}%` }} />
          </td>
          <td>
            <ResultsBar {...r} />
          </td>
          <td className="vk-ref-players">
            {playerText(r.topClassical)}
            {r.topRapidBlitz?.length ? (
              <span className="vk-muted"> · {playerText(r.topRapidBlitz)}</span>
            ) : null}
          </td>
          <td className="vk-muted">{yearsText(r.firstYear, r.lastYear)}</td>
        </tr>
        {open && (
          <tr>
            <td colSpan={5}>
              <GameList {...games} san={r.san} featured={r.topGames ?? []} />
            </td>
          </tr>
        )}
      </tbody>
    );
  };

  return (
    <table
      ref={box}
      className="vk-table vk-ref-moves"
      data-testid="ref-moves"
      data-layout={compact ? 'compact' : 'full'}
    >
      <thead>
        <tr>
          <th>{t('ref.col.move')}</th>
          {header('count', t('ref.col.games'))}
          <th>
            <span className="vk-ref-result-sorts">
              {(['white', 'draws', 'black'] as const).map((key) => (
                <button
                  key={key}
                  type="button"
                  className="vk-sort"
                  aria-pressed={sort.key === key}
                  onClick={() => setSort(nextMoveSort(sort, key))}
                >
                  {t(`ref.col.${key}`)}
                  {sort.key === key ? (sort.dir === 'desc' ? ' ↓' : ' ↑') : ''}
                </button>
              ))}
            </span>
          </th>
          <th>{t('ref.col.players')}</th>
          <th>{t('ref.col.years')}</th>
        </tr>
      </thead>
      {shown.map(row)}
      {sum && !othersOpen && (
        <tbody data-move="…">
          <tr>
            <td>
              <button type="button" className="vk-link" onClick={() => setOthersOpen(true)}>
                {t('ref.showOthers', { count: others.length })}
              </button>
            </td>
            <td className="vk-ref-count">
              {countText(sum.count, compact)} <span className="vk-muted">{percent(sum.count, total)}%</span>
            </td>
            <td>
              <ResultsBar {...sum} />
            </td>
            <td />
            <td />
          </tr>
        </tbody>
      )}
      {othersOpen && others.map(row)}
    </table>
  );
}
