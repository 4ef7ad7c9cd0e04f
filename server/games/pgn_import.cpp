#include "games/pgn_import.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <unordered_set>

#include "games/eco.h"
#include "games/game_record.h"
#include "games/tree_store.h"

namespace vesklar::games {

namespace {

using Clock = std::chrono::steady_clock;

// Imports that have not written their log for this long are taken as abandoned.
constexpr int kAbandonedSeconds = 120;
// A running import holds an advisory lock (this namespace, its log id) on its own connection for as
// long as it runs: when its server dies, the lock goes with the connection, and the import is known to
// be interrupted at once. The grace covers the moment between recording the import and taking the lock.
constexpr int kImportLockSpace = 7201;
constexpr int kLockGraceSeconds = 5;
const char* const kInterrupted = "The import was interrupted: its server stopped before it finished.";
constexpr std::size_t kLogLines = 200;
// Imports of at least this many games are followed by a vacuum of the tables they filled.
constexpr std::size_t kVacuumAfterGames = 1000;
// Files of at least this many games put their index rows into a table of their own (see
// GameBatchWriter), as long as position_index has fewer such tables than the second figure: every
// lookup by position reads each of them.
constexpr std::size_t kOwnIndexTableGames = 5000;
constexpr long long kMaxIndexTables = 32;

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// The games in the file, split as the import will split them but not read, for the progress bar.
std::size_t countGames(std::ifstream& in, std::uint64_t length) {
  chess::PgnReadOptions options;
  options.countOnly = true;
  chess::PgnStreamReader counter(options, chess::PgnEncoding::Auto, [](chess::PgnGame&) { return true; });
  std::vector<char> buffer(1 << 20);
  while (length > 0 && in) {
    in.read(buffer.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(buffer.size(), length)));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    counter.feed(buffer.data(), got);
    length -= got;
  }
  counter.finish();
  return counter.stats().games + counter.stats().skipped;
}

// "1 game", "2 games": counts in the log.
std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "12... Nf6": a move as the log names it.
std::string numberedMove(const chess::PgnIllegalMove& m) {
  return std::to_string(m.moveNumber) + (m.white ? ". " : "... ") + m.token;
}

std::string playerOf(const chess::PgnGame& game, std::string_view tag) {
  const std::string* name = game.header(tag);
  return name && !name->empty() ? *name : "?";
}

GameHeaders prepare(const chess::PgnGame& game, const chess::NodeList& nodes, const std::optional<std::string>& sourceFile) {
  GameHeaders headers = headersFromPgn(game);
  headers.sourceFile = sourceFile;
  if (!headers.eco)
    if (auto eco = classifyEco(nodes, headers.startingFen)) {
      headers.eco = eco->code;
      if (!headers.opening) headers.opening = eco->name;
    }
  return headers;
}

class ImportRun {
 public:
  explicit ImportRun(ImportJob job) : job_(std::move(job)), conn_(job_.conninfo), started_(Clock::now()) {
    conn_.query("SELECT pg_advisory_lock($1::integer, ($2::bigint % 2147483647)::integer)",
                {std::to_string(kImportLockSpace), job_.importLogId});
  }

  void run() {
    try {
      if (job_.download) {
        job_.offset = 0;
        job_.length = job_.download([this](const std::string& line) {
          log(line);
          save(false);
        });
      }
      import();
      finish("ok", std::nullopt);
    } catch (const std::exception& e) {
      log(std::string("Error: ") + e.what());
      finish("error", e.what());
    }
    std::error_code ignored;
    std::filesystem::remove(job_.path, ignored);
  }

 private:
  void import() {
    std::ifstream in(job_.path, std::ios::binary);
    if (!in) throw std::runtime_error("the uploaded file cannot be read");
    in.seekg(static_cast<std::streamoff>(job_.offset));
    log("Reading " + job_.fileName + " (" + megabytes(job_.length) + ")");
    total_ = countGames(in, job_.length);
    in.clear();
    in.seekg(static_cast<std::streamoff>(job_.offset));
    log(counted(total_, "game", "games") + " in the file");
    save(true);

    auto hashes = conn_.query(
        "SELECT content_hash FROM games WHERE collection_id = $1::bigint AND content_hash IS NOT NULL "
        "AND deleted_at IS NULL",
        {job_.collectionId});
    for (int i = 0; i < hashes.rows(); ++i) known_.insert(hashes.text(i, 0));

    db::Connection writeConn(job_.conninfo);
    std::optional<std::string> indexTable;
    if (total_ >= kOwnIndexTableGames &&
        conn_.query("SELECT count(*) FROM position_index_tables").integer(0, 0) <
            kMaxIndexTables) {
      indexTable = "position_index_import_" + job_.importLogId;
      log("Storing the games in one transaction; they appear together when the import ends");
    }
    GameBatchWriter writer(conn_, writeConn, job_.collectionId, indexTable);
    // The explorer's first reads of the file's common positions (the start, the main openings) then
    // find their counts ready instead of counting them from the index.
    writer.storeFrequentPositions(total_, job_.storeRows);
    if (job_.checkGames) writer.setBatchHook(job_.checkGames);
    const std::string importedAt =
        conn_.query("SELECT to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"')").text(0, 0);
    chess::PgnReadOptions options;
    options.keepCommands = true;
    std::size_t notGames = 0, illegalSkipped = 0;
    const chess::PgnStreamReader* readerSeen = nullptr;
    chess::PgnStreamReader reader(options, chess::PgnEncoding::Auto, [&](chess::PgnGame& game) {
      if (!isGame(game)) {
        ++notGames;
        return true;
      }
      if (game.illegalMove) {
        // What follows an illegal move is not the game as written: the game is an error unless the
        // user chose to keep the moves read before it.
        const auto& m = *game.illegalMove;
        ++illegalGames_;
        std::string where = "Game " + std::to_string(readerSeen->stats().games + readerSeen->stats().skipped) + " (" +
                            playerOf(game, "White") + " - " + playerOf(game, "Black") + "), line " +
                            std::to_string(game.firstLine + m.line - 1) + ": " + numberedMove(m) +
                            (m.inVariation ? " (in a variation)" : "") + " is not a legal move; ";
        if (!job_.keepPartial || (m.nodesBefore == 0 && game.headers.empty())) {
          ++illegalSkipped;
          log(where + "the game was not imported");
          return true;
        }
        game.nodes.resize(m.nodesBefore);
        log(where + "the " + counted(m.nodesBefore, "move", "moves") + " read before it " +
            (m.nodesBefore == 1 ? "was" : "were") + " kept");
      }
      chess::NodeList nodes = chess::pgnNodesToList(std::move(game));
      GameHeaders headers = prepare(game, nodes, job_.fileName);
      headers.importedAt = importedAt;
      std::string hash = contentHash(headers, nodes);
      if (!known_.insert(hash).second) {
        ++duplicates_;
      } else {
        writer.add(std::move(headers), std::move(nodes), hash);
        ++imported_;
      }
      if (writer.pending() == 0) progress();  // a batch was just written
      return true;
    });
    readerSeen = &reader;
    std::vector<char> buffer(1 << 20);
    std::uint64_t left = job_.length;
    while (left > 0) {
      in.read(buffer.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(buffer.size(), left)));
      const auto got = static_cast<std::size_t>(in.gcount());
      if (got == 0) throw std::runtime_error("the uploaded file ended early");
      reader.feed(buffer.data(), got);
      left -= got;
      errors_ = reader.stats().skipped + notGames + illegalSkipped;
    }
    reader.finish();
    if (indexTable) {
      log("Indexing the positions of " + std::to_string(imported_) + " games");
      save(false);
    }
    if (const long long stored = writer.finish(); stored > 0)
      log("The explorer's counts of " + counted(static_cast<std::size_t>(stored), "frequent position", "frequent positions") +
          " stored");
    if (job_.checkGames)
      log("Checked against the repertoire: " + counted(static_cast<std::size_t>(writer.batchHookTotal()), "task", "tasks") +
          " made or brought up to date");
    if (imported_ >= kVacuumAfterGames) tidyTables(indexTable.has_value());
    errors_ = reader.stats().skipped + notGames + illegalSkipped;
    if (errors_ > 0)
      log(counted(errors_, "game", "games") + (errors_ == 1 ? " could not be read and was skipped"
                                                            : " could not be read and were skipped"));
    if (illegalGames_ > 0 && job_.keepPartial)
      log(counted(illegalGames_, "game was", "games were") + " kept up to an illegal move");
    else if (illegalGames_ > 0)
      log(std::to_string(illegalGames_) + " of them had an illegal move");
    log("Done: " + std::to_string(imported_) + " new, " + std::to_string(duplicates_) + " already there, " +
        std::to_string(errors_) + " with errors");
  }

  // Game lists count through index-only scans, which skip the table only for pages marked all-visible;
  // a large import leaves its pages unmarked (and the planner's statistics stale) until autovacuum
  // comes by, and the first lists of the new games would be slow. Part of the import: its games are
  // ready to list when it says it is done. A failure here leaves that to autovacuum.
  // An import with its own index table loaded it frozen and analysed: position_index itself only needs
  // its statistics over all its tables brought up to date.
  void tidyTables(bool ownIndexTable) {
    log("Preparing the collection's indexes");
    save(false);
    try {
      // One statement per call: VACUUM cannot run in the transaction a script of several makes.
      if (ownIndexTable) {
        conn_.execScript("VACUUM (ANALYZE) games");
        conn_.execScript("ANALYZE position_index");
      } else {
        conn_.execScript("VACUUM (ANALYZE) games, position_index");
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vesklar-server: import %s: vacuum: %s\n", job_.importLogId.c_str(), e.what());
    }
  }

  void progress() {
    if (Clock::now() - lastSave_ < std::chrono::milliseconds(500)) return;
    log(std::to_string(imported_ + duplicates_ + errors_) + " games processed");
    save(false);
  }

  void log(const std::string& line) {
    lines_.push_back(line);
    if (lines_.size() > kLogLines) lines_.erase(lines_.begin() + 1);  // keep the first line
  }

  std::string logText() const {
    std::string text;
    for (const auto& l : lines_) text += l + "\n";
    return text;
  }

  long long elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
  }

  void save(bool withTotal) {
    lastSave_ = Clock::now();
    conn_.query(
        "UPDATE import_logs SET imported = $2::integer, duplicates = $3::integer, errors = $4::integer, "
        "elapsed_ms = $5::bigint, log = $6, total_games = CASE WHEN $7::boolean THEN $8::integer ELSE total_games END, "
        "illegal_games = $9::integer, updated_at = now() WHERE id = $1::bigint",
        {job_.importLogId, std::to_string(imported_), std::to_string(duplicates_), std::to_string(errors_),
         std::to_string(elapsedMs()), logText(), withTotal ? "true" : "false", std::to_string(total_),
         std::to_string(illegalGames_)});
  }

  void finish(const std::string& status, const std::optional<std::string>& error) {
    try {
      save(false);
      auto end = [&] {
        conn_.query("UPDATE import_logs SET status = $2, error_message = $3, updated_at = now() WHERE id = $1::bigint",
                    {job_.importLogId, status, error});
      };
      // What depends on the outcome commits with it: whoever sees the log done sees that too.
      try {
        db::transaction(conn_, [&] {
          end();
          if (job_.finished) job_.finished(conn_, job_.importLogId, status);
        });
      } catch (const std::exception& e) {
        std::fprintf(stderr, "vesklar-server: import %s: after the import: %s\n", job_.importLogId.c_str(), e.what());
        end();
      }
      // Open screens of the user who started it refresh themselves (the import dialog may be closed).
      conn_.query(
          "SELECT vesklar_notify(user_id, 'import:done', json_build_object('importLogId', id::text, "
          "'collectionId', collection_id::text, 'status', status)::jsonb) FROM import_logs "
          "WHERE id = $1::bigint AND user_id IS NOT NULL",
          {job_.importLogId});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vesklar-server: import %s: %s\n", job_.importLogId.c_str(), e.what());
    }
  }

  ImportJob job_;
  db::Connection conn_;
  Clock::time_point started_, lastSave_{};
  std::unordered_set<std::string> known_;
  std::vector<std::string> lines_;
  std::size_t total_ = 0, imported_ = 0, duplicates_ = 0, errors_ = 0, illegalGames_ = 0;
};

}  // namespace

void startImport(ImportJob job) {
  // Connected and locked before the caller answers, so that the import is never seen unlocked.
  std::unique_ptr<ImportRun> run;
  try {
    run = std::make_unique<ImportRun>(std::move(job));
  } catch (const std::exception& e) {  // no database connection at all: found unlocked, marked interrupted
    std::fprintf(stderr, "vesklar-server: import: %s\n", e.what());
    return;
  }
  std::thread([run = std::move(run)]() mutable {
    try {
      run->run();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vesklar-server: import: %s\n", e.what());
    }
  }).detach();
}

void failAbandonedImports(db::Connection& conn, bool noneStarted) {
  static const std::string query =
      "UPDATE import_logs l SET status = 'error', error_message = $3, log = log || $3 || chr(10) "
      "WHERE status = 'running' AND (updated_at < now() - make_interval(secs => $2::int) OR ("
      "started_at <= now() - make_interval(secs => $4::int) AND NOT EXISTS (SELECT 1 FROM pg_locks "
      "WHERE locktype = 'advisory' AND objsubid = 2 AND database = (SELECT oid FROM pg_database "
      "WHERE datname = current_database()) AND classid = $1::oid AND objid = (l.id % 2147483647)::oid)))";
  conn.query(query, {std::to_string(kImportLockSpace), std::to_string(kAbandonedSeconds), kInterrupted,
                     std::to_string(noneStarted ? 0 : kLockGraceSeconds)});
}

bool isGame(const chess::PgnGame& game) { return !game.headers.empty() || !game.nodes.empty(); }

OneGame importOneGame(db::Connection& conn, const std::string& collectionId, const chess::PgnGame& game,
                      const std::optional<std::string>& sourceFile) {
  const chess::NodeList nodes = chess::pgnNodesToList(game);
  const GameHeaders headers = prepare(game, nodes, sourceFile);
  const std::string hash = contentHash(headers, nodes);
  auto existing = conn.query(
      "SELECT id::text FROM games WHERE collection_id = $1::bigint AND content_hash = $2 AND deleted_at IS NULL "
      "ORDER BY id LIMIT 1",
      {collectionId, hash});
  if (!existing.empty()) return {existing.text(0, 0), true};
  return {insertGame(conn, collectionId, headers, nodes).gameId, false};
}

std::string sha256OfFile(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<char> chunk(1 << 20);
  while (length > 0 && in) {
    in.read(chunk.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), length)));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), chunk.data(), got);
    length -= got;
  }
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

}  // namespace vesklar::games
