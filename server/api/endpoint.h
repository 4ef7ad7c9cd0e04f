#pragma once

// What every endpoint function uses: its binding to the context, the route wrappers that open a call
// for a signed-in user (with the mode and collection-role guards); the readers of JSON bodies are in
// body_readers.h.

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/body_readers.h"
#include "api/context.h"
#include "api/identity.h"
#include "db/connection.h"
#include "games/access.h"
#include "http/message.h"
#include "http/router.h"

namespace vesklar::api {

// Binds an endpoint function to the context for the router table.
using EndpointFn = http::Response (*)(Context&, http::Request&);
inline http::Handler endpoint(Context& ctx, EndpointFn fn) {
  return [&ctx, fn](http::Request& req) { return fn(ctx, req); };
}

// One request of a signed-in user, as handed to the endpoint functions behind the route wrappers:
// the context, a pooled connection held for the call, the user, and the request.
struct Call {
  Context& ctx;
  db::Connection& conn;
  const AuthUser& user;
  http::Request& req;
  // The body as a JSON object; 400 invalid_json otherwise.
  boost::json::object body() const;
  // The same, with an empty body read as {} (the members are all optional).
  boost::json::object optionalBody() const;
};
using CallFn = http::Response (*)(Call&);

// 403 `code` unless the server runs in `mode`; the route wrappers use it, and the few endpoints that
// read their body or release their connection before the guard.
void requireMode(const Context& ctx, server::Mode mode, const char* code);

// Route wrappers for the router table. Each acquires a connection, checks the bearer token (401/403
// from requireUser) and hands the endpoint one Call.
http::Handler signedIn(Context& ctx, CallFn fn);
// The other mode answers 403 `code` before the user is looked at.
http::Handler cloudOnly(Context& ctx, const char* code, CallFn fn);
// The cloud's coaching features (coaching, assignments, groups): a local server answers 409
// cloud_session before the user is looked at, so the interface asks for a cloud session instead of
// taking the refusal for the end of the local one.
http::Handler cloudFeature(Context& ctx, CallFn fn);
// The user is checked first, then the other mode answers 403 `code`.
http::Handler localOnly(Context& ctx, const char* code, CallFn fn);
// The user needs at least `role` on the collection named by the first path parameter (404/403 as
// games::requireCollectionRole).
http::Handler onCollection(Context& ctx, games::Role role, CallFn fn);

// A query's rows as a JSON array, each row written by rowJson(rows, i): the answer of every list endpoint.
template <class RowJson>
boost::json::array jsonRows(const db::Result& rows, RowJson rowJson) {
  boost::json::array out;
  out.reserve(static_cast<std::size_t>(rows.rows()));
  for (int i = 0; i < rows.rows(); ++i) out.push_back(rowJson(rows, i));
  return out;
}


}  // namespace vesklar::api
