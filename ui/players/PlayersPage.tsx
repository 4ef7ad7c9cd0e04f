// The players (/players): the index searched by name, or the players of the user's own games; a
// player opens on their page (/players/:id).
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { Link, useParams } from 'react-router-dom';
import { playersApi } from '../core/api/players';
import { useT } from '../core/i18n';
import { queryKeys } from '../core/queries';
import { errorText } from '../kit/errorText';
import { usePageTitle } from '../kit/pageTitle';
import { PlayerPage } from './PlayerPage';
import type { ListedPlayer } from './playerRules';
import './players.css';

const SEARCH_DELAY_MS = 250;
const MIN_CHARS = 2;

export function PlayersRoute() {
  const { id } = useParams();
  return id ? <PlayerPage key={id} id={id} /> : <PlayersPage />;
}

function PlayersPage() {
  const t = useT();
  usePageTitle(t('players.title'));
  const [text, setText] = useState('');
  const [q, setQ] = useState('');
  const [mine, setMine] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setQ(text.trim()), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [text]);
  const asked = q.length >= MIN_CHARS || mine;
  const filters = { ...(q.length >= MIN_CHARS ? { q } : {}), ...(mine ? { mine: 1 } : {}), limit: 50 };
  const list = useQuery({
    queryKey: queryKeys.players.list(filters),
    queryFn: () => playersApi.index(filters) as Promise<{ players: ListedPlayer[]; total: number }>,
    enabled: asked,
    placeholderData: keepPreviousData,
  });
  const players = asked ? (list.data?.players ?? []) : [];
  return (
    <div className="vk-players" data-testid="players-page">
      <h1>{t('players.title')}</h1>
      <div className="vk-players-search">
        <input
          type="search"
          value={text}
          placeholder={t('players.searchPlaceholder')}
          aria-label={t('players.searchPlaceholder')}
          onChange={(e) => setText(e.target.value)}
          data-testid="players-search"
        />
        <label>
          <input type="checkbox" checked={mine} onChange={(e) => setMine(e.target.checked)} />{' '}
          {t('players.mine')}
        </label>
      </div>
      {!asked && <p className="vk-muted">{t('players.hint')}</p>}
      {list.isError && <p className="vk-error">{errorText(list.error)}</p>}
      {asked && list.isSuccess && !players.length && <p className="vk-muted">{t('players.none')}</p>}
      {players.length > 0 && (
        <table className="vk-table" data-testid="players-list">
          <thead>
            <tr>
              <th>{t('players.col.name')}</th>
              <th>{t('players.col.federation')}</th>
              <th>{t('players.col.elo')}</th>
              <th>{t('players.col.games')}</th>
            </tr>
          </thead>
          <tbody>
            {players.map((p) => (
              <tr key={p.id} data-testid="player-row">
                <td>
                  <Link to={`/players/${p.id}`}>
                    {p.title ? <span className="vk-badge">{p.title}</span> : null} {p.name}
                  </Link>
                </td>
                <td>{p.federation ?? ''}</td>
                <td>{p.elo ?? ''}</td>
                <td>{p.games}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
