// How a kept version of a game is named: its kind and the time of the state it keeps.
import { formatDateTime } from '../../../core/i18n';

const kindKeys: Record<string, string> = {
  before_delete: 'game.history.kindBeforeDelete',
  before_restore: 'game.history.kindBeforeRestore',
  // this computer's state before a synchronisation let another device's edits win
  sync_conflict: 'game.history.kindSyncConflict',
};

export const versionKindKey = (kind: string) => kindKeys[kind] ?? 'game.history.kindDaily';

export const versionTime = (at: string) => {
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? at : formatDateTime(d);
};
