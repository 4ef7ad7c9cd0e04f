// Offline work against the server: writes sent again under one edit id are applied once and answered
// the same (also when both sends arrive at once), refusals keep no id, replays never land on a game in
// the recycle bin, a batch of tree edits does what the same edits sent one by one do, and a kept
// collection comes down page by page with the same records as the game page reads.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "game_fixtures.h"
#include "stored_games.h"

namespace vesklar::test {
namespace {

namespace json = boost::json;
using json::object;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The game has four moves. The tests expect moves() to list them so that node(0) is e4, node(1) is
// e5 and node(3) is Nc6, which is how the edits below use them.
constexpr const char* kPgn = "[White \"Anna\"]\n[Black \"Bela\"]\n\n1. e4 e5 2. Nf3 Nc6 *";

// A user's collection with one game and a second collection to copy and move into.
struct Desk {
  // Each Desk creates two new collections and stores one game, so every case works on a game of
  // its own while the owner account is shared. The members are initialised in declaration order,
  // and that order matters because game is stored into collection.
  Account user;
  std::string collection, game, target;
  explicit Desk(Account owner)
      : user(std::move(owner)),
        collection(makeCollection(user, "Kept")),
        game(storeGame(collection, kPgn)),
        target(makeCollection(user, "Target")) {}
  // Each call reads the tree again with a request. at() throws if the index is past the last node.
  std::string node(int index) const { return std::string(moves(user, game).at(index).at("id").as_string()); }
};

Account& deskOwner() {
  // This account is made once, on first use, and owns every Desk built with it.
  static Account account = gameUser("Olga Offline");
  return account;
}

// A fresh edit id of the allowed form.
std::string newEditId() {
  // For example, the third id made by process 4242 is "edit-4242-3-abcdefgh", which is 20
  // characters. The fixed suffix keeps even "edit-1-1-abcdefgh" at 17, above the 16-character
  // minimum the malformed-id test probes.
  static int counter = 0;
  return "edit-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-abcdefgh";
}

// An empty editId sends no X-Client-Edit-Id header, and replay adds X-Offline-Replay: 1. The
// user's token is always sent.
Answer send(const Account& user, const std::string& method, const std::string& path, const json::value& body,
            const std::string& editId, bool replay = false) {
  Headers headers;
  if (!editId.empty()) headers.emplace_back("X-Client-Edit-Id", editId);
  if (replay) headers.emplace_back("X-Offline-Replay", "1");
  return call(method, api(path), body, user.token, std::move(headers));
}

// This reads the database directly, bypassing the API, and returns the first column of the first
// row. The ids are passed as text and cast in SQL with $1::bigint.
long long count(const std::string& sql, const std::string& param) {
  return database().query(sql, {param}).integer(0, 0);
}
long long gamesIn(const std::string& collection) {
  return count("SELECT count(*) FROM games WHERE collection_id = $1::bigint", collection);
}
// Rows are counted under this id across all users, which is why the id-per-user test expects 2.
long long keptEdits(const std::string& editId) {
  return count("SELECT count(*) FROM client_edits WHERE edit_id = $1", editId);
}

// One write of each kind a client queues offline, and what grows by one each time it is applied.
struct Write {
  const char* kind;
  // Every field is a function of the Desk because the paths and bodies need ids that exist only
  // once the desk is made. The applied function measures what one application raises by one.
  std::function<std::string(const Desk&)> method, path;
  std::function<json::value(const Desk&)> body;
  std::function<long long(const Desk&)> applied;
};

const std::vector<Write>& writes() {
  static const std::vector<Write> table = {
      {"addMove with duplicate", [](const Desk&) { return "POST"; },
       [](const Desk& d) { return "/games/" + d.game + "/nodes"; },
       [](const Desk& d) { return json::value(object{{"parentId", d.node(0)}, {"from", "e7"}, {"to", "e5"}, {"duplicate", true}}); },
       [](const Desk& d) { return static_cast<long long>(moves(d.user, d.game).size()); }},
      {"merge", [](const Desk&) { return "POST"; }, [](const Desk& d) { return "/games/" + d.game + "/merge-pgn"; },
       [](const Desk&) { return json::value(object{{"pgn", "1. e4 e5 2. Bc4 *"}}); },
       [](const Desk& d) { return static_cast<long long>(moves(d.user, d.game).size()); }},
      {"copy-to", [](const Desk&) { return "POST"; },
       [](const Desk& d) { return "/games/" + d.game + "/copy-to/" + d.target; },
       [](const Desk&) { return json::value(object{}); }, [](const Desk& d) { return gamesIn(d.target); }},
      {"duplicate", [](const Desk&) { return "POST"; }, [](const Desk& d) { return "/games/" + d.game + "/duplicate"; },
       [](const Desk&) { return json::value(object{}); }, [](const Desk& d) { return gamesIn(d.collection); }},
      {"bulk-copy", [](const Desk&) { return "POST"; },
       [](const Desk& d) { return "/collections/" + d.collection + "/bulk-copy"; },
       [](const Desk& d) { return json::value(object{{"gameIds", json::array{d.game}}, {"targetId", d.target}}); },
       [](const Desk& d) { return gamesIn(d.target); }},
      {"bulk-move", [](const Desk&) { return "POST"; },
       [](const Desk& d) { return "/collections/" + d.collection + "/bulk-move"; },
       [](const Desk& d) { return json::value(object{{"gameIds", json::array{d.game}}, {"targetId", d.target}}); },
       [](const Desk& d) { return gamesIn(d.target); }},
      {"attempt", [](const Desk&) { return "POST"; },
       [](const Desk& d) { return "/training/games/" + d.game + "/attempt"; },
       [](const Desk&) { return json::value(object{{"success", true}, {"correctMoves", 4}, {"wrongMoves", 0}}); },
       [](const Desk& d) {
         // coalesce turns "no training record yet" into 0, so the first attempt counts as going
         // from 0 to 1.
         return count("SELECT coalesce(sum(attempts), 0) FROM training_records WHERE game_id = $1::bigint", d.game);
       }},
  };
  return table;
}

TEST(OfflineEdits, AWriteSentTwiceUnderOneIdIsAppliedOnceAndAnsweredTheSame) {
  for (const auto& w : writes()) {
    SCOPED_TRACE(w.kind);
    const Desk desk(deskOwner());
    // The count is read before the first send, so that a second application under the same id
    // would show up as before + 2.
    const long long before = w.applied(desk);
    const std::string id = newEditId();
    const auto first = send(desk.user, w.method(desk), w.path(desk), w.body(desk), id);
    ASSERT_EQ(first.status, 200) << first.body;
    const auto second = send(desk.user, w.method(desk), w.path(desk), w.body(desk), id);
    EXPECT_EQ(second.status, 200);
    // The replayed answer has to match the first answer byte for byte, not just in status.
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(w.applied(desk), before + 1);
    EXPECT_EQ(keptEdits(id), 1);

    // Without an id, or under a new one, the same write is a new edit.
    const auto again = send(desk.user, w.method(desk), w.path(desk), w.body(desk), newEditId());
    EXPECT_EQ(again.status, 200) << again.body;
    // A second merge finds the line already there, and a second bulk move finds the game already
    // moved, so for these two the test checks for a different answer instead of a growing count.
    if (std::string(w.kind) == "merge" || std::string(w.kind) == "bulk-move") {
      EXPECT_NE(again.body, first.body);  // nothing left to merge or move: another answer
    } else {
      EXPECT_EQ(w.applied(desk), before + 2);
    }
  }
}

TEST(OfflineEdits, AKnownIdIsAnsweredBeforeAnyOtherCheck) {
  const Desk desk(deskOwner());
  const std::string id = newEditId();
  const auto first = send(desk.user, "POST", "/games/" + desk.game + "/nodes",
                          object{{"parentId", nullptr}, {"from", "d2"}, {"to", "d4"}}, id);
  ASSERT_EQ(first.status, 200) << first.body;
  // A body that would be refused, and a replay of a game now in the recycle bin: the kept answer.
  ASSERT_EQ(call("DELETE", api("/games/" + desk.game), nullptr, desk.user.token).status, 200);
  // This body would be refused, the flag marks it as a replay, and the game is in the recycle bin.
  // The id alone still returns the kept answer, so id lookup comes before validation and before
  // the bin check.
  const auto resent = send(desk.user, "POST", "/games/" + desk.game + "/nodes", object{{"from", "z9"}}, id, true);
  EXPECT_EQ(resent.status, 200);
  EXPECT_EQ(resent.body, first.body);
}

TEST(OfflineEdits, TwoSendsAtOnceApplyOnceAndTheSecondWaitsForTheFirstsAnswer) {
  const Desk desk(deskOwner());
  const std::size_t before = moves(desk.user, desk.game).size();
  const std::string id = newEditId();
  const object body{{"parentId", desk.node(0)}, {"from", "c7"}, {"to", "c5"}, {"duplicate", true}};

  // The game's row held from here keeps the first send inside its transaction, its id taken; the
  // second then waits on that id. Sessions waiting on a lock show how far each got.
  db::Connection holder(sharedCloud().conninfo()), watcher(sharedCloud().conninfo());
  auto waiting = [&] {
    return watcher
        .query("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = current_database()")
        .integer(0, 0);
  };
  auto waitFor = [&](long long n) {
    // The check polls up to 400 times, 25 ms apart, so for about 10 seconds, and reports whether n
    // sessions were seen waiting on a lock.
    for (int i = 0; i < 400 && waiting() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return waiting() >= n;
  };
  holder.query("BEGIN");
  holder.query("SELECT 1 FROM games WHERE id = $1::bigint FOR UPDATE", {desk.game});
  Answer first, second;
  std::thread a([&] { first = send(desk.user, "POST", "/games/" + desk.game + "/nodes", body, id); });
  // If a wait is never seen, the test still commits below, so both threads finish before the
  // failure is reported.
  const bool firstHeld = waitFor(1);
  std::thread b([&] { second = send(desk.user, "POST", "/games/" + desk.game + "/nodes", body, id); });
  const bool secondHeld = waitFor(2);
  // Committing releases the row. The first send finishes and keeps its answer, and the second
  // send, which was waiting on the same id, returns that answer instead of applying the move
  // again.
  holder.query("COMMIT");
  a.join();
  b.join();
  EXPECT_TRUE(firstHeld && secondHeld) << "the two sends never waited together";
  EXPECT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.body, first.body);
  // Only one c5 node is added even though both sends asked for a duplicate.
  EXPECT_EQ(moves(desk.user, desk.game).size(), before + 1);
}

TEST(OfflineEdits, IdsBelongToTheirUser) {
  const Desk mine(deskOwner()), theirs(gameUser("Tomas Twin"));
  const std::string id = newEditId();
  const object body{{"parentId", nullptr}, {"from", "g1"}, {"to", "f3"}};
  const auto a = send(mine.user, "POST", "/games/" + mine.game + "/nodes", body, id);
  // The same edit id under another user is a separate edit: it is applied to that user's game and
  // kept as a second row.
  const auto b = send(theirs.user, "POST", "/games/" + theirs.game + "/nodes", body, id);
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_NE(a.body, b.body);  // another game's node
  EXPECT_EQ(keptEdits(id), 2);
  EXPECT_NE(findNode(moves(theirs.user, theirs.game), "Nf3", ""), nullptr);
  // Another user's id names nothing of theirs: my game, sent under it by someone else, is not answered.
  const auto stranger = send(theirs.user, "POST", "/games/" + mine.game + "/nodes", body, newEditId());
  EXPECT_EQ(stranger.code(), "game_not_found");
}

TEST(OfflineEdits, ARefusedWriteKeepsNoIdAndTheSameIdWorksOnceItIsRight) {
  struct Refusal {
    const char* what;
    object body;
    int status;
  };
  const std::vector<Refusal> refusals = {
      {"an illegal move (answered)", object{{"parentId", nullptr}, {"from", "e2"}, {"to", "e5"}}, 400},
      {"a square that is none (thrown)", object{{"parentId", nullptr}, {"from", "z9"}, {"to", "e4"}}, 400},
      {"a parent not in the tree", object{{"parentId", "999999999"}, {"from", "e2"}, {"to", "e4"}}, 400},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    const Desk desk(deskOwner());
    const auto nodes = moves(desk.user, desk.game);
    const std::string id = newEditId();
    const auto refused = send(desk.user, "POST", "/games/" + desk.game + "/nodes", r.body, id);
    EXPECT_EQ(refused.status, r.status) << refused.body;
    EXPECT_EQ(keptEdits(id), 0);
    // The whole move list has to be unchanged, not just its length.
    EXPECT_EQ(moves(desk.user, desk.game), nodes);
    // Reusing the refused id with a legal move works and creates a node, which shows that the
    // refusal did not reserve the id.
    const auto right = send(desk.user, "POST", "/games/" + desk.game + "/nodes",
                            object{{"parentId", nullptr}, {"from", "d2"}, {"to", "d4"}}, id);
    EXPECT_EQ(right.status, 200) << right.body;
    EXPECT_EQ(right.json.at("created"), true);
    EXPECT_EQ(keptEdits(id), 1);
  }
}

TEST(OfflineEdits, MalformedIdsAreRefusedAndChangeNothing) {
  const Desk desk(deskOwner());
  const std::string before = storedDataDigest();
  // All of these must be refused with invalid_edit_id: 15 and 65 characters, a space, dots, and
  // non-ASCII bytes.
  for (const std::string& id : {std::string(15, 'a'), std::string(65, 'a'), std::string("with space 123456"),
                               std::string("dots.are.not.allowed"), std::string("caf\xc3\xa9-0123456789abc")}) {
    const auto answer = send(desk.user, "POST", "/games/" + desk.game + "/nodes",
                             object{{"parentId", nullptr}, {"from", "d2"}, {"to", "d4"}}, id);
    EXPECT_EQ(answer.status, 400) << id;
    EXPECT_EQ(answer.code(), "invalid_edit_id") << id;
  }
  // The stored-data digest shows that none of the refused sends changed anything.
  EXPECT_EQ(storedDataDigest(), before);
  // All of these are accepted: the 16 and 64 character bounds, and a mix of letters, digits, '-'
  // and '_'. The attempt route is used because it can be applied again and again to the same game.
  for (const std::string& id : {std::string(16, 'A'), std::string(64, '_'), std::string("a-Z_09-a-Z_09-a-")}) {
    const auto answer = send(desk.user, "POST", "/training/games/" + desk.game + "/attempt",
                             object{{"success", false}, {"correctMoves", 1}, {"wrongMoves", 1}}, id);
    EXPECT_EQ(answer.status, 200) << id << " " << answer.body;
  }
}

TEST(OfflineEdits, AReplayToAGameInTheBinIsRefusedUntilItIsRestored) {
  struct Replayed {
    const char* kind;
    std::function<std::string(const Desk&)> path;
    std::function<object(const Desk&)> body;
    std::function<long long(const Desk&)> applied;
  };
  const std::vector<Replayed> table = {
      {"addMove", [](const Desk& d) { return "/games/" + d.game + "/nodes"; },
       [](const Desk& d) { return object{{"parentId", d.node(1)}, {"from", "g1"}, {"to", "f3"}, {"duplicate", true}}; },
       [](const Desk& d) { return static_cast<long long>(moves(d.user, d.game).size()); }},
      {"attempt", [](const Desk& d) { return "/training/games/" + d.game + "/attempt"; },
       [](const Desk&) { return object{{"success", true}, {"correctMoves", 2}, {"wrongMoves", 0}}; },
       [](const Desk& d) {
         return count("SELECT coalesce(sum(attempts), 0) FROM training_records WHERE game_id = $1::bigint", d.game);
       }},
      {"bulk-move", [](const Desk& d) { return "/collections/" + d.collection + "/bulk-move"; },
       [](const Desk& d) { return object{{"gameIds", json::array{d.game}}, {"targetId", d.target}}; },
       [](const Desk& d) { return gamesIn(d.target); }},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.kind);
    const Desk desk(deskOwner());
    const auto body = r.body(desk);  // node ids read while the game can be read
    const long long before = r.applied(desk);
    ASSERT_EQ(call("DELETE", api("/games/" + desk.game), nullptr, desk.user.token).status, 200);
    const std::string id = newEditId();
    // A replay to a game in the bin is refused with 409 game_deleted. The id is not kept, so the
    // same id can be used again once the game is restored.
    const auto refused = send(desk.user, "POST", r.path(desk), body, id, true);
    EXPECT_EQ(refused.status, 409) << refused.body;
    EXPECT_EQ(refused.code(), "game_deleted");
    EXPECT_EQ(keptEdits(id), 0);
    EXPECT_EQ(r.applied(desk), before);

    // After the restore, the same id and body with the replay flag are applied exactly once.
    ASSERT_EQ(call("POST", api("/games/" + desk.game + "/restore"), object{}, desk.user.token).status, 200);
    const auto applied = send(desk.user, "POST", r.path(desk), body, id, true);
    EXPECT_EQ(applied.status, 200) << applied.body;
    EXPECT_EQ(r.applied(desk), before + 1);
  }
  // A game deleted for good is gone: 404, as for any game the caller cannot see.
  const Desk desk(deskOwner());
  const std::string node = desk.node(0);
  // "?hard=1" deletes the game for good. A replayed comment edit to one of its nodes then gets
  // 404, not game_deleted.
  ASSERT_EQ(call("DELETE", api("/games/" + desk.game + "?hard=1"), nullptr, desk.user.token).status, 200);
  const auto gone = send(desk.user, "PATCH", "/games/" + desk.game + "/nodes/" + node, object{{"commentAfter", "x"}},
                         newEditId(), true);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.code(), "game_not_found");
}


// ---- several tree edits of one game in one request ----

// An edit of a batch: the single route's method and path (under /games/{game}), its body, and the
// temporary id of the node it makes, which later edits name in their path or body.
struct BatchItem {
  // The path is relative to /games/{game}. A null body is left out of the edit, and an empty
  // tempId means the edit makes no node that later edits refer to.
  std::string method, path;
  json::value body;
  std::string tempId;
};

// The list is cleared first and then filled with one new id per item, in order, so editIds[i]
// belongs to the i-th edit and to results[i].
json::object batchBody(const std::vector<BatchItem>& items, std::vector<std::string>& editIds) {
  json::array edits;
  editIds.clear();
  for (const auto& item : items) {
    editIds.push_back(newEditId());
    object edit{{"editId", editIds.back()}, {"method", item.method}, {"path", item.path}};
    if (!item.body.is_null()) edit["body"] = item.body;
    if (!item.tempId.empty()) edit["tempId"] = item.tempId;
    edits.push_back(std::move(edit));
  }
  return object{{"edits", std::move(edits)}};
}

// A batch has no X-Client-Edit-Id header; each edit carries its own id inside the body.
Answer sendBatch(const Account& user, const std::string& game, const json::value& body, bool replay = false) {
  Headers headers;
  if (replay) headers.emplace_back("X-Offline-Replay", "1");
  return call("POST", api("/offline/games/" + game + "/edits"), body, user.token, std::move(headers));
}

// A tree with its server ids replaced by each node's way from the start (its moves' SAN), in that order:
// two games edited the same way compare equal node by node.
json::array byWay(const json::array& nodes) {
  std::map<std::string, const object*> byId;
  for (const auto& n : nodes) byId[std::string(n.at("id").as_string())] = &n.as_object();
  // A node's way is its parent's way followed by its own SAN. For example, a node under e4, e5,
  // Nf3 and Nc6 whose move is Bb5 has the way "e4 e5 Nf3 Nc6 Bb5".
  std::function<std::string(const object&)> way = [&](const object& n) {
    const auto& parent = n.at("parentId");
    const std::string san(n.at("moveSan").as_string());
    return parent.is_null() ? san : way(*byId.at(std::string(parent.as_string()))) + " " + san;
  };
  // Keying by way sorts the output by way text, not by server order, so two trees compare equal
  // when they have the same moves with the same data.
  std::map<std::string, object> out;
  for (const auto& n : nodes) {
    object copy = n.as_object();
    copy.erase("id");
    copy.erase("parentId");
    out[way(n.as_object())] = std::move(copy);
  }
  json::array sorted;
  for (auto& [w, n] : out) sorted.push_back(object{{"way", w}, {"node", std::move(n)}});
  return sorted;
}

// The edits the game page makes, several naming a node an earlier one made: moves, a comment, a
// variation, a promotion, a trim, a replaced move, a deletion and a pasted line.
std::vector<BatchItem> pageEdits(const Desk& d) {
  // The temporary ids are negative numbers written as text, and they stand in paths and in
  // parentId fields. Node -1005 is made and then deleted within the same list.
  const std::string G = "/games/" + d.game, e5 = d.node(1);
  return {
      {"POST", G + "/nodes", object{{"parentId", d.node(3)}, {"from", "f1"}, {"to", "b5"}}, "-1001"},
      {"POST", G + "/nodes", object{{"parentId", "-1001"}, {"from", "a7"}, {"to", "a6"}}, "-1002"},
      {"PATCH", G + "/nodes/-1002", object{{"commentAfter", "Morphy"}, {"nag", 1}}, ""},
      {"POST", G + "/nodes", object{{"parentId", d.node(3)}, {"from", "f1"}, {"to", "c4"}}, "-1003"},
      {"POST", G + "/nodes", object{{"parentId", "-1003"}, {"from", "f8"}, {"to", "c5"}}, "-1004"},
      {"POST", G + "/nodes/-1003/promote", nullptr, ""},
      {"POST", G + "/nodes/-1004/truncate", nullptr, ""},
      {"POST", G + "/nodes/-1002/replace", object{{"from", "g8"}, {"to", "f6"}}, ""},
      {"POST", G + "/merge-pgn", object{{"pgn", "1. e4 e5 2. Nf3 Nc6 3. d4 exd4 *"}}, ""},
      {"POST", G + "/nodes", object{{"parentId", e5}, {"from", "b1"}, {"to", "c3"}}, "-1005"},
      {"DELETE", G + "/nodes/-1005", nullptr, ""},
  };
}

// The same edits one request each, temporary ids replaced as the client does once answered.
std::vector<Answer> sendOneByOne(const Desk& d, const std::vector<BatchItem>& items,
                                 const std::vector<std::string>& editIds) {
  std::map<std::string, std::string> ids;
  // Every occurrence of each known temporary id is replaced in the text. A body is serialised,
  // mapped and parsed again, so a temporary id inside a field value is replaced too.
  auto mapped = [&ids](std::string text) {
    for (const auto& [temp, id] : ids)
      for (std::size_t at; (at = text.find(temp)) != std::string::npos;) text.replace(at, temp.size(), id);
    return text;
  };
  std::vector<Answer> answers;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    const json::value body = item.body.is_null() ? json::value(nullptr) : json::parse(mapped(json::serialize(item.body)));
    answers.push_back(send(d.user, item.method, mapped(item.path), body, editIds[i]));
    // A temporary id is recorded only when the edit that makes it succeeds; otherwise later edits
    // are sent with the temporary id unchanged.
    if (!item.tempId.empty() && answers.back().status == 200)
      ids[item.tempId] = std::string(answers.back().json.at("id").as_string());
  }
  return answers;
}

TEST(OfflineEditBatch, ABatchDoesWhatTheSameEditsSentOneByOneDo) {
  // Both desks hold the same game, so after the same edits their trees can be compared by way even
  // though the server ids differ.
  const Desk batched(deskOwner()), single(deskOwner());
  const auto items = pageEdits(batched);
  std::vector<std::string> editIds;
  const object body = batchBody(items, editIds);
  const auto answer = sendBatch(batched.user, batched.game, body);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto& results = answer.json.at("results").as_array();
  ASSERT_EQ(results.size(), items.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Results come back in batch order, each echoing its edit id, and every edit is kept under
    // that id.
    EXPECT_EQ(results[i].at("editId"), json::value(editIds[i]));
    EXPECT_EQ(results[i].at("status"), 200) << i << " " << json::serialize(results[i]);
    EXPECT_EQ(keptEdits(editIds[i]), 1) << i;
  }

  std::vector<std::string> singleIds;
  // Fresh ids are used here, so the one-by-one sends cannot be answered from what the batch kept.
  for (std::size_t i = 0; i < items.size(); ++i) singleIds.push_back(newEditId());
  const auto answers = sendOneByOne(single, pageEdits(single), singleIds);
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].status, 200) << i << " " << answers[i].body;
  EXPECT_EQ(byWay(moves(batched.user, batched.game)), byWay(moves(single.user, single.game)));

  // Each answer was kept under its edit id as a single send keeps it: sent again alone (an answer lost
  // on the way), the batch's edits answer the same and change nothing.
  const auto tree = moves(batched.user, batched.game);
  // The batch's own ids are sent again alone, and the temporary ids are mapped through the kept
  // answers. Each answer has to equal the body stored in the batch result, and the tree must not
  // change.
  const auto resent = sendOneByOne(batched, items, editIds);
  for (std::size_t i = 0; i < resent.size(); ++i) EXPECT_EQ(resent[i].json, results[i].at("body")) << i;
  EXPECT_EQ(moves(batched.user, batched.game), tree);
}

TEST(OfflineEditBatch, ARepeatedBatchIsAppliedOnceAndAnsweredTheSame) {
  const Desk desk(deskOwner());
  const std::string G = "/games/" + desk.game;
  std::vector<std::string> editIds;
  const object body = batchBody({{"POST", G + "/nodes", object{{"parentId", desk.node(3)}, {"from", "d2"}, {"to", "d4"}}, "-7"},
                                 {"POST", G + "/nodes", object{{"parentId", "-7"}, {"from", "e5"}, {"to", "d4"}}, ""}},
                                editIds);
  const auto first = sendBatch(desk.user, desk.game, body);
  ASSERT_EQ(first.status, 200) << first.body;
  const auto tree = moves(desk.user, desk.game);
  // The count is 6: the four stored moves, d4 after Nc6, and exd4 made under the temporary id
  // "-7".
  EXPECT_EQ(tree.size(), 6u);
  const auto again = sendBatch(desk.user, desk.game, body, true);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.json, first.json);
  EXPECT_EQ(moves(desk.user, desk.game), tree);
  // Kept answers come first, as for a single send: also once the game is in the recycle bin.
  ASSERT_EQ(call("DELETE", api(G), nullptr, desk.user.token).status, 200);
  // Even after the game is deleted, the replayed batch is answered from its kept edits rather than
  // refused with game_deleted.
  EXPECT_EQ(sendBatch(desk.user, desk.game, body, true).json, first.json);
}

TEST(OfflineEditBatch, AfterARefusalTheRestIsNotAppliedAndKeepsNoId) {
  const Desk desk(deskOwner());
  const std::string G = "/games/" + desk.game;
  const auto before = moves(desk.user, desk.game);
  std::vector<std::string> editIds;
  const object body = batchBody({{"PATCH", G + "/nodes/" + desk.node(0), object{{"commentAfter", "Best by test"}}, ""},
                                 {"POST", G + "/nodes", object{{"parentId", desk.node(3)}, {"from", "e2"}, {"to", "e5"}}, "-8"},
                                 {"PATCH", G + "/nodes/-8", object{{"commentAfter", "never"}}, ""},
                                 {"POST", G + "/nodes/" + desk.node(1) + "/truncate", nullptr, ""}},
                                editIds);
  const auto answer = sendBatch(desk.user, desk.game, body);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto& results = answer.json.at("results").as_array();
  ASSERT_EQ(results.size(), 4u);
  // The first edit stays applied: the comment is still on node(0) below, so edits before a refusal
  // are not undone.
  EXPECT_EQ(results[0].at("status"), 200);
  EXPECT_EQ(results[1].at("status"), 400);
  EXPECT_EQ(results[1].at("body").at("code"), "illegal_move") << json::serialize(results[1]);
  for (std::size_t i = 2; i < 4; ++i) {
    // After the refused edit, the rest are marked notApplied and carry no status. The refused edit
    // and the ones after it keep no id.
    EXPECT_EQ(results[i].at("notApplied"), true) << i;
    EXPECT_FALSE(results[i].as_object().contains("status")) << i;
  }
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(keptEdits(editIds[i]), 0) << i;
  const auto after = moves(desk.user, desk.game);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.at(0).at("commentAfter"), "Best by test");
}

TEST(OfflineEditBatch, OnlyTheGamesEditorMayAndNeverOnAGameInTheBin) {
  const Desk desk(deskOwner());
  const std::string G = "/games/" + desk.game;
  // Each call builds a new body with new edit ids, so no send can be answered from an earlier one.
  const auto makeBody = [&] {
    std::vector<std::string> ids;
    return batchBody({{"PATCH", G + "/nodes/" + desk.node(0), object{{"commentAfter", "x"}}, ""},
                      {"POST", G + "/nodes/" + desk.node(3) + "/truncate", nullptr, ""}},
                     ids);
  };
  const Account stranger = gameUser("Stan Stranger"), reader = gameUser("Rosa Reader");
  grant(desk.collection, reader, "reader");
  const std::string before = storedDataDigest();
  EXPECT_EQ(sendBatch(stranger, desk.game, makeBody()).code(), "game_not_found");
  // A stranger gets game_not_found and a reader gets read_only. The digest shows that neither
  // changed anything.
  EXPECT_EQ(sendBatch(reader, desk.game, makeBody()).code(), "read_only");
  EXPECT_EQ(storedDataDigest(), before);

  ASSERT_EQ(call("DELETE", api(G), nullptr, desk.user.token).status, 200);
  const auto tree = moves(desk.user, desk.game);
  // For a game in the bin, the batch itself answers 200. The first edit's result is 409
  // game_deleted and the next edit is notApplied.
  const auto replayed = sendBatch(desk.user, desk.game, makeBody(), true);
  ASSERT_EQ(replayed.status, 200) << replayed.body;
  const auto& results = replayed.json.at("results").as_array();
  EXPECT_EQ(results.at(0).at("status"), 409);
  EXPECT_EQ(results.at(0).at("body").at("code"), "game_deleted");
  EXPECT_EQ(results.at(1).at("notApplied"), true);
  EXPECT_EQ(moves(desk.user, desk.game), tree);
}

TEST(OfflineEditBatch, MalformedBatchesAreRefusedWholeAndChangeNothing) {
  const Desk desk(deskOwner()), other(deskOwner());
  const std::string G = "/games/" + desk.game, n = desk.node(0);
  const auto edit = [](const std::string& method, const std::string& path) {
    return object{{"editId", newEditId()}, {"method", method}, {"path", path}, {"body", object{{"commentAfter", "x"}}}};
  };
  json::array tooMany;
  // 201 edits is one more than a batch may hold, and it must be refused with too_many_edits.
  for (int i = 0; i < 201; ++i) tooMany.push_back(edit("PATCH", G + "/nodes/" + n));
  struct Case {
    const char* what;
    json::value body;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"no list", object{{"edits", object{}}}, "invalid_edit_batch"},
      {"an edit that is no object", object{{"edits", json::array{edit("PATCH", G + "/nodes/" + n), 42}}}, "invalid_edit_batch"},
      {"no edit id", object{{"edits", json::array{object{{"method", "PATCH"}, {"path", G + "/nodes/" + n}}}}}, "invalid_edit_id"},
      {"a short edit id", object{{"edits", json::array{object{{"editId", "short"}, {"method", "PATCH"}, {"path", G + "/nodes/" + n}}}}},
       "invalid_edit_id"},
      {"another game", object{{"edits", json::array{edit("PATCH", "/games/" + other.game + "/nodes/" + other.node(0))}}},
       "invalid_edit_batch"},
      {"a write that is no tree edit", object{{"edits", json::array{edit("POST", G + "/duplicate")}}}, "invalid_edit_batch"},
      {"clocks made text", object{{"edits", json::array{edit("POST", G + "/clocks-to-text")}}}, "invalid_edit_batch"},
      {"a read", object{{"edits", json::array{edit("GET", G + "/moves")}}}, "invalid_edit_batch"},
      {"the wrong method", object{{"edits", json::array{edit("PUT", G + "/nodes/" + n)}}}, "invalid_edit_batch"},
      {"a path that climbs", object{{"edits", json::array{edit("PATCH", G + "/nodes/../../collections/1")}}}, "invalid_edit_batch"},
      {"a node that is no id", object{{"edits", json::array{edit("PATCH", G + "/nodes/x1")}}}, "invalid_edit_batch"},
      {"a body that is no object",
       object{{"edits", json::array{object{{"editId", newEditId()}, {"method", "PATCH"}, {"path", G + "/nodes/" + n}, {"body", "x"}}}}},
       "invalid_edit_batch"},
      {"a made node that is no temporary id",
       object{{"edits", json::array{object{{"editId", newEditId()}, {"method", "POST"}, {"path", G + "/nodes"}, {"tempId", "12"}}}}},
       "invalid_edit_batch"},
      {"a valid edit before a bad one", object{{"edits", json::array{edit("PATCH", G + "/nodes/" + n), edit("POST", G + "/x")}}},
       "invalid_edit_batch"},
      {"201 edits", object{{"edits", tooMany}}, "too_many_edits"},
  };
  const std::string before = storedDataDigest();
  for (const auto& c : cases) {
    const auto answer = sendBatch(desk.user, desk.game, c.body);
    EXPECT_EQ(answer.status, 400) << c.what << ": " << answer.body.substr(0, 200);
    EXPECT_EQ(answer.code(), c.code) << c.what;
  }
  EXPECT_EQ(storedDataDigest(), before);
  // The server's own body limit holds for a batch too.
  const auto huge = sendBatch(desk.user, desk.game,
                              object{{"edits", json::array{object{{"editId", newEditId()}, {"method", "POST"},
                                                                  {"path", G + "/merge-pgn"},
                                                                  {"body", object{{"pgn", std::string(3 << 20, ' ')}}}}}}});
  EXPECT_EQ(huge.status, 413);
  EXPECT_EQ(storedDataDigest(), before);
}

json::value getJson(const Account& user, const std::string& path) {
  // A non-200 answer is recorded as a failure, but its JSON is still returned so the caller can go
  // on checking.
  const auto answer = call("GET", api(path), nullptr, user.token);
  EXPECT_EQ(answer.status, 200) << path << " " << answer.body;
  return answer.json;
}

TEST(OfflineDownload, PagesGiveEveryGameInIdOrderWithTheRecordsTheGamePageReads) {
  const Account owner = gameUser("Paula Pages");
  const std::string collection = makeCollection(owner, "Pages");
  std::vector<std::string> ids;
  for (const char* moves : {"1. e4 e5 *", "1. d4 d5 2. c4 *", "1. c4 *", "1. Nf3 d5 *", "1. f4 *"})
    ids.push_back(storeGame(collection, std::string("[White \"W\"]\n[Black \"B\"]\n\n") + moves));
  // A game with no moves at all is included, so downloading has to handle an empty tree. ids keeps
  // the order in which the games were made.
  const std::string empty = makeGame(collection);  // no tree at all
  ids.push_back(empty);
  ASSERT_EQ(call("DELETE", api("/games/" + ids[1]), nullptr, owner.token).status, 200);  // in the bin: still comes
  // The tag is inserted directly with SQL and then attached to the first node of the first game,
  // so the download's moves have to carry tags.
  const std::string tag = database()
                              .query("INSERT INTO move_tags (user_id, name, color) VALUES ($1::bigint, 'Key', '#f00') "
                                     "RETURNING id",
                                     {owner.id})
                              .text(0, 0);
  const std::string tagged = std::string(moves(owner, ids[0]).at(0).at("id").as_string());
  ASSERT_EQ(call("POST", api("/games/" + ids[0] + "/nodes/" + tagged + "/tags"), object{{"tagId", tag}}, owner.token).status,
            200);

  std::vector<std::string> seen;
  std::string after;
  int pages = 0;
  // With limit=2, six games come in three pages of two. nextAfterId is null on the last page, and
  // the guard of 10 pages stops a paging that never ends.
  do {
    const auto page = getJson(owner, "/offline/collections/" + collection + "/games?limit=2" +
                                         (after.empty() ? "" : "&afterId=" + after))
                          .as_object();
    ++pages;
    EXPECT_EQ(page.at("total"), 6);
    EXPECT_LE(page.at("games").as_array().size(), 2u);
    for (const auto& g : page.at("games").as_array()) {
      const std::string id(g.at("detail").at("id").as_string());
      seen.push_back(id);
      // Each downloaded record has to be identical to the single-game detail and moves reads.
      EXPECT_EQ(g.at("detail"), getJson(owner, "/games/" + id)) << id;
      EXPECT_EQ(g.at("moves"), getJson(owner, "/games/" + id + "/moves")) << id;
    }
    after = page.at("nextAfterId").is_null() ? "" : std::string(page.at("nextAfterId").as_string());
  } while (!after.empty() && pages < 10);
  EXPECT_EQ(seen, ids);
  EXPECT_EQ(pages, 3);

  // The default page holds them all and says there is nothing more.
  const auto whole = getJson(owner, "/offline/collections/" + collection + "/games").as_object();
  EXPECT_EQ(whole.at("games").as_array().size(), 6u);
  EXPECT_TRUE(whole.at("nextAfterId").is_null());
  // The deleted game, second in the list, is included with deletedAt set.
  EXPECT_FALSE(whole.at("games").at(1).at("detail").at("deletedAt").is_null());
  EXPECT_TRUE(whole.at("games").at(0).at("detail").at("deletedAt").is_null());
  EXPECT_EQ(whole.at("games").at(0).at("moves").at(0).at("tags").at(0).at("id"), json::value(tag));

  // A reader may download; a stranger finds nothing; values that mean nothing are refused.
  const Account reader = gameUser("Rita Reader"), stranger = gameUser("Sam Stranger");
  grant(collection, reader, "reader");
  // limit=200 is accepted, while limit=201 below is refused.
  EXPECT_EQ(getJson(reader, "/offline/collections/" + collection + "/games?limit=200").at("games").as_array().size(), 6u);
  EXPECT_EQ(call("GET", api("/offline/collections/" + collection + "/games"), nullptr, stranger.token).code(),
            "collection_not_found");
  // These are refused: limits out of range or not whole numbers, a negative or non-numeric
  // afterId, and a 20-digit afterId that is beyond the range of a 64-bit integer.
  for (const std::string query : {"limit=0", "limit=201", "limit=abc", "limit=1.5", "afterId=-1", "afterId=x",
                                  "afterId=99999999999999999999"}) {
    const auto answer = call("GET", api("/offline/collections/" + collection + "/games?" + query), nullptr, owner.token);
    EXPECT_EQ(answer.status, 400) << query;
    EXPECT_EQ(answer.code(), "invalid_parameter") << query;
  }
}

// The records name the role the caller has however it was given, so that a client editing a kept
// game offline knows whether it may: directly, through a coaching relation, through a group.
TEST(OfflineDownload, RecordsNameTheRoleHoweverItWasGiven) {
  const Account coach = gameUser("Marc Coach"), student = gameUser("Nuria Student"), member = gameUser("Oriol Member");
  const std::string collection = makeCollection(coach, "Coached");
  const std::string game = storeGame(collection, kPgn);
  db::Connection& db = database();
  // The coaching relation, its share, the group, the membership and the group's collection are
  // written directly with SQL, with no API routes involved.
  const std::string relation =
      db.query("INSERT INTO coaching_relations (coach_id, student_id, status) VALUES ($1::bigint, $2::bigint, "
               "'accepted') RETURNING id",
               {coach.id, student.id})
          .text(0, 0);
  db.query("INSERT INTO coaching_shares (relation_id, collection_id, user_id, shared_by, role) "
           "VALUES ($1::bigint, $2::bigint, $3::bigint, $4::bigint, 'editor')",
           {relation, collection, student.id, coach.id});
  const std::string group =
      db.query("INSERT INTO training_groups (owner_id, name) VALUES ($1::bigint, 'Club') RETURNING id", {coach.id})
          .text(0, 0);
  db.query("INSERT INTO group_members (group_id, user_id, role, status) VALUES ($1::bigint, $2::bigint, 'reader', "
           "'accepted')",
           {group, member.id});
  db.query("INSERT INTO group_collections (group_id, collection_id) VALUES ($1::bigint, $2::bigint)", {group, collection});
  // Each account is checked twice: once through the game read and once through the downloaded
  // record, which both have to name the same role.
  for (const auto& [who, role] : {std::pair{&coach, "admin"}, std::pair{&student, "editor"}, std::pair{&member, "reader"}}) {
    EXPECT_EQ(getJson(*who, "/games/" + game).at("role"), json::value(role)) << who->email;
    const auto page = getJson(*who, "/offline/collections/" + collection + "/games").as_object();
    EXPECT_EQ(page.at("games").at(0).at("detail").at("role"), json::value(role)) << who->email;
  }
}

}  // namespace
}  // namespace vesklar::test
