/*
 * Builds the PGN text of a stored game from the header columns of its games row and the move tree
 * from loadTree. When asked, clock times are first folded into comments, then chess::writePgn
 * writes it all with evaluations kept.
 */
#include "games/pgn_export.h"

#include "games/tree_store.h"
#include "vesklar/chess/pgn_text.h"
#include "vesklar/chess/pgn_writer.h"

namespace vesklar::games {

int clocksToText(chess::NodeList& nodes, const ClockLetters& letters) {
  int converted = 0;
  for (auto& n : nodes) {
    if (!n.cbAnnotations || !n.cbAnnotations->clk) continue;
    const std::string text = chess::clockAsText(*n.cbAnnotations->clk, n.isWhiteMove ? letters.white : letters.black);
    // The clock text is appended after any comment with a space between; a missing or empty
    // comment becomes the clock text alone.
    n.commentAfter = n.commentAfter && !n.commentAfter->empty() ? *n.commentAfter + " " + text : text;
    n.cbAnnotations->clk.reset();
    // The annotations are dropped when the clock was their only content.
    if (n.cbAnnotations->empty()) n.cbAnnotations.reset();
    ++converted;
  }
  return converted;
}

std::optional<std::string> gamePgn(db::Connection& conn, const std::string& gameId,
                                   const std::optional<ClockLetters>& clocks) {
  auto g = conn.query(
      "SELECT event, site, game_date, round, white, black, result, eco, opening, white_elo::text, black_elo::text, "
      "annotator, time_control, starting_fen, starting_comment FROM games WHERE id = $1::bigint",
      {gameId});
  if (g.empty()) return std::nullopt;
  chess::PgnHeaders h;
  std::optional<std::string>* fields[] = {&h.event, &h.site, &h.date, &h.round, &h.white, &h.black, &h.result,
                                          &h.eco, &h.opening, &h.whiteElo, &h.blackElo, &h.annotator,
                                          &h.timeControl, &h.startingFen, &h.startingComment};
  // The fifteen columns fill the fields in the SELECT's order, so both lists must change together;
  // the ratings are cast to text so every column reads as optional text.
  for (int i = 0; i < 15; ++i) *fields[i] = g.optText(0, i);
  chess::NodeList nodes = loadTree(conn, gameId);
  if (clocks) clocksToText(nodes, *clocks);
  return chess::writePgn(h, nodes, {.evals = true});
}

}  // namespace vesklar::games
