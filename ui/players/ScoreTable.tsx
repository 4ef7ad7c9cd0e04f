// A table of rows with a player's score (openings, years, opponents): the row's own first cell, its
// games, optionally wins/draws/losses, and the score; a line saying there are no games when empty.
import type { ReactNode } from 'react';
import { useT } from '../core/i18n';
import { recordText, scoreText, type Score } from './playerRules';

export interface ScoreRow {
  key: string;
  label: ReactNode;
  games: number;
  score: number | null;
  record?: Pick<Score, 'wins' | 'draws' | 'losses'>;
}

export function ScoreTable({
  heading,
  rows,
  testId,
}: {
  heading: string;
  rows: ScoreRow[];
  testId?: string;
}) {
  const t = useT();
  if (!rows.length) return <p className="vk-muted">{t('players.noGames')}</p>;
  const withRecord = rows.some((r) => r.record);
  return (
    <table className="vk-table" data-testid={testId}>
      <thead>
        <tr>
          <th>{heading}</th>
          <th>{t('players.col.games')}</th>
          {withRecord && <th>{t('players.col.record')}</th>}
          <th>{t('players.score')}</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((r) => (
          <tr key={r.key}>
            <td>{r.label}</td>
            <td>{r.games}</td>
            {withRecord && <td>{r.record ? recordText(r.record) : ''}</td>}
            <td>{scoreText(r.score)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// Openings by ECO with the most frequent name beside.
export function openingRows(
  rows: readonly { eco: string | null; opening: string | null; games: number; score: number | null }[],
): ScoreRow[] {
  return rows.map((o) => ({
    key: o.eco ?? '?',
    label: (
      <>
        {o.eco ?? '–'} {o.opening ? <span className="vk-muted">{o.opening}</span> : null}
      </>
    ),
    games: o.games,
    score: o.score,
  }));
}
