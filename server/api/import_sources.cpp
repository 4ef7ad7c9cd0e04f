// Import sources: places a user's games keep arriving at, read into a collection on request. A `url`
// (a PGN file on the web) is read again with its ETag, so an unchanged file costs one short answer; a
// `folder` (the local server only: the desktop's own disk) gives its new or changed .pgn files. Games
// already in the collection are never added twice (the PGN import's content check). A source with a
// schedule (`everyMinutes`) also runs by itself: the scheduler takes each due source with FOR UPDATE
// SKIP LOCKED and moves its next run on in the same statement, so two instances never run it twice.
//
// The cloud reads addresses on behalf of anyone: it refuses those that lead, by name or through a
// redirect, to loopback, private or link-local addresses, so that a source cannot reach the services
// of the cloud's own network.

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>

#include "api/collections.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "api/imports.h"
#include "db/values.h"
#include "games/access.h"
#include "http/client.h"
#include "security/proxy.h"

namespace vesklar::api {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr int kMaxRedirects = 5;
constexpr std::size_t kMaxLocation = 2000;

// Loopback, private, link-local, unspecified, shared (carrier-grade NAT), multicast and broadcast blocks.
const std::vector<security::Cidr>& refusedBlocks() {
  static const std::vector<security::Cidr> blocks = [] {
    std::vector<security::Cidr> out;
    for (const char* cidr : {"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16",
                             "172.16.0.0/12", "192.0.0.0/24", "192.168.0.0/16", "198.18.0.0/15", "224.0.0.0/4",
                             "240.0.0.0/4", "::/128", "::1/128", "fc00::/7", "fe80::/10", "ff00::/8", "64:ff9b::/96"})
      out.push_back(*security::parseCidr(cidr));
    return out;
  }();
  return blocks;
}

bool addressAllowed(const Context& ctx, const std::string& address) {
  for (const auto& allowed : ctx.options.allowedSourceAddresses)
    if (security::parseCidr(allowed)->contains(address)) return true;
  for (const auto& block : refusedBlocks())
    if (block.contains(address)) return false;
  return true;
}

bool cloud(const Context& ctx) { return ctx.options.mode == server::Mode::Cloud; }

// The address of a url source, checked: http(s) only, and on the cloud every address its host name
// resolves to must be public (a redirect is checked again when the source is read).
std::string checkedUrl(const Context& ctx, std::string url) {
  url = db::trim(url);
  const bool http = url.starts_with("http://"), https = url.starts_with("https://");
  if ((!http && !https) || url.size() > kMaxLocation || url.find_first_of(" \t\r\n") != std::string::npos ||
      !http::wellFormedUrl(url))
    throw http::ApiError(400, "import_source_address_refused");
  if (!cloud(ctx)) return url;
  http::StreamOptions options;
  options.allowAddress = [&](const std::string& address) { return addressAllowed(ctx, address); };
  if (!http::addressesAllowed(url, options)) throw http::ApiError(400, "import_source_address_refused");
  return url;
}

std::string checkedFolder(const Context& ctx, const std::string& folder) {
  if (cloud(ctx)) throw http::ApiError(400, "import_source_folder_local_only");
  std::error_code ec;
  const fs::path path(folder);
  if (folder.empty() || folder.size() > kMaxLocation || !path.is_absolute() || !fs::is_directory(path, ec))
    throw http::ApiError(400, "invalid_import_source");
  return path.lexically_normal().string();
}

struct Location {
  std::string kind, location;
};

// `url` or `folder`, exactly one; nothing when the body names neither and `required` is false.
std::optional<Location> locationMember(const Context& ctx, const json::object& body, bool required) {
  const auto url = optionalString(body, "url", "import_source_address_refused");
  const auto folder = optionalString(body, "folder", "invalid_import_source");
  if (url && folder) throw http::ApiError(400, "invalid_import_source");
  if (url) return Location{"url", checkedUrl(ctx, *url)};
  if (folder) return Location{"folder", checkedFolder(ctx, *folder)};
  if (required) throw http::ApiError(400, "invalid_import_source");
  return std::nullopt;
}

// A user's sources, or one of them ($2; '' for all).
const char* const kSourceSelect =
    "SELECT s.id::text, s.kind, s.location, s.name, s.collection_id::text, COALESCE(c.name, ''), "
    "to_char(s.last_run_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), s.last_import_log_id::text, "
    "s.last_result, l.status, s.every_minutes, "
    "to_char(s.next_run_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') "
    "FROM import_sources s LEFT JOIN collections c ON c.id = s.collection_id "
    "LEFT JOIN import_logs l ON l.id = s.last_import_log_id "
    "WHERE s.user_id = $1::bigint AND ($2 = '' OR s.id::text = $2) ORDER BY s.id";

json::object sourceJson(const db::Result& rows, int i) {
  const bool url = rows.text(i, 1) == "url";
  return {{"id", rows.text(i, 0)},
          {"kind", rows.text(i, 1)},
          {"url", url ? json::value(rows.text(i, 2)) : json::value(nullptr)},
          {"folder", url ? json::value(nullptr) : json::value(rows.text(i, 2))},
          {"name", rows.text(i, 3)},
          {"collectionId", rows.text(i, 4)},
          {"collectionName", rows.text(i, 5)},
          {"lastRunAt", db::textOrNull(rows, i, 6)},
          {"lastImportLogId", db::textOrNull(rows, i, 7)},
          {"lastResult", db::textOrNull(rows, i, 8)},
          {"lastStatus", db::textOrNull(rows, i, 9)},
          {"everyMinutes", db::integerOrNull(rows, i, 10)},
          {"nextRunAt", db::textOrNull(rows, i, 11)}};
}

db::Result sourceRows(db::Connection& conn, const std::string& userId, const std::string& id = "") {
  return conn.query(kSourceSelect, {userId, id});
}

json::object ownSource(db::Connection& conn, const std::string& userId, const std::string& id) {
  if (!games::isId(id)) throw http::ApiError(404, "import_source_not_found");
  auto rows = sourceRows(conn, userId, id);
  if (rows.empty()) throw http::ApiError(404, "import_source_not_found");
  return sourceJson(rows, 0);
}

constexpr int kLeastMinutes = 15, kMostMinutes = 30 * 24 * 60;

// `everyMinutes`: absent leaves the schedule as it is; null turns it off; else 15 minutes to 30 days.
struct Schedule {
  bool given = false;
  std::optional<int> minutes;
};

Schedule scheduleMember(const json::object& body) {
  const json::value* v = body.if_contains("everyMinutes");
  if (!v) return {};
  if (v->is_null()) return {true, std::nullopt};
  if (!v->is_int64() || v->as_int64() < kLeastMinutes || v->as_int64() > kMostMinutes)
    throw http::ApiError(400, "invalid_schedule");
  return {true, int(v->as_int64())};
}

db::Param minutesParam(const Schedule& s) { return s.minutes ? db::Param(std::to_string(*s.minutes)) : db::Param(); }

std::optional<std::string> nameMember(const json::object& body) {
  return textMember(body, "name", 200, "invalid_name");
}

http::Response listSources(Call& call) {
  return http::Response::json(200, jsonRows(sourceRows(call.conn, call.user.id), sourceJson));
}

// A scheduled source runs first at once, then every `every_minutes`.
const char* const kInsertSource =
    "INSERT INTO import_sources (user_id, kind, location, name, collection_id, every_minutes, next_run_at) "
    "VALUES ($1::bigint, $2, $3, $4, $5::bigint, $6::int, CASE WHEN $6 IS NOT NULL THEN now() END) RETURNING id::text";

http::Response createSource(Call& call) {
  const auto body = call.body();
  const Location where = *locationMember(call.ctx, body, true);
  const std::string name = nameMember(body).value_or("");
  const Schedule schedule = scheduleMember(body);
  std::string collectionId;
  if (const auto* made = body.if_contains("newCollection"); made && !made->is_null()) {
    if (body.if_contains("collectionId") && !body.at("collectionId").is_null()) throw http::ApiError(400, "invalid_target");
    const std::string newName = made->is_object() ? collectionNameMember(made->as_object(), "name")
                                                  : collectionNameMember(body, "newCollection");
    const std::string id = db::transaction(call.conn, [&] {
      collectionId = createCollection(call.conn, call.user.id, newName);
      return call.conn
          .query(kInsertSource, {call.user.id, where.kind, where.location, name, collectionId, minutesParam(schedule)})
          .text(0, 0);
    });
    return http::Response::json(201, ownSource(call.conn, call.user.id, id));
  }
  collectionId = idMember(body, "collectionId", "invalid_target");
  games::requireCollectionRole(call.conn, collectionId, call.user.id, games::Role::Editor);
  const std::string id = call.conn
                             .query(kInsertSource, {call.user.id, where.kind, where.location, name, collectionId,
                                                    minutesParam(schedule)})
                             .text(0, 0);
  return http::Response::json(201, ownSource(call.conn, call.user.id, id));
}

http::Response updateSource(Call& call) {
  const std::string id = call.req.params.at(0);
  ownSource(call.conn, call.user.id, id);
  const auto body = call.body();
  const auto where = locationMember(call.ctx, body, false);
  const auto name = nameMember(body);
  const Schedule schedule = scheduleMember(body);
  std::optional<std::string> collectionId;
  if (const auto* c = body.if_contains("collectionId"); c && !c->is_null()) {
    collectionId = idMember(body, "collectionId", "invalid_target");
    games::requireCollectionRole(call.conn, *collectionId, call.user.id, games::Role::Editor);
  }
  // A new address or folder is read from the start: its ETag and files are another source's.
  db::transaction(call.conn, [&] {
    call.conn.query(
        "UPDATE import_sources SET kind = COALESCE($3, kind), location = COALESCE($4, location), "
        "name = COALESCE($5, name), collection_id = COALESCE($6::bigint, collection_id), "
        "etag = CASE WHEN $4 IS NULL OR $4 = location THEN etag END WHERE id = $1::bigint AND user_id = $2::bigint",
        {id, call.user.id, where ? db::Param(where->kind) : db::Param(), where ? db::Param(where->location) : db::Param(),
         name ? db::Param(*name) : db::Param(), collectionId ? db::Param(*collectionId) : db::Param()});
    if (where) call.conn.query("DELETE FROM import_source_files WHERE source_id = $1::bigint", {id});
    // A new schedule is due at once; none stops the runs.
    if (schedule.given)
      call.conn.query("UPDATE import_sources SET every_minutes = $2::int, next_run_at = CASE WHEN $2 IS NOT NULL THEN now() END "
                      "WHERE id = $1::bigint",
                      {id, minutesParam(schedule)});
  });
  return http::Response::json(200, ownSource(call.conn, call.user.id, id));
}

http::Response removeSource(Call& call) {
  const std::string& id = call.req.params.at(0);
  if (!games::isId(id)) throw http::ApiError(404, "import_source_not_found");
  auto gone = call.conn.query("DELETE FROM import_sources WHERE id = $1::bigint AND user_id = $2::bigint RETURNING 1",
                              {id, call.user.id});
  if (gone.empty()) throw http::ApiError(404, "import_source_not_found");
  return http::Response::noContent();
}

// --- reading a source ----------------------------------------------------------------------------------

struct FolderFile {
  std::string path;
  long long size = 0, modifiedNs = 0;
};

// What a run learnt, kept once its games are in: the address's new ETag, the folder's files read.
struct RunState {
  std::optional<std::string> etag;
  std::vector<FolderFile> files;
  std::string result;
};

DownloadFn urlDownload(const Context& ctx, std::string url, std::optional<std::string> etag,
                       std::shared_ptr<RunState> state) {
  http::StreamOptions options;
  options.maxRedirects = kMaxRedirects;
  if (cloud(ctx)) options.allowAddress = [&ctx](const std::string& address) { return addressAllowed(ctx, address); };
  return [url = std::move(url), etag = std::move(etag), state, options](
             const std::string& path, const std::function<void(const std::string&)>& note) -> std::uint64_t {
    note("Reading " + url);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::uint64_t bytes = 0;
    std::vector<std::pair<std::string, std::string>> headers{{"Accept", "application/x-chess-pgn, text/plain, */*"}};
    if (etag) headers.emplace_back("If-None-Match", *etag);
    http::ClientResponse res;
    try {
      res = http::fetchStream(url, headers, [&](const char* data, std::size_t size) {
        out.write(data, static_cast<std::streamsize>(size));
        bytes += size;
      }, options);
    } catch (const http::AddressRefused&) {
      throw std::runtime_error("The address leads to a server that may not be read from here.");
    } catch (const http::TransportError& e) {
      throw std::runtime_error(std::string("The address cannot be read: ") + e.what());
    }
    out.close();
    if (!out) throw std::runtime_error("the download cannot be written to disk");
    if (res.status == 304) {
      note("Unchanged since it was last read");
      state->etag = etag;
      state->result = "unchanged";
      return 0;
    }
    if (res.status < 200 || res.status >= 300)
      throw std::runtime_error("The address answered " + std::to_string(res.status) + ".");
    const std::string newTag = res.header("ETag");
    if (!newTag.empty() && newTag.size() <= 500) state->etag = newTag;
    state->result = "read";
    return bytes;
  };
}

std::map<std::string, std::pair<long long, long long>> knownFiles(db::Connection& conn, const std::string& sourceId) {
  std::map<std::string, std::pair<long long, long long>> out;
  auto rows = conn.query("SELECT path, size, modified_ns FROM import_source_files WHERE source_id = $1::bigint", {sourceId});
  for (int i = 0; i < rows.rows(); ++i) out[rows.text(i, 0)] = {rows.integer(i, 1), rows.integer(i, 2)};
  return out;
}

DownloadFn folderDownload(std::string folder, std::map<std::string, std::pair<long long, long long>> known,
                          std::shared_ptr<RunState> state) {
  return [folder = std::move(folder), known = std::move(known), state](
             const std::string& path, const std::function<void(const std::string&)>& note) -> std::uint64_t {
    note("Looking for new or changed .pgn files in " + folder);
    std::vector<FolderFile> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::string ext = it->path().extension().string();
      for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (ext != ".pgn") continue;
      const auto size = static_cast<long long>(it->file_size(ec));
      const auto modified = static_cast<long long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(it->last_write_time(ec).time_since_epoch()).count());
      if (ec) continue;
      const std::string file = it->path().string();
      const auto k = known.find(file);
      if (k != known.end() && k->second == std::make_pair(size, modified)) continue;
      found.push_back({file, size, modified});
    }
    if (ec) throw std::runtime_error("The folder " + folder + " cannot be read: " + ec.message());
    std::sort(found.begin(), found.end(), [](const FolderFile& a, const FolderFile& b) { return a.path < b.path; });
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::uint64_t bytes = 0;
    std::vector<char> chunk(1 << 20);
    for (const auto& file : found) {
      std::ifstream in(file.path, std::ios::binary);
      if (!in) {
        note("Skipped " + file.path + ": it cannot be read");
        continue;
      }
      note("Reading " + file.path);
      while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        out.write(chunk.data(), in.gcount());
        bytes += static_cast<std::uint64_t>(in.gcount());
      }
      out << "\n\n";
      bytes += 2;
      state->files.push_back(file);
    }
    out.close();
    if (!out) throw std::runtime_error("the files cannot be copied to disk");
    state->result = found.empty() ? "unchanged" : "read";
    if (found.empty()) note("No new or changed files");
    return bytes;
  };
}

// Starts a run of a source for its owner, who must still edit its collection: the import log's id.
std::string startRun(Context& ctx, db::Connection& conn, const std::string& id, const std::string& userId) {
  auto rows = conn.query("SELECT kind, location, collection_id::text, etag FROM import_sources WHERE id = $1::bigint",
                         {id});
  if (rows.empty()) throw http::ApiError(404, "import_source_not_found");
  const std::string kind = rows.text(0, 0), location = rows.text(0, 1), collectionId = rows.text(0, 2);
  if (kind == "folder" && cloud(ctx)) throw http::ApiError(400, "import_source_folder_local_only");
  games::requireCollectionRole(conn, collectionId, userId, games::Role::Editor);
  auto state = std::make_shared<RunState>();
  DownloadFn download =
      kind == "url" ? urlDownload(ctx, location, rows.isNull(0, 3) ? std::nullopt : std::optional(rows.text(0, 3)), state)
                    : folderDownload(location, knownFiles(conn, id), state);
  // What was read counts as read only once its games are in: a failed run reads it again next time.
  auto finished = [id, state](db::Connection& conn, const std::string& logId, const std::string& status) {
    conn.query("UPDATE import_sources SET last_run_at = now(), last_import_log_id = $4::bigint, last_result = $2, "
               "etag = CASE WHEN $2 = 'error' THEN etag ELSE $3 END WHERE id = $1::bigint",
               {id, status == "ok" ? state->result : "error", state->etag ? db::Param(*state->etag) : db::Param(), logId});
    if (status != "ok") return;
    for (const auto& f : state->files)
      conn.query("INSERT INTO import_source_files (source_id, path, size, modified_ns) "
                 "VALUES ($1::bigint, $2, $3::bigint, $4::bigint) ON CONFLICT (source_id, path) DO UPDATE "
                 "SET size = EXCLUDED.size, modified_ns = EXCLUDED.modified_ns",
                 {id, f.path, std::to_string(f.size), std::to_string(f.modifiedNs)});
  };
  const std::string label = kind == "url" ? location : location + " (folder)";
  const std::string logId =
      startDownloadImport(ctx, conn, userId, collectionId, label, std::move(download), std::move(finished));
  conn.query("UPDATE import_sources SET last_import_log_id = $2::bigint WHERE id = $1::bigint", {id, logId});
  return logId;
}

http::Response runSource(Call& call) {
  const std::string id = call.req.params.at(0);
  const json::object source = ownSource(call.conn, call.user.id, id);
  const std::string logId = startRun(call.ctx, call.conn, id, call.user.id);
  return http::Response::json(202, json::object{{"importLogId", logId}, {"collectionId", source.at("collectionId")}});
}

}  // namespace

void registerImportSourceRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/import-sources", signedIn(ctx, listSources));
  router.add("POST", "/api/import-sources", signedIn(ctx, createSource));
  router.add("PATCH", "/api/import-sources/{id}", signedIn(ctx, updateSource));
  router.add("DELETE", "/api/import-sources/{id}", signedIn(ctx, removeSource));
  router.add("POST", "/api/import-sources/{id}/run", signedIn(ctx, runSource));
}

void runDueImportSources(Context& ctx) {
  auto conn = ctx.pool.acquire();
  // Due sources whose last run has ended; the cloud never reads folders. Their next run is moved on in
  // the statement that takes them, so another instance finds them locked or not due.
  const db::Result due = conn->query(
      "UPDATE import_sources s SET next_run_at = now() + make_interval(mins => s.every_minutes) "
      "FROM (SELECT d.id FROM import_sources d LEFT JOIN import_logs l ON l.id = d.last_import_log_id "
      "  WHERE d.every_minutes IS NOT NULL AND d.next_run_at <= now() AND (d.kind = 'url' OR NOT $1::boolean) "
      "  AND l.status IS DISTINCT FROM 'running' ORDER BY d.next_run_at LIMIT 20 FOR UPDATE OF d SKIP LOCKED) taken "
      "WHERE s.id = taken.id RETURNING s.id::text, s.user_id::text",
      {cloud(ctx) ? "true" : "false"});
  for (int i = 0; i < due.rows(); ++i) {
    const std::string id = due.text(i, 0);
    try {
      startRun(ctx, *conn, id, due.text(i, 1));
    } catch (const std::exception& e) {
      // The owner may no longer edit the collection: the source says so and tries again next time.
      conn->query("UPDATE import_sources SET last_run_at = now(), last_result = 'error' WHERE id = $1::bigint", {id});
      std::fprintf(stderr, "vesklar-server: import source %s: %s\n", id.c_str(), e.what());
    }
  }
}

}  // namespace vesklar::api
