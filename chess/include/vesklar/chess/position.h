#pragma once
// A chess position: placement, side to move, castling rights, en-passant square, clocks, and the
// incremental key. Positions are small and copied to make a move (copy-make), so taking a move
// back is restoring the copy.

#include <optional>
#include <string>
#include <string_view>

#include "vesklar/chess/bitboard.h"
#include "vesklar/chess/types.h"

namespace vesklar::chess {

class Position {
 public:
  Position();  // the standard start
  struct Empty {};
  explicit Position(Empty);  // an empty board

  // Loads a FEN that already passed validateFen (see fen.h); false when it did not.
  bool setFen(std::string_view fen);

  // Six fields. The en-passant square is written only when an en-passant capture is legal,
  // so that equal positions have equal texts.
  std::string fen() const;
  // The first four fields, as move-tree nodes keep them.
  std::string fen4() const;

  Color sideToMove() const { return side_; }
  int castlingRights() const { return castling_; }
  Square epSquare() const { return ep_; }  // after a double push that an enemy pawn attacks
  Square legalEpSquare() const;            // SQ_NONE unless an en-passant capture is legal
  int halfmoveClock() const { return rule50_; }
  int fullmoveNumber() const { return fullmove_; }

  Piece pieceOn(Square s) const { return Piece(board_[s]); }
  Bitboard pieces() const { return byType_[0]; }
  Bitboard pieces(Color c) const { return byColor_[c]; }
  Bitboard pieces(PieceType t) const { return byType_[t]; }
  Bitboard pieces(Color c, PieceType t) const { return byColor_[c] & byType_[t]; }
  Square kingSquare(Color c) const { return lsb(pieces(c, KING)); }

  Bitboard checkers() const { return checkers_; }
  bool inCheck() const { return checkers_ != 0; }
  Bitboard pinned() const { return pinned_; }  // side-to-move pieces pinned to their king

  // Placement, side to move and castling rights ("the same position" of the move tree).
  Key key() const { return key_; }
  // The same plus the en-passant square when a capture there is legal (repetition counting).
  Key keyWithEp() const;

  Bitboard attackersTo(Square s, Bitboard occupied) const;
  bool attacked(Square s, Color by, Bitboard occupied) const;

  // Plays a legal move (as generated). The null move passes the turn.
  void doMove(Move m);
  bool isCapture(Move m) const {
    return m.kind() == MK_EN_PASSANT || (m.kind() != MK_CASTLING && pieceOn(m.to()) != NO_PIECE);
  }
  // Does a legal move check the other king? Decided without making it (searches ask it of every
  // move); the same answer as doMove followed by inCheck().
  bool givesCheck(Move m) const;
  // Legal-position editing for the position editor: the caller re-validates through FEN.
  void put(Square s, Piece p);
  void remove(Square s);
  void clear();
  void setState(Color side, int castling, Square ep, int rule50, int fullmove);
  void refresh();  // recomputes key, checkers and pins after editing

 private:
  void addPiece(Square s, Piece p);
  void removePiece(Square s);
  void movePiece(Square from, Square to);
  void updateCheckInfo();

  Bitboard byType_[7];  // [0] = all pieces
  Bitboard byColor_[2];
  std::uint8_t board_[64];
  Color side_;
  int castling_;
  Square ep_;
  int rule50_;
  int fullmove_;
  Key key_;
  Bitboard checkers_;
  Bitboard pinned_;
};

namespace zobrist {
Key piece(Piece p, Square s);
Key side();
Key castling(int rights);
Key enPassant(int file);
}  // namespace zobrist

// Position::key() of a FEN this program wrote itself (a stored tree's), read straight from its
// placement, side and castling fields without setting up a position: several times cheaper, for
// code that keys every node of a tree. Only the shape the key needs is checked; nothing when that
// shape is wrong. Example: keyOfWrittenFen("8/8/8/8/8/8/8/K6k w - -") == key of that position.
std::optional<Key> keyOfWrittenFen(std::string_view fen);

std::string squareName(Square s);
Square parseSquare(std::string_view text);  // SQ_NONE when not a square name
char pieceChar(Piece p);                       // FEN letter
Piece pieceFromChar(char c);                   // NO_PIECE for anything else

}  // namespace vesklar::chess
