#include "api/context.h"
#include "api/game_shares.h"
#include "api/offline.h"

namespace vesklar::api {

// Declared here rather than in context.h, which every family includes.
void registerSearchRoutes(http::Router& router, Context& ctx);
void registerPreparationRoutes(http::Router& router, Context& ctx);

// Registration only fills the table (the route-coverage test builds it without a database); work
// left over from an earlier run is done by the start-up code.
void registerRoutes(http::Router& router, Context& ctx) {
  registerHealthRoutes(router, ctx);
  registerAuthRoutes(router, ctx);
  registerOAuthRoutes(router, ctx);
  registerAccountRoutes(router, ctx);
  registerPreferenceRoutes(router, ctx);
  registerNotificationRoutes(router, ctx);
  registerOnboardingRoutes(router, ctx);
  registerEngineProviderRoutes(router, ctx);  // its fixed paths before /api/engines/{id}
  registerEngineRoutes(router, ctx);
  registerEngineRelayRoutes(router, ctx);
  registerEngineShareRoutes(router, ctx);
  registerGameRoutes(router, ctx);
  registerMoveTagRoutes(router, ctx);
  registerCollectionRoutes(router, ctx);
  registerCollectionAccessRoutes(router, ctx);
  registerCollectionTagRoutes(router, ctx);
  registerCollectionToolRoutes(router, ctx);
  registerCollectionDuplicateRoutes(router, ctx);
  registerGameHeaderRoutes(router, ctx);
  registerGameActionRoutes(router, ctx);
  registerGameCopyRoutes(router, ctx);
  registerImportRoutes(router, ctx);
  registerFileRoutes(router, ctx);
  registerPositionRoutes(router, ctx);
  registerArchiveRoutes(router, ctx);
  registerTrainingRoutes(router, ctx);
  registerRepertoireTaskRoutes(router, ctx);
  registerLiveRoutes(router, ctx);
  registerPlayerRoutes(router, ctx);
  // After the fixed /players/... routes, which the /players/{id} ones would otherwise take.
  registerPlayerNameRoutes(router, ctx);
  registerPlayerPageRoutes(router, ctx);
  registerSearchRoutes(router, ctx);
  registerPreparationRoutes(router, ctx);
  registerCoverageRoutes(router, ctx);
  registerAdminRoutes(router, ctx);
  registerModerationRoutes(router, ctx);
  registerIdeaRoutes(router, ctx);
  registerPackRoutes(router, ctx);
  registerCoachingRoutes(router, ctx);
  registerAssignmentRoutes(router, ctx);
  registerGroupRoutes(router, ctx);  // its fixed paths before /api/groups/{id}
  registerGroupChatRoutes(router, ctx);
  registerClassRoutes(router, ctx);
  registerClassTalkRoutes(router, ctx);
  registerClassVideoRoutes(router, ctx);
  registerClassSaveRoutes(router, ctx);
  registerLessonRoutes(router, ctx);
  registerHelpRoutes(router, ctx);
  registerSyncRoutes(router, ctx);
  registerOfflineRoutes(router, ctx);
  registerGameShareRoutes(router, ctx);
  registerImportSourceRoutes(router, ctx);
  registerOnlineImportRoutes(router, ctx);  // last: /api/{provider}/import-games must not catch fixed paths
}

bool isUploadRoute(std::string_view method, std::string_view path) {
  return isImportUpload(method, path) || isLessonUpload(method, path);
}

std::size_t ownBodyLimit(std::string_view method, std::string_view path) {
  // A batch of a synchronisation push: up to 500 games with their trees, sent deflated.
  if (method == "POST" && path == "/api/sync/push") return kSyncPushBytes;
  return 0;
}

bool deflatesAnswers(std::string_view path) { return path == "/api/sync/pull" || path == "/api/sync/personal/pull"; }

}  // namespace vesklar::api
