// One player of the index (/players/:id): the card with the spellings the games use and the user's own
// aliases, the report over the games the user reads, the FIDE rating history, a head-to-head against
// another player, and merging another entry into this one.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { Link, useNavigate } from 'react-router-dom';
import { playersApi } from '../core/api/players';
import { useT } from '../core/i18n';
import { queryClient } from '../core/queryClient';
import { queryKeys } from '../core/queries';
import { errorText } from '../kit/errorText';
import { usePageTitle } from '../kit/pageTitle';
import { useAction } from '../kit/useAction';
import { MergeDialog } from './MergeDialog';
import { PlayerPicker } from './PlayerPicker';
import { PlayerReport } from './PlayerReport';
import { GamesTable } from './GamesTable';
import { recordText, scoreText, type HeadToHead, type PlayerRecord } from './playerRules';

export function PlayerPage({ id }: { id: string }) {
  const t = useT();
  const player = useQuery({
    queryKey: queryKeys.players.one(id),
    queryFn: async () => ((await playersApi.get(id)) as { player: PlayerRecord }).player,
  });
  const [merging, setMerging] = useState(false);
  usePageTitle(player.data?.name ?? t('players.title'));
  if (player.isError)
    return (
      <div className="vk-players">
        <p className="vk-error">{errorText(player.error)}</p>
        <Link to="/players">{t('players.back')}</Link>
      </div>
    );
  const p = player.data;
  if (!p) return <div className="vk-spinner" />;
  return (
    <div className="vk-players" data-testid="player-page" data-player-id={p.id}>
      <Link to="/players">{t('players.back')}</Link>
      <header className="vk-player-card" data-testid="player-card">
        <h1>
          {p.title ? <span className="vk-badge">{p.title}</span> : null} {p.name}
        </h1>
        <p className="vk-muted">
          {[
            p.federation,
            p.fideId ? t('players.fideId', { id: String(p.fideId) }) : null,
            p.birthYear ? t('players.born', { year: String(p.birthYear) }) : null,
          ]
            .filter(Boolean)
            .join(' · ')}
        </p>
        <dl className="vk-player-facts">
          {(
            [
              ['players.elo', p.elo],
              ['players.rapidElo', p.rapidElo],
              ['players.blitzElo', p.blitzElo],
            ] as const
          ).map(([key, v]) =>
            v ? (
              <div key={key}>
                <dt>{t(key)}</dt>
                <dd>{v}</dd>
              </div>
            ) : null,
          )}
          <div>
            <dt>{t('players.col.games')}</dt>
            <dd data-testid="player-games">{p.total.games}</dd>
          </div>
          <div>
            <dt>{t('players.score')}</dt>
            <dd>
              {scoreText(p.total.score)} ({recordText(p.total)})
            </dd>
          </div>
          {p.firstYear !== null && (
            <div>
              <dt>{t('players.years')}</dt>
              <dd>{p.firstYear === p.lastYear ? p.firstYear : `${p.firstYear}–${p.lastYear}`}</dd>
            </div>
          )}
        </dl>
        <div className="vk-player-actions">
          <Link to={`/preparation?player=${encodeURIComponent(p.name)}`} data-testid="player-prepare">
            {t('players.prepare')}
          </Link>
          <button type="button" onClick={() => setMerging(true)} data-testid="player-merge">
            {t('players.merge.open')}
          </button>
        </div>
      </header>
      <Names player={p} />
      <PlayerReport id={p.id} />
      {p.fideId ? <FideHistory fideId={String(p.fideId)} /> : null}
      <HeadToHeadSection player={p} />
      {merging && <MergeDialog target={p} onClose={() => setMerging(false)} />}
    </div>
  );
}

// The spellings the games give and the user's own aliases (names that count as this player for them).
function Names({ player }: { player: PlayerRecord }) {
  const t = useT();
  const [alias, setAlias] = useState('');
  const { busy, error, run } = useAction();
  const refresh = () => queryClient.invalidateQueries({ queryKey: queryKeys.players.all });
  return (
    <section className="vk-player-names" data-testid="player-names">
      <h2>{t('players.names')}</h2>
      <ul data-testid="player-spellings">
        {player.spellings.map((s) => (
          <li key={s.name}>
            {s.name} <span className="vk-muted">({s.games})</span>
          </li>
        ))}
      </ul>
      <h3>{t('players.aliases')}</h3>
      {!player.aliases.length && <p className="vk-muted">{t('players.noAliases')}</p>}
      <ul data-testid="player-aliases">
        {player.aliases.map((a) => (
          <li key={a.id}>
            {a.alias}{' '}
            <button
              type="button"
              className="vk-link"
              disabled={busy}
              aria-label={t('players.removeAlias', { name: a.alias })}
              onClick={() =>
                run(async () => {
                  await playersApi.removeAlias(a.id);
                  await refresh();
                }, errorText)
              }
            >
              ✕
            </button>
          </li>
        ))}
      </ul>
      <form
        className="vk-inline-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (!alias.trim()) return;
          void run(async () => {
            await playersApi.addAlias(player.id, alias.trim());
            setAlias('');
            await refresh();
          }, errorText);
        }}
      >
        <input
          value={alias}
          maxLength={200}
          onChange={(e) => setAlias(e.target.value)}
          placeholder={t('players.aliasPlaceholder')}
          aria-label={t('players.aliasPlaceholder')}
          data-testid="alias-input"
        />
        <button type="submit" disabled={busy || !alias.trim()}>
          {t('players.addAlias')}
        </button>
      </form>
      {error && <p className="vk-error">{error}</p>}
    </section>
  );
}

interface FideRating {
  date: string;
  elo: number | null;
  rapidElo: number | null;
  blitzElo: number | null;
}

function FideHistory({ fideId }: { fideId: string }) {
  const t = useT();
  const history = useQuery({
    queryKey: queryKeys.players.fideHistory(fideId),
    queryFn: async () => ((await playersApi.fideHistory(fideId)) as { history: FideRating[] }).history,
  });
  return (
    <section data-testid="fide-history">
      <h2>{t('players.fideHistory')}</h2>
      {history.isError && <p className="vk-error">{errorText(history.error)}</p>}
      {history.data && !history.data.length && <p className="vk-muted">{t('players.noFideHistory')}</p>}
      {history.data && history.data.length > 0 && (
        <table className="vk-table">
          <thead>
            <tr>
              <th>{t('players.col.date')}</th>
              <th>{t('players.elo')}</th>
              <th>{t('players.rapidElo')}</th>
              <th>{t('players.blitzElo')}</th>
            </tr>
          </thead>
          <tbody>
            {[...history.data].reverse().map((r) => (
              <tr key={r.date}>
                <td>{r.date}</td>
                <td>{r.elo ?? ''}</td>
                <td>{r.rapidElo ?? ''}</td>
                <td>{r.blitzElo ?? ''}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}

function HeadToHeadSection({ player }: { player: PlayerRecord }) {
  const t = useT();
  const navigate = useNavigate();
  const [other, setOther] = useState<{ id: string; name: string } | null>(null);
  const h2h = useQuery({
    queryKey: queryKeys.players.headToHead(player.id, other?.id ?? ''),
    queryFn: () => playersApi.headToHead({ aId: player.id, bId: other!.id }) as Promise<HeadToHead>,
    enabled: !!other,
  });
  return (
    <section data-testid="head-to-head">
      <h2>{t('players.h2h.title')}</h2>
      <PlayerPicker
        exclude={player.id}
        label={t('players.h2h.pick')}
        onPick={(p) => setOther({ id: p.id, name: p.name })}
        testId="h2h-search"
      />
      {other && (
        <>
          <h3>{t('players.h2h.against', { name: other.name })}</h3>
          {h2h.isError && <p className="vk-error">{errorText(h2h.error)}</p>}
          {h2h.data && (
            <>
              <p data-testid="h2h-score">
                {t('players.h2h.score', {
                  games: String(h2h.data.score.games),
                  record: recordText(h2h.data.score),
                  score: scoreText(h2h.data.score.score),
                })}
              </p>
              <GamesTable games={h2h.data.games} onOpen={(path) => navigate(path)} />
            </>
          )}
        </>
      )}
    </section>
  );
}
