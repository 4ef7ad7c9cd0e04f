#pragma once

// The board a class sees, as the coach (or a student holding the board) sends it: checked and
// rewritten with only the members the class reads, so that nothing unchecked reaches the streams.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>

namespace vesklar::classes {

inline constexpr std::size_t kMaxStateBytes = 64 * 1024;
inline constexpr std::size_t kMaxMoves = 1000;

// The state as stored and sent: title, fen (six fields), moves (SAN), startFen (null for the standard
// start), lastMove, arrows, squares, orientation, gameId (a game loaded from a collection, or null).
// The moves must replay from startFen to fen. Throws http::ApiError: 413 state_too_large over
// kMaxStateBytes, 400 invalid_state for anything else.
boost::json::object checkBoardState(const boost::json::value& state);

}  // namespace vesklar::classes
