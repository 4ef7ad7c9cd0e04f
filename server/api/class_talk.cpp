// What is said in a live class: the chat, and the coach's questions about a position with the
// students' private answers, shown to everyone only when the coach reveals them. Also the class's
// history as the save will see it. Cloud only.

#include <boost/json.hpp>

#include "api/classes.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "api/rate_limits.h"
#include "classes/class_rows.h"
#include "db/values.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/position.h"
#include "vesklar/chess/san.h"

namespace vesklar::api {

namespace {

namespace json = boost::json;
using http::ApiError;

// Both limits count code points after trimming.
constexpr std::size_t kMessageChars = 500;
constexpr std::size_t kPromptChars = 300;
// More messages than this from one person in kBurstSeconds is someone typing too fast (or a script).
constexpr int kBurstMessages = 5;
constexpr int kBurstSeconds = 5;

// POST /class/{code}/chat {text, seat?}: the coach writes without a seat.
http::Response chat(ClassCall& call) {
  const ClassRow cls = requireClass(call.conn, call.req.params.at(0));
  const auto body = call.body();
  // The speaker is either the coach, who has no seat, or the holder of a seat.
  const Speaker who = requireSpeaker(call, cls);
  const auto* textValue = body.if_contains("text");
  if (!textValue || !textValue->is_string()) throw ApiError(400, "invalid_message");
  const std::string text = db::trim(std::string(textValue->as_string()));
  if (text.empty()) throw ApiError(400, "invalid_message");
  // Blank text and overlong text get different codes: invalid_message and message_too_long.
  if (db::codePoints(text) > kMessageChars) throw ApiError(400, "message_too_long");
  // The pace key is shared by the coach across the class and kept per seat for each student, for
  // example "class-chat:ABC:17".
  const std::string pace = "class-chat:" + cls.code + ":" + (who.coach ? "coach" : who.seat.id);
  // The check comes before the record, so a message refused with 429 adds no attempt of its own.
  if (rateLimited(call.conn, pace, kBurstMessages, kBurstSeconds)) throw ApiError(429, "rate_limited");
  recordAttempt(call.conn, pace, kBurstSeconds);
  // The author's name is stored with the message as it reads at the moment of writing.
  std::string author = who.seat.name;
  if (who.coach)
    author = call.conn.query("SELECT coalesce(nullif(display_name, ''), username) FROM users WHERE id = $1::bigint",
                             {cls.coachId}).text(0, 0);
  auto made = call.conn.query(
      "INSERT INTO class_messages (code, seat_id, author, from_coach, body) VALUES ($1, $2::bigint, $3, $4, $5) "
      "RETURNING id::text",
      {cls.code, who.coach ? db::Param() : db::Param(who.seat.id), author, who.coach ? "true" : "false", text});
  const std::string id = made.text(0, 0);
  classes::publish(call.conn, cls.code, "chat", id);
  return http::Response::json(201, json::object{{"id", id}});
}

std::string positionMember(const json::object& body, const std::string& fallback) {
  const auto* fen = body.if_contains("fen");
  if (!fen || fen->is_null()) return fallback;
  // The 120-byte limit is applied before any parsing; the completed FEN must then pass validateFen
  // and load into a Position.
  if (!fen->is_string() || fen->as_string().size() > 120) throw ApiError(400, "invalid_fen");
  const std::string text = chess::completeFen(std::string(fen->as_string()));
  chess::Position pos;
  if (!chess::validateFen(text).ok || !pos.setFen(text)) throw ApiError(400, "invalid_fen");
  return text;
}

// POST /class/{code}/quiz {prompt, fen}: a new question about `fen` (the position the coach asked
// about, not whatever was pushed last), closing the one before.
http::Response startQuiz(Call& call) {
  const ClassRow cls = requireOwnClass(call);
  const auto body = call.body();
  const std::string prompt = textMember(body, "prompt", kPromptChars, "invalid_prompt").value_or("");
  auto current = call.conn.query("SELECT state->>'fen' FROM live_classes WHERE code = $1", {cls.code});
  const std::string fen = positionMember(body, current.text(0, 0));
  // Closing the earlier question and opening the new one commit together, and the publish comes
  // only after that commit.
  const std::string id = db::transaction(call.conn, [&] {
    call.conn.query("UPDATE class_quizzes SET status = 'closed' WHERE code = $1 AND status <> 'closed'", {cls.code});
    return call.conn.query("INSERT INTO class_quizzes (code, fen, prompt) VALUES ($1, $2, $3) RETURNING id::text",
                           {cls.code, fen, prompt})
        .text(0, 0);
  });
  classes::publish(call.conn, cls.code, "quiz");
  return http::Response::json(201, json::object{{"id", id}, {"fen", fen}});
}

// A move in UCI that is legal in the position; 400 illegal_move otherwise.
std::pair<std::string, std::string> legalMove(const std::string& fen, const json::value* move) {
  // A UCI move has four characters, or five when it names a promotion piece, as in "e2e4" or
  // "e7e8q".
  if (!move || !move->is_string() || move->as_string().size() < 4 || move->as_string().size() > 5)
    throw ApiError(400, "illegal_move");
  chess::Position pos;
  // This FEN is the one stored with the question, already checked when the question was started.
  pos.setFen(fen);
  const chess::Move m = chess::parseUci(pos, std::string(move->as_string()));
  if (m == chess::Move::none()) throw ApiError(400, "illegal_move");
  // Both texts come from the position before the move, normalizing the UCI and deriving the SAN.
  return {chess::moveToUci(m), chess::moveToSan(pos, m)};
}

// POST /class/{code}/quiz/answer {seat, quizId, move, comment?}: one answer a seat, the last one kept.
http::Response answer(ClassCall& call) {
  const ClassRow cls = requireClass(call.conn, call.req.params.at(0));
  const auto body = call.body();
  const Seat seat = requireSeat(call.conn, cls.code, optionalString(body, "seat", "seat_invalid").value_or(""));
  // A malformed quiz id reports quiz_closed, the same code as a question that is no longer open.
  const std::string quizId = idMember(body, "quizId", "quiz_closed");
  const std::string comment = textMember(body, "comment", kMessageChars, "message_too_long").value_or("");
  // The question must belong to this class and still be open; a revealed or closed one is 409.
  auto quiz = call.conn.query("SELECT fen, status FROM class_quizzes WHERE id = $1::bigint AND code = $2", {quizId, cls.code});
  if (quiz.empty() || quiz.text(0, 1) != "open") throw ApiError(409, "quiz_closed");
  const auto [uci, san] = legalMove(quiz.text(0, 0), body.if_contains("move"));
  // INSERT ... SELECT checks once more that the question is open at the moment of writing, so a
  // reveal in between leaves no row to return. ON CONFLICT replaces the seat's earlier answer and
  // refreshes answered_at, which moves that answer later in the save's ordering.
  auto stored = call.conn.query(
      "INSERT INTO class_answers (quiz_id, seat_id, uci, san, comment) "
      "SELECT $1::bigint, $2::bigint, $3, $4, $5 FROM class_quizzes WHERE id = $1::bigint AND status = 'open' "
      "ON CONFLICT (quiz_id, seat_id) DO UPDATE SET uci = $3, san = $4, comment = $5, answered_at = now() RETURNING 1",
      {quizId, seat.id, uci, san, comment});
  if (stored.empty()) throw ApiError(409, "quiz_closed");  // revealed meanwhile
  classes::publish(call.conn, cls.code, "quiz");
  return http::Response::noContent();
}

// POST /class/{code}/quiz/reveal {solution?}: everyone sees the solution and the grouped answers.
http::Response reveal(Call& call) {
  const ClassRow cls = requireOwnClass(call);
  const auto body = call.optionalBody();
  // Only the newest open question of the class is revealed.
  auto quiz = call.conn.query("SELECT id::text, fen FROM class_quizzes WHERE code = $1 AND status = 'open' ORDER BY id DESC LIMIT 1",
                              {cls.code});
  if (quiz.empty()) throw ApiError(409, "quiz_closed");
  // A default Param is NULL, so without a solution the column stays NULL and the save writes no
  // solution line.
  db::Param solution;
  if (const auto* given = body.if_contains("solution"); given && !given->is_null()) {
    // The solution must be an object carrying "uci", and it is checked against the question's
    // position.
    if (!given->is_object()) throw ApiError(400, "illegal_move");
    const auto [uci, san] = legalMove(quiz.text(0, 1), given->as_object().if_contains("uci"));
    solution = json::serialize(json::object{{"uci", uci}, {"san", san}});
  }
  call.conn.query("UPDATE class_quizzes SET status = 'revealed', solution = $2::jsonb WHERE id = $1::bigint",
                  {quiz.text(0, 0), solution});
  classes::publish(call.conn, cls.code, "quiz");
  return http::Response::noContent();
}

http::Response closeQuiz(Call& call) {
  const ClassRow cls = requireOwnClass(call);
  // This also closes a revealed question, and it is no error when nothing is open.
  call.conn.query("UPDATE class_quizzes SET status = 'closed' WHERE code = $1 AND status <> 'closed'", {cls.code});
  classes::publish(call.conn, cls.code, "quiz");
  return http::Response::noContent();
}

// GET /class/{code}/history: what a save would keep.
http::Response history(Call& call) {
  const ClassRow cls = requireOwnClass(call);
  // Starts are counted as distinct (FEN, game) pairs, with NULLs coalesced, much as startsOf
  // groups them, and lines are counted only where moves is not empty, just as startsOf skips empty
  // rows.
  auto counts = call.conn.query(
      "SELECT (SELECT count(DISTINCT (coalesce(start_fen, ''), coalesce(game_id, 0))) FROM class_lines WHERE code = $1), "
      "       (SELECT count(*) FROM class_lines WHERE code = $1 AND moves <> ''), "
      "       (SELECT count(*) FROM class_messages WHERE code = $1), "
      "       (SELECT count(*) FROM class_quizzes WHERE code = $1)",
      {cls.code});
  return http::Response::json(200, json::object{{"games", counts.integer(0, 0)},
                                                {"lines", counts.integer(0, 1)},
                                                {"chat", counts.integer(0, 2)},
                                                {"questions", counts.integer(0, 3)}});
}

}  // namespace

void registerClassTalkRoutes(http::Router& router, Context& ctx) {
  // Chat and answers go through classEndpoint and take a seat or the coach; the coach-only routes
  // use cloudFeature together with requireOwnClass.
  router.add("POST", "/api/class/{code}/chat", classEndpoint(ctx, chat));
  router.add("POST", "/api/class/{code}/quiz", cloudFeature(ctx, startQuiz));
  router.add("DELETE", "/api/class/{code}/quiz", cloudFeature(ctx, closeQuiz));
  router.add("POST", "/api/class/{code}/quiz/answer", classEndpoint(ctx, answer));
  router.add("POST", "/api/class/{code}/quiz/reveal", cloudFeature(ctx, reveal));
  router.add("GET", "/api/class/{code}/history", cloudFeature(ctx, history));
}

}  // namespace vesklar::api
