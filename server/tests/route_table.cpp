/*
 * Builds the route list for one server mode. It registers the API routes on a fresh router, using
 * a context made of minimal local services, and returns the router's "METHOD /pattern" strings.
 */
#include "route_table.h"

#include "api/context.h"
#include "classes/rooms.h"
#include "db/pool.h"
#include "engines/engine_service.h"
#include "engines/local_provider.h"
#include "engines/provider_hub.h"
#include "http/router.h"
#include "live/feeds.h"
#include "mail/mailer.h"
#include "notifications/hub.h"

namespace vesklar::test {

std::vector<std::string> routesOf(server::Mode mode) {
  server::Options options;
  options.mode = mode;
  db::Pool pool("host=/nonexistent-registration-opens-no-connection", 1);
  mail::Mailer mailer("", "", "Vesklar <no-reply@vesklar.app>", "");
  notifications::NotificationHub hub(pool.conninfo());
  engines::EngineService engines(1);
  engines::ProviderHub providers;
  engines::LocalProvider provider(engines.pool());
  live::BroadcastFeeds feeds({}, std::chrono::milliseconds(1000));
  classes::ClassRooms classRooms(pool.conninfo(), false);
  // Every service only has to exist for registration. All of them live on this stack frame and end
  // on return, and the returned vector holds its own strings.
  api::Context ctx{options,  pool, "secret", mailer, hub, engines, providers, provider, "http://127.0.0.1", "", feeds,
                   classRooms};
  http::Router router;
  api::registerRoutes(router, ctx);
  return router.routes();
}

}  // namespace vesklar::test
