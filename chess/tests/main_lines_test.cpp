/*
 * Tests MainLinesMerger, which merges the main lines of several games into one tree and counts the
 * games through each node. game reads movetext into nodes, and describe prints each node with its
 * move path, its count, and either its main-line mark or its order. Variations in a game stay out
 * of the tree. Among siblings, more games come first, and equal counts go by the move's UCI text.
 * Nodes carry move data but no annotations.
 */
#include <gtest/gtest.h>

#include <map>

#include "vesklar/chess/main_lines.h"
#include "vesklar/chess/pgn_reader.h"

using namespace vesklar::chess;

namespace {

NodeList game(const std::string& movetext) {
  // An empty text gives a game with no nodes, and it still counts toward the total.
  if (movetext.empty()) return {};
  // " *" gives the movetext a result so that it reads as a whole game.
  auto read = readPgnGame(movetext + " *");
  if (!read) throw std::runtime_error("unreadable " + movetext);
  return pgnNodesToList(*read);
}

// Each node as "<its path of moves>x<games>", with "*" on the main line and "/<orderIndex>" on the rest.
std::vector<std::string> describe(const MainLinesTree& tree) {
  std::map<std::string, std::string> path;
  std::vector<std::string> out;
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    const Node& n = tree.nodes[i];
    // path.at throws if a child comes before its parent, so the test also checks that the tree
    // lists parents first.
    std::string p = n.parentId ? path.at(*n.parentId) + " " : "";
    path[n.id] = p + n.moveSan;
    // For example, "e4 c5x1*" is Black's c5 after e4 from one game, on the main line.
    out.push_back(path[n.id] + "x" + std::to_string(tree.games[i]) +
                  (n.isMainLine ? "*" : "/" + std::to_string(n.orderIndex)));
  }
  return out;
}

TEST(MainLines, MergedByMoveCountedAndOrderedByGames) {
  using Strings = std::vector<std::string>;
  struct Case {
    const char* name;
    Strings games;
    Strings tree;
  };
  const std::vector<Case> cases = {
      {"one game is its main line", {"1. e4 e5 2. Nf3"}, {"e4x1*", "e4 e5x1*", "e4 e5 Nf3x1*"}},
      {"variations stay out", {"1. e4 (1. d4 d5) e5 (1... c5)"}, {"e4x1*", "e4 e5x1*"}},
      {"the most played move leads",
       {"1. d4 d5", "1. e4 e5", "1. e4 c5"},
       {"e4x2*", "d4x1/1", "e4 c5x1*", "e4 e5x1/1", "d4 d5x1/0"}},
      {"equal counts go by the move's UCI text", {"1. e4", "1. d4"}, {"d4x1*", "e4x1/1"}},
      {"a game without moves counts but adds nothing", {"", "1. e4"}, {"e4x1*"}},
      {"transpositions stay apart",
       {"1. Nf3 d5 2. d4", "1. d4 d5 2. Nf3"},
       {"d4x1*", "Nf3x1/1", "d4 d5x1*", "Nf3 d5x1/0", "d4 d5 Nf3x1*", "Nf3 d5 d4x1/0"}},
      {"a shared opening splits where the games part",
       {"1. e4 e5 2. Nf3 Nc6", "1. e4 e5 2. Nf3 Nf6", "1. e4 e5 2. Bc4"},
       {"e4x3*", "e4 e5x3*", "e4 e5 Nf3x2*", "e4 e5 Bc4x1/1", "e4 e5 Nf3 Nc6x1*", "e4 e5 Nf3 Nf6x1/1"}},
  };
  for (const auto& c : cases) {
    MainLinesMerger merger;
    for (const auto& g : c.games) merger.add(game(g));
    const MainLinesTree tree = merger.tree();
    EXPECT_EQ(describe(tree), c.tree) << c.name;
    // The total counts every game added, including one without moves.
    EXPECT_EQ(tree.total, (long long)c.games.size()) << c.name;
  }
}

TEST(MainLines, NodesCarryTheMoveButNotTheAnnotations) {
  MainLinesMerger merger;
  merger.add(game("1. e4 $1 {A good start} e5 {[%clk 0:01:00]}"));
  merger.add(game("1. e4"));
  const auto tree = merger.tree();
  ASSERT_EQ(tree.nodes.size(), 2u);
  const Node& e5 = tree.nodes[1];
  EXPECT_EQ(e5.moveUci, "e7e5");
  EXPECT_EQ(e5.moveNumber, 1);
  EXPECT_FALSE(e5.isWhiteMove);
  EXPECT_EQ(e5.fen, "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -");
  EXPECT_EQ(tree.nodes[0].nag, std::nullopt);
  EXPECT_EQ(tree.nodes[0].commentAfter, std::nullopt);
  EXPECT_EQ(e5.cbAnnotations, std::nullopt);
  // games runs parallel to nodes: both games played e4, and one went on with e5.
  EXPECT_EQ(tree.games, (std::vector<long long>{2, 1}));
}

}  // namespace
