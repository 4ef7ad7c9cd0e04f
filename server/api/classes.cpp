// Live classes: the coach opens a class on their board and pushes every change; anyone with the link
// follows it on an event stream, without an account. Seats (students and guests inside a class),
// raised hands, handing the board to a student, the settings, and removing someone. Chat and
// questions are in class_talk.cpp. Cloud only: a local server answers 409 cloud_session.

#include <boost/json.hpp>

#include <optional>

#include "api/classes.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "classes/board_state.h"
#include "classes/class_rows.h"
#include "classes/rooms.h"
#include "db/values.h"
#include "security/crypto.h"

namespace vesklar::api {

namespace json = boost::json;
using http::ApiError;

constexpr std::size_t kSeatNameChars = 40;

ClassRow requireClass(db::Connection& conn, const std::string& pathCode) {
  const std::string code = classes::normaliseCode(pathCode);
  if (code.empty()) throw ApiError(404, "class_not_found");
  auto row = conn.query("SELECT coach_id::text FROM live_classes WHERE code = $1", {code});
  if (row.empty()) throw ApiError(404, "class_not_found");
  return {code, row.text(0, 0)};
}

ClassRow requireOwnClass(Call& call) {
  ClassRow cls = requireClass(call.conn, call.req.params.at(0));
  if (cls.coachId != call.user.id) throw ApiError(403, "class_coach_required");
  return cls;
}

namespace {

std::optional<Seat> seatOf(db::Connection& conn, const std::string& code, const std::string& token, bool* removed) {
  if (token.empty() || token.size() > 128) return std::nullopt;
  auto row = conn.query(
      "SELECT s.id::text, s.name, s.user_id::text, s.removed FROM class_seat_tokens t JOIN class_seats s ON s.id = t.seat_id "
      "WHERE t.token_hash = $1 AND s.code = $2",
      {security::sha256Hex(token), code});
  if (row.empty()) return std::nullopt;
  if (removed) *removed = row.boolean(0, 3);
  return Seat{row.text(0, 0), row.text(0, 1), row.optText(0, 2)};
}

}  // namespace

Seat requireSeat(db::Connection& conn, const std::string& code, const std::string& token) {
  bool removed = false;
  auto seat = seatOf(conn, code, token, &removed);
  if (!seat) throw ApiError(403, "seat_invalid");
  if (removed) throw ApiError(403, "seat_removed");
  return *seat;
}

http::Handler classEndpoint(Context& ctx, ClassFn fn) {
  return [&ctx, fn](http::Request& req) {
    if (ctx.options.mode != server::Mode::Cloud) throw ApiError(409, "cloud_session");
    auto conn = ctx.pool.acquire();
    std::optional<AuthUser> user;
    if (!req.header("authorization").empty()) user = requireUser(ctx, *conn, req);
    ClassCall call{ctx, *conn, user, req};
    return fn(call);
  };
}

Speaker requireSpeaker(ClassCall& call, const ClassRow& cls) {
  const auto body = call.body();
  const auto seat = optionalString(body, "seat", "seat_invalid");
  if (!seat && call.user && call.user->id == cls.coachId) return Speaker{true, {}};
  return Speaker{false, requireSeat(call.conn, cls.code, seat.value_or(""))};
}

namespace {

long long viewers(db::Connection& conn, const std::string& code) {
  auto row = conn.query(
      "SELECT count(DISTINCT seat_id) FILTER (WHERE seat_id > 0) + coalesce(sum(streams) FILTER (WHERE seat_id = 0), 0) "
      "FROM class_watchers WHERE code = $1 AND seen_at > now() - make_interval(secs => $2::int)",
      {code, std::to_string(classes::kWatcherStaleSeconds)});
  return row.integer(0, 0);
}

json::object checkedState(const json::object& body) {
  const auto* state = body.if_contains("state");
  if (!state) throw ApiError(400, "invalid_state");
  return classes::checkBoardState(*state);
}

// Every line shown is kept for the save at the end, once per start.
void recordLine(db::Connection& conn, const std::string& code, const json::object& state) {
  std::string moves;
  for (const auto& san : state.at("moves").as_array()) {
    if (!moves.empty()) moves += ' ';
    moves += san.as_string();
  }
  const auto& start = state.at("startFen");
  const auto& game = state.at("gameId");
  conn.query("INSERT INTO class_lines (code, start_fen, game_id, moves) VALUES ($1, $2, $3::bigint, $4) "
             "ON CONFLICT DO NOTHING",
             {code, start.is_null() ? db::Param() : db::Param(std::string(start.as_string())),
              game.is_null() ? db::Param() : db::Param(std::string(game.as_string())), moves});
}

json::object pushAnswer(Context& ctx, db::Connection& conn, const std::string& code) {
  return json::object{{"code", code}, {"viewers", viewers(conn, code)}, {"video", videoConfig(ctx).available()}};
}

// POST /class {state, code?}: opens a class, or re-opens the coach's own under its remembered code. A
// code held by another coach is never taken over: the coach gets a new one.
http::Response openClass(Call& call) {
  const auto body = call.body();
  const json::object state = checkedState(body);
  const std::string asked = classes::normaliseCode(optionalString(body, "code", "invalid_code").value_or(""));
  const std::string text = json::serialize(state);
  const std::string code = db::transaction(call.conn, [&] {
    if (!asked.empty()) {
      auto own = call.conn.query(
          "UPDATE live_classes SET state = $3::jsonb, updated_at = now() WHERE code = $1 AND coach_id = $2::bigint "
          "RETURNING code",
          {asked, call.user.id, text});
      if (!own.empty()) return asked;
    }
    for (int attempt = 0;; ++attempt) {
      const std::string candidate = attempt == 0 && !asked.empty() ? asked : classes::newCode();
      auto made = call.conn.query(
          "INSERT INTO live_classes (code, coach_id, state) VALUES ($1, $2::bigint, $3::jsonb) ON CONFLICT DO NOTHING "
          "RETURNING code",
          {candidate, call.user.id, text});
      if (!made.empty()) return candidate;
      if (attempt > 20) throw ApiError(503, "class_code_unavailable");
    }
  });
  recordLine(call.conn, code, state);
  classes::publish(call.conn, code, "state");
  return http::Response::json(200, pushAnswer(call.ctx, call.conn, code));
}

// PUT /class/{code} {state}: refused with 409 while a student holds the board.
http::Response pushState(Call& call) {
  const ClassRow cls = requireOwnClass(call);
  const json::object state = checkedState(call.body());
  // The board, its line and the streams' notice commit together: one wait for the disk per move.
  db::transaction(call.conn, [&] {
    auto updated = call.conn.query(
        "UPDATE live_classes SET state = $2::jsonb WHERE code = $1 AND driver_seat IS NULL RETURNING code",
        {cls.code, json::serialize(state)});
    if (updated.empty()) throw ApiError(409, "driver_active");
    recordLine(call.conn, cls.code, state);
    classes::publish(call.conn, cls.code, "state");
  });
  return http::Response::json(200, pushAnswer(call.ctx, call.conn, cls.code));
}

http::Response closeClass(Call& call) {
  const ClassRow cls = requireOwnClass(call);
  db::transaction(call.conn, [&] {
    classes::publish(call.conn, cls.code, "closed");  // delivered at commit, once the rows are gone
    call.conn.query("DELETE FROM live_classes WHERE code = $1", {cls.code});
  });
  return http::Response::noContent();
}

http::Response getClass(ClassCall& call) {
  const ClassRow cls = requireClass(call.conn, call.req.params.at(0));
  auto view = classes::readView(call.conn, cls.code, call.ctx.classes.video());
  if (!view) throw ApiError(404, "class_not_found");
  return http::Response::json(200, view->json);
}

// GET /class/{code}/stream?seat=|token=: `token` must be the coach's session; a seat that is unknown
// or removed watches as a guest. The stream holds no connection while it is open.
http::Response classStream(Context& ctx, http::Request& req) {
  if (ctx.options.mode != server::Mode::Cloud) throw ApiError(409, "cloud_session");
  http::Response res;
  auto conn = ctx.pool.acquire();
  const ClassRow cls = requireClass(*conn, req.params.at(0));
  long long watcher = classes::kGuestWatcher;
  if (auto token = req.queryParam("token"); token && !token->empty()) {
    const AuthUser user = authenticateToken(ctx, *conn, req, *token);
    if (user.id != cls.coachId) throw ApiError(403, "class_coach_required");
    watcher = classes::kCoachWatcher;
  } else if (auto seatToken = req.queryParam("seat"); seatToken && !seatToken->empty()) {
    bool removed = false;
    if (auto seat = seatOf(*conn, cls.code, *seatToken, &removed); seat && !removed) watcher = std::stoll(seat->id);
  }
  res.events = ctx.classes.join(*conn, cls.code, watcher);
  auto view = classes::readView(*conn, cls.code, ctx.classes.video());
  if (!view) throw ApiError(404, "class_not_found");
  ctx.classes.sendFirst(res.events, cls.code, view->version, classes::frame("state", view->json),
                        classes::frame("chat-history", classes::readChat(*conn, cls.code)),
                        classes::frame("quiz", classes::readQuiz(*conn, cls.code, watcher == classes::kCoachWatcher)));
  return res;
}

json::object seatAnswer(const Seat& seat, const std::string& token) {
  return json::object{{"id", seat.id}, {"token", token}, {"name", seat.name}};
}

std::string addToken(db::Connection& conn, const std::string& seatId) {
  const std::string token = security::randomHex(24);
  conn.query("INSERT INTO class_seat_tokens (token_hash, seat_id) VALUES ($1, $2::bigint)",
             {security::sha256Hex(token), seatId});
  return token;
}

// POST /class/{code}/seat {token?, name?}. A signed-in person's seat is their account's, on every
// device and tab; a guest keeps the seat of their stored credential, or names a new one.
http::Response takeSeat(ClassCall& call) {
  const ClassRow cls = requireClass(call.conn, call.req.params.at(0));
  const auto body = call.body();
  const std::string token = optionalString(body, "token", "seat_unknown").value_or("");
  const auto name = textMember(body, "name", kSeatNameChars, "invalid_seat_name");
  bool removed = false;
  auto stored = seatOf(call.conn, cls.code, token, &removed);

  if (call.user) {
    if (call.user->id == cls.coachId) throw ApiError(409, "class_coach_seat");
    auto own = call.conn.query(
        "SELECT id::text, name, removed FROM class_seats WHERE code = $1 AND user_id = $2::bigint", {cls.code, call.user->id});
    if (!own.empty()) {
      if (own.boolean(0, 2)) throw ApiError(403, "seat_removed");
      Seat seat{own.text(0, 0), own.text(0, 1), call.user->id};
      const bool sameSeat = stored && stored->id == seat.id;
      return http::Response::json(200, seatAnswer(seat, sameSeat ? token : addToken(call.conn, seat.id)));
    }
    auto who = call.conn.query("SELECT left(coalesce(nullif(display_name, ''), username), 40) FROM users WHERE id = $1::bigint",
                               {call.user->id});
    Seat seat = db::transaction(call.conn, [&] {
      auto made = call.conn.query(
          "INSERT INTO class_seats (code, user_id, name) VALUES ($1, $2::bigint, $3) "
          "ON CONFLICT (code, user_id) WHERE user_id IS NOT NULL DO UPDATE SET name = class_seats.name RETURNING id::text, removed",
          {cls.code, call.user->id, who.text(0, 0)});
      if (made.boolean(0, 1)) throw ApiError(403, "seat_removed");
      return Seat{made.text(0, 0), who.text(0, 0), call.user->id};
    });
    const std::string issued = addToken(call.conn, seat.id);
    classes::publish(call.conn, cls.code, "seats");
    return http::Response::json(201, seatAnswer(seat, issued));
  }

  if (!token.empty()) {
    // An account's seat is only that account's, even on a device that kept its credential.
    if (!stored || stored->userId) throw ApiError(400, "seat_unknown");
    if (removed) throw ApiError(403, "seat_removed");
    if (name && !name->empty() && *name != stored->name) {
      call.conn.query("UPDATE class_seats SET name = $2 WHERE id = $1::bigint", {stored->id, *name});
      stored->name = *name;
      classes::publish(call.conn, cls.code, "seats");
    }
    return http::Response::json(200, seatAnswer(*stored, token));
  }
  if (!name || name->empty()) throw ApiError(400, "invalid_seat_name");
  Seat seat{call.conn.query("INSERT INTO class_seats (code, name) VALUES ($1, $2) RETURNING id::text", {cls.code, *name})
                .text(0, 0),
            *name, std::nullopt};
  const std::string issued = addToken(call.conn, seat.id);
  classes::publish(call.conn, cls.code, "seats");
  return http::Response::json(201, seatAnswer(seat, issued));
}

std::string seatOfClass(db::Connection& conn, const ClassRow& cls, const json::object& body) {
  const std::string id = idMember(body, "seatId", "seat_not_found");
  auto row = conn.query("SELECT 1 FROM class_seats WHERE id = $1::bigint AND code = $2 AND NOT removed", {id, cls.code});
  if (row.empty()) throw ApiError(404, "seat_not_found");
  return id;
}

// POST /class/{code}/hand: a student raises or lowers their own ({seat, up}); the coach lowers one
// ({seatId}) or all ({all: true}).
http::Response hand(ClassCall& call) {
  const ClassRow cls = requireClass(call.conn, call.req.params.at(0));
  const auto body = call.body();
  const Speaker who = requireSpeaker(call, cls);
  if (who.coach) {
    if (flagMember(body, "all"))
      call.conn.query("UPDATE class_seats SET hand_at = NULL WHERE code = $1", {cls.code});
    else
      call.conn.query("UPDATE class_seats SET hand_at = NULL WHERE id = $1::bigint", {seatOfClass(call.conn, cls, body)});
  } else {
    call.conn.query("UPDATE class_seats SET hand_at = CASE WHEN $2::boolean THEN coalesce(hand_at, clock_timestamp()) END "
                    "WHERE id = $1::bigint",
                    {who.seat.id, flagMember(body, "up") ? "true" : "false"});
  }
  classes::publish(call.conn, cls.code, "seats");
  return http::Response::noContent();
}

// POST /class/{code}/driver {seatId}: gives the board to a student; null takes it back.
http::Response giveBoard(Call& call) {
  const ClassRow cls = requireOwnClass(call);
  const auto body = call.body();
  const auto* seatId = body.if_contains("seatId");
  const db::Param seat = !seatId || seatId->is_null() ? db::Param() : db::Param(seatOfClass(call.conn, cls, body));
  call.conn.query("UPDATE live_classes SET driver_seat = $2::bigint WHERE code = $1", {cls.code, seat});
  classes::publish(call.conn, cls.code, "state");
  return http::Response::noContent();
}

// POST /class/{code}/drive {seat, state | release: true}: the student who holds the board moves on it
// (the state is checked like the coach's) or gives it back.
http::Response drive(ClassCall& call) {
  const ClassRow cls = requireClass(call.conn, call.req.params.at(0));
  const auto body = call.body();
  const Seat seat = requireSeat(call.conn, cls.code, optionalString(body, "seat", "seat_invalid").value_or(""));
  const bool release = flagMember(body, "release");
  const std::optional<json::object> state = release ? std::nullopt : std::optional(checkedState(body));
  db::transaction(call.conn, [&] {
    if (release) {
      auto released = call.conn.query(
          "UPDATE live_classes SET driver_seat = NULL WHERE code = $1 AND driver_seat = $2::bigint RETURNING code",
          {cls.code, seat.id});
      if (released.empty()) throw ApiError(403, "not_driver");
    } else {
      auto moved = call.conn.query(
          "UPDATE live_classes SET state = $3::jsonb WHERE code = $1 AND driver_seat = $2::bigint RETURNING code",
          {cls.code, seat.id, json::serialize(*state)});
      if (moved.empty()) throw ApiError(403, "not_driver");
      recordLine(call.conn, cls.code, *state);
    }
    classes::publish(call.conn, cls.code, "state");
  });
  return http::Response::noContent();
}

http::Response settings(Call& call) {
  const ClassRow cls = requireOwnClass(call);
  const auto body = call.body();
  const auto* show = body.if_contains("showNotation");
  if (!show || !show->is_bool()) throw ApiError(400, "invalid_flag");
  call.conn.query("UPDATE live_classes SET show_notation = $2 WHERE code = $1", {cls.code, show->as_bool() ? "true" : "false"});
  classes::publish(call.conn, cls.code, "state");
  return http::Response::noContent();
}

// POST /class/{code}/kick {seatId} | {identity}: a seat can no longer chat, answer, raise a hand or
// join the video; whoever holds its credential still watches, as a guest. A signed-in student cannot
// come back under a new seat either: the account's seat stays removed. `identity` removes someone
// from the video room only.
http::Response kick(Call& call) {
  const ClassRow cls = requireOwnClass(call);
  const auto body = call.body();
  const auto video = videoConfig(call.ctx);
  if (!body.contains("seatId")) {
    const std::string identity = optionalString(body, "identity", "invalid_identity").value_or("");
    if (identity.empty() || identity.size() > 100) throw ApiError(400, "invalid_identity");
    if (!video.available()) throw ApiError(503, "video_unavailable");
    classes::removeParticipant(video, cls.code, identity);
    return http::Response::noContent();
  }
  const std::string seat = seatOfClass(call.conn, cls, body);
  db::transaction(call.conn, [&] {
    call.conn.query("UPDATE class_seats SET removed = true, hand_at = NULL WHERE id = $1::bigint", {seat});
    call.conn.query("UPDATE live_classes SET driver_seat = NULL WHERE code = $1 AND driver_seat = $2::bigint", {cls.code, seat});
  });
  classes::publish(call.conn, cls.code, "state");
  // Out of the video room too; the seat is removed whether or not the video service answers.
  if (video.available()) {
    try {
      classes::removeParticipant(video, cls.code, "seat-" + seat);
    } catch (const ApiError&) {
    }
  }
  return http::Response::noContent();
}

}  // namespace

void registerClassRoutes(http::Router& router, Context& ctx) {
  router.add("POST", "/api/class", cloudFeature(ctx, openClass));
  router.add("GET", "/api/class/{code}", classEndpoint(ctx, getClass));
  router.add("PUT", "/api/class/{code}", cloudFeature(ctx, pushState));
  router.add("DELETE", "/api/class/{code}", cloudFeature(ctx, closeClass));
  router.add("GET", "/api/class/{code}/stream", [&ctx](http::Request& req) { return classStream(ctx, req); });
  router.add("POST", "/api/class/{code}/seat", classEndpoint(ctx, takeSeat));
  router.add("POST", "/api/class/{code}/hand", classEndpoint(ctx, hand));
  router.add("POST", "/api/class/{code}/driver", cloudFeature(ctx, giveBoard));
  router.add("POST", "/api/class/{code}/drive", classEndpoint(ctx, drive));
  router.add("PUT", "/api/class/{code}/settings", cloudFeature(ctx, settings));
  router.add("POST", "/api/class/{code}/kick", cloudFeature(ctx, kick));
}

}  // namespace vesklar::api
