// Live classes: the board state a coach or a student driver may send, and classes through HTTP on the
// shared cloud with a second instance on the same database (a move made on one reaches the streams
// of the other), seats and who owns them, removing a student, the questions' secrecy, and the chat.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "classes/board_state.h"
#include "classes/lines_pgn.h"
#include "game_fixtures.h"
#include "account_calls.h"
#include "http/message.h"
#include "support.h"

namespace vesklar::test {
namespace {

namespace json = boost::json;
using json::object;

// Exercises the live-class server feature in two ways: direct checks of the board-state validator,
// the event stream's pending queue and the PGN line builder, and HTTP scenarios against the shared
// cloud server in which a coach opens a class and students take seats, drive the board, answer
// quizzes, chat, get removed, report messages and save the class into a collection. The helpers
// below build the push body, open a class, call without an account and start a second cloud server
// on the same database. Each HTTP test creates its own accounts and its own class, so tests share
// the server but no class. Failures are compared as one string of status and error code, such as
// "403 seat_removed"; a success without a code reads "204 ".
constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
// The position reached from kStart by 1. e4 e5, so a push of the moves e4, e5 with this fen passes
// the server's check that the line leads to the board.
constexpr const char* kAfterE4E5 = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2";

// Any non-string, including JSON null, gives an empty string, so a comparison fails instead of
// throwing; a missing key still throws from at().
std::string str(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : ""; }

// The code of a check, or "ok".
std::string checked(const json::value& state) {
  // Turns the validator's outcome into one comparable string: an ApiError with status 400 and code
  // invalid_state becomes "400 invalid_state". Any other exception escapes and fails the test.
  try {
    classes::checkBoardState(state);
    return "ok";
  } catch (const http::ApiError& e) {
    return std::to_string(e.status) + " " + e.code;
  }
}

// Each case is JSON text with its expected outcome. The first case omits the move counters, and "a
// line that ends elsewhere" plays e4 from the start while naming the start itself as the board, so
// the line does not reach the fen.
TEST(ClassBoardState, OnlyALineThatLeadsToTheBoardIsSent) {
  struct Case {
    const char* what;
    const char* state;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"the start", R"({"fen":"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -"})", "ok"},
      {"a line to the board", R"({"fen":"rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2","moves":["e4","e5"],
         "lastMove":["e7","e5"],"arrows":[["g1","f3"],["d2","d4","red"]],"squares":{"e5":"yellow"},"orientation":"black"})", "ok"},
      {"from a set-up start", R"({"startFen":"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1","fen":"4k3/8/8/8/4P3/8/8/4K3 b - - 0 1","moves":["e4"]})", "ok"},
      {"a line that ends elsewhere", R"({"fen":"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1","moves":["e4"]})", "400 invalid_state"},
      {"an illegal move in the line", R"({"fen":"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1","moves":["e5"]})", "400 invalid_state"},
      {"a broken position", R"({"fen":"rnbqkbnr/pppppppp/8/8 w"})", "400 invalid_state"},
      {"no position", R"({"moves":[]})", "400 invalid_state"},
      {"an arrow off the board", R"({"fen":"8/8/8/8/8/8/8/K1k5 w - - 0 1","arrows":[["a1","z9"]]})", "400 invalid_state"},
      {"a colour that is markup", R"({"fen":"8/8/8/8/8/8/8/K1k5 w - - 0 1","squares":{"a1":"<b>"}})", "400 invalid_state"},
      {"an orientation that is neither side", R"({"fen":"8/8/8/8/8/8/8/K1k5 w - - 0 1","orientation":"up"})", "400 invalid_state"},
      {"a game id that is not one", R"({"fen":"8/8/8/8/8/8/8/K1k5 w - - 0 1","gameId":"1; DROP"})", "400 invalid_state"},
      {"not an object", R"("e4")", "400 invalid_state"},
  };
  // The case's description is attached to any failure so the failing row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(checked(json::parse(c.state)), c.expected) << c.what;

  // Over 64 KB is refused whole, however it is made up.
  json::object big{{"fen", kStart}, {"title", std::string(70000, 'x')}};
  // A 70000-character title pushes the state past 64 KB, which gives 413 rather than the 400 that
  // the other refusals return.
  EXPECT_EQ(checked(big), "413 state_too_large");
  json::array moves;
  // The moves cycle Nf3, Nf6, Ng1, Ng8, so each group of four puts the knights back home and every
  // move is legal. The whole list stays far below 64 KB, so the expected refusal is 400
  // invalid_state and not 413.
  for (int i = 0; i < 1001; ++i) moves.push_back(json::value(i % 4 < 2 ? (i % 2 ? "Nf6" : "Nf3") : (i % 2 ? "Ng8" : "Ng1")));
  EXPECT_EQ(checked(json::object{{"fen", kStart}, {"moves", moves}}), "400 invalid_state");

  // What is sent is rewritten: six-field positions, the standard start as null, nothing unknown.
  auto out = classes::checkBoardState(json::parse(
      R"({"fen":"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -","startFen":"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1","script":"x"})"));
  // The four-field input comes back with " 0 1" appended, equal to kStart.
  EXPECT_EQ(str(out.at("fen")), kStart);
  // A startFen equal to the standard start is stored as null rather than as the position.
  EXPECT_TRUE(out.at("startFen").is_null());
  // Keys the validator does not know, such as script, are dropped from the returned state.
  EXPECT_FALSE(out.contains("script"));
}

// Wraps a line and its final position in the {"state": …} body used by opening, pushing and
// driving. The caller must pick a fen that the moves actually reach from the start, or the server
// answers 400.
object board(const std::vector<std::string>& moves, const std::string& fen) {
  json::array list;
  for (const auto& m : moves) list.push_back(json::value(m));
  return object{{"state", object{{"title", "Open games"}, {"fen", fen}, {"moves", list}}}};
}

// Opens a class on the standard start and returns its code, which is 8 characters in the first
// live test. A non-200 answer is recorded as a failure, but the test keeps running.
std::string openClass(const Account& coach) {
  auto opened = send(coach, "POST", "/class", board({}, kStart));
  EXPECT_EQ(opened.status, 200) << opened.body;
  return str(opened.json.at("code"));
}

// Calls the API with no account credential. The null default body serves GET requests.
Answer guest(const std::string& method, const std::string& path, const json::value& body = nullptr) {
  return call(method, api(path), body);
}

// Runs another cloud-mode server process against the shared cloud's PostgreSQL database, so two
// instances serve the same classes. Port 0 lets the system choose a free port, which is read back
// with port().
struct SecondCloud {
  ServerProcess server;
  SecondCloud()
      : server({"--mode", "cloud", "--api-port", "0", "--heartbeat", "1", "--database-url", databaseUrl()}) {}
  static std::string databaseUrl() {
    // The password is read from the shared cloud's data directory. pop_back removes the file's
    // last character, so the file must be non-empty and end with one character that is not part of
    // the password.
    std::string password = readFile(sharedCloud().dataDir + "/vesklar-db.secret");
    password.pop_back();
    return "postgresql://vesklar:" + password + "@127.0.0.1:" + std::to_string(sharedCloud().pgPort) + "/vesklar";
  }
};

TEST(LiveClass, AMoveOnOneInstanceReachesTheStreamsOfAnother) {
  const Account coach = gameUser("Carla Coach");
  const std::string code = openClass(coach);
  // Class codes are 8 characters; the bogus code NOSUCHCL used below has the same length.
  ASSERT_EQ(code.size(), 8u);
  SecondCloud second;
  // waitReady returns 0 when the server never became ready; the process output is printed to
  // explain the failure.
  ASSERT_NE(second.server.waitReady(), 0u) << second.server.output();

  // A guest and a named student watch on the second instance; the coach on the first.
  auto seat = guest("POST", "/class/" + code + "/seat", object{{"name", "  Pau  "}});
  // 201 means a new seat was made. Taking it again later answers 200.
  ASSERT_EQ(seat.status, 201) << seat.body;
  // Surrounding spaces are trimmed from the seat name.
  EXPECT_EQ(str(seat.json.at("name")), "Pau");
  // With no query credential this stream is an anonymous watcher. The next one is tied to the seat
  // token, and the coach's stream runs on the first instance with the account token.
  EventStreamClient watcher(second.server.port(), "/api/class/" + code + "/stream");
  EventStreamClient student(second.server.port(), "/api/class/" + code + "/stream?seat=" + str(seat.json.at("token")));
  EventStreamClient coachStream(sharedCloud().server.port(), "/api/class/" + code + "/stream?token=" + coach.token);
  // Every stream, whoever holds it, first receives the current state, the chat history and the
  // quiz.
  for (auto* s : {&watcher, &student, &coachStream}) {
    EXPECT_TRUE(s->waitFor("event: state", 5000)) << s->received();
    EXPECT_TRUE(s->waitFor("event: chat-history", 5000)) << s->received();
    EXPECT_TRUE(s->waitFor("event: quiz", 5000)) << s->received();
  }
  // The lower-case code names the same class.
  std::string lower = code;
  // The cast to unsigned char keeps std::tolower defined for every byte of the code.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(guest("GET", "/class/" + lower).status, 200);

  // Pushed on the first instance, yet all three streams, two of them on the second instance, must
  // see the new line.
  auto pushed = send(coach, "PUT", "/class/" + code, board({"e4", "e5"}, kAfterE4E5));
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  for (auto* s : {&watcher, &student, &coachStream})
    EXPECT_TRUE(s->waitFor(R"("moves":["e4","e5"])", 5000)) << s->received();

  // Presence: the named student is online, and the guest counts among those watching.
  EXPECT_TRUE(student.waitFor(R"("online":true)", 5000)) << student.received();
  auto view = guest("GET", "/class/" + code);
  // Two are watching: the seated student and the anonymous watcher. Only the anonymous one counts
  // as a guest, and the coach's stream adds to neither number.
  EXPECT_EQ(view.json.at("watching").at("count").as_int64(), 2) << view.body;
  EXPECT_EQ(view.json.at("watching").at("guests").as_int64(), 1) << view.body;

  // The stream's token must be the coach's.
  const Account other = gameUser("Otto Other");
  // A valid account that is not the coach gets 403, an unknown token 401, and an unknown class
  // 404.
  EXPECT_EQ(guest("GET", "/class/" + code + "/stream?token=" + other.token).status, 403);
  EXPECT_EQ(guest("GET", "/class/" + code + "/stream?token=forged").status, 401);
  EXPECT_EQ(guest("GET", "/class/NOSUCHCL/stream").status, 404);

  // Only the coach pushes; a stranger's push changes nothing.
  EXPECT_EQ(said(send(other, "PUT", "/class/" + code, board({}, kStart))), "403 class_coach_required");
  // The refused push left the coach's two-move line in place.
  EXPECT_EQ(guest("GET", "/class/" + code).json.at("state").at("moves").as_array().size(), 2u);

  // Closing ends every stream on every instance.
  EXPECT_EQ(send(coach, "DELETE", "/class/" + code).status, 204);
  EXPECT_TRUE(watcher.waitFor("event: closed", 5000)) << watcher.received();
  EXPECT_EQ(said(guest("GET", "/class/" + code)), "404 class_not_found");
  // The second server must exit cleanly, with code 0.
  EXPECT_EQ(second.server.shutdown(), 0);
}

// A slow reader of a class keeps one pending whole state, not every state since it stopped reading;
// a stream that still falls too far behind is closed rather than sent half a history.
TEST(ClassStream, ANewerStateTakesTheQueuedOnesPlaceAndAnOverflowCloses) {
  // push appends an entry. replace with a kind overwrites that kind's entry still waiting in the
  // queue, in its place, or appends one if none is waiting. Trace: [chat 1, state 1] then chat 2
  // is appended, state 2 takes state 1's slot, and quiz 1 is appended, giving the order checked
  // below.
  http::EventStream stream;
  stream.push("chat 1");
  stream.replace("state", "state 1");
  stream.push("chat 2");
  stream.replace("state", "state 2");
  stream.replace("quiz", "quiz 1");
  EXPECT_EQ(stream.take(), (std::vector<std::string>{"chat 1", "state 2", "chat 2", "quiz 1"}));
  // take emptied the queue, so state 3 has nothing to replace and is queued as a fresh entry.
  stream.replace("state", "state 3");
  EXPECT_EQ(stream.take(), (std::vector<std::string>{"state 3"})) << "a sent state is not replaced";

  // kMaxPending replacements still leave a single state entry.
  for (std::size_t i = 0; i < http::EventStream::kMaxPending; ++i) stream.replace("state", "state");
  EXPECT_FALSE(stream.closed()) << "replacing never grows the queue";
  // One state plus kMaxPending - 1 chats fills the queue exactly; the next push overflows it.
  for (std::size_t i = 1; i < http::EventStream::kMaxPending; ++i) stream.push("chat");
  EXPECT_FALSE(stream.closed());
  stream.push("one too many");
  // On overflow the stream is closed and its queue dropped, so take yields nothing.
  EXPECT_TRUE(stream.closed());
  EXPECT_TRUE(stream.take().empty());
}

// A burst of students taking seats reaches a stream as a few whole states, not one per seat, and the
// last of them is never held back for good.
TEST(LiveClass, ABurstOfSeatsIsSentAtMostEveryQuarterSecond) {
  const Account coach = gameUser("Berta Burst");
  const std::string code = openClass(coach);
  EventStreamClient coachStream(sharedCloud().server.port(), "/api/class/" + code + "/stream?token=" + coach.token);
  ASSERT_TRUE(coachStream.waitFor("event: state", 5000)) << coachStream.received();
  // Counts every state event the coach's stream has received so far by scanning the whole received
  // text.
  auto statesSoFar = [&] {
    std::size_t count = 0;
    for (auto at = coachStream.received().find("event: state"); at != std::string::npos;
         at = coachStream.received().find("event: state", at + 1))
      ++count;
    return count;
  };
  // The baseline excludes the initial state, so only states caused by the burst are counted.
  const std::size_t before = statesSoFar();
  const auto start = std::chrono::steady_clock::now();
  constexpr int kSeats = 20;
  for (int i = 0; i < kSeats; ++i)
    ASSERT_EQ(guest("POST", "/class/" + code + "/seat", object{{"name", "Burst " + std::to_string(i)}}).status, 201);
  // Waits for the last seat's name, meaning the final state after the burst was delivered and not
  // left pending.
  ASSERT_TRUE(coachStream.waitFor("\"Burst " + std::to_string(kSeats - 1) + "\"", 5000)) << coachStream.received();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // However slow the machine, no more than one state per quarter second since the burst began (and
  // the one that may have been under way when it began).
  EXPECT_LE(statesSoFar() - before, static_cast<std::size_t>(elapsed / 250 + 2))
      << kSeats << " seats in " << elapsed << " ms";
  // Every seat name appears somewhere in the received text, so coalescing states lost no seat.
  for (int i = 0; i < kSeats; ++i)
    EXPECT_NE(coachStream.received().rfind("\"Burst " + std::to_string(i) + "\""), std::string::npos) << i;
}

TEST(LiveClass, ACodeIsReopenedOnlyByItsOwnCoach) {
  const Account coach = gameUser("Rosa Reopen"), other = gameUser("Tomas Taker");
  const std::string code = openClass(coach);
  // Reopening with the coach's own code returns that same code.
  auto again = send(coach, "POST", "/class", object{{"state", board({}, kStart).at("state")}, {"code", code}});
  EXPECT_EQ(str(again.json.at("code")), code);
  // Another account asking for the code still gets a class, but under a new code, and the original
  // keeps its coach.
  auto taken = send(other, "POST", "/class", object{{"state", board({}, kStart).at("state")}, {"code", code}});
  ASSERT_EQ(taken.status, 200) << taken.body;
  EXPECT_NE(str(taken.json.at("code")), code);
  EXPECT_EQ(str(guest("GET", "/class/" + code).json.at("coach")), "Rosa Reopen");
  // Opening is checked like a push: e4 with the start position as the board does not reach it.
  EXPECT_EQ(said(send(coach, "POST", "/class", board({"e4"}, kStart))), "400 invalid_state");
}

TEST(LiveClass, ASeatBelongsToItsAccountOrItsDeviceAndARemovedOneStaysOut) {
  const Account coach = gameUser("Sara Seats"), student = gameUser("Marc Student"), other = gameUser("Nil Other");
  const std::string code = openClass(coach), seats = "/class/" + code + "/seat";

  // A signed-in student has one seat on every device, each with its own credential.
  auto first = send(student, "POST", seats, object{});
  auto second = send(student, "POST", seats, object{});
  ASSERT_EQ(first.status, 201) << first.body;
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(str(first.json.at("id")), str(second.json.at("id")));
  EXPECT_EQ(str(first.json.at("name")), "Marc Student");
  EXPECT_NE(str(first.json.at("token")), str(second.json.at("token")));
  const std::string studentToken = str(first.json.at("token"));

  // A guest's credential gives back the same seat; an account's is no one else's.
  auto guestSeat = guest("POST", seats, object{{"name", "Guest Gina"}});
  ASSERT_EQ(guestSeat.status, 201);
  const std::string guestToken = str(guestSeat.json.at("token"));
  // A guest resubmitting its token gets back its seat instead of a new one.
  EXPECT_EQ(str(guest("POST", seats, object{{"token", guestToken}}).json.at("id")), str(guestSeat.json.at("id")));
  // An account seat's token presented without the account is unknown. Presented by another
  // account, it is ignored and that account gets its own seat.
  EXPECT_EQ(said(guest("POST", seats, object{{"token", studentToken}})), "400 seat_unknown");
  auto otherSeat = send(other, "POST", seats, object{{"token", studentToken}});
  ASSERT_EQ(otherSeat.status, 201);
  EXPECT_NE(str(otherSeat.json.at("id")), str(first.json.at("id")));

  struct Case {
    const char* what;
    object body;
    const char* expected;
  };
  // A name of 41 characters is refused, as is a name that is blank once trimmed. A credential that
  // matches no seat is refused even when a name is given.
  const std::vector<Case> bad = {
      {"no name", {}, "400 invalid_seat_name"},
      {"a blank name", {{"name", "   "}}, "400 invalid_seat_name"},
      {"a name over 40 characters", {{"name", std::string(41, 'a')}}, "400 invalid_seat_name"},
      {"a credential of nothing", {{"token", "nothing"}, {"name", "X"}}, "400 seat_unknown"},
  };
  for (const auto& c : bad) EXPECT_EQ(said(guest("POST", seats, c.body)), c.expected) << c.what;
  EXPECT_EQ(said(guest("POST", "/class/NOSUCHCL/seat", object{{"name", "X"}})), "404 class_not_found");

  // Hands: raised in order, lowered by the coach one by one or all at once.
  const std::string hand = "/class/" + code + "/hand";
  // Students raise hands with their seat token, and the hands list keeps the order of raising.
  EXPECT_EQ(guest("POST", hand, object{{"seat", guestToken}, {"up", true}}).status, 204);
  EXPECT_EQ(guest("POST", hand, object{{"seat", studentToken}, {"up", true}}).status, 204);
  auto hands = guest("GET", "/class/" + code).json.at("hands").as_array();
  ASSERT_EQ(hands.size(), 2u);
  EXPECT_EQ(str(hands[0].at("seatId")), str(guestSeat.json.at("id")));
  // The coach lowers a single hand by seat id, or every hand with all.
  EXPECT_EQ(send(coach, "POST", hand, object{{"seatId", str(guestSeat.json.at("id"))}, {"up", false}}).status, 204);
  EXPECT_EQ(guest("GET", "/class/" + code).json.at("hands").as_array().size(), 1u);
  EXPECT_EQ(send(coach, "POST", hand, object{{"all", true}}).status, 204);
  EXPECT_EQ(guest("GET", "/class/" + code).json.at("hands").as_array().size(), 0u);

  // Removed: no chat, hands, answers or new seat, for the guest's device and the student's account.
  for (const auto& removed : {guestSeat.json.at("id"), first.json.at("id")})
    EXPECT_EQ(send(coach, "POST", "/class/" + code + "/kick", object{{"seatId", removed}}).status, 204);
  for (const auto& token : {guestToken, studentToken}) {
    EXPECT_EQ(said(guest("POST", "/class/" + code + "/chat", object{{"seat", token}, {"text", "hi"}})), "403 seat_removed");
    EXPECT_EQ(said(guest("POST", hand, object{{"seat", token}, {"up", true}})), "403 seat_removed");
  }
  // A removed guest cannot come back with its old token, nor the removed account by seating again.
  EXPECT_EQ(said(guest("POST", seats, object{{"token", guestToken}})), "403 seat_removed");
  EXPECT_EQ(said(send(student, "POST", seats, object{})), "403 seat_removed");
  // An unknown seat id gives 404. A non-coach cannot remove anyone, not even their own seat.
  EXPECT_EQ(said(send(coach, "POST", "/class/" + code + "/kick", object{{"seatId", "999999999"}})), "404 seat_not_found");
  EXPECT_EQ(said(send(other, "POST", "/class/" + code + "/kick", object{{"seatId", otherSeat.json.at("id")}})),
            "403 class_coach_required");
}

TEST(LiveClass, AStudentDrivesOnlyWithALegalLineAndWhileTheyHoldTheBoard) {
  const Account coach = gameUser("Dora Driver");
  const std::string code = openClass(coach), path = "/class/" + code;
  auto seat = guest("POST", path + "/seat", object{{"name", "Lea"}});
  const std::string token = str(seat.json.at("token"));
  // A seat may drive only after the coach names it as driver.
  EXPECT_EQ(said(guest("POST", path + "/drive", object{{"seat", token}, {"state", board({}, kStart).at("state")}})),
            "403 not_driver");
  ASSERT_EQ(send(coach, "POST", path + "/driver", object{{"seatId", seat.json.at("id")}}).status, 204);
  EXPECT_EQ(str(guest("GET", path).json.at("driver").at("name")), "Lea");

  auto drive = [&](const object& state) {
    return said(guest("POST", path + "/drive", object{{"seat", token}, {"state", state}}));
  };
  // A legal line that reaches its fen is accepted. The same fen after e4 e6 is not reached, and an
  // oversized state gets 413, exactly as for the coach.
  EXPECT_EQ(drive(board({"e4", "e5"}, kAfterE4E5).at("state").as_object()), "204 ");
  EXPECT_EQ(drive(board({"e4", "e6"}, kAfterE4E5).at("state").as_object()), "400 invalid_state");
  EXPECT_EQ(drive(object{{"fen", kStart}, {"title", std::string(70000, 'x')}}), "413 state_too_large");
  // The coach's pushes wait while the student holds the board.
  EXPECT_EQ(said(send(coach, "PUT", path, board({}, kStart))), "409 driver_active");
  EXPECT_EQ(guest("GET", path).json.at("state").at("moves").as_array().size(), 2u);
  // The student releases the board, which clears driver to null and lets the coach push again.
  EXPECT_EQ(guest("POST", path + "/drive", object{{"seat", token}, {"release", true}}).status, 204);
  EXPECT_TRUE(guest("GET", path).json.at("driver").is_null());
  EXPECT_EQ(send(coach, "PUT", path, board({}, kStart)).status, 200);

  // The history counts after one driven line and the coach's return to the start; only these
  // values are pinned here.
  auto history = send(coach, "GET", path + "/history");
  EXPECT_EQ(history.json.at("games").as_int64(), 1) << history.body;
  EXPECT_EQ(history.json.at("lines").as_int64(), 1) << history.body;
}

TEST(LiveClass, NobodySeesAnotherAnswerBeforeTheRevealAndStudentsNeverSeeTheList) {
  const Account coach = gameUser("Quim Quiz");
  const std::string code = openClass(coach), path = "/class/" + code;
  auto ana = guest("POST", path + "/seat", object{{"name", "Ana"}});
  auto bru = guest("POST", path + "/seat", object{{"name", "Bru"}});
  const std::string anaToken = str(ana.json.at("token")), bruToken = str(bru.json.at("token"));
  EventStreamClient student(sharedCloud().server.port(), "/api/class/" + code + "/stream?seat=" + anaToken);
  EventStreamClient coachStream(sharedCloud().server.port(), "/api/class/" + code + "/stream?token=" + coach.token);
  // Waiting for the first quiz event makes sure the student's stream is live before the quiz
  // starts.
  ASSERT_TRUE(student.waitFor("event: quiz", 5000));

  // The question is about the position the coach named, whatever was pushed last.
  auto started = send(coach, "POST", path + "/quiz", object{{"prompt", "White to play"}, {"fen", kAfterE4E5}});
  ASSERT_EQ(started.status, 201) << started.body;
  const std::string quizId = str(started.json.at("id"));
  EXPECT_EQ(str(started.json.at("fen")), kAfterE4E5);

  struct Case {
    const char* what;
    std::string seat;
    json::value move;
    const char* expected;
  };
  // Answers are moves in from-to square notation checked against the quiz position, so e1e3 and
  // the number 42 are both illegal. An unknown seat token is 403 seat_invalid here, unlike
  // seat_unknown when seating.
  const std::vector<Case> cases = {
      {"a legal move", anaToken, json::value("g1f3"), "204 "},
      {"another legal move", bruToken, json::value("f1c4"), "204 "},
      {"an illegal move", anaToken, json::value("e1e3"), "400 illegal_move"},
      {"not a move", anaToken, json::value(42), "400 illegal_move"},
      {"a seat that does not exist", "nothing", json::value("g1f3"), "403 seat_invalid"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(said(guest("POST", path + "/quiz/answer", object{{"seat", c.seat}, {"quizId", quizId}, {"move", c.move}})),
              c.expected)
        << c.what;

  // The coach's stream shows each answer with its author's name.
  EXPECT_TRUE(coachStream.waitFor(R"("name":"Bru","move":"f1c4")", 5000)) << coachStream.received();
  EXPECT_TRUE(student.waitFor(R"("prompt":"White to play")", 5000));
  // Before the reveal the student's stream carries the prompt but neither Bru's move nor any
  // answers list.
  EXPECT_EQ(student.received().find("f1c4"), std::string::npos) << "a student saw another's answer";
  EXPECT_EQ(student.received().find("\"answers\""), std::string::npos);

  // The coach gives the solution in from-to notation, and the student sees it with the SAN Nf3
  // filled in.
  ASSERT_EQ(send(coach, "POST", path + "/quiz/reveal", object{{"solution", object{{"uci", "g1f3"}}}}).status, 204);
  EXPECT_TRUE(student.waitFor(R"("solution":{"san":"Nf3","uci":"g1f3"})", 5000)) << student.received();
  // The reveal sends students a names list, here holding only Bru, but still no answers list.
  EXPECT_TRUE(student.waitFor(R"("names":["Bru"])", 5000)) << student.received();
  EXPECT_EQ(student.received().find("\"answers\""), std::string::npos) << "students got the list of answers";
  // Once revealed, the quiz takes no more answers.
  EXPECT_EQ(said(guest("POST", path + "/quiz/answer", object{{"seat", anaToken}, {"quizId", quizId}, {"move", "d2d4"}})),
            "409 quiz_closed");
  // A quiz on an unparseable position gets 400. Deleting the quiz leaves the class open.
  EXPECT_EQ(said(send(coach, "POST", path + "/quiz", object{{"fen", "not a position"}})), "400 invalid_fen");
  EXPECT_EQ(send(coach, "DELETE", path + "/quiz").status, 204);
  EXPECT_TRUE(guest("GET", path).status == 200);
}

TEST(LiveClass, ChatIsShortAndPacedAndReachesEveryStream) {
  const Account coach = gameUser("Txell Talk");
  const std::string code = openClass(coach), path = "/class/" + code;
  auto seat = guest("POST", path + "/seat", object{{"name", "Jan"}});
  const std::string token = str(seat.json.at("token"));
  EventStreamClient stream(sharedCloud().server.port(), "/api/class/" + code + "/stream?seat=" + token);
  ASSERT_TRUE(stream.waitFor("event: chat-history", 5000));

  // 501 characters are too long, and a message that is only spaces is refused as invalid.
  EXPECT_EQ(said(guest("POST", path + "/chat", object{{"seat", token}, {"text", std::string(501, 'a')}})), "400 message_too_long");
  EXPECT_EQ(said(guest("POST", path + "/chat", object{{"seat", token}, {"text", "  "}})), "400 invalid_message");
  EXPECT_EQ(said(guest("POST", path + "/chat", object{{"text", "no seat"}})), "403 seat_invalid");
  // The coach writes without a seat, by account, and the message is marked coach:true under the
  // account name.
  EXPECT_EQ(send(coach, "POST", path + "/chat", object{{"text", "Welcome"}}).status, 201);
  EXPECT_TRUE(stream.waitFor(R"("name":"Txell Talk","coach":true,"text":"Welcome")", 5000)) << stream.received();
  // Five quick messages from one seat are accepted; the sixth gets 429.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(guest("POST", path + "/chat", object{{"seat", token}, {"text", "line " + std::to_string(i)}}).status, 201);
  EXPECT_EQ(said(guest("POST", path + "/chat", object{{"seat", token}, {"text", "one too many"}})), "429 rate_limited");
  EXPECT_TRUE(stream.waitFor("line 4", 5000));
  // A late joiner gets the conversation in its first frames.
  EventStreamClient late(sharedCloud().server.port(), "/api/class/" + code + "/stream");
  EXPECT_TRUE(late.waitFor("line 4", 5000)) << late.received();
  // Six messages: the coach's welcome and the five accepted lines. The refused ones are not
  // counted.
  EXPECT_EQ(send(coach, "GET", path + "/history").json.at("chat").as_int64(), 6);
}

// A message written with an account goes to moderation with its words (the class and its chat go
// when it ends); a guest's has no account to report, and nobody reports their own.
TEST(LiveClass, AMessageWrittenWithAnAccountCanBeReportedToModeration) {
  const Account coach = gameUser("Rita Report"), student = gameUser("Oriol Rude"), other = gameUser("Nora Near");
  const std::string code = openClass(coach), path = "/class/" + code;
  const std::string studentSeat = str(send(student, "POST", path + "/seat", object{}).json.at("token"));
  const std::string guestSeat = str(guest("POST", path + "/seat", object{{"name", "Gil Guest"}}).json.at("token"));
  auto rude = guest("POST", path + "/chat", object{{"seat", studentSeat}, {"text", "You all play badly"}});
  auto fromGuest = guest("POST", path + "/chat", object{{"seat", guestSeat}, {"text", "Buy my course"}});
  auto fromCoach = send(coach, "POST", path + "/chat", object{{"text", "Be kind"}});
  ASSERT_EQ(rude.status, 201);
  ASSERT_EQ(fromGuest.status, 201);
  ASSERT_EQ(fromCoach.status, 201);
  const auto id = [](const Answer& a) { return str(a.json.at("id")); };

  // The chat says which messages have an account behind them.
  EventStreamClient history(sharedCloud().server.port(), "/api/class/" + code + "/stream");
  ASSERT_TRUE(history.waitFor("Be kind", 5000)) << history.received();
  // Finds the message text, then the first "account": key after it, and returns the 4 characters
  // after that 10-character key: "true", or "fals" for false. It returns "missing" when either is
  // absent.
  const auto accountOf = [&](const std::string& text) {
    const std::string seen = history.received();
    const auto at = seen.find(text);
    const auto flag = seen.find(R"("account":)", at);
    return at == std::string::npos || flag == std::string::npos ? "missing" : seen.substr(flag + 10, 4);
  };
  EXPECT_EQ(accountOf("You all play badly"), "true");
  EXPECT_EQ(accountOf("Buy my course"), "fals");
  EXPECT_EQ(accountOf("Be kind"), "true");

  const auto report = [&](const Account& who, const std::string& messageId, const std::string& classCode) {
    return send(who, "POST", "/moderation/report",
                object{{"classCode", classCode}, {"messageId", messageId}, {"reason", "harassment"}});
  };
  struct Case {
    const char* what;
    Answer answer;
    const char* expected;
  };
  // Refusals: a guest's message has no account, reporting one's own is refused, and a valid id
  // under another class code is not found, the same as an unknown or malformed id.
  const std::vector<Case> refused = {
      {"a guest's message", report(coach, id(fromGuest), code), "400 guest_message"},
      {"one's own message", report(student, id(rude), code), "400 invalid_subject"},
      {"a message of another class", report(coach, id(rude), "ZZZZZZZZ"), "404 message_not_found"},
      {"no such message", report(coach, "999999999", code), "404 message_not_found"},
      {"a message id that is no id", report(coach, "x'1", code), "404 message_not_found"},
  };
  for (const auto& c : refused) EXPECT_EQ(said(c.answer), c.expected) << c.what;
  // Reporting needs an account; without one the answer is 401.
  EXPECT_EQ(said(guest("POST", "/moderation/report",
                       object{{"classCode", code}, {"messageId", id(rude)}, {"reason", "spam"}})),
            "401 unauthorized");

  // Two valid reports: another student reports the rude message, and the student reports the
  // coach's.
  ASSERT_EQ(report(other, id(rude), code).status, 201);
  ASSERT_EQ(report(student, id(fromCoach), code).status, 201);
  // The class ends; the reports keep what was said and who said it.
  ASSERT_EQ(send(coach, "DELETE", path).status, 204);
  // An admin reads every report, up to 200, and only those naming this class code are counted.
  auto reports = send(sharedCloudAdmin(), "GET", "/moderation/reports?status=all&limit=200");
  ASSERT_EQ(reports.status, 200) << reports.body;
  int found = 0;
  for (const auto& r : reports.json.at("reports").as_array()) {
    const std::string details = str(r.at("details"));
    if (details.find(code) == std::string::npos) continue;
    ++found;
    // The rude student's report records the class, the speaker's name and the quoted text. The
    // other report names the coach as its subject.
    if (str(r.at("subjectId")) == student.id)
      EXPECT_EQ(details, "Live class " + code + " · Oriol Rude: «You all play badly»");
    else
      EXPECT_EQ(str(r.at("subjectId")), coach.id) << details;
  }
  EXPECT_EQ(found, 2);
}

// linesMovetext merges every line into one movetext, placing each new line as a parenthesised
// variation where it first differs. In the white alternative, d4 branches at move one, so after
// the variation Black's reply is renumbered "1... e5". Starting from a fen, numbering follows its
// side to move and move number: Black on move 30 gives "30...". A prefix of another line adds
// nothing, and no lines give "".
TEST(ClassLines, EveryLineShownBranchesWhereItLeavesTheOnesBefore) {
  struct Case {
    const char* what;
    std::optional<std::string> start;
    std::vector<std::vector<std::string>> lines;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"one line", std::nullopt, {{"e4", "e5", "Nf3"}}, "1. e4 e5 2. Nf3"},
      {"a line that is a prefix of another", std::nullopt, {{"e4"}, {"e4", "e5"}}, "1. e4 e5"},
      {"a black alternative", std::nullopt, {{"e4", "e5", "Nf3"}, {"e4", "c5", "Nf3"}}, "1. e4 e5 (1... c5 2. Nf3) 2. Nf3"},
      {"a white alternative", std::nullopt, {{"e4", "e5"}, {"d4", "d5"}}, "1. e4 (1. d4 d5) 1... e5"},
      {"from a position with Black to move", std::string("4k3/8/8/8/8/8/4P3/4K3 b - - 0 30"), {{"Kd7", "e4"}, {"Ke7"}},
       "30... Kd7 (30... Ke7) 31. e4"},
      {"nothing shown but the start", std::nullopt, {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(classes::linesMovetext(c.start, c.lines), c.expected) << c.what;
  // The closing brace is turned into ")", so chat text cannot end a PGN brace comment early; the
  // opening brace is kept.
  EXPECT_EQ(classes::commentText("a {b} c"), "a {b) c");
}

TEST(LiveClass, ASaveKeepsEveryLineAndTheTalkOrNothingAtAll) {
  const Account coach = gameUser("Silvia Save"), stranger = gameUser("Pere Stranger");
  const std::string code = openClass(coach), path = "/class/" + code;
  // Two pushes from the standard start differ at Black's first move.
  ASSERT_EQ(send(coach, "PUT", path, board({"e4", "e5"}, kAfterE4E5)).status, 200);
  ASSERT_EQ(send(coach, "PUT", path, board({"e4", "c5"}, "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2")).status, 200);
  // A push whose empty line does not reach its fen is refused and kept out of the save.
  ASSERT_EQ(send(coach, "PUT", path, board({}, "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1")).status, 400)
      << "a position that its line does not reach";
  // A line from a set-up position, which must appear in the save under its own FEN tag.
  auto fromPosition = object{{"state", object{{"startFen", "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"}, {"fen", "4k3/8/8/8/4P3/8/8/4K3 b - - 0 1"}, {"moves", json::array{"e4"}}}}};
  ASSERT_EQ(send(coach, "PUT", path, fromPosition).status, 200);
  // Braces in the chat text go through commentText when saved.
  ASSERT_EQ(send(coach, "POST", path + "/chat", object{{"text", "Look at {this}"}}).status, 201);

  // Refused: a collection the coach cannot write to. Nothing is made and the class stays.
  const std::string theirs = makeCollection(stranger, "Not yours");
  // Digest of the stored data, taken so the refused saves below can be shown to have changed
  // nothing.
  const std::string before = storedDataDigest();
  // Any 4xx is accepted for a collection owned by someone else, while an empty new name has a
  // specific code.
  EXPECT_EQ(send(coach, "POST", path + "/save", object{{"collectionId", theirs}}).status / 100, 4);
  EXPECT_EQ(said(send(coach, "POST", path + "/save", object{{"newName", ""}})), "400 invalid_collection_name");
  EXPECT_EQ(storedDataDigest(), before);
  EXPECT_EQ(guest("GET", path).status, 200);

  // The labels supply the words written into the PGN, as the later check for "Xat:" shows.
  auto saved = send(coach, "POST", path + "/save", object{{"newName", "Class of Monday"}, {"labels", object{{"chat", "Xat"}, {"event", "Classe"}}}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  // The accepted pushes come back as two games. The checks below find the standard-start lines
  // merged with c5 as a variation, and the set-up start under its FEN tag.
  EXPECT_EQ(saved.json.at("games").as_int64(), 2);
  const std::string collection = str(saved.json.at("collectionId"));
  auto list = send(coach, "GET", "/collections/" + collection + "/games");
  ASSERT_EQ(list.status, 200) << list.body;
  std::string pgns;
  // The games listing is accepted either as a bare array or as an object holding games.
  const auto& games = list.json.is_array() ? list.json.as_array() : list.json.at("games").as_array();
  ASSERT_EQ(games.size(), 2u);
  for (const auto& g : games) pgns += send(coach, "GET", "/games/" + str(g.at("id")) + "/pgn").body;
  // The c5 line from the second push appears as a variation of e5.
  EXPECT_NE(pgns.find("1. e4 e5 (1... c5)"), std::string::npos) << pgns;
  EXPECT_NE(pgns.find("Xat:"), std::string::npos) << pgns;
  // Chat lines are written as the author's name, a colon and the text, and the coach appears as
  // Annotator.
  EXPECT_NE(pgns.find("Silvia Save: Look at"), std::string::npos) << pgns;
  EXPECT_NE(pgns.find("[Annotator \"Silvia Save\"]"), std::string::npos) << pgns;
  EXPECT_NE(pgns.find("[FEN \"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1\"]"), std::string::npos) << pgns;
  // Saving leaves the class open.
  EXPECT_EQ(guest("GET", path).status, 200) << "a save does not end the class";
}

}  // namespace
}  // namespace vesklar::test
