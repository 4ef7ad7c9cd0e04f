// POST /open-file: a file the desktop host was asked to open (double click, drag, launch argument),
// imported into a collection of its own. Local mode only: the path is on this computer, read with the
// user's own rights; the cloud never reads paths it is sent.

#include <unistd.h>
#include <zip.h>

#include <boost/json.hpp>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "api/context.h"
#include "api/session.h"
#include "games/pgn_import.h"

namespace vesklar::api {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// An archive that inflates beyond this is refused rather than filling the disk.
constexpr std::uint64_t kMaxExtracted = std::uint64_t(4) << 30;

std::string lowerExtension(const fs::path& path) {
  std::string ext = path.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string tempPath(const std::string& what) {
  static std::atomic<unsigned long> counter{0};
  return (fs::temp_directory_path() / ("vesklar-open-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(++counter) + "-" + what))
      .string();
}

// The PGN files of a ZIP archive, one after the other, into `out`; false when the archive is damaged.
bool extractPgn(const std::string& archive, const std::string& out) {
  int error = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(zip_open(archive.c_str(), ZIP_RDONLY, &error), &zip_discard);
  if (!zip) return false;
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  std::uint64_t written = 0;
  bool any = false;
  const zip_int64_t entries = zip_get_num_entries(zip.get(), 0);
  std::vector<char> buffer(1 << 20);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), 0);
    if (!name || lowerExtension(fs::path(name)) != ".pgn") continue;
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0),
                                                             &zip_fclose);
    if (!entry) return false;
    for (;;) {
      const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (got < 0) return false;
      if (got == 0) break;
      written += static_cast<std::uint64_t>(got);
      if (written > kMaxExtracted) return false;
      file.write(buffer.data(), got);
    }
    file.write("\n\n", 2);  // a game never runs from one file into the next
    any = true;
  }
  return any && static_cast<bool>(file);
}

http::Response openFile(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const auto body = parseBody(req);
  const auto given = optionalString(body, "path");
  if (!given || given->empty() || given->find('\0') != std::string::npos) throw http::ApiError(400, "invalid");
  const fs::path path(*given);
  if (!path.is_absolute()) throw http::ApiError(400, "invalid");
  const std::string ext = lowerExtension(path);
  if (ext != ".pgn" && ext != ".zip") throw http::ApiError(400, "format_not_supported");
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw http::ApiError(404, "file_not_found");

  // What gets imported is a private copy: the import removes its file when it ends.
  const std::string copy = tempPath("import.pgn");
  if (ext == ".zip") {
    if (!extractPgn(path.string(), copy)) {
      fs::remove(copy, ec);
      throw http::ApiError(400, "invalid_archive");
    }
  } else if (!fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec)) {
    throw http::ApiError(404, "file_not_found");
  }
  const auto size = fs::file_size(copy, ec);
  const std::string hash = games::sha256OfFile(copy, 0, size);
  const std::string fileName = path.filename().string();

  auto known = conn->query(
      "SELECT c.id::text, c.name FROM import_logs l JOIN collections c ON c.id = l.collection_id "
      "WHERE l.file_hash = $1 AND c.owner_id = $2::bigint AND l.status <> 'error' ORDER BY l.id DESC LIMIT 1",
      {hash, user.id});
  if (!known.empty()) {
    fs::remove(copy, ec);
    return http::Response::json(200, json::object{{"collectionId", known.text(0, 0)},
                                                  {"collectionName", known.text(0, 1)},
                                                  {"status", "already"}});
  }
  const std::string name = path.stem().string().empty() ? fileName : path.stem().string();
  auto [collectionId, logId] = db::transaction(*conn, [&] {
    const std::string collection =
        conn->query("INSERT INTO collections (owner_id, name) VALUES ($1::bigint, $2) RETURNING id::text",
                    {user.id, name})
            .text(0, 0);
    const std::string log = conn->query(
                                    "INSERT INTO import_logs (collection_id, user_id, file_name, file_size, file_hash) "
                                    "VALUES ($1::bigint, $2::bigint, $3, $4::bigint, $5) RETURNING id::text",
                                    {collection, user.id, fileName, std::to_string(size), hash})
                            .text(0, 0);
    return std::pair{collection, log};
  });
  games::startImport({ctx.pool.conninfo(), logId, collectionId, fileName, copy, 0, size});
  return http::Response::json(200, json::object{{"collectionId", collectionId},
                                                {"collectionName", name},
                                                {"importLogId", logId},
                                                {"status", "imported"}});
}

}  // namespace

void registerFileRoutes(http::Router& router, Context& ctx) {
  if (ctx.options.mode != server::Mode::Local) return;
  router.add("POST", "/api/open-file", endpoint(ctx, openFile));
}

}  // namespace vesklar::api
