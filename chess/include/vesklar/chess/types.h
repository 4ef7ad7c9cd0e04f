#pragma once
// Basic types of the chess core: squares, pieces, colours, moves. Squares count a1 = 0 ... h8 = 63.

#include <cstdint>

namespace vesklar::chess {

using Bitboard = std::uint64_t;
using Key = std::uint64_t;

enum Color : int { WHITE = 0, BLACK = 1 };
constexpr Color operator~(Color c) { return Color(c ^ 1); }

enum PieceType : int { NO_PIECE_TYPE = 0, PAWN, KNIGHT, BISHOP, ROOK, QUEEN, KING };

// Piece = colour * 8 + type; 0 is an empty square.
enum Piece : int {
  NO_PIECE = 0,
  W_PAWN = 1, W_KNIGHT, W_BISHOP, W_ROOK, W_QUEEN, W_KING,
  B_PAWN = 9, B_KNIGHT, B_BISHOP, B_ROOK, B_QUEEN, B_KING,
};
constexpr Piece makePiece(Color c, PieceType t) { return Piece(c * 8 + t); }
constexpr PieceType typeOf(Piece p) { return PieceType(p & 7); }
constexpr Color colorOf(Piece p) { return Color(p >> 3); }

using Square = int;
constexpr Square SQ_NONE = 64;
constexpr int fileOf(Square s) { return s & 7; }
constexpr int rankOf(Square s) { return s >> 3; }
constexpr Square makeSquare(int file, int rank) { return rank * 8 + file; }
constexpr Bitboard bb(Square s) { return Bitboard(1) << s; }

enum CastlingRight : int {
  NO_CASTLING = 0,
  WHITE_OO = 1,
  WHITE_OOO = 2,
  BLACK_OO = 4,
  BLACK_OOO = 8,
  ALL_CASTLING = 15,
};

// A move in 16 bits: to (0-5), from (6-11), promotion piece - KNIGHT (12-13), kind (14-15).
// Castling is written as the king's two-square step (e1g1), as in UCI.
enum MoveKind : int { MK_NORMAL = 0, MK_PROMOTION = 1, MK_EN_PASSANT = 2, MK_CASTLING = 3 };

struct Move {
  std::uint16_t data = 0;

  constexpr Move() = default;
  constexpr explicit Move(std::uint16_t d) : data(d) {}
  constexpr Move(Square from, Square to, MoveKind kind = MK_NORMAL, PieceType promo = KNIGHT)
      : data(std::uint16_t(to | (from << 6) | ((promo - KNIGHT) << 12) | (kind << 14))) {}

  constexpr Square from() const { return (data >> 6) & 63; }
  constexpr Square to() const { return data & 63; }
  constexpr MoveKind kind() const { return MoveKind(data >> 14); }
  constexpr PieceType promotion() const {
    return kind() == MK_PROMOTION ? PieceType(((data >> 12) & 3) + KNIGHT) : NO_PIECE_TYPE;
  }
  constexpr bool isNull() const { return data == 65; }
  constexpr bool isNone() const { return data == 0; }
  constexpr bool operator==(const Move& o) const { return data == o.data; }
  constexpr bool operator!=(const Move& o) const { return data != o.data; }

  // b1b1 can never be a real move, so it marks the null move ("--"); a1a1 marks "no move".
  static constexpr Move nullMove() { return Move(std::uint16_t(65)); }
  static constexpr Move none() { return Move(); }
};

constexpr int MAX_MOVES = 256;

// Fixed-size list for generated moves: move generation never allocates.
struct MoveList {
  Move moves[MAX_MOVES];
  int count = 0;
  void push(Move m) { moves[count++] = m; }
  const Move* begin() const { return moves; }
  const Move* end() const { return moves + count; }
  int size() const { return count; }
  Move operator[](int i) const { return moves[i]; }
};

}  // namespace vesklar::chess
