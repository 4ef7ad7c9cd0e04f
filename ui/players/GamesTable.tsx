// Games from a player's side (best wins, a head-to-head): date, colour, opponent, result, event.
import { useT } from '../core/i18n';
import { gamePath, type PlayedGame } from './playerRules';

export function GamesTable({ games, onOpen }: { games: PlayedGame[]; onOpen: (path: string) => void }) {
  const t = useT();
  if (!games.length) return <p className="vk-muted">{t('players.noGames')}</p>;
  return (
    <table className="vk-table" data-testid="played-games">
      <thead>
        <tr>
          <th>{t('players.col.date')}</th>
          <th>{t('players.col.color')}</th>
          <th>{t('players.col.opponent')}</th>
          <th>{t('players.elo')}</th>
          <th>{t('players.col.result')}</th>
          <th>{t('players.col.event')}</th>
        </tr>
      </thead>
      <tbody>
        {games.map((g) => (
          <tr
            key={g.gameId}
            tabIndex={0}
            className="vk-clickable"
            data-testid="played-game"
            onClick={() => onOpen(gamePath(g.gameId))}
            onKeyDown={(e) => {
              if (e.key === 'Enter') onOpen(gamePath(g.gameId));
            }}
          >
            <td>{g.date ?? ''}</td>
            <td>{t(g.color === 'white' ? 'players.white' : 'players.black')}</td>
            <td>{g.opponent}</td>
            <td>{g.opponentElo ?? ''}</td>
            <td>{g.result}</td>
            <td>{g.event}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
