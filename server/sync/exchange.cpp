/*
 * Serves sync between devices and the cloud per collection: pulls page through a collection's
 * changed games and tombstones in (rev, kind, key) order, and pushes apply a device's collections,
 * games and deletions inside one transaction. A pull's cursor never passes the oldest transaction
 * still open, so no change can later appear behind it. A push claims its batch id first, so a
 * batch sent again gets the stored answer instead of being applied twice; each record runs under
 * its own savepoint and a refused one becomes a warning while the batch goes on. The remaining
 * functions translate between numeric ids and sync ids for collections the user can read.
 */
#include "sync/exchange.h"

#include <cctype>
#include <charconv>
#include <map>
#include <unordered_map>

#include "db/sql_text.h"
#include "games/access.h"
#include "games/role_sql.h"
#include "http/message.h"
#include "sync/records.h"

namespace vesklar::sync {

namespace json = boost::json;
using games::Role;

namespace {

// A collection that travels (not a History collection, not the shared archive) and the user's role on
// it; nothing when there is none or the user has no role on it.
struct Reachable {
  std::string id;
  Role role = Role::Reader;
};
// A null role in the second column means the role expression gave the user no role on an existing
// collection; that is answered as no collection, the same as an unknown sync id.
std::optional<Reachable> collectionBySyncId(db::Connection& conn, const std::string& syncId, const std::string& userId) {
  const std::string sql = "SELECT c.id, " + games::collectionRoleSql("$2::bigint", "u.is_system_admin") +
                          " FROM collections c LEFT JOIN collection_roles a ON a.collection_id = c.id "
                          "AND a.user_id = $2::bigint LEFT JOIN users u ON u.id = $2::bigint "
                          "WHERE c.sync_id = $1::uuid AND c.history_year IS NULL AND c.system_kind IS NULL";
  auto rows = conn.query(sql, {syncId, userId});
  if (rows.empty() || rows.isNull(0, 1)) return std::nullopt;
  Reachable r{rows.text(0, 0)};
  games::parseRole(rows.text(0, 1), r.role);
  return r;
}

const json::array& arrayMember(const json::object& body, std::string_view key, const char* code,
                               std::size_t maxItems) {
  // Absent and null members share one empty array that lives as long as the program, so the
  // returned reference never dangles.
  static const json::array none;
  const auto* v = body.if_contains(key);
  if (!v || v->is_null()) return none;
  if (!v->is_array() || v->as_array().size() > maxItems) throw http::ApiError(400, code);
  return v->as_array();
}

// Lower case, as the database writes them back.
std::string syncIdOf(const json::value& v, const char* code) {
  // For example, "ABC…" is compared as "abc…", matching the text PostgreSQL gives back for a uuid.
  if (!v.is_string() || !isSyncId(v.as_string())) throw http::ApiError(400, code);
  std::string id(v.as_string());
  for (auto& ch : id) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return id;
}

json::object warning(const std::string& syncId, const std::string& code) {
  return {{"syncId", syncId}, {"code", code}};
}

// --- pull ---------------------------------------------------------------------------------------------

// An answer stays well under what the desktop reads in one answer (8 MiB), however long the games.
constexpr std::size_t kPullBytes = 4 << 20;

// Where a pull stands: every change at or below (rev, kind, key) was read. Kind "g" (a game, key its
// id padded to 20 digits) sorts before "t" (a tombstone, key its syncId) within one rev.
struct Cursor {
  long long rev = 0;
  std::string kind, key;
  // A cursor at a page boundary reads as "1234/g/00000000000000000042"; one that finished a
  // collection has no kind and reads as "1234".
  std::string text() const { return kind.empty() ? std::to_string(rev) : std::to_string(rev) + "/" + kind + "/" + key; }
};

// Empty text is the start, rev 0 with no kind, which sorts before every stored row.
Cursor parseCursor(std::string_view text) {
  Cursor c;
  if (text.empty()) return c;
  const auto slash = text.find('/');
  const std::string_view revText = text.substr(0, slash);
  const auto [end, ec] = std::from_chars(revText.data(), revText.data() + revText.size(), c.rev);
  if (ec != std::errc() || end != revText.data() + revText.size() || c.rev < 0) throw http::ApiError(400, "invalid_cursor");
  if (slash == std::string_view::npos) return c;
  const std::string_view rest = text.substr(slash + 1);
  // After the slash comes one kind letter, a slash and a key of at least one character, 60
  // characters at most in all; the key is not checked further and reaches the query only as a
  // parameter.
  if (rest.size() < 3 || (rest[0] != 'g' && rest[0] != 't') || rest[1] != '/' || rest.size() > 60)
    throw http::ApiError(400, "invalid_cursor");
  c.kind = std::string(1, rest[0]);
  c.key = std::string(rest.substr(2));
  return c;
}

// Reads up to budget rows past the cursor, fetches the games among them, and fills the page in
// cursor order until kPullBytes would be passed. Games and tombstones at or above the snapshot's
// xmin are left for a later pull, and the cursor of a finished collection is set to xmin itself.
json::object pullCollection(db::Connection& conn, const std::string& syncId, const Reachable& reached,
                            const Cursor& after, std::size_t budget) {
  // Every transaction below xmin has ended: nothing this page passes can still arrive below it.
  const long long xmin = conn.query("SELECT pg_snapshot_xmin(pg_current_snapshot())::text::bigint").integer(0, 0);
  // The rev range is bounded above by xmin ($5). Fetching budget + 1 rows tells whether more
  // follow without counting them.
  auto rows = conn.query(
      "SELECT kind, key, rev FROM ("
      "  SELECT 'g' AS kind, lpad(id::text, 20, '0') AS key, sync_rev AS rev FROM games "
      "   WHERE collection_id = $1::bigint AND sync_rev >= $2::bigint AND sync_rev < $5::bigint "
      "  UNION ALL "
      "  SELECT 't', sync_id::text, sync_rev FROM sync_tombstones "
      "   WHERE collection_sync_id = $6::uuid AND kind = 'game' AND sync_rev >= $2::bigint AND sync_rev < $5::bigint"
      ") s WHERE (rev, kind, key) > ($2::bigint, $3, $4) ORDER BY rev, kind, key LIMIT $7::integer",
      {reached.id, std::to_string(after.rev), after.kind, after.key, std::to_string(xmin), syncId,
       std::to_string(budget + 1)});
  // With a budget of 500, 501 rows sets more and lists the first 500.
  bool more = static_cast<std::size_t>(rows.rows()) > budget;
  const int listed = more ? static_cast<int>(budget) : rows.rows();
  std::vector<std::string> gameIds;
  for (int i = 0; i < listed; ++i)
    if (rows.text(i, 0) == "g") gameIds.push_back(rows.text(i, 1).substr(rows.text(i, 1).find_first_not_of('0')));
  std::unordered_map<std::string, json::object> records;
  // Records are keyed by sync id, so game ids are mapped to sync ids by the query below before
  // they can be matched.
  for (auto& g : readWireGames(conn, gameIds)) records.emplace(std::string(g.at("syncId").as_string()), std::move(g));
  std::unordered_map<std::string, std::string> syncIdOfGame;
  if (!gameIds.empty()) {
    auto ids = conn.query("SELECT id::text, sync_id::text FROM games WHERE id = ANY($1::bigint[])",
                          {db::arrayLiteral(gameIds)});
    for (int i = 0; i < ids.rows(); ++i) syncIdOfGame.emplace(ids.text(i, 0), ids.text(i, 1));
  }
  // Rows in cursor order until the answer would outgrow what a client reads in one answer.
  json::array gamesOut, tombstones;
  std::size_t bytes = 0;
  int taken = 0;
  // Tombstones are small and added without counting bytes; only games count toward kPullBytes.
  for (; taken < listed; ++taken) {
    if (rows.text(taken, 0) == "g") {
      const auto id = rows.text(taken, 1).substr(rows.text(taken, 1).find_first_not_of('0'));
      const auto found = syncIdOfGame.find(id);
      const auto record = found == syncIdOfGame.end() ? records.end() : records.find(found->second);
      if (record == records.end()) continue;  // deleted meanwhile: its tombstone follows
      const std::size_t size = json::serialize(record->second).size();
      // The first row is always taken, so one game larger than kPullBytes still moves the cursor
      // instead of stalling the pull.
      if (taken > 0 && bytes + size > kPullBytes) break;
      bytes += size;
      gamesOut.push_back(std::move(record->second));
    } else {
      tombstones.push_back(json::object{{"syncId", rows.text(taken, 1)}, {"kind", "game"}, {"rev", rows.text(taken, 2)}});
    }
  }
  // Stopping early on size also means the device must ask again.
  if (taken < listed) more = true;
  // A finished page points at xmin with no kind: the next pull starts with rev xmin, since any
  // kind sorts after the empty one.
  Cursor next{xmin, "", ""};
  // Otherwise the cursor is the last row taken, a skipped game's row included, so the next page
  // starts right after it.
  if (more) next = Cursor{rows.integer(taken - 1, 2), rows.text(taken - 1, 0), rows.text(taken - 1, 1)};

  // The collection's own fields are sent whenever they changed after the cursor: what is visible has
  // committed, and a record seen twice is recognised by its rev. Only the cursor must wait for xmin.
  json::value collection = nullptr;
  auto record = readWireCollection(conn, reached.id);
  // Sent when the collection's rev is at or above the cursor's rev, so it may come again on later
  // pages of the same rev.
  if (record && std::stoll(std::string(record->at("rev").as_string())) >= after.rev) collection = std::move(*record);
  return {{"syncId", syncId},
          {"role", games::roleName(reached.role)},
          {"collection", std::move(collection)},
          {"games", std::move(gamesOut)},
          {"tombstones", std::move(tombstones)},
          {"cursor", next.text()},
          {"more", more}};
}

// --- push ---------------------------------------------------------------------------------------------

struct PushCounts {
  long long databases = 0, games = 0, nodes = 0, tombstones = 0;
};

// The stored rev of a record named by a push, against the baseRev the device built its change on:
// no baseRev is a record the device has never seen from here.
bool baseMatches(const json::object& record, const std::string& storedRev) {
  // A record with no baseRev, or a null or non-string one, never matches, so an existing record
  // changed by such a push is answered as a conflict.
  const auto* base = record.if_contains("baseRev");
  if (!base || base->is_null()) return false;
  return base->is_string() && base->as_string() == storedRev;
}

// Collects one push's effects (counts, revs of stored records, removals, conflicts, warnings)
// while its methods write through the connection inside applyPush's transaction. It holds conn and
// userId by reference, so it must not outlive them; answer() moves the collected arrays out and is
// meant to be called once, last.
class Push {
 public:
  Push(db::Connection& conn, const std::string& userId) : conn_(conn), userId_(userId) {}

  // Creates a collection the cloud has never seen, with the user as owner, unless a tombstone says
  // it was deleted; an existing one needs the editor role and a matching baseRev.
  void collection(const json::object& record) {
    const auto* syncValue = record.if_contains("syncId");
    // Without a usable sync id there is no savepoint to roll back; the warning carries an empty
    // sync id.
    if (!syncValue || !syncValue->is_string() || !isSyncId(syncValue->as_string())) {
      warnings_.push_back(warning("", "invalid_record"));
      return;
    }
    const std::string syncId(syncValue->as_string());
    guarded(syncId, [&] {
      auto found = conn_.query("SELECT id, sync_rev FROM collections WHERE sync_id = $1::uuid", {syncId});
      if (found.empty()) {
        if (conn_.query("SELECT 1 FROM sync_tombstones WHERE sync_id = $1::uuid AND kind = 'collection'", {syncId})
                .rows())
          throw RecordError("collection_deleted");
        // The device's collection comes up: the user owns the cloud copy.
        const std::string id = conn_.query(
            "INSERT INTO collections (owner_id, name, sync_id) VALUES ($1::bigint, 'x', $2::uuid) RETURNING id",
            {userId_, syncId}).text(0, 0);
        // Checked after the insert so the rule can read the new row; a refusal rolls the insert
        // back with the savepoint.
        checkReferenceUse(record, id);
        storeWireCollection(conn_, id, record);
        ++counts_.databases;
        return storedCollection(syncId, id);
      }
      const auto reached = collectionBySyncId(conn_, syncId, userId_);
      if (!reached) throw RecordError("not_found");
      // Editors change a collection's fields here as they do through its own route.
      if (reached->role < Role::Editor) throw RecordError("read_only");
      // A conflict is not an error: the savepoint is released, and the device receives the stored
      // rev to rebuild its change on.
      if (!baseMatches(record, found.text(0, 1))) return conflict(syncId, found.text(0, 1));
      checkReferenceUse(record, reached->id);
      storeWireCollection(conn_, reached->id, record);
      ++counts_.databases;
      storedCollection(syncId, reached->id);
    });
  }

  // Writes one game into the collection it names, which needs the editor role there; an existing
  // game also needs a matching baseRev, and the editor role on its current collection when the
  // record moves it.
  void game(const json::object& record) {
    const auto* syncValue = record.if_contains("syncId");
    // An absent or non-string sync id leaves the warning with an empty sync id.
    const std::string syncId = syncValue && syncValue->is_string() ? std::string(syncValue->as_string()) : "";
    guarded(syncId, [&] {
      const WireGame game = parseWireGame(record);
      const auto target = collectionBySyncId(conn_, game.collectionSyncId, userId_);
      if (!target) throw RecordError("not_found");
      if (target->role < Role::Editor) throw RecordError("read_only");
      // FOR UPDATE holds the game's row until the transaction ends, so a second push changing the
      // same game waits and then sees the new sync_rev.
      auto found = conn_.query("SELECT g.sync_rev, g.collection_id FROM games g WHERE g.sync_id = $1::uuid FOR UPDATE",
                               {game.syncId});
      if (!found.empty()) {
        // Moving a game out of a collection is an edit of that collection too.
        if (found.text(0, 1) != target->id) {
          const auto from = conn_.query("SELECT sync_id FROM collections WHERE id = $1::bigint", {found.text(0, 1)});
          const auto source = collectionBySyncId(conn_, from.text(0, 0), userId_);
          if (!source || source->role < Role::Editor) throw RecordError("read_only");
        }
        if (!baseMatches(record, found.text(0, 0))) return conflict(game.syncId, found.text(0, 0));
      }
      // Reached for a new game too when the batch write in newGames fell back to one by one.
      const StoredGame stored = storeWireGame(conn_, target->id, game);
      ++counts_.games;
      counts_.nodes += stored.nodesApplied;
      // This transaction's id is the rev the stored game will carry once committed.
      revs_[game.syncId] = currentRev();
    });
  }

  // The games of a batch that are new here are checked one by one and written together, as an import's
  // batch; answers which records it took (written, or refused with a warning). The others, and all of
  // them when writing them together fails, go through game() one by one.
  std::vector<bool> newGames(const json::array& records) {
    // taken[i] answers for records[i]; a false entry is left for game().
    std::vector<bool> taken(records.size(), false);
    const RecordsBySyncId named = firstRecordsBySyncId(records);
    if (named.syncIds.empty()) return taken;
    // Sync ids with no game anywhere, in the order of the batch; a game already stored in any
    // collection goes through game() instead.
    auto unknown = conn_.query(
        "SELECT s::text FROM unnest($1::uuid[]) WITH ORDINALITY u(s, n) "
        "WHERE NOT EXISTS (SELECT 1 FROM games g WHERE g.sync_id = s) ORDER BY n",
        {db::arrayLiteral(named.syncIds)});
    // The lookup result is cached per collection sync id, an absent collection included, so a
    // batch of games into one collection asks once.
    std::map<std::string, std::optional<Reachable>> targets;  // by collection sync id
    std::vector<WireGame> parsed;
    std::vector<std::string> collectionIds;
    std::vector<std::size_t> places;
    for (int r = 0; r < unknown.rows(); ++r) {
      const std::string syncId = unknown.text(r, 0);
      const std::size_t i = named.placeOf.at(syncId);
      // Set before the checks: a game refused here keeps its warning and is not tried again by
      // game().
      taken[i] = true;
      try {
        WireGame game = parseWireGame(records[i].as_object());
        auto target = targets.find(game.collectionSyncId);
        if (target == targets.end())
          target = targets.emplace(game.collectionSyncId, collectionBySyncId(conn_, game.collectionSyncId, userId_)).first;
        if (!target->second) throw RecordError("not_found");
        if (target->second->role < Role::Editor) throw RecordError("read_only");
        collectionIds.push_back(target->second->id);
        parsed.push_back(std::move(game));
        places.push_back(i);
      } catch (const RecordError& e) {
        warnings_.push_back(warning(syncId, e.code));
      }
    }
    if (parsed.empty()) return taken;
    // A failure in the combined write undoes only that write, leaving the collections already
    // applied in this push.
    conn_.query("SAVEPOINT sync_new_games");
    try {
      std::vector<std::pair<std::string, const WireGame*>> news;
      for (std::size_t k = 0; k < parsed.size(); ++k) news.emplace_back(collectionIds[k], &parsed[k]);
      storeNewWireGames(conn_, news);
      conn_.query("RELEASE SAVEPOINT sync_new_games");
    } catch (const db::DbError&) {
      conn_.query("ROLLBACK TO SAVEPOINT sync_new_games");
      // Refusals found in the loop above keep their warnings and stay taken.
      for (const std::size_t i : places) taken[i] = false;  // one by one, each refused on its own
      return taken;
    }
    const std::string rev = currentRev();
    for (const auto& game : parsed) {
      ++counts_.games;
      // The number of nodes sent, where game() counts those storeWireGame reports applied.
      counts_.nodes += static_cast<long long>(game.nodes.size());
      revs_[game.syncId] = rev;
    }
    return taken;
  }

  // Deletes a collection (owner only) or a game (editor on its current collection), each against a
  // matching baseRev. A sync id with nothing behind it is reported as removed, so sending a
  // deletion again is harmless.
  void tombstone(const json::object& record) {
    const auto* syncValue = record.if_contains("syncId");
    const std::string syncId = syncValue && syncValue->is_string() ? std::string(syncValue->as_string()) : "";
    guarded(syncId, [&] {
      const auto* kind = record.if_contains("kind");
      if (!isSyncId(syncId) || !kind || !kind->is_string() || (kind->as_string() != "game" && kind->as_string() != "collection"))
        throw RecordError("invalid_record");
      if (kind->as_string() == "collection") {
        auto found = conn_.query("SELECT id, sync_rev, owner_id = $2::bigint FROM collections WHERE sync_id = $1::uuid",
                                 {syncId, userId_});
        if (found.empty()) return removed_.push_back(syncId);  // gone already
        // The third column compares owner_id with the user; editors and administrators do not
        // pass.
        if (!found.boolean(0, 2)) throw RecordError("owner_required");
        if (!baseMatches(record, found.text(0, 1))) return conflict(syncId, found.text(0, 1));
        conn_.query("DELETE FROM collections WHERE id = $1::bigint", {found.text(0, 0)});
        ++counts_.tombstones;
        return removed_.push_back(syncId);
      }
      auto found = conn_.query(
          "SELECT g.id, g.sync_rev, c.sync_id FROM games g JOIN collections c ON c.id = g.collection_id "
          "WHERE g.sync_id = $1::uuid FOR UPDATE OF g",
          {syncId});
      if (found.empty()) return removed_.push_back(syncId);  // gone already
      // Gone from the collection the device names: it left for another one, where it lives on.
      const auto* from = record.if_contains("collectionSyncId");
      // The device named a different collection than the game is in now: the game moved away, so
      // it is reported removed without deleting it.
      if (from && from->is_string() && from->as_string() != found.text(0, 2)) return removed_.push_back(syncId);
      const auto reached = collectionBySyncId(conn_, found.text(0, 2), userId_);
      if (!reached) throw RecordError("not_found");
      if (reached->role < Role::Editor) throw RecordError("read_only");
      // An edit made elsewhere since the device last saw the game beats the deletion.
      if (!baseMatches(record, found.text(0, 1))) return conflict(syncId, found.text(0, 1));
      // A sync_tombstones row, which later pulls read, is not written here.
      conn_.query("DELETE FROM games WHERE id = $1::bigint", {found.text(0, 0)});
      ++counts_.tombstones;
      removed_.push_back(syncId);
    });
  }

  json::object answer() {
    // This transaction's id, the rev every record written by the push will have.
    const std::string rev = currentRev();
    json::array removed;
    for (const auto& id : removed_) removed.emplace_back(id);
    return {{"databases", json::object{{"applied", counts_.databases}}},
            {"games", json::object{{"applied", counts_.games}}},
            {"nodes", json::object{{"applied", counts_.nodes}}},
            {"tombstones", json::object{{"applied", counts_.tombstones}}},
            {"rev", rev},
            {"revs", std::move(revs_)},
            {"removed", std::move(removed)},
            {"conflicts", std::move(conflicts_)},
            {"warnings", std::move(warnings_)}};
  }

 private:
  // One record: what it changed is undone when it fails, and the batch goes on.
  template <class Fn>
  void guarded(const std::string& syncId, Fn&& fn) {
    // The same savepoint name is reused for each record; each is released or rolled back before
    // the next begins.
    conn_.query("SAVEPOINT sync_record");
    try {
      fn();
      conn_.query("RELEASE SAVEPOINT sync_record");
    } catch (const RecordError& e) {
      conn_.query("ROLLBACK TO SAVEPOINT sync_record");
      warnings_.push_back(warning(syncId, e.code));
    } catch (const db::DbError& e) {
      conn_.query("ROLLBACK TO SAVEPOINT sync_record");
      warnings_.push_back(warning(syncId, "invalid_record"));
    }
  }

  // A stored collection's rev: this transaction's when a field changed, else the one it had.
  void storedCollection(const std::string& syncId, const std::string& id) {
    // Read back after the write, so an unchanged collection keeps the rev it had.
    revs_[syncId] = conn_.query("SELECT sync_rev::text FROM collections WHERE id = $1::bigint", {id}).text(0, 0);
  }

  std::string currentRev() { return conn_.query("SELECT pg_current_xact_id()::text").text(0, 0); }

  void conflict(const std::string& syncId, const std::string& rev) {
    conflicts_.push_back(json::object{{"syncId", syncId}, {"rev", rev}});
  }

  // Reference collections feed everyone's reference search: only system administrators make them so.
  void checkReferenceUse(const json::object& record, const std::string& collectionId) {
    // Only the string "reference" in uses triggers the check; an absent or non-array uses passes.
    const auto* uses = record.if_contains("uses");
    if (!uses || !uses->is_array()) return;
    bool wantsReference = false;
    for (const auto& u : uses->as_array()) wantsReference |= u.is_string() && u.as_string() == "reference";
    if (!wantsReference) return;
    auto rows = conn_.query(
        "SELECT 'reference' = ANY(c.uses) OR u.is_system_admin FROM collections c, users u "
        "WHERE c.id = $1::bigint AND u.id = $2::bigint",
        {collectionId, userId_});
    // Allowed when the collection already has that use or the user is a system administrator; a
    // missing row is refused too.
    if (rows.empty() || !rows.boolean(0, 0)) throw RecordError("reference_admin_only");
  }

  db::Connection& conn_;
  const std::string& userId_;
  PushCounts counts_;
  json::object revs_;                 // records stored, with their revs now
  std::vector<std::string> removed_;  // deletions done or found done
  json::array conflicts_, warnings_;
};

}  // namespace

// Pages through the requested collections in their given order, sharing one row budget of
// kBatchGames among them. A collection deleted on the cloud is answered with deleted; one unknown
// or unreachable becomes a not_found warning.
json::object servePull(db::Connection& conn, const std::string& userId, const json::object& body) {
  const auto& wanted = arrayMember(body, "collections", "invalid_sync_ids", kMaxIds);
  json::array out, warnings;
  std::size_t budget = kBatchGames;
  for (const auto& item : wanted) {
    if (!item.is_object()) throw http::ApiError(400, "invalid_sync_ids");
    const auto& entry = item.as_object();
    const std::string syncId = syncIdOf(entry.contains("syncId") ? entry.at("syncId") : json::value(), "invalid_sync_ids");
    const auto* afterValue = entry.if_contains("after");
    if (afterValue && !afterValue->is_null() && !afterValue->is_string()) throw http::ApiError(400, "invalid_cursor");
    const Cursor after = parseCursor(afterValue && afterValue->is_string() ? std::string_view(afterValue->as_string()) : "");
    // Once the budget is spent, the rest are answered empty with their own cursor unchanged and
    // more set, so the device asks again for them.
    if (budget == 0) {
      out.push_back(json::object{{"syncId", syncId}, {"cursor", after.text()}, {"more", true}, {"games", json::array{}},
                                 {"tombstones", json::array{}}, {"collection", nullptr}});
      continue;
    }
    const auto reached = collectionBySyncId(conn, syncId, userId);
    if (!reached) {
      // Only a collection tombstone tells deletion apart from a collection the user cannot reach.
      const bool deleted =
          conn.query("SELECT 1 FROM sync_tombstones WHERE sync_id = $1::uuid AND kind = 'collection'", {syncId}).rows();
      if (deleted)
        out.push_back(json::object{{"syncId", syncId}, {"deleted", true}});
      else
        warnings.push_back(warning(syncId, "not_found"));
      continue;
    }
    auto page = pullCollection(conn, syncId, *reached, after, budget);
    // Rows counted, not rows read: games skipped as deleted meanwhile do not use up budget.
    budget -= page.at("games").as_array().size() + page.at("tombstones").as_array().size();
    out.push_back(std::move(page));
  }
  return {{"collections", std::move(out)}, {"warnings", std::move(warnings)}};
}

// Checks the body's shape, trims expired batch answers, and runs the push in one transaction.
json::object applyPush(db::Connection& conn, const std::string& userId, const json::object& body) {
  // A missing or malformed batch id refuses the whole push with a 400.
  const std::string batchId = syncIdOf(body.contains("batchId") ? body.at("batchId") : json::value(), "invalid_batch_id");
  const auto& collections = arrayMember(body, "collections", "invalid_sync_ids", kBatchGames);
  const auto& gameRecords = arrayMember(body, "games", "too_many_records", kBatchGames);
  const auto& tombstones = arrayMember(body, "tombstones", "too_many_records", kMaxIds);
  // A single non-object record refuses the whole push before anything is written.
  for (const auto* list : {&collections, &gameRecords, &tombstones})
    for (const auto& item : *list)
      if (!item.is_object()) throw http::ApiError(400, "invalid_record");
  // A device sends a batch again within minutes of the first time; week-old answers only fill the table.
  // A few at a time, skipping rows another push is deleting, so that no push waits on another.
  conn.query("DELETE FROM sync_push_batches WHERE ctid IN (SELECT ctid FROM sync_push_batches "
             "WHERE created_at < now() - interval '7 days' LIMIT 1000 FOR UPDATE SKIP LOCKED)");
  // The claim, the records and the stored answer commit together; if the transaction fails, the
  // batch row goes too and a resend is applied afresh.
  return db::transaction(conn, [&] {
    // The same batch sent twice at once: the second waits for the first's row, then reads its answer.
    auto claimed = conn.query(
        "INSERT INTO sync_push_batches (user_id, batch_id, answer) VALUES ($1::bigint, $2::uuid, 'null') "
        "ON CONFLICT DO NOTHING RETURNING 1",
        {userId, batchId});
    // The batch was applied before: the stored answer is returned with resent added, and none of
    // its records are applied again.
    if (claimed.empty()) {
      auto kept = conn.query("SELECT answer::text FROM sync_push_batches WHERE user_id = $1::bigint AND batch_id = $2::uuid",
                             {userId, batchId});
      auto answer = json::parse(kept.text(0, 0)).as_object();
      answer["resent"] = true;
      return answer;
    }
    Push push(conn, userId);
    // Collections come first, so games in the same push can name a collection the push has just
    // created, and tombstones come last.
    for (const auto& c : collections) push.collection(c.as_object());
    const std::vector<bool> written = push.newGames(gameRecords);
    for (std::size_t i = 0; i < gameRecords.size(); ++i)
      if (!written[i]) push.game(gameRecords[i].as_object());
    for (const auto& t : tombstones) push.tombstone(t.as_object());
    auto answer = push.answer();
    // Stored without resent, which only a resend's answer receives.
    conn.query("UPDATE sync_push_batches SET answer = $3::jsonb WHERE user_id = $1::bigint AND batch_id = $2::uuid",
               {userId, batchId, json::serialize(answer)});
    return answer;
  });
}

namespace {

// With syncIds, each entry becomes a lower-case sync id; otherwise an id given as digits or a
// positive integer becomes its decimal text. Any other entry refuses the whole request with
// invalid_sync_ids.
std::vector<std::string> idsOf(const json::object& body, std::string_view key, bool syncIds) {
  std::vector<std::string> out;
  for (const auto& v : arrayMember(body, key, "invalid_sync_ids", kMaxIds)) {
    if (syncIds) {
      out.push_back(syncIdOf(v, "invalid_sync_ids"));
    } else if (v.is_string() && games::isId(v.as_string())) {
      out.emplace_back(v.as_string());
    } else if (v.is_int64() && v.as_int64() > 0) {
      out.push_back(std::to_string(v.as_int64()));
    } else {
      throw http::ApiError(400, "invalid_sync_ids");
    }
  }
  return out;
}

// The collections the user may read (given directly, through coaching or through a group), as a join
// condition on `c`.
constexpr const char* kReadable =
    "c.history_year IS NULL AND c.system_kind IS NULL AND (c.owner_id = $2::bigint "
    " OR EXISTS (SELECT 1 FROM collection_roles a WHERE a.collection_id = c.id AND a.user_id = $2::bigint) "
    " OR EXISTS (SELECT 1 FROM users u WHERE u.id = $2::bigint AND u.is_system_admin))";

}  // namespace

// A map from sync id to numeric id, holding only the given sync ids the user may read; the others
// are left out.
std::map<std::string, std::string> readableCollections(db::Connection& conn, const std::string& userId,
                                                       const std::vector<std::string>& syncIds) {
  auto rows = conn.query(std::string("SELECT c.sync_id, c.id FROM collections c WHERE c.sync_id = ANY($1::uuid[]) AND ") +
                             kReadable,
                         {db::arrayLiteral(syncIds), userId});
  std::map<std::string, std::string> out;
  for (int i = 0; i < rows.rows(); ++i) out.emplace(rows.text(i, 0), rows.text(i, 1));
  return out;
}

// Unknown or unreadable ids are left out of the maps without a warning.
json::object syncIdsOf(db::Connection& conn, const std::string& userId, const json::object& body) {
  const auto gameIds = idsOf(body, "games", false);
  const auto collectionIds = idsOf(body, "databases", false);
  json::object games, databases;
  auto g = conn.query(std::string("SELECT g.id, g.sync_id FROM games g JOIN collections c ON c.id = g.collection_id "
                                  "WHERE g.id = ANY($1::bigint[]) AND ") + kReadable,
                      {db::arrayLiteral(gameIds), userId});
  for (int i = 0; i < g.rows(); ++i) games[g.text(i, 0)] = g.text(i, 1);
  auto c = conn.query(std::string("SELECT c.id, c.sync_id FROM collections c WHERE c.id = ANY($1::bigint[]) AND ") + kReadable,
                      {db::arrayLiteral(collectionIds), userId});
  for (int i = 0; i < c.rows(); ++i) databases[c.text(i, 0)] = c.text(i, 1);
  return {{"games", std::move(games)}, {"databases", std::move(databases)}};
}

// Input sync ids were lower-cased by idsOf and PostgreSQL writes uuids in lower case, so the
// contains checks below match the keys the queries filled.
json::object resolveSyncIds(db::Connection& conn, const std::string& userId, const json::object& body) {
  const auto gameIds = idsOf(body, "games", true);
  const auto collectionIds = idsOf(body, "databases", true);
  json::object games, databases;
  json::array warnings;
  auto g = conn.query(std::string("SELECT g.sync_id, g.id FROM games g JOIN collections c ON c.id = g.collection_id "
                                  "WHERE g.sync_id = ANY($1::uuid[]) AND ") + kReadable,
                      {db::arrayLiteral(gameIds), userId});
  for (int i = 0; i < g.rows(); ++i) games[g.text(i, 0)] = g.text(i, 1);
  auto c = conn.query(std::string("SELECT c.sync_id, c.id FROM collections c WHERE c.sync_id = ANY($1::uuid[]) AND ") + kReadable,
                      {db::arrayLiteral(collectionIds), userId});
  for (int i = 0; i < c.rows(); ++i) databases[c.text(i, 0)] = c.text(i, 1);
  for (const auto& id : gameIds)
    if (!games.contains(id)) warnings.push_back(warning(id, "not_found"));
  for (const auto& id : collectionIds)
    if (!databases.contains(id)) warnings.push_back(warning(id, "not_found"));
  return {{"games", std::move(games)}, {"databases", std::move(databases)}, {"warnings", std::move(warnings)}};
}

}  // namespace vesklar::sync
