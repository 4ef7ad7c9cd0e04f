// A game's headers: the tags, the date as typed, the starting comment.
#include "api/game_headers.h"

#include <algorithm>
#include <cctype>

#include "api/collections.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "api/training.h"
#include "db/values.h"
#include "games/collection_kind.h"
#include "db/sql_text.h"
#include "games/access.h"
#include "games/game_copy.h"
#include "games/game_json.h"
#include "games/game_list.h"
#include "games/tournament.h"
#include "games/tree_store.h"
#include "games/versions.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/tree.h"

namespace vesklar::api {

using games::Role;

boost::json::object gameRecord(db::Connection& conn, const std::string& userId, const std::string& gameId) {
  auto record = games::loadGameRecord(conn, userId, gameId);
  if (!record) throw http::ApiError(404, "game_not_found");
  return *record;
}

namespace {

// Only the members sent are written: a speed (or anything else) the client did not send stays.
http::Response updateHeaders(Call& call) {
  const auto access = games::requireGameRole(call.conn, call.req.params[0], call.user.id, Role::Editor);
  const auto body = call.body();
  std::vector<std::string> sets;
  std::vector<db::Param> params{access.gameId};
  for (auto& h : headerSettings(body)) {
    params.push_back(std::move(h.value));
    sets.push_back(std::string(h.column) + " = $" + std::to_string(params.size()) + (h.integer ? "::integer" : ""));
  }
  if (!sets.empty()) {
    db::transaction(call.conn, [&] {
      const auto locked = games::lockGame(call.conn, access.gameId);
      games::keepVersion(call.conn, access.gameId, call.user.id, games::VersionKind::Daily, &locked);
      std::string sql = "UPDATE games SET updated_at = now()";
      for (const auto& s : sets) sql += ", " + s;
      call.conn.query(sql + " WHERE id = $1::bigint", params);
      // Players, date and result are part of the game's identity; the starting comment counts as a comment.
      const auto headers = games::loadHeaders(call.conn, access.gameId);
      call.conn.query("UPDATE games SET content_hash = $2, has_comments = $3::boolean WHERE id = $1::bigint",
                  {access.gameId, games::contentHash(headers, locked.nodes),
                   games::treeStats(locked.nodes, headers.startingComment).hasComments ? "true" : "false"});
      countGameAnalysis(call, access.gameId);
    });
  }
  return http::Response::json(200, gameRecord(call.conn, call.user.id, access.gameId));
}

}  // namespace

void registerGameHeaderRoutes(http::Router& router, Context& ctx) {
  router.add("PATCH", "/api/games/{id}", signedIn(ctx, updateHeaders));
}

}  // namespace vesklar::api
