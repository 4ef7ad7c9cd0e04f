#pragma once
// SAN and UCI texts of moves.

#include <string>
#include <string_view>

#include "vesklar/chess/movegen.h"

namespace vesklar::chess {

// Lower-case piece letters: "p", "n", ... ; 0 / NO_PIECE_TYPE for none.
char pieceTypeLetter(PieceType t);
PieceType pieceTypeFromLetter(char c);

enum class SanReading { Strict, Permissive };

// SAN with "+" or "#"; "--" for the null move. `legal` is the position's legal move list.
std::string moveToSan(const Position& pos, Move m, const MoveList& legal);
std::string moveToSan(const Position& pos, Move m);
// SAN without the check mark, for callers that already hold the position after the move.
std::string moveToSanNoSuffix(const Position& pos, Move m, const MoveList& legal);
// "+", "#" or "" for the position reached by a move.
const char* checkSuffix(const Position& after);

// "e2e4", "e7e8q"; "0000" for the null move.
std::string moveToUci(Move m);

// Move::none() when the text is not a legal move. "--" gives the null move unless the side to
// move is in check. Strict reading takes SAN as written by moveToSan (check and annotation marks
// and "=" may be left out); permissive reading also takes over-disambiguated moves, from-to
// squares ("Ng1f3", "e2e4", "e7e8q") and castling written with zeros.
Move parseSan(const Position& pos, std::string_view san, SanReading reading, const MoveList& legal,
             std::string* sanNoSuffix = nullptr);
Move parseSan(const Position& pos, std::string_view san, SanReading reading = SanReading::Permissive);
// From square, to square and an optional promotion letter; Move::none() when not legal.
Move parseUci(const Position& pos, std::string_view uci);

// The trainers' comparison: does a played SAN count as the expected one? Annotation marks are
// ignored and a played move with less disambiguation matches one with more (Nd2 ~ Nbd2).
bool sanEquivalent(std::string_view played, std::string_view expected);

}  // namespace vesklar::chess
