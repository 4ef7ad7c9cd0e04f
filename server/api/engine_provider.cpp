// Engine providers: the link code on the account server and the socket its provider computer connects
// to; on the local server, the outward link that offers this computer's shared engines.
#include <boost/json.hpp>

#include "api/context.h"
#include "api/endpoint.h"
#include "api/engine_programs.h"
#include "cloud/client.h"
#include "db/values.h"
#include "engines/local_provider.h"
#include "engines/provider_hub.h"
#include "engines/provider_link.h"
#include "engines/relay.h"
#include "security/crypto.h"

namespace vesklar::api {

namespace json = boost::json;

namespace {

// Link codes are the account server's.
constexpr const char* kCloudOnly = "engine_provider_cloud_only";

// The link code: the account's key for its provider computer. A new code or a revoked one ends the
// connection made with the old one.
json::object linkCodeAnswer(Context& ctx, db::Connection& conn, const std::string& userId) {
  // The upsert in newLinkCode is keyed on user_id, so there is at most one code per user. token is
  // JSON null when there is none.
  auto rows = conn.query("SELECT code FROM engine_provider_codes WHERE user_id = $1::bigint", {userId});
  return json::object{{"token", rows.empty() ? json::value(nullptr) : json::value(rows.text(0, 0))},
                      {"connected", ctx.providers.connected(userId)}};
}

http::Response linkCode(Call& call) {
  return http::Response::json(200, linkCodeAnswer(call.ctx, call.conn, call.user.id));
}

http::Response newLinkCode(Call& call) {
  // Stores a fresh random code, or replaces the existing one and resets created_at.
  call.conn.query("INSERT INTO engine_provider_codes (user_id, code) VALUES ($1::bigint, $2) "
              "ON CONFLICT (user_id) DO UPDATE SET code = EXCLUDED.code, created_at = now()",
              {call.user.id, security::randomHex(16)});
  // Disconnecting after the new code is stored ends the provider connection made with the old
  // code.
  call.ctx.providers.disconnect(call.user.id, engines::kCloseUnauthorized, "the link code was replaced");
  return http::Response::json(200, linkCodeAnswer(call.ctx, call.conn, call.user.id));
}

http::Response revokeLinkCode(Call& call) {
  call.conn.query("DELETE FROM engine_provider_codes WHERE user_id = $1::bigint", {call.user.id});
  // The answer then shows token null.
  call.ctx.providers.disconnect(call.user.id, engines::kCloseUnauthorized, "the link code was revoked");
  return http::Response::json(200, linkCodeAnswer(call.ctx, call.conn, call.user.id));
}

// A provider computer connects here with "Authorization: Bearer <link code>".
http::Response providerSocket(Context& ctx, http::Request& req) {
  // This route has no wrapper because its bearer is a link code, not a user session. On a local
  // server it answers 403 before the header is read.
  requireMode(ctx, server::Mode::Cloud, kCloudOnly);
  const std::string header = req.header("authorization");
  // The code follows the 7 characters of "Bearer ". Any other scheme leaves it empty, and an empty
  // code is refused.
  const std::string code = header.starts_with("Bearer ") ? header.substr(7) : std::string();
  // An empty or over-long code is refused before the database is asked.
  if (code.empty() || code.size() > 200) throw http::ApiError(401, "provider_code_refused");
  auto conn = ctx.pool.acquire();
  auto rows = conn->query("SELECT user_id::text FROM engine_provider_codes WHERE code = $1", {code});
  if (rows.empty()) throw http::ApiError(401, "provider_code_refused");
  http::Response res;
  // The socket is accepted for the user who owns the code, so the connected flag of linkCodeAnswer
  // reports it.
  res.webSocket = ctx.providers.accept(rows.text(0, 0));
  return res;
}

// This computer as a provider: the link kept by the local server.
json::object providerAnswer(Context& ctx, db::Connection& conn, const http::Request& req) {
  auto link = conn.query("SELECT url FROM engine_provider_link");
  // Configured means at least one linked engine is marked shared.
  const bool configured = !conn.query("SELECT 1 FROM linked_engines WHERE shared LIMIT 1").empty();
  const auto state = ctx.provider.state();
  std::string error;
  if (state && !state->error.empty()) {
    // The error code is translated into the request's language, and any detail is appended in
    // parentheses.
    error = http::errorText(state->error, req.language);
    if (!state->errorDetail.empty()) error += " (" + state->errorDetail + ")";
  }
  // url is an empty string when no link is stored.
  return json::object{{"url", link.empty() ? std::string() : link.text(0, 0)},
                      {"configured", configured},
                      {"connected", state && state->connected},
                      {"error", error}};
}

http::Response provider(Call& call) {
  return http::Response::json(200, providerAnswer(call.ctx, call.conn, call.req));
}

http::Response linkProvider(Context& ctx, http::Request& req) {
  const auto body = parseBody(req);
  std::string url = db::trim(optionalString(body, "url", "invalid_cloud_url").value_or(""));
  while (!url.empty() && url.back() == '/') url.pop_back();
  const std::string code = db::trim(optionalString(body, "token", "provider_code_invalid").value_or(""));
  {
    auto conn = ctx.pool.acquire();
    requireUser(ctx, *conn, req);
    requireMode(ctx, server::Mode::Local, kEnginesLocalOnly);
  }
  if (!cloud::isAcceptableCloudUrl(url)) throw http::ApiError(400, "invalid_cloud_url");
  // A code must be non-empty, at most 200 characters, and free of spaces, tabs and line breaks.
  if (code.empty() || code.size() > 200 || code.find_first_of(" \t\r\n") != std::string::npos)
    throw http::ApiError(400, "provider_code_invalid");
  // Asked before anything is kept: a wrong code or address changes nothing.
  const auto check = engines::checkLinkCode(url, code);
  if (check.outcome == engines::LinkCheck::Refused) throw http::ApiError(400, "provider_code_refused");
  // 400 means the account server turned the code down; 502 means it could not be reached.
  if (check.outcome == engines::LinkCheck::Unreachable) throw http::ApiError(502, "provider_unreachable");
  auto conn = ctx.pool.acquire();
  // The table keeps a single row, keyed on only_row, so linking again overwrites the previous
  // address and code.
  conn->query("INSERT INTO engine_provider_link (url, code) VALUES ($1, $2) "
              "ON CONFLICT (only_row) DO UPDATE SET url = EXCLUDED.url, code = EXCLUDED.code",
              {url, code});
  // The offer is read before the link starts, so the provider starts with the current shared
  // engines.
  refreshOffer(ctx, *conn);
  ctx.provider.start(url, code);
  return http::Response::json(200, providerAnswer(ctx, *conn, req));
}

http::Response unlinkProvider(Call& call) {
  call.conn.query("DELETE FROM engine_provider_link");
  // The row is deleted before the link stops; nothing then resumes it.
  call.ctx.provider.stop();
  return http::Response::noContent();
}

}  // namespace

// Restarts the stored outward link. It does nothing on the cloud or when no link is stored.
void resumeEngineProviderLink(Context& ctx) {
  if (isCloud(ctx)) return;
  auto conn = ctx.pool.acquire();
  auto link = conn->query("SELECT url, code FROM engine_provider_link");
  if (link.empty()) return;
  refreshOffer(ctx, *conn);
  ctx.provider.start(link.text(0, 0), link.text(0, 1));
}

// Before the linked engines' /api/engines/{id}: the first matching route answers.
void registerEngineProviderRoutes(http::Router& router, Context& ctx) {
  // Routes are matched in the order added, so these literal paths must come before the linked
  // engines' /api/engines/{id}.
  router.add("GET", "/api/engines/token", cloudOnly(ctx, kCloudOnly, linkCode));
  router.add("POST", "/api/engines/token", cloudOnly(ctx, kCloudOnly, newLinkCode));
  router.add("DELETE", "/api/engines/token", cloudOnly(ctx, kCloudOnly, revokeLinkCode));
  router.add("GET", "/api/engines/provider/ws", endpoint(ctx, providerSocket));
  router.add("GET", "/api/engines/provider", localOnly(ctx, kEnginesLocalOnly, provider));
  // This route has no wrapper: linkProvider parses the body before its own user and mode checks.
  router.add("PUT", "/api/engines/provider", endpoint(ctx, linkProvider));
  router.add("DELETE", "/api/engines/provider", localOnly(ctx, kEnginesLocalOnly, unlinkProvider));
}

}  // namespace vesklar::api
