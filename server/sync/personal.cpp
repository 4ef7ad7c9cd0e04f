/*
 * Synchronises a user's personal items (collection tags, move tags, collection state, tag links,
 * move marks and self-reviews) as flat key-to-JSON maps grouped by scope, where "" is the account
 * and a collection's synchronisation id is everything else. readPersonal turns stored rows into
 * items, mergePersonal merges two sides against the last agreed base key by key, and applyPersonal
 * writes only the differing keys through Applier, each inside its own savepoint. runPersonal
 * drives one exchange: pull from the cloud, merge, push with the pulled digest, apply the same
 * merged items here, then store what both sides accepted as the next base. servePersonalPull and
 * applyPersonalPush handle pull and push bodies of the shape runPersonal posts, and the push is
 * refused when the stored items no longer hash to the digest the pull returned.
 */
#include "sync/personal.h"

#include <cctype>
#include <functional>

#include "db/sql_text.h"
#include "games/access.h"
#include "games/collection_kind.h"
#include "games/self_review.h"
#include "games/tag_color.h"
#include "games/tree_store.h"
#include "http/message.h"
#include "security/crypto.h"
#include "sync/exchange.h"
#include "sync/records.h"

namespace vesklar::sync {

namespace json = boost::json;

namespace {

// Item keys. Account-wide: "ctag:{syncId}" {name, color}, "mtag:{name}" {color}. Per collection:
// "state" {isActive, myUses}, "link:{tagSyncId}" true, "mark:{gameSyncId}:{path}:{tagName}" true (the
// path is the moves from the start in UCI, space-separated, so it holds no colon), "review:{gameSyncId}"
// {answers, completedAt, updatedAt}.
constexpr std::string_view kCollectionTag = "ctag:", kMoveTag = "mtag:", kState = "state", kLink = "link:",
                           kMark = "mark:", kReview = "review:";

// Collects the database ids of a sync-id-to-id map so they can be passed as one array literal to
// the `ANY($2::bigint[])` filters below.
std::vector<std::string> idsOf(const std::map<std::string, std::string>& collections) {
  std::vector<std::string> ids;
  for (const auto& [syncId, id] : collections) ids.push_back(id);
  return ids;
}

// Every node's move path ("e2e4 e7e5 g1f3").
std::map<std::string, std::string> movePaths(const chess::NodeList& nodes) {
  // Indexes nodes by id so that each node can find its parent.
  std::map<std::string, const chess::Node*> byId;
  for (const auto& n : nodes) byId[n.id] = &n;
  std::map<std::string, std::string> paths;
  // Memoised recursion: a node's path is its parent's path, a space, then its own move, so e7e5
  // under e2e4 gives "e2e4 e7e5". A node whose parent id is not in the list starts a path of its
  // own. The returned reference stays valid because std::map never moves its elements on insert.
  std::function<const std::string&(const chess::Node&)> pathOf = [&](const chess::Node& n) -> const std::string& {
    auto found = paths.find(n.id);
    if (found != paths.end()) return found->second;
    std::string path = n.moveUci;
    if (n.parentId) {
      auto parent = byId.find(*n.parentId);
      if (parent != byId.end()) path = pathOf(*parent->second) + " " + path;
    }
    return paths[n.id] = std::move(path);
  };
  for (const auto& n : nodes) pathOf(n);
  return paths;
}

// Text that fails to parse becomes JSON null instead of throwing, so one bad stored column does
// not stop a whole read.
json::value parsedOrNull(const std::string& text) {
  boost::system::error_code ec;
  auto v = json::parse(text, ec);
  return ec ? json::value(nullptr) : v;
}

// Every scope becomes an object even when it holds no items, so a readable collection with nothing
// personal in it is still listed.
json::object itemsJson(const PersonalItems& items) {
  json::object out;
  for (const auto& [scope, entries] : items) {
    json::object o;
    for (const auto& [key, value] : entries) o[key] = value;
    out[scope] = std::move(o);
  }
  return out;
}

// The hash covers the serialised order of scopes and keys, which follows PersonalItems' iteration
// order; the pull and the push both compute it through this one function.
std::string digestOf(const PersonalItems& items) { return security::sha256Hex(json::serialize(itemsJson(items))); }

// Items as they came from the other side: only their shape is checked here; applying checks each value.
PersonalItems parseItems(const json::value* scopes) {
  // Each scope name must be "" or a synchronisation id, and each scope must be an object; the
  // values themselves are left for Applier to check.
  if (!scopes || !scopes->is_object()) throw http::ApiError(400, "invalid_personal");
  PersonalItems out;
  for (const auto& [scope, entries] : scopes->as_object()) {
    if (!entries.is_object() || (!scope.empty() && !isSyncId(scope))) throw http::ApiError(400, "invalid_personal");
    auto& into = out[std::string(scope)];
    for (const auto& [key, value] : entries.as_object()) into[std::string(key)] = value;
  }
  return out;
}

// The list is required and may hold at most kMaxIds entries. Each id is lower-cased so that it
// matches the text form of uuid columns when used as a map key or compared with stored sync ids.
std::vector<std::string> syncIdList(const json::object& body, std::string_view key) {
  const auto* v = body.if_contains(key);
  if (!v || !v->is_array() || v->as_array().size() > kMaxIds) throw http::ApiError(400, "invalid_sync_ids");
  std::vector<std::string> out;
  for (const auto& item : v->as_array()) {
    if (!item.is_string() || !isSyncId(item.as_string())) throw http::ApiError(400, "invalid_sync_ids");
    std::string id(item.as_string());
    for (auto& ch : id) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    out.push_back(std::move(id));
  }
  return out;
}

// A null result means "no such item", whether the scope or the key is missing; this differs from a
// present JSON null.
const json::value* valueIn(const std::map<std::string, json::value>* scope, const std::string& key) {
  if (!scope) return nullptr;
  auto found = scope->find(key);
  return found == scope->end() ? nullptr : &found->second;
}

// Two absences are equal, and an absence never equals a present value, not even a JSON null.
bool same(const json::value* a, const json::value* b) { return (!a && !b) || (a && b && *a == *b); }

// Requires an object with a string member of at most `maxBytes` bytes; anything else is refused as
// invalid_item.
std::string textMember(const json::value& v, std::string_view key, std::size_t maxBytes) {
  const auto* m = v.is_object() ? v.as_object().if_contains(key) : nullptr;
  if (!m || !m->is_string() || m->as_string().size() > maxBytes) throw RecordError("invalid_item");
  return std::string(m->as_string());
}

// Applies items of one side onto this server's stored data for one user.
class Applier {
 public:
  // Keeps references only, so the user id and the collections map must outlive the Applier.
  // pathsOfGame_ caches each game's move paths across calls.
  Applier(db::Connection& conn, const std::string& userId, const std::map<std::string, std::string>& collections)
      : conn_(conn), userId_(userId), collections_(collections) {}

  // True when the stored data changed. `to` is null for an item that goes.
  bool apply(const std::string& scope, const std::string& key, const json::value* to) {
    // The account scope accepts only collection-tag and move-tag keys; any other key there is
    // refused.
    if (scope.empty()) {
      if (key.starts_with(kCollectionTag)) return collectionTag(key.substr(kCollectionTag.size()), to);
      if (key.starts_with(kMoveTag)) return moveTag(key.substr(kMoveTag.size()), to);
      throw RecordError("invalid_item");
    }
    // A scope that is not one of the collections passed in is refused as not_found rather than
    // written.
    const auto collection = collections_.find(scope);
    if (collection == collections_.end()) throw RecordError("not_found");
    const std::string& collectionId = collection->second;
    if (key == kState) return state(collectionId, to);
    if (key.starts_with(kLink)) return link(collectionId, key.substr(kLink.size()), to);
    if (key.starts_with(kMark)) return mark(collectionId, key.substr(kMark.size()), to);
    if (key.starts_with(kReview)) return review(collectionId, key.substr(kReview.size()), to);
    throw RecordError("invalid_item");
  }

 private:
  // Every write below ends in RETURNING 1, and each upsert guarded by IS DISTINCT FROM returns no
  // row when nothing differs, so a row back means stored data really changed.
  static bool changed(const db::Result& r) { return !r.empty(); }

  bool collectionTag(const std::string& syncId, const json::value* to) {
    // The key's suffix must itself be a synchronisation id; a name is limited to 240 bytes and a
    // color to 7 bytes and a known tag color.
    if (!isSyncId(syncId)) throw RecordError("invalid_item");
    if (!to)
      return changed(conn_.query("DELETE FROM collection_tags WHERE sync_id = $1::uuid AND user_id = $2::bigint RETURNING 1",
                                 {syncId, userId_}));
    const std::string name = textMember(*to, "name", 240), color = textMember(*to, "color", 7);
    if (!games::isTagColor(color)) throw RecordError("invalid_item");
    // A sync id already held by another user is reported as not_found instead of being
    // overwritten.
    auto owner = conn_.query("SELECT user_id::text FROM collection_tags WHERE sync_id = $1::uuid", {syncId});
    if (!owner.empty() && owner.text(0, 0) != userId_) throw RecordError("not_found");
    // Names are unique per user without regard to case, excluding this tag itself, so renaming
    // "Openings" to "openings" is allowed.
    if (conn_.query("SELECT 1 FROM collection_tags WHERE user_id = $1::bigint AND lower(name) = lower($2) "
                    "AND sync_id <> $3::uuid",
                    {userId_, name, syncId})
            .rows())
      throw RecordError("tag_name_taken");
    return changed(conn_.query(
        "INSERT INTO collection_tags (sync_id, user_id, name, color) VALUES ($1::uuid, $2::bigint, $3, $4) "
        "ON CONFLICT (sync_id) DO UPDATE SET name = EXCLUDED.name, color = EXCLUDED.color "
        "WHERE (collection_tags.name, collection_tags.color) IS DISTINCT FROM (EXCLUDED.name, EXCLUDED.color) "
        "RETURNING 1",
        {syncId, userId_, name, color}));
  }

  // Move tags are keyed by user and name, so only the color can change; a rename arrives as one
  // key removed and another added.
  bool moveTag(const std::string& name, const json::value* to) {
    if (!to)
      return changed(conn_.query("DELETE FROM move_tags WHERE user_id = $1::bigint AND name = $2 RETURNING 1",
                                 {userId_, name}));
    const std::string color = textMember(*to, "color", 7);
    if (!games::isTagColor(color)) throw RecordError("invalid_item");
    return changed(conn_.query(
        "INSERT INTO move_tags (user_id, name, color) VALUES ($1::bigint, $2, $3) "
        "ON CONFLICT (user_id, name) DO UPDATE SET color = EXCLUDED.color "
        "WHERE move_tags.color IS DISTINCT FROM EXCLUDED.color RETURNING 1",
        {userId_, name, color}));
  }

  // A missing item deletes the row, so the state falls back to whatever the table's absence means.
  bool state(const std::string& collectionId, const json::value* to) {
    if (!to)
      return changed(conn_.query(
          "DELETE FROM collection_user_state WHERE collection_id = $1::bigint AND user_id = $2::bigint RETURNING 1",
          {collectionId, userId_}));
    // Requires a boolean isActive and an array of known uses, which is stored as a text-array
    // literal.
    const auto* active = to->is_object() ? to->as_object().if_contains("isActive") : nullptr;
    const auto* uses = to->is_object() ? to->as_object().if_contains("myUses") : nullptr;
    if (!active || !active->is_bool() || !uses || !uses->is_array()) throw RecordError("invalid_item");
    std::vector<std::string> list;
    for (const auto& u : uses->as_array()) {
      if (!u.is_string() || !games::isKnownUse(u.as_string())) throw RecordError("invalid_item");
      list.emplace_back(u.as_string());
    }
    return changed(conn_.query(
        "INSERT INTO collection_user_state (collection_id, user_id, is_active, my_uses) "
        "VALUES ($1::bigint, $2::bigint, $3::boolean, $4::text[]) ON CONFLICT (collection_id, user_id) DO UPDATE "
        "SET is_active = EXCLUDED.is_active, my_uses = EXCLUDED.my_uses "
        "WHERE (collection_user_state.is_active, collection_user_state.my_uses) "
        "  IS DISTINCT FROM (EXCLUDED.is_active, EXCLUDED.my_uses) RETURNING 1",
        {collectionId, userId_, active->as_bool() ? "true" : "false", db::arrayLiteral(list)}));
  }

  // The delete joins through collection_tags so that only a link to this user's own tag can be
  // removed.
  bool link(const std::string& collectionId, const std::string& tagSyncId, const json::value* to) {
    if (!isSyncId(tagSyncId)) throw RecordError("invalid_item");
    if (!to)
      return changed(conn_.query(
          "DELETE FROM collection_tag_links l USING collection_tags t WHERE l.tag_id = t.id AND t.sync_id = $1::uuid "
          "AND t.user_id = $2::bigint AND l.collection_id = $3::bigint RETURNING 1",
          {tagSyncId, userId_, collectionId}));
    // The only accepted value for a link is `true`.
    if (!to->is_bool() || !to->as_bool()) throw RecordError("invalid_item");
    // The tag must already exist for this user, so account tags need to be applied before the
    // links that use them.
    auto tag = conn_.query("SELECT id FROM collection_tags WHERE sync_id = $1::uuid AND user_id = $2::bigint",
                           {tagSyncId, userId_});
    if (tag.empty()) throw RecordError("tag_not_found");
    return changed(conn_.query("INSERT INTO collection_tag_links (tag_id, collection_id) VALUES ($1::bigint, $2::bigint) "
                               "ON CONFLICT DO NOTHING RETURNING 1",
                               {tag.text(0, 0), collectionId}));
  }

  // Any ApiError from the role check counts as "not an editor".
  bool mayEdit(const std::string& collectionId) {
    try {
      games::requireCollectionRole(conn_, collectionId, userId_, games::Role::Editor);
      return true;
    } catch (const http::ApiError&) {
      return false;
    }
  }

  // The game of a synchronisation id in this collection, or "".
  std::string gameIn(const std::string& collectionId, const std::string& gameSyncId) {
    // An id that is not a synchronisation id is refused, while a well-formed id with no game in
    // this collection gives "".
    if (!isSyncId(gameSyncId)) throw RecordError("invalid_item");
    auto rows = conn_.query("SELECT id FROM games WHERE sync_id = $1::uuid AND collection_id = $2::bigint",
                            {gameSyncId, collectionId});
    return rows.empty() ? "" : rows.text(0, 0);
  }

  bool mark(const std::string& collectionId, const std::string& rest, const json::value* to) {
    // Splits "{game}:{path}:{tag}" at the first two colons, so the tag name keeps any further
    // colons: "g:e2e4 e7e5:a:b" gives the path "e2e4 e7e5" and the tag "a:b".
    const auto afterGame = rest.find(':');
    const auto afterPath = afterGame == std::string::npos ? afterGame : rest.find(':', afterGame + 1);
    if (afterPath == std::string::npos) throw RecordError("invalid_item");
    const std::string gameId = gameIn(collectionId, rest.substr(0, afterGame));
    const std::string path = rest.substr(afterGame + 1, afterPath - afterGame - 1), name = rest.substr(afterPath + 1);
    if (to && (!to->is_bool() || !to->as_bool())) throw RecordError("invalid_item");
    // Marking moves is editing the game, as it is through the game's page.
    if (to && !mayEdit(collectionId)) throw RecordError("read_only");
    // Removing a mark whose game, move or tag no longer exists counts as already done (false);
    // adding one is refused with the matching code.
    if (gameId.empty()) {
      if (!to) return false;
      throw RecordError("game_not_found");
    }
    // Loads each game's tree once per Applier and inverts it to path -> node id; if two nodes
    // share a path, the one with the greater id in string order wins.
    auto paths = pathsOfGame_.find(gameId);
    if (paths == pathsOfGame_.end()) {
      std::map<std::string, std::string> nodeOf;
      for (const auto& [node, p] : movePaths(games::loadTree(conn_, gameId))) nodeOf[p] = node;
      paths = pathsOfGame_.emplace(gameId, std::move(nodeOf)).first;
    }
    const auto node = paths->second.find(path);
    if (node == paths->second.end()) {
      if (!to) return false;
      throw RecordError("move_not_found");
    }
    auto tag = conn_.query("SELECT id FROM move_tags WHERE user_id = $1::bigint AND name = $2", {userId_, name});
    if (tag.empty()) {
      if (!to) return false;
      throw RecordError("tag_not_found");
    }
    if (!to)
      return changed(conn_.query("DELETE FROM node_tags WHERE game_id = $1::bigint AND node_id = $2::bigint "
                                 "AND tag_id = $3::bigint RETURNING 1",
                                 {gameId, node->second, tag.text(0, 0)}));
    return changed(conn_.query("INSERT INTO node_tags (game_id, node_id, tag_id) VALUES ($1::bigint, $2::bigint, "
                               "$3::bigint) ON CONFLICT DO NOTHING RETURNING 1",
                               {gameId, node->second, tag.text(0, 0)}));
  }

  bool review(const std::string& collectionId, const std::string& gameSyncId, const json::value* to) {
    // As with marks, removing a review of a missing game is a no-op, while setting one is refused.
    const std::string gameId = gameIn(collectionId, gameSyncId);
    if (gameId.empty()) {
      if (!to) return false;
      throw RecordError("game_not_found");
    }
    if (!to)
      return changed(conn_.query("DELETE FROM self_reviews WHERE game_id = $1::bigint AND user_id = $2::bigint RETURNING 1",
                                 {gameId, userId_}));
    // The answers go through cleanSelfReviewAnswers, and its ApiError is turned into invalid_item
    // so that only this item is refused.
    if (!to->is_object() || !to->as_object().contains("answers")) throw RecordError("invalid_item");
    const auto& record = to->as_object();
    json::object answers;
    try {
      answers = games::cleanSelfReviewAnswers(record.at("answers"));
    } catch (const http::ApiError&) {
      throw RecordError("invalid_item");
    }
    // updatedAt is required; completedAt may be absent or null, in which case the parameter stays
    // unset. Each present time must be at most 40 bytes and an ISO time.
    const std::string updatedAt = textMember(*to, "updatedAt", 40);
    const auto* completed = record.if_contains("completedAt");
    db::Param completedAt;
    if (completed && !completed->is_null()) completedAt = textMember(*to, "completedAt", 40);
    if (!isIsoTime(updatedAt) || (completedAt && !isIsoTime(*completedAt))) throw RecordError("invalid_item");
    // Unlike the other upserts this one has no IS DISTINCT FROM guard, so rewriting an existing
    // review always reports a change.
    return changed(conn_.query(
        "INSERT INTO self_reviews (game_id, user_id, answers, completed_at, updated_at) "
        "VALUES ($1::bigint, $2::bigint, $3::jsonb, $4::timestamptz, $5::timestamptz) "
        "ON CONFLICT (game_id, user_id) DO UPDATE SET answers = EXCLUDED.answers, "
        "completed_at = EXCLUDED.completed_at, updated_at = EXCLUDED.updated_at RETURNING 1",
        {gameId, userId_, json::serialize(answers), completedAt, updatedAt}));
  }

  db::Connection& conn_;
  const std::string& userId_;
  const std::map<std::string, std::string>& collections_;
  std::map<std::string, std::map<std::string, std::string>> pathsOfGame_;  // game -> path -> node
};

}  // namespace

// Every collection passed in gets a scope even when empty; mergePersonal merges only scopes
// present on both sides.
PersonalItems readPersonal(db::Connection& conn, const std::string& userId,
                           const std::map<std::string, std::string>& collections) {
  PersonalItems items;
  auto& account = items[""];
  for (const auto& [syncId, id] : collections) items[syncId];
  const std::string ids = db::arrayLiteral(idsOf(collections));

  // Account tags are read for the whole user, independent of the collections asked for.
  auto tags = conn.query("SELECT sync_id, name, color FROM collection_tags WHERE user_id = $1::bigint", {userId});
  for (int i = 0; i < tags.rows(); ++i)
    account[std::string(kCollectionTag) + tags.text(i, 0)] = json::object{{"name", tags.text(i, 1)}, {"color", tags.text(i, 2)}};
  auto moveTags = conn.query("SELECT name, color FROM move_tags WHERE user_id = $1::bigint", {userId});
  for (int i = 0; i < moveTags.rows(); ++i)
    account[std::string(kMoveTag) + moveTags.text(i, 0)] = json::object{{"color", moveTags.text(i, 1)}};

  // Rows that are active with no uses are skipped, so that default state reads as no item at all.
  auto states = conn.query(
      "SELECT c.sync_id, s.is_active, to_json(s.my_uses)::text FROM collection_user_state s "
      "JOIN collections c ON c.id = s.collection_id WHERE s.user_id = $1::bigint AND c.id = ANY($2::bigint[]) "
      "AND (NOT s.is_active OR cardinality(s.my_uses) > 0)",
      {userId, ids});
  for (int i = 0; i < states.rows(); ++i)
    items[states.text(i, 0)][std::string(kState)] =
        json::object{{"isActive", states.boolean(i, 1)}, {"myUses", parsedOrNull(states.text(i, 2))}};

  auto links = conn.query(
      "SELECT c.sync_id, t.sync_id FROM collection_tag_links l JOIN collection_tags t ON t.id = l.tag_id "
      "JOIN collections c ON c.id = l.collection_id WHERE t.user_id = $1::bigint AND c.id = ANY($2::bigint[])",
      {userId, ids});
  for (int i = 0; i < links.rows(); ++i) items[links.text(i, 0)][std::string(kLink) + links.text(i, 1)] = true;

  // Ordered by game so that each game's tree is loaded once while its rows run consecutively.
  auto marks = conn.query(
      "SELECT c.sync_id, g.sync_id, g.id, nt.node_id::text, m.name FROM node_tags nt "
      "JOIN move_tags m ON m.id = nt.tag_id JOIN games g ON g.id = nt.game_id "
      "JOIN collections c ON c.id = g.collection_id WHERE m.user_id = $1::bigint AND c.id = ANY($2::bigint[]) "
      "ORDER BY g.id",
      {userId, ids});
  std::string treeOf;
  std::map<std::string, std::string> paths;
  for (int i = 0; i < marks.rows(); ++i) {
    if (marks.text(i, 2) != treeOf) {
      treeOf = marks.text(i, 2);
      paths = movePaths(games::loadTree(conn, treeOf));
    }
    const auto path = paths.find(marks.text(i, 3));
    if (path == paths.end()) continue;  // a mark left on a move that is gone
    // Key example: "mark:" + game sync id + ":" + "e2e4 e7e5" + ":" + tag name.
    items[marks.text(i, 0)][std::string(kMark) + marks.text(i, 1) + ":" + path->second + ":" + marks.text(i, 4)] = true;
  }

  // Times are formatted by db::isoTime, the same text form that mergePersonal compares and Applier
  // checks with isIsoTime.
  const std::string sql =
      "SELECT c.sync_id, g.sync_id, r.answers::text, " + db::isoTime("r.completed_at") + ", " +
      db::isoTime("r.updated_at") +
      " FROM self_reviews r JOIN games g ON g.id = r.game_id JOIN collections c ON c.id = g.collection_id "
      "WHERE r.user_id = $1::bigint AND c.id = ANY($2::bigint[])";
  auto reviews = conn.query(sql, {userId, ids});
  for (int i = 0; i < reviews.rows(); ++i)
    items[reviews.text(i, 0)][std::string(kReview) + reviews.text(i, 1)] =
        json::object{{"answers", parsedOrNull(reviews.text(i, 2))},
                     {"completedAt", reviews.isNull(i, 3) ? json::value(nullptr) : json::value(reviews.text(i, 3))},
                     {"updatedAt", reviews.text(i, 4)}};
  return items;
}

// Three-way merge per key. A scope missing from local is skipped, and one missing from remote is
// never visited, so only scopes on both sides reach the result. A scope with no base has every
// base value absent.
PersonalItems mergePersonal(const PersonalItems& base, const PersonalItems& local, const PersonalItems& remote) {
  PersonalItems merged;
  for (const auto& [scope, remoteItems] : remote) {
    const auto localScope = local.find(scope);
    if (localScope == local.end()) continue;
    const auto baseScope = base.find(scope);
    const auto* b = baseScope == base.end() ? nullptr : &baseScope->second;
    const auto* l = &localScope->second;
    auto& out = merged[scope];
    std::set<std::string> keys;
    for (const auto* side : {b, l, &remoteItems})
      if (side)
        for (const auto& [key, value] : *side) keys.insert(key);
    for (const auto& key : keys) {
      const json::value *bv = valueIn(b, key), *lv = valueIn(l, key), *rv = valueIn(&remoteItems, key);
      const json::value* taken;
      // Both sides agree, or remote still matches the base: local's value (which may be absence)
      // is kept.
      if (same(lv, rv) || same(rv, bv)) {
        taken = lv;
      } else if (same(lv, bv)) {
        taken = rv;
      } else if (!lv || !rv) {
        taken = lv ? lv : rv;  // changed on one side, removed on the other: the edit stays
      } else if (key.starts_with(kReview)) {
        const auto when = [](const json::value* v) {
          const auto* at = v->is_object() ? v->as_object().if_contains("updatedAt") : nullptr;
          return at && at->is_string() ? std::string(at->as_string()) : std::string();
        };
        taken = when(lv) > when(rv) ? lv : rv;
      } else {
        // Any other value changed on both sides takes remote's.
        taken = rv;
      }
      // An absent result leaves the key out, which is how a removal reaches applyPersonal.
      if (taken) out[key] = *taken;
    }
  }
  return merged;
}

// `from` is what is stored now and `to` is the target; every key of either side is visited, and
// unchanged keys are skipped.
PersonalApplied applyPersonal(db::Connection& conn, const std::string& userId,
                              const std::map<std::string, std::string>& collections, const PersonalItems& from,
                              const PersonalItems& to) {
  PersonalApplied result;
  Applier applier(conn, userId, collections);
  // Scopes in order: the account's tags ("") before the collections that use them.
  for (const auto& [scope, target] : to) {
    const auto current = from.find(scope);
    const auto* stored = current == from.end() ? nullptr : &current->second;
    std::set<std::string> keys;
    for (const auto& [key, value] : target) keys.insert(key);
    if (stored)
      for (const auto& [key, value] : *stored) keys.insert(key);
    for (const auto& key : keys) {
      const json::value* wanted = valueIn(&target, key);
      if (same(valueIn(stored, key), wanted)) continue;
      // A savepoint per item lets a refused item or a failed statement roll back alone while the
      // surrounding transaction goes on.
      conn.query("SAVEPOINT personal_item");
      std::string refusal;
      try {
        // Counts only real changes: writes go into applied, removals into deleted.
        if (applier.apply(scope, key, wanted)) ++(wanted ? result.applied : result.deleted);
      } catch (const RecordError& e) {
        refusal = e.code;
      } catch (const db::DbError& e) {
        // A unique violation is reported as tag_name_taken; other database errors become
        // invalid_item.
        refusal = e.isUniqueViolation() ? "tag_name_taken" : "invalid_item";
      } catch (const std::exception&) {
        refusal = "invalid_item";
      }
      if (refusal.empty()) {
        conn.query("RELEASE SAVEPOINT personal_item");
      } else {
        conn.query("ROLLBACK TO SAVEPOINT personal_item");
        // Refused keys are returned so that the caller can keep them out of the agreed base.
        result.refused.emplace(scope, key);
        result.warnings.push_back(json::object{{"syncId", scope}, {"item", key}, {"code", refusal}});
      }
    }
  }
  return result;
}

json::object servePersonalPull(db::Connection& conn, const std::string& userId, const json::object& body) {
  // Only collections from the request that this user can read are listed and read.
  const auto readable = readableCollections(conn, userId, syncIdList(body, "collections"));
  const auto items = readPersonal(conn, userId, readable);
  json::array listed;
  for (const auto& [syncId, id] : readable) listed.emplace_back(syncId);
  return {{"collections", std::move(listed)}, {"scopes", itemsJson(items)}, {"digest", digestOf(items)}};
}

json::object applyPersonalPush(db::Connection& conn, const std::string& userId, const json::object& body) {
  // The request is validated before the transaction opens, so malformed bodies never take the
  // lock.
  const auto wanted = syncIdList(body, "collections");
  const auto* baseDigest = body.if_contains("baseDigest");
  if (!baseDigest || !baseDigest->is_string()) throw http::ApiError(400, "invalid_personal");
  const PersonalItems to = parseItems(body.if_contains("scopes"));
  return db::transaction(conn, [&]() -> json::object {
    // One exchange of a user's items at a time, so that the check below holds until the commit.
    conn.query("SELECT pg_advisory_xact_lock(7303, hashtext($1))", {userId});
    // Rereads the user's items under the lock; a digest that differs from the pull's means
    // something was written since, so nothing is applied and a conflict is returned.
    const auto readable = readableCollections(conn, userId, wanted);
    const auto current = readPersonal(conn, userId, readable);
    if (digestOf(current) != baseDigest->as_string()) return {{"conflict", true}};
    const auto applied = applyPersonal(conn, userId, readable, current, to);
    json::array refused;
    for (const auto& [scope, key] : applied.refused) refused.push_back(json::array{json::value(scope), json::value(key)});
    return {{"applied", applied.applied}, {"deleted", applied.deleted}, {"refused", std::move(refused)},
            {"warnings", applied.warnings}};
  });
}

namespace {

// Two devices that each made a collection tag of the same name before they met: one tag, the cloud's
// synchronisation id. Rewrites this server's tag and the items read from it.
void adoptSameNamedTags(db::Connection& conn, const std::string& userId, PersonalItems& local,
                        const PersonalItems& remote) {
  // Without a remote account scope there are no remote tags to adopt.
  const auto remoteAccount = remote.find("");
  if (remoteAccount == remote.end()) return;
  auto lower = [](std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  // When several remote tags share a lower-cased name, the last one in key order is kept.
  std::map<std::string, std::string> remoteByName;  // lower-case name -> key
  for (const auto& [key, value] : remoteAccount->second)
    if (key.starts_with(kCollectionTag) && value.is_object() && value.as_object().contains("name") &&
        value.at("name").is_string())
      remoteByName[lower(std::string(value.at("name").as_string()))] = key;
  auto& account = local[""];
  std::vector<std::pair<std::string, std::string>> renames;
  // Candidates are local tags the remote lacks whose same-named remote tag is not also present
  // locally. Local items come from readPersonal, so their name is always a string.
  for (const auto& [key, value] : account) {
    if (!key.starts_with(kCollectionTag) || remoteAccount->second.count(key)) continue;
    const auto other = remoteByName.find(lower(std::string(value.at("name").as_string())));
    if (other != remoteByName.end() && !account.count(other->second)) renames.emplace_back(key, other->second);
  }
  // Changes the stored sync id, then rewrites the tag key and every collection's link key in the
  // local items, so the merge sees one tag with its links under the cloud's id. Marks name move
  // tags, not collection tags, so they are unaffected.
  for (const auto& [from, to] : renames) {
    conn.query("UPDATE collection_tags SET sync_id = $1::uuid WHERE sync_id = $2::uuid AND user_id = $3::bigint",
               {to.substr(kCollectionTag.size()), from.substr(kCollectionTag.size()), userId});
    account[to] = account[from];
    account.erase(from);
    const std::string fromLink = std::string(kLink) + from.substr(kCollectionTag.size());
    const std::string toLink = std::string(kLink) + to.substr(kCollectionTag.size());
    for (auto& [scope, entries] : local)
      if (auto found = entries.find(fromLink); found != entries.end()) {
        entries[toLink] = found->second;
        entries.erase(fromLink);
      }
  }
}

// A stored base that does not parse to an object is skipped, so that scope merges as if it had no
// base.
PersonalItems loadBases(db::Connection& conn, const std::string& userId) {
  PersonalItems base;
  auto rows = conn.query("SELECT scope, items::text FROM sync_personal_bases WHERE user_id = $1::bigint", {userId});
  for (int i = 0; i < rows.rows(); ++i) {
    const auto items = parsedOrNull(rows.text(i, 1));
    if (!items.is_object()) continue;
    auto& scope = base[rows.text(i, 0)];
    for (const auto& [key, value] : items.as_object()) scope[std::string(key)] = value;
  }
  return base;
}

json::object counts(long long applied, long long deleted) { return {{"applied", applied}, {"deleted", deleted}}; }

}  // namespace

json::object runPersonal(db::Connection& conn, const std::string& userId, const CloudLink& cloud) {
  // Takes the per-user lock without waiting; when another run for this user holds it, nothing is
  // done.
  TryLock lock(conn, kPersonalRuns, userId);
  if (!lock.held()) return {{"skipped", true}};
  // What was agreed about a collection no longer here says nothing about a copy downloaded later.
  conn.query("DELETE FROM sync_personal_bases b WHERE b.user_id = $1::bigint AND b.scope <> '' "
             "AND NOT EXISTS (SELECT 1 FROM collections c WHERE c.sync_id::text = b.scope)",
             {userId});
  // Asks about every collection that has a collection sync base and is neither a history year nor
  // a system collection; readableCollections then narrows them to this user.
  auto synced = conn.query(
      "SELECT c.sync_id FROM collections c JOIN sync_bases b ON b.sync_id = c.sync_id AND b.kind = 'collection' "
      "WHERE c.history_year IS NULL AND c.system_kind IS NULL");
  json::array asked;
  for (int i = 0; i < synced.rows(); ++i) asked.emplace_back(synced.text(i, 0));

  // Another device may write between this pull and the push: the cloud then refuses the push, and the
  // exchange starts again from a fresh pull.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The cloud answers with the collections the user can read there, their items and a digest of
    // those items.
    const auto pulled = cloud.post("/sync/personal/pull", {{"collections", asked}});
    std::vector<std::string> inCloud;
    for (const auto& id : pulled.at("collections").as_array()) inCloud.emplace_back(id.as_string());
    // Only collections readable on both ends are merged; remote scopes for any other collection
    // are dropped.
    const auto here = readableCollections(conn, userId, inCloud);
    PersonalItems remote;
    for (auto& [scope, entries] : parseItems(pulled.if_contains("scopes")))
      if (scope.empty() || here.count(scope)) remote[scope] = std::move(entries);
    PersonalItems local = readPersonal(conn, userId, here);
    // Runs before the merge so that a tag made on both devices merges as one tag instead of two
    // with the same name.
    adoptSameNamedTags(conn, userId, local, remote);
    // Bases are reloaded on every attempt, so each retry merges from stored data.
    const PersonalItems merged = mergePersonal(loadBases(conn, userId), local, remote);

    // The push repeats the pulled collection list, so the cloud reads the same set of scopes and
    // its digest check compares like with like.
    const auto pushed = cloud.post("/sync/personal/push", {{"collections", pulled.at("collections")},
                                                           {"baseDigest", pulled.at("digest")},
                                                           {"scopes", itemsJson(merged)}});
    // A conflict means the cloud changed after the pull; the loop pulls again, for at most three
    // attempts.
    if (pushed.contains("conflict")) continue;
    std::set<std::pair<std::string, std::string>> refused;
    for (const auto& r : pushed.at("refused").as_array())
      refused.emplace(std::string(r.at(0).as_string()), std::string(r.at(1).as_string()));
    // Applying here and recording the new bases share one transaction, so a failure leaves the old
    // bases in place.
    const auto applied = db::transaction(conn, [&] {
      auto here_applied = applyPersonal(conn, userId, here, local, merged);
      refused.insert(here_applied.refused.begin(), here_applied.refused.end());
      // What one side refused is not agreed: the next exchange tries it again instead of reading its
      // absence there as a removal.
      for (const auto& [scope, entries] : merged) {
        // Scopes absent from merged keep their previous base row.
        json::object agreed;
        for (const auto& [key, value] : entries)
          if (!refused.count({scope, key})) agreed[key] = value;
        conn.query("INSERT INTO sync_personal_bases (user_id, scope, items) VALUES ($1::bigint, $2, $3::jsonb) "
                   "ON CONFLICT (user_id, scope) DO UPDATE SET items = EXCLUDED.items",
                   {userId, scope, json::serialize(agreed)});
      }
      return here_applied;
    });
    // Warnings from this side come first, then the cloud's.
    json::array warnings = applied.warnings;
    for (const auto& w : pushed.at("warnings").as_array()) warnings.push_back(w);
    return {{"pulled", counts(applied.applied, applied.deleted)},
            {"pushed", counts(pushed.at("applied").to_number<long long>(), pushed.at("deleted").to_number<long long>())},
            {"warnings", std::move(warnings)}};
  }
  // All three attempts met a conflict: nothing was applied on either side and a personal_busy
  // warning is reported.
  return {{"pulled", counts(0, 0)}, {"pushed", counts(0, 0)},
          {"warnings", json::array{json::object{{"syncId", ""}, {"code", "personal_busy"}}}}};
}

}  // namespace vesklar::sync
