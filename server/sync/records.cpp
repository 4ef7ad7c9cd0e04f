/*
 * Moves games and collections between database rows and their JSON wire form, and checks and
 * stores what arrives from the other server. readWireGames and readWireCollection build the
 * outgoing records. parseWireGame validates a received game, refusing it with a RecordError code,
 * and replays its tree from its starting position. storeWireGame then writes one such game and
 * reuses the node ids of the stored tree through keepKnownIds, while storeNewWireGames writes a
 * batch of games that are new here in a few set-based statements. Both writers copy the record's
 * own edit and deletion times and clear the game's tombstone in the target collection.
 */
#include "sync/records.h"

#include <cctype>
#include <map>
#include <unordered_map>

#include "db/sql_text.h"
#include "games/collection_kind.h"
#include "games/game_copy.h"
#include "games/tree_codec.h"
#include "games/tree_store.h"
#include "security/crypto.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/scratch_tree.h"

namespace vesklar::sync {

namespace json = boost::json;

namespace {

// Longer texts are no header anyone typed or imported; a record with one is refused.
constexpr std::size_t kHeaderTextBytes = 16 * 1024;
// Limit for a game's starting comment; storeWireCollection also applies it to a collection's
// description.
constexpr std::size_t kStartingCommentBytes = 64 * 1024;

// An absent optional travels as JSON null, and textOf and eloOf read null back as absent.
json::value optionalJson(const std::optional<std::string>& v) { return v ? json::value(*v) : json::value(nullptr); }
json::value optionalJson(const std::optional<int>& v) { return v ? json::value(*v) : json::value(nullptr); }

// extraHeaders is sent as parsed JSON, not as text, so the receiver gets the array of {name,
// value} objects that parseHeaders checks.
json::object headersJson(const games::GameHeaders& h) {
  return {{"white", h.white},
          {"black", h.black},
          {"whiteElo", optionalJson(h.whiteElo)},
          {"blackElo", optionalJson(h.blackElo)},
          {"whiteFideId", optionalJson(h.whiteFideId)},
          {"blackFideId", optionalJson(h.blackFideId)},
          {"event", optionalJson(h.event)},
          {"site", optionalJson(h.site)},
          {"round", optionalJson(h.round)},
          {"gameDate", optionalJson(h.gameDate)},
          {"result", h.result},
          {"eco", optionalJson(h.eco)},
          {"opening", optionalJson(h.opening)},
          {"variation", optionalJson(h.variation)},
          {"annotator", optionalJson(h.annotator)},
          {"timeControl", optionalJson(h.timeControl)},
          {"gameType", optionalJson(h.gameType)},
          {"extraHeaders", json::parse(h.extraHeadersJson)},
          {"startingFen", optionalJson(h.startingFen)},
          {"startingComment", optionalJson(h.startingComment)},
          {"sourceFile", optionalJson(h.sourceFile)},
          {"importedAt", optionalJson(h.importedAt)}};
}

// A member that is missing, null or of another type refuses the whole record as invalid_record.
const json::object& objectMember(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_object()) throw RecordError("invalid_record");
  return v->as_object();
}

// Absent and null both give nullopt. A non-string value, or one over maxBytes in its UTF-8 bytes,
// is refused. For example, a 20,000-byte event is refused against the default 16 × 1024 = 16,384.
std::optional<std::string> textOf(const json::object& o, std::string_view key, std::size_t maxBytes = kHeaderTextBytes) {
  const auto* v = o.if_contains(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string() || v->as_string().size() > maxBytes) throw RecordError("invalid_record");
  return std::string(v->as_string());
}

// A null value counts as missing here, but an empty string is accepted.
std::string requiredText(const json::object& o, std::string_view key) {
  auto t = textOf(o, key);
  if (!t) throw RecordError("invalid_record");
  return *t;
}

// Only a JSON integer from 0 to 100000 is taken. A rating sent as 2500.0 parses as a double and is
// refused, as are -1 and 100001.
std::optional<int> eloOf(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_int64() || v->as_int64() < 0 || v->as_int64() > 100000) throw RecordError("invalid_record");
  return static_cast<int>(v->as_int64());
}

games::GameHeaders parseHeaders(const json::object& h) {
  games::GameHeaders out;
  out.white = requiredText(h, "white");
  out.black = requiredText(h, "black");
  out.whiteElo = eloOf(h, "whiteElo");
  out.blackElo = eloOf(h, "blackElo");
  out.whiteFideId = textOf(h, "whiteFideId");
  out.blackFideId = textOf(h, "blackFideId");
  out.event = textOf(h, "event");
  out.site = textOf(h, "site");
  out.round = textOf(h, "round");
  out.gameDate = textOf(h, "gameDate");
  // The result is required, though it may be the empty string; any text other than the four
  // results listed below is refused.
  out.result = requiredText(h, "result");
  if (out.result != "1-0" && out.result != "0-1" && out.result != "1/2-1/2" && out.result != "*" && !out.result.empty())
    throw RecordError("invalid_record");
  out.eco = textOf(h, "eco");
  out.opening = textOf(h, "opening");
  out.variation = textOf(h, "variation");
  out.annotator = textOf(h, "annotator");
  out.timeControl = textOf(h, "timeControl");
  out.gameType = textOf(h, "gameType");
  // A game type, when present, must be one of the five speeds listed; absent or null leaves it
  // unset.
  if (out.gameType && *out.gameType != "classical" && *out.gameType != "rapid" && *out.gameType != "blitz" &&
      *out.gameType != "bullet" && *out.gameType != "correspondence")
    throw RecordError("invalid_record");
  // Each tag must be an object with string name and value. Absent or null leaves extraHeadersJson
  // at its default.
  const auto* extra = h.if_contains("extraHeaders");
  if (extra && !extra->is_null()) {
    if (!extra->is_array()) throw RecordError("invalid_record");
    for (const auto& tag : extra->as_array()) {
      if (!tag.is_object()) throw RecordError("invalid_record");
      requiredText(tag.as_object(), "name");
      requiredText(tag.as_object(), "value");
    }
    // The array is stored re-serialised as it came, so any extra members inside a tag are kept.
    out.extraHeadersJson = json::serialize(*extra);
  }
  out.startingFen = textOf(h, "startingFen");
  // Given the larger limit because a starting comment can be long prose.
  out.startingComment = textOf(h, "startingComment", kStartingCommentBytes);
  out.sourceFile = textOf(h, "sourceFile");
  out.importedAt = textOf(h, "importedAt");
  return out;
}

// The members a node's content is compared by (not its id or parent).
bool sameContent(const chess::Node& a, const chess::Node& b) {
  // Compares only a node's content, leaving out its id and parent: move, order, main-line flag,
  // both NAGs, both comments and both annotation sets.
  return a.moveUci == b.moveUci && a.orderIndex == b.orderIndex && a.isMainLine == b.isMainLine && a.nag == b.nag &&
         a.nag2 == b.nag2 && a.commentBefore == b.commentBefore && a.commentAfter == b.commentAfter &&
         a.cbAnnotations == b.cbAnnotations && a.boardAnnotations == b.boardAnnotations;
}

}  // namespace

// A time as this server writes them (2024-05-10T18:30:00.000Z); the database checks the rest. Words
// PostgreSQL would also take for a time ("now", "infinity") are no edit time.
bool isIsoTime(const std::string& t) {
  // Answers false as soon as a position runs past the end of the text, so a short string fails
  // here without an out-of-range read.
  auto digits = [&](std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i)
      if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
    return true;
  };
  // Only the date prefix and the T are checked. For example, "2024-05-10T18:30:00.000Z" has 24
  // characters and passes, while "now" fails the length test; the timestamptz cast in the queries
  // rejects a malformed remainder.
  return t.size() >= 20 && t.size() <= 40 && digits(0, 4) && t[4] == '-' && digits(5, 2) && t[7] == '-' &&
         digits(8, 2) && t[10] == 'T';
}

// Needs 36 characters, with hyphens at 8, 13, 18 and 23 and hex digits elsewhere. Upper case is
// accepted, which is why firstRecordsBySyncId lowercases its keys.
bool isSyncId(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// One query fetches the ids, revs, times and stored tree of all the requested games, ordered by
// id; ids with no row give no record. Headers are then loaded with a separate call for each game.
std::vector<json::object> readWireGames(db::Connection& conn, const std::vector<std::string>& gameIds) {
  std::vector<json::object> out;
  if (gameIds.empty()) return out;
  auto rows = conn.query("SELECT g.id, g.sync_id, c.sync_id, g.sync_rev, " + db::isoTime("g.updated_at") + ", " +
                             db::isoTime("g.deleted_at") +
                             ", t.nodes FROM games g JOIN collections c ON c.id = g.collection_id "
                             "LEFT JOIN game_trees t ON t.game_id = g.id WHERE g.id = ANY($1::bigint[]) ORDER BY g.id",
                         {db::arrayLiteral(gameIds)});
  out.reserve(static_cast<std::size_t>(rows.rows()));
  for (int i = 0; i < rows.rows(); ++i) {
    // A game with no game_trees row goes out with an empty node list rather than being skipped.
    const chess::NodeList nodes = rows.isNull(i, 6) ? chess::NodeList{} : games::decodeTree(rows.bytes(i, 6));
    out.push_back(json::object{{"syncId", rows.text(i, 1)},
                               {"collectionSyncId", rows.text(i, 2)},
                               {"rev", rows.text(i, 3)},
                               {"updatedAt", rows.text(i, 4)},
                               {"deletedAt", rows.isNull(i, 5) ? json::value(nullptr) : json::value(rows.text(i, 5))},
                               {"headers", headersJson(games::loadHeaders(conn, rows.text(i, 0)))},
                               {"tree", security::base64Encode(games::encodeSyncTree(nodes))}});
  }
  return out;
}

json::object wireGameJson(const WireGame& game) {
  return {{"syncId", game.syncId},
          {"collectionSyncId", game.collectionSyncId},
          {"updatedAt", game.updatedAt},
          {"deletedAt", optionalJson(game.deletedAt)},
          {"headers", headersJson(game.headers)},
          {"tree", security::base64Encode(games::encodeSyncTree(game.nodes))}};
}

// Checks run in order: ids, headers, times, then the tree. The first failure throws, so a record
// with several faults reports only the first one.
WireGame parseWireGame(const json::object& record) {
  WireGame game;
  game.syncId = requiredText(record, "syncId");
  game.collectionSyncId = requiredText(record, "collectionSyncId");
  if (!isSyncId(game.syncId) || !isSyncId(game.collectionSyncId)) throw RecordError("invalid_record");
  game.headers = parseHeaders(objectMember(record, "headers"));
  game.updatedAt = requiredText(record, "updatedAt");
  game.deletedAt = textOf(record, "deletedAt");
  if (!isIsoTime(game.updatedAt) || (game.deletedAt && !isIsoTime(*game.deletedAt))) throw RecordError("invalid_record");
  // The tree text may reach 64 << 20 = 67,108,864 bytes. A missing tree, bad base64 and an
  // undecodable layout are all reported as invalid_tree.
  const auto tree = textOf(record, "tree", std::size_t{64} << 20);
  const auto bytes = tree ? security::base64Decode(*tree) : std::nullopt;
  if (!bytes) throw RecordError("invalid_tree");
  chess::NodeList sent;
  try {
    sent = games::decodeSyncTree(*bytes);
  } catch (const std::exception&) {
    throw RecordError("invalid_tree");
  }
  // Replay starts from the header's FEN when one is given, else from the standard start, so a
  // wrong FEN surfaces as a replay fault.
  const std::string start = game.headers.startingFen ? *game.headers.startingFen : std::string(chess::START_FEN);
  auto replayed = chess::replayClientTree(sent, start);
  // The replay's fault code (an illegal move, for instance) becomes the RecordError code reported
  // to the caller.
  if (!replayed.ok()) throw RecordError(std::string(chess::clientTreeFaultCode(replayed.error->fault)));
  game.nodes = std::move(replayed.nodes);
  return game;
}

// Existing nodes are indexed by (parent id or "", move). On duplicates emplace keeps the first
// listed, so a second existing node with the same path cannot be matched.
chess::NodeList keepKnownIds(const chess::NodeList& existing, chess::NodeList incoming,
                             const std::function<std::string()>& fresh) {
  std::map<std::pair<std::string, std::string>, std::string> byPath;  // (parent id or "", uci) -> id
  for (const auto& n : existing) byPath.emplace(std::make_pair(n.parentId.value_or(""), n.moveUci), n.id);
  std::unordered_map<std::string, std::string> renamed;  // incoming id -> kept or fresh id
  renamed.reserve(incoming.size());
  for (auto& n : incoming) {
    std::optional<std::string> parent;
    // The parent must already be renamed. An incoming list with a child before its parent makes
    // at() throw std::out_of_range.
    if (n.parentId) parent = renamed.at(*n.parentId);
    const auto known = byPath.find({parent.value_or(""), n.moveUci});
    std::string id;
    if (known != byPath.end()) {
      id = known->second;
      // For example, stored root e2e4 has id "17". Incoming "1" e2e4 gets "17", so its child e7e5
      // is looked up under ("17", "e7e5"). A second incoming e2e4 at the root finds nothing left
      // and gets fresh().
      byPath.erase(known);  // one incoming node per known one
    } else {
      id = fresh();
    }
    renamed.emplace(n.id, id);
    n.id = std::move(id);
    n.parentId = std::move(parent);
  }
  return incoming;
}

// Counts added, changed and dropped nodes. For example, with before {a, b, c} and after {a with a
// new comment, b, d}: d is new (1), a changed (1), and c is left unmatched (1), giving 3.
long long nodesDiffering(const chess::NodeList& before, const chess::NodeList& after) {
  std::unordered_map<std::string_view, const chess::Node*> old;
  old.reserve(before.size());
  for (const auto& n : before) old.emplace(n.id, &n);
  long long differing = 0;
  for (const auto& n : after) {
    const auto it = old.find(n.id);
    if (it == old.end()) {
      ++differing;
      continue;
    }
    if (!sameContent(*it->second, n)) ++differing;
    old.erase(it);
  }
  return differing + static_cast<long long>(old.size());
}

// A game is found by sync id in any collection. An unknown one is inserted, counting all its nodes
// as applied. A known one is locked, its node ids are kept where the paths match, it is moved to
// collectionId if it was elsewhere, and its headers and tree are replaced.
StoredGame storeWireGame(db::Connection& conn, const std::string& collectionId, const WireGame& game) {
  StoredGame stored;
  auto found = conn.query("SELECT id, collection_id FROM games WHERE sync_id = $1::uuid", {game.syncId});
  if (found.empty()) {
    const auto made = games::insertGame(conn, collectionId, game.headers, game.nodes);
    stored.gameId = made.gameId;
    stored.created = true;
    stored.nodesApplied = static_cast<long long>(game.nodes.size());
    // The sync id is set after the insert so the stored game takes the sender's id and is found by
    // it on the next exchange.
    conn.query("UPDATE games SET sync_id = $2::uuid WHERE id = $1::bigint", {stored.gameId, game.syncId});
  } else {
    stored.gameId = found.text(0, 0);
    // The lock is taken before the stored nodes are read, so the diff and id mapping below work on
    // the tree as it stands.
    const games::LockedGame locked = games::lockGame(conn, stored.gameId);
    const chess::NodeList nodes =
        keepKnownIds(locked.nodes, game.nodes, [&conn] { return games::nodeIds().next(conn); });
    stored.nodesApplied = nodesDiffering(locked.nodes, nodes);
    if (found.text(0, 1) != collectionId)
      conn.query("UPDATE games SET collection_id = $2::bigint WHERE id = $1::bigint", {stored.gameId, collectionId});
    games::storeHeaders(conn, stored.gameId, game.headers, nodes);
    const games::StoredTree previous{locked.nodes, locked.startingFen};
    // The previous tree is passed only when the starting position is unchanged; with a new FEN,
    // replaceTree gets null.
    const bool sameStart = locked.startingFen == game.headers.startingFen;
    games::replaceTree(conn, stored.gameId, nodes, game.headers.startingComment, sameStart ? &previous : nullptr);
  }
  // The edit time is the editor's, not this store's: it decides between two devices' edits.
  conn.query("UPDATE games SET deleted_at = $2::timestamptz, updated_at = $3::timestamptz WHERE id = $1::bigint",
             {stored.gameId, game.deletedAt ? db::Param(*game.deletedAt) : db::Param(), game.updatedAt});
  // Only the tombstone in the target collection is removed; one left in another collection by an
  // earlier move stays.
  conn.query("DELETE FROM sync_tombstones t USING collections c WHERE c.id = $1::bigint "
             "AND t.collection_sync_id = c.sync_id AND t.sync_id = $2::uuid",
             {collectionId, game.syncId});
  return stored;
}

// Skips entries that are not objects or lack a well-formed sync id, and lowercases ids to the form
// uuid::text writes. For example, [A(id "AB…"), B(no id), C(id "ab…")] gives syncIds ["ab…"] with
// placeOf["ab…"] = 0, so C is ignored.
RecordsBySyncId firstRecordsBySyncId(const json::array& records) {
  RecordsBySyncId out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto* record = records[i].if_object();
    const auto* syncId = record ? record->if_contains("syncId") : nullptr;
    if (!syncId || !syncId->is_string() || !isSyncId(syncId->as_string())) continue;
    std::string key(syncId->as_string());
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (out.placeOf.emplace(key, i).second) out.syncIds.push_back(std::move(key));
  }
  return out;
}

// Games are grouped by collection, in the map's key order, so each collection gets one insertGames
// call. ids keeps the caller's order, which the unnest arrays and the returned vector rely on.
std::vector<std::string> storeNewWireGames(db::Connection& conn,
                                           const std::vector<std::pair<std::string, const WireGame*>>& games) {
  std::vector<std::string> ids(games.size());
  std::map<std::string, std::vector<std::size_t>> byCollection;
  for (std::size_t i = 0; i < games.size(); ++i) byCollection[games[i].first].push_back(i);
  for (const auto& [collectionId, places] : byCollection) {
    std::vector<std::pair<games::GameHeaders, chess::NodeList>> rows;
    rows.reserve(places.size());
    for (const std::size_t i : places) rows.emplace_back(games[i].second->headers, games[i].second->nodes);
    const auto made = games::insertGames(conn, collectionId, std::move(rows));
    // The k-th id returned is put back at the input position of the k-th row passed for that
    // collection.
    for (std::size_t k = 0; k < places.size(); ++k) ids[places[k]] = made[k];
  }
  std::vector<std::string> collectionIds, syncIds, deletedAt, updatedAt;
  for (const auto& [collectionId, game] : games) {
    collectionIds.push_back(collectionId);
    syncIds.push_back(game->syncId);
    // The empty string stands for "not deleted" in the text array; NULLIF below turns it back into
    // NULL.
    deletedAt.push_back(game->deletedAt.value_or(""));
    updatedAt.push_back(game->updatedAt);
  }
  // The edit times are the editors', not this store's: they decide between two devices' edits.
  conn.query(
      "UPDATE games g SET sync_id = u.sync_id, deleted_at = NULLIF(u.deleted_at, '')::timestamptz, "
      "updated_at = u.updated_at::timestamptz "
      "FROM unnest($1::bigint[], $2::uuid[], $3::text[], $4::text[]) u(id, sync_id, deleted_at, updated_at) "
      "WHERE g.id = u.id",
      {db::arrayLiteral(ids), db::arrayLiteral(syncIds), db::arrayLiteral(deletedAt), db::arrayLiteral(updatedAt)});
  conn.query(
      "DELETE FROM sync_tombstones t USING collections c, unnest($1::bigint[], $2::uuid[]) u(collection_id, sync_id) "
      "WHERE c.id = u.collection_id AND t.collection_sync_id = c.sync_id AND t.sync_id = u.sync_id",
      {db::arrayLiteral(collectionIds), db::arrayLiteral(syncIds)});
  return ids;
}

// Answers nullopt when the id has no row. uses is read through to_json so it arrives as a JSON
// array, and the model is sent by its sync id through a self-join.
std::optional<json::object> readWireCollection(db::Connection& conn, const std::string& collectionId) {
  auto rows = conn.query(
      "SELECT c.sync_id, c.sync_rev, c.name, c.short_name, c.description, to_json(c.uses)::text, "
      "c.is_training_enabled, c.allow_external_duplicates, c.sort_by, c.sort_dir, m.sync_id "
      "FROM collections c LEFT JOIN collections m ON m.id = c.model_collection_id WHERE c.id = $1::bigint",
      {collectionId});
  if (rows.empty()) return std::nullopt;
  return json::object{{"syncId", rows.text(0, 0)},
                      {"rev", rows.text(0, 1)},
                      {"name", rows.text(0, 2)},
                      {"shortName", optionalJson(rows.optText(0, 3))},
                      {"description", optionalJson(rows.optText(0, 4))},
                      {"uses", json::parse(rows.text(0, 5))},
                      {"isTrainingEnabled", rows.boolean(0, 6)},
                      {"allowExternalDuplicates", rows.boolean(0, 7)},
                      {"sortBy", optionalJson(rows.optText(0, 8))},
                      {"sortDir", optionalJson(rows.optText(0, 9))},
                      {"modelSyncId", optionalJson(rows.optText(0, 10))}};
}

// Every field is checked before anything is written, so a refused record changes nothing. The
// record's syncId and rev are not read, and sortBy is only held to the text length limit.
void storeWireCollection(db::Connection& conn, const std::string& collectionId, const json::object& record) {
  const std::string name = requiredText(record, "name");
  const auto shortName = textOf(record, "shortName");
  const auto description = textOf(record, "description", kStartingCommentBytes);
  const auto sortBy = textOf(record, "sortBy");
  const auto sortDir = textOf(record, "sortDir");
  const auto modelSyncId = textOf(record, "modelSyncId");
  // The name must be 1 to 480 bytes and the short name at most 80. sortDir must be asc or desc
  // when present, and modelSyncId must be a well-formed sync id.
  if (name.empty() || name.size() > 480 || (shortName && shortName->size() > 80) ||
      (sortDir && *sortDir != "asc" && *sortDir != "desc") || (modelSyncId && !isSyncId(*modelSyncId)))
    throw RecordError("invalid_record");
  const auto* uses = record.if_contains("uses");
  if (!uses || !uses->is_array()) throw RecordError("invalid_record");
  std::vector<std::string> useList;
  for (const auto& u : uses->as_array()) {
    // Any use that games::isKnownUse rejects refuses the whole record; an empty array is accepted
    // and clears the uses.
    if (!u.is_string() || !games::isKnownUse(u.as_string())) throw RecordError("invalid_record");
    useList.emplace_back(u.as_string());
  }
  const auto* training = record.if_contains("isTrainingEnabled");
  const auto* external = record.if_contains("allowExternalDuplicates");
  if (!training || !training->is_bool() || !external || !external->is_bool()) throw RecordError("invalid_record");
  // An absent value is written as NULL. The model subquery leaves the link NULL when no collection
  // here has that sync id, or when the only match is this collection itself.
  auto opt = [](const std::optional<std::string>& v) { return v ? db::Param(*v) : db::Param(); };
  // The model link holds when the model collection is here too.
  conn.query(
      "UPDATE collections SET name = $2, short_name = $3, description = $4, uses = $5::text[], "
      "is_training_enabled = $6::boolean, allow_external_duplicates = $7::boolean, sort_by = $8, sort_dir = $9, "
      "model_collection_id = (SELECT m.id FROM collections m WHERE m.sync_id = $10::uuid AND m.id <> $1::bigint) "
      "WHERE id = $1::bigint",
      {collectionId, name, opt(shortName), opt(description), db::arrayLiteral(useList),
       training->as_bool() ? "true" : "false", external->as_bool() ? "true" : "false", opt(sortBy), opt(sortDir),
       opt(modelSyncId)});
}

}  // namespace vesklar::sync
