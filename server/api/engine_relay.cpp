// The relay that lets clients talk UCI to engines run by this server or by a provider computer.
#include <boost/json.hpp>

#include <memory>

#include "api/context.h"
#include "api/endpoint.h"
#include "api/engine_programs.h"
#include "api/engine_shares.h"
#include "engines/engine_service.h"
#include "engines/provider_hub.h"
#include "engines/relay.h"

namespace vesklar::api {

namespace json = boost::json;
using engines::RelaySession;

namespace {

// A relay to an engine of a provider computer: "ext:<owner>-<engine>", for the owner and for the
// users the owner shares with.
std::shared_ptr<http::WebSocketSession> openExternalRelay(Context& ctx, db::Connection& conn, const AuthUser& user,
                                                          const std::string& engine) {
  using Refusal = RelaySession::Refusal;
  // The engine name must be "<owner>-<engine>". For "42-7" the owner is "42" and the engine id is
  // "7". Without a dash, substr(0, npos) takes the whole string and the npos test makes the name
  // ill-formed.
  const auto dash = engine.find('-');
  const std::string owner = engine.substr(0, dash);
  const bool wellFormed = dash != std::string::npos && !owner.empty() && owner.size() <= 18 &&
                          owner.find_first_not_of("0123456789") == std::string::npos && dash + 1 < engine.size();
  // An ill-formed name and an engine not shared with the caller get the same unknown-engine
  // refusal.
  if (!wellFormed || (owner != user.id && !engineSharedWith(conn, owner, user.id)))
    return RelaySession::refused(Refusal{engines::kCloseUnknownEngine, "unknown engine"});
  const std::string engineId = engine.substr(dash + 1);
  const auto offer = ctx.providers.offer(owner);
  // No offer means the owner's provider computer is not connected.
  if (!offer) return RelaySession::refused(Refusal{engines::kCloseProviderAway, "the computer holding this engine is not connected"});
  bool offered = false;
  // The id is looked for among the engine ids of the owner's current offer.
  for (const auto& e : offer->engines) offered = offered || e.at("id").as_string() == engineId;
  if (!offered) return RelaySession::refused(Refusal{engines::kCloseUnknownEngine, "unknown engine"});
  auto& engines = ctx.engines;
  // A session slot is claimed before the relay opens. The callback given to the relay releases it
  // through endSession when the relay ends.
  if (!engines.claimSession(user.id, isCloud(ctx)))
    return RelaySession::refused(Refusal{engines::kCloseBusy, "too many engines at once for this account"});
  return engines.tracked(user.id, "ext:" + engine,
                         ctx.providers.relay(owner, engineId, owner == user.id,
                                             [&engines, userId = user.id] { engines.endSession(userId); }));
}

std::shared_ptr<http::WebSocketSession> openRelay(Context& ctx, http::Request& req) {
  using Refusal = RelaySession::Refusal;
  // A WebSocket upgrade carries the session token as a query parameter, not in a header.
  const std::string token = req.queryParam("token").value_or("");
  const std::string engine = req.queryParam("engine").value_or("");
  auto conn = ctx.pool.acquire();
  AuthUser user;
  // A failed authentication becomes a refused socket with a close code, not an HTTP error.
  try {
    if (token.empty()) throw http::ApiError(401, "unauthorized");
    user = authenticateToken(ctx, *conn, req, token);
  } catch (const http::ApiError&) {
    return RelaySession::refused(Refusal{engines::kCloseUnauthorized, "invalid session"});
  }
  // "ext:" is honoured only on the cloud. On a local server it falls to the server-engine branch,
  // where no id matches, and is refused as unknown.
  if (engine.starts_with("ext:") && isCloud(ctx)) return openExternalRelay(ctx, *conn, user, engine.substr(4));
  engines::EngineProgram program;
  json::object storedValues;
  // In the same way, "local:" on the cloud matches no server engine and is refused.
  if (engine.starts_with("local:") && !isCloud(ctx)) {
    const std::string id = engine.substr(6);
    // Only 1 to 18 digits are looked up. Anything else, or an id with no row, leaves argv empty
    // and gets the unknown-engine refusal.
    if (!id.empty() && id.size() <= 18 && id.find_first_not_of("0123456789") == std::string::npos) {
      auto rows = conn->query(withLinkedColumns("SELECT {columns} FROM linked_engines WHERE id = $1::bigint"), {id});
      if (!rows.empty()) {
        program.argv = linkedArgv(rows, 0);
        // Column 5 of the linked columns holds the stored option values.
        storedValues = json::parse(rows.text(0, 5)).as_object();
      }
    }
  } else {
    // A server engine is chosen by its plain id, such as "sf" or "lc0", and only from those this
    // user may run.
    for (const auto& [id, path] : serverEngines(ctx, *conn, user.id))
      if (id == engine) program.argv = {path};
  }
  if (program.argv.empty()) return RelaySession::refused(Refusal{engines::kCloseUnknownEngine, "unknown engine"});
  auto& engines = ctx.engines;
  // The same per-account limit applies here as for provider engines; the slot is freed by the
  // relay's end callback.
  if (!engines.claimSession(user.id, isCloud(ctx)))
    return RelaySession::refused(Refusal{engines::kCloseBusy, "too many engines at once for this account"});
  return engines.tracked(
      user.id, engine,
      std::make_shared<RelaySession>(engines.pool(), std::move(program), std::move(storedValues), isCloud(ctx),
                                     [&engines, userId = user.id] { engines.endSession(userId); }));
}

http::Response relay(Context& ctx, http::Request& req) {
  http::Response res;
  res.webSocket = openRelay(ctx, req);
  return res;
}

}  // namespace

void registerEngineRelayRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/engine/ws", endpoint(ctx, relay));
}

}  // namespace vesklar::api
