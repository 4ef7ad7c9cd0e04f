#pragma once

// The one matcher of played games against a repertoire. A repertoire is read from the position index
// of its live games into a map: position key -> the moves stored after it (variations included); a
// position with no move there is where the repertoire ends, not a move missing. A game is walked along
// its main line from its own start: the plies it followed, and where and by whom it left.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/connection.h"
#include "training/task_rules.h"
#include "vesklar/chess/node.h"

namespace vesklar::training {

class RepertoireMap {
 public:
  struct Entry {
    std::vector<std::pair<int, int>> moves;  // index move code, how many rows hold it; most held first
    std::int64_t gameId = 0;                 // the lowest repertoire game holding the position
  };
  // The positions of a collection's live games.
  static RepertoireMap load(db::Connection& conn, const std::string& collectionId);
  // One index row: a move (its index code) after a position, or a line end (move -1).
  void add(std::int64_t key, int move, std::int64_t gameId, int rows = 1);
  const Entry* find(std::int64_t key) const;
  bool empty() const { return positions_.empty(); }
  std::size_t size() const { return positions_.size(); }
  // The SAN of the entry's moves in a position of it (four FEN fields), most held first; illegal
  // ones left out. Worked out once per position: thousands of games leave at the same few. A map is
  // walked by one thread at a time.
  const std::vector<std::string>& movesInSan(const Entry& entry, const std::string& fen) const;

 private:
  std::unordered_map<std::int64_t, Entry> positions_;
  mutable std::unordered_map<std::string, std::vector<std::string>> sans_;  // by FEN: en passant counts
};

// A game's main line: each ply with the position before it.
struct Ply {
  std::int64_t keyBefore = 0;
  int move = -1;  // index move code
  const chess::Node* node = nullptr;
};
struct MainLine {
  std::vector<Ply> plies;
  std::string startFen;       // four fields
  std::int64_t finalKey = 0;  // the position after the last move (the start when there is none)
  bool valid = true;          // false when a position of it does not load
  // The position before a ply, four fields: made only for the one a walk reports.
  std::string fenBefore(std::size_t ply) const;
};
// The line of first children from the game's start (startingFen when set, else the standard start).
// The nodes must outlive the answer.
MainLine mainLineOf(const chess::NodeList& nodes, const std::optional<std::string>& startingFen);

struct Leaving {
  int ply = 0;  // index into MainLine::plies
  std::string fen;  // the position before the move, four fields
  std::string playedSan, playedUci;
  int moveNumber = 1;
  bool whiteMove = true;
  std::vector<std::string> expectedSan;  // the repertoire's moves there, most held first
  std::string repGameId;                 // a repertoire game holding that position
  std::int64_t key = 0;
};

struct Walk {
  bool reached = false;   // the game's start is a position of the repertoire
  int followedPlies = 0;  // plies from the start that are repertoire moves
  bool lineEnd = false;   // the walk stopped where the repertoire ends
  std::optional<Leaving> left;
  // Followed positions where the side to move had several repertoire moves: a repertoire branches on
  // the opponent's moves, so the side that branches less is the one it is played from.
  std::array<int, 2> branching{0, 0};
  Colour branchingLess() const { return branching[1] < branching[0] ? Colour::Black : Colour::White; }
};
Walk walkRepertoire(const RepertoireMap& repertoire, const MainLine& line);

// Whether a walk would follow every ply of the line and still find repertoire moves after it: a line
// read only in part must then be read whole.
bool walkGoesPast(const RepertoireMap& repertoire, const MainLine& line);

// Whether the first `plies` plies of the line (all of them when it is shorter) reach positions of the
// repertoire only.
bool followsPositions(const RepertoireMap& repertoire, const MainLine& line, int plies);

// The colour whose point of view counts for a game: the user's when known, else the repertoire's own
// colour, and for a repertoire of both colours the side that branches less along the game.
Colour viewpoint(std::optional<Colour> user, bool repertoireWhite, bool repertoireBlack, const Walk& walk);

// "Nf3": the SAN of an index move code in a position (four or more FEN fields); empty when illegal.
std::string sanOfIndexMove(const std::string& fen, int code);

}  // namespace vesklar::training
