// Saving a live class into a collection: one game per start the class saw (a position, or a game
// loaded from a collection, copied whole when the coach may read it), every line shown merged into
// it as variations, and the chat and the questions in the opening comment. All or nothing, in one
// transaction; the class itself stays open (the coach closes it once the save is confirmed).

#include <boost/json.hpp>

#include <map>

#include "api/classes.h"
#include "api/collections.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "classes/lines_pgn.h"
#include "db/values.h"
#include "games/access.h"
#include "games/game_copy.h"
#include "games/pgn_import.h"
#include "games/tree_store.h"
#include "vesklar/chess/merge_pgn.h"
#include "vesklar/chess/pgn_reader.h"

namespace vesklar::api {

namespace {

namespace json = boost::json;
using http::ApiError;

// Captions written into the saved games, with English defaults; a body's "labels" object may
// replace any of them.
struct Labels {
  std::string chat = "Chat", question = "Question", solution = "Solution", answers = "Answers", analysis = "Analysis",
              event = "Live class";
};

Labels labelsOf(const json::object& body) {
  Labels labels;
  const auto* given = body.if_contains("labels");
  if (!given || given->is_null()) return labels;
  if (!given->is_object()) throw ApiError(400, "invalid_labels");
  // Each caption is read through textMember with a 60-character limit, so a non-string value is
  // 400 invalid_labels; a null or blank one keeps the default rather than clearing it.
  for (auto [key, target] : {std::pair{"chat", &labels.chat}, {"question", &labels.question}, {"solution", &labels.solution},
                             {"answers", &labels.answers}, {"analysis", &labels.analysis}, {"event", &labels.event}})
    if (auto text = textMember(given->as_object(), key, 60, "invalid_labels"); text && !text->empty()) *target = *text;
  return labels;
}

// The chat and the questions with their answers, as the opening comment of the class's first game.
std::string talkComment(db::Connection& conn, const std::string& code, const Labels& labels) {
  std::string out;
  auto chat = conn.query("SELECT author, body FROM class_messages WHERE code = $1 ORDER BY id", {code});
  if (!chat.empty()) {
    out += labels.chat + ":";
    // Each message goes on its own line as "author: body", after a single heading that is written
    // only when there is at least one message.
    for (int i = 0; i < chat.rows(); ++i) out += "\n" + chat.text(i, 0) + ": " + chat.text(i, 1);
  }
  auto quizzes = conn.query("SELECT id::text, fen, prompt, solution->>'san' FROM class_quizzes WHERE code = $1 ORDER BY id", {code});
  for (int q = 0; q < quizzes.rows(); ++q) {
    // A blank line separates each question from whatever came before it, but none is written when
    // the comment is still empty, as it is when the class has no chat.
    if (!out.empty()) out += "\n\n";
    // The prompt is followed by its FEN in parentheses, so "Best move?" about F gives "Question:
    // Best move? (F)"; an empty prompt shows the FEN alone.
    out += labels.question + ": " + (quizzes.text(q, 2).empty() ? quizzes.text(q, 1) : quizzes.text(q, 2) + " (" + quizzes.text(q, 1) + ")");
    // solution->>'san' is NULL when the question has no solution, and then no solution line is
    // written.
    if (!quizzes.isNull(q, 3)) out += "\n" + labels.solution + ": " + quizzes.text(q, 3);
    // This runs one query per question; answers come in the order they were answered, under the
    // name of the seat that gave them.
    auto answers = conn.query(
        "SELECT s.name, a.san, a.comment FROM class_answers a JOIN class_seats s ON s.id = a.seat_id "
        "WHERE a.quiz_id = $1::bigint ORDER BY a.answered_at",
        {quizzes.text(q, 0)});
    if (!answers.empty()) out += "\n" + labels.answers + ":";
    for (int i = 0; i < answers.rows(); ++i)
      out += "\n" + answers.text(i, 0) + ": " + answers.text(i, 1) + (answers.text(i, 2).empty() ? "" : " " + answers.text(i, 2));
  }
  return classes::commentText(out);
}

// A start is the pair of FEN and game id, either of which may be absent; each line is one list of
// moves.
struct Start {
  std::optional<std::string> fen;
  std::optional<std::string> gameId;
  std::vector<std::vector<std::string>> lines;
};

// The class's starts in the order first seen, each with its lines.
std::vector<Start> startsOf(db::Connection& conn, const std::string& code) {
  auto rows = conn.query("SELECT start_fen, game_id::text, moves FROM class_lines WHERE code = $1 ORDER BY id", {code});
  std::vector<Start> starts;
  for (int i = 0; i < rows.rows(); ++i) {
    const auto fen = rows.optText(i, 0), game = rows.optText(i, 1);
    // This is a linear search on the pair; two empty optionals compare equal, so rows with neither
    // FEN nor game share one start.
    auto start = std::find_if(starts.begin(), starts.end(), [&](const Start& s) { return s.fen == fen && s.gameId == game; });
    // Appending keeps the order of first appearance; the returned iterator replaces the one that
    // found nothing.
    if (start == starts.end()) start = starts.insert(starts.end(), Start{fen, game, {}});
    std::vector<std::string> moves;
    std::string text = rows.text(i, 2);
    // The moves are split on single spaces, so "e4 e5 Nf3" gives three moves, a trailing space
    // adds nothing, and two spaces in a row give an empty move.
    for (std::size_t at = 0; at < text.size();) {
      const auto space = text.find(' ', at);
      moves.push_back(text.substr(at, space == std::string::npos ? std::string::npos : space - at));
      at = space == std::string::npos ? text.size() : space + 1;
    }
    // A row with no moves still registers its start, which then becomes a game with no lines.
    if (!moves.empty()) start->lines.push_back(std::move(moves));
  }
  return starts;
}

std::string pgnHeader(const std::string& name, const std::string& value) {
  std::string escaped;
  for (char c : value) {
    // Quotes and backslashes are escaped, so the value a"b gives [Name "a\"b"].
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return "[" + name + " \"" + escaped + "\"]\n";
}

// POST /class/{code}/save {collectionId | newName, labels}: {collectionId, games}.
http::Response save(Call& call) {
  const ClassRow cls = requireOwnClass(call);
  const auto body = call.body();
  const Labels labels = labelsOf(body);
  // The mere presence of "newName", even as null, chooses a new collection, and "collectionId" is
  // then ignored.
  const bool toNew = body.contains("newName");
  // Edit rights on an existing collection are checked before the transaction begins; the second
  // read of the id at the transaction's start passes an empty code because this call has already
  // accepted it.
  if (!toNew) games::requireCollectionRole(call.conn, idMember(body, "collectionId", "collection_not_found"), call.user.id, games::Role::Editor);
  auto names = call.conn.query(
      "SELECT coalesce(c.state->>'title', ''), coalesce(nullif(u.display_name, ''), u.username) "
      "FROM live_classes c JOIN users u ON u.id = c.coach_id WHERE c.code = $1",
      {cls.code});
  const std::string title = names.text(0, 0), coachName = names.text(0, 1);
  // The date comes from the database clock, in the PGN form YYYY.MM.DD.
  const std::string date = call.conn.query("SELECT to_char(now(), 'YYYY.MM.DD')").text(0, 0);

  const auto result = db::transaction(call.conn, [&] {
    const std::string collection =
        toNew ? createCollection(call.conn, call.user.id, collectionNameMember(body, "newName")) : idMember(body, "collectionId", "");
    const auto starts = startsOf(call.conn, cls.code);
    std::string comment = talkComment(call.conn, cls.code, labels);
    long long made = 0;
    for (const auto& start : starts) {
      const std::string movetext = classes::linesMovetext(start.fen, start.lines);
      bool copied = false;
      if (start.gameId) {
        // Read access is probed by catching the ApiError; a game the coach can no longer read
        // falls to the other branch, which builds a fresh game from the start's FEN, if any, and
        // the lines alone.
        try {
          games::requireGameRole(call.conn, *start.gameId, call.user.id, games::Role::Reader);
          copied = true;
        } catch (const ApiError&) {
        }
      }
      if (copied) {
        // The loaded game whole, then the lines seen merged into it.
        const std::string gameId = games::copyGame(call.conn, *start.gameId, collection);
        auto locked = games::lockGame(call.conn, gameId);
        // The lines are merged into the copy's own tree from the copy's starting FEN, and each new
        // node takes its id from the shared sequence.
        auto merged = chess::mergePgn(locked.nodes, locked.startingFen, movetext, std::nullopt,
                                      [&] { return games::nodeIds().next(call.conn); });
        // A merge that fails aborts the whole save with 409.
        if (!merged.ok()) throw ApiError(409, "class_not_saved");
        std::optional<std::string> startComment = locked.startingComment;
        // The class talk follows the game's own starting comment after a blank line, or stands
        // alone when the game has none.
        if (!comment.empty()) startComment = startComment ? *startComment + "\n\n" + comment : comment;
        games::replaceTree(call.conn, gameId, merged.value->nodes, startComment);
      } else {
        // The Event header reads like "Live class: Endgames", or the label alone when the class
        // has no title; the players are unknown.
        std::string pgn = pgnHeader("Event", labels.event + (title.empty() ? "" : ": " + title)) + pgnHeader("Date", date) +
                          pgnHeader("White", "?") + pgnHeader("Black", "?") + pgnHeader("Annotator", coachName);
        if (start.fen) pgn += pgnHeader("SetUp", "1") + pgnHeader("FEN", *start.fen);
        // The talk becomes a brace comment before the moves, and the result is "*".
        pgn += "\n" + (comment.empty() ? "" : "{" + comment + "} ") + movetext + " *\n";
        auto game = chess::readPgnGame(pgn);
        // A game that does not parse, or that holds an illegal move, aborts every game of the
        // save.
        if (!game || game->illegalMove) throw ApiError(409, "class_not_saved");
        games::importOneGame(call.conn, collection, *game, std::nullopt);
      }
      comment.clear();  // the talk goes with the first game only
      ++made;
    }
    return std::pair{collection, made};
  });
  return http::Response::json(200, json::object{{"collectionId", result.first}, {"games", result.second}});
}

}  // namespace

void registerClassSaveRoutes(http::Router& router, Context& ctx) {
  router.add("POST", "/api/class/{code}/save", cloudFeature(ctx, save));
}

}  // namespace vesklar::api
