// The welcome assistant's record: whether it is still pending, and its answers once finished.

#include "api/context.h"
#include "api/session.h"

namespace vesklar::api {

namespace {

constexpr std::size_t kAnswersMaxBytes = 16 * 1024;

http::Response state(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  auto rows = conn->query("SELECT onboarding_pending, onboarding_answers FROM users WHERE id = $1::bigint", {user.id});
  boost::json::object answer{{"pending", rows.boolean(0, 0)}};
  answer["answers"] = rows.isNull(0, 1) ? boost::json::value(nullptr) : boost::json::parse(rows.text(0, 1));
  return http::Response::json(200, answer);
}

http::Response finish(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  if (req.body.size() > kAnswersMaxBytes) throw http::ApiError(413, "payload_too_large");
  parseBody(req);  // must be an object; kept as sent
  conn->query("UPDATE users SET onboarding_pending = false, onboarding_answers = $2 WHERE id = $1::bigint",
              {user.id, req.body});
  return http::Response::json(200, boost::json::object{{"ok", true}});
}

http::Response skip(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  conn->query("UPDATE users SET onboarding_pending = false WHERE id = $1::bigint", {user.id});
  return http::Response::json(200, boost::json::object{{"ok", true}});
}

}  // namespace

void registerOnboardingRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/onboarding", endpoint(ctx, state));
  router.add("POST", "/api/onboarding/finish", endpoint(ctx, finish));
  router.add("POST", "/api/onboarding/skip", endpoint(ctx, skip));
}

}  // namespace vesklar::api
