// The shared reference archive (games/archive.h): its record for the collections list, its games' PGN
// for opening them, the table of an archived game's event, and the imports that fill it. It lives on
// the cloud server; a local server has only its empty archive and says so.

#include <boost/json.hpp>

#include "api/context.h"
#include "api/endpoint.h"
#include "api/imports.h"
#include "api/tournament.h"
#include "games/archive.h"
#include "http/router.h"

namespace vesklar::api {

namespace {

// The archive's games are reached from the explorer's reference answers, which the cloud gives.
constexpr const char* kInCloud = "cloud_session";

http::Response collection(Call& call) {
  const long long games = call.ctx.options.mode == server::Mode::Cloud ? games::archiveGameCount(call.conn) : 0;
  return http::Response::json(200, boost::json::object{{"available", games > 0}, {"gameCount", games}});
}

http::Response gamePgn(Call& call) {
  auto pgn = games::archiveGamePgn(call.conn, call.req.params.at(0));
  if (!pgn) throw http::ApiError(404, "game_not_found");
  http::Response res;
  res.contentType = "application/x-chess-pgn; charset=utf-8";
  res.body = std::move(*pgn);
  return res;
}

// The event's games in the archive, named as the explorer names them, so that they open from the table.
http::Response tournament(Call& call) {
  const std::string& gameId = call.req.params.at(0);
  if (!games::isArchiveGame(call.conn, gameId)) throw http::ApiError(404, "game_not_found");
  return http::Response::json(
      200, tournamentAnswer(call.conn, gameId, games::archiveCollection(call.conn), {"orvel:", "orvel"}));
}

// The collection import's pipeline and log, into the archive.
http::Response import(Call& call) {
  if (!call.conn.query("SELECT is_system_admin FROM users WHERE id = $1::bigint", {call.user.id}).boolean(0, 0))
    throw http::ApiError(403, "system_admin_required");
  return importUpload(call, games::archiveCollection(call.conn));
}

}  // namespace

void registerArchiveRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/orvel/collection", signedIn(ctx, collection));
  router.add("POST", "/api/orvel/import", cloudOnly(ctx, kInCloud, import));
  router.add("GET", "/api/positions/orvel-pgn/{id}", cloudOnly(ctx, kInCloud, gamePgn));
  router.add("GET", "/api/orvel/tournament/{id}", cloudOnly(ctx, kInCloud, tournament));
}

}  // namespace vesklar::api
