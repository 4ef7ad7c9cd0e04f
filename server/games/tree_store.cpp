#include "games/tree_store.h"

#include <algorithm>
#include <unordered_set>

#include "db/sql_text.h"
#include "games/copy_in.h"
#include "games/explorer.h"
#include "games/position_index.h"
#include "games/sorted_lookup.h"
#include "games/tree_codec.h"

namespace vesklar::games {

namespace {

constexpr long long kBlockSize = 4096;

// The game columns written by imports and new games, in gameParams() order (spelled out once, joined
// into the statements at compile time).
#define VESKLAR_GAME_COLUMNS \
  "collection_id, white, black, white_elo, black_elo, white_fide_id, black_fide_id, event, site, round, " \
  "game_date, result, eco, opening, variation, annotator, time_control, game_type, extra_headers, starting_fen, " \
  "starting_comment, move_count, variant_move_count, has_comments, content_hash, source_file, imported_at"
const char* const kGamesCopy = "COPY games (id, " VESKLAR_GAME_COLUMNS ") FROM STDIN";
const char* const kTreesCopy = "COPY game_trees (game_id, format, nodes) FROM STDIN WITH (FORMAT binary)";
const char* const kGamesInsert = "INSERT INTO games (" VESKLAR_GAME_COLUMNS
    ") VALUES ($1::bigint, $2, $3, $4::integer, $5::integer, $6, $7, $8, $9, $10, $11, $12, "
    "$13, $14, $15, $16, $17, $18, $19::jsonb, $20, $21, $22::integer, $23::integer, "
    "$24::boolean, $25, $26, $27::timestamptz) RETURNING id";
#undef VESKLAR_GAME_COLUMNS

std::optional<std::string> intText(const std::optional<int>& v) {
  if (!v) return std::nullopt;
  return std::to_string(*v);
}

// The given nodes with fresh ids (parents mapped through the same table).
chess::NodeList withFreshIds(db::Connection& conn, chess::NodeList nodes, std::map<std::string, std::string>* mapping) {
  // Old ids with their places in the list (the first of equal ids wins).
  std::vector<std::pair<std::string_view, std::size_t>> places;
  places.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) places.emplace_back(nodes[i].id, i);
  const SortedLookup<std::string_view, std::size_t> byOldId(std::move(places));
  std::vector<std::string> fresh;
  fresh.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) fresh.push_back(nodeIds().next(conn));
  // Where each node and its parent were, worked out before any id is overwritten.
  std::vector<std::size_t> self(nodes.size());
  std::vector<std::optional<std::size_t>> parent(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    self[i] = *byOldId.find(nodes[i].id);
    if (nodes[i].parentId) {
      const std::size_t* place = byOldId.find(*nodes[i].parentId);
      if (!place) throw std::invalid_argument("node with an unknown parent");
      parent[i] = *place;
    }
  }
  if (mapping)
    for (const auto& [oldId, place] : byOldId.entries()) mapping->emplace(std::string(oldId), fresh[self[place]]);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].id = fresh[self[i]];
    if (parent[i]) nodes[i].parentId = fresh[self[*parent[i]]];
    nodes[i].origin = -1;
  }
  return nodes;
}

std::vector<db::Param> gameParams(const std::string& collectionId, const GameHeaders& h, const TreeStats& stats,
                                  const std::string& hash) {
  return {collectionId, h.white, h.black, intText(h.whiteElo), intText(h.blackElo), h.whiteFideId, h.blackFideId,
          h.event, h.site, h.round, h.gameDate, h.result, h.eco, h.opening, h.variation, h.annotator,
          h.timeControl, h.gameType, h.extraHeadersJson, h.startingFen, h.startingComment,
          std::to_string(stats.moveCount), std::to_string(stats.variantMoveCount),
          stats.hasComments ? "true" : "false", hash, h.sourceFile, h.importedAt};
}

IndexAttributes indexAttributes(const std::string& gameId, const std::string& collectionId, const GameHeaders& h) {
  return {gameId, collectionId, h.result, h.gameDate, h.gameType, h.whiteElo, h.blackElo};
}

}  // namespace

std::string NodeIds::next(db::Connection& conn) {
  std::lock_guard lock(mutex_);
  if (next_ >= end_) {
    const long long block = conn.query("SELECT nextval('node_id_blocks')").integer(0, 0);
    next_ = block * kBlockSize;
    end_ = next_ + kBlockSize;
  }
  return std::to_string(next_++);
}

NodeIds& nodeIds() {
  static NodeIds ids;
  return ids;
}

chess::NodeList loadTree(db::Connection& conn, const std::string& gameId) {
  auto rows = conn.query("SELECT nodes FROM game_trees WHERE game_id = $1::bigint", {gameId});
  if (rows.empty()) return {};
  return decodeTree(rows.bytes(0, 0));
}

bool dropsNodes(const chess::NodeList& before, const chess::NodeList& after) {
  std::unordered_set<std::string_view> kept;
  kept.reserve(after.size());
  for (const auto& node : after) kept.insert(node.id);
  return std::any_of(before.begin(), before.end(), [&](const chess::Node& node) { return !kept.contains(node.id); });
}

LockedGame lockGame(db::Connection& conn, const std::string& gameId) {
  static const std::string sql = std::string("SELECT g.starting_fen, g.starting_comment, t.nodes, ") +
                                 kVersionCheckColumns +
                                 " FROM games g JOIN collections c ON c.id = g.collection_id "
                                 "LEFT JOIN game_trees t ON t.game_id = g.id WHERE g.id = $1::bigint FOR UPDATE OF g";
  auto g = conn.query(sql, {gameId});
  if (g.empty()) throw std::runtime_error("game " + gameId + " is gone");
  return {g.isNull(0, 2) ? chess::NodeList{} : decodeTree(g.bytes(0, 2)), g.optText(0, 0), g.optText(0, 1),
          versionCheckFrom(g, 3)};
}

void replaceTree(db::Connection& conn, const std::string& gameId, const chess::NodeList& nodes,
                 const std::optional<std::string>& startingComment, const StoredTree* previous) {
  const TreeStats stats = treeStats(nodes, startingComment);
  conn.query(
      "WITH tree AS (INSERT INTO game_trees (game_id, format, nodes) VALUES ($1::bigint, $5::smallint, $6::bytea) "
      "              ON CONFLICT (game_id) DO UPDATE SET format = EXCLUDED.format, nodes = EXCLUDED.nodes) "
      "UPDATE games SET move_count = $2::integer, variant_move_count = $3::integer, has_comments = $4::boolean, "
      "updated_at = now() WHERE id = $1::bigint",
      {gameId, std::to_string(stats.moveCount), std::to_string(stats.variantMoveCount),
       stats.hasComments ? "true" : "false", std::to_string(kTreeFormat), byteaParam(encodeTree(nodes))});
  // Tags of nodes that are gone go with them; an edit that only adds or changes nodes has none.
  if (!previous || dropsNodes(previous->nodes, nodes)) {
    std::vector<std::string> ids;
    ids.reserve(nodes.size());
    for (const auto& n : nodes) ids.push_back(n.id);
    conn.query("DELETE FROM node_tags WHERE game_id = $1::bigint AND node_id <> ALL($2::bigint[])",
               {gameId, db::arrayLiteral(ids)});
  }
  reindexGame(conn, gameId, nodes, previous);
}

NewGame insertGame(db::Connection& conn, const std::string& collectionId, const GameHeaders& headers,
                   const chess::NodeList& nodes) {
  NewGame created;
  const chess::NodeList stored = withFreshIds(conn, nodes, &created.nodeIds);
  const TreeStats stats = treeStats(stored, headers.startingComment);
  const std::string hash = contentHash(headers, stored);
  auto doInsert = [&] {
    auto row = conn.query(kGamesInsert, gameParams(collectionId, headers, stats, hash));
    created.gameId = row.text(0, 0);
    conn.query("INSERT INTO game_trees (game_id, format, nodes) VALUES ($1::bigint, $2::smallint, $3::bytea)",
               {created.gameId, std::to_string(kTreeFormat), byteaParam(encodeTree(stored))});
    IndexRowBatch rows;
    rows.add(indexAttributes(created.gameId, collectionId, headers), headers.startingFen, stored);
    rows.copyInto(conn, "position_index", IndexTarget::Indexed);
    applyToStoredMoves(conn, {collectionId}, std::vector<std::string>{created.gameId}, 1);
  };
  if (PQtransactionStatus(conn.raw()) == PQTRANS_IDLE)
    db::transaction(conn, doInsert);
  else
    doInsert();
  return created;
}

namespace {

// The COPY data of new games: their rows, their trees and their index rows.
struct NewGameRows {
  NewGameRows(const std::string& collectionId, const std::vector<PendingGame>& games) : collectionId(collectionId) {
    ids.reserve(games.size());
    for (const auto& g : games) {
      ids.push_back(g.gameId);
      const TreeStats stats = treeStats(g.nodes, g.headers.startingComment);
      copyField(gameRows, g.gameId);
      for (const auto& value : gameParams(collectionId, g.headers, stats, g.contentHash)) copyOptField(gameRows, value);
      gameRows.back() = '\n';
      treeRows.startRow(3);
      treeRows.bigint(std::stoll(g.gameId));
      treeRows.smallint(static_cast<std::int16_t>(kTreeFormat));
      treeRows.bytea(encodeTree(g.nodes));
      index.add(indexAttributes(g.gameId, collectionId, g.headers), g.headers.startingFen, g.nodes);
    }
  }
  void copyGamesAndTrees(db::Connection& conn) {
    copyRows(conn, kGamesCopy, gameRows);
    copyRows(conn, kTreesCopy, treeRows.finish());
  }
  // Everything, the index rows into position_index and counted into the stored moves.
  void copyInto(db::Connection& conn) {
    copyGamesAndTrees(conn);
    index.copyInto(conn, "position_index", IndexTarget::Indexed);
    applyToStoredMoves(conn, {collectionId}, ids, 1);
  }
  const std::string& collectionId;
  std::vector<std::string> ids;
  std::string gameRows;
  BinaryCopyRows treeRows;
  IndexRowBatch index;
};

}  // namespace

std::vector<std::string> insertGames(db::Connection& conn, const std::string& collectionId,
                                     std::vector<std::pair<GameHeaders, chess::NodeList>> games) {
  if (games.empty()) return {};
  auto taken = conn.query(
      "SELECT nextval(pg_get_serial_sequence('games', 'id')) FROM generate_series(1, $1::integer) ORDER BY 1",
      {std::to_string(games.size())});
  std::vector<PendingGame> pending;
  pending.reserve(games.size());
  for (std::size_t i = 0; i < games.size(); ++i) {
    auto& [headers, nodes] = games[i];
    chess::NodeList stored = withFreshIds(conn, std::move(nodes), nullptr);
    std::string hash = contentHash(headers, stored);
    pending.push_back({taken.text(static_cast<int>(i), 0), std::move(headers), std::move(hash), std::move(stored)});
  }
  NewGameRows rows(collectionId, pending);
  rows.copyInto(conn);
  return rows.ids;
}

GameBatchWriter::GameBatchWriter(db::Connection& conn, db::Connection& writeConn, std::string collectionId,
                                 std::optional<std::string> segmentTable, std::size_t batchSize)
    : conn_(conn),
      writeConn_(writeConn),
      collectionId_(std::move(collectionId)),
      segmentTable_(std::move(segmentTable)),
      batchSize_(batchSize) {
  if (!segmentTable_) return;
  writeConn_.query("BEGIN");
  segmentOpen_ = true;
  // The collection's last change is set once, at the end, rather than holding its row for the whole import.
  writeConn_.query("SET LOCAL vesklar.defer_collection_touch = 'on'");
  // Created in this transaction: its rows need no log of their own and are loaded already frozen.
  writeConn_.execScript("CREATE TABLE " + *segmentTable_ + " (LIKE position_index INCLUDING DEFAULTS)");
}

GameBatchWriter::~GameBatchWriter() {
  // A batch still being written must not outlive its connection; its failure was reported by finish()
  // or is moot because the import is failing already.
  for (auto& write : writes_) write.wait();
  if (segmentOpen_) {
    try {
      writeConn_.query("ROLLBACK");
    } catch (const std::exception&) {  // the connection is gone, and the transaction with it
    }
  }
}

std::string GameBatchWriter::takeGameId() {
  if (freeGameIds_.empty()) {
    auto rows = conn_.query(
        "SELECT nextval(pg_get_serial_sequence('games', 'id')) FROM generate_series(1, $1::integer) ORDER BY 1 DESC",
        {std::to_string(batchSize_)});
    for (int i = 0; i < rows.rows(); ++i) freeGameIds_.push_back(rows.text(i, 0));
  }
  std::string id = std::move(freeGameIds_.back());
  freeGameIds_.pop_back();
  return id;
}

std::string GameBatchWriter::add(GameHeaders headers, chess::NodeList nodes, const std::string& contentHash) {
  PendingGame p{takeGameId(), std::move(headers), contentHash, withFreshIds(conn_, std::move(nodes), nullptr)};
  std::string id = p.gameId;
  const long long number = std::stoll(id);
  firstGame_ = std::min(firstGame_, number);
  lastGame_ = std::max(lastGame_, number);
  games_.push_back(std::move(p));
  if (games_.size() >= batchSize_) flush();
  return id;
}

void GameBatchWriter::flush() {
  if (games_.empty()) return;
  // The batches in flight: two keep the reading, the making of COPY data and PostgreSQL all busy
  // while holding at most three batches of games in memory.
  constexpr std::size_t kBatchesInFlight = 2;
  waitForWrites(kBatchesInFlight - 1);
  std::shared_future<void> previous = writes_.empty() ? std::shared_future<void>() : writes_.back();
  // The task's state keeps its lambda, and the next task keeps this one's state: the lambda frees its
  // games and lets go of the previous state as soon as it can, or every batch would stay in memory.
  writes_.push_back(std::async(std::launch::async, [this, batch = std::move(games_), previous]() mutable {
    const std::vector<PendingGame> games = std::move(batch);
    NewGameRows rows(collectionId_, games);
    if (previous.valid()) {
      const std::shared_future<void> earlier = std::move(previous);
      earlier.get();  // one connection, batches in order; rethrows its failure
    }
    if (frequent_) rows.index.countInto(*frequent_);  // after the batch before: one counter at a time
    auto write = [&] {
      if (segmentTable_) {
        rows.copyGamesAndTrees(writeConn_);
        rows.index.copyInto(writeConn_, *segmentTable_, IndexTarget::NewTable);
      } else {
        rows.copyInto(writeConn_);
      }
      if (hook_) {
        std::vector<BatchGame> stored;
        stored.reserve(games.size());
        for (const auto& g : games) stored.push_back({g.gameId, g.headers, g.nodes});
        hookTotal_ += hook_(writeConn_, stored);
      }
    };
    if (segmentTable_)
      write();  // inside the import's one transaction
    else
      db::transaction(writeConn_, write);
  }).share());
  games_.clear();
}

void GameBatchWriter::waitForWrites(std::size_t atMost) {
  while (writes_.size() > atMost) {
    writes_.front().get();  // rethrows what the write failed with
    writes_.pop_front();
  }
}

void GameBatchWriter::storeFrequentPositions(std::size_t expectedGames, long long threshold) {
  // About a hundred index rows a game.
  if (threshold > 0) frequent_.emplace(expectedGames * 100, threshold);
}

long long GameBatchWriter::storeFound() {
  if (!frequent_ || frequent_->found().empty()) return 0;
  std::vector<std::string> keys;
  std::string sides = "{";
  for (const auto& f : frequent_->found()) {
    keys.push_back(std::to_string(f.key));
    sides += std::string(sides.size() > 1 ? "," : "") + (f.whiteToMove ? "t" : "f");
  }
  sides += "}";
  return writeConn_
      .query("SELECT position_moves_store_found($1::bigint, $2::bigint[], $3::boolean[])",
             {collectionId_, db::arrayLiteral(keys), sides})
      .integer(0, 0);
}

long long GameBatchWriter::finish() {
  flush();
  waitForWrites(0);
  if (!segmentTable_) {
    // The batches committed one by one: the positions they made frequent are stored in one more.
    return db::transaction(writeConn_, [&] { return storeFound(); });
  }
  const std::string& table = *segmentTable_;
  if (firstGame_ > lastGame_) {  // nothing new (every game was there already): no table either
    writeConn_.query("ROLLBACK");
    segmentOpen_ = false;
    return 0;
  }
  // The same indexes as position_index's (the game's, over rows that lie game by game, builds fast).
  // The table is listed with the range of its games for the triggers and edits that look for the rows
  // of one game (position_index_tables). A block-range index on the game would be smaller, but the
  // rows that header changes rewrite land in ranges it has not summed up yet, which every lookup then
  // reads whole.
  writeConn_.execScript("CREATE INDEX ON " + table + " (position_key, collection_id, game_id); CREATE INDEX ON " +
                        table + " (game_id); ANALYZE " + table + "; ALTER TABLE " + table +
                        " INHERIT position_index");
  writeConn_.query("INSERT INTO position_index_tables (table_name, first_game, last_game) "
                   "VALUES ($1, $2::bigint, $3::bigint)",
                   {table, std::to_string(firstGame_), std::to_string(lastGame_)});
  writeConn_.query("SELECT touch_collections(ARRAY[$1::bigint])", {collectionId_});
  applyToStoredMoves(writeConn_, {collectionId_}, std::nullopt, 1, table);
  const long long stored = storeFound();
  writeConn_.query("COMMIT");
  segmentOpen_ = false;
  return stored;
}

}  // namespace vesklar::games
