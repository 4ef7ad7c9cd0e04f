// POST /open-file: a file the desktop host was asked to open (double click, drag, launch argument),
// imported into a collection of its own. Local mode only: the path is on this computer, read with the
// user's own rights; the cloud never reads paths it is sent.

#include <unistd.h>
#include <boost/json.hpp>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "api/context.h"
#include "api/endpoint.h"
#include "games/pgn_archive.h"
#include "games/pgn_import.h"
#include "security/private_file.h"
#include "training/task_check.h"

namespace vesklar::api {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// A new file of this process alone in the server's files folder.
std::string tempPath(const Call& call, const std::string& what) {
  return security::createPrivateFileNamed(
      (fs::path(call.ctx.filesDir) / ("vesklar-open-" + std::to_string(::getpid()) + "-")).string(), "-" + what);
}

http::Response openFile(Call& call) {
  const auto body = call.body();
  const auto given = optionalString(body, "path");
  // The remembered "Check against repertoire" of the interface's imports: the games are checked as
  // they are stored, as an import into a collection does.
  const bool checkRepertoire = flagMember(body, "checkRepertoire");
  if (!given || given->empty() || given->find('\0') != std::string::npos) throw http::ApiError(400, "invalid");
  const fs::path path(*given);
  if (!path.is_absolute()) throw http::ApiError(400, "invalid");
  const std::string ext = games::lowerExtension(path.string());
  if (games::isForeignDatabase(path.string())) throw http::ApiError(400, "foreign_database");
  if (ext != ".pgn" && ext != ".zip") throw http::ApiError(400, "format_not_supported");
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw http::ApiError(404, "file_not_found");

  // What gets imported is a private copy: the import removes its file when it ends.
  const std::string copy = tempPath(call, "import.pgn");
  if (ext == ".zip") {
    const auto unpacked = games::unpackPgnArchive(path.string(), 0, 0, copy);
    if (!unpacked.error.empty()) {
      fs::remove(copy, ec);
      throw http::ApiError(400, unpacked.error);
    }
  } else {
    // Copied by content into the private file (a file copy would give it the original's permissions).
    std::ifstream in(path, std::ios::binary);
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    const bool empty = in && in.peek() == std::ifstream::traits_type::eof();
    if (!in || !out || (!empty && !(out << in.rdbuf())) || !out.flush()) {
      fs::remove(copy, ec);
      throw http::ApiError(404, "file_not_found");
    }
  }
  const auto size = fs::file_size(copy, ec);
  const std::string hash = games::sha256OfFile(copy, 0, size);
  const std::string fileName = path.filename().string();

  auto known = call.conn.query(
      "SELECT c.id::text, c.name FROM import_logs l JOIN collections c ON c.id = l.collection_id "
      "WHERE l.file_hash = $1 AND c.owner_id = $2::bigint AND l.status <> 'error' ORDER BY l.id DESC LIMIT 1",
      {hash, call.user.id});
  if (!known.empty()) {
    fs::remove(copy, ec);
    return http::Response::json(200, json::object{{"collectionId", known.text(0, 0)},
                                                  {"collectionName", known.text(0, 1)},
                                                  {"status", "already"}});
  }
  const std::string name = path.stem().string().empty() ? fileName : path.stem().string();
  auto [collectionId, logId] = db::transaction(call.conn, [&] {
    const std::string collection =
        call.conn.query("INSERT INTO collections (owner_id, name) VALUES ($1::bigint, $2) RETURNING id::text",
                    {call.user.id, name})
            .text(0, 0);
    const std::string log = call.conn.query(
                                    "INSERT INTO import_logs (collection_id, user_id, file_name, file_size, file_hash) "
                                    "VALUES ($1::bigint, $2::bigint, $3, $4::bigint, $5) RETURNING id::text",
                                    {collection, call.user.id, fileName, std::to_string(size), hash})
                            .text(0, 0);
    return std::pair{collection, log};
  });
  games::ImportJob job{call.ctx.pool.conninfo(), logId, collectionId, fileName, copy, 0, size, false, 0, {}, {}, {}};
  if (checkRepertoire) job.checkGames = training::importCheck(call.user.id, collectionId);
  games::startImport(std::move(job));
  return http::Response::json(200, json::object{{"collectionId", collectionId},
                                                {"collectionName", name},
                                                {"importLogId", logId},
                                                {"status", "imported"}});
}

}  // namespace

void registerFileRoutes(http::Router& router, Context& ctx) {
  if (ctx.options.mode != server::Mode::Local) return;
  router.add("POST", "/api/open-file", signedIn(ctx, openFile));
}

}  // namespace vesklar::api
