// Idea reports (cloud): a move of a game examined by the server's engine and against the replies
// played to it. Requests only queue the idea; ideas/worker.cpp runs the queue on every instance.

#include <boost/json.hpp>

#include <algorithm>

#include "api/accounts.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "api/engine_programs.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/position.h"
#include "vesklar/chess/san.h"

namespace vesklar::api {

namespace {

namespace json = boost::json;
using http::ApiError;

constexpr const char* kCloudSession = "cloud_session";
constexpr int kIdeasPerDay = 50;
constexpr int kMinDepth = 16, kMaxDepth = 30, kDefaultDepth = 20;
// Longer than any game; the path is replayed whole, never cut.
constexpr std::size_t kMaxMoves = 6000;

// Ideas and the requests that count against the day's allowance (deleting an idea gives none back).
int ideasToday(db::Connection& conn, const std::string& userId) {
  return static_cast<int>(
      conn.query("SELECT count(*) FROM idea_requests WHERE user_id = $1::bigint AND requested_at > now() - interval '1 day'",
                 {userId})
          .integer(0, 0));
}

// Counts one request, or 429 idea_quota_exceeded. Serialised per user so that two at once cannot both
// take the last one.
void takeFromQuota(db::Connection& conn, const std::string& userId) {
  conn.query("SELECT 1 FROM users WHERE id = $1::bigint FOR UPDATE", {userId});
  if (ideasToday(conn, userId) >= kIdeasPerDay) throw ApiError(429, "idea_quota_exceeded");
  conn.query("INSERT INTO idea_requests (user_id) VALUES ($1::bigint)", {userId});
}

const std::string& ideaSelect() {
  static const std::string sql =
      "SELECT id::text, start_fen, moves, fen, move_uci, move_san, engine, depth, status, "
      "progress, attempts, report::text, error, " +
      db::isoTime("created_at") + ", " + db::isoTime("finished_at") + " FROM ideas ";
  return sql;
}

// "e2e4,e7e5" as its moves; "" as none.
std::vector<std::string> splitMoves(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0, next; at <= text.size() && !text.empty(); at = next + 1) {
    next = text.find(',', at);
    if (next == std::string::npos) next = text.size();
    out.push_back(text.substr(at, next - at));
  }
  return out;
}

json::object ideaJson(const db::Result& r, int i) {
  json::array moves;
  for (auto& m : splitMoves(r.text(i, 2))) moves.emplace_back(m);
  return json::object{{"id", r.text(i, 0)},
                      {"startFen", r.text(i, 1)},
                      {"moves", std::move(moves)},
                      {"fen", r.text(i, 3)},
                      {"moveUci", r.text(i, 4)},
                      {"moveSan", r.text(i, 5)},
                      {"engine", r.text(i, 6)},
                      {"depth", r.integer(i, 7)},
                      {"status", r.text(i, 8)},
                      {"progress", r.integer(i, 9)},
                      {"attempts", r.integer(i, 10)},
                      {"report", r.isNull(i, 11) ? json::value(nullptr) : json::parse(r.text(i, 11))},
                      {"error", db::textOrNull(r, i, 12)},
                      {"createdAt", r.text(i, 13)},
                      {"finishedAt", db::textOrNull(r, i, 14)}};
}

json::object readIdea(Call& call, const std::string& id) {
  if (!games::isId(id)) throw ApiError(404, "idea_not_found");
  auto rows = call.conn.query(ideaSelect() + "WHERE id = $1::bigint AND user_id = $2::bigint", {id, call.user.id});
  if (rows.empty()) throw ApiError(404, "idea_not_found");
  return ideaJson(rows, 0);
}

// The moves of a body: a list of UCI texts, or one text with the moves separated by commas.
std::vector<std::string> movesMember(const json::object& body) {
  const auto* value = body.if_contains("moves");
  std::vector<std::string> out;
  if (value && value->is_string()) {
    out = splitMoves(std::string(value->as_string()));
  } else if (value && value->is_array()) {
    for (const auto& m : value->as_array()) {
      if (!m.is_string()) throw ApiError(400, "invalid_moves");
      out.emplace_back(m.as_string());
    }
  } else {
    throw ApiError(400, "invalid_moves");
  }
  if (out.empty() || out.size() > kMaxMoves) throw ApiError(400, "invalid_moves");
  return out;
}

// GET /ideas/options: the engines the caller may use, the depths, and what is left of the day.
http::Response options(Call& call) {
  json::array engines;
  for (const auto& [id, path] : serverEngines(call.ctx, call.conn, call.user.id))
    engines.push_back(json::object{{"id", id}, {"name", id == "sf" ? "Stockfish" : "Lc0"}});
  const int used = ideasToday(call.conn, call.user.id);
  return http::Response::json(
      200, json::object{{"engines", std::move(engines)},
                        {"depths", json::object{{"min", kMinDepth}, {"max", kMaxDepth}, {"default", kDefaultDepth}}},
                        {"quota", json::object{{"perDay", kIdeasPerDay},
                                               {"used", used},
                                               {"left", std::max(0, kIdeasPerDay - used)}}}});
}

// GET /ideas: the caller's ideas, newest first.
http::Response list(Call& call) {
  auto rows = call.conn.query(ideaSelect() + "WHERE user_id = $1::bigint ORDER BY id DESC LIMIT 200", {call.user.id});
  return http::Response::json(200, jsonRows(rows, ideaJson));
}

// POST /ideas {fen?, moves, engine?, depth?}: the last move of `moves`, played from `fen` (the
// standard start when absent), is the one examined.
http::Response create(Call& call) {
  const json::object body = call.body();
  std::string startFen = optionalString(body, "fen", "invalid_fen").value_or("");
  startFen = startFen.empty() ? std::string(chess::START_FEN) : chess::normaliseStartFen(chess::completeFen(startFen));
  chess::Position pos;
  if (!chess::validateFen(startFen).ok || !pos.setFen(startFen)) throw ApiError(400, "invalid_fen");
  const auto moves = movesMember(body);
  chess::Position before = pos;
  std::string moveSan;
  for (const auto& uci : moves) {
    const chess::Move m = chess::parseUci(pos, uci);
    if (m == chess::Move::none() || m.isNull()) throw ApiError(400, "illegal_move");
    before = pos;
    moveSan = chess::moveToSan(pos, m);
    pos.doMove(m);
  }

  const auto allowed = serverEngines(call.ctx, call.conn, call.user.id);
  const std::string engine = optionalString(body, "engine", "invalid_engine").value_or(allowed.empty() ? "" : allowed.front().first);
  if (std::none_of(allowed.begin(), allowed.end(), [&](const auto& e) { return e.first == engine; }))
    throw ApiError(403, "engine_not_allowed");
  int depth = kDefaultDepth;
  if (const auto* d = body.if_contains("depth"); d && !d->is_null()) {
    if (!d->is_int64() || d->as_int64() < kMinDepth || d->as_int64() > kMaxDepth) throw ApiError(400, "invalid_depth");
    depth = static_cast<int>(d->as_int64());
  }

  std::string moveList;
  for (const auto& m : moves) moveList += (moveList.empty() ? "" : ",") + m;
  const std::string id = db::transaction(call.conn, [&] {
    takeFromQuota(call.conn, call.user.id);
    return call.conn
        .query("INSERT INTO ideas (user_id, start_fen, moves, fen, move_uci, move_san, engine, depth) "
               "VALUES ($1::bigint, $2, $3, $4, $5, $6, $7, $8::int) RETURNING id::text",
               {call.user.id, startFen, moveList, before.fen(), moves.back(), moveSan, engine, std::to_string(depth)})
        .text(0, 0);
  });
  return http::Response::json(201, readIdea(call, id));
}

// POST /ideas/{id}/cancel: a waiting or running idea stops (its worker sees it at its next check).
http::Response cancel(Call& call) {
  const std::string& id = call.req.params.at(0);
  const auto idea = readIdea(call, id);
  const auto& status = idea.at("status").as_string();
  if (status != "queued" && status != "running") throw ApiError(409, "idea_not_running");
  call.conn.query(
      "UPDATE ideas SET status = 'cancelled', worker = NULL, lease_until = NULL, finished_at = now(), "
      "updated_at = now() WHERE id = $1::bigint AND status IN ('queued', 'running')",
      {id});
  return http::Response::json(200, readIdea(call, id));
}

// POST /ideas/{id}/retry: a failed or cancelled idea waits again; it counts as a new request.
http::Response retry(Call& call) {
  const std::string& id = call.req.params.at(0);
  const auto idea = readIdea(call, id);
  const auto& status = idea.at("status").as_string();
  if (status != "failed" && status != "cancelled") throw ApiError(409, "idea_not_retryable");
  db::transaction(call.conn, [&] {
    takeFromQuota(call.conn, call.user.id);
    call.conn.query(
        "UPDATE ideas SET status = 'queued', progress = 0, attempts = 0, report = NULL, error = NULL, "
        "finished_at = NULL, updated_at = now() WHERE id = $1::bigint AND status IN ('failed', 'cancelled')",
        {id});
  });
  return http::Response::json(200, readIdea(call, id));
}

// DELETE /ideas/{id}: a running one is stopped by its worker, which finds it gone.
http::Response remove(Call& call) {
  const std::string& id = call.req.params.at(0);
  readIdea(call, id);
  call.conn.query("DELETE FROM ideas WHERE id = $1::bigint AND user_id = $2::bigint", {id, call.user.id});
  return http::Response::noContent();
}

}  // namespace

void registerIdeaRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/ideas", cloudOnly(ctx, kCloudSession, list));
  router.add("POST", "/api/ideas", cloudOnly(ctx, kCloudSession, create));
  router.add("GET", "/api/ideas/options", cloudOnly(ctx, kCloudSession, options));
  router.add("DELETE", "/api/ideas/{id}", cloudOnly(ctx, kCloudSession, remove));
  router.add("POST", "/api/ideas/{id}/cancel", cloudOnly(ctx, kCloudSession, cancel));
  router.add("POST", "/api/ideas/{id}/retry", cloudOnly(ctx, kCloudSession, retry));
}

}  // namespace vesklar::api
