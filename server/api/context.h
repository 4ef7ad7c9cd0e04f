#pragma once

#include <string>

#include "config/options.h"
#include "db/pool.h"
#include "http/router.h"
#include "mail/mailer.h"

namespace vesklar::api {

}  // namespace vesklar::api

namespace vesklar::notifications {
class NotificationHub;
}
namespace vesklar::live {
class BroadcastFeeds;
}
namespace vesklar::classes {
class ClassRooms;
}
namespace vesklar::engines {
class EngineService;
class LocalProvider;
class ProviderHub;
}  // namespace vesklar::engines

namespace vesklar::api {

// What every endpoint family may use. Built once at start-up; everything in it is thread-safe. The
// services are created, owned and stopped by the start-up code.
struct Context {
  const server::Options& options;
  db::Pool& pool;
  std::string tokenSecret;
  mail::Mailer& mailer;
  notifications::NotificationHub& hub;
  engines::EngineService& engines;
  engines::ProviderHub& providers;     // the account server's provider computers
  engines::LocalProvider& provider;    // this computer as a provider (local server)
  std::string publicUrl;  // where browser links in mails point
  std::string filesDir;   // where requests' files are written (this server's alone, under the data folder)
  live::BroadcastFeeds& feeds;  // the broadcast rounds this server reads
  classes::ClassRooms& classes;  // this instance's streams of live classes
};

// Routes whose request bodies the HTTP layer writes to a file instead of memory: PGN uploads
// (isImportUpload) and lessons with their audio (isLessonUpload).
bool isUploadRoute(std::string_view method, std::string_view path);
bool isImportUpload(std::string_view method, std::string_view path);
bool isLessonUpload(std::string_view method, std::string_view path);
// Routes with a body limit of their own (0: the server's) and routes whose answers go deflated to
// clients that take them (HttpConfig::bodyLimitFor, deflateAnswers).
inline constexpr std::size_t kSyncPushBytes = std::size_t(64) << 20;
std::size_t ownBodyLimit(std::string_view method, std::string_view path);
bool deflatesAnswers(std::string_view path);

// Every endpoint family of the mode in ctx.options; registration touches no database.
void registerRoutes(http::Router& router, Context& ctx);
// A local server linked to an engine provider before goes on offering its engines (start-up).
void resumeEngineProviderLink(Context& ctx);
// Cloud: starts the automatic imports from online accounts that are due (each claimed by one instance).
// Start-up code calls it every minute.
void runDueAutoImports(Context& ctx);
// Starts the import sources whose schedule is due (each claimed by one instance). Start-up code calls it
// with the automatic imports.
void runDueImportSources(Context& ctx);
// Reacts to changes made to accounts by any instance (`account:updated`): forgets the cached account
// state, ends the streams and relays of a suspended, deleted or re-passworded account, and the relays
// of engines the account may no longer use. Start-up code, before the hub starts.
void watchAccountChanges(Context& ctx);

// One registration function per endpoint family; registerRoutes calls them all.
void registerHealthRoutes(http::Router& router, Context& ctx);
void registerAuthRoutes(http::Router& router, Context& ctx);
void registerOAuthRoutes(http::Router& router, Context& ctx);
void registerAccountRoutes(http::Router& router, Context& ctx);
void registerPreferenceRoutes(http::Router& router, Context& ctx);
void registerNotificationRoutes(http::Router& router, Context& ctx);
void registerOnboardingRoutes(http::Router& router, Context& ctx);
void registerEngineProviderRoutes(http::Router& router, Context& ctx);
void registerEngineRoutes(http::Router& router, Context& ctx);
void registerEngineRelayRoutes(http::Router& router, Context& ctx);
void registerEngineShareRoutes(http::Router& router, Context& ctx);
void registerGameRoutes(http::Router& router, Context& ctx);
void registerMoveTagRoutes(http::Router& router, Context& ctx);
void registerCollectionRoutes(http::Router& router, Context& ctx);
void registerCollectionAccessRoutes(http::Router& router, Context& ctx);
void registerCollectionTagRoutes(http::Router& router, Context& ctx);
void registerCollectionToolRoutes(http::Router& router, Context& ctx);
void registerCollectionDuplicateRoutes(http::Router& router, Context& ctx);
void registerGameHeaderRoutes(http::Router& router, Context& ctx);
void registerGameActionRoutes(http::Router& router, Context& ctx);
void registerGameCopyRoutes(http::Router& router, Context& ctx);
void registerImportRoutes(http::Router& router, Context& ctx);
void registerOnlineImportRoutes(http::Router& router, Context& ctx);
void registerImportSourceRoutes(http::Router& router, Context& ctx);
void registerFileRoutes(http::Router& router, Context& ctx);
void registerPositionRoutes(http::Router& router, Context& ctx);
void registerArchiveRoutes(http::Router& router, Context& ctx);
void registerTrainingRoutes(http::Router& router, Context& ctx);  // with the plan's routes below
void registerTrainingPlanRoutes(http::Router& router, Context& ctx);
void registerRepertoireTaskRoutes(http::Router& router, Context& ctx);
void registerLiveRoutes(http::Router& router, Context& ctx);
void registerPlayerRoutes(http::Router& router, Context& ctx);
void registerPlayerNameRoutes(http::Router& router, Context& ctx);
void registerPlayerPageRoutes(http::Router& router, Context& ctx);
void registerCoverageRoutes(http::Router& router, Context& ctx);
void registerAdminRoutes(http::Router& router, Context& ctx);
void registerModerationRoutes(http::Router& router, Context& ctx);
void registerIdeaRoutes(http::Router& router, Context& ctx);
void registerPackRoutes(http::Router& router, Context& ctx);
void registerLessonRoutes(http::Router& router, Context& ctx);
void registerHelpRoutes(http::Router& router, Context& ctx);
void registerSyncRoutes(http::Router& router, Context& ctx);
void registerCoachingRoutes(http::Router& router, Context& ctx);
void registerAssignmentRoutes(http::Router& router, Context& ctx);
void registerGroupRoutes(http::Router& router, Context& ctx);
void registerGroupChatRoutes(http::Router& router, Context& ctx);
void registerClassRoutes(http::Router& router, Context& ctx);
void registerClassTalkRoutes(http::Router& router, Context& ctx);
void registerClassVideoRoutes(http::Router& router, Context& ctx);
void registerClassSaveRoutes(http::Router& router, Context& ctx);

}  // namespace vesklar::api
