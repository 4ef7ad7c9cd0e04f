// Players known by FIDE id (cloud): the rating list read on an administrator's rebuild and the players
// of followed broadcasts. The search, a player's record and card, their games in followed rounds, the
// players the caller follows, and the rating history kept by each rebuild.

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <map>

#include "api/administrators.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "db/values.h"
#include "http/client.h"
#include "live/feeds.h"
#include "players/fide_list.h"
#include "players/player_index.h"

namespace vesklar::api {

namespace json = boost::json;
using http::ApiError;

namespace {

// The largest page a caller may request through `limit`.
constexpr int MAX_LIMIT = 50;
// Used as the upper bound in code points, not bytes, for search text and card names.
constexpr std::size_t MAX_QUERY_CHARS = 80;
// 512 << 20 is 536,870,912 bytes, the largest rating list the rebuild accepts.
constexpr std::size_t MAX_LIST_BYTES = 512u << 20;
constexpr const char* REBUILD_LOCK = "7315004424";  // any fixed number: one rebuild at a time

// The columns playerJson reads, joined into each statement at compile time.
#define PLAYER_COLUMNS "fide_id, name, federation, title, sex, birth_year, rating, rapid_rating, blitz_rating, in_list"

// Column positions must follow PLAYER_COLUMNS. The FIDE id in column 0 is sent both as the text
// `id` and as the integer `fideId`.
json::object playerJson(const db::Result& rows, int i) {
  return {{"id", rows.text(i, 0)},
          {"fideId", rows.integer(i, 0)},
          {"name", rows.text(i, 1)},
          {"federation", db::textOrNull(rows, i, 2)},
          {"title", db::textOrNull(rows, i, 3)},
          {"sex", db::textOrNull(rows, i, 4)},
          {"birthYear", db::integerOrNull(rows, i, 5)},
          {"elo", db::integerOrNull(rows, i, 6)},
          {"rapidElo", db::integerOrNull(rows, i, 7)},
          {"blitzElo", db::integerOrNull(rows, i, 8)},
          {"inRatingList", rows.boolean(i, 9)}};
}

// An absent parameter gives the fallback. Only digits are accepted, so a sign is rejected
// outright. At most 9 digits stay below INT_MAX, so stoi cannot overflow. The range check then
// rejects values such as limit=0.
int intParam(const http::Request& req, const char* name, int fallback, int min, int max) {
  const auto v = req.queryParam(name);
  if (!v) return fallback;
  if (v->empty() || v->size() > 9 || v->find_first_not_of("0123456789") != std::string::npos)
    throw ApiError(400, "invalid_parameter");
  const int n = std::stoi(*v);
  if (n < min || n > max) throw ApiError(400, "invalid_parameter");
  return n;
}

// Only digits are accepted, at most 12, which fits in int64. Leading zeros are accepted, so "0007"
// gives 7, but an id of 0 is rejected.
std::int64_t fideIdText(const std::string& text) {
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
    throw ApiError(400, "invalid_parameter");
  const std::int64_t id = std::stoll(text);
  if (id <= 0) throw ApiError(400, "invalid_parameter");
  return id;
}

// `q` as LIKE patterns, one a word: each must start a word of the folded name. 2 to 80 characters.
std::string wordPatterns(const std::string& q) {
  const std::string text = db::trim(q);
  const std::size_t chars = db::codePoints(text);
  if (chars < 2 || chars > MAX_QUERY_CHARS) throw ApiError(400, "invalid_parameter");
  // Input that passes the length check but folds to no word, such as punctuation alone, is still
  // rejected.
  const auto words = live::foldedWords(text);
  if (words.empty()) throw ApiError(400, "invalid_parameter");
  json::array patterns;
  // For example, folded words "ab" and "cd" become ["% ab%","% cd%"]. The array is passed as JSON
  // and unpacked by jsonb_array_elements_text for LIKE ALL.
  for (const auto& w : words) patterns.push_back(json::value("% " + w + "%"));
  return json::serialize(patterns);
}

// The index and the search: every word of `q` starts a word of the name; by rating (or by name). The
// index holds the FIDE players and the names of the games the caller may read (names only in other
// people's collections stay theirs); `mine=1` keeps the players of the caller's own and shared
// collections, and then `q` may be left out. `games` counts the games the caller may read.
struct ListDefaults {
  // The sort used when the request gives none.
  const char* sort;
  bool withGamesOnly;  // leave out FIDE players without a game the caller reads
};

http::Response listPlayers(Call& call, ListDefaults defaults) {
  // Only the exact value "1" turns the filter on.
  const bool mine = call.req.queryParam("mine") == "1";
  const auto q = call.req.queryParam("q");
  if (!q && !mine) throw ApiError(400, "invalid_parameter");
  // Without q the pattern list is empty. LIKE ALL over an empty set is true, so under mine=1 every
  // entry passes the name test.
  const std::string patterns = q ? wordPatterns(*q) : "[]";
  const int limit = intParam(call.req, "limit", 20, 1, MAX_LIMIT);
  const int offset = intParam(call.req, "offset", 0, 0, 100000);
  const std::string sort = call.req.queryParam("sort").value_or(defaults.sort);
  if (sort != "elo" && sort != "name" && sort != "games") throw ApiError(400, "invalid_parameter");
  // The direction defaults to ascending for names and descending for Elo and games.
  const std::string dir = call.req.queryParam("dir").value_or(sort == "name" ? "asc" : "desc");
  if (dir != "asc" && dir != "desc") throw ApiError(400, "invalid_parameter");
  std::optional<std::string> federation = call.req.queryParam("federation");
  // A federation must be 1 to 3 characters. When absent, $2 lets every federation through.
  if (federation && (federation->empty() || federation->size() > 3)) throw ApiError(400, "invalid_parameter");
  players::catchUp(call.conn);
  // Entries are found by name first; only the found ones are checked against the caller's games.
  const db::Result rows = call.conn.query(
      "WITH seen AS (SELECT id FROM (SELECT readable_collections($7::bigint) AS id) r "
      "  WHERE NOT $8::boolean OR id NOT IN (SELECT id FROM collections WHERE system_kind IS NOT NULL)), "
      "found AS (SELECT p.id, p.name, p.fide_id FROM player_index p "
      "  WHERE p.merged_into IS NULL AND p.folded LIKE ALL (SELECT jsonb_array_elements_text($1::jsonb)) "
      "  AND (NOT $8::boolean OR p.id IN (SELECT unnest(ARRAY[pg.white_id, pg.black_id]) FROM player_games pg "
      "  JOIN games g ON g.id = pg.game_id WHERE g.deleted_at IS NULL AND g.collection_id IN (SELECT id FROM seen)))), "
      "counted AS (SELECT f.*, (SELECT count(*) FROM player_games pg JOIN games g ON g.id = pg.game_id "
      "  WHERE (pg.white_id = f.id OR pg.black_id = f.id) AND g.deleted_at IS NULL "
      "  AND g.collection_id IN (SELECT id FROM seen)) AS games FROM found f) "
      "SELECT c.id, c.fide_id, c.name, f.federation, f.title, f.sex, f.birth_year, f.rating, f.rapid_rating, "
      "f.blitz_rating, coalesce(f.in_list, false), c.games, count(*) OVER () "
      "FROM counted c LEFT JOIN fide_players f ON f.fide_id = c.fide_id "
      "WHERE (c.games > 0 OR (c.fide_id IS NOT NULL AND NOT $9::boolean)) AND ($2::text IS NULL OR f.federation = $2) "
      "ORDER BY CASE WHEN $3 = 'elo' AND $4 = 'desc' THEN f.rating END DESC NULLS LAST, "
      "CASE WHEN $3 = 'elo' AND $4 = 'asc' THEN f.rating END ASC NULLS LAST, "
      "CASE WHEN $3 = 'games' AND $4 = 'desc' THEN c.games END DESC, "
      "CASE WHEN $3 = 'games' AND $4 = 'asc' THEN c.games END ASC, "
      "CASE WHEN $3 = 'name' AND $4 = 'desc' THEN c.name END DESC, "
      "CASE WHEN $3 = 'name' AND $4 = 'asc' THEN c.name END ASC, c.id "
      "LIMIT $5::int OFFSET $6::int",
      {patterns, federation, sort, dir, std::to_string(limit), std::to_string(offset), call.user.id,
       mine ? "true" : "false", defaults.withGamesOnly ? "true" : "false"});
  // The window count is taken before LIMIT/OFFSET, so `total` counts all matches. A page with no
  // rows reports 0.
  return http::Response::json(200, json::object{{"players", jsonRows(rows, [](const db::Result& r, int i) {
                                                   return json::object{{"id", r.text(i, 0)},
                                                                       {"fideId", db::integerOrNull(r, i, 1)},
                                                                       {"name", r.text(i, 2)},
                                                                       {"federation", db::textOrNull(r, i, 3)},
                                                                       {"title", db::textOrNull(r, i, 4)},
                                                                       {"sex", db::textOrNull(r, i, 5)},
                                                                       {"birthYear", db::integerOrNull(r, i, 6)},
                                                                       {"elo", db::integerOrNull(r, i, 7)},
                                                                       {"rapidElo", db::integerOrNull(r, i, 8)},
                                                                       {"blitzElo", db::integerOrNull(r, i, 9)},
                                                                       {"inRatingList", r.boolean(i, 10)},
                                                                       {"games", r.integer(i, 11)}};
                                                 })},
                                                {"total", rows.empty() ? 0 : rows.integer(0, 12)}});
}

// The index and the search: the FIDE players too, best rated first.
http::Response searchPlayers(Call& call) { return listPlayers(call, {"elo", false}); }
// Whom to prepare against: players with games the caller reads, most games first.
http::Response preparationPlayers(Call& call) { return listPlayers(call, {"games", true}); }

// Returns nothing when the id has no fide_players row. Callers turn that into 404 or a null
// record.
std::optional<json::object> playerByFideId(db::Connection& conn, std::int64_t fideId) {
  const db::Result rows =
      conn.query("SELECT " PLAYER_COLUMNS " FROM fide_players WHERE fide_id = $1::bigint",
                 {std::to_string(fideId)});
  if (rows.empty()) return std::nullopt;
  return playerJson(rows, 0);
}

http::Response games(Call& call) {
  const std::int64_t fideId = fideIdText(call.req.params.at(0));
  const int limit = intParam(call.req, "limit", 20, 1, MAX_LIMIT);
  const int offset = intParam(call.req, "offset", 0, 0, 100000);
  // The player must have a FIDE record even though the games come from the broadcast feeds.
  if (!playerByFideId(call.conn, fideId)) throw ApiError(404, "player_not_found");
  json::array all = call.ctx.feeds.gamesOf(fideId);
  json::array page;
  // The feeds return the full list, and this loop pages it in memory. `total` is the length of the
  // full list.
  for (std::size_t i = std::size_t(offset); i < all.size() && page.size() < std::size_t(limit); ++i)
    page.push_back(all[i]);
  return http::Response::json(200, json::object{{"games", std::move(page)}, {"total", all.size()}});
}

// A player as the live page shows them: the record (when the name or id is known), the boards they
// are playing in followed rounds, and their games there.
http::Response card(Call& call) {
  const auto id = call.req.queryParam("id");
  const auto fide = call.req.queryParam("fideId");
  const auto name = call.req.queryParam("name");
  std::optional<json::object> player;
  std::int64_t fideId = 0;
  // When both are given, `id` is read and `fideId` ignored. fideIdText never returns 0, so a
  // nonzero fideId below means an id was given.
  if (id || fide) {
    fideId = fideIdText(id ? *id : *fide);
    player = playerByFideId(call.conn, fideId);  // a broadcast's id may be in no list yet
  }
  const std::string text = name ? db::trim(*name) : std::string();
  // The name is used only when no id is given. A name that folds to no single FIDE player leaves
  // fideId at 0, so the feed lookup goes by the name.
  if (!id && !fide && name) {
    if (text.empty() || db::codePoints(text) > MAX_QUERY_CHARS) throw ApiError(400, "invalid_parameter");
    // A name is taken for a FIDE player only when it names exactly one.
    const db::Result rows = call.conn.query(
        "SELECT " PLAYER_COLUMNS " FROM fide_players WHERE folded = $1 LIMIT 2",
        {players::foldedName(text)});
    if (rows.rows() == 1) {
      player = playerJson(rows, 0);
      fideId = rows.integer(0, 0);
    }
  } else if (!id && !fide) {
    // A request with neither id, fideId nor name is rejected with 400.
    throw ApiError(400, "invalid_parameter");
  }
  json::array games;
  if (fideId) games = call.ctx.feeds.gamesOf(fideId);
  else {
    // The feeds are asked for boards under the trimmed name, and the first group's boards are
    // taken.
    const json::object answer = call.ctx.feeds.boards({{text, 0, text}}, 0);
    games = answer.at("boards").at(0).at("boards").as_array();
  }
  json::array live;
  for (const auto& g : games)
    if (!g.at("finished").as_bool()) live.push_back(g);
  // The record's name is preferred. With only an unknown id and no name, the shown name is an
  // empty string.
  json::value shownName = player ? player->at("name") : json::value(text);
  return http::Response::json(200, json::object{{"player", player ? json::value(std::move(*player)) : nullptr},
                                                {"name", std::move(shownName)},
                                                {"fideId", fideId ? json::value(fideId) : nullptr},
                                                {"live", std::move(live)},
                                                {"games", std::move(games)}});
}

// The players the caller follows (their preferences), each with its record when known.
http::Response followed(Call& call) {
  // The followed players come from the caller's stored preferences record, which is read as JSON.
  const db::Result prefs = call.conn.query("SELECT record FROM preferences WHERE user_id = $1::bigint", {call.user.id});
  json::array ids;
  json::array names;
  if (!prefs.empty()) {
    json::value record;
    try {
      // A record that fails to parse leaves `record` null. The caller then gets empty lists
      // instead of an error.
      record = json::parse(prefs.text(0, 0));
    } catch (const std::exception&) {
    }
    const json::object* o = record.if_object();
    const json::value* followedPlayers = o ? o->if_contains("followedPlayers") : nullptr;
    if (followedPlayers && followedPlayers->is_array())
      for (const auto& f : followedPlayers->as_array()) {
        const json::value* id = f.is_object() ? f.as_object().if_contains("fideId") : nullptr;
        // Entries without a numeric fideId count as 0 and are dropped. A fractional number is
        // truncated, so 12345.7 gives 12345.
        double n = id && id->is_number() ? id->to_number<double>() : 0;
        if (n >= 1 && n < 1e12) ids.push_back(std::int64_t(n));
      }
    // Names are returned as given. Only empty strings and values that are not strings are dropped.
    const json::value* texts = o ? o->if_contains("directePlayers") : nullptr;
    if (texts && texts->is_array())
      for (const auto& t : texts->as_array())
        if (t.is_string() && !t.as_string().empty()) names.push_back(t);
  }
  // All ids are looked up in one query. An empty array yields no rows.
  const db::Result rows = call.conn.query(
      "SELECT " PLAYER_COLUMNS
          " FROM fide_players WHERE fide_id IN (SELECT (jsonb_array_elements_text($1::jsonb))::bigint)",
      {json::serialize(ids)});
  std::map<std::int64_t, json::object> known;
  for (int i = 0; i < rows.rows(); ++i) known.emplace(rows.integer(i, 0), playerJson(rows, i));
  json::array players;
  // The output keeps the order of the preferences, repeats duplicates, and gives a null record for
  // ids without a FIDE row.
  for (const auto& id : ids) {
    auto it = known.find(id.as_int64());
    players.push_back(json::object{{"fideId", id}, {"player", it == known.end() ? json::value(nullptr) : it->second}});
  }
  return http::Response::json(200, json::object{{"players", std::move(players)}, {"names", std::move(names)}});
}

http::Response fideHistory(Call& call) {
  const std::int64_t fideId = fideIdText(call.req.params.at(0));
  // Returns one row per rebuild that stored this id, dated by the rebuild's start in UTC and
  // ordered oldest first.
  const db::Result rows = call.conn.query(
      "SELECT to_char(b.started_at AT TIME ZONE 'UTC', 'YYYY-MM-DD'), r.rating, r.rapid_rating, r.blitz_rating "
      "FROM fide_ratings r JOIN fide_rebuilds b ON b.id = r.rebuild_id "
      "WHERE r.fide_id = $1::bigint ORDER BY b.started_at, b.id",
      {std::to_string(fideId)});
  // The id is 404 only when it has no history and no current record either. A listed player with
  // no history gets an empty array.
  if (rows.empty() && !playerByFideId(call.conn, fideId)) throw ApiError(404, "player_not_found");
  return http::Response::json(200, json::object{{"fideId", fideId}, {"history", jsonRows(rows, [](const db::Result& r, int i) {
                                                   return json::object{{"date", r.text(i, 0)},
                                                                       {"elo", db::integerOrNull(r, i, 1)},
                                                                       {"rapidElo", db::integerOrNull(r, i, 2)},
                                                                       {"blitzElo", db::integerOrNull(r, i, 3)}};
                                                 })}});
}

// The rebuild with the highest id is taken as the latest, and null is returned when none has run.
json::value lastRebuild(db::Connection& conn) {
  const db::Result rows = conn.query(
      "SELECT id, status, players, error, started_at, finished_at FROM fide_rebuilds ORDER BY id DESC LIMIT 1");
  if (rows.empty()) return nullptr;
  return json::object{{"id", rows.text(0, 0)},
                      {"status", rows.text(0, 1)},
                      {"players", rows.integer(0, 2)},
                      {"error", db::textOrNull(rows, 0, 3)},
                      {"startedAt", rows.text(0, 4)},
                      {"finishedAt", db::textOrNull(rows, 0, 5)}};
}

http::Response indexStatus(Call& call) {
  // Counts all FIDE records and those marked as in the current list.
  const db::Result count = call.conn.query("SELECT count(*), count(*) FILTER (WHERE in_list) FROM fide_players");
  // Entries merged into another are not counted.
  const db::Result entries = call.conn.query("SELECT count(*) FROM player_index WHERE merged_into IS NULL");
  return http::Response::json(200, json::object{{"players", count.integer(0, 0)},
                                                {"inRatingList", count.integer(0, 1)},
                                                {"entries", entries.integer(0, 0)},
                                                {"queued", players::queuedGames(call.conn)},
                                                {"lastRebuild", lastRebuild(call.conn)}});
}

// Reads the rating list and writes it in one transaction: a list that cannot be read changes nothing
// but the rebuild's own row, which says why.
http::Response rebuild(Call& call) {
  if (!isSystemAdmin(call.conn, call.user.id)) throw ApiError(403, "system_admin_required");
  if (call.ctx.options.fideListUrl.empty()) throw ApiError(409, "fide_list_not_configured");
  // The lock is tried without waiting, so a second rebuild gets 409 at once. The lock belongs to
  // this connection's session and must be released on it.
  const db::Result locked = call.conn.query("SELECT pg_try_advisory_lock($1::bigint)", {std::string(REBUILD_LOCK)});
  if (!locked.boolean(0, 0)) throw ApiError(409, "rebuild_running");
  // The destructor releases the lock on every way out, including thrown ApiErrors. It swallows its
  // own errors because a throw from a destructor during unwinding ends the program.
  struct Unlock {
    db::Connection& conn;
    ~Unlock() {
      try {
        conn.query("SELECT pg_advisory_unlock($1::bigint)", {std::string(REBUILD_LOCK)});
      } catch (...) {
      }
    }
  } unlock{call.conn};
  // The rebuild row is created before the download, so every failure below has a row to record.
  const std::string rebuildId = call.conn.query("INSERT INTO fide_rebuilds DEFAULT VALUES RETURNING id").text(0, 0);
  // Marks the row failed, logs why and throws. It never actually returns; the return type only
  // lets the branches below be written as `return fail(...)`.
  auto fail = [&](int status, const char* code, const std::string& why) -> http::Response {
    call.conn.query("UPDATE fide_rebuilds SET status = 'failed', error = $2, finished_at = now() WHERE id = $1::bigint",
                    {rebuildId, why});
    std::fprintf(stderr, "vesklar-server: the FIDE rating list could not be read: %s\n", why.c_str());
    throw ApiError(status, code);
  };
  players::FideList list;
  try {
    // Streamed: the whole list is tens of megabytes, far beyond what a plain exchange takes.
    std::string body;
    http::StreamOptions options;
    options.idleTimeout = std::chrono::minutes(1);
    // One byte over the cap lets a list larger than the cap show up in the size check below.
    options.maxBytes = MAX_LIST_BYTES + 1;
    options.maxRedirects = 3;
    http::ClientResponse res = http::fetchStream(
        call.ctx.options.fideListUrl, {}, [&body](const char* data, std::size_t size) { body.append(data, size); },
        options);
    // A status other than 200 is reported as 502 and recorded with the status number.
    if (res.status != 200) return fail(502, "fide_list_unreachable", "the list answered " + std::to_string(res.status));
    if (body.size() > MAX_LIST_BYTES) return fail(502, "fide_list_unreadable", "the list is larger than 512 MB");
    // A list that readFideList cannot parse throws invalid_argument, which the handler below
    // records as unreadable.
    list = players::readFideList(body);
  } catch (const http::TransportError& e) {
    return fail(502, "fide_list_unreachable", e.what());
  } catch (const std::invalid_argument& e) {
    return fail(502, "fide_list_unreadable", e.what());
  }
  // For example, 12,001 players give batches of 5000, 5000 and 2001.
  constexpr std::size_t BATCH = 5000;
  try {
  // Every batch, the unlisting and the 'done' status are written in this one transaction.
  db::transaction(call.conn, [&] {
    for (std::size_t start = 0; start < list.players.size(); start += BATCH) {
      json::array batch;
      for (std::size_t i = start; i < std::min(list.players.size(), start + BATCH); ++i) {
        const auto& p = list.players[i];
        // Missing numbers and empty text go into the JSON as null, so the columns get NULL.
        auto opt = [](const std::optional<int>& v) { return v ? json::value(*v) : json::value(nullptr); };
        auto text = [](const std::string& v) { return v.empty() ? json::value(nullptr) : json::value(v); };
        batch.push_back(json::object{{"fide_id", p.fideId},
                                     {"name", p.name},
                                     {"folded", players::foldedName(p.name)},
                                     {"federation", text(p.federation)},
                                     {"title", text(p.title)},
                                     {"sex", text(p.sex)},
                                     {"birth_year", opt(p.birthYear)},
                                     {"rating", opt(p.rating)},
                                     {"rapid_rating", opt(p.rapidRating)},
                                     {"blitz_rating", opt(p.blitzRating)}});
      }
      const std::string rows = json::serialize(batch);
      // DISTINCT ON keeps one row per id within a batch. ON CONFLICT DO UPDATE cannot touch the
      // same row twice in one statement.
      call.conn.query(
          "INSERT INTO fide_players AS f (fide_id, name, folded, federation, title, sex, birth_year, rating, "
          "rapid_rating, blitz_rating, in_list, updated_at) "
          "SELECT DISTINCT ON (fide_id) fide_id, name, folded, federation, title, sex, birth_year, rating, "
          "rapid_rating, blitz_rating, true, now() "
          "FROM jsonb_to_recordset($1::jsonb) AS x(fide_id bigint, name text, folded text, federation text, title "
          "text, sex text, birth_year int, rating int, rapid_rating int, blitz_rating int) "
          "ON CONFLICT (fide_id) DO UPDATE SET name = EXCLUDED.name, folded = EXCLUDED.folded, "
          "federation = EXCLUDED.federation, title = EXCLUDED.title, sex = EXCLUDED.sex, "
          "birth_year = EXCLUDED.birth_year, rating = EXCLUDED.rating, rapid_rating = EXCLUDED.rapid_rating, "
          "blitz_rating = EXCLUDED.blitz_rating, in_list = true, updated_at = now()",
          {rows});
      // Stores each player's ratings for this rebuild. ON CONFLICT DO NOTHING keeps the first row
      // when an id comes back in a later batch.
      call.conn.query(
          "INSERT INTO fide_ratings (fide_id, rebuild_id, rating, rapid_rating, blitz_rating) "
          "SELECT DISTINCT ON (fide_id) fide_id, $2::bigint, rating, rapid_rating, blitz_rating "
          "FROM jsonb_to_recordset($1::jsonb) AS x(fide_id bigint, rating int, rapid_rating int, blitz_rating int) "
          "ON CONFLICT DO NOTHING",
          {rows, rebuildId});
    }
    // Players the list no longer holds keep their record, no longer marked as listed.
    call.conn.query("UPDATE fide_players SET in_list = false WHERE in_list AND updated_at <> now()");
    // The count recorded is the size of the parsed list, including any duplicate ids.
    call.conn.query(
        "UPDATE fide_rebuilds SET status = 'done', players = $2::int, finished_at = now() WHERE id = $1::bigint",
        {rebuildId, std::to_string(list.players.size())});
  });
  } catch (const db::DbError& e) {
    // A database error in the transaction is recorded on the rebuild row and reported as 500.
    return fail(500, "internal_error", e.what());
  }
  // `skipped` is the count the list reader reports for entries it did not keep.
  return http::Response::json(200, json::object{{"rebuildId", rebuildId},
                                                {"players", list.players.size()},
                                                {"skipped", list.skipped}});
}

}  // namespace

void registerPlayerRoutes(http::Router& router, Context& ctx) {
  // The desktop's own server holds no player index: its interface asks the cloud.
  const char* local = "cloud_session";
  // The index and the search share one handler and differ only in path.
  router.add("GET", "/api/players/index", cloudOnly(ctx, local, searchPlayers));
  router.add("GET", "/api/players/index/status", cloudOnly(ctx, local, indexStatus));
  router.add("POST", "/api/players/index/rebuild", cloudOnly(ctx, local, rebuild));
  router.add("GET", "/api/players/search", cloudOnly(ctx, local, searchPlayers));
  router.add("GET", "/api/preparation/players", cloudOnly(ctx, local, preparationPlayers));
  router.add("GET", "/api/players/card", cloudOnly(ctx, local, card));
  router.add("GET", "/api/players/followed", cloudOnly(ctx, local, followed));
  router.add("GET", "/api/players/fide-history/{fideId}", cloudOnly(ctx, local, fideHistory));
  router.add("GET", "/api/players/{id}/games", cloudOnly(ctx, local, games));
}

}  // namespace vesklar::api
