/*
 * Supplies the standard chess starting position as a six-field FEN string.
 */
#include "vesklar/chess/core.h"

namespace vesklar::chess {

std::string_view startFen() { return "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"; }

}  // namespace vesklar::chess
