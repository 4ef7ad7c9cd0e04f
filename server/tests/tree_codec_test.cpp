// The stored tree record: every tree of the corpus and trees of unusual shape come back exactly,
// records written before FENs were stored as changes still read, and damaged records are refused.
// The sync layout: every corpus tree, replayed by the receiver, comes back node by node, with the
// ids of the moves the receiver knew kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "game_fixtures.h"
#include "games/tree_codec.h"
#include "sync/records.h"
#include "training/repertoire_match.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/pgn_reader.h"
#include "vesklar/chess/scratch_tree.h"

namespace vesklar::test {
namespace {

using chess::Node;
using chess::NodeList;

// The members the record keeps (all but fenHash, positionKey, scratch squares and origin).
void expectSameTree(const NodeList& want, const NodeList& got, const std::string& what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Node &a = want[i], &b = got[i];
    EXPECT_EQ(a.id, b.id) << what << " node " << i;
    EXPECT_EQ(a.parentId, b.parentId) << what << " node " << i;
    EXPECT_EQ(a.fen, b.fen) << what << " node " << i;
    EXPECT_EQ(a.moveSan, b.moveSan) << what << " node " << i;
    EXPECT_EQ(a.moveUci, b.moveUci) << what << " node " << i;
    EXPECT_EQ(a.moveNumber, b.moveNumber) << what << " node " << i;
    EXPECT_EQ(a.isWhiteMove, b.isWhiteMove) << what << " node " << i;
    EXPECT_EQ(a.isMainLine, b.isMainLine) << what << " node " << i;
    EXPECT_EQ(a.orderIndex, b.orderIndex) << what << " node " << i;
    EXPECT_EQ(a.nag, b.nag) << what << " node " << i;
    EXPECT_EQ(a.nag2, b.nag2) << what << " node " << i;
    EXPECT_EQ(a.commentBefore, b.commentBefore) << what << " node " << i;
    EXPECT_EQ(a.commentAfter, b.commentAfter) << what << " node " << i;
    EXPECT_EQ(a.cbAnnotations, b.cbAnnotations) << what << " node " << i;
    EXPECT_EQ(a.boardAnnotations, b.boardAnnotations) << what << " node " << i;
  }
}

// The start of the main line read straight from the record is the start of the whole tree's main line.
void expectMainLinePrefixes(const NodeList& nodes, const std::string& record, const std::string& what) {
  const auto whole = training::mainLineOf(nodes, std::nullopt);
  for (const std::size_t plies : {std::size_t{0}, std::size_t{1}, std::size_t{12}, SIZE_MAX}) {
    const NodeList line = games::decodeMainLine(record, plies);
    ASSERT_EQ(line.size(), std::min(plies, whole.plies.size())) << what << " up to " << plies;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const Node& want = *whole.plies[i].node;
      const Node& got = line[i];
      EXPECT_EQ(std::tie(want.id, want.fen, want.moveSan, want.moveUci, want.moveNumber, want.isWhiteMove,
                         want.isMainLine, want.orderIndex),
                std::tie(got.id, got.fen, got.moveSan, got.moveUci, got.moveNumber, got.isWhiteMove, got.isMainLine,
                         got.orderIndex))
          << what << " ply " << i;
      EXPECT_EQ(got.parentId, i == 0 ? std::nullopt : std::optional<std::string>(line[i - 1].id)) << what << " ply " << i;
    }
  }
}

// The line read from a record's first bytes, cut anywhere: the whole record gives decodeMainLine's
// nodes; a cut one the start of the same line, growing with the bytes read, or (for a record of
// another shape) a request for the whole record.
void expectMainLineFromFirstBytes(const std::string& record, bool asksWhole, const std::string& what) {
  for (const std::size_t plies : {std::size_t{1}, std::size_t{12}, SIZE_MAX}) {
    const NodeList whole = games::decodeMainLine(record, plies);
    std::size_t before = 0;
    bool askedWhole = false;
    // From the first bytes that hold the layout and the count (a read never takes fewer).
    for (std::size_t cut = std::min<std::size_t>(3, record.size()); cut <= record.size(); ++cut) {
      const auto start = games::decodeMainLineStart(std::string_view(record).substr(0, cut), record.size(), plies);
      const std::string at = what + " cut at " + std::to_string(cut) + " of " + std::to_string(record.size());
      EXPECT_EQ(start.cut, cut < record.size()) << at;
      askedWhole = askedWhole || start.unsure;
      if (start.unsure) {
        EXPECT_TRUE(start.nodes.empty()) << at;
        continue;
      }
      ASSERT_LE(start.nodes.size(), whole.size()) << at;
      EXPECT_GE(start.nodes.size(), before) << at;
      before = start.nodes.size();
      for (std::size_t i = 0; i < start.nodes.size(); ++i)
        EXPECT_EQ(std::tie(start.nodes[i].id, start.nodes[i].parentId, start.nodes[i].fen, start.nodes[i].moveSan,
                           start.nodes[i].moveUci, start.nodes[i].moveNumber, start.nodes[i].orderIndex),
                  std::tie(whole[i].id, whole[i].parentId, whole[i].fen, whole[i].moveSan, whole[i].moveUci,
                           whole[i].moveNumber, whole[i].orderIndex))
            << at << " ply " << i;
    }
    EXPECT_EQ(before, whole.size()) << what;
    EXPECT_EQ(askedWhole, asksWhole) << what;
  }
}

// Node ids as the server gives them (decimal), parents renamed to match.
NodeList withServerIds(NodeList nodes, long long first) {
  std::unordered_map<std::string, std::string> renamed;
  for (auto& n : nodes) {
    renamed[n.id] = std::to_string(first++);
    n.id = renamed[n.id];
  }
  for (auto& n : nodes)
    if (n.parentId) n.parentId = renamed.at(*n.parentId);
  return nodes;
}

// Every game of the corpus with every annotation kept, and the name of its file.
void forEachCorpusGame(const std::function<void(chess::PgnGame&, const std::string&)>& fn) {
  const std::string dir = corpusDir();
  ASSERT_FALSE(dir.empty()) << "the PGN corpus is missing";
  chess::PgnReadOptions options;
  options.keepCommands = true;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".pgn") continue;
    const std::string file = entry.path().filename().string();
    chess::PgnStreamReader reader(options, chess::PgnEncoding::Auto, [&](chess::PgnGame& game) {
      fn(game, file);
      return true;
    });
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    reader.feed(text.str().data(), text.str().size());
    reader.finish();
  }
}

TEST(TreeCodec, EveryCorpusTreeComesBackExactlyAndSmaller) {
  std::size_t games = 0, recordBytes = 0, fenBytes = 0;
  forEachCorpusGame([&](chess::PgnGame& game, const std::string& file) {
    const NodeList nodes = withServerIds(chess::pgnNodesToList(game), 1000);
    const std::string record = games::encodeTree(nodes);
    expectSameTree(nodes, games::decodeTree(record), file);
    expectMainLinePrefixes(nodes, record, file);
    recordBytes += record.size();
    for (const auto& n : nodes) fenBytes += n.fen.size();
    ++games;
  });
  EXPECT_GT(games, 900u);
  // FENs written whole would take more room than the records take with everything else.
  EXPECT_LT(recordBytes, fenBytes) << games << " games";
}

Node node(std::string id, std::optional<std::string> parent, std::string fen) {
  Node n;
  n.id = std::move(id);
  n.parentId = std::move(parent);
  n.fen = std::move(fen);
  n.moveSan = "x";
  n.moveUci = "a1a2";
  return n;
}

Node clocked(std::string id, std::optional<std::string> parent, double seconds) {
  Node n = node(std::move(id), std::move(parent), "8/8/8/8/8/8/8/K1k5 w - -");
  n.cbAnnotations.emplace();
  n.cbAnnotations->clk = seconds;
  return n;
}

TEST(TreeCodec, TreesOfUnusualShapeComeBackExactly) {
  const std::string start = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3";
  const std::string many(40, '/');
  const struct {
    const char* what;
    NodeList nodes;
  } cases[] = {
      {"empty", {}},
      {"child listed before its parent", {node("2", "1", start), node("1", std::nullopt, start + " 0 1")}},
      {"four fields then six (a scratch tree)", {node("1", std::nullopt, start), node("2", "1", start + " 0 1")}},
      {"the same FEN as the parent", {node("1", std::nullopt, start), node("2", "1", start)}},
      {"separators in other places", {node("1", std::nullopt, "a/b c"), node("2", "1", "a b/c")}},
      {"more fields than a change can name", {node("1", std::nullopt, many), node("2", "1", many + "x")}},
      {"empty and odd FENs", {node("1", std::nullopt, ""), node("2", "1", ""), node("3", "2", "/ /"), node("4", "3", " ")}},
      {"every field changed", {node("1", std::nullopt, "a/b/c d e f"), node("2", "1", "g/h/i j k l")}},
      {"ids out of order and far apart",
       {node("999999999999999999", std::nullopt, start), node("7", "999999999999999999", start),
        node("4096", "7", start), node("0", "4096", start)}},
      {"clocks whole, in milliseconds, finer and out of range",
       {clocked("1", std::nullopt, 300), clocked("2", "1", 0), clocked("3", "2", 5.5), clocked("4", "3", 0.001),
        clocked("5", "4", 1.0 / 3), clocked("6", "5", 1e-7), clocked("7", "6", -2), clocked("8", "7", 1e17),
        clocked("9", "8", 7199.999)}},
  };
  for (const auto& c : cases) expectSameTree(c.nodes, games::decodeTree(games::encodeTree(c.nodes)), c.what);
}

// A record as the first layout wrote it: every FEN whole, no version bytes.
std::string firstLayoutRecord() {
  std::string out;
  auto u = [&](std::uint64_t v) {
    for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    out.push_back(static_cast<char>(v));
  };
  auto str = [&](const std::string& t) {
    u(t.size());
    out += t;
  };
  u(2);
  // id, parent + 1, orderIndex and moveNumber zigzagged, flags (1 white, 2 main line), san, uci, fen.
  u(700), u(0), u(0), u(2), u(3), str("e4"), str("e2e4"), str("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3");
  u(701), u(1), u(0), u(2), u(2), str("e5"), str("e7e5"), str("rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6");
  return out;
}

TEST(TreeCodec, RecordsOfTheFirstLayoutStillRead) {
  const NodeList nodes = games::decodeTree(firstLayoutRecord());
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[1].id, "701");
  EXPECT_EQ(nodes[1].parentId, std::optional<std::string>("700"));
  EXPECT_EQ(nodes[1].moveSan, "e5");
  EXPECT_FALSE(nodes[1].isWhiteMove);
  EXPECT_EQ(nodes[1].fen, "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6");
  EXPECT_TRUE(games::decodeTree(std::string(1, '\0')).empty());  // the empty tree of that layout
}

Node lineNode(std::string id, std::optional<std::string> parent, std::string fen, bool main, int order) {
  Node n = node(std::move(id), std::move(parent), std::move(fen));
  n.moveSan = "m" + n.id;
  n.isMainLine = main;
  n.orderIndex = order;
  return n;
}

TEST(TreeCodec, TheMainLineAloneReadsAsTheWholeTreesMainLine) {
  const std::string a = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1";
  const std::string b = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 2";
  const std::string c = "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2";
  const struct {
    const char* what;
    NodeList nodes;
    bool asksWhole;  // cut, the record asks to be read whole
  } cases[] = {
      {"empty", {}, false},
      {"variations written before the main line",
       {lineNode("5", std::nullopt, b, false, 1), lineNode("6", "5", c, false, 0), lineNode("1", std::nullopt, a, true, 0),
        lineNode("3", "1", c, false, 1), lineNode("2", "1", b, true, 0), lineNode("4", "2", c, true, 0)},
       false},
      {"no main-line flags: the first in order",
       {lineNode("1", std::nullopt, a, false, 1), lineNode("2", std::nullopt, b, false, 0), lineNode("3", "2", c, false, 2),
        lineNode("4", "2", a, false, 1)},
       false},
      {"a child written before its parent", {lineNode("2", "1", b, true, 0), lineNode("1", std::nullopt, a, true, 0)}, true},
      {"annotated and commented nodes stepped over",
       [&] {
         NodeList nodes{lineNode("1", std::nullopt, a, true, 0), lineNode("2", "1", b, false, 1), lineNode("3", "1", c, true, 0)};
         nodes[1].commentAfter = "a side line";
         nodes[1].cbAnnotations.emplace();
         nodes[1].cbAnnotations->clk = 61.5;
         nodes[1].cbAnnotations->arrows = std::vector<chess::CbArrow>{{"e2", "e4", "G"}};
         nodes[1].boardAnnotations.emplace();
         nodes[1].boardAnnotations->colorAfter = "red";
         nodes[1].nag = 3;
         nodes[2].commentBefore = std::string(300, 'x');
         nodes[2].cbAnnotations.emplace();
         nodes[2].cbAnnotations->clk = 0.0015;  // not a whole millisecond: kept as a double
         nodes[2].cbAnnotations->eval = chess::Eval{true, -3};
         return nodes;
       }(),
       false},
  };
  for (const auto& c : cases) {
    const std::string record = games::encodeTree(c.nodes);
    expectMainLinePrefixes(c.nodes, record, c.what);
    expectMainLineFromFirstBytes(record, c.asksWhole, c.what);
  }
  // The first layout too.
  expectMainLinePrefixes(games::decodeTree(firstLayoutRecord()), firstLayoutRecord(), "first layout");
  expectMainLineFromFirstBytes(firstLayoutRecord(), false, "first layout");
}

TEST(TreeCodec, DamagedRecordsAreRefused) {
  const std::string good = games::encodeTree({node("1", std::nullopt, "a/b w"), node("2", "1", "a/c b")});
  const std::string cases[] = {
      std::string("\0\7\0", 3),               // a version not known
      good.substr(0, good.size() - 1),        // cut short
      good + "x",                             // trailing bytes
      std::string("\0\2\1\1\0\0\2\0\0\0\2", 11),  // a FEN change on a node without a parent
      // a change of the sixth field of a FEN that has three (with the second field, it reads)
      std::string("\0\2\2" "\2\0\0\2\0\0\0\0\5a/b w" "\2\1\0\2\0\0\0\41\1x", 27),
  };
  EXPECT_EQ(games::decodeTree(std::string("\0\2\2" "\2\0\0\2\0\0\0\0\5a/b w" "\2\1\0\2\0\0\0\3\1x", 27))[1].fen,
            "a/x w");
  for (const auto& record : cases) {
    EXPECT_THROW(games::decodeTree(record), std::runtime_error) << record.size();
    EXPECT_THROW(games::decodeMainLine(record, SIZE_MAX), std::runtime_error) << record.size();
    EXPECT_THROW(games::decodeMainLineStart(record, record.size(), SIZE_MAX), std::runtime_error) << record.size();
  }
  // Nor is a tree written that names a parent it lacks, or ids that are not the server's.
  EXPECT_THROW(games::encodeTree({node("1", std::nullopt, "a"), node("2", "3", "a")}), std::invalid_argument);
  EXPECT_THROW(games::encodeTree({node("1", std::nullopt, "a"), node("2", "x1", "a")}), std::invalid_argument);
  EXPECT_THROW(games::encodeTree({node("n1", std::nullopt, "a")}), std::invalid_argument);
}

// The tree a receiver makes of a sync record, with the ids of `known` kept for the moves it has.
NodeList received(const NodeList& sent, const std::string& startFen, const NodeList& known, long long& freshIds) {
  auto replayed = chess::replayClientTree(games::decodeSyncTree(games::encodeSyncTree(sent)), startFen);
  if (!replayed.ok()) {
    ADD_FAILURE() << "replay refused node " << replayed.error->index;
    return {};
  }
  return sync::keepKnownIds(known, std::move(replayed.nodes), [&] { return "f" + std::to_string(++freshIds); });
}

NodeList sortedById(NodeList nodes) {
  std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) { return a.id < b.id; });
  return nodes;
}

TEST(SyncTreeLayout, EveryCorpusTreeArrivesNodeByNodeWithItsIds) {
  std::size_t games = 0, syncBytes = 0, storedBytes = 0;
  forEachCorpusGame([&](chess::PgnGame& game, const std::string& file) {
    // As stored: the tree the import keeps, read back from its record.
    const NodeList nodes = games::decodeTree(games::encodeTree(withServerIds(chess::pgnNodesToList(game), 1000)));
    long long fresh = 0;
    const NodeList got = received(nodes, game.startingFen, nodes, fresh);
    EXPECT_EQ(fresh, 0) << file << ": a known move was not matched";
    expectSameTree(sortedById(nodes), sortedById(got), file);
    syncBytes += games::encodeSyncTree(nodes).size();
    storedBytes += games::encodeTree(nodes).size();
    ++games;
  });
  EXPECT_GT(games, 900u);
  EXPECT_LT(syncBytes, storedBytes) << "without positions the record should be smaller";
}

// A small annotated tree: 1.e4 (1.d4 d5) e5 2.Nf3, with every kind of annotation on the way.
NodeList annotatedTree() {
  auto played = [](std::string id, std::optional<std::string> parent, std::string uci, int order) {
    Node n;
    n.id = std::move(id);
    n.parentId = std::move(parent);
    n.moveUci = std::move(uci);
    n.orderIndex = order;
    return n;
  };
  NodeList nodes = {played("10", std::nullopt, "e2e4", 0), played("11", "10", "e7e5", 0),
                    played("12", "11", "g1f3", 0), played("13", std::nullopt, "d2d4", 1),
                    played("14", "13", "d7d5", 0)};
  nodes[0].nag = 1;
  nodes[0].nag2 = 14;
  nodes[0].commentBefore = "Before";
  nodes[0].commentAfter = "After, with \"quotes\" and ñ";
  nodes[1].cbAnnotations = chess::CbAnnotations{7199.5, 146, chess::Eval{true, -3},
                                                std::vector<chess::CbArrow>{{"e7", "e5", "G"}},
                                                std::vector<chess::CbSquare>{{"e5", "R"}}};
  nodes[2].boardAnnotations = chess::BoardAnnotations{std::vector<chess::BoardArrow>{{"g1", "f3", "#ff0000"}},
                                                      std::vector<std::pair<std::string, std::string>>{{"f3", "#00ff00"}},
                                                      "#111111", "#222222"};
  nodes[4].cbAnnotations = chess::CbAnnotations{};
  nodes[4].cbAnnotations->arrows.emplace();  // present but empty
  return chess::replayClientTree(nodes, std::string(chess::START_FEN)).nodes;
}

TEST(SyncTreeLayout, KnownMovesKeepTheirIdsAndNewOnesGetFreshOnes) {
  const NodeList mine = annotatedTree();
  // The other side: the same moves with its own ids, a new reply in the side line, the main line's
  // last move gone.
  NodeList theirs = mine;
  for (auto& n : theirs) {
    n.id = "t" + n.id;
    if (n.parentId) n.parentId = "t" + *n.parentId;
  }
  theirs.erase(std::remove_if(theirs.begin(), theirs.end(), [](const Node& n) { return n.moveUci == "g1f3"; }),
               theirs.end());
  Node reply = theirs.back();
  reply.id = "t99";
  reply.parentId = theirs.back().id;
  reply.moveUci = "c2c4";
  reply.cbAnnotations.reset();
  theirs.push_back(reply);
  long long fresh = 0;
  const NodeList got = received(theirs, std::string(chess::START_FEN), mine, fresh);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(fresh, 1);
  std::map<std::string, std::string> idOfMove;
  for (const auto& n : got) idOfMove[n.moveUci] = n.id;
  for (const auto& n : mine) {
    if (n.moveUci == "g1f3") continue;
    EXPECT_EQ(idOfMove.at(n.moveUci), n.id) << n.moveUci;
  }
  EXPECT_EQ(idOfMove.at("c2c4"), "f1");
  EXPECT_EQ(sync::nodesDiffering(mine, got), 2);  // one removed, one added
}

TEST(SyncTreeLayout, DamagedOrForeignRecordsAreRefused) {
  const std::string good = games::encodeSyncTree(annotatedTree());
  const std::string cases[] = {
      games::encodeTree({node("1", std::nullopt, "a")}),  // a stored record, not a sync one
      good.substr(0, good.size() - 1),                   // cut short
      good + "x",                                        // trailing bytes
      std::string("\0S\1\1\0\0\4e2e4", 11),              // a parent that is not before it
      std::string("\0S\1\0\0\2\4e2e4", 11),              // flags of the stored layout
      std::string("\0S\x7f", 3),                         // more nodes than bytes
  };
  for (const auto& record : cases) EXPECT_THROW(games::decodeSyncTree(record), std::runtime_error) << record.size();
  // A record whose moves are not legal where they stand is refused by the replay.
  NodeList illegal = games::decodeSyncTree(good);
  illegal[1].moveUci = "e7e4";
  EXPECT_FALSE(chess::replayClientTree(illegal, std::string(chess::START_FEN)).ok());
}

}  // namespace
}  // namespace vesklar::test
