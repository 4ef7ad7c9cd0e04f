// The endpoint families: screens call these named operations, never build addresses themselves.
export { authApi, type User, type LoginAnswer } from './auth';
export { syncApi } from './sync';
export {
  collectionsApi,
  importLogApi,
  cloudCollectionAccessApi,
  setCollectionSyncRequester,
} from './collections';
export { gamesApi, setCloudGameIdResolver } from './games';
export { trainingApi } from './training';
export { enginesApi, engineProviderTokenApi } from './engines';
export { positionsApi } from './positions';
export { collectionTagsApi, moveTagsApi } from './tags';
export { starterRepertoiresApi, exercisePacksApi } from './packs';
export { liveApi } from './live';
export { playersApi, preparationApi, searchApi } from './players';
export { onlineImportApi, autoImportApi, importSourcesApi, CHESSCOM_SPEEDS, LICHESS_SPEEDS } from './imports';
export { repertoireTasksApi } from './repertoireTasks';
export { coachingApi, coachSharingApi, studentFollowUpApi, noticesApi, assignmentsApi } from './coaching';
export { groupsApi, groupInvitesApi } from './groups';
export { classApi, lessonsApi } from './classes';
export * from './misc';
