// A player chosen from the index by name: the names found as the user types (from two characters,
// 250 ms after the last key), each with the number of games the user reads.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { playersApi, preparationApi } from '../core/api/players';
import { useT } from '../core/i18n';
import { queryKeys } from '../core/queries';
import { errorText } from '../kit/errorText';
import type { ListedPlayer } from './playerRules';

const SEARCH_DELAY_MS = 250;

export function PlayerPicker({
  label,
  onPick,
  exclude,
  testId,
  prep = false,
}: {
  label: string;
  onPick: (p: ListedPlayer) => void;
  exclude?: string;
  testId: string;
  /** Whom to prepare against: only players with games the user reads, most games first. */
  prep?: boolean;
}) {
  const t = useT();
  const [text, setText] = useState('');
  const [q, setQ] = useState('');
  useEffect(() => {
    const timer = setTimeout(() => setQ(text.trim()), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [text]);
  const filters = { q, limit: 10, prep };
  const found = useQuery({
    queryKey: queryKeys.players.list(filters),
    queryFn: () =>
      (prep ? preparationApi.players(q, 10) : playersApi.index({ q, limit: 10 })) as Promise<{
        players: ListedPlayer[];
      }>,
    enabled: q.length >= 2,
  });
  const players = q.length >= 2 ? (found.data?.players ?? []).filter((p) => p.id !== exclude) : [];
  return (
    <div className="vk-player-picker">
      <input
        type="search"
        value={text}
        placeholder={label}
        aria-label={label}
        onChange={(e) => setText(e.target.value)}
        data-testid={testId}
      />
      {found.isError && <p className="vk-error">{errorText(found.error)}</p>}
      {q.length >= 2 && found.isSuccess && !players.length && <p className="vk-muted">{t('players.none')}</p>}
      {players.length > 0 && (
        <ul className="vk-player-picks" data-testid={`${testId}-results`}>
          {players.map((p) => (
            <li key={p.id}>
              <button
                type="button"
                className="vk-link"
                data-testid="player-pick"
                onClick={() => {
                  setText('');
                  setQ('');
                  onPick(p);
                }}
              >
                {p.name}
              </button>{' '}
              <span className="vk-muted">
                {[p.federation, p.elo, t('players.gamesCount', { games: String(p.games) })]
                  .filter(Boolean)
                  .join(' · ')}
              </span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
