// Views over several games of a collection: the games tree (every move of the chosen games in one
// move tree, with how many games play each move) and the tournament table of a game's event.
import { useQuery } from '@tanstack/react-query';
import { useMemo, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { gamesApi } from '../../core/api/games';
import type { NodeRecord } from '../../core/chess';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { queryKeys } from '../../core/queries';
import { errorText } from '../../kit/errorText';
import { moveListDisplay } from '../../notation/display';
import { sanInText } from '../../notation/format';
import { MoveList } from '../../notation/MoveList';
import { childrenOf, indexTree } from '../../notation/tree';
import { Dialog } from '../../kit/Dialog';
import {
  crossCells,
  MAX_CROSS_PLAYERS,
  pointsText,
  scoreMark,
  type TournamentResult,
  type TournamentTable,
} from './tournament';

interface MergedNode extends NodeRecord {
  games: number;
}
interface MergedTree {
  nodes: MergedNode[];
  games: number;
  skipped: number;
}

/** The tree of the whole collection, or of the chosen games when `gameIds` is given. */
export function GamesTreeDialog({
  collectionId,
  gameIds,
  onClose,
}: {
  collectionId: string;
  gameIds?: string[];
  onClose: () => void;
}) {
  const t = useT();
  const { prefs } = usePrefs();
  const answer = useQuery({
    queryKey: queryKeys.collections.gamesTree(collectionId, gameIds ?? null),
    queryFn: () => gamesApi.tree(gameIds ? { ids: gameIds } : { collectionId }) as Promise<MergedTree>,
  });
  const tree = useMemo(() => indexTree(answer.data?.nodes ?? []), [answer.data]);
  const [currentId, setCurrentId] = useState<string | null>(null);
  const next = childrenOf(tree, currentId) as MergedNode[];
  const label = (n: NodeRecord) =>
    `${n.moveNumber}${n.isWhiteMove ? '.' : '…'} ${sanInText(n.moveSan, prefs.notation)}`;
  return (
    <Dialog
      title={t('collections.treeTitle')}
      onClose={onClose}
      dismiss="close"
      wide
      testId="games-tree-dialog"
      error={answer.error ? errorText(answer.error) : undefined}
    >
      <p className="vk-hint">{t('collections.treeHint')}</p>
      {answer.isPending ? <p className="vk-muted">{t('common.loading')}</p> : null}
      {answer.data ? (
        <>
          <p data-testid="tree-games">
            {t('collections.games', { count: answer.data.games })}
            {answer.data.skipped > 0
              ? ` · ${t('collections.treeSkipped', { count: answer.data.skipped })}`
              : ''}
          </p>
          <div className="vk-tree-view">
            <MoveList
              tree={tree}
              currentId={currentId}
              {...moveListDisplay(prefs)}
              showEvals={false}
              onSelect={(node) => setCurrentId(node.id)}
            />
            <div>
              <h3>{t('collections.treeNext')}</h3>
              {next.length === 0 ? <p className="vk-muted">{t('collections.treeEnd')}</p> : null}
              <ul className="vk-list" data-testid="tree-next">
                {next.map((n) => (
                  <li key={n.id} className="vk-list-row">
                    <button type="button" className="vk-link" onClick={() => setCurrentId(n.id)}>
                      {label(n)}
                    </button>
                    <span className="vk-spacer" />
                    <span className="vk-muted">{t('collections.games', { count: n.games })}</span>
                  </li>
                ))}
              </ul>
              {currentId !== null ? (
                <button
                  type="button"
                  onClick={() => setCurrentId(tree.byId.get(currentId)?.parentId ?? null)}
                >
                  {t('collections.treeBack')}
                </button>
              ) : null}
            </div>
          </div>
        </>
      ) : null}
    </Dialog>
  );
}

/** The table of the event of one game: standings, and the cross table when it is not too wide. */
export function TournamentDialog({ gameId, onClose }: { gameId: string; onClose: () => void }) {
  const t = useT();
  const navigate = useNavigate();
  const answer = useQuery({
    queryKey: queryKeys.game.tournament(gameId),
    queryFn: () => gamesApi.tournament(gameId) as Promise<TournamentTable>,
  });
  const table = answer.data;
  const players = table?.players ?? [];
  const cross = players.length <= MAX_CROSS_PLAYERS;
  const result = (r: TournamentResult) => (
    <button
      key={r.gameId}
      type="button"
      className="vk-link"
      title={`${r.round ? `${t('collections.tournament.round')} ${r.round} · ` : ''}${t(
        r.color === 'white' ? 'collections.tournament.white' : 'collections.tournament.black',
      )} – ${players[r.opponent]?.name ?? ''}`}
      onClick={() => navigate(`/games/${r.gameId}`)}
    >
      {scoreMark(r.score)}
    </button>
  );
  return (
    <Dialog
      title={table ? table.event : t('collections.tournament.title')}
      onClose={onClose}
      dismiss="close"
      wide
      testId="tournament-dialog"
      error={answer.error ? errorText(answer.error) : undefined}
    >
      {answer.isPending ? <p className="vk-muted">{t('common.loading')}</p> : null}
      {table ? (
        <>
          <p className="vk-muted">
            {[table.site, t('collections.games', { count: table.games })].filter(Boolean).join(' · ')}
          </p>
          <table className="vk-table vk-tournament" data-testid="tournament-table">
            <thead>
              <tr>
                <th>#</th>
                <th>{t('collections.tournament.player')}</th>
                <th>Elo</th>
                {cross ? (
                  players.map((_, i) => <th key={i}>{i + 1}</th>)
                ) : (
                  <th>{t('collections.tournament.results')}</th>
                )}
                <th>{t('collections.tournament.points')}</th>
                <th>{t('collections.tournament.played')}</th>
                <th title={t('collections.tournament.tieBreakHint')}>
                  {t('collections.tournament.tieBreak')}
                </th>
              </tr>
            </thead>
            <tbody>
              {players.map((p, i) => (
                <tr key={p.name} data-testid="tournament-player">
                  <td>{p.rank}</td>
                  <td>{p.name}</td>
                  <td>{p.elo ?? ''}</td>
                  {cross ? (
                    crossCells(p, players.length).map((cell, j) => (
                      <td key={j} className={i === j ? 'vk-cross-self' : undefined}>
                        {cell.map(result)}
                      </td>
                    ))
                  ) : (
                    <td>{p.results.map(result)}</td>
                  )}
                  <td data-testid="tournament-points">{pointsText(p.points)}</td>
                  <td>{p.played}</td>
                  <td>{p.sonnebornBerger}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      ) : null}
    </Dialog>
  );
}
