#pragma once
// The main lines of many games merged into one tree: each node counts the games that reach it,
// siblings are ordered by that count (equal counts by their UCI text) and the most played path is
// the main line. Comments, symbols and drawings are left behind: the tree shows moves only.

#include <map>
#include <string>
#include <vector>

#include "vesklar/chess/node.h"

namespace vesklar::chess {

struct MainLinesTree {
  NodeList nodes;                // ids "t1", "t2", ...; parents before children
  std::vector<long long> games;  // games[i]: how many of the games reach nodes[i]
  long long total = 0;           // the games merged
};

class MainLinesMerger {
 public:
  // Adds one game's main line (its nodes as stored; every game is taken to start where the others do).
  void add(const NodeList& game);
  MainLinesTree tree() const;

 private:
  struct Merged {
    Node node;
    long long games = 0;
    std::map<std::string, size_t> children;  // UCI -> index
  };
  std::vector<Merged> merged_ = std::vector<Merged>(1);  // [0] is the start
};

}  // namespace vesklar::chess
