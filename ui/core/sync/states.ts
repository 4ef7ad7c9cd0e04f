// Where each collection lives (this computer, the cloud, or both) and the list that joins them: the
// local collections with their state, and the cloud-only ones as `cloud:{syncId}` items.
import type { Collection, Role } from '../api/collections';

export type SyncState = 'synced' | 'offline' | 'online';

// A collection as the cloud list gives it.
export interface CloudEntry {
  syncId: string;
  id?: string;
  name: string;
  shortName?: string | null;
  isRepertoireWhite?: boolean;
  isRepertoireBlack?: boolean;
  isReference?: boolean;
  isMyGames?: boolean;
  isModel?: boolean;
  isTrainingEnabled?: boolean;
  category?: Collection['category'];
  gameCount?: number;
  role?: Role;
  isActive?: boolean;
  localSynced?: boolean;
}

export interface CloudList {
  collections: CloudEntry[];
}

// A collection of the joined list: a local one with its state, or a cloud-only one carrying its entry.
export type ListedCollection = Collection & { syncState?: SyncState; cloud?: CloudEntry };

export const CLOUD_ITEM_PREFIX = 'cloud:';
export const isCloudItem = (id: string) => id.startsWith(CLOUD_ITEM_PREFIX);

// A local collection is synced when the cloud knows its syncId; while the cloud list is unknown every
// local collection shows as local.
export function localState(c: Collection, cloud: CloudList | null | undefined): SyncState {
  if (!cloud || !c.syncId) return 'offline';
  return cloud.collections.some((e) => e.syncId === c.syncId) ? 'synced' : 'offline';
}

export function cloudOnlyItem(e: CloudEntry): ListedCollection {
  return {
    id: `${CLOUD_ITEM_PREFIX}${e.syncId}`,
    syncId: e.syncId,
    name: e.name,
    shortName: e.shortName ?? null,
    role: e.role ?? 'reader',
    isRepertoireWhite: !!e.isRepertoireWhite,
    isRepertoireBlack: !!e.isRepertoireBlack,
    isReference: !!e.isReference,
    isMyGames: !!e.isMyGames,
    isModel: !!e.isModel,
    isTrainingEnabled: !!e.isTrainingEnabled,
    category: e.category ?? null,
    gameCount: e.gameCount ?? 0,
    isActive: e.isActive !== false,
    description: null,
    imagePath: null,
    isStarred: false,
    allowExternalDuplicates: false,
    createdAt: '',
    syncState: 'online',
    cloud: e,
  };
}

// Local collections with their states, then the cloud-only ones (only when synchronisation is
// available and the cloud list is known). Ordering is the list's own business.
export function joinWithCloud(
  local: readonly Collection[],
  cloud: CloudList | null | undefined,
  available: boolean,
): ListedCollection[] {
  const states = local.map((c) => ({ ...c, syncState: localState(c, available ? cloud : null) }));
  if (!available || !cloud) return states;
  const here = new Set(local.map((c) => c.syncId).filter(Boolean));
  return [...states, ...cloud.collections.filter((e) => !here.has(e.syncId)).map(cloudOnlyItem)];
}

// ---- one collection's cloud actions ----

type Rights = Pick<Collection, 'role' | 'cloudRole'>;

// The copy here may be unlinked, forgotten or deleted by the collection's administrators, and by the
// owner here of a downloaded copy whatever the cloud lets them do there: none of that touches the
// cloud's copy.
export const keepsCopyHere = (c: Rights) => c.role === 'admin' || !!c.cloudRole;

// What a collection's cloud dialog offers: a synced one is synchronised now, and kept only on this
// computer by whoever keeps the copy here; a local one is uploaded by its administrators (the cloud copy
// is theirs then).
export type CloudAction = 'syncNow' | 'upload' | 'unlink';
export function cloudActions(state: SyncState, c: Rights): CloudAction[] {
  if (state === 'synced') return keepsCopyHere(c) ? ['syncNow', 'unlink'] : ['syncNow'];
  if (state === 'offline') return c.role === 'admin' ? ['upload'] : [];
  return [];
}

// How a collection is deleted: a synced one on this computer only (the cloud and the other devices
// keep it) or everywhere (its owner's choice); any other has one copy to delete. A downloaded copy the
// cloud does not let its owner here administer is only ever dropped here.
export type DeleteScope = 'here' | 'everywhere' | 'only';
export function deleteScopes(state: SyncState | undefined, c: Rights): DeleteScope[] {
  if (c.role !== 'admin' && c.cloudRole) return ['here'];
  return state === 'synced' ? ['here', 'everywhere'] : ['only'];
}

// Whether the cloud list gives a copy here another role than the copy shows (its owner changed it):
// the collections are read again, the local server having taken the new role with the list.
export function rolesChanged(local: readonly Collection[], cloud: CloudList): boolean {
  const given = new Map(
    cloud.collections.filter((e) => e.localSynced && e.role).map((e) => [e.syncId, e.role]),
  );
  return local.some((c) => {
    const role = c.syncId ? given.get(c.syncId) : undefined;
    return !!role && keepsCopyHere(c) && (c.cloudRole ?? 'admin') !== role;
  });
}

// ---- downloading every online collection ----

export const DOWNLOAD_ALL_BATCH = 10;
// Collections this large are left online: applying their games one by one takes hours.
export const HEAVY_GAMES = 5000;

export function downloadCandidates(cloud: CloudList): { candidates: CloudEntry[]; skipped: CloudEntry[] } {
  const notLocal = cloud.collections.filter((e) => !e.localSynced);
  const fits = (e: CloudEntry) => !e.isReference && (e.gameCount ?? 0) < HEAVY_GAMES;
  return { candidates: notLocal.filter(fits), skipped: notLocal.filter((e) => !fits(e)) };
}

export function batches<T>(items: readonly T[], size = DOWNLOAD_ALL_BATCH): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out;
}

// How far a bulk download has come: the local collections already holding a candidate tell more than
// the batch count while a batch runs (one of them may still be filling).
export function downloadDone(total: number, batchStart: number, alreadyLocal: number): number {
  return Math.min(total, Math.max(batchStart, alreadyLocal - 1));
}

export function batchLabel(names: readonly string[]): string {
  if (!names.length) return '';
  return names.length > 1 ? `${names[0]} (+${names.length - 1})` : names[0]!;
}
