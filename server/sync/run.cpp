#include "sync/run.h"

#include <cctype>
#include <chrono>
#include <map>
#include <set>

#include "cloud/client.h"
#include "db/sql_text.h"
#include "games/access.h"
#include "games/tree_codec.h"
#include "games/tree_store.h"
#include "games/versions.h"
#include "http/client.h"
#include "http/message.h"
#include "sync/exchange.h"
#include "sync/merge.h"
#include "sync/records.h"

namespace vesklar::sync {

namespace json = boost::json;

namespace {

// A page of hundreds of games is written in one transaction at the other end; a large batch also takes
// its time on the way (a second more per MiB).
constexpr std::chrono::milliseconds kSyncCallTimeout(120000);
std::chrono::milliseconds callTimeout(const json::object& body) {
  return kSyncCallTimeout + std::chrono::milliseconds(json::serialize(body).size() / 1024);
}
// Batches go deflated; this leaves room under the cloud's push limit even for a batch that hardly
// deflates.
constexpr std::size_t kBatchBytes = std::size_t(48) << 20;

cloud::CloudAnswer checked(const cloud::CloudAnswer& answer) {
  if (answer.status == 401 || answer.status == 403) throw http::ApiError(403, "cloud_auth");
  if (answer.unavailable()) throw http::ApiError(503, "cloud_unreachable");
  if (!answer.ok()) throw http::ApiError(502, "cloud_error");
  return answer;
}

std::string text(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : std::string(); }

struct Counts {
  long long databases = 0, games = 0, nodes = 0, tombstones = 0;
  json::array warnings;
  json::object json() const {
    return {{"databases", json::object{{"applied", databases}}},
            {"games", json::object{{"applied", games}}},
            {"nodes", json::object{{"applied", nodes}}},
            {"tombstones", json::object{{"applied", tombstones}}},
            {"warnings", warnings}};
  }
};

json::object warning(const std::string& syncId, const std::string& code) { return {{"syncId", syncId}, {"code", code}}; }

void dropSyncState(db::Connection& conn, const std::string& collectionSyncId);

// What this server last agreed on with the cloud about one record.
struct Base {
  bool found = false;
  std::string cloudRev;
  long long localRev = 0;
  std::optional<json::object> record;
  std::string cursor;
};

Base loadBase(db::Connection& conn, const std::string& syncId) {
  auto rows = conn.query(
      "SELECT cloud_rev::text, local_rev, record::text, coalesce(pull_cursor, '') FROM sync_bases WHERE sync_id = $1::uuid",
      {syncId});
  Base b;
  if (rows.empty()) return b;
  b.found = true;
  b.cloudRev = rows.text(0, 0);
  b.localRev = rows.integer(0, 1);
  if (!rows.isNull(0, 2)) {
    auto parsed = json::parse(rows.text(0, 2));
    if (parsed.is_object()) b.record = parsed.as_object();
  }
  b.cursor = rows.text(0, 3);
  return b;
}

// `localRev` is the record's rev here once it holds the agreed version ("0": it holds something else,
// to be pushed). A record is changed here exactly when its rev is no longer that one: revs are
// transaction ids, never reused, so a comparison by order would miss a writer that started before the
// base was saved and committed after it.
void saveBase(db::Connection& conn, const std::string& syncId, const char* kind, const std::string& cloudRev,
              const std::string& localRev, const json::object& record) {
  conn.query(
      "INSERT INTO sync_bases (sync_id, kind, cloud_rev, local_rev, record) VALUES ($1::uuid, $2, $3::bigint, "
      "$4::bigint, $5::jsonb) "
      "ON CONFLICT (sync_id) DO UPDATE SET cloud_rev = EXCLUDED.cloud_rev, local_rev = EXCLUDED.local_rev, "
      "record = EXCLUDED.record",
      {syncId, kind, cloudRev, localRev, json::serialize(record)});
}

json::object withoutSyncMembers(json::object record) {
  record.erase("rev");
  record.erase("baseRev");
  return record;
}

class Run {
 public:
  Run(db::Connection& conn, const std::string& userId, const CloudLink& cloud) : conn_(conn), userId_(userId), cloud_(cloud) {}

  void collection(const std::string& syncId) {
    if (!pull(syncId)) return;
    if (push(syncId) == 0) return;
    // The cloud had newer versions of records pushed here: merge them, then send the result.
    if (pull(syncId)) push(syncId);
  }

  json::object answer(json::array skipped) {
    return {{"pulled", pulled_.json()}, {"pushResult", pushed_.json()}, {"skipped", std::move(skipped)}};
  }

 private:
  long long collectionRev(const std::string& localId) {
    return conn_.query("SELECT sync_rev FROM collections WHERE id = $1::bigint", {localId}).integer(0, 0);
  }

  std::optional<std::string> localCollection(const std::string& syncId) {
    auto rows = conn_.query("SELECT id FROM collections WHERE sync_id = $1::uuid", {syncId});
    if (rows.empty()) return std::nullopt;
    return rows.text(0, 0);
  }

  // False when the collection's copy here is gone (deleted in the cloud) and nothing more is to be done.
  bool pull(const std::string& syncId) {
    std::string cursor = localCollection(syncId) ? loadBase(conn_, syncId).cursor : "";
    for (;;) {
      const auto answer =
          cloud_.post("/sync/pull", {{"collections", json::array{json::object{{"syncId", syncId}, {"after", cursor}}}}});
      const auto& list = answer.at("collections").as_array();
      if (list.empty()) {
        // Not in the cloud (yet): the push makes it. Not reachable there at all: the caller hears why.
        if (!localCollection(syncId))
          for (const auto& w : answer.at("warnings").as_array()) pulled_.warnings.push_back(w);
        return true;
      }
      const auto& entry = list[0].as_object();
      if (entry.contains("deleted")) {
        deletedInCloud(syncId);
        return false;
      }
      db::transaction(conn_, [&] { storePage(syncId, entry); });
      cursor = text(entry.at("cursor"));
      if (!entry.at("more").as_bool()) return true;
    }
  }

  void storePage(const std::string& syncId, const json::object& entry) {
    auto localId = localCollection(syncId);
    const auto& record = entry.at("collection");
    bool made = false;
    if (!localId) {
      if (!record.is_object()) throw http::ApiError(502, "cloud_error");
      // What an earlier copy deleted here left behind would pass the cloud's records by as known.
      dropSyncState(conn_, syncId);
      localId = conn_.query("INSERT INTO collections (owner_id, name, sync_id) VALUES ($1::bigint, 'x', $2::uuid) "
                            "RETURNING id",
                            {userId_, syncId}).text(0, 0);
      made = true;
    }
    const bool fieldsStored = record.is_object() && storeCollection(*localId, syncId, record.as_object());
    // A role the cloud's owner changed is a change of the collection here too (screens reload for it).
    const auto* role = entry.if_contains("role");
    if (role && role->is_string() && storeCloudRoles(conn_, userId_, {{syncId, std::string(role->as_string())}}) > 0 &&
        !made && !fieldsStored)
      ++pulled_.databases;
    const auto& games = entry.at("games").as_array();
    const std::vector<bool> stored = storeNewGames(*localId, games);
    for (std::size_t i = 0; i < games.size(); ++i)
      if (!stored[i]) storeGame(*localId, games[i].as_object());
    for (const auto& t : entry.at("tombstones").as_array()) storeTombstone(syncId, text(t.at("syncId")));
    conn_.query("UPDATE sync_bases SET pull_cursor = $2 WHERE sync_id = $1::uuid", {syncId, text(entry.at("cursor"))});
  }

  // Answers whether the fields were stored (false: this version is here already).
  bool storeCollection(const std::string& localId, const std::string& syncId, const json::object& remote) {
    const Base base = loadBase(conn_, syncId);
    const std::string remoteRev = text(remote.at("rev"));
    if (base.found && base.cloudRev == remoteRev) return false;
    json::object merged = withoutSyncMembers(remote);
    bool sameAsRemote = true;
    // Fields changed here since the base and left alone in the cloud stay as they are here.
    if (base.found && collectionRev(localId) != base.localRev && base.record) {
      const auto local = readWireCollection(conn_, localId);
      for (auto& [key, value] : merged) {
        const auto* was = base.record->if_contains(key);
        if (was && *was == value && local->contains(key) && local->at(key) != value) {
          value = local->at(key);
          sameAsRemote = false;
        }
      }
    }
    storeWireCollection(conn_, localId, merged);
    saveBase(conn_, syncId, "collection", remoteRev, sameAsRemote ? std::to_string(collectionRev(localId)) : "0",
             withoutSyncMembers(remote));
    ++pulled_.databases;
    return true;
  }

  // The games of a page that are new here (no game and no base of theirs; a first download is all
  // such games) are written together, as an import's batch; answers which of the page's games it took
  // (written, or refused with a warning). The others, and all of them when writing them together fails,
  // go through storeGame one by one.
  std::vector<bool> storeNewGames(const std::string& localId, const json::array& games) {
    std::vector<bool> taken(games.size(), false);
    const RecordsBySyncId named = firstRecordsBySyncId(games);
    if (named.syncIds.empty()) return taken;
    auto unknown = conn_.query(
        "SELECT s::text FROM unnest($1::uuid[]) WITH ORDINALITY u(s, n) "
        "WHERE NOT EXISTS (SELECT 1 FROM games g WHERE g.sync_id = s) "
        "AND NOT EXISTS (SELECT 1 FROM sync_bases b WHERE b.sync_id = s) ORDER BY n",
        {db::arrayLiteral(named.syncIds)});
    std::vector<std::size_t> places;
    std::vector<WireGame> parsed;
    for (int r = 0; r < unknown.rows(); ++r) {
      const std::size_t i = named.placeOf.at(unknown.text(r, 0));
      const auto* rev = games[i].as_object().if_contains("rev");
      if (!rev || !rev->is_string()) continue;  // goes the long way, and is refused there
      try {
        parsed.push_back(parseWireGame(games[i].as_object()));
        places.push_back(i);
      } catch (const RecordError& e) {
        pulled_.warnings.push_back(warning(unknown.text(r, 0), e.code));
      }
      taken[i] = true;
    }
    if (parsed.empty()) return taken;
    conn_.query("SAVEPOINT sync_new_games");
    try {
      std::vector<std::pair<std::string, const WireGame*>> news;
      long long nodes = 0;
      for (const auto& g : parsed) {
        nodes += static_cast<long long>(g.nodes.size());
        news.emplace_back(localId, &g);
      }
      const std::vector<std::string> ids = storeNewWireGames(conn_, news);
      std::vector<std::string> syncIds, records;
      for (const auto& g : parsed) syncIds.push_back(g.syncId);
      // Each base is the record as it came, agreed at the rev the game has here now.
      std::vector<std::string> cloudRevs;
      for (const std::size_t i : places) {
        const auto& record = games[i].as_object();
        cloudRevs.push_back(text(record.at("rev")));
        records.push_back(json::serialize(withoutSyncMembers(record)));
      }
      conn_.query(
          "INSERT INTO sync_bases (sync_id, kind, cloud_rev, local_rev, record) "
          "SELECT u.sync_id, 'game', u.cloud_rev, g.sync_rev, u.record "
          "FROM unnest($1::uuid[], $2::bigint[], $3::bigint[], $4::jsonb[]) u(sync_id, game_id, cloud_rev, record) "
          "JOIN games g ON g.id = u.game_id "
          "ON CONFLICT (sync_id) DO UPDATE SET cloud_rev = EXCLUDED.cloud_rev, local_rev = EXCLUDED.local_rev, "
          "record = EXCLUDED.record",
          {db::arrayLiteral(syncIds), db::arrayLiteral(ids), db::arrayLiteral(cloudRevs), db::arrayLiteral(records)});
      conn_.query("RELEASE SAVEPOINT sync_new_games");
      pulled_.games += static_cast<long long>(parsed.size());
      pulled_.nodes += nodes;
    } catch (const db::DbError&) {
      conn_.query("ROLLBACK TO SAVEPOINT sync_new_games");
      for (const std::size_t i : places) taken[i] = false;  // one by one, each refused on its own
    }
    return taken;
  }

  void storeGame(const std::string& localId, const json::object& record) {
    const std::string syncId = text(record.at("syncId"));
    const std::string remoteRev = text(record.at("rev"));
    const Base base = loadBase(conn_, syncId);
    if (base.found && base.cloudRev == remoteRev) return;  // this version is here already (sent from here)
    conn_.query("SAVEPOINT sync_game");
    try {
      const WireGame remote = parseWireGame(record);
      auto local = conn_.query("SELECT id, sync_rev FROM games WHERE sync_id = $1::uuid", {syncId});
      StoredGame stored;
      bool sameAsRemote = true;
      if (local.empty() || (base.found && local.integer(0, 1) == base.localRev)) {
        stored = storeWireGame(conn_, localId, remote);
      } else {
        const std::string gameId = local.text(0, 0);
        const WireGame mine = parseWireGame(readWireGames(conn_, {gameId}).at(0));
        std::optional<WireGame> agreed;
        if (base.record) agreed = parseWireGame(*base.record);
        const MergedGame merged = mergeGames(agreed ? &*agreed : nullptr, mine, remote);
        if (merged.localLost) {
          games::keepVersion(conn_, gameId, userId_, games::VersionKind::SyncConflict);
          pulled_.warnings.push_back(warning(syncId, "conflict"));
        }
        stored = storeWireGame(conn_, collectionFor(merged.game.collectionSyncId, localId), merged.game);
        sameAsRemote = json::serialize(wireGameJson(merged.game)) == json::serialize(wireGameJson(remote));
      }
      const std::string storedRev =
          conn_.query("SELECT sync_rev::text FROM games WHERE id = $1::bigint", {stored.gameId}).text(0, 0);
      saveBase(conn_, syncId, "game", remoteRev, sameAsRemote ? storedRev : "0", withoutSyncMembers(record));
      conn_.query("RELEASE SAVEPOINT sync_game");
      ++pulled_.games;
      pulled_.nodes += stored.nodesApplied;
    } catch (const RecordError& e) {
      conn_.query("ROLLBACK TO SAVEPOINT sync_game");
      pulled_.warnings.push_back(warning(syncId, e.code));
    } catch (const db::DbError&) {
      conn_.query("ROLLBACK TO SAVEPOINT sync_game");
      pulled_.warnings.push_back(warning(syncId, "invalid_record"));
    }
  }

  std::string collectionFor(const std::string& syncId, const std::string& fallback) {
    auto id = localCollection(syncId);
    return id ? *id : fallback;
  }

  void storeTombstone(const std::string& collectionSyncId, const std::string& syncId) {
    const Base base = loadBase(conn_, syncId);
    auto local = conn_.query("SELECT g.id, g.sync_rev FROM games g JOIN collections c ON c.id = g.collection_id "
                             "WHERE g.sync_id = $1::uuid AND c.sync_id = $2::uuid",
                             {syncId, collectionSyncId});
    if (!local.empty() && !(base.found && local.integer(0, 1) == base.localRev)) {
      // Edited here since: the edit beats the deletion, and the game goes up again as a new one.
      conn_.query("DELETE FROM sync_bases WHERE sync_id = $1::uuid", {syncId});
      return;
    }
    if (!local.empty()) {
      conn_.query("DELETE FROM games WHERE id = $1::bigint", {local.text(0, 0)});
      ++pulled_.tombstones;
    }
    conn_.query("DELETE FROM sync_tombstones WHERE sync_id = $1::uuid AND collection_sync_id = $2::uuid",
                {syncId, collectionSyncId});
    conn_.query("DELETE FROM sync_bases WHERE sync_id = $1::uuid", {syncId});
  }

  // Deleted everywhere from another device. A copy holding edits the cloud never had stays here as a
  // collection of this computer alone.
  void deletedInCloud(const std::string& syncId) {
    if (!localCollection(syncId)) return;
    db::transaction(conn_, [&] {
      if (hasUnsyncedChanges(conn_, syncId)) {
        unlinkLocally(conn_, syncId);
        pulled_.warnings.push_back(warning(syncId, "collection_deleted_kept"));
      } else {
        forgetLocally(conn_, syncId);
        ++pulled_.databases;
      }
    });
  }

  // Answers how many records the cloud refused for a newer version there.
  std::size_t push(const std::string& syncId) {
    const auto localId = localCollection(syncId);
    if (!localId) return 0;
    std::size_t conflicts = 0;
    // A batch sent before this server stopped: the same batch again, the cloud answers it once.
    auto waiting = conn_.query(
        "SELECT batch_id, body::text, local_revs::text FROM sync_outbox WHERE collection_sync_id = $1::uuid "
        "ORDER BY created_at",
        {syncId});
    for (int i = 0; i < waiting.rows(); ++i)
      conflicts += send(waiting.text(i, 0), json::parse(waiting.text(i, 1)).as_object(),
                        json::parse(waiting.text(i, 2)).as_object());

    bool first = true;
    for (std::string lastGame = "0";;) {
      json::object body{{"batchId", conn_.query("SELECT gen_random_uuid()::text").text(0, 0)}};
      json::object localRevs;
      json::array collections, gameRecords, tombstones;
      std::size_t bytes = 0;
      if (first) {
        const Base base = loadBase(conn_, syncId);
        const long long rev = collectionRev(*localId);
        if (!base.found || rev != base.localRev) {
          auto record = *readWireCollection(conn_, *localId);
          record.erase("rev");
          record["baseRev"] = base.found ? json::value(base.cloudRev) : json::value(nullptr);
          localRevs[syncId] = std::to_string(rev);
          collections.push_back(std::move(record));
        }
        auto gone = conn_.query(
            "SELECT t.sync_id, b.cloud_rev::text FROM sync_tombstones t JOIN sync_bases b ON b.sync_id = t.sync_id "
            "WHERE t.collection_sync_id = $1::uuid AND t.kind = 'game' "
            "AND NOT EXISTS (SELECT 1 FROM games g WHERE g.sync_id = t.sync_id) LIMIT $2::integer",
            {syncId, std::to_string(kMaxIds)});
        for (int i = 0; i < gone.rows(); ++i)
          tombstones.push_back(json::object{{"syncId", gone.text(i, 0)}, {"kind", "game"}, {"collectionSyncId", syncId},
                                            {"baseRev", gone.text(i, 1)}});
        first = false;
      }
      auto dirty = conn_.query(
          "SELECT g.id, g.sync_id, g.sync_rev, b.cloud_rev::text FROM games g "
          "LEFT JOIN sync_bases b ON b.sync_id = g.sync_id "
          "WHERE g.collection_id = $1::bigint AND g.id > $2::bigint AND (b.sync_id IS NULL OR g.sync_rev <> b.local_rev) "
          "ORDER BY g.id LIMIT $3::integer",
          {*localId, lastGame, std::to_string(kBatchGames)});
      std::vector<std::string> ids;
      std::map<std::string, int> rowOf;
      for (int i = 0; i < dirty.rows(); ++i) ids.push_back(dirty.text(i, 0)), rowOf[dirty.text(i, 1)] = i;
      for (auto& record : readWireGames(conn_, ids)) {
        const int row = rowOf.at(text(record.at("syncId")));
        const std::size_t size = json::serialize(record).size();
        if (!gameRecords.empty() && bytes + size > kBatchBytes) break;
        bytes += size;
        lastGame = dirty.text(row, 0);
        record.erase("rev");
        record["baseRev"] = dirty.isNull(row, 3) ? json::value(nullptr) : json::value(dirty.text(row, 3));
        localRevs[dirty.text(row, 1)] = dirty.text(row, 2);
        gameRecords.push_back(std::move(record));
      }
      if (collections.empty() && gameRecords.empty() && tombstones.empty()) return conflicts;
      body["collections"] = std::move(collections);
      body["games"] = std::move(gameRecords);
      body["tombstones"] = std::move(tombstones);
      const std::string batchId = text(body.at("batchId"));
      conn_.query("INSERT INTO sync_outbox (batch_id, collection_sync_id, body, local_revs) "
                  "VALUES ($1::uuid, $2::uuid, $3::jsonb, $4::jsonb)",
                  {batchId, syncId, json::serialize(body), json::serialize(localRevs)});
      conflicts += send(batchId, body, localRevs);
      if (dirty.rows() == 0) return conflicts;
    }
  }

  // Sends one kept batch and stores its answer: the records the cloud took become the new bases.
  std::size_t send(const std::string& batchId, const json::object& body, const json::object& localRevs) {
    const auto answer = cloud_.post("/sync/push", body);
    std::map<std::string, const json::object*> sent;
    for (const char* list : {"collections", "games"})
      for (const auto& r : body.at(list).as_array()) sent[text(r.at("syncId"))] = &r.as_object();
    db::transaction(conn_, [&] {
      for (const auto& [syncId, rev] : answer.at("revs").as_object()) {
        const auto it = sent.find(std::string(syncId));
        if (it == sent.end()) continue;
        const bool isCollection = !it->second->contains("tree");
        saveBase(conn_, it->first, isCollection ? "collection" : "game", text(rev), text(localRevs.at(syncId)),
                 withoutSyncMembers(*it->second));
        // A game moved here from another collection: the cloud moved it too, and told the other one.
        if (!isCollection) conn_.query("DELETE FROM sync_tombstones WHERE sync_id = $1::uuid", {it->first});
      }
      for (const auto& id : answer.at("removed").as_array()) {
        conn_.query("DELETE FROM sync_tombstones WHERE sync_id = $1::uuid AND kind = 'game'", {text(id)});
        // A game that only moved to another collection here keeps its base there.
        conn_.query("DELETE FROM sync_bases b WHERE b.sync_id = $1::uuid "
                    "AND NOT EXISTS (SELECT 1 FROM games g WHERE g.sync_id = b.sync_id)",
                    {text(id)});
      }
      conn_.query("DELETE FROM sync_outbox WHERE batch_id = $1::uuid", {batchId});
    });
    pushed_.databases += answer.at("databases").at("applied").to_number<long long>();
    pushed_.games += answer.at("games").at("applied").to_number<long long>();
    pushed_.nodes += answer.at("nodes").at("applied").to_number<long long>();
    pushed_.tombstones += answer.at("tombstones").at("applied").to_number<long long>();
    for (const auto& w : answer.at("warnings").as_array()) pushed_.warnings.push_back(w);
    return answer.at("conflicts").as_array().size();
  }

  db::Connection& conn_;
  const std::string& userId_;
  const CloudLink& cloud_;
  Counts pulled_, pushed_;
};

}  // namespace

TryLock::TryLock(db::Connection& conn, int space, std::string key) : conn_(conn), space_(space), key_(std::move(key)) {
  held_ = conn_.query("SELECT pg_try_advisory_lock($1::integer, hashtext($2))", {std::to_string(space_), key_})
              .boolean(0, 0);
}

TryLock::~TryLock() {
  if (!held_) return;
  try {
    conn_.query("SELECT pg_advisory_unlock($1::integer, hashtext($2))", {std::to_string(space_), key_});
  } catch (...) {
  }
}

json::object CloudLink::post(const std::string& path, const json::object& body) const {
  try {
    auto answer = checked(cloud::CloudClient(callTimeout(body)).post(base_, path, body, token_));
    if (!answer.body.is_object()) throw http::ApiError(502, "cloud_error");
    return answer.body.as_object();
  } catch (const http::TransportError&) {
    throw http::ApiError(503, "cloud_unreachable");
  }
}

json::value CloudLink::get(const std::string& path) const {
  try {
    return checked(cloud::CloudClient().get(base_, path, token_)).body;
  } catch (const http::TransportError&) {
    throw http::ApiError(503, "cloud_unreachable");
  }
}

json::object runSync(db::Connection& conn, const std::string& userId, const CloudLink& cloud,
                     const std::vector<std::string>& collectionSyncIds) {
  Run run(conn, userId, cloud);
  json::array skipped;
  for (const auto& syncId : collectionSyncIds) {
    TryLock lock(conn, kCollectionRuns, syncId);
    if (!lock.held()) {
      skipped.emplace_back(syncId);
      continue;
    }
    run.collection(syncId);
  }
  return run.answer(std::move(skipped));
}

bool hasUnsyncedChanges(db::Connection& conn, const std::string& collectionSyncId) {
  return conn
      .query("SELECT EXISTS (SELECT 1 FROM sync_outbox WHERE collection_sync_id = $1::uuid) "
             "OR EXISTS (SELECT 1 FROM collections c LEFT JOIN sync_bases b ON b.sync_id = c.sync_id "
             "           WHERE c.sync_id = $1::uuid AND (b.sync_id IS NULL OR c.sync_rev <> b.local_rev)) "
             "OR EXISTS (SELECT 1 FROM games g JOIN collections c ON c.id = g.collection_id "
             "           LEFT JOIN sync_bases b ON b.sync_id = g.sync_id "
             "           WHERE c.sync_id = $1::uuid AND (b.sync_id IS NULL OR g.sync_rev <> b.local_rev)) "
             "OR EXISTS (SELECT 1 FROM sync_tombstones t JOIN sync_bases b ON b.sync_id = t.sync_id "
             "           WHERE t.collection_sync_id = $1::uuid AND t.kind = 'game' "
             "             AND NOT EXISTS (SELECT 1 FROM games g WHERE g.sync_id = t.sync_id))",
             {collectionSyncId})
      .boolean(0, 0);
}

namespace {

// What was kept to synchronise a collection: bases of it and its games and of the user's own data about
// it, batches, tombstones.
void dropSyncState(db::Connection& conn, const std::string& collectionSyncId) {
  conn.query("DELETE FROM sync_bases b USING games g JOIN collections c ON c.id = g.collection_id "
             "WHERE c.sync_id = $1::uuid AND b.sync_id = g.sync_id",
             {collectionSyncId});
  conn.query("DELETE FROM sync_bases b USING sync_tombstones t WHERE t.collection_sync_id = $1::uuid AND b.sync_id = t.sync_id",
             {collectionSyncId});
  conn.query("DELETE FROM sync_bases WHERE sync_id = $1::uuid", {collectionSyncId});
  // Games that went with the collection when it was deleted here.
  conn.query("DELETE FROM sync_bases b WHERE b.kind = 'game' AND b.record->>'collectionSyncId' = $1 "
             "AND NOT EXISTS (SELECT 1 FROM games g WHERE g.sync_id = b.sync_id)",
             {collectionSyncId});
  conn.query("DELETE FROM sync_outbox WHERE collection_sync_id = $1::uuid", {collectionSyncId});
  conn.query("DELETE FROM sync_tombstones WHERE collection_sync_id = $1::uuid", {collectionSyncId});
  conn.query("DELETE FROM sync_personal_bases WHERE scope = $1", {collectionSyncId});
}

}  // namespace

long long storeCloudRoles(db::Connection& conn, const std::string& userId,
                          const std::vector<std::pair<std::string, std::string>>& roleBySyncId) {
  if (roleBySyncId.empty()) return 0;
  std::vector<std::string> syncIds, roles;
  for (const auto& [syncId, given] : roleBySyncId) {
    games::Role role = games::Role::Reader;  // a role this server does not know gives the least
    games::parseRole(given, role);
    syncIds.push_back(syncId);
    roles.emplace_back(games::roleName(role));
  }
  // Unset is admin, as on a collection made here.
  return conn
      .query("WITH changed AS (UPDATE collections c SET cloud_role = NULLIF(u.role, 'admin') "
             "  FROM unnest($2::uuid[], $3::text[]) u(sync_id, role) "
             "  WHERE c.sync_id = u.sync_id AND c.owner_id = $1::bigint AND coalesce(c.cloud_role, 'admin') <> u.role "
             "  RETURNING 1) SELECT count(*) FROM changed",
             {userId, db::arrayLiteral(syncIds), db::arrayLiteral(roles)})
      .integer(0, 0);
}

void unlinkLocally(db::Connection& conn, const std::string& collectionSyncId) {
  dropSyncState(conn, collectionSyncId);
  conn.query("UPDATE games SET sync_id = gen_random_uuid() "
             "WHERE collection_id = (SELECT id FROM collections WHERE sync_id = $1::uuid)",
             {collectionSyncId});
  conn.query("UPDATE collections SET sync_id = gen_random_uuid(), cloud_role = NULL WHERE sync_id = $1::uuid",
             {collectionSyncId});
}

void forgetLocally(db::Connection& conn, const std::string& collectionSyncId) {
  dropSyncState(conn, collectionSyncId);
  conn.query("DELETE FROM collections WHERE sync_id = $1::uuid", {collectionSyncId});
  // The deletion's own tombstone would tell nobody anything.
  conn.query("DELETE FROM sync_tombstones WHERE collection_sync_id = $1::uuid", {collectionSyncId});
}

}  // namespace vesklar::sync
