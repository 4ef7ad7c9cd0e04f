/*
 * Reads and writes the rows behind a live class: join codes, the class view with its seats and
 * watchers, the open quiz, the chat and the change notice. readView, readQuiz and readChat each
 * assemble the JSON that clients receive from several queries. publish raises the class version
 * and sends a pg_notify on the vesklar_class channel carrying the code, the new version and what
 * changed. frame wraps any JSON value as a server-sent event.
 */
#include "classes/class_rows.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>

#include "db/sql_text.h"
#include "security/crypto.h"

namespace vesklar::classes {

namespace json = boost::json;

// Only exactly eight ASCII letters or digits are accepted and upper-cased; any other length or
// character gives an empty result.
std::string normaliseCode(std::string_view code) {
  if (code.size() != 8) return {};
  std::string out;
  for (char c : code) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string newCode() {
  // 31 characters without I, L, O, 0 or 1; every character is an upper-case letter or digit, so
  // normaliseCode accepts any code made here unchanged.
  static constexpr std::string_view kAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
  const std::string random = security::randomHex(8);
  std::string code;
  for (std::size_t i = 0; i < 8; ++i) {
    // Each pair of hex digits is one random byte, mapped onto the alphabet by the remainder of
    // dividing by its size. Uniqueness of the code is not checked here.
    const unsigned byte = static_cast<unsigned>(std::stoul(random.substr(i * 2, 2), nullptr, 16));
    code += kAlphabet[byte % kAlphabet.size()];
  }
  return code;
}

std::optional<View> readView(db::Connection& conn, const std::string& code, bool video) {
  // The inner join on the coach means a class whose coach row is missing reads as not found; the
  // driver seat is optional.
  auto cls = conn.query(
      "SELECT c.state::text, c.version, c.show_notation, c.driver_seat::text, d.name, "
      "       coalesce(nullif(u.display_name, ''), u.username), c.coach_id::text "
      "FROM live_classes c JOIN users u ON u.id = c.coach_id LEFT JOIN class_seats d ON d.id = c.driver_seat "
      "WHERE c.code = $1",
      {code});
  if (cls.empty()) return std::nullopt;
  View view;
  view.version = cls.integer(0, 1);
  view.coachId = cls.text(0, 6);
  // A seat is online when a watcher row for it was seen within kWatcherStaleSeconds. Removed seats
  // are left out, and a raised hand is its time in milliseconds since the epoch, or null.
  auto seats = conn.query(
      "SELECT s.id::text, s.name, EXISTS (SELECT 1 FROM class_watchers w WHERE w.code = s.code AND w.seat_id = s.id "
      "         AND w.seen_at > now() - make_interval(secs => $2::int)), "
      "       (extract(epoch FROM s.hand_at) * 1000)::bigint "
      "FROM class_seats s WHERE s.code = $1 AND NOT s.removed ORDER BY s.id",
      {code, std::to_string(kWatcherStaleSeconds)});
  json::array seatList, hands;
  for (int i = 0; i < seats.rows(); ++i) {
    json::value hand = seats.isNull(i, 3) ? json::value(nullptr) : json::value(seats.integer(i, 3));
    if (!hand.is_null()) hands.push_back(json::object{{"seatId", seats.text(i, 0)}, {"at", hand}});
    seatList.push_back(
        json::object{{"id", seats.text(i, 0)}, {"name", seats.text(i, 1)}, {"online", seats.boolean(i, 2)}, {"hand", hand}});
  }
  // Raised hands are ordered oldest first, so the first to raise leads the list.
  std::sort(hands.begin(), hands.end(), [](const json::value& a, const json::value& b) {
    return a.at("at").as_int64() < b.at("at").as_int64();
  });
  // Seats with id above zero count once each however many streams they hold, while seat 0 rows are
  // guests whose streams are summed. Seat 3 with two streams, seat 5 with one and guest streams 4
  // give count 2 + 4 = 6 and guests 4.
  auto watching = conn.query(
      "SELECT count(DISTINCT seat_id) FILTER (WHERE seat_id > 0), coalesce(sum(streams) FILTER (WHERE seat_id = 0), 0) "
      "FROM class_watchers WHERE code = $1 AND seen_at > now() - make_interval(secs => $2::int)",
      {code, std::to_string(kWatcherStaleSeconds)});
  const long long guests = watching.integer(0, 1);
  view.json = json::object{
      {"code", code},
      {"state", json::parse(cls.text(0, 0))},
      {"coach", cls.text(0, 5)},
      {"driver", cls.isNull(0, 3) ? json::value(nullptr)
                                  : json::value(json::object{{"seatId", cls.text(0, 3)}, {"name", cls.text(0, 4)}})},
      {"watching", json::object{{"count", watching.integer(0, 0) + guests}, {"guests", guests}}},
      {"seats", std::move(seatList)},
      {"hands", std::move(hands)},
      {"settings", json::object{{"showNotation", cls.boolean(0, 2)}}},
      {"video", video},
      {"version", view.version}};
  return view;
}

json::value readQuiz(db::Connection& conn, const std::string& code, bool forCoach) {
  // Only the newest quiz not yet closed is read; with none the result is JSON null.
  auto quiz = conn.query(
      "SELECT id::text, status, fen, prompt, solution::text FROM class_quizzes "
      "WHERE code = $1 AND status <> 'closed' ORDER BY id DESC LIMIT 1",
      {code});
  if (quiz.empty()) return nullptr;
  const bool revealed = quiz.text(0, 1) == "revealed";
  json::object out{{"id", quiz.text(0, 0)}, {"status", quiz.text(0, 1)}, {"fen", quiz.text(0, 2)}, {"prompt", quiz.text(0, 3)}};
  // Before the reveal a student gets neither the solution nor any answers.
  if (!forCoach && !revealed) return out;  // nobody sees another's move before the reveal
  if (!quiz.isNull(0, 4)) out["solution"] = json::parse(quiz.text(0, 4));
  auto answers = conn.query(
      "SELECT a.seat_id::text, s.name, a.uci, a.san, a.comment FROM class_answers a JOIN class_seats s ON s.id = a.seat_id "
      "WHERE a.quiz_id = $1::bigint ORDER BY a.answered_at, a.seat_id",
      {quiz.text(0, 0)});
  json::array results, list;
  for (int i = 0; i < answers.rows(); ++i) {
    const std::string uci = answers.text(i, 2);
    // Answers are grouped by UCI move in the order each move was first given, and names stay in
    // answer-time order within a group.
    auto group = std::find_if(results.begin(), results.end(), [&](const json::value& r) { return r.at("uci").as_string() == uci; });
    if (group == results.end()) {
      results.push_back(json::object{{"uci", uci}, {"san", answers.text(i, 3)}, {"names", json::array()}});
      group = results.end() - 1;
    }
    group->as_object()["names"].as_array().push_back(json::value(answers.text(i, 1)));
    list.push_back(json::object{{"seatId", answers.text(i, 0)}, {"name", answers.text(i, 1)}, {"move", uci},
                                {"san", answers.text(i, 3)}, {"comment", answers.text(i, 4)}});
  }
  // Grouped results appear only after the reveal, and the full list with comments only for the
  // coach, so a coach before the reveal sees answers without results.
  if (revealed) out["results"] = std::move(results);
  if (forCoach) out["answers"] = std::move(list);
  return out;
}

namespace {
// Built once; the trailing space lets callers append a WHERE clause directly.
const std::string& messageSelect() {
  static const std::string sql =
      "SELECT m.id::text, m.seat_id::text, m.author, m.from_coach, m.body, " + db::isoTime("m.created_at") +
      ", m.from_coach OR s.user_id IS NOT NULL FROM class_messages m LEFT JOIN class_seats s ON s.id = m.seat_id ";
  return sql;
}
json::object messageJson(const db::Result& r, int i) {
  return json::object{{"id", r.text(i, 0)},   {"seatId", r.isNull(i, 1) ? json::value(nullptr) : json::value(r.text(i, 1))},
                      {"name", r.text(i, 2)}, {"coach", r.boolean(i, 3)},
                      {"text", r.text(i, 4)}, {"at", r.text(i, 5)},
                      // Written with an account (the coach's, a signed-in student's): it can be reported.
                      {"account", r.boolean(i, 6)}};
}
}  // namespace

json::array readChat(db::Connection& conn, const std::string& code) {
  const std::string sql =
      "SELECT * FROM (" + messageSelect() + "WHERE m.code = $1 ORDER BY m.id DESC LIMIT $2::int) last ORDER BY id::bigint";
  auto rows = conn.query(sql, {code, std::to_string(kChatHistory)});
  json::array out;
  for (int i = 0; i < rows.rows(); ++i) out.push_back(messageJson(rows, i));
  return out;
}

std::optional<json::object> readMessage(db::Connection& conn, const std::string& messageId) {
  const std::string sql = messageSelect() + "WHERE m.id = $1::bigint";
  auto rows = conn.query(sql, {messageId});
  if (rows.empty()) return std::nullopt;
  return messageJson(rows, 0);
}

long long publish(db::Connection& conn, const std::string& code, std::string_view what, const std::string& id) {
  auto bumped = conn.query("UPDATE live_classes SET version = version + 1, updated_at = now() WHERE code = $1 RETURNING version",
                           {code});
  // When no class has the code, the version is 0 and the notice is still sent.
  const long long version = bumped.empty() ? 0 : bumped.integer(0, 0);
  json::object note{{"code", code}, {"version", version}, {"what", what}};
  if (!id.empty()) note["id"] = id;
  // pg_notify in PostgreSQL is delivered to listeners only when the surrounding transaction
  // commits.
  conn.query("SELECT pg_notify('vesklar_class', $1)", {json::serialize(note)});
  return version;
}

std::string frame(std::string_view event, const json::value& data) {
  // boost::json::serialize writes no line breaks, so a single data line carries the whole value.
  return "event: " + std::string(event) + "\ndata: " + json::serialize(data) + "\n\n";
}

}  // namespace vesklar::classes
