// Games of the user's Lichess and chess.com accounts into a collection: one import on request
// (/{provider}/import-games, both modes) and automatic imports (cloud), which every few hours read
// what was played since the newest game they brought in. The games go through the PGN import, so a
// game already in the collection is never added twice.

#include <boost/json.hpp>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>

#include "api/collections.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "api/imports.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"
#include "online/game_archives.h"

namespace vesklar::api {

namespace json = boost::json;
using online::Provider;

namespace {

// The error code given to requireMode and cloudOnly by the automatic-import routes.
constexpr const char* kCloudOnly = "cloud_session";
// Upper bound of the body's "max", inclusive.
constexpr long long kMaxGames = 100000;
// Automatic imports look again this long after each check.
constexpr const char* kCheckInterval = "6 hours";

Provider providerParam(const http::Request& req) {
  // The first path parameter. A name providerNamed does not know answers 400.
  const auto provider = online::providerNamed(req.params.at(0));
  if (!provider) throw http::ApiError(400, "invalid_provider");
  return *provider;
}

std::string baseUrl(const Context& ctx, Provider provider) {
  // Any provider other than Lichess takes the chess.com address.
  return provider == Provider::Lichess ? ctx.options.lichessUrl : ctx.options.chesscomUrl;
}

std::string usernameMember(const json::object& body) {
  // A missing username becomes "" and goes through the same validUsername check. The name is
  // trimmed before that check.
  const std::string name = db::trim(optionalString(body, "username", "invalid_online_username").value_or(""));
  if (!online::validUsername(name)) throw http::ApiError(400, "invalid_online_username");
  return name;
}

std::vector<std::string> speedsMember(Provider provider, const json::object& body) {
  std::vector<std::string> speeds;
  const auto* list = body.if_contains("speeds");
  // A missing or null "speeds" gives an empty list.
  if (!list || list->is_null()) return speeds;
  if (!list->is_array()) throw http::ApiError(400, "invalid_speed");
  const auto& offered = online::speedsOf(provider);
  // Each speed must be one of the provider's offered speeds. Repeats are dropped and the first
  // order is kept, so ["a", "a", "b"] gives ["a", "b"].
  for (const auto& v : list->as_array()) {
    if (!v.is_string() || std::find(offered.begin(), offered.end(), v.as_string()) == offered.end())
      throw http::ApiError(400, "invalid_speed");
    std::string speed(v.as_string());
    if (std::find(speeds.begin(), speeds.end(), speed) == speeds.end()) speeds.push_back(std::move(speed));
  }
  return speeds;
}

// A moment given as milliseconds since 1970 or as a day "YYYY-MM-DD" (UTC; its first or, for an end,
// its last millisecond).
std::optional<long long> momentMember(const json::object& body, std::string_view key, bool endOfDay) {
  const auto* v = body.if_contains(key);
  // Missing, null or "" all mean no limit.
  if (!v || v->is_null() || (v->is_string() && v->as_string().empty())) return std::nullopt;
  // Numbers must be whole and not negative, and unsigned ones below 2^62; fractions and negative
  // numbers fall through to 400.
  if (v->is_int64() && v->as_int64() >= 0) return v->as_int64();
  if (v->is_uint64() && v->as_uint64() < (1ULL << 62)) return static_cast<long long>(v->as_uint64());
  if (v->is_string()) {
    const std::string text(v->as_string());
    // Only the shape is checked here, 10 characters with dashes at positions 4 and 7. pgnUtcMs
    // decides whether the day exists, given the PGN form "YYYY.MM.DD" at midnight UTC.
    const bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-' &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
    if (shaped)
      if (const auto start = online::pgnUtcMs(text.substr(0, 4) + "." + text.substr(5, 2) + "." + text.substr(8, 2), "00:00:00");
          start && *start >= 0)
        return endOfDay ? *start + 86400000 - 1 : *start;
  }
  throw http::ApiError(400, "invalid_date");
}

// After targetMember, exactly one of the two is set.
struct Target {
  std::optional<std::string> collectionId;
  std::optional<std::string> newName;
};

Target targetMember(const json::object& body) {
  Target target;
  // The remaining checks here only run when collectionId was sent and not null.
  if (const auto* id = body.if_contains("collectionId"); id && !id->is_null())
    target.collectionId = idMember(body, "collectionId", "invalid_target");
  if (const auto* made = body.if_contains("newCollection"); made && !made->is_null()) {
    if (target.collectionId) throw http::ApiError(400, "invalid_target");
    // newCollection is either an object with a "name" or the name itself. Sending both
    // collectionId and newCollection, or neither, answers 400.
    if (made->is_object()) target.newName = collectionNameMember(made->as_object(), "name");
    else target.newName = collectionNameMember(body, "newCollection");
  }
  if (!target.collectionId && !target.newName) throw http::ApiError(400, "invalid_target");
  return target;
}

online::GameQuery queryMember(Provider provider, const json::object& body) {
  online::GameQuery query;
  query.username = usernameMember(body);
  query.speeds = speedsMember(provider, body);
  query.sinceMs = momentMember(body, "since", false);
  query.untilMs = momentMember(body, "until", true);
  // since is taken at the start of its day and until at the end of its day, so the same day given
  // for both covers the whole day. Only since > until is refused.
  if (query.sinceMs && query.untilMs && *query.sinceMs > *query.untilMs) throw http::ApiError(400, "date_range_reversed");
  if (const auto* max = body.if_contains("max"); max && !max->is_null()) {
    if (!max->is_int64() || max->as_int64() < 1 || max->as_int64() > kMaxGames)
      throw http::ApiError(400, "number_out_of_range");
    // When "max" is absent, the query keeps its own default.
    query.max = max->as_int64();
  }
  return query;
}

// Asks the provider whether the account exists, outside any database connection: the answer may take
// a while when the provider asks us to wait.
void requireOnlineAccount(const Context& ctx, Provider provider, const std::string& username) {
  try {
    // The error's own status and code reach the client, after being logged.
    online::requireAccount(baseUrl(ctx, provider), provider, username);
  } catch (const online::ArchiveError& e) {
    std::fprintf(stderr, "vesklar-server: %s account %s: %s\n", online::providerName(provider), username.c_str(), e.what());
    throw http::ApiError(e.status, e.code);
  }
}

// The download of an online import; `newest` receives the time of the newest game written.
DownloadFn onlineDownload(const Context& ctx, Provider provider, online::GameQuery query,
                          std::shared_ptr<std::optional<long long>> newest = {}) {
  // The lambda runs later, when startDownloadImport calls it with a file path and a progress
  // callback. It captures the base address and the query by value. The file is truncated so that
  // an earlier attempt leaves nothing behind.
  return [base = baseUrl(ctx, provider), provider, query = std::move(query), newest](
             const std::string& path, const std::function<void(const std::string&)>& note) -> std::uint64_t {
    note(std::string("Reading the games of ") + query.username + " from " +
         (provider == Provider::Lichess ? "Lichess" : "chess.com"));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("the download cannot be written to disk");
    online::Written written;
    try {
      written = online::writeGames(base, provider, query, out, note);
    } catch (const online::ArchiveError& e) {
      // A provider error becomes a plain message. An unknown account gets a sentence naming it,
      // and any other error keeps its text.
      throw std::runtime_error(e.code == "online_user_not_found" ? "The account " + query.username + " does not exist."
                                                                  : std::string("The games could not be read: ") + e.what());
    }
    // A close that fails to flush sets the stream's error state, which the next line checks.
    out.close();
    if (!out) throw std::runtime_error("the download cannot be written to disk");
    // `newest` is set only after a complete write. It is shared so that the finish callback of an
    // automatic import can read it after this lambda returns.
    if (newest) *newest = written.newestMs;
    return written.bytes;
  };
}

std::string importLabel(Provider provider, const std::string& username) {
  return std::string(provider == Provider::Lichess ? "Lichess" : "chess.com") + ": " + username;
}

http::Response importGames(Context& ctx, http::Request& req) {
  // The steps run in an order that keeps short connections: the user check, then the body, then
  // the role check on a fresh connection. The provider is asked with no connection held.
  AuthUser user;
  {
    auto conn = ctx.pool.acquire();
    user = requireUser(ctx, *conn, req);
  }
  const Provider provider = providerParam(req);
  const auto body = parseBody(req);
  const online::GameQuery query = queryMember(provider, body);
  const Target target = targetMember(body);
  {
    auto conn = ctx.pool.acquire();
    if (target.collectionId) games::requireCollectionRole(*conn, *target.collectionId, user.id, games::Role::Editor);
  }
  requireOnlineAccount(ctx, provider, query.username);
  auto conn = ctx.pool.acquire();
  // A new collection is created only after every check has passed, so a refused account or body
  // leaves no empty collection behind.
  const std::string collectionId =
      target.collectionId ? *target.collectionId : createCollection(*conn, user.id, *target.newName);
  const std::string logId = startDownloadImport(ctx, *conn, user.id, collectionId, importLabel(provider, query.username),
                                                onlineDownload(ctx, provider, query));
  // 202: the import goes on after the answer, and the client follows it through the log id.
  return http::Response::json(202, json::object{{"importLogId", logId}, {"collectionId", collectionId}});
}

// --- automatic imports ---------------------------------------------------------------------------------

// The automatic imports of a user, or of one provider ($2; '' for all).
const char* const kAutoSelect =
    "SELECT a.provider, a.username, a.collection_id::text, a.speeds, a.enabled, a.last_game_ms, "
    "to_char(a.last_checked_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), "
    "to_char(a.next_check_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), a.last_import_log_id::text, "
    "a.last_error, COALESCE(c.name, '') FROM online_auto_imports a LEFT JOIN collections c ON c.id = a.collection_id "
    "WHERE a.user_id = $1::bigint AND ($2 = '' OR a.provider = $2) ORDER BY a.provider";

json::object autoJson(const db::Result& rows, int i) {
  // Column indexes follow kAutoSelect. Column 3 is a text[] literal turned into strings.
  // collectionName is "" when the collection row is gone (LEFT JOIN and COALESCE), and the times
  // are UTC strings.
  json::array speeds;
  for (auto& s : db::parseArray(rows.text(i, 3))) speeds.emplace_back(s);
  return {{"provider", rows.text(i, 0)},
          {"username", rows.text(i, 1)},
          {"collectionId", rows.text(i, 2)},
          {"collectionName", rows.text(i, 10)},
          {"speeds", std::move(speeds)},
          {"enabled", rows.boolean(i, 4)},
          {"lastGameAt", db::integerOrNull(rows, i, 5)},
          {"lastCheckedAt", db::textOrNull(rows, i, 6)},
          {"nextCheckAt", db::textOrNull(rows, i, 7)},
          {"lastImportLogId", db::textOrNull(rows, i, 8)},
          {"lastError", db::textOrNull(rows, i, 9)}};
}

db::Result autoRows(db::Connection& conn, const std::string& userId, const std::string& provider = "") {
  // An empty provider matches all of the user's rows.
  return conn.query(kAutoSelect, {userId, provider});
}

http::Response listAutoImports(Call& call) {
  return http::Response::json(200, jsonRows(autoRows(call.conn, call.user.id), autoJson));
}

http::Response saveAutoImport(Context& ctx, http::Request& req) {
  {
    // The mode is checked before any connection is taken. The second block checks it again
    // together with the user, whose id it keeps.
    requireMode(ctx, server::Mode::Cloud, kCloudOnly);
    auto conn = ctx.pool.acquire();
    requireUser(ctx, *conn, req);
  }
  const Provider provider = providerParam(req);
  const auto body = parseBody(req);
  const std::string username = usernameMember(body);
  const auto speeds = speedsMember(provider, body);
  const Target target = targetMember(body);
  const auto* enabledValue = body.if_contains("enabled");
  if (enabledValue && !enabledValue->is_null() && !enabledValue->is_bool()) throw http::ApiError(400, "invalid_flag");
  const bool enabled = !enabledValue || enabledValue->is_null() || enabledValue->as_bool();
  AuthUser user;
  bool sameAccount = false;
  {
    auto conn = ctx.pool.acquire();
    requireMode(ctx, server::Mode::Cloud, kCloudOnly);
    user = requireUser(ctx, *conn, req);
    if (target.collectionId) games::requireCollectionRole(*conn, *target.collectionId, user.id, games::Role::Editor);
    // A saved row with the same username, compared without case, skips asking the provider again.
    sameAccount = !conn->query("SELECT 1 FROM online_auto_imports WHERE user_id = $1::bigint AND provider = $2 "
                               "AND lower(username) = lower($3)",
                               {user.id, online::providerName(provider), username})
                       .empty();
  }
  if (!sameAccount) requireOnlineAccount(ctx, provider, username);
  auto conn = ctx.pool.acquire();
  // The new collection and the upsert share one transaction, so a failed upsert leaves no new
  // collection.
  db::transaction(*conn, [&] {
    const std::string collectionId =
        target.collectionId ? *target.collectionId : createCollection(*conn, user.id, *target.newName);
    // Another account or collection starts from the beginning again; the same one keeps its place.
    conn->query(
        "INSERT INTO online_auto_imports (user_id, provider, username, collection_id, speeds, enabled) "
        "VALUES ($1::bigint, $2, $3, $4::bigint, $5::text[], $6::boolean) "
        "ON CONFLICT (user_id, provider) DO UPDATE SET speeds = EXCLUDED.speeds, enabled = EXCLUDED.enabled, "
        "last_game_ms = CASE WHEN lower(online_auto_imports.username) = lower(EXCLUDED.username) "
        "AND online_auto_imports.collection_id = EXCLUDED.collection_id THEN online_auto_imports.last_game_ms END, "
        "username = EXCLUDED.username, collection_id = EXCLUDED.collection_id, next_check_at = now(), last_error = NULL",
        {user.id, online::providerName(provider), username, collectionId, db::arrayLiteral(speeds),
         enabled ? "true" : "false"});
  });
  // The row just written is read back through the same select, filtered to this provider, so row 0
  // is the saved one.
  auto rows = autoRows(*conn, user.id, online::providerName(provider));
  return http::Response::json(200, autoJson(rows, 0));
}

http::Response removeAutoImport(Call& call) {
  const Provider provider = providerParam(call.req);
  auto gone = call.conn.query("DELETE FROM online_auto_imports WHERE user_id = $1::bigint AND provider = $2 RETURNING 1",
                              {call.user.id, online::providerName(provider)});
  // No row for this provider answers 404.
  if (gone.empty()) throw http::ApiError(404, "auto_import_not_found");
  return http::Response::noContent();
}

struct DueImport {
  std::string userId, provider, username, collectionId;
  std::vector<std::string> speeds;
  // Null until an import of this row has finished with status ok and reported a newest game.
  std::optional<long long> lastGameMs;
};

// Starts the import of one claimed automatic import; what it brings is published as import:auto.
std::string startAutoImport(Context& ctx, db::Connection& conn, const DueImport& due) {
  // Provider names in the table are written by providerName, so providerNamed finds them here.
  const Provider provider = *online::providerNamed(due.provider);
  online::GameQuery query;
  query.username = due.username;
  query.speeds = due.speeds;
  query.sinceMs = due.lastGameMs;  // from the newest game on: it is found again and counted as there
  auto newest = std::make_shared<std::optional<long long>>();
  // Runs when the import ends. It captures `due` by value and shares `newest`, so it outlives this
  // function. On 'ok', GREATEST skips NULLs: from NULL it takes the newest time, and with no
  // newest it keeps the old one. Any other status keeps last_game_ms and copies the log's error
  // message.
  auto finished = [due, newest](db::Connection& c, const std::string& logId, const std::string& status) {
    c.query("UPDATE online_auto_imports SET last_import_log_id = $3::bigint, last_game_ms = CASE WHEN $4 = 'ok' "
            "THEN GREATEST(last_game_ms, $5::bigint) ELSE last_game_ms END, last_error = CASE WHEN $4 = 'ok' THEN NULL "
            "ELSE (SELECT error_message FROM import_logs WHERE id = $3::bigint) END "
            "WHERE user_id = $1::bigint AND provider = $2",
            {due.userId, due.provider, logId, status, *newest ? db::Param(std::to_string(**newest)) : db::Param()});
    // Publishes the finished log's status and count to the user as import:auto.
    c.query("SELECT vesklar_notify($1::bigint, 'import:auto', json_build_object('provider', $2::text, "
            "'importLogId', l.id::text, 'collectionId', l.collection_id::text, 'status', l.status, "
            "'imported', l.imported)::jsonb) FROM import_logs l WHERE l.id = $3::bigint",
            {due.userId, due.provider, logId});
  };
  const std::string logId = startDownloadImport(ctx, conn, due.userId, due.collectionId,
                                                importLabel(provider, due.username),
                                                onlineDownload(ctx, provider, query, newest), finished);
  // Records the log id at once, so the listing shows the running import before it ends.
  conn.query("UPDATE online_auto_imports SET last_import_log_id = $3::bigint WHERE user_id = $1::bigint AND provider = $2",
             {due.userId, due.provider, logId});
  return logId;
}

// Claims automatic imports (due ones, or the one asked for) so that one instance alone runs each, and
// moves their next check on.
std::vector<DueImport> claim(db::Connection& conn, const std::string& userId, const std::string& provider) {
  // With userId "" only enabled rows whose check is due are taken, oldest due first, at most 20.
  // Otherwise the user's row for the provider is taken whether or not it is due or enabled. SKIP
  // LOCKED passes over rows another transaction holds. Each claimed row is due again 6 hours after
  // now, so a row claimed at time T is next due at T + 6 hours.
  auto rows = conn.query(
      "UPDATE online_auto_imports a SET last_checked_at = now(), next_check_at = now() + $3::interval "
      "FROM (SELECT user_id, provider FROM online_auto_imports WHERE "
      "($1 = '' AND enabled AND next_check_at <= now()) OR (user_id::text = $1 AND provider = $2) "
      "ORDER BY next_check_at LIMIT 20 FOR UPDATE SKIP LOCKED) due "
      "WHERE a.user_id = due.user_id AND a.provider = due.provider "
      "RETURNING a.user_id::text, a.provider, a.username, a.collection_id::text, a.speeds, a.last_game_ms",
      {userId, provider, kCheckInterval});
  std::vector<DueImport> out;
  for (int i = 0; i < rows.rows(); ++i)
    out.push_back({rows.text(i, 0), rows.text(i, 1), rows.text(i, 2), rows.text(i, 3), db::parseArray(rows.text(i, 4)),
                   rows.isNull(i, 5) ? std::nullopt : std::optional<long long>(rows.integer(i, 5))});
  return out;
}

http::Response checkAutoImport(Call& call) {
  const Provider provider = providerParam(call.req);
  const auto due = claim(call.conn, call.user.id, online::providerName(provider));
  // An empty claim means either no row exists or the row is locked elsewhere; the select tells
  // which.
  if (due.empty()) {
    if (autoRows(call.conn, call.user.id, online::providerName(provider)).empty())
      throw http::ApiError(404, "auto_import_not_found");
    throw http::ApiError(409, "auto_import_running");  // another request holds it this very moment
  }
  // A manual check also moves the next automatic check 6 hours on, through claim.
  const std::string logId = startAutoImport(call.ctx, call.conn, due.front());
  return http::Response::json(202, json::object{{"importLogId", logId}, {"collectionId", due.front().collectionId}});
}

}  // namespace

void runDueAutoImports(Context& ctx) {
  // Runs only in cloud mode. One connection serves every claimed row, and each call starts at most
  // 20 imports.
  if (ctx.options.mode != server::Mode::Cloud) return;
  auto conn = ctx.pool.acquire();
  for (const auto& due : claim(*conn, "", "")) {
    try {
      startAutoImport(ctx, *conn, due);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vesklar-server: automatic import of %s for user %s: %s\n", due.provider.c_str(),
                   due.userId.c_str(), e.what());
    }
  }
}

void registerOnlineImportRoutes(http::Router& router, Context& ctx) {
  // importGames and saveAutoImport use endpoint rather than signedIn, because they check the user
  // themselves and hold no connection while the provider answers.
  router.add("POST", "/api/{provider}/import-games", endpoint(ctx, importGames));
  router.add("GET", "/api/online-auto-import", cloudOnly(ctx, kCloudOnly, listAutoImports));
  router.add("PUT", "/api/online-auto-import/{provider}", endpoint(ctx, saveAutoImport));
  router.add("DELETE", "/api/online-auto-import/{provider}", cloudOnly(ctx, kCloudOnly, removeAutoImport));
  router.add("POST", "/api/online-auto-import/{provider}/check", cloudOnly(ctx, kCloudOnly, checkAutoImport));
}

}  // namespace vesklar::api
