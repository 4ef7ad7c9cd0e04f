#pragma once
// FEN texts: validation with its exact messages, and the conventions of the move tree.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesklar::chess {

inline constexpr std::string_view START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

struct FenCheck {
  bool ok = true;
  std::string error;  // "Invalid FEN: ..." when not ok
};

// Splits like a /\s+/ split (any ASCII white space): leading or trailing white space gives empty
// fields. The one reading of a FEN's fields, for the checks and the loading alike.
std::vector<std::string_view> splitFenFields(std::string_view fen);

// The checks in their fixed order; the first failure is reported.
FenCheck validateFen(std::string_view fen);

// Trims and splits on runs of white space; the first four fields joined by single spaces.
std::string fenFourFields(std::string_view fen);
// A position with two to five fields gets the missing ones from "- - 0 1"; others are returned
// trimmed and re-joined unchanged.
std::string completeFen(std::string_view fen);
// A game's starting FEN: six fields with a non-numeric halfmove clock become 0 and a full-move
// number that is not a positive integer becomes 1; anything else is left as it is.
std::string normaliseStartFen(std::string_view fen);
// The full-move field of a FEN when it is a positive number, else 1.
int fenFullmove(std::string_view fen);
// Placement, side to move and castling rights equal (the en-passant field is ignored).
bool samePosition(std::string_view a, std::string_view b);
// The same position with the other side to move (threat view): none when the FEN has fewer than
// four fields, does not load, or the side to move is in check.
std::optional<std::string> nullMovePosition(std::string_view fen);

}  // namespace vesklar::chess
