// Work on many games of a collection at once: new games, bulk delete / edit / move / copy, splitting
// a collection, ECO codes, player names, the position index, and the merged tree of a set of games
// (the duplicate finders: collection_duplicates.cpp). The rules are written down in docs/collections.md.

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "api/collections.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "api/offline.h"
#include "api/training.h"
#include "api/game_headers.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"
#include "games/eco.h"
#include "games/game_copy.h"
#include "games/node_json.h"
#include "games/position_index.h"
#include "games/tree_codec.h"
#include "games/tree_store.h"
#include "games/versions.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/main_lines.h"
#include "vesklar/chess/scratch_tree.h"

namespace vesklar::api {

using games::Role;

namespace {

constexpr std::size_t kMaxTreeGames = 2000;

// --- new game ----------------------------------------------------------------------------------------------

// A tree the client sent that cannot be stored: which node and why.
http::Response invalidTree(const Call& call, const std::string& nodeId, int index, std::string_view reason) {
  return http::Response::json(400, boost::json::object{{"error", http::errorText("invalid_tree", call.req.language)},
                                                       {"code", "invalid_tree"},
                                                       {"nodeId", nodeId},
                                                       {"index", index},
                                                       {"reason", reason}});
}

// A new game with the headers given and, optionally, a whole tree (the analysis board's save): all of
// it is stored or nothing is. The tree's nodes may come in any order; every move is replayed from the
// start, and the answer maps the ids sent to the stored ones.
http::Response createGame(Call& call) {
  const auto body = call.optionalBody();
  games::GameHeaders headers;
  applyHeaderSettings(headers, headerSettings(body));
  if (auto fen = textMember(body, "startingFen", 200, "invalid_fen"); fen && !fen->empty()) {
    const std::string start = chess::normaliseStartFen(chess::completeFen(*fen));
    if (!chess::validateFen(start).ok) throw http::ApiError(400, "invalid_fen");
    if (!chess::samePosition(start, chess::START_FEN)) headers.startingFen = start;
  }
  chess::NodeList nodes;
  if (const auto* sent = body.if_contains("nodes"); sent && !sent->is_null()) {
    if (!sent->is_array()) return invalidTree(call, "", -1, "not_a_list");
    chess::NodeList records;
    try {
      records = games::clientNodesFromJson(*sent);
    } catch (const games::MalformedNode& bad) {
      return invalidTree(call, bad.nodeId, bad.index, "malformed");
    }
    auto replayed = chess::replayClientTree(records, headers.startingFen.value_or(""));
    if (!replayed.ok())
      return invalidTree(call, replayed.error->nodeId, replayed.error->index, chess::clientTreeFaultCode(replayed.error->fault));
    nodes = std::move(replayed.nodes);
  }
  const auto made = db::transaction(call.conn, [&] {
    auto game = games::insertGame(call.conn, call.req.params[0], headers, nodes);
    countGameAnalysis(call, game.gameId);
    return game;
  });
  boost::json::object nodeIds;
  for (const auto& [sent, stored] : made.nodeIds) nodeIds[sent] = stored;
  return http::Response::json(201, boost::json::object{{"id", made.gameId}, {"nodeIds", std::move(nodeIds)}});
}

// --- bulk actions ------------------------------------------------------------------------------------------

// The ids of the body that are games of this collection; others are left alone.
std::vector<std::string> gamesOf(db::Connection& conn, const std::string& collectionId, const boost::json::object& body) {
  const auto ids = idList(body, "gameIds", "invalid_game_ids");
  auto rows = conn.query("SELECT id FROM games WHERE collection_id = $1::bigint AND id = ANY($2::bigint[]) ORDER BY id",
                         {collectionId, db::arrayLiteral(ids)});
  std::vector<std::string> out;
  for (int i = 0; i < rows.rows(); ++i) out.push_back(rows.text(i, 0));
  return out;
}

http::Response bulkDelete(Call& call) {
  const auto ids = gamesOf(call.conn, call.req.params[0], call.body());
  auto rows = call.conn.query("UPDATE games SET deleted_at = now() WHERE id = ANY($1::bigint[]) AND deleted_at IS NULL RETURNING id",
                          {db::arrayLiteral(ids)});
  return http::Response::json(200, boost::json::object{{"deleted", rows.rows()}});
}

// Tournament details for several games: only the fields filled in are written.
http::Response bulkUpdate(Call& call) {
  const auto body = call.body();
  const auto* data = body.if_contains("data");
  if (!data || !data->is_object()) throw http::ApiError(400, "nothing_to_update");
  std::vector<std::string> sets;
  std::vector<db::Param> params{std::string()};
  for (auto [key, column] : {std::pair{"event", "event"}, std::pair{"site", "site"}, std::pair{"round", "round"},
                             std::pair{"gameDate", "game_date"}}) {
    auto value = textMember(data->as_object(), key, 200, "invalid_header");
    if (!value || value->empty()) continue;
    if (std::string(key) == "gameDate") {
      value = readGameDate(*value);
      if (!value) throw http::ApiError(400, "invalid_date");
    }
    params.push_back(*value);
    sets.push_back(std::string(column) + " = $" + std::to_string(params.size()));
  }
  if (sets.empty()) throw http::ApiError(400, "nothing_to_update");
  const auto ids = gamesOf(call.conn, call.req.params[0], body);
  std::string sql = "UPDATE games SET updated_at = now()";
  for (const auto& s : sets) sql += ", " + s;
  sql += " WHERE id = $1::bigint";
  db::transaction(call.conn, [&] {
    for (const auto& id : ids) {
      const auto locked = games::lockGame(call.conn, id);
      games::keepVersion(call.conn, id, call.user.id, games::VersionKind::Daily, &locked);
      params[0] = id;
      call.conn.query(sql, params);
      call.conn.query("UPDATE games SET content_hash = $2 WHERE id = $1::bigint",
                  {id, games::contentHash(games::loadHeaders(call.conn, id), locked.nodes)});
    }
  });
  return http::Response::json(200, boost::json::object{{"updated", ids.size()}});
}

// An existing collection the user may write to, or a new one by name (admins of the source only).
struct Target {
  std::string id;
  bool created = false;
};
Target bulkTarget(db::Connection& conn, const std::string& source, Role sourceRole, const std::string& userId,
                  const boost::json::object& body) {
  if (body.contains("targetId") && !body.at("targetId").is_null()) {
    const std::string target = idMember(body, "targetId", "invalid_target");
    if (target == source) throw http::ApiError(400, "same_collection");
    games::requireCollectionRole(conn, target, userId, Role::Editor);
    return {target, false};
  }
  const std::string name = collectionNameMember(body, "targetName");
  if (sourceRole < Role::Admin) throw http::ApiError(403, "admin_required");
  return {createCollection(conn, userId, name), true};
}

http::Response bulkMoveOrCopy(Call& call, bool move) {
  const std::string& source = call.req.params[0];
  const Role role = games::requireCollectionRole(call.conn, source, call.user.id, move ? Role::Editor : Role::Reader);
  const auto body = call.body();
  const auto ids = gamesOf(call.conn, source, body);
  const auto [target, created] = editTransaction(call.conn, [&] {
    Target t = bulkTarget(call.conn, source, role, call.user.id, body);
    if (move)
      games::moveGames(call.conn, ids, t.id);
    else
      games::copyGames(call.conn, ids, t.id);
    return t;
  });
  return http::Response::json(200, boost::json::object{{move ? "moved" : "copied", ids.size()},
                                                       {"targetId", target},
                                                       {"targetName", collectionName(call.conn, target)},
                                                       {"created", created}});
}

http::Response bulkMove(Call& call) { return bulkMoveOrCopy(call, true); }
http::Response bulkCopy(Call& call) { return bulkMoveOrCopy(call, false); }

// --- splitting -----------------------------------------------------------------------------------------------

// One new collection per distinct event (blank events together under "?"); the original is left empty.
http::Response splitByEvent(Call& call) {
  const std::string& source = call.req.params[0];
  games::requireCollectionRole(call.conn, source, call.user.id, Role::Editor);
  const auto counts = db::transaction(call.conn, [&] {
    auto events = call.conn.query(
        "SELECT coalesce(nullif(btrim(event), ''), '?') AS name, array_agg(id ORDER BY id)::text "
        "FROM games WHERE collection_id = $1::bigint AND deleted_at IS NULL GROUP BY 1 ORDER BY 1",
        {source});
    long long moved = 0;
    for (int i = 0; i < events.rows(); ++i) {
      const std::string made = createCollection(call.conn, call.user.id, events.text(i, 0).substr(0, 120));
      moved += call.conn.query("UPDATE games SET collection_id = $2::bigint, updated_at = now() "
                           "WHERE id = ANY($1::bigint[]) RETURNING id",
                           {events.text(i, 1), made})
                   .rows();
    }
    return std::pair<long long, long long>(events.rows(), moved);
  });
  return http::Response::json(200, boost::json::object{{"collections", counts.first}, {"games", counts.second}});
}

// Games with no rating at all are analyses: they move to "<name> · Anàlisis".
http::Response splitAnnotations(Call& call) {
  const std::string& source = call.req.params[0];
  games::requireCollectionRole(call.conn, source, call.user.id, Role::Editor);
  const auto answer = db::transaction(call.conn, [&] {
    auto ids = call.conn.query("SELECT coalesce(array_agg(id ORDER BY id), '{}')::text, count(*) FROM games "
                           "WHERE collection_id = $1::bigint AND deleted_at IS NULL "
                           "AND white_elo IS NULL AND black_elo IS NULL",
                           {source});
    boost::json::object out{{"moved", ids.integer(0, 1)}, {"targetId", nullptr}, {"targetName", nullptr}};
    if (ids.integer(0, 1) == 0) return out;
    const std::string name = collectionName(call.conn, source) + " · Anàlisis";
    const std::string made = createCollection(call.conn, call.user.id, name);
    call.conn.query("UPDATE games SET collection_id = $2::bigint, updated_at = now() WHERE id = ANY($1::bigint[])",
                {ids.text(0, 0), made});
    out["targetId"] = made;
    out["targetName"] = name;
    return out;
  });
  return http::Response::json(200, answer);
}

// --- game data ------------------------------------------------------------------------------------------------

http::Response computeEco(Call& call) {
  const std::string& id = call.req.params[0];
  games::requireCollectionRole(call.conn, id, call.user.id, Role::Editor);
  const auto body = call.optionalBody();
  const bool overwrite = flagMember(body, "overwrite");
  auto rows = call.conn.query(
      "SELECT g.id, g.starting_fen, t.nodes, g.eco, g.opening, g.variation FROM games g "
      "LEFT JOIN game_trees t ON t.game_id = g.id "
      "WHERE g.collection_id = $1::bigint AND g.deleted_at IS NULL AND ($2::boolean OR g.eco IS NULL) ORDER BY g.id",
      {id, overwrite ? "true" : "false"});
  long long updated = 0;
  db::transaction(call.conn, [&] {
    for (int i = 0; i < rows.rows(); ++i) {
      const auto nodes = rows.isNull(i, 2) ? chess::NodeList{} : games::decodeTree(rows.bytes(i, 2));
      const auto found = games::classifyEco(nodes, rows.optText(i, 1));
      if (!found) continue;
      // The table's names are "Opening: Variation".
      const auto colon = found->name.find(": ");
      const std::string opening = found->name.substr(0, colon);
      const std::optional<std::string> variation =
          colon == std::string::npos ? std::nullopt : std::optional<std::string>(found->name.substr(colon + 2));
      if (rows.optText(i, 3) == found->code && rows.optText(i, 4) == opening && rows.optText(i, 5) == variation)
        continue;
      call.conn.query("UPDATE games SET eco = $2, opening = $3, variation = $4, updated_at = now() WHERE id = $1::bigint",
                  {rows.text(i, 0), found->code, opening, variation ? db::Param(*variation) : db::Param()});
      ++updated;
    }
  });
  return http::Response::json(200, boost::json::object{{"updated", updated}, {"total", rows.rows()}});
}

// Player names of games with a FIDE id, made the same: the spelling this server holds most often
// for that id (the longest among equals). There is no official FIDE list here, so ids are never
// looked up elsewhere and none counts as unresolved.
http::Response normalizePlayers(Call& call) {
  const std::string& id = call.req.params[0];
  games::requireCollectionRole(call.conn, id, call.user.id, Role::Editor);
  const auto answer = db::transaction(call.conn, [&] {
    const long long total = call.conn.query("SELECT count(*) FROM games WHERE collection_id = $1::bigint AND deleted_at IS NULL "
                                        "AND (white_fide_id IS NOT NULL OR black_fide_id IS NOT NULL)",
                                        {id})
                                .integer(0, 0);
    // Each FIDE id's name is the rating list's when it holds the id, else the spelling most of this
    // collection's games give it: never one read from other people's collections.
    auto rows = call.conn.query(
        "WITH names AS ( "
        "  SELECT white_fide_id AS fide, white AS name FROM games WHERE collection_id = $1::bigint AND deleted_at IS NULL "
        "    AND white_fide_id IS NOT NULL AND white <> '?' "
        "  UNION ALL SELECT black_fide_id, black FROM games WHERE collection_id = $1::bigint AND deleted_at IS NULL "
        "    AND black_fide_id IS NOT NULL AND black <> '?'), "
        "spelled AS ( "
        "  SELECT DISTINCT ON (fide) fide, name FROM names GROUP BY fide, name "
        "  ORDER BY fide, count(*) DESC, length(name) DESC, name), "
        "canonical AS ( "
        "  SELECT s.fide, coalesce(f.name, s.name) AS name FROM spelled s "
        "  LEFT JOIN fide_players f ON s.fide ~ '^[0-9]{1,12}$' AND f.fide_id = s.fide::bigint), "
        "white_done AS ( "
        "  UPDATE games g SET white = c.name, updated_at = now() FROM canonical c "
        "  WHERE g.collection_id = $1::bigint AND g.deleted_at IS NULL AND g.white_fide_id = c.fide AND g.white <> c.name "
        "  RETURNING g.id), "
        "black_done AS ( "
        "  UPDATE games g SET black = c.name, updated_at = now() FROM canonical c "
        "  WHERE g.collection_id = $1::bigint AND g.deleted_at IS NULL AND g.black_fide_id = c.fide AND g.black <> c.name "
        "  RETURNING g.id) "
        "SELECT count(*) FROM (SELECT id FROM white_done UNION SELECT id FROM black_done) changed",
        {id});
    return boost::json::object{{"updated", rows.integer(0, 0)}, {"total", total}, {"notFound", 0}};
  });
  return http::Response::json(200, answer);
}

// Rebuilds the position index of every game of the collection from its stored tree.
http::Response rebuildIndex(Call& call) {
  const std::string& id = call.req.params[0];
  games::requireCollectionRole(call.conn, id, call.user.id, Role::Editor);
  auto rows = call.conn.query("SELECT id FROM games WHERE collection_id = $1::bigint ORDER BY id", {id});
  db::transaction(call.conn, [&] {
    // The explorer's stored counts of the collection go too, and are made again as positions are read.
    call.conn.query("SELECT position_moves_forget($1::bigint)", {id});
    for (int i = 0; i < rows.rows(); ++i) games::reindexGame(call.conn, rows.text(i, 0), games::loadTree(call.conn, rows.text(i, 0)));
  });
  return http::Response::json(200, boost::json::object{{"games", rows.rows()}});
}

// --- merged tree ----------------------------------------------------------------------------------------------

// The main lines of the chosen games merged into one tree from the standard start: each node counts
// the games that reach it, siblings are ordered by that count, and the most played path is the main
// line. Games from another starting position are left out (`skipped`).
http::Response gamesTree(Call& call) {
  const auto body = call.body();
  std::vector<std::string> ids;
  if (body.contains("collectionId") && !body.at("collectionId").is_null()) {
    const std::string collection = idMember(body, "collectionId", "collection_not_found");
    games::requireCollectionRole(call.conn, collection, call.user.id, Role::Reader);
    auto rows = call.conn.query("SELECT id FROM games WHERE collection_id = $1::bigint AND deleted_at IS NULL ORDER BY id "
                            "LIMIT $2::bigint",
                            {collection, std::to_string(kMaxTreeGames + 1)});
    for (int i = 0; i < rows.rows(); ++i) ids.push_back(rows.text(i, 0));
  } else {
    // Counted before each game's access is checked: a long list must not cost one query per id first.
    const auto listed = idList(body, "ids", "invalid_game_ids");
    if (listed.size() > kMaxTreeGames) throw http::ApiError(400, "too_many_games");
    for (const auto& id : listed) ids.push_back(games::requireGameRole(call.conn, id, call.user.id, Role::Reader).gameId);
  }
  if (ids.size() > kMaxTreeGames) throw http::ApiError(400, "too_many_games");

  chess::MainLinesMerger merger;
  long long skipped = 0;
  for (const auto& id : ids) {
    auto start = call.conn.query("SELECT starting_fen FROM games WHERE id = $1::bigint", {id});
    if (!start.isNull(0, 0) && !chess::samePosition(start.text(0, 0), chess::START_FEN)) {
      ++skipped;
      continue;
    }
    merger.add(games::loadTree(call.conn, id));
  }
  const chess::MainLinesTree tree = merger.tree();
  boost::json::array out;
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    boost::json::object node = games::nodeJson(tree.nodes[i]);
    node["games"] = tree.games[i];
    out.push_back(std::move(node));
  }
  return http::Response::json(200, boost::json::object{{"nodes", std::move(out)},
                                                       {"games", tree.total},
                                                       {"skipped", skipped}});
}

}  // namespace

void registerCollectionToolRoutes(http::Router& router, Context& ctx) {
  router.add("POST", "/api/collections/{id}/games", onCollection(ctx, Role::Editor, createGame));
  router.add("POST", "/api/collections/{id}/bulk-delete", onCollection(ctx, Role::Editor, bulkDelete));
  router.add("POST", "/api/collections/{id}/bulk-update", onCollection(ctx, Role::Editor, bulkUpdate));
  router.add("POST", "/api/collections/{id}/bulk-move", clientEdit(ctx, bulkMove, EditSubject::ListedGames));
  router.add("POST", "/api/collections/{id}/bulk-copy", clientEdit(ctx, bulkCopy, EditSubject::ListedGames));
  router.add("POST", "/api/collections/{id}/split-by-event", signedIn(ctx, splitByEvent));
  router.add("POST", "/api/collections/{id}/split-annotations", signedIn(ctx, splitAnnotations));
  router.add("POST", "/api/collections/{id}/compute-eco", signedIn(ctx, computeEco));
  router.add("POST", "/api/collections/{id}/normalize-players", signedIn(ctx, normalizePlayers));
  router.add("POST", "/api/collections/{id}/duck-rebuild", signedIn(ctx, rebuildIndex));
  router.add("POST", "/api/games/tree", signedIn(ctx, gamesTree));
}

}  // namespace vesklar::api
