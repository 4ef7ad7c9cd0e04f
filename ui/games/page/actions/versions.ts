// How a kept version of a game is named: its kind and the time of the state it keeps.
import { formatDateTime } from '../../../core/i18n';

export const versionKindKey = (kind: string) =>
  kind === 'before_delete'
    ? 'game.history.kindBeforeDelete'
    : kind === 'before_restore'
      ? 'game.history.kindBeforeRestore'
      : 'game.history.kindDaily';

export const versionTime = (at: string) => {
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? at : formatDateTime(d);
};
