// A task's game kept among its repertoire's model games, with the notice every such save shows.
import type { RepertoireTask } from '../../core/api/repertoireTasks';
import type { Values } from '../../core/i18n';
import { saveModelGame } from '../../games/page/actions/modelGames';

export const saveTaskToModel = (
  task: RepertoireTask,
  t: (key: string, values?: Values) => string,
  navigate: (path: string) => void,
) =>
  saveModelGame(null, { kind: 'task', taskId: String(task.id) }, t, (gameId) => navigate(`/games/${gameId}`));
