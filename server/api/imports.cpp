// PGN in and out of collections: file imports (multipart upload written to disk by the HTTP layer,
// imported in the background), the import log and history, one game at a time (import-one,
// save-pgn), reading PGN for viewing (open-pgn) and the collection export.

#include <boost/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include <unistd.h>

#include "api/clock_letters.h"
#include "api/collections.h"
#include "api/context.h"
#include "api/imports.h"
#include "api/endpoint.h"
#include "api/training.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "http/multipart.h"
#include "games/access.h"
#include "games/game_list.h"
#include "games/node_json.h"
#include "games/opened_game.h"
#include "games/pgn_archive.h"
#include "games/pgn_export.h"
#include "games/pgn_import.h"
#include "security/private_file.h"
#include "training/task_check.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/pgn_reader.h"
#include "vesklar/chess/pgn_text.h"
#include "vesklar/chess/sha256.h"

namespace vesklar::api {

namespace json = boost::json;
using games::Role;

namespace {

// --- import log and history ----------------------------------------------------------------------

const char* const kHistoryColumns =
    "l.id::text, to_char(l.started_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), l.file_name, "
    "l.file_size, l.imported, l.duplicates, l.errors, u.username, l.status, l.error_message";

json::object historyRow(const db::Result& rows, int i) {
  return {{"id", rows.text(i, 0)},          {"startedAt", rows.text(i, 1)}, {"fileName", rows.text(i, 2)},
          {"fileSize", rows.integer(i, 3)}, {"imported", rows.integer(i, 4)}, {"duplicates", rows.integer(i, 5)},
          {"errors", rows.integer(i, 6)},   {"username", db::textOrNull(rows, i, 7)},
          {"status", rows.text(i, 8)},
          {"errorMessage", db::textOrNull(rows, i, 9)}};
}

std::string queryFlag(const http::Request& req, std::string_view name) {
  return req.queryParam(name).value_or("");
}

}  // namespace

// Checks the upload, hashes the bytes to be imported and refuses a repeat of an earlier import of
// the same bytes into this collection. It then records a new log row, moves the file so it
// outlives the request, and hands the job to the background import. It answers 202 with the log
// id, which is then read through the import log route.
http::Response importUpload(Call& call, const std::string& collectionId) {
  // An empty bodyFile means the HTTP layer spooled no body to disk, so there is no part to find.
  if (call.req.bodyFile.empty()) throw http::ApiError(400, "missing_file");
  // Only the form part named "pgn" is used; the content-type header carries the boundary that the
  // part search needs.
  const auto part = http::findFormPart(call.req.bodyFile, call.req.header("content-type"), "pgn");
  if (!part) throw http::ApiError(400, "missing_file");
  // Only the last path component of the client's name is kept, so "../x/games.pgn" becomes
  // "games.pgn"; an empty name becomes "import.pgn".
  const std::string fileName = part->fileName.empty() ? "import.pgn" : std::filesystem::path(part->fileName).filename().string();
  if (games::isForeignDatabase(fileName)) throw http::ApiError(400, "foreign_database");

  // A ZIP archive (by name or by its first bytes) is unpacked into a PGN file beside the upload; the
  // import reads that file instead.
  games::ImportJob job;
  // At first the job reads the part's byte range in place inside the whole multipart body.
  job.conninfo = call.ctx.pool.conninfo();
  job.collectionId = collectionId;
  job.fileName = fileName;
  job.path = call.req.bodyFile;
  job.offset = part->offset;
  job.length = part->length;
  const std::string unpacked = call.req.bodyFile + ".unpacked";
  // Guard that deletes the unpacked file on every exit, including the 409 return and any throw,
  // until keep is set. It holds a reference to unpacked, which is declared first and so is
  // destroyed after the guard.
  struct RemoveUnpacked {
    const std::string& path;
    bool keep = false;
    ~RemoveUnpacked() {
      std::error_code ignored;
      if (!keep) std::filesystem::remove(path, ignored);
    }
  } removeUnpacked{unpacked};
  if (games::lowerExtension(fileName) == ".zip" || games::looksLikeZip(call.req.bodyFile, part->offset)) {
    const auto archive = games::unpackPgnArchive(call.req.bodyFile, part->offset, part->length, unpacked);
    // The archive's error code becomes the 400 response code.
    if (!archive.error.empty()) throw http::ApiError(400, archive.error);
    // From here the job reads the whole unpacked file, from offset 0 for the unpacked byte count.
    job.path = unpacked;
    job.offset = 0;
    job.length = archive.bytes;
  }
  // The hash covers exactly the bytes the import will read, so for a ZIP it is the hash of the
  // unpacked PGN, not of the archive.
  const std::string hash = games::sha256OfFile(job.path, job.offset, job.length);

  // Runs before the previous log's status is read below, as in the other handlers that read import
  // logs.
  games::failAbandonedImports(call.conn);
  // force only overrides a finished earlier import; a previous log still "running" always gets
  // 409.
  const bool force = queryFlag(call.req, "force") == "1";
  job.keepPartial = queryFlag(call.req, "keepPartial") == "1";
  // Takes only the newest log for the same collection and file hash.
  auto previous = call.conn.query(std::string("SELECT ") + kHistoryColumns +
                                  " FROM import_logs l LEFT JOIN users u ON u.id = l.user_id "
                                  "WHERE l.collection_id = $1::bigint AND l.file_hash = $2 ORDER BY l.id DESC LIMIT 1",
                              {collectionId, hash});
  if (!previous.empty()) {
    const bool running = previous.text(0, 8) == "running";
    // For example, a previous "done" log without force=1 gives 409 with running false, and with
    // force=1 the import goes ahead. A previous "running" log gives 409 with running true either
    // way.
    if (running || !force)
      return http::Response::json(409, json::object{{"error", http::errorText("file_already_imported", call.req.language)},
                                                    {"code", "file_already_imported"},
                                                    {"previous", historyRow(previous, 0)},
                                                    {"running", running}});
  }
  // file_size records the form part's length, not the unpacked size of a ZIP.
  const std::string logId =
      call.conn.query("INSERT INTO import_logs (collection_id, user_id, file_name, file_size, file_hash, keep_partial) "
                  "VALUES ($1::bigint, $2::bigint, $3, $4::bigint, $5, $6::boolean) RETURNING id::text",
                  {collectionId, call.user.id, fileName, std::to_string(part->length), hash, job.keepPartial ? "true" : "false"})
          .text(0, 0);
  // The file read becomes the import's own; the HTTP layer would remove the spooled upload otherwise.
  const std::string kept = call.req.bodyFile + ".import-" + logId;
  // Moves whichever file the job reads, the spooled upload or the unpacked PGN; job.offset and
  // job.length stay valid for the renamed file. If the rename throws, the guard still removes the
  // unpacked file.
  std::filesystem::rename(job.path, kept);
  // Set only after the rename succeeds, so the guard never deletes a file the job now owns.
  removeUnpacked.keep = true;
  job.importLogId = logId;
  job.path = kept;
  job.storeRows = call.ctx.options.explorerStoreRows;
  // Repertoire checking of imported games is attached only when the client sends
  // checkRepertoire=1.
  if (queryFlag(call.req, "checkRepertoire") == "1") job.checkGames = training::importCheck(call.user.id, collectionId);
  games::startImport(std::move(job));
  return http::Response::json(202, json::object{{"importLogId", logId}});
}

// Starts a background import whose file is filled by the caller's download function rather than by
// an upload. It returns the new import log id at once; the log row's file_hash is the fixed text
// 'download', so the duplicate check in importUpload never matches it.
std::string startDownloadImport(Context& ctx, db::Connection& conn, const std::string& userId,
                                const std::string& collectionId, const std::string& label,
                                DownloadFn download,
                                decltype(games::ImportJob::finished) finished) {
  games::failAbandonedImports(conn);
  // Named like an upload, so that a file left by a server killed mid-download is removed at the next start.
  const std::string path = security::createPrivateFileNamed(
      ctx.filesDir + "/vesklar-upload-" + std::to_string(::getpid()) + "-download-");
  games::ImportJob job;
  try {
    job.importLogId =
        conn.query("INSERT INTO import_logs (collection_id, user_id, file_name, file_hash) "
                   "VALUES ($1::bigint, $2::bigint, $3, 'download') RETURNING id::text",
                   {collectionId, userId, label})
            .text(0, 0);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    // Rethrows the original database error after the cleanup.
    throw;
  }
  job.conninfo = ctx.pool.conninfo();
  job.collectionId = collectionId;
  job.fileName = label;
  job.path = path;
  job.storeRows = ctx.options.explorerStoreRows;
  // Binds the private file path into the job's download step; download is moved into the lambda,
  // and the import passes its own progress-note callback.
  job.download = [download = std::move(download), path](const std::function<void(const std::string&)>& note) {
    return download(path, note);
  };
  job.finished = std::move(finished);
  // Copied before the move, since job is no longer usable after startImport.
  const std::string logId = job.importLogId;
  games::startImport(std::move(job));
  return logId;
}

namespace {

// The editor role is checked here because the signedIn route does not check collection roles.
http::Response importFile(Call& call) {
  const std::string collectionId = call.req.params.at(0);
  games::requireCollectionRole(call.conn, collectionId, call.user.id, Role::Editor);
  return importUpload(call, collectionId);
}

http::Response importLog(Call& call) {
  const std::string& id = call.req.params.at(0);
  // A malformed id answers 404 before it reaches the ::bigint cast in the query.
  if (!games::isId(id)) throw http::ApiError(404, "not_found");
  games::failAbandonedImports(call.conn);
  // The archive's imports are followed by the system administrators who start them.
  auto rows = call.conn.query(
      "SELECT l.collection_id::text, l.status, l.total_games, l.imported, l.duplicates, l.errors, l.elapsed_ms, l.log, "
      "l.file_name, l.error_message, l.illegal_games, l.keep_partial, "
      "c.system_kind IS NOT NULL AND (SELECT is_system_admin FROM users WHERE id = $2::bigint) "
      "FROM import_logs l JOIN collections c ON c.id = l.collection_id WHERE l.id = $1::bigint",
      {id, call.user.id});
  if (rows.empty()) throw http::ApiError(404, "not_found");
  // Column 12 is true when the log's collection has a system_kind and the caller is a system
  // administrator; only then is the reader-role check skipped.
  if (!rows.boolean(0, 12))
    games::requireCollectionRole(call.conn, rows.text(0, 0), call.user.id, Role::Reader);
  // databaseId repeats the collection id from column 0.
  return http::Response::json(
      200, json::object{{"id", id},
                        {"status", rows.text(0, 1)},
                        {"totalGames", db::integerOrNull(rows, 0, 2)},
                        {"imported", rows.integer(0, 3)},
                        {"duplicates", rows.integer(0, 4)},
                        {"errors", rows.integer(0, 5)},
                        {"elapsedMs", rows.integer(0, 6)},
                        {"log", rows.text(0, 7)},
                        {"fileName", rows.text(0, 8)},
                        {"databaseId", rows.text(0, 0)},
                        {"errorMessage", db::textOrNull(rows, 0, 9)},
                        {"illegalMoves", rows.integer(0, 10)},
                        {"keptPartial", rows.boolean(0, 11)}});
}

// Returns at most the 500 newest logs, newest first; the reader role is enforced by the
// onCollection wrapper at registration.
http::Response importHistory(Call& call) {
  games::failAbandonedImports(call.conn);
  auto rows = call.conn.query(std::string("SELECT ") + kHistoryColumns +
                              " FROM import_logs l LEFT JOIN users u ON u.id = l.user_id "
                              "WHERE l.collection_id = $1::bigint ORDER BY l.id DESC LIMIT 500",
                          {call.req.params[0]});
  return http::Response::json(200, jsonRows(rows, historyRow));
}

// --- one game at a time ----------------------------------------------------------------------------

chess::PgnGame firstGame(const json::object& body) {
  // Reads only the first game of the text, keeping command annotations; a missing game or one that
  // isGame rejects gives 400.
  const auto pgn = optionalString(body, "pgn", "invalid_pgn");
  if (!pgn) throw http::ApiError(400, "invalid_pgn");
  chess::PgnReadOptions options;
  options.keepCommands = true;
  auto game = chess::readPgnGame(*pgn, options);
  if (!game || !games::isGame(*game)) throw http::ApiError(400, "invalid_pgn");
  return std::move(*game);
}

http::Response importOne(Call& call) {
  const auto game = firstGame(call.body());
  const auto one = games::importOneGame(call.conn, call.req.params[0], game, std::nullopt);
  // Analysis is counted only for a newly stored game, not for a duplicate that already existed.
  if (!one.duplicate) countGameAnalysis(call, one.gameId);
  return http::Response::json(200, json::object{{"gameId", one.gameId}, {"duplicate", one.duplicate}});
}

http::Response savePgn(Call& call) {
  const auto body = call.body();
  const auto game = firstGame(body);
  // Into a collection, or into the model games of a repertoire (made and linked when it has none).
  ModelGamesTarget target;
  // A non-null modelOf selects the repertoire's model-games collection; otherwise targetId is
  // used. A missing or non-id targetId leaves the id empty, and that empty id goes to the
  // editor-role check.
  if (const auto* m = body.if_contains("modelOf"); m && !m->is_null()) {
    target = modelGamesOf(call.conn, idMember(body, "modelOf", "invalid_target"), call.user.id);
  } else {
    if (const auto* t = body.if_contains("targetId")) target.id = db::idText(*t).value_or("");
    games::requireCollectionRole(call.conn, target.id, call.user.id, Role::Editor);
  }
  const auto one = games::importOneGame(call.conn, target.id, game, std::nullopt);
  if (!one.duplicate) countGameAnalysis(call, one.gameId);
  // already reports a duplicate, and created tells whether modelGamesOf made the model-games
  // collection in this call.
  return http::Response::json(200, json::object{{"already", one.duplicate},
                                                {"targetName", collectionName(call.conn, target.id)},
                                                {"gameId", one.gameId},
                                                {"targetId", target.id},
                                                {"created", target.created}});
}

// --- reading for viewing ----------------------------------------------------------------------------

http::Response openPgn(Call& call) {
  const auto body = call.body();
  const auto pgn = optionalString(body, "pgn", "invalid_pgn");
  if (!pgn) throw http::ApiError(400, "invalid_pgn");
  // A game with an illegal move is named and left out, unless the user chose to see the moves
  // read before it.
  const auto* keep = body.if_contains("keepPartial");
  // keepPartial is optional, but when present it must be a JSON boolean; for example "true" as a
  // string gives 400.
  if (keep && !keep->is_bool()) throw http::ApiError(400, "invalid");
  const bool keepPartial = keep && keep->as_bool();
  json::array out, illegal;
  chess::PgnReadOptions options;
  options.keepCommands = true;
  // The callback needs the reader's running stats, but the reader is built from the callback. A
  // pointer is therefore set after construction and before feed, the first point at which the
  // callback can run.
  const chess::PgnStreamReader* counted = nullptr;
  chess::PgnStreamReader reader(options, chess::PgnEncoding::Utf8, [&](chess::PgnGame& game) {
    // Anything isGame rejects is skipped silently; returning true keeps the reader going.
    if (!games::isGame(game)) return true;
    if (game.illegalMove) {
      const auto& m = *game.illegalMove;
      json::object where = games::illegalMoveJson(m);
      where["game"] = counted->stats().games + counted->stats().skipped;
      where["line"] = game.firstLine + m.line - 1;
      where["white"] = games::pgnTagOrNull(game, "White");
      where["black"] = games::pgnTagOrNull(game, "Black");
      where["kept"] = keepPartial && m.nodesBefore > 0;
      illegal.push_back(std::move(where));
      // The game is dropped unless partial games were asked for and at least one node was read
      // before the illegal move. This matches the kept flag above.
      if (!keepPartial || m.nodesBefore == 0) return true;
      // Truncates the game to the nodes read before the illegal move.
      game.nodes.resize(m.nodesBefore);
    }
    out.push_back(games::openedGameJson(game));
    return true;
  });
  counted = &reader;
  reader.feed(pgn->data(), pgn->size());
  // Flushes a final game that has no following text to end it.
  reader.finish();
  return http::Response::json(200, json::object{{"games", std::move(out)}, {"illegalMoves", std::move(illegal)}});
}

// --- export -----------------------------------------------------------------------------------------

http::Response exportCollection(Call& call) {
  const std::string collectionId = call.req.params.at(0);
  games::requireCollectionRole(call.conn, collectionId, call.user.id, Role::Reader);
  const auto body = call.optionalBody();
  std::optional<games::ClockLetters> clocks;
  // Clock letters are used only if at least one side is given, and the missing side defaults. For
  // example, white "A" and black "" become A and B; both empty means no clocks at all.
  if (auto letters = clockLettersMember(body); !letters.white.empty() || !letters.black.empty()) {
    if (letters.white.empty()) letters.white = "W";
    if (letters.black.empty()) letters.black = "B";
    clocks = std::move(letters);
  }
  // Named games only, when named; a list that is not one is refused rather than read as "every game".
  const auto* named = body.if_contains("ids");
  // An absent or null ids selects every game. With $2 false, the ANY test is bypassed, though the
  // empty array literal is still sent as $3.
  const bool someIds = named && !named->is_null();
  const std::vector<std::string> ids = someIds ? idList(body, "ids", "invalid_game_ids") : std::vector<std::string>{};
  auto rows = call.conn.query(
      "SELECT g.id::text FROM games g WHERE g.collection_id = $1::bigint AND g.deleted_at IS NULL "
      "AND (NOT $2::boolean OR g.id = ANY($3::bigint[])) ORDER BY " + games::gameOrder(call.conn, collectionId),
      {collectionId, someIds ? "true" : "false", db::arrayLiteral(ids)});
  std::string out;
  for (int i = 0; i < rows.rows(); ++i) {
    // Games for which gamePgn yields nothing are left out, and the games that remain are joined
    // with a newline between them.
    if (auto pgn = games::gamePgn(call.conn, rows.text(i, 0), clocks)) {
      if (!out.empty()) out += "\n";
      out += *pgn;
    }
  }
  // An empty or null short_name falls back to the full name.
  auto names = call.conn.query("SELECT COALESCE(NULLIF(short_name, ''), name) FROM collections WHERE id = $1::bigint",
                           {collectionId});
  http::Response res;
  res.contentType = "application/x-chess-pgn; charset=utf-8";
  res.headers.emplace_back("Content-Disposition",
                           "attachment; filename=\"" +
                               chess::downloadName(names.text(0, 0), "collection-" + collectionId) + "\"");
  res.body = std::move(out);
  return res;
}

}  // namespace

// Matches only POST to /api/collections/<one segment>/import or /api/orvel/import. For example,
// "/api/collections/7/import" matches, while "/api/collections/7/imports" and
// "/api/collections/a/b/import" do not.
bool isImportUpload(std::string_view method, std::string_view path) {
  // A function-local static, so the pattern is compiled once on the first call.
  static const std::regex pattern("^/api/(collections/[^/]+|orvel)/import$");
  return method == "POST" && std::regex_match(path.begin(), path.end(), pattern);
}

void registerImportRoutes(http::Router& router, Context& ctx) {
  // Routes wrapped in signedIn do their role checks inside the handler, while onCollection checks
  // the given role before calling it. The export is a POST so that the body can carry ids and
  // clock letters.
  router.add("POST", "/api/collections/{id}/import", signedIn(ctx, importFile));
  router.add("GET", "/api/collections/{id}/imports", onCollection(ctx, Role::Reader, importHistory));
  router.add("GET", "/api/imports/{id}", signedIn(ctx, importLog));
  router.add("POST", "/api/collections/{id}/import-one", onCollection(ctx, Role::Editor, importOne));
  router.add("POST", "/api/collections/{id}/pgn", signedIn(ctx, exportCollection));
  router.add("POST", "/api/games/save-pgn", signedIn(ctx, savePgn));
  router.add("POST", "/api/open-pgn", signedIn(ctx, openPgn));
}

}  // namespace vesklar::api
