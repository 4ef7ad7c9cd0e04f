// Work on many games of a collection at once: new games, bulk delete / edit / move / copy, splitting
// a collection, the duplicate finders, ECO codes, player names, the position index, and the merged
// tree of a set of games. The rules are written down in docs/collections.md.

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "api/collections.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "db/sql_text.h"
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

namespace vesklar::api {

std::optional<std::string> readGameDate(const std::string& typed);  // game_actions.cpp

using games::Role;

namespace {

constexpr std::size_t kDuplicateSample = 50;
constexpr std::size_t kMaxTreeGames = 2000;
// Across sources only the moves, date and result are compared: shorter games repeat too often.
constexpr std::size_t kCrossSourceMinPlies = 20;

// --- new game ----------------------------------------------------------------------------------------------

http::Response createGame(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  games::requireCollectionRole(*conn, req.params[0], user.id, Role::Editor);
  const auto body = req.body.empty() ? boost::json::object{} : parseBody(req);
  games::GameHeaders headers;
  if (auto white = textMember(body, "white", 200, "invalid_header"); white && !white->empty()) headers.white = *white;
  if (auto black = textMember(body, "black", 200, "invalid_header"); black && !black->empty()) headers.black = *black;
  if (auto result = textMember(body, "result", 10, "invalid_result"); result && !result->empty()) {
    if (*result != "1-0" && *result != "0-1" && *result != "1/2-1/2" && *result != "*")
      throw http::ApiError(400, "invalid_result");
    headers.result = *result;
  }
  if (auto fen = textMember(body, "startingFen", 200, "invalid_fen"); fen && !fen->empty()) {
    const std::string start = chess::normaliseStartFen(chess::completeFen(*fen));
    if (!chess::validateFen(start).ok) throw http::ApiError(400, "invalid_fen");
    if (!chess::samePosition(start, chess::START_FEN)) headers.startingFen = start;
  }
  const auto made = games::insertGame(*conn, req.params[0], headers, {});
  return http::Response::json(201, boost::json::object{{"id", made.gameId}});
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

http::Response bulkDelete(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  games::requireCollectionRole(*conn, req.params[0], user.id, Role::Editor);
  const auto ids = gamesOf(*conn, req.params[0], parseBody(req));
  auto rows = conn->query("UPDATE games SET deleted_at = now() WHERE id = ANY($1::bigint[]) AND deleted_at IS NULL RETURNING id",
                          {db::arrayLiteral(ids)});
  return http::Response::json(200, boost::json::object{{"deleted", rows.rows()}});
}

// Tournament details for several games: only the fields filled in are written.
http::Response bulkUpdate(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  games::requireCollectionRole(*conn, req.params[0], user.id, Role::Editor);
  const auto body = parseBody(req);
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
  const auto ids = gamesOf(*conn, req.params[0], body);
  std::string sql = "UPDATE games SET updated_at = now()";
  for (const auto& s : sets) sql += ", " + s;
  sql += " WHERE id = $1::bigint";
  db::transaction(*conn, [&] {
    for (const auto& id : ids) {
      const auto locked = games::lockGame(*conn, id);
      games::keepVersion(*conn, id, user.id, games::VersionKind::Daily, &locked);
      params[0] = id;
      conn->query(sql, params);
      conn->query("UPDATE games SET content_hash = $2 WHERE id = $1::bigint",
                  {id, games::contentHash(games::loadHeaders(*conn, id), locked.nodes)});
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

http::Response bulkMoveOrCopy(Context& ctx, http::Request& req, bool move) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const std::string& source = req.params[0];
  const Role role = games::requireCollectionRole(*conn, source, user.id, move ? Role::Editor : Role::Reader);
  const auto body = parseBody(req);
  const auto ids = gamesOf(*conn, source, body);
  const auto [target, created] = db::transaction(*conn, [&] {
    Target t = bulkTarget(*conn, source, role, user.id, body);
    if (move)
      games::moveGames(*conn, ids, t.id);
    else
      games::copyGames(*conn, ids, t.id);
    return t;
  });
  return http::Response::json(200, boost::json::object{{move ? "moved" : "copied", ids.size()},
                                                       {"targetId", target},
                                                       {"targetName", collectionName(*conn, target)},
                                                       {"created", created}});
}

http::Response bulkMove(Context& ctx, http::Request& req) { return bulkMoveOrCopy(ctx, req, true); }
http::Response bulkCopy(Context& ctx, http::Request& req) { return bulkMoveOrCopy(ctx, req, false); }

// --- splitting -----------------------------------------------------------------------------------------------

// One new collection per distinct event (blank events together under "?"); the original is left empty.
http::Response splitByEvent(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const std::string& source = req.params[0];
  games::requireCollectionRole(*conn, source, user.id, Role::Editor);
  const auto counts = db::transaction(*conn, [&] {
    auto events = conn->query(
        "SELECT coalesce(nullif(btrim(event), ''), '?') AS name, array_agg(id ORDER BY id)::text "
        "FROM games WHERE collection_id = $1::bigint AND deleted_at IS NULL GROUP BY 1 ORDER BY 1",
        {source});
    long long moved = 0;
    for (int i = 0; i < events.rows(); ++i) {
      const std::string made = createCollection(*conn, user.id, events.text(i, 0).substr(0, 120));
      moved += conn->query("UPDATE games SET collection_id = $2::bigint, updated_at = now() "
                           "WHERE id = ANY($1::bigint[]) RETURNING id",
                           {events.text(i, 1), made})
                   .rows();
    }
    return std::pair<long long, long long>(events.rows(), moved);
  });
  return http::Response::json(200, boost::json::object{{"collections", counts.first}, {"games", counts.second}});
}

// Games with no rating at all are analyses: they move to "<name> · Anàlisis".
http::Response splitAnnotations(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const std::string& source = req.params[0];
  games::requireCollectionRole(*conn, source, user.id, Role::Editor);
  const auto answer = db::transaction(*conn, [&] {
    auto ids = conn->query("SELECT coalesce(array_agg(id ORDER BY id), '{}')::text, count(*) FROM games "
                           "WHERE collection_id = $1::bigint AND deleted_at IS NULL "
                           "AND white_elo IS NULL AND black_elo IS NULL",
                           {source});
    boost::json::object out{{"moved", ids.integer(0, 1)}, {"targetId", nullptr}, {"targetName", nullptr}};
    if (ids.integer(0, 1) == 0) return out;
    const std::string name = collectionName(*conn, source) + " · Anàlisis";
    const std::string made = createCollection(*conn, user.id, name);
    conn->query("UPDATE games SET collection_id = $2::bigint, updated_at = now() WHERE id = ANY($1::bigint[])",
                {ids.text(0, 0), made});
    out["targetId"] = made;
    out["targetName"] = name;
    return out;
  });
  return http::Response::json(200, answer);
}

// --- duplicates -------------------------------------------------------------------------------------------------

struct GameFacts {
  std::string id, white, black, event, gameDate, result, whiteFide, blackFide, startingFen;
  long long moveCount = 0, nodeCount = 0;
  std::string mainLine;  // UCI moves of the main line
  std::size_t plies = 0;
};

// A folded name without spaces and punctuation: "Karpov,  A" and "karpov, a" are one player.
std::string compactName(const std::string& folded) {
  std::string out;
  for (char c : folded)
    if (static_cast<unsigned char>(c) >= 0x80 || std::isalnum(static_cast<unsigned char>(c))) out.push_back(c);
  return out;
}

// The live games of a collection with what the duplicate rules compare; names folded as the search is.
std::vector<GameFacts> gameFacts(db::Connection& conn, const std::string& collectionId) {
  auto rows = conn.query(
      "SELECT g.id, vesklar_fold(g.white), vesklar_fold(g.black), coalesce(g.event, ''), coalesce(g.game_date, ''), "
      "       g.result, coalesce(g.white_fide_id, ''), coalesce(g.black_fide_id, ''), coalesce(g.starting_fen, ''), "
      "       g.move_count, g.move_count + g.variant_move_count, t.nodes "
      "FROM games g LEFT JOIN game_trees t ON t.game_id = g.id "
      "WHERE g.collection_id = $1::bigint AND g.deleted_at IS NULL ORDER BY g.id",
      {collectionId});
  std::vector<GameFacts> out;
  out.reserve(rows.rows());
  for (int i = 0; i < rows.rows(); ++i) {
    GameFacts f{rows.text(i, 0), compactName(rows.text(i, 1)), compactName(rows.text(i, 2)), rows.text(i, 3), rows.text(i, 4), rows.text(i, 5),
                rows.text(i, 6), rows.text(i, 7), rows.text(i, 8), rows.integer(i, 9), rows.integer(i, 10), {}, 0};
    if (!rows.isNull(i, 11)) {
      auto nodes = games::decodeTree(rows.bytes(i, 11));
      std::vector<const chess::Node*> line;
      for (const auto& n : nodes)
        if (n.isMainLine) line.push_back(&n);
      std::sort(line.begin(), line.end(), [](const chess::Node* a, const chess::Node* b) {
        return a->moveNumber != b->moveNumber ? a->moveNumber < b->moveNumber : a->isWhiteMove > b->isWhiteMove;
      });
      for (const auto* n : line) f.mainLine += n->moveUci + " ";
      f.plies = line.size();
    }
    out.push_back(std::move(f));
  }
  return out;
}

struct DuplicatePair {
  const GameFacts* keep;
  const GameFacts* remove;
};

// The game with more moves (variations included) is kept; among equals the older one.
bool keepsBefore(const GameFacts& a, const GameFacts& b) {
  if (a.nodeCount != b.nodeCount) return a.nodeCount > b.nodeCount;
  return std::stoll(a.id) < std::stoll(b.id);
}

// Groups games by a key (empty: not compared) and pairs every other game of a group with the best one.
template <class KeyFn>
std::vector<DuplicatePair> pairByKey(const std::vector<GameFacts>& facts, KeyFn key) {
  std::map<std::string, std::vector<const GameFacts*>> groups;
  for (const auto& f : facts)
    if (auto k = key(f); !k.empty()) groups[k].push_back(&f);
  std::vector<DuplicatePair> pairs;
  for (auto& [k, group] : groups) {
    if (group.size() < 2) continue;
    std::sort(group.begin(), group.end(), [](const GameFacts* a, const GameFacts* b) { return keepsBefore(*a, *b); });
    for (std::size_t i = 1; i < group.size(); ++i) pairs.push_back({group[0], group[i]});
  }
  return pairs;
}

boost::json::object pairSide(const GameFacts& f, db::Connection& conn) {
  auto rows = conn.query("SELECT white, black, event, game_date FROM games WHERE id = $1::bigint", {f.id});
  return {{"id", f.id},
          {"white", rows.text(0, 0)},
          {"black", rows.text(0, 1)},
          {"moveCount", f.moveCount},
          {"event", rows.isNull(0, 2) ? boost::json::value(nullptr) : boost::json::value(rows.text(0, 2))},
          {"gameDate", rows.isNull(0, 3) ? boost::json::value(nullptr) : boost::json::value(rows.text(0, 3))}};
}

// Dry run: the pairs (all of them, or a sample) and their number; applied: the removed games go to
// the recycle bin. Nothing here refreshes statistics in the background.
http::Response duplicateAnswer(db::Connection& conn, const std::vector<DuplicatePair>& pairs, bool apply,
                               const char* listKey, std::size_t listLimit) {
  if (apply) {
    std::vector<std::string> ids;
    for (const auto& p : pairs) ids.push_back(p.remove->id);
    auto rows = conn.query("UPDATE games SET deleted_at = now() WHERE id = ANY($1::bigint[]) AND deleted_at IS NULL "
                           "RETURNING id",
                           {db::arrayLiteral(ids)});
    return http::Response::json(200, boost::json::object{{"removed", rows.rows()}, {"refreshing", false}});
  }
  boost::json::array list;
  for (std::size_t i = 0; i < pairs.size() && i < listLimit; ++i)
    list.push_back(boost::json::object{{"keep", pairSide(*pairs[i].keep, conn)}, {"remove", pairSide(*pairs[i].remove, conn)}});
  return http::Response::json(200, boost::json::object{{listKey, std::move(list)}, {"duplicates", pairs.size()}});
}

std::string sameGameKey(const GameFacts& f) {
  if (f.plies == 0) return {};
  return f.white + '\n' + f.black + '\n' + f.startingFen + '\n' + f.mainLine;
}

// A duplicate tool over the collection's games: listing the pairs needs reading, removing needs editing.
template <class FindPairs>
http::Response duplicateTool(Context& ctx, http::Request& req, const char* listKey, std::size_t listLimit,
                             FindPairs findPairs) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const auto body = req.body.empty() ? boost::json::object{} : parseBody(req);
  const bool apply = flagMember(body, "apply");
  games::requireCollectionRole(*conn, req.params[0], user.id, apply ? Role::Editor : Role::Reader);
  const auto facts = gameFacts(*conn, req.params[0]);  // the pairs point into it
  return duplicateAnswer(*conn, findPairs(facts), apply, listKey, listLimit);
}

http::Response checkDuplicates(Context& ctx, http::Request& req) {
  return duplicateTool(ctx, req, "pairs", SIZE_MAX,
                       [](const std::vector<GameFacts>& facts) { return pairByKey(facts, sameGameKey); });
}

bool fideCompatible(const std::string& a, const std::string& b) { return a.empty() || b.empty() || a == b; }

// The same game from two sources: same moves, same complete date, same result, and FIDE ids that do
// not contradict each other; names may be spelled differently.
http::Response dedupeCrossSource(Context& ctx, http::Request& req) {
  return duplicateTool(ctx, req, "sample", kDuplicateSample, [](const std::vector<GameFacts>& facts) {
    auto candidates = pairByKey(facts, [](const GameFacts& f) {
      if (f.plies < kCrossSourceMinPlies || f.gameDate.size() != 10 || f.gameDate.find('?') != std::string::npos)
        return std::string();
      return f.gameDate + '\n' + f.result + '\n' + f.startingFen + '\n' + f.mainLine;
    });
    std::vector<DuplicatePair> pairs;
    for (const auto& p : candidates)
      if (fideCompatible(p.keep->whiteFide, p.remove->whiteFide) && fideCompatible(p.keep->blackFide, p.remove->blackFide))
        pairs.push_back(p);
    return pairs;
  });
}

// The games of this collection that the other one also holds (same players and moves) are removed
// here; the other collection's copy is always kept.
http::Response dedupeAgainst(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const auto body = parseBody(req);
  const bool apply = flagMember(body, "apply");
  const std::string& id = req.params[0];
  games::requireCollectionRole(*conn, id, user.id, apply ? Role::Editor : Role::Reader);
  const std::string other = idMember(body, "otherId", "invalid_target");
  if (other == id) throw http::ApiError(400, "same_collection");
  games::requireCollectionRole(*conn, other, user.id, Role::Reader);
  const auto theirs = gameFacts(*conn, other);
  std::map<std::string, const GameFacts*> kept;
  for (const auto& f : theirs)
    if (auto k = sameGameKey(f); !k.empty()) kept.emplace(k, &f);
  const auto mine = gameFacts(*conn, id);
  std::vector<DuplicatePair> pairs;
  for (const auto& f : mine)
    if (auto found = kept.find(sameGameKey(f)); found != kept.end() && !sameGameKey(f).empty())
      pairs.push_back({found->second, &f});
  return duplicateAnswer(*conn, pairs, apply, "sample", kDuplicateSample);
}

// --- game data ------------------------------------------------------------------------------------------------

http::Response computeEco(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const std::string& id = req.params[0];
  games::requireCollectionRole(*conn, id, user.id, Role::Editor);
  const auto body = req.body.empty() ? boost::json::object{} : parseBody(req);
  const bool overwrite = flagMember(body, "overwrite");
  auto rows = conn->query(
      "SELECT g.id, g.starting_fen, t.nodes, g.eco, g.opening, g.variation FROM games g "
      "LEFT JOIN game_trees t ON t.game_id = g.id "
      "WHERE g.collection_id = $1::bigint AND g.deleted_at IS NULL AND ($2::boolean OR g.eco IS NULL) ORDER BY g.id",
      {id, overwrite ? "true" : "false"});
  long long updated = 0;
  db::transaction(*conn, [&] {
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
      conn->query("UPDATE games SET eco = $2, opening = $3, variation = $4, updated_at = now() WHERE id = $1::bigint",
                  {rows.text(i, 0), found->code, opening, variation ? db::Param(*variation) : db::Param()});
      ++updated;
    }
  });
  return http::Response::json(200, boost::json::object{{"updated", updated}, {"total", rows.rows()}});
}

// Player names of games with a FIDE id, made the same: the spelling this server holds most often
// for that id (the longest among equals). There is no official FIDE list here, so ids are never
// looked up elsewhere and none counts as unresolved.
http::Response normalizePlayers(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const std::string& id = req.params[0];
  games::requireCollectionRole(*conn, id, user.id, Role::Editor);
  const auto answer = db::transaction(*conn, [&] {
    const long long total = conn->query("SELECT count(*) FROM games WHERE collection_id = $1::bigint AND deleted_at IS NULL "
                                        "AND (white_fide_id IS NOT NULL OR black_fide_id IS NOT NULL)",
                                        {id})
                                .integer(0, 0);
    auto rows = conn->query(
        "WITH names AS ( "
        "  SELECT white_fide_id AS fide, white AS name FROM games WHERE white_fide_id IS NOT NULL AND white <> '?' "
        "  UNION ALL SELECT black_fide_id, black FROM games WHERE black_fide_id IS NOT NULL AND black <> '?'), "
        "canonical AS ( "
        "  SELECT DISTINCT ON (fide) fide, name FROM names GROUP BY fide, name "
        "  ORDER BY fide, count(*) DESC, length(name) DESC, name), "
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
http::Response rebuildIndex(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const std::string& id = req.params[0];
  games::requireCollectionRole(*conn, id, user.id, Role::Editor);
  auto rows = conn->query("SELECT id FROM games WHERE collection_id = $1::bigint ORDER BY id", {id});
  db::transaction(*conn, [&] {
    for (int i = 0; i < rows.rows(); ++i) games::reindexGame(*conn, rows.text(i, 0), games::loadTree(*conn, rows.text(i, 0)));
  });
  return http::Response::json(200, boost::json::object{{"games", rows.rows()}});
}

// --- merged tree ----------------------------------------------------------------------------------------------

// The main lines of the chosen games merged into one tree from the standard start: each node counts
// the games that reach it, siblings are ordered by that count, and the most played path is the main
// line. Games from another starting position are left out (`skipped`).
http::Response gamesTree(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const auto body = parseBody(req);
  std::vector<std::string> ids;
  if (body.contains("collectionId") && !body.at("collectionId").is_null()) {
    const std::string collection = idMember(body, "collectionId", "collection_not_found");
    games::requireCollectionRole(*conn, collection, user.id, Role::Reader);
    auto rows = conn->query("SELECT id FROM games WHERE collection_id = $1::bigint AND deleted_at IS NULL ORDER BY id "
                            "LIMIT $2::bigint",
                            {collection, std::to_string(kMaxTreeGames + 1)});
    for (int i = 0; i < rows.rows(); ++i) ids.push_back(rows.text(i, 0));
  } else {
    for (const auto& id : idList(body, "ids", "invalid_game_ids")) ids.push_back(games::requireGameRole(*conn, id, user.id, Role::Reader).gameId);
  }
  if (ids.size() > kMaxTreeGames) throw http::ApiError(400, "too_many_games");

  chess::MainLinesMerger merger;
  long long skipped = 0;
  for (const auto& id : ids) {
    auto start = conn->query("SELECT starting_fen FROM games WHERE id = $1::bigint", {id});
    if (!start.isNull(0, 0) && !chess::samePosition(start.text(0, 0), chess::START_FEN)) {
      ++skipped;
      continue;
    }
    merger.add(games::loadTree(*conn, id));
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
  router.add("POST", "/api/collections/{id}/games", endpoint(ctx, createGame));
  router.add("POST", "/api/collections/{id}/bulk-delete", endpoint(ctx, bulkDelete));
  router.add("POST", "/api/collections/{id}/bulk-update", endpoint(ctx, bulkUpdate));
  router.add("POST", "/api/collections/{id}/bulk-move", endpoint(ctx, bulkMove));
  router.add("POST", "/api/collections/{id}/bulk-copy", endpoint(ctx, bulkCopy));
  router.add("POST", "/api/collections/{id}/split-by-event", endpoint(ctx, splitByEvent));
  router.add("POST", "/api/collections/{id}/split-annotations", endpoint(ctx, splitAnnotations));
  router.add("POST", "/api/collections/{id}/check-duplicates", endpoint(ctx, checkDuplicates));
  router.add("POST", "/api/collections/{id}/dedupe-cross-source", endpoint(ctx, dedupeCrossSource));
  router.add("POST", "/api/collections/{id}/dedupe-against", endpoint(ctx, dedupeAgainst));
  router.add("POST", "/api/collections/{id}/compute-eco", endpoint(ctx, computeEco));
  router.add("POST", "/api/collections/{id}/normalize-players", endpoint(ctx, normalizePlayers));
  router.add("POST", "/api/collections/{id}/duck-rebuild", endpoint(ctx, rebuildIndex));
  router.add("POST", "/api/games/tree", endpoint(ctx, gamesTree));
}

}  // namespace vesklar::api
