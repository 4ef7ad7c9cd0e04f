#pragma once
// The node record: one move of a game's tree. The flat list of nodes is the tree.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesklar::chess {

struct Eval {
  bool mate = false;  // true: `value` is moves to mate (negative when Black mates); else centipawns
  int value = 0;
  bool operator==(const Eval&) const = default;
};

struct CbArrow {
  std::string from, to, color;  // colour letters R, G, B, Y
  bool operator==(const CbArrow&) const = default;
};

struct CbSquare {
  std::string sq, color;
  bool operator==(const CbSquare&) const = default;
};

// Annotations that came with imported PGN, and the clock.
struct CbAnnotations {
  std::optional<double> clk;  // seconds left on the mover's clock after the move
  std::optional<int> nag3;    // any symbol outside the two classes
  std::optional<Eval> eval;
  std::optional<std::vector<CbArrow>> arrows;
  std::optional<std::vector<CbSquare>> squares;
  bool empty() const { return !clk && !nag3 && !eval && !arrows && !squares; }
  bool operator==(const CbAnnotations&) const = default;
};

struct BoardArrow {
  std::string from, to, color;
  bool operator==(const BoardArrow&) const = default;
};

// The user's own drawings and comment colours.
struct BoardAnnotations {
  std::optional<std::vector<BoardArrow>> arrows;
  std::optional<std::vector<std::pair<std::string, std::string>>> squares;  // square -> colour, in order
  std::optional<std::string> colorBefore, colorAfter;                       // commentColors slots
  bool hasDrawings() const { return (arrows && !arrows->empty()) || (squares && !squares->empty()); }
  bool hasCommentColors() const { return colorBefore || colorAfter; }
  bool operator==(const BoardAnnotations&) const = default;
};

struct Node {
  std::string id;
  std::optional<std::string> parentId;
  std::string fen;      // four fields (six in scratch trees)
  std::string fenHash;  // may be empty until filled in
  // Position::key() of `fen` where whoever made the node had the position at hand (the PGN reader);
  // 0 when unknown, and then worked out from `fen` by those who need it. Not stored.
  std::uint64_t positionKey = 0;
  std::string moveSan;
  std::string moveUci;
  int moveNumber = 1;
  bool isWhiteMove = true;
  bool isMainLine = false;
  int orderIndex = 0;
  std::optional<int> nag;
  std::optional<int> nag2;
  std::optional<std::string> commentBefore;
  std::optional<std::string> commentAfter;
  std::optional<CbAnnotations> cbAnnotations;
  std::optional<BoardAnnotations> boardAnnotations;
  // Scratch trees only.
  std::optional<std::string> fromSquare, toSquare, promotion;
  // Index of the input record this node was copied from, or -1 for a node made by the operation:
  // callers that hold richer records (tags, server fields) keep theirs by this index.
  int origin = -1;
};

using NodeList = std::vector<Node>;

// Symbol classes: 1-6 move quality, 10-21/44/45 evaluation, anything else positive elsewhere.
enum class NagClass { Move, Position, Other, None };
NagClass nagClass(int nag);

}  // namespace vesklar::chess
