#include "api/context.h"
#include "api/endpoint.h"

namespace vesklar::api {

namespace {

// Reachability probe: answers without touching the database so a busy database does not make the
// whole server look gone; "mode" helps a person tell the local server from the cloud.
http::Response health(Context& ctx, http::Request&) {
  return http::Response::json(
      200, boost::json::object{{"status", "ok"}, {"mode", ctx.options.mode == server::Mode::Cloud ? "cloud" : "local"}});
}

}  // namespace

void registerHealthRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/health", endpoint(ctx, health));
}

}  // namespace vesklar::api
