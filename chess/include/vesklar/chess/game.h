#pragma once
// A game object: a position with the moves played from its start, repetition counts, the
// end-of-game tests and header tags for export. This is what boards, trainers and the engine
// screens hold.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesklar/chess/fen.h"
#include "vesklar/chess/san.h"

namespace vesklar::chess {

struct MoveRecord {
  Color color = WHITE;
  Square from = SQ_NONE, to = SQ_NONE;
  PieceType piece = NO_PIECE_TYPE;
  PieceType captured = NO_PIECE_TYPE;
  PieceType promotion = NO_PIECE_TYPE;
  std::string flags;  // letters: n normal, c capture, b double step, e en passant, p promotion,
                      // k king-side castle, q queen-side castle, - null move
  std::string san, lan, before, after;
  Move move;
};

MoveRecord describeMove(const Position& pos, Move m, const MoveList& legal);

class Game {
 public:
  Game();
  // Fails with the FEN check's message.
  bool load(std::string_view fen, std::string* error = nullptr);
  void reset();

  const Position& position() const { return pos_; }
  std::string fen() const { return pos_.fen(); }
  Color turn() const { return pos_.sideToMove(); }
  int moveNumber() const { return pos_.fullmoveNumber(); }

  // "Invalid move: ..." on failure; the game is unchanged then.
  std::optional<MoveRecord> move(Square from, Square to, PieceType promotion, std::string* error = nullptr);
  std::optional<MoveRecord> move(std::string_view san, bool strict, std::string* error = nullptr);
  std::optional<MoveRecord> playMove(Move m);  // a move from the legal list (or the null move)
  bool undo();

  void legalMoves(MoveList& out) const { generateLegal(pos_, out); }
  std::vector<MoveRecord> moves(Square onlyFrom = SQ_NONE, PieceType onlyPiece = NO_PIECE_TYPE) const;
  std::vector<MoveRecord> history() const;

  Piece get(Square s) const { return pos_.pieceOn(s); }
  // Position editing starts a new game from the edited position (history is dropped).
  bool put(Square s, Piece p);
  Piece remove(Square s);
  void clear();

  bool inCheck() const { return pos_.inCheck(); }
  bool isCheckmate() const;
  bool isStalemate() const;
  bool isInsufficientMaterial() const;
  bool isThreefoldRepetition() const;
  bool isDrawByFiftyMoves() const { return pos_.halfmoveClock() >= 100; }
  bool isDraw() const;
  bool isGameOver() const { return isCheckmate() || isDraw(); }

  void setHeader(const std::string& name, const std::string& value);
  void removeHeader(const std::string& name);
  // The Seven Tag Roster with its defaults first, then the other tags in the order set.
  std::vector<std::pair<std::string, std::string>> headers() const;
  std::string pgn(int maxWidth = 0, std::string_view newline = "\n") const;

 private:
  struct Ply {
    Position before;
    Move move;
  };
  void restart(const Position& pos);
  Position start_;
  Position pos_;
  std::vector<Ply> plies_;
  std::unordered_map<Key, int> seen_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace vesklar::chess
