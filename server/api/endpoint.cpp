/*
 * Builds the route wrappers that turn an endpoint taking a Call into a router handler. Each
 * request acquires a pooled connection and authenticates the user. A Call is built over the
 * connection, user and request, and the handler runs a guard before the endpoint. cloudOnly and
 * cloudFeature check the server mode before the user is authenticated. localOnly and onCollection
 * run their check as the guard, after authentication.
 */
#include "api/endpoint.h"

namespace vesklar::api {

namespace {

// The guard a wrapper runs between the user check and the endpoint.
template <class Guard>
http::Handler signedInWith(Context& ctx, CallFn fn, Guard guard) {
  return [&ctx, fn, guard](http::Request& req) {
    // The pooled connection lives as long as this lambda call, so the endpoint and the guard use
    // the same connection.
    auto conn = ctx.pool.acquire();
    const AuthUser user = requireUser(ctx, *conn, req);
    Call call{ctx, *conn, user, req};
    // A guard that throws ends the request before fn runs.
    guard(call);
    return fn(call);
  };
}

}  // namespace

void requireMode(const Context& ctx, server::Mode mode, const char* code) {
  if (ctx.options.mode != mode) throw http::ApiError(403, code);
}

boost::json::object Call::body() const { return parseBody(req); }

boost::json::object Call::optionalBody() const { return parseOptionalBody(req); }

http::Handler signedIn(Context& ctx, CallFn fn) {
  return signedInWith(ctx, fn, [](const Call&) {});
}

http::Handler cloudOnly(Context& ctx, const char* code, CallFn fn) {
  auto inner = signedIn(ctx, fn);
  // The mode check runs before inner, so a server in the wrong mode answers 403 `code` without
  // acquiring a connection.
  return [&ctx, code, inner = std::move(inner)](http::Request& req) {
    requireMode(ctx, server::Mode::Cloud, code);
    return inner(req);
  };
}

http::Handler cloudFeature(Context& ctx, CallFn fn) {
  auto inner = signedIn(ctx, fn);
  return [&ctx, inner = std::move(inner)](http::Request& req) {
    // Unlike cloudOnly, this refusal is 409 with a fixed code.
    if (ctx.options.mode != server::Mode::Cloud) throw http::ApiError(409, "cloud_session");
    return inner(req);
  };
}

http::Handler localOnly(Context& ctx, const char* code, CallFn fn) {
  return signedInWith(ctx, fn, [code](const Call& call) {
    requireMode(call.ctx, server::Mode::Local, code);
  });
}

http::Handler onCollection(Context& ctx, games::Role role, CallFn fn) {
  return signedInWith(ctx, fn, [role](const Call& call) {
    // The collection id is the first path parameter; params.at throws if the route has none.
    games::requireCollectionRole(call.conn, call.req.params.at(0), call.user.id, role);
  });
}

}  // namespace vesklar::api
