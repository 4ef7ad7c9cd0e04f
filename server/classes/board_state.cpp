/*
 * Checks a class board sent as JSON and rebuilds it into a new object holding only the members
 * listed in the header, with defaults filled in. The start position is loaded first, each SAN move
 * is parsed strictly against the current position and stored as moveToSan writes it, and the
 * position the moves reach must match the sent fen. After that the last move, arrows, coloured
 * squares, orientation and game id are checked. Every failure throws 400 invalid_state through
 * invalid(), except the size check, which throws 413 before any member is read.
 */
#include "classes/board_state.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <string>

#include "http/message.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/position.h"
#include "vesklar/chess/san.h"

namespace vesklar::classes {

namespace json = boost::json;

namespace {

constexpr std::size_t kMaxTitle = 200;
constexpr std::size_t kMaxMarks = 256;  // arrows, and coloured squares
constexpr std::size_t kMaxColour = 32;

[[noreturn]] void invalid() { throw http::ApiError(400, "invalid_state"); }

bool isSquare(const json::value& v) {
  return v.is_string() && chess::parseSquare(std::string(v.as_string())) != chess::SQ_NONE;
}

// One to 32 characters of letters, digits, '#', '-' or '_', so "red" and "#ff0000" pass while
// anything with spaces, commas or parentheses is refused.
bool isColour(const json::value& v) {
  if (!v.is_string() || v.as_string().empty() || v.as_string().size() > kMaxColour) return false;
  for (char c : v.as_string())
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '#' || c == '-' || c == '_')) return false;
  return true;
}

// A position as the class shows it: six fields, loadable.
chess::Position loadFen(const json::value& v, std::string& text) {
  // The 120-character bound applies before completeFen fills in missing fields; both validateFen
  // and setFen must accept the completed text, which is returned through `text`.
  if (!v.is_string() || v.as_string().size() > 120) invalid();
  text = chess::completeFen(std::string(v.as_string()));
  chess::Position pos;
  if (!chess::validateFen(text).ok || !pos.setFen(text)) invalid();
  return pos;
}

json::value squarePair(const json::value& v, bool colourAllowed) {
  if (!v.is_array()) invalid();
  const auto& a = v.as_array();
  // A colour as third element is allowed only for arrows; lastMove must be exactly two squares.
  // The checked array is returned as sent.
  const bool withColour = colourAllowed && a.size() == 3;
  if (!(a.size() == 2 || withColour) || !isSquare(a[0]) || !isSquare(a[1])) invalid();
  if (withColour && !isColour(a[2])) invalid();
  return a;
}

}  // namespace

json::object checkBoardState(const json::value& state) {
  if (!state.is_object()) invalid();
  if (json::serialize(state).size() > kMaxStateBytes) throw http::ApiError(413, "state_too_large");
  const auto& in = state.as_object();
  json::object out;

  const auto* title = in.if_contains("title");
  if (title && !title->is_null() && (!title->is_string() || title->as_string().size() > kMaxTitle)) invalid();
  // An absent or null title becomes the empty string.
  out["title"] = title && title->is_string() ? json::value(title->as_string()) : json::value("");

  std::string startText;
  const auto* start = in.if_contains("startFen");
  chess::Position pos;
  if (start && !start->is_null()) {
    pos = loadFen(*start, startText);
    // A start equal to the standard one is stored as null, so both ways of sending it store the
    // same.
    if (chess::samePosition(startText, chess::START_FEN)) startText.clear();
  }
  out["startFen"] = startText.empty() ? json::value(nullptr) : json::value(startText);

  json::array moves;
  if (const auto* list = in.if_contains("moves"); list && !list->is_null()) {
    if (!list->is_array() || list->as_array().size() > kMaxMoves) invalid();
    for (const auto& san : list->as_array()) {
      // Each move is a non-empty string of at most 12 characters; moveToSan is called before
      // doMove because it needs the position before the move.
      if (!san.is_string() || san.as_string().empty() || san.as_string().size() > 12) invalid();
      const chess::Move m = chess::parseSan(pos, std::string(san.as_string()), chess::SanReading::Strict);
      if (m == chess::Move::none()) invalid();
      moves.push_back(json::value(chess::moveToSan(pos, m)));
      pos.doMove(m);
    }
  }
  out["moves"] = std::move(moves);

  std::string fenText;
  const auto* fen = in.if_contains("fen");
  if (!fen) invalid();
  // `fen` is required even when moves are given; only its completed text is kept from loadFen
  // here.
  loadFen(*fen, fenText);
  if (!chess::samePosition(fenText, pos.fen())) invalid();  // the line must lead where the board is
  out["fen"] = fenText;

  const auto* last = in.if_contains("lastMove");
  out["lastMove"] = last && !last->is_null() ? squarePair(*last, false) : json::value(nullptr);

  json::array arrows;
  if (const auto* list = in.if_contains("arrows"); list && !list->is_null()) {
    if (!list->is_array() || list->as_array().size() > kMaxMarks) invalid();
    for (const auto& a : list->as_array()) arrows.push_back(squarePair(a, true));
  }
  out["arrows"] = std::move(arrows);

  json::object squares;
  if (const auto* map = in.if_contains("squares"); map && !map->is_null()) {
    if (!map->is_object() || map->as_object().size() > kMaxMarks) invalid();
    for (const auto& [square, colour] : map->as_object()) {
      // Square keys are checked the same way as squares in pairs, and colours as for arrows.
      if (chess::parseSquare(std::string(square)) == chess::SQ_NONE || !isColour(colour)) invalid();
      squares[square] = colour;
    }
  }
  out["squares"] = std::move(squares);

  const auto* side = in.if_contains("orientation");
  if (side && !side->is_null() && !(side->is_string() && (side->as_string() == "white" || side->as_string() == "black")))
    invalid();
  // An absent or null orientation becomes "white".
  out["orientation"] = side && side->is_string() ? json::value(side->as_string()) : json::value("white");

  const auto* game = in.if_contains("gameId");
  if (game && !game->is_null()) {
    const bool digits = game->is_string() && !game->as_string().empty() && game->as_string().size() <= 18 &&
                        std::all_of(game->as_string().begin(), game->as_string().end(), [](char c) { return c >= '0' && c <= '9'; });
    // A positive JSON integer or a string of 1 to 18 digits is accepted; both are stored as a
    // string, and 18 digits always fit in a 64-bit integer.
    if (game->is_int64() && game->as_int64() > 0) out["gameId"] = std::to_string(game->as_int64());
    else if (digits) out["gameId"] = game->as_string();
    else invalid();
  } else {
    out["gameId"] = nullptr;
  }
  return out;
}

}  // namespace vesklar::classes
