// Starter repertoires and exercise packs (cloud): the catalogue compiled in from data/packs/, each
// item taken becoming a collection of the user's; and a starter repertoire built from the user's own
// games (both modes).

#include <boost/json.hpp>

#include <algorithm>
#include <set>

#include "api/collections.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"
#include "games/pgn_import.h"
#include "games/tree_store.h"
#include "packs/catalogue.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/main_lines.h"
#include "vesklar/chess/pgn_writer.h"

namespace vesklar::api {

namespace {

namespace json = boost::json;
using games::Role;
using http::ApiError;

constexpr const char* kCloudSession = "cloud_session";
constexpr const char* kStarter = "starter";
constexpr const char* kExercises = "exercises";
constexpr int kMinDepth = 2, kMaxDepth = 40, kDefaultDepth = 12;
constexpr std::size_t kMaxPlayerNames = 20;
constexpr std::size_t kMaxFromGames = 20000;

// The collection a user took for a catalogue item, while it exists.
std::optional<std::string> takenCollection(db::Connection& conn, const std::string& userId, const char* kind,
                                           const std::string& key) {
  auto rows = conn.query(
      "SELECT p.collection_id::text FROM pack_collections p JOIN collections c ON c.id = p.collection_id "
      "WHERE p.user_id = $1::bigint AND p.kind = $2 AND p.key = $3",
      {userId, kind, key});
  if (rows.empty()) return std::nullopt;
  return rows.text(0, 0);
}

long long gameCount(db::Connection& conn, const std::string& collectionId) {
  return conn.query("SELECT count(*) FROM games WHERE collection_id = $1::bigint AND deleted_at IS NULL", {collectionId})
      .integer(0, 0);
}

// Every game of a PGN text into the collection; the number stored.
long long importAll(db::Connection& conn, const std::string& collectionId, const std::string& pgn) {
  long long stored = 0;
  chess::PgnStreamReader reader({}, chess::PgnEncoding::Utf8, [&](chess::PgnGame& game) {
    if (!games::isGame(game) || game.illegalMove) throw std::runtime_error("a catalogue game does not read");
    games::importOneGame(conn, collectionId, game, std::nullopt);
    ++stored;
    return true;
  });
  reader.feed(pgn.data(), pgn.size());
  reader.finish();
  return stored;
}

// The `keys` member: a list of known keys, each once; 400 invalid_keys or 404 pack_not_found before
// anything is made.
template <class Item>
std::vector<const Item*> itemsNamed(const json::object& body, const std::vector<Item>& catalogue) {
  const auto* value = body.if_contains("keys");
  if (!value || !value->is_array() || value->as_array().empty() || value->as_array().size() > catalogue.size())
    throw ApiError(400, "invalid_keys");
  std::vector<const Item*> out;
  std::set<std::string> seen;
  for (const auto& k : value->as_array()) {
    if (!k.is_string()) throw ApiError(400, "invalid_keys");
    const std::string key(k.as_string());
    const auto found = std::find_if(catalogue.begin(), catalogue.end(), [&](const Item& i) { return i.key == key; });
    if (found == catalogue.end()) throw ApiError(404, "pack_not_found");
    if (seen.insert(key).second) out.push_back(&*found);
  }
  return out;
}

// Takes each item once: a key already taken (and its collection still there) answers that collection
// again, so an add sent twice, or retried after a failure on the way back, makes nothing twice.
template <class Item, class Make>
json::array takeItems(Call& call, const char* kind, const std::vector<const Item*>& items, Make make) {
  return db::transaction(call.conn, [&] {
    // One add of a user at a time: two at once cannot both find a key free.
    call.conn.query("SELECT 1 FROM users WHERE id = $1::bigint FOR UPDATE", {call.user.id});
    json::array added;
    for (const Item* item : items) {
      auto collection = takenCollection(call.conn, call.user.id, kind, item->key);
      const bool already = collection.has_value();
      if (!collection) {
        collection = make(*item);
        call.conn.query(
            "INSERT INTO pack_collections (user_id, kind, key, collection_id) VALUES ($1::bigint, $2, $3, $4::bigint) "
            "ON CONFLICT (user_id, kind, key) DO UPDATE SET collection_id = EXCLUDED.collection_id, created_at = now()",
            {call.user.id, kind, item->key, *collection});
      }
      added.push_back(json::object{{"key", item->key},
                                   {"collectionId", *collection},
                                   {"name", collectionName(call.conn, *collection)},
                                   {"games", gameCount(call.conn, *collection)},
                                   {"already", already}});
    }
    return added;
  });
}

std::string language(const Call& call) {
  const auto lang = call.req.queryParam("lang");
  return lang && !lang->empty() ? *lang : call.req.language;
}

// --- starter repertoires ---------------------------------------------------------------------------------

// GET /starter-repertoires?lang=: the catalogue with the collection each one became for the caller.
http::Response starterList(Call& call) {
  const std::string lang = language(call);
  json::array out;
  for (const auto& r : packs::starterRepertoires()) {
    const auto mine = takenCollection(call.conn, call.user.id, kStarter, r.key);
    out.push_back(json::object{{"key", r.key},
                               {"side", r.side},
                               {"level", r.level},
                               {"title", packs::titleIn(r.titles, lang)},
                               {"lines", r.lines.size()},
                               {"games", r.lines.size()},
                               {"myCollectionId", mine ? json::value(*mine) : json::value(nullptr)},
                               {"status", mine ? "added" : "none"}});
  }
  return http::Response::json(200, out);
}

// POST /starter-repertoires/add {keys, lang}: each a repertoire collection of its side, one game a line.
http::Response starterAdd(Call& call) {
  const auto body = call.body();
  const auto items = itemsNamed(body, packs::starterRepertoires());
  const std::string lang = optionalString(body, "lang", "invalid_language").value_or(call.req.language);
  auto added = takeItems(call, kStarter, items, [&](const packs::StarterRepertoire& r) {
    const std::string id = createCollection(call.conn, call.user.id, packs::titleIn(r.titles, lang),
                                            {r.side == "white" ? "repertoire_white" : "repertoire_black"});
    importAll(call.conn, id, packs::starterPgn(r));
    return id;
  });
  return http::Response::json(200, json::object{{"added", std::move(added)}, {"editable", true}});
}

// POST /starter-repertoires/from-games {collectionId, side, myPlayerNames, depth?, minGames?, name?}:
// the caller's games of one side in a collection, their main lines merged as /games/tree merges them,
// cut at `depth` plies and kept where at least `minGames` games went, as one game of a new repertoire.
http::Response starterFromGames(Call& call) {
  const auto body = call.body();
  const std::string collection = idMember(body, "collectionId", "collection_not_found");
  const std::string side = optionalString(body, "side", "invalid_side").value_or("");
  if (side != "white" && side != "black") throw ApiError(400, "invalid_side");
  const auto* names = body.if_contains("myPlayerNames");
  if (!names || !names->is_array() || names->as_array().empty() || names->as_array().size() > kMaxPlayerNames)
    throw ApiError(400, "invalid_player_names");
  std::vector<std::string> folded;
  for (const auto& n : names->as_array()) {
    if (!n.is_string()) throw ApiError(400, "invalid_player_names");
    const std::string name = db::trim(std::string(n.as_string()));
    if (name.empty()) throw ApiError(400, "invalid_player_names");
    folded.push_back(name);
  }
  auto intMember = [&](const char* key, int lo, int hi, int fallback, const char* code) {
    const auto* v = body.if_contains(key);
    if (!v || v->is_null()) return fallback;
    if (!v->is_int64() || v->as_int64() < lo || v->as_int64() > hi) throw ApiError(400, code);
    return static_cast<int>(v->as_int64());
  };
  const int depth = intMember("depth", kMinDepth, kMaxDepth, kDefaultDepth, "invalid_depth");
  const int minGames = intMember("minGames", 1, 1000000, 2, "invalid_min_games");
  const auto name = textMember(body, "name", 120, "invalid_collection_name");
  games::requireCollectionRole(call.conn, collection, call.user.id, Role::Reader);

  // The names are compared without case, as the player lists compare them.
  auto rows = call.conn.query(
      "SELECT id::text, starting_fen FROM games WHERE collection_id = $1::bigint AND deleted_at IS NULL AND "
      "lower(CASE WHEN $2 = 'white' THEN white ELSE black END) = ANY (SELECT lower(n) FROM unnest($3::text[]) n) "
      "ORDER BY id LIMIT $4::bigint",
      {collection, side, db::arrayLiteral(folded), std::to_string(kMaxFromGames)});
  chess::MainLinesMerger merger;
  long long used = 0;
  for (int i = 0; i < rows.rows(); ++i) {
    if (!rows.isNull(i, 1) && !chess::samePosition(rows.text(i, 1), chess::START_FEN)) continue;
    // The main line up to `depth` plies.
    chess::NodeList line;
    const chess::NodeList nodes = games::loadTree(call.conn, rows.text(i, 0));
    std::optional<std::string> parent;
    for (int ply = 0; ply < depth; ++ply) {
      const auto next = std::find_if(nodes.begin(), nodes.end(),
                                     [&](const chess::Node& n) { return n.isMainLine && n.parentId == parent; });
      if (next == nodes.end()) break;
      line.push_back(*next);
      parent = next->id;
    }
    if (line.empty()) continue;
    merger.add(line);
    ++used;
  }
  const chess::MainLinesTree merged = merger.tree();
  // Nodes that enough games reached; parents come before children, so a dropped parent drops its line.
  chess::NodeList kept;
  std::set<std::string> keptIds;
  for (std::size_t i = 0; i < merged.nodes.size(); ++i) {
    const auto& n = merged.nodes[i];
    if (merged.games[i] < minGames || (n.parentId && !keptIds.count(*n.parentId))) continue;
    keptIds.insert(n.id);
    kept.push_back(n);
  }
  if (kept.empty()) throw ApiError(422, "no_games_matched");

  const std::string title = name && !name->empty() ? *name : collectionName(call.conn, collection) + " (" + side + ")";
  chess::PgnHeaders headers;
  headers.event = title;
  // The player's own name on the side the repertoire is for; the rest as the writer leaves it.
  (side == "white" ? headers.white : headers.black) = folded.front();
  const std::string pgn = chess::writePgn(headers, kept);
  auto game = chess::readPgnGame(pgn);
  if (!game || game->illegalMove) throw std::runtime_error("the merged repertoire does not read back");
  const std::string made = db::transaction(call.conn, [&] {
    const std::string id =
        createCollection(call.conn, call.user.id, title, {side == "white" ? "repertoire_white" : "repertoire_black"});
    games::importOneGame(call.conn, id, *game, std::nullopt);
    return id;
  });
  return http::Response::json(201, json::object{{"collectionId", made},
                                                {"name", title},
                                                {"side", side},
                                                {"games", used},
                                                {"moves", kept.size()}});
}

// --- exercise packs --------------------------------------------------------------------------------------

// GET /exercise-packs: the packs, with the collection each one became for the caller.
http::Response packList(Call& call) {
  const std::string lang = language(call);
  json::array out;
  for (const auto& p : packs::exercisePacks()) {
    const auto mine = takenCollection(call.conn, call.user.id, kExercises, p.key);
    json::array uses;
    for (const auto& u : p.uses) uses.emplace_back(u);
    long long count = 0;
    for (std::size_t at = p.pgn.find("[FEN "); at != std::string::npos; at = p.pgn.find("[FEN ", at + 1)) ++count;
    out.push_back(json::object{{"key", p.key},
                               {"title", packs::titleIn(p.titles, lang)},
                               {"uses", std::move(uses)},
                               {"exercises", count},
                               {"added", mine.has_value()},
                               {"collectionId", mine ? json::value(*mine) : json::value(nullptr)}});
  }
  return http::Response::json(200, out);
}

// POST /exercise-packs/add {keys}: each pack a collection of its uses holding its exercises.
http::Response packAdd(Call& call) {
  const auto body = call.body();
  const auto items = itemsNamed(body, packs::exercisePacks());
  auto added = takeItems(call, kExercises, items, [&](const packs::ExercisePack& p) {
    const std::string id = createCollection(call.conn, call.user.id, packs::titleIn(p.titles, call.req.language), p.uses);
    importAll(call.conn, id, p.pgn);
    return id;
  });
  return http::Response::json(200, json::object{{"added", std::move(added)}});
}

// POST /exercise-packs/remove {key}: the pack is given back with its collection.
http::Response packRemove(Call& call) {
  const auto body = call.body();
  const std::string key = optionalString(body, "key", "invalid_keys").value_or("");
  const auto& all = packs::exercisePacks();
  if (std::none_of(all.begin(), all.end(), [&](const auto& p) { return p.key == key; }))
    throw ApiError(404, "pack_not_found");
  db::transaction(call.conn, [&] {
    if (auto collection = takenCollection(call.conn, call.user.id, kExercises, key))
      call.conn.query("DELETE FROM collections WHERE id = $1::bigint AND owner_id = $2::bigint", {*collection, call.user.id});
    call.conn.query("DELETE FROM pack_collections WHERE user_id = $1::bigint AND kind = $2 AND key = $3",
                    {call.user.id, kExercises, key});
  });
  return http::Response::noContent();
}

}  // namespace

void registerPackRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/starter-repertoires", cloudOnly(ctx, kCloudSession, starterList));
  router.add("POST", "/api/starter-repertoires/add", cloudOnly(ctx, kCloudSession, starterAdd));
  router.add("POST", "/api/starter-repertoires/from-games", signedIn(ctx, starterFromGames));
  router.add("GET", "/api/exercise-packs", cloudOnly(ctx, kCloudSession, packList));
  router.add("POST", "/api/exercise-packs/add", cloudOnly(ctx, kCloudSession, packAdd));
  router.add("POST", "/api/exercise-packs/remove", cloudOnly(ctx, kCloudSession, packRemove));
}

}  // namespace vesklar::api
