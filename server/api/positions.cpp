// The opening explorer: the moves played from a position and the games that reached it, in the
// reference database, the user's own games or chosen collections. The counting is games/explorer.h's.

#include <boost/json.hpp>

#include "api/context.h"
#include "api/endpoint.h"
#include "games/explorer.h"
#include "http/router.h"

namespace vesklar::api {

namespace {

// 400 with the code's text and the parameter it is about.
http::Response parameterError(const games::ParameterError& e, const http::Request& req) {
  return http::Response::json(400, boost::json::object{{"error", http::errorText(e.code, req.language)},
                                                       {"code", e.code},
                                                       {"parameter", e.parameter}});
}

// The query and the collections it reads: the reference scope is the shared archive and the caller's
// active reference collections. A player's games and the years filter read the shared reference
// database, which lives in the cloud.
struct ScopedQuery {
  games::ExplorerQuery query;
  std::vector<std::string> collections;
};

ScopedQuery scoped(Call& call, bool gameList) {
  ScopedQuery s{games::parseExplorerQuery(call.req, gameList), {}};
  auto& q = s.query;
  if (call.ctx.options.mode == server::Mode::Local && (!q.players.empty() || q.sinceYear))
    throw http::ApiError(403, "cloud_session");
  if (!q.myGames && q.databaseIds.empty()) q.referenceOnly = true;
  s.collections = games::scopeCollections(call.conn, q, call.user.id);
  return s;
}

http::Response stats(Call& call) {
  try {
    auto s = scoped(call, false);
    return http::Response::json(200, games::explorerStats(call.conn, s.query, s.collections, call.ctx.options.explorerStoreRows));
  } catch (const games::ParameterError& e) {
    return parameterError(e, call.req);
  }
}

http::Response gameList(Call& call) {
  try {
    auto s = scoped(call, true);
    return http::Response::json(200, games::explorerGames(call.conn, s.query, s.collections));
  } catch (const games::ParameterError& e) {
    return parameterError(e, call.req);
  }
}

http::Response repertoire(Call& call) {
  try {
    const auto fen = call.req.queryParam("fen");
    if (!fen || fen->empty()) throw games::ParameterError("fen", "invalid_fen");
    return http::Response::json(200, games::explorerRepertoire(call.conn, *fen, call.user.id));
  } catch (const games::ParameterError& e) {
    return parameterError(e, call.req);
  }
}

}  // namespace

void registerPositionRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/positions/stats", signedIn(ctx, stats));
  router.add("GET", "/api/positions/games", signedIn(ctx, gameList));
  router.add("GET", "/api/positions/repertoire", signedIn(ctx, repertoire));
}

}  // namespace vesklar::api
