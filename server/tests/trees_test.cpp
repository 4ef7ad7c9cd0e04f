// Move trees through HTTP: every tree edit with the edge cases of its rule, failures that change
// nothing, roles, and the same requests replayed through the chess core's local operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "game_fixtures.h"
#include "games/node_json.h"
#include "games/position_index.h"
#include "games/tree_store.h"
#include "vesklar/chess/merge_pgn.h"
#include "vesklar/chess/pgn_writer.h"
#include "vesklar/chess/tree.h"

namespace vesklar::test {
namespace {

namespace json = boost::json;
using json::object;

// A user with one game, filled by merging a PGN into it.
struct TreeGame {
  // Every TreeGame shares this one account through owner(), so tests that change its settings
  // touch every game built after them; the language test restores the saved language when it ends.
  Account user;
  std::string collectionId, gameId;
  // The members are built in the order they are declared. The user exists before makeCollection
  // reads it, and the collection exists before makeGame reads its id, so reordering the fields
  // above would pass unbuilt values.
  explicit TreeGame(const std::string& pgn = "", const std::string& startingFen = "")
      : user(owner()), collectionId(makeCollection(user)), gameId(makeGame(collectionId, startingFen)) {
    // An empty PGN leaves the game with no moves. Any merge that does not answer 200 throws, so a
    // broken fixture fails the test at construction and not at a later, less clear assertion.
    if (!pgn.empty()) {
      auto answer = post("/merge-pgn", object{{"pgn", pgn}});
      if (answer.status != 200) throw std::runtime_error("merge: " + answer.body);
    }
  }
  // The function-local static is built on first use and then reused for the rest of the process.
  // Each TreeGame therefore gets a new collection and game, but all of them share one owner.
  static Account& owner() {
    static Account account = gameUser("Tree Owner");
    return account;
  }
  // The body defaults to an empty object, which suits action routes such as /promote and /truncate
  // that take no fields. Every call goes under the game's own path and carries the owner's token.
  Answer post(const std::string& path, const json::value& body = json::object{}) const {
    return call("POST", api("/games/" + gameId + path), body, user.token);
  }
  // Unlike post, any method can be sent, and the body defaults to JSON null, as DELETE needs. The
  // Accept-Language header is added only when a language is given, so a call without one carries
  // no such header.
  Answer send(const std::string& method, const std::string& path, const json::value& body = nullptr,
             const std::string& language = "") const {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!language.empty()) headers.emplace_back("Accept-Language", language);
    return call(method, api("/games/" + gameId + path), body, user.token, std::move(headers));
  }
  json::array nodes() const { return moves(user, gameId); }
  // The id of the node reached by these SANs from the start, following the first child with each SAN.
  std::string at(const std::vector<std::string>& sans) const {
    // The list is read once, so every step of the walk sees the same snapshot.
    const auto list = nodes();
    // An empty parent stands for the root. Root nodes match it because text() turns their null
    // parentId into "". An empty SAN list returns "", which move() turns back into a null
    // parentId.
    std::string parent;
    for (const auto& san : sans) {
      const auto* n = findNode(list, san, parent);
      // Throwing instead of returning an empty id keeps a wrong path from silently sending an edit
      // to the root.
      if (!n) throw std::runtime_error("no node " + san);
      parent = std::string(n->at("id").as_string());
    }
    return parent;
  }
  // Reads the game record as its owner. The tests use it for the counters and headers that edits
  // update beside the node list.
  object record() const {
    auto answer = call("GET", api("/games/" + gameId), nullptr, user.token);
    return answer.json.as_object();
  }
};

// JSON null becomes "", so absent parents and comments compare equal to an empty string. Any other
// non-string value makes as_string throw.
std::string text(const json::value& v) { return v.is_null() ? "" : std::string(v.as_string()); }

// The main line's SANs in order.
std::vector<std::string> mainLine(const json::array& nodes) {
  std::vector<std::string> out;
  std::string parent;
  // Each pass scans the whole list for the main-line child of the current parent and stops when no
  // pass finds one. For "1. e4 e5", the first pass takes e4, whose null parentId reads as "", and
  // the second pass takes e5, whose parent is e4.
  for (bool found = true; found;) {
    found = false;
    for (const auto& v : nodes) {
      const auto& n = v.as_object();
      if (n.at("isMainLine").as_bool() && text(n.at("parentId")) == parent) {
        out.push_back(text(n.at("moveSan")));
        parent = text(n.at("id"));
        found = true;
        // Only the first main-line child found is followed, so this walk assumes each parent has
        // at most one.
        break;
      }
    }
  }
  return out;
}

// Children of a node as "SAN:orderIndex:main" in order.
std::vector<std::string> children(const json::array& nodes, const std::string& parentId) {
  // Each entry pairs the orderIndex with the label, so the sort puts siblings in index order.
  // Equal indexes fall back to comparing the label text.
  std::vector<std::pair<int, std::string>> found;
  for (const auto& v : nodes) {
    const auto& n = v.as_object();
    if (text(n.at("parentId")) == parentId)
      found.emplace_back(static_cast<int>(n.at("orderIndex").as_int64()),
                         text(n.at("moveSan")) + ":" + std::to_string(n.at("orderIndex").as_int64()) + ":" +
                             (n.at("isMainLine").as_bool() ? "main" : "var"));
  }
  // Ordering by index makes the expected vectors independent of the order in which the API lists
  // nodes, e.g. {"Nf3:0:main", "f4:1:var"}.
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

// An edit's answer without the list of what it changed (AnswersListWhatTheEditChanged checks those).
object resultOf(const Answer& answer) {
  // The answer is copied, so erasing here leaves the Answer itself untouched.
  object out = answer.json.as_object();
  // erase returns how many members it removed. An answer with no "changes" member therefore fails
  // here, while the rest is still compared.
  EXPECT_EQ(out.erase("changes"), 1u) << "no changes in " << answer.body;
  return out;
}

// Builds an add-move body. An empty parent id is sent as JSON null, which asks for a first move
// from the game's start.
object move(const std::string& parentId, const std::string& from, const std::string& to) {
  object body{{"from", from}, {"to", to}};
  // A null parentId places the move at the root, as the empty game's first move below shows.
  body["parentId"] = parentId.empty() ? json::value(nullptr) : json::value(parentId);
  return body;
}

TEST(TreeEdits, AddMoveReturnsExistingNodesAndNumbersNewChildren) {
  TreeGame game("1. e4 e5 2. Nf3");
  const std::string e5 = game.at({"e4", "e5"});
  const auto before = game.nodes();

  // Nf3 already exists under e5, so the server returns that node with created=false and the node
  // list stays exactly as it was.
  auto again = game.post("/nodes", move(e5, "g1", "f3"));
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_FALSE(again.json.at("created").as_bool());
  EXPECT_EQ(text(again.json.at("id")), game.at({"e4", "e5", "Nf3"}));
  EXPECT_EQ(game.nodes(), before);

  // f4 is a new second child. It takes orderIndex 1 after the existing Nf3 at 0, becomes a
  // variation and not the main line, and gets moveNumber 2 because it is White's second move.
  auto second = game.post("/nodes", move(e5, "f2", "f4"));
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_TRUE(second.json.at("created").as_bool());
  EXPECT_EQ(second.json.at("orderIndex").as_int64(), 1);
  EXPECT_FALSE(second.json.at("isMainLine").as_bool());
  EXPECT_EQ(second.json.at("moveNumber").as_int64(), 2);
  // The check covers only the length of the hash string.
  EXPECT_EQ(text(second.json.at("fenHash")).size(), 64u);
  EXPECT_EQ(second.json.at("tags").as_array().size(), 0u);

  object duplicate = move(e5, "g1", "f3");
  // With duplicate set, the request makes a second Nf3 beside the first instead of returning it,
  // and that node is numbered after f4 at index 2.
  duplicate["duplicate"] = true;
  auto repeated = game.post("/nodes", duplicate);
  ASSERT_EQ(repeated.status, 200) << repeated.body;
  EXPECT_TRUE(repeated.json.at("created").as_bool());
  EXPECT_EQ(children(game.nodes(), e5), (std::vector<std::string>{"Nf3:0:main", "f4:1:var", "Nf3:2:var"}));

  // A first move into an empty game is main line and updates the game's counters.
  TreeGame empty;
  auto first = empty.post("/nodes", move("", "d2", "d4"));
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_TRUE(first.json.at("isMainLine").as_bool());
  // One ply on the main line gives a moveCount of 1.
  EXPECT_EQ(empty.record().at("moveCount").as_int64(), 1);
}

TEST(TreeEdits, DeleteAndPromoteFollowTheMainLineRule) {
  // Under e4 there are three replies in this order: e5 (main), c5, e6. This layout lets the test
  // move the last one to the front.
  TreeGame game("1. e4 e5 (1... c5 2. Nf3 d6) (1... e6 2. d4) 2. Nf3 Nc6");
  const std::string e4 = game.at({"e4"});

  // Promoting the third of three: promoted, first, second; the old main line becomes a variation.
  auto promoted = game.post("/nodes/" + game.at({"e4", "e6"}) + "/promote");
  ASSERT_EQ(promoted.status, 200) << promoted.body;
  EXPECT_EQ(resultOf(promoted), (object{{"ok", true}}));
  auto nodes = game.nodes();
  EXPECT_EQ(children(nodes, e4), (std::vector<std::string>{"e6:0:main", "e5:1:var", "c5:2:var"}));
  EXPECT_EQ(mainLine(nodes), (std::vector<std::string>{"e4", "e6", "d4"}));
  // Nc6 lies under the old main line, so promoting e6 turns every move under e5 into a variation,
  // not just e5 itself.
  EXPECT_FALSE(findNode(nodes, "Nc6", game.at({"e4", "e5", "Nf3"}))->at("isMainLine").as_bool());

  // e6 is already the main child now, so this promotion only reports alreadyMain. The equality
  // check after it shows that no node changes.
  auto already = game.post("/nodes/" + game.at({"e4", "e6"}) + "/promote");
  EXPECT_EQ(resultOf(already), (object{{"ok", true}, {"alreadyMain", true}}));
  EXPECT_EQ(game.nodes(), nodes);

  // Deleting the principal child: the next one (renumbered to 0) takes the main line with its line.
  auto deleted = game.send("DELETE", "/nodes/" + game.at({"e4", "e6"}));
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(resultOf(deleted), (object{{"ok", true}, {"parentId", e4}}));
  nodes = game.nodes();
  EXPECT_EQ(children(nodes, e4), (std::vector<std::string>{"e5:0:main", "c5:1:var"}));
  EXPECT_EQ(mainLine(nodes), (std::vector<std::string>{"e4", "e5", "Nf3", "Nc6"}));
  // The main line e4 e5 Nf3 Nc6 is four plies and counts as 2, just as the single d4 counted as 1.
  EXPECT_EQ(game.record().at("moveCount").as_int64(), 2);
  // The three variation moves are c5, Nf3 and d6 under c5.
  EXPECT_EQ(game.record().at("variantMoveCount").as_int64(), 3);

  // Deleting a variation leaves the main line as it was.
  ASSERT_EQ(game.send("DELETE", "/nodes/" + game.at({"e4", "c5"})).status, 200);
  EXPECT_EQ(mainLine(game.nodes()), (std::vector<std::string>{"e4", "e5", "Nf3", "Nc6"}));
  // Deleting c5 takes its two descendants with it, so no variation moves remain.
  EXPECT_EQ(game.record().at("variantMoveCount").as_int64(), 0);
}

TEST(TreeEdits, OpenEndSurvivesAndPromotingUnderItJoinsTheMainLine) {
  TreeGame game("1. d4 d5");
  const std::string d5 = game.at({"d4", "d5"});
  // asAnalysis makes c4 a variation even though d5 has no other child. The main line then ends at
  // d5, which the next two assertions check.
  object analysis = move(d5, "c2", "c4");
  analysis["asAnalysis"] = true;
  ASSERT_EQ(game.post("/nodes", analysis).status, 200);
  auto nodes = game.nodes();
  EXPECT_EQ(children(nodes, d5), (std::vector<std::string>{"c4:0:var"}));
  EXPECT_EQ(mainLine(nodes), (std::vector<std::string>{"d4", "d5"}));
  // A move added under a node that is off the main line is also off the main line, because the
  // main line does not reach c4.
  ASSERT_EQ(game.post("/nodes", move(game.at({"d4", "d5", "c4"}), "e7", "e6")).status, 200);

  // Promoting the only child of d5 still counts as a real promotion. It has no alreadyMain flag,
  // and the main line extends through c4 and on to e6.
  auto promoted = game.post("/nodes/" + game.at({"d4", "d5", "c4"}) + "/promote");
  EXPECT_EQ(resultOf(promoted), (object{{"ok", true}}));
  EXPECT_EQ(mainLine(game.nodes()), (std::vector<std::string>{"d4", "d5", "c4", "e6"}));
}

TEST(TreeEdits, TruncateCarriesTheLastCommentOfTheLine) {
  TreeGame game("1. e4 e5 2. Nf3 {Solid} Nc6 3. Bb5 {White wins}");
  const std::string nf3 = game.at({"e4", "e5", "Nf3"});
  // The moves after Nf3 are Nc6 and Bb5. Their comments, "Solid" on Nf3 and "White wins" on Bb5,
  // are joined with a space onto Nf3's commentAfter.
  auto trimmed = game.post("/nodes/" + nf3 + "/truncate");
  ASSERT_EQ(trimmed.status, 200) << trimmed.body;
  EXPECT_EQ(resultOf(trimmed),
            (object{{"ok", true}, {"deleted", 2}, {"comment", "Solid White wins"}, {"commentMoved", true}}));
  const auto nodes = game.nodes();
  // Only e4, e5 and Nf3 remain.
  EXPECT_EQ(nodes.size(), 3u);
  EXPECT_EQ(text(findNode(nodes, "Nf3", game.at({"e4", "e5"}))->at("commentAfter")), "Solid White wins");
  EXPECT_TRUE(game.record().at("hasComments").as_bool());

  // Nf3 is now a leaf, so the same call deletes nothing, carries no comment, and leaves the list
  // unchanged.
  auto leaf = game.post("/nodes/" + nf3 + "/truncate");
  EXPECT_EQ(resultOf(leaf), (object{{"ok", true}, {"deleted", 0}, {"comment", nullptr}, {"commentMoved", false}}));
  EXPECT_EQ(game.nodes(), nodes);
}

TEST(TreeEdits, TruncateBeforeMakesTheParentPositionTheStart) {
  TreeGame game("1. d4 d5 2. c4 e6 3. Nc3 {Centre} (3. Nf3) Nf6 {Solid} 4. Bg5 Be7");
  // The Nc3 node's fen is the parent position of Nf6, the move that the truncation keeps first.
  // The expected starting FEN is that fen with the counters " 0 1" appended.
  const std::string nc3Fen = text(findNode(game.nodes(), "Nc3", game.at({"d4", "d5", "c4", "e6"}))->at("fen"));
  // Six moves go: d4, d5, c4, e6, Nc3 and the variation Nf3. Nf6 becomes the first move of the
  // game.
  auto trimmed = game.post("/nodes/" + game.at({"d4", "d5", "c4", "e6", "Nc3", "Nf6"}) + "/truncate-before");
  ASSERT_EQ(trimmed.status, 200) << trimmed.body;
  EXPECT_EQ(resultOf(trimmed), (object{{"ok", true}, {"deleted", 6}, {"commentMoved", true},
                                              {"startingFen", nc3Fen + " 0 1"}}));
  const auto nodes = game.nodes();
  EXPECT_EQ(mainLine(nodes), (std::vector<std::string>{"Nf6", "Bg5", "Be7"}));
  const auto* nf6 = findNode(nodes, "Nf6", "");
  // Nf6 is Black's move from the new start, so it is numbered 1. Bg5 after it is White's second
  // move, and the three plies Nf6 Bg5 Be7 count as 2 moves.
  EXPECT_EQ(nf6->at("moveNumber").as_int64(), 1);
  // The comment that followed the deleted Nc3 moves before Nf6, where it still sits next to the
  // same position.
  EXPECT_EQ(text(nf6->at("commentBefore")), "Centre");
  EXPECT_EQ(findNode(nodes, "Bg5", text(nf6->at("id")))->at("moveNumber").as_int64(), 2);
  EXPECT_EQ(game.record().at("startingFen"), json::value(nc3Fen + " 0 1"));
  EXPECT_EQ(game.record().at("moveCount").as_int64(), 2);

  // Before a first move with sibling first moves: the siblings go, the start stays.
  TreeGame siblings("1. e4 (1. d4 d5) (1. c4) e5");
  // The parent of d4 is the game's start, so its siblings e4 (with e5) and c4 are deleted, which
  // makes 3. The starting position does not change, so startingFen stays null.
  auto first2 = siblings.post("/nodes/" + siblings.at({"d4"}) + "/truncate-before");
  EXPECT_EQ(first2.json.at("startingFen"), json::value(nullptr));
  EXPECT_EQ(first2.json.at("deleted").as_int64(), 3);
  // d5 was a variation and stays one: the kept node's children keep an open end.
  EXPECT_EQ(mainLine(siblings.nodes()), (std::vector<std::string>{"d4"}));
  EXPECT_EQ(children(siblings.nodes(), siblings.at({"d4"})), (std::vector<std::string>{"d5:0:var"}));
  EXPECT_TRUE(siblings.record().at("startingFen").is_null());
}

TEST(TreeEdits, ReplaceKeepsWhatStaysLegalAndRefusesAnExistingSibling) {
  TreeGame game("1. d4 d5 2. c4 e6 3. Nc3 (3. Nf3 Nf6) Nf6 4. Bg5 Be7 5. e3");
  const std::string nc3 = game.at({"d4", "d5", "c4", "e6", "Nc3"});

  // Replacing Nc3 with the same move changes nothing and says so through unchanged, with nothing
  // removed or kept.
  auto same = game.post("/nodes/" + nc3 + "/replace", object{{"from", "b1"}, {"to", "c3"}});
  EXPECT_EQ(resultOf(same), (object{{"ok", true}, {"nodeId", nc3}, {"removed", 0}, {"kept", 0}, {"unchanged", true}}));

  // Nf3 already exists as a sibling of Nc3. The server refuses with 409 and names that sibling's
  // id instead of making two equal children.
  auto sibling = game.post("/nodes/" + nc3 + "/replace", object{{"from", "g1"}, {"to", "f3"}});
  EXPECT_EQ(sibling.status, 409);
  EXPECT_EQ(sibling.code(), "sibling_exists");
  EXPECT_EQ(text(sibling.json.at("siblingId")), game.at({"d4", "d5", "c4", "e6", "Nf3"}));

  // 3. Nd2 keeps 3... Nf6 but blocks the bishop: 4. Bg5 goes with everything after it.
  auto replaced = game.post("/nodes/" + nc3 + "/replace", object{{"from", "b1"}, {"to", "d2"}});
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  // Bg5, Be7 and e3 are the 3 removed moves. Nf6 is the 1 kept move. The 3. Nf3 Nf6 variation is
  // not under Nc3 and so is not touched.
  EXPECT_EQ(resultOf(replaced), (object{{"ok", true}, {"nodeId", nc3}, {"removed", 3}, {"kept", 1}}));
  EXPECT_EQ(mainLine(game.nodes()), (std::vector<std::string>{"d4", "d5", "c4", "e6", "Nd2", "Nf6"}));

  // 2. Nc3 instead of 2. c4: the knight of b1 is gone, so 3. Nd2 and its subtree go.
  auto c4 = game.post("/nodes/" + game.at({"d4", "d5", "c4"}) + "/replace", object{{"from", "b1"}, {"to", "c3"}});
  ASSERT_EQ(c4.status, 200) << c4.body;
  EXPECT_GT(c4.json.at("removed").as_int64(), 0);
}

TEST(TreeEdits, AnnotateSetsAndClearsOnlyTheMembersSent) {
  TreeGame game("1. e4 { [%clk 1:30:05] } e5");
  const std::string e4 = game.at({"e4"});
  // nag3 and clk have no columns of their own, and the assertions below show that they are kept in
  // cbAnnotations. commentColors is kept inside boardAnnotations.
  auto set = game.send("PATCH", "/nodes/" + e4,
                       object{{"nag", 1}, {"nag2", 14}, {"nag3", 140}, {"commentAfter", "Best by test"},
                              {"commentColors", object{{"after", "#ef4444"}}},
                              {"boardAnnotations", object{{"arrows", json::array{json::array{"e2", "e4", "#34c759"}}},
                                                          {"squares", object{{"e4", "#eb4034"}}}}}});
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(resultOf(set), (object{{"id", e4}}));
  auto node = *findNode(game.nodes(), "e4", "");
  EXPECT_EQ(node.at("nag").as_int64(), 1);
  EXPECT_EQ(node.at("nag2").as_int64(), 14);
  // The PGN clock 1:30:05 is stored as seconds: 3600 + 30·60 + 5 = 5405.
  EXPECT_EQ(node.at("cbAnnotations"), json::parse(R"({"clk":5405.0,"nag3":140})"));
  EXPECT_EQ(node.at("boardAnnotations"),
            json::parse(R"({"arrows":[["e2","e4","#34c759"]],"squares":{"e4":"#eb4034"},"commentColors":{"after":"#ef4444"}})"));

  // A null member clears that field, and an empty commentAfter reads back as null. Members that
  // are not sent, such as nag2, keep their values.
  auto clear = game.send("PATCH", "/nodes/" + e4, object{{"nag", nullptr}, {"commentAfter", ""}, {"clk", nullptr},
                                                        {"nag3", nullptr}, {"boardAnnotations", nullptr}});
  ASSERT_EQ(clear.status, 200) << clear.body;
  node = *findNode(game.nodes(), "e4", "");
  EXPECT_TRUE(node.at("nag").is_null());
  EXPECT_EQ(node.at("nag2").as_int64(), 14);
  EXPECT_TRUE(node.at("commentAfter").is_null());
  EXPECT_TRUE(node.at("cbAnnotations").is_null());
  // Clearing boardAnnotations removes the arrows and squares, but the commentColors stored beside
  // them remain.
  EXPECT_EQ(node.at("boardAnnotations"), json::parse(R"({"commentColors":{"after":"#ef4444"}})"));
}

TEST(TreeEdits, ClocksBecomeText) {
  TreeGame game("1. e4 { [%clk 1:30:05] } e5 { [%clk 0:59:00] ok } 2. Nf3");
  // The two strings are the prefixes put before White's and Black's clock times in the comment
  // text.
  auto converted = game.post("/clocks-to-text", object{{"clockWhite", "W"}, {"clockBlack", "B"}});
  ASSERT_EQ(converted.status, 200) << converted.body;
  EXPECT_EQ(resultOf(converted), (object{{"converted", 2}}));
  const auto nodes = game.nodes();
  // 1:30:05 becomes W followed by hours and minutes, with the seconds dropped, so "W130".
  EXPECT_EQ(text(findNode(nodes, "e4", "")->at("commentAfter")), "W130");
  // The clock text is added after an existing comment with a space between them: "ok" plus "B059"
  // from 0:59:00.
  EXPECT_EQ(text(findNode(nodes, "e5", game.at({"e4"}))->at("commentAfter")), "ok B059");
  // After conversion, no clock is left in cbAnnotations, and since nothing else was there, the
  // field reads null.
  EXPECT_TRUE(findNode(nodes, "e4", "")->at("cbAnnotations").is_null());
}

TEST(TreeEdits, FailuresAnswerTheirStatusAndTextInTheCallersLanguageAndChangeNothing) {
  TreeGame game("1. e4 e5");
  const std::string e4 = game.at({"e4"});
  const auto before = game.nodes();
  // Each case holds a request, its expected status and code, and optionally its expected message.
  // When error is empty, only status and code are checked.
  struct Case {
    std::string method, path;
    json::value body;
    int status;
    std::string code, language, error;  // language: the account's
  };
  // The bad values cover wrong types, a fraction, numbers too large (1e40, and 2^32 + 1 for nag2),
  // a negative or huge clock, a clock given as text, arrows without a colour, and a king as the
  // promotion piece.
  const std::vector<Case> cases = {
      {"POST", "/nodes", move(e4, "e2", "e4"), 400, "illegal_move", "en", "That move is not legal in this position."},
      {"POST", "/nodes", move("999999999", "e7", "e5"), 400, "parent_not_found", "es",
       "La jugada anterior ya no está en la partida."},
      {"POST", "/nodes", move(e4, "e7", "e9"), 400, "invalid_move", "", ""},
      {"POST", "/nodes", object{{"from", "e7"}, {"to", "e5"}, {"promotion", "k"}}, 400, "invalid_move", "", ""},
      {"DELETE", "/nodes/424242", nullptr, 404, "node_not_found", "", "Aquesta jugada ja no és a la partida."},
      {"POST", "/nodes/424242/promote", nullptr, 404, "node_not_found", "ru", "Этого хода больше нет в партии."},
      {"POST", "/nodes/abc/truncate", nullptr, 404, "node_not_found", "pt", "Este lance já não está na partida."},
      {"POST", "/nodes/424242/truncate-before", nullptr, 404, "node_not_found", "eu", "Jokaldi hau ez dago jada partidan."},
      {"PATCH", "/nodes/424242", object{{"nag", 1}}, 404, "node_not_found", "zh", "这步棋已不在对局中。"},
      {"PATCH", "/nodes/" + e4, object{{"nag", "good"}}, 400, "invalid", "", ""},
      {"PATCH", "/nodes/" + e4, object{{"nag2", 1.5}}, 400, "invalid", "", ""},
      {"PATCH", "/nodes/" + e4, object{{"nag", 1e40}}, 400, "invalid", "", ""},
      {"PATCH", "/nodes/" + e4, object{{"nag2", 4294967297LL}}, 400, "invalid", "", ""},
      {"PATCH", "/nodes/" + e4, object{{"commentAfter", 7}}, 400, "invalid", "", ""},
      {"PATCH", "/nodes/" + e4, object{{"clk", -1}}, 400, "invalid", "", ""},
      {"PATCH", "/nodes/" + e4, object{{"clk", 1e300}}, 400, "invalid", "", ""},
      {"PATCH", "/nodes/" + e4, object{{"clk", "1:00"}}, 400, "invalid", "", ""},
      {"PATCH", "/nodes/" + e4, object{{"commentColors", "red"}}, 400, "invalid", "", ""},
      {"PATCH", "/nodes/" + e4, object{{"commentColors", object{{"before", 3}}}}, 400, "invalid", "", ""},
      {"PATCH", "/nodes/" + e4, object{{"boardAnnotations", "arrows"}}, 400, "invalid", "", ""},
      {"PATCH", "/nodes/" + e4, object{{"boardAnnotations", object{{"arrows", json::array{json::array{"e2", "e4"}}}}}}, 400,
       "invalid", "", ""},
      {"PATCH", "/nodes/" + e4, object{{"boardAnnotations", object{{"arrows", "e2e4"}}}}, 400, "invalid", "", ""},
      {"PATCH", "/nodes/" + e4, object{{"boardAnnotations", object{{"squares", object{{"e4", 1}}}}}}, 400, "invalid", "", ""},
      {"POST", "/nodes/" + e4 + "/replace", object{{"from", "e2"}, {"to", "e5"}}, 400, "illegal_move", "ar",
       "هذه النقلة غير قانونية في هذا الوضع."},
      {"POST", "/merge-pgn", object{{"pgn", "not a game"}}, 400, "invalid_pgn", "en", "The PGN has no game that can be read."},
      {"POST", "/merge-pgn", object{{"pgn", "1. e4 e5"}, {"anchorNodeId", "31337"}}, 404, "anchor_not_found", "en",
       "The move to merge at is no longer in the game."},
      {"POST", "/merge-pgn", object{{"pgn", "1. d4 d5 2. c4"}, {"anchorNodeId", e4}}, 400, "position_not_in_pgn", "en",
       "The current position does not occur in this game."},
      {"POST", "/merge-pgn", object{{"pgn", "[FEN \"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1\"]\n1. e4"}}, 400,
       "pgn_start_differs", "es", "La posición inicial del PGN no coincide con la de la partida."},
      {"POST", "/merge-pgn", object{{"pgn", "1. e4 e5 2. Ke3 Nc6"}}, 400, "pgn_illegal_move", "en",
       "The PGN has a move that is not legal where it stands."},
      {"POST", "/merge-pgn", object{{"pgn", "1. e4 e5 2. Ke3"}, {"keepPartial", "yes"}}, 400, "invalid", "", ""},
  };
  // The account's language is saved before the loop changes it, so it can be restored afterwards
  // for later tests that share this owner.
  const auto saved = database().query("SELECT lang FROM users WHERE id = $1::bigint", {game.user.id});
  // The preference is changed through the API, so the server's own reading of the account's
  // language is what gets tested.
  auto useLanguage = [&game](const std::string& language) {
    ASSERT_EQ(call("PATCH", api("/auth/preferences"), object{{"language", language}}, game.user.token).status, 200);
  };
  for (const auto& c : cases) {
    // Cases with no language of their own run in Catalan. This is why the DELETE case, with an
    // empty language, still expects a Catalan message.
    useLanguage(c.language.empty() ? "ca" : c.language);
    // The browser always asks for Spanish. Only the cases whose account language is Spanish expect
    // Spanish text, so the account setting decides the language.
    auto answer = game.send(c.method, c.path, c.body, "es");  // the account's language wins over the browser's
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << answer.body;
    EXPECT_EQ(answer.code(), c.code) << c.method << " " << c.path;
    if (!c.error.empty()) {
      EXPECT_EQ(answer.error(), c.error) << c.method << " " << c.path;
    }
  }
  // The language is restored only if the account had one saved. A null value is left as the loop
  // last set it.
  if (!saved.isNull(0, 0)) useLanguage(saved.text(0, 0));
  // The raw call sends text that is not valid JSON, which the JSON helpers cannot build, and
  // expects 400 before any tree logic runs.
  auto badJson = callRaw("POST", api("/games/" + game.gameId + "/nodes"), "{nope",
                         {{"Authorization", "Bearer " + game.user.token}, {"Content-Type", "application/json"}});
  EXPECT_EQ(badJson.status, 400);
  // No case in the table, including the malformed JSON, changed a single node.
  EXPECT_EQ(game.nodes(), before);
}

// A pasted game with an illegal move changes nothing and names the move; the moves read before it are
// merged only when asked for, and nothing read after it.
TEST(TreeEdits, MergeNamesAnIllegalMoveAndKeepsWhatPrecedesItOnlyWhenAsked) {
  // line and column give where the illegal move starts in the PGN text, counted from 1.
  // movesBefore counts every move read before it, variations included.
  struct Case {
    std::string name, pgn;
    std::string move;
    int moveNumber;
    bool whiteMove, inVariation;
    int line, column, movesBefore;
    std::vector<std::string> keptMainLine;
  };
  const std::vector<Case> cases = {
      {"white's move in the main line", "1. e4 e5 2. Nf3 Nc6 3. Ke3 Nf6 4. d4", "Ke3", 3, true, false, 1, 24, 4,
       {"e4", "e5", "Nf3", "Nc6"}},
      {"black's move on the second line", "[Event \"Club\"]\n\n1. d4 d5 2. c4\n2... Qxh2 3. Nc3", "Qxh2", 2, false,
       false, 4, 6, 3, {"d4", "d5", "c4"}},
      {"in a variation", "1. e4 e5 (1... c5 2. Nf6) 2. Nf3", "Nf6", 2, true, true, 1, 22, 3, {"e4", "e5"}},
  };
  for (const auto& c : cases) {
    TreeGame game;
    auto refused = game.post("/merge-pgn", object{{"pgn", c.pgn}});
    ASSERT_EQ(refused.status, 400) << c.name << ": " << refused.body;
    EXPECT_EQ(refused.code(), "pgn_illegal_move") << c.name;
    const auto& m = refused.json.at("illegalMove").as_object();
    EXPECT_EQ(text(m.at("move")), c.move) << c.name;
    EXPECT_EQ(m.at("moveNumber").as_int64(), c.moveNumber) << c.name;
    EXPECT_EQ(m.at("whiteMove").as_bool(), c.whiteMove) << c.name;
    EXPECT_EQ(m.at("inVariation").as_bool(), c.inVariation) << c.name;
    EXPECT_EQ(m.at("line").as_int64(), c.line) << c.name;
    EXPECT_EQ(m.at("column").as_int64(), c.column) << c.name;
    EXPECT_EQ(m.at("movesBefore").as_int64(), c.movesBefore) << c.name;
    EXPECT_TRUE(game.nodes().empty()) << c.name;
    // A refused merge leaves the headers unchanged too, so White is still "?".
    EXPECT_EQ(text(game.record().at("white")), "?") << c.name;

    // The same PGN with keepPartial merges the moves read before the illegal one. The number
    // created equals movesBefore, and the list holds exactly those moves.
    auto kept = game.post("/merge-pgn", object{{"pgn", c.pgn}, {"keepPartial", true}});
    ASSERT_EQ(kept.status, 200) << c.name << ": " << kept.body;
    EXPECT_EQ(kept.json.at("created").as_int64(), c.movesBefore) << c.name;
    const auto nodes = game.nodes();
    EXPECT_EQ(static_cast<int>(nodes.size()), c.movesBefore) << c.name;
    EXPECT_EQ(mainLine(nodes), c.keptMainLine) << c.name;
  }
  // Keeping asks for nothing more when the game is legal.
  TreeGame legal;
  auto whole = legal.post("/merge-pgn", object{{"pgn", "1. e4 e5 2. Nf3"}, {"keepPartial", true}});
  ASSERT_EQ(whole.status, 200) << whole.body;
  EXPECT_EQ(mainLine(legal.nodes()), (std::vector<std::string>{"e4", "e5", "Nf3"}));
}

TEST(TreeEdits, RolesDecideWhoReadsAndWhoEdits) {
  TreeGame game("1. e4 e5");
  // The static locals make each account only once per process, however often this test runs.
  static Account reader = gameUser("Tree Reader");
  static Account stranger = gameUser("Tree Stranger");
  grant(game.collectionId, reader, "reader");
  const std::string e5 = game.at({"e4", "e5"});
  const auto before = game.nodes();

  EXPECT_EQ(call("GET", api("/games/" + game.gameId + "/moves"), nullptr, reader.token).status, 200);
  auto record = call("GET", api("/games/" + game.gameId), nullptr, reader.token);
  ASSERT_EQ(record.status, 200);
  // The record reports the caller's own role and the id of the collection that holds the game.
  EXPECT_EQ(record.json.at("role"), json::value("reader"));
  EXPECT_EQ(record.json.at("databaseId"), json::value(game.collectionId));

  auto refused = call("POST", api("/games/" + game.gameId + "/nodes"), move(e5, "g1", "f3"), reader.token);
  EXPECT_EQ(refused.status, 403);
  // A stranger gets 404 rather than 403 on reads as well as edits, so the answer does not show
  // whether the game exists.
  for (const char* path : {"", "/moves", "/pgn"})
    EXPECT_EQ(call("GET", api("/games/" + game.gameId + path), nullptr, stranger.token).status, 404) << path;
  EXPECT_EQ(call("POST", api("/games/" + game.gameId + "/nodes"), move(e5, "g1", "f3"), stranger.token).status, 404);
  // With no token, the answer is 401 instead of 404.
  EXPECT_EQ(call("GET", api("/games/" + game.gameId + "/moves")).status, 401);
  EXPECT_EQ(call("GET", api("/games/99999999999/moves"), nullptr, game.user.token).status, 404);
  // An id that is not a number is answered like an unknown game.
  EXPECT_EQ(call("GET", api("/games/12abc/moves"), nullptr, game.user.token).status, 404);
  EXPECT_EQ(game.nodes(), before);

  // The role granted in the second collection applies only there, so the edit in this game is
  // still refused.
  grant(makeCollection(game.user), reader, "editor");  // an editor elsewhere is still a reader here
  EXPECT_EQ(call("POST", api("/games/" + game.gameId + "/nodes"), move(e5, "g1", "f3"), reader.token).status, 403);
}

TEST(TreeEdits, MoveTagsAttachToNodesOfTheirOwner) {
  TreeGame game("1. e4 e5");
  const std::string e4 = game.at({"e4"});
  // Tags belong to an account and are created outside any game. Creating one answers 201 with its
  // id.
  auto tag = call("POST", api("/tags"), object{{"name", "Critical"}, {"color", "#ef4444"}}, game.user.token);
  ASSERT_EQ(tag.status, 201) << tag.body;
  const std::string tagId = text(tag.json.at("id"));
  ASSERT_EQ(game.post("/nodes/" + e4 + "/tags", object{{"tagId", tagId}}).status, 200);
  // Attaching the same tag a second time succeeds, and the node still lists the tag once.
  ASSERT_EQ(game.post("/nodes/" + e4 + "/tags", object{{"tagId", tagId}}).status, 200);  // twice is once
  auto tags = findNode(game.nodes(), "e4", "")->at("tags");
  // The tag is listed with its id, name and colour, just as the tags endpoint stored it.
  EXPECT_EQ(tags, json::parse(R"([{"id":")" + tagId + R"(","name":"Critical","color":"#ef4444"}])"));
  EXPECT_EQ(game.post("/nodes/424242/tags", object{{"tagId", tagId}}).code(), "node_not_found");

  static Account other = gameUser("Tag Other");
  auto foreign = call("POST", api("/tags"), object{{"name", "Mine"}, {"color", "#3b82f6"}}, other.token);
  ASSERT_EQ(foreign.status, 201);
  // A tag owned by another account cannot be attached and answers 404, like a tag that does not
  // exist.
  EXPECT_EQ(game.post("/nodes/" + e4 + "/tags", object{{"tagId", text(foreign.json.at("id"))}}).status, 404);

  // Deleting the node takes its tags with it; a tag deleted by its owner leaves every node.
  ASSERT_EQ(game.send("DELETE", "/nodes/" + e4 + "/tags/" + tagId).status, 200);
  EXPECT_TRUE(findNode(game.nodes(), "e4", "")->at("tags").as_array().empty());
  ASSERT_EQ(game.post("/nodes/" + e4 + "/tags", object{{"tagId", tagId}}).status, 200);
  // Deleting the tag through its own route also removes it from the nodes that carry it.
  ASSERT_EQ(call("DELETE", api("/tags/" + tagId), nullptr, game.user.token).status, 200);
  EXPECT_TRUE(findNode(game.nodes(), "e4", "")->at("tags").as_array().empty());
}

TEST(TreeEdits, PositionIndexFollowsEdits) {
  TreeGame game("1. e4 e5 2. Nf3");
  // The FEN has no move counters. It names the position after 1. e4 e5, which a game reaches
  // through its e5 node.
  const std::string afterE5 = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -";
  // Builds the position key from the FEN, then asks whether the game matches the filter condition
  // that search uses, with the key as parameter $2.
  auto reaches = [&](const std::string& fen) {
    const auto key = games::positionKeyOfFen(fen);
    // A FEN the key function rejects makes the check throw instead of silently reading false.
    if (!key) throw std::runtime_error("bad fen");
    return !database()
                .query("SELECT 1 FROM games g WHERE g.id = $1::bigint AND " + games::fenFilterCondition("g", 2),
                       {game.gameId, *key})
                .empty();
  };
  EXPECT_TRUE(reaches(afterE5));
  // Deleting e5 also deletes Nf3 under it, so e4 is the game's only move afterwards.
  ASSERT_EQ(game.send("DELETE", "/nodes/" + game.at({"e4", "e5"})).status, 200);
  EXPECT_FALSE(reaches(afterE5));
  // This FEN carries a full set of fields, including en passant and counters.
  EXPECT_TRUE(reaches("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"));
  const auto rows = database().query(
      "SELECT count(*), bool_and(collection_id = $2::bigint), min(result) FROM position_index WHERE game_id = $1::bigint",
      {game.gameId, game.collectionId});
  EXPECT_EQ(rows.integer(0, 0), 2);  // the start with e4, the line end after e4
  // Every row carries the game's collection, so search by collection sees both rows.
  EXPECT_TRUE(rows.boolean(0, 1));
}

// --- the same requests through the chess core on a local copy ----------------------------------

// The tree as sorted lines: each node's path of SANs (with order indexes) and its fields, ids aside.
std::vector<std::string> shape(const json::array& nodes) {
  // Each node is looked up by id while its path is built. A parent id that is not in the list
  // makes at() throw.
  std::map<std::string, const json::object*> byId;
  for (const auto& v : nodes) byId[text(v.at("id"))] = &v.as_object();
  // std::function gives the lambda a name it can call itself with. Each call prefixes the path of
  // the node's parent, e.g. "e4#0 e5#0".
  std::function<std::string(const json::object&)> path = [&](const json::object& n) -> std::string {
    const std::string here = text(n.at("moveSan")) + "#" + std::to_string(n.at("orderIndex").as_int64());
    const std::string parent = text(n.at("parentId"));
    return parent.empty() ? here : path(*byId.at(parent)) + " " + here;
  };
  std::vector<std::string> out;
  for (const auto& v : nodes) {
    json::object n = v.as_object();
    const std::string p = path(n);
    // Ids, parent links, hash and tags are removed, so the server's list and the local list are
    // compared on paths and on every other field.
    for (const char* key : {"id", "parentId", "fenHash", "tags"}) n.erase(key);
    out.push_back(p + " " + json::serialize(n));
  }
  // Sorting makes the comparison independent of the order in which either side lists nodes.
  std::sort(out.begin(), out.end());
  return out;
}

// This is the local counterpart of TreeGame::at. A root node has an empty optional as its parent,
// and an empty SAN list returns "".
std::string localId(const chess::NodeList& nodes, const std::vector<std::string>& sans) {
  std::optional<std::string> parent;
  std::string id;
  for (const auto& san : sans) {
    auto it = std::find_if(nodes.begin(), nodes.end(),
                           [&](const chess::Node& n) { return n.moveSan == san && n.parentId == parent; });
    if (it == nodes.end()) throw std::runtime_error("local: no node " + san);
    id = it->id;
    parent = id;
  }
  return id;
}

// The node list is written as JSON text by hand: every text comes back as it went in, whatever it holds.
TEST(NodeJson, TextsComeBackAsTheyWentIn) {
  // A minimal node with a parent, no comment before it, and no second NAG, so the null members
  // below have known causes.
  chess::Node node;
  node.id = "7";
  node.fen = "8/8/8/8/8/8/8/K6k w - -";
  node.moveSan = "Kb1";
  node.nag = 3;
  // The texts include quotes, a backslash, line breaks, control characters below 0x20, non-ASCII
  // letters and symbols, and the empty string. Each must survive the hand-written escaping.
  const std::vector<std::string> texts = {"plain", "a \"quote\" and a \\ backslash", "line\nbreak\ttab\r",
                                          std::string("bell\x01 and \x1f"), "Réti — ½ ♘", ""};
  for (const auto& text : texts) {
    node.commentAfter = text;
    node.boardAnnotations = chess::BoardAnnotations{};
    node.boardAnnotations->arrows = std::vector<chess::BoardArrow>{{"e2", "e4", "green"}};
    // The tag's name is the same text, so escaping is checked inside the tags array as well as in
    // the node's own fields.
    const std::vector<games::MoveTag> tags = {{"1", text, "#ff0000"}};
    const auto value = games::nodeJson(node, &tags);
    EXPECT_EQ(std::string(value.at("commentAfter").as_string()), text);
    EXPECT_TRUE(value.at("commentBefore").is_null());
    EXPECT_TRUE(value.at("parentId").is_null());
    EXPECT_EQ(value.at("nag").as_int64(), 3);
    EXPECT_TRUE(value.at("nag2").is_null());
    EXPECT_EQ(value.at("isWhiteMove").as_bool(), true);
    EXPECT_EQ(std::string(value.at("tags").as_array().at(0).at("name").as_string()), text);
    EXPECT_EQ(json::serialize(value.at("boardAnnotations")), R"({"arrows":[["e2","e4","green"]]})");
  }
  // An empty node list is written as an empty JSON array.
  EXPECT_EQ(games::nodesJsonText({}), "[]");
}

// A game's position index rows as stored, in a stable order.
std::vector<std::string> indexRows(const std::string& gameId) {
  // coalesce turns nulls into -1, so a null and a value never read alike in the text. ORDER BY
  // gives a fixed order for the key, the next move and the main-line flag, so two reads of the
  // same rows compare equal.
  auto rows = database().query(
      "SELECT position_key, collection_id, coalesce(next_move, -1), is_main_line, result, coalesce(year, -1), "
      "coalesce(white_elo, -1), coalesce(black_elo, -1), speed FROM position_index WHERE game_id = $1::bigint "
      "ORDER BY 1, 3, 4",
      {gameId});
  std::vector<std::string> out;
  for (int i = 0; i < rows.rows(); ++i) {
    std::string row;
    // Each row is flattened into the nine selected columns separated by spaces, so a whole row
    // compares as one string.
    for (int c = 0; c < 9; ++c) row += rows.text(i, c) + " ";
    out.push_back(row);
  }
  return out;
}

// The rows an edit left (it writes only those that change) are those a rebuild from the tree makes.
void expectIndexAsRebuilt(const std::string& gameId) {
  // The rows are read before the rebuild and again after it. Any difference means the edit's own
  // writes left rows that a full rebuild would not have made.
  const auto stored = indexRows(gameId);
  // The rebuild replaces the game's rows. Each later check therefore starts from rebuilt rows, so
  // an error in one step is not carried into the next.
  games::reindexGame(database(), gameId, games::loadTree(database(), gameId));
  EXPECT_EQ(stored, indexRows(gameId));
}

TEST(TreeEdits, LocalReplayReachesTheSameTree) {
  TreeGame game;
  // Headers the index copies (an Elo out of its range among them), so that rows an edit adds are
  // checked against those a rebuild makes.
  database().query(
      "UPDATE games SET white = 'Ada', black = 'Bo', result = '1-0', game_date = '1999.05.?" "?', white_elo = 2500, "
      "black_elo = 40000, game_type = 'blitz' WHERE id = $1::bigint",
      {game.gameId});
  // The local list and its starting FEN follow the chess core's result after each step, just as
  // the server's tree follows its answers.
  chess::NodeList local;
  std::optional<std::string> startingFen;
  int counter = 0;
  // Local ids are "-1", "-2" and so on. They come from one counter for the whole replay, so they
  // are never reused, and shape() ignores ids anyway.
  auto fresh = [&] { return "-" + std::to_string(++counter); };
  struct Step {
    std::string op;
    std::vector<std::string> target;
    std::string from = {}, to = {}, pgn = {};
    bool duplicate = false;
  };
  // The steps build on each other. c5 is promoted and then edited and deleted. The merge at e5
  // adds the f4 line, which truncate-before then cuts down to, and the final add plays from the
  // new start that this leaves.
  const std::vector<Step> steps = {
      {"merge", {}, "", "", "{Start} 1. e4 e5 (1... c5 2. Nf3 d6 3. d4) 2. Nf3 Nc6 3. Bb5 {Ruy} a6 4. Ba4 Nf6 5. O-O"},
      {"add", {"e4", "e5", "Nf3", "Nc6"}, "f1", "c4"},
      {"add", {"e4", "e5", "Nf3", "Nc6"}, "f1", "b5", "", true},
      {"promote", {"e4", "c5"}},
      {"annotate", {"e4", "c5", "Nf3"}},
      {"replace", {"e4", "c5", "Nf3"}, "b1", "c3"},
      {"truncate", {"e4", "e5", "Nf3", "Nc6", "Bb5"}},
      {"merge-at", {"e4", "e5"}, "", "", "1. e4 e5 2. f4 exf4 3. Nf3 (3. Bc4) g5"},
      {"delete", {"e4", "c5"}},
      {"truncate-before", {"e4", "e5", "f4"}},
      {"add", {}, "d2", "d4"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.op);
    Answer answer;
    if (s.op == "merge" || s.op == "merge-at") {
      object body{{"pgn", s.pgn}};
      // The outer optional is empty for a plain merge. For merge-at, it holds the local id of the
      // anchor node.
      std::optional<std::optional<std::string>> anchor;
      if (s.op == "merge-at") {
        body["anchorNodeId"] = game.at(s.target);
        anchor = std::optional<std::string>(localId(local, s.target));
      }
      answer = game.post("/merge-pgn", body);
      auto out = chess::mergePgn(local, startingFen, s.pgn, anchor, fresh);
      ASSERT_TRUE(out.ok());
      local = out.value->nodes;
      // The starting FEN is replaced only when the merge returns one, so a merge without one keeps
      // the start that is already set.
      if (out.value->startingFen) startingFen = out.value->startingFen;
    } else if (s.op == "add") {
      object body = move(s.target.empty() ? "" : game.at(s.target), s.from, s.to);
      body["duplicate"] = s.duplicate;
      answer = game.post("/nodes", body);
      chess::AddMoveRequest q{s.target.empty() ? std::nullopt : std::optional(localId(local, s.target)), s.from, s.to,
                              0, s.duplicate, false};
      // The next fresh id is taken before the call and passed in as the new node's id.
      local = chess::addMove(local, startingFen, q, fresh()).value->nodes;
    } else if (s.op == "promote") {
      answer = game.post("/nodes/" + game.at(s.target) + "/promote");
      local = chess::promoteNode(local, localId(local, s.target)).value->nodes;
    } else if (s.op == "annotate") {
      answer = game.send("PATCH", "/nodes/" + game.at(s.target), object{{"nag", 3}, {"commentBefore", "Idea"}});
      chess::AnnotatePatch p;
      p.nag = 3;
      p.commentBefore = std::optional<std::string>("Idea");
      local = chess::annotateNode(local, localId(local, s.target), p).value->nodes;
    } else if (s.op == "replace") {
      answer = game.post("/nodes/" + game.at(s.target) + "/replace", object{{"from", s.from}, {"to", s.to}});
      local = chess::replaceMove(local, startingFen, localId(local, s.target), s.from, s.to, 0).value->nodes;
    } else if (s.op == "truncate") {
      answer = game.post("/nodes/" + game.at(s.target) + "/truncate");
      local = chess::truncateNode(local, localId(local, s.target)).value->nodes;
    } else if (s.op == "truncate-before") {
      answer = game.post("/nodes/" + game.at(s.target) + "/truncate-before");
      auto out = chess::truncateNodeBefore(local, localId(local, s.target));
      local = out.value->nodes;
      // As with merging, only a returned starting FEN replaces the local start. Cutting before a
      // first move keeps the old start.
      if (out.value->startingFen) startingFen = out.value->startingFen;
    } else if (s.op == "delete") {
      answer = game.send("DELETE", "/nodes/" + game.at(s.target));
      local = chess::deleteNode(local, localId(local, s.target)).value->nodes;
    }
    ASSERT_EQ(answer.status, 200) << answer.body;
    // After every step, the server's tree and the local tree must match in shape and in every
    // field that shape() keeps.
    EXPECT_EQ(shape(game.nodes()), shape(games::nodesJson(local)));
    expectIndexAsRebuilt(game.gameId);
  }
  // Both sides agree on whether the game has a starting FEN of its own, which here comes from the
  // truncate-before step.
  EXPECT_EQ(game.record().at("startingFen").is_null(), !startingFen.has_value());
}

// Each edit's answer lists what it did to the list: the records it made and changed (in the list's
// own form, tags included) and the ids it removed. Applied to the list before, they give the list
// after, and every listed record is a real change, so a client can follow without reading again.
TEST(TreeEdits, AnswersListWhatTheEditChanged) {
  const std::string pgn = "1. e4 e5 (1... c5 2. Nf3) 2. Nf3 Nc6 3. Bb5";
  struct Case {
    std::string name, method, path;  // the path's {} is the node reached by `target`
    std::vector<std::string> target;
    json::value body;
    int added, changed, removed;
    bool newStart = false;
  };
  // Promoting c5 changes 6 nodes. c5 and e5 swap index and flag, Nf3 under c5 becomes main line,
  // and Nf3, Nc6 and Bb5 under e5 become variations. Truncate-before Nf3 removes e4, e5, c5 and
  // its Nf3, which makes 4, and renumbers Nf3, Nc6 and Bb5, which makes 3.
  const std::vector<Case> cases = {
      {"add after the last move", "POST", "/nodes", {"e4", "e5", "Nf3", "Nc6", "Bb5"},
       object{{"from", "a7"}, {"to", "a6"}}, 1, 0, 0},
      {"add a variation", "POST", "/nodes", {"e4", "e5", "Nf3", "Nc6"}, object{{"from", "f1"}, {"to", "c4"}}, 1, 0, 0},
      {"add a move that is there", "POST", "/nodes", {"e4", "e5"}, object{{"from", "g1"}, {"to", "f3"}}, 0, 0, 0},
      {"annotate a tagged move", "PATCH", "/nodes/{}", {"e4", "e5"}, object{{"nag", 1}}, 0, 1, 0},
      // A replaced move keeps its id; the moves after it that stay legal get new positions.
      {"replace the last move", "POST", "/nodes/{}/replace", {"e4", "e5", "Nf3", "Nc6", "Bb5"},
       object{{"from", "f1"}, {"to", "c4"}}, 0, 1, 0},
      {"replace a move inside the line", "POST", "/nodes/{}/replace", {"e4", "e5", "Nf3"},
       object{{"from", "b1"}, {"to", "c3"}}, 0, 3, 0},
      {"delete a variation", "DELETE", "/nodes/{}", {"e4", "c5"}, nullptr, 0, 0, 2},
      // Both siblings swap order and main-line flags, and so do the lines under them.
      {"promote a variation", "POST", "/nodes/{}/promote", {"e4", "c5"}, nullptr, 0, 6, 0},
      {"truncate after a move", "POST", "/nodes/{}/truncate", {"e4", "e5", "Nf3"}, nullptr, 0, 0, 2},
      // The move and the line after it are numbered from the new start.
      {"truncate before a move", "POST", "/nodes/{}/truncate-before", {"e4", "e5", "Nf3"}, nullptr, 0, 3, 4, true},
  };
  // The tag is created once, under the shared owner, and is reused by every case's new game.
  std::string tagId;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TreeGame game(pgn);
    if (tagId.empty()) {
      auto tag = call("POST", api("/tags"), object{{"name", "Listed changes"}, {"color", "#22c55e"}}, game.user.token);
      ASSERT_EQ(tag.status, 201) << tag.body;
      tagId = text(tag.json.at("id"));
    }
    // e5 carries the tag in every game, so a changed e5 must be listed with its tags, as the
    // annotate case checks.
    ASSERT_EQ(game.post("/nodes/" + game.at({"e4", "e5"}) + "/tags", object{{"tagId", tagId}}).status, 200);
    const json::array before = game.nodes();
    const std::string target = game.at(c.target);
    std::string path = c.path;
    json::value body = c.body;
    // A path with {} takes the target's id. The add-move path has no {}, so the target goes into
    // the body as parentId instead.
    if (const auto at = path.find("{}"); at != std::string::npos) path.replace(at, 2, target);
    else body.as_object()["parentId"] = target;
    const auto answer = game.send(c.method, path, body);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json::array after = game.nodes();
    const auto& changes = answer.json.at("changes").as_object();
    const auto& added = changes.at("added").as_array();
    const auto& changed = changes.at("changed").as_array();
    const auto& removed = changes.at("removed").as_array();
    EXPECT_EQ(static_cast<int>(added.size()), c.added);
    EXPECT_EQ(static_cast<int>(changed.size()), c.changed);
    EXPECT_EQ(static_cast<int>(removed.size()), c.removed);
    // startingFen is listed only by an edit that moves the game's start, and it must equal the
    // record's new value.
    EXPECT_EQ(changes.contains("startingFen"), c.newStart);
    if (c.newStart) {
      EXPECT_EQ(changes.at("startingFen"), game.record().at("startingFen"));
    }

    std::map<std::string, json::value> byId, expected;
    // Replaying starts from the list before the edit, keyed by id.
    for (const auto& n : before) byId[text(n.at("id"))] = n;
    for (const auto& n : after) expected[text(n.at("id"))] = n;
    for (const auto& id : removed) {
      // Each removed id must have been in the list. erase returning 0 means it was not there.
      EXPECT_EQ(byId.erase(text(id)), 1u) << "removed " << id << " was not in the list";
    }
    for (const auto& n : changed) {
      const std::string id = text(n.at("id"));
      ASSERT_TRUE(byId.contains(id)) << "changed " << id << " was not in the list";
      // A changed record must differ from the one before it, so the list carries no records that
      // did not change.
      EXPECT_NE(byId[id], n) << "listed as changed but the same: " << id;
      byId[id] = n;
    }
    // An added record must have a new id. emplace fails on an id that already exists.
    for (const auto& n : added) EXPECT_TRUE(byId.emplace(text(n.at("id")), n).second) << n;
    // Removals, changes and additions applied to the old list must give exactly the list read
    // after the edit.
    EXPECT_EQ(byId, expected);
  }
}

// An edit writes only the index rows that change; when a row it should remove is not there (rows
// lost to an older build or a hand-made clean-up), the game's rows are all written again from its
// tree instead of adding the new ones to an index that has lost the others.
TEST(TreeEdits, IndexRowsThatWentMissingAreWrittenAgain) {
  TreeGame game("1. e4 e5");
  const std::string e5 = game.at({"e4", "e5"});
  // All of the game's index rows are removed, so the next edit finds none of the rows it would
  // replace.
  database().query("DELETE FROM position_index WHERE game_id = $1::bigint", {game.gameId});
  ASSERT_EQ(game.post("/nodes", move(e5, "g1", "f3")).status, 200);  // replaces the line end after e5
  EXPECT_EQ(indexRows(game.gameId).size(), 4u);  // three moves and the new line end, not only the two added
  // The rows written again must also equal those a rebuild makes, not only be the right number.
  expectIndexAsRebuilt(game.gameId);
}

}  // namespace
}  // namespace vesklar::test
