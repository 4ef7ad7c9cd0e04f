// Bodies and path ids no client should send, against the writing routes of each family: every one
// is refused with a 4xx and a code, quickly, and leaves the stored data as it was. Every writing route
// of the router is in a table here or listed with the reason it is not.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data_digest.h"
#include "desktop.h"
#include "game_fixtures.h"
#include "route_table.h"
#include "security/crypto.h"
#include "vesklar/chess/game.h"
#include "stored_games.h"
#include "support.h"

namespace vesklar::test {
namespace {

// What a member holds, and so which values are wrong for it.
enum class Kind {
  Name,  // a short text: a name, colour, address
  Text,  // a longer text: a comment, PGN
  Word,  // one of a few fixed words
  Id,    // an id (string or integer)
  Ids,   // a list of ids
  Flag,  // a boolean
  Count, // a whole number in a small range: a rating
};

// JSON texts written as they are into a body (so invalid UTF-8 and out-of-range numbers reach the server).
std::vector<std::string> wrongValues(Kind kind) {
  const std::string invalidUtf8 = "\"a\xff\xfe\xc3(b\"";
  // A Name-only value of 100,000 characters: the test expects a short-text member to refuse a
  // value this long, while a Text member such as a comment or PGN may legitimately hold one.
  const std::string hugeName = "\"" + std::string(100'000, 'n') + "\"";
  // Shared by Name and Text: a number, a boolean, an object, an array, a number beyond the range
  // of a double, and a string that is not valid UTF-8; none of these is usable as text.
  const std::vector<std::string> notText = {"42", "true", "{}", "[1]", "1e400", invalidUtf8};
  // Each value becomes one call per member of that kind: 7 for Name, 6 for Text, 5 for Word, 11
  // for Id, 8 for Ids, 4 for Flag and 10 for Count.
  switch (kind) {
    case Kind::Name: {
      auto out = notText;
      out.push_back(hugeName);
      return out;
    }
    case Kind::Text: return notText;
    // Wrong types, plus a well-formed string that matches none of the route's fixed words, so a
    // route that only checks the type is still caught.
    case Kind::Word: return {"42", "{}", "[\"x\"]", "\"no such word\"", invalidUtf8};
    case Kind::Id:
      // Ids may come as strings or integers, so a string is wrong here by its content: letters,
      // zero, a negative, a fraction, a number past 64 bits, a number past double range, a
      // path-like string and an SQL-like string.
      return {"\"abc\"", "-1", "0", "1.5", "99999999999999999999", "1e400", "\"../../etc/passwd\"", "{}", "[]",
              "\"1; DROP TABLE games\"", invalidUtf8};
    case Kind::Ids:
      // A string where a list belongs, an object, and lists whose single element is wrong in one
      // of the ways an Id can be.
      return {"\"1\"", "[{}]", "[\"abc\"]", "[-1]", "[99999999999999999999]", "[1.5]", "{}", invalidUtf8};
    case Kind::Flag: return {"\"yes\"", "{}", "[true]", invalidUtf8};
    case Kind::Count:
      // Includes plus and minus 1e300, which still fit in a double but lie far outside any small
      // count, and 99999999999999999999, which does not fit in a 64-bit integer.
      return {"\"x\"", "-1", "1.5", "1e300", "-1e300", "99999999999999999999", "true", "{}", "[1]", invalidUtf8};
  }
  // Reached only for a value outside the seven enumerators, because every case of the switch
  // returns.
  return {};
}

// Whole bodies wrong before any member is read.
std::vector<std::pair<std::string, std::string>> wrongBodies() {
  // The key "a" repeated 10,000 times around the number 1: well-formed JSON, but nested far deeper
  // than any body a client builds, so it probes how the parser handles depth rather than syntax.
  std::string deep;
  for (int i = 0; i < 10'000; ++i) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < 10'000; ++i) deep += "}";
  // 10,000 opening brackets followed by 10,000 closing ones: also well-formed, testing depth
  // without any keys.
  std::string deepArray = std::string(10'000, '[') + std::string(10'000, ']');
  // Each pair is a label for the failure message plus the body. The list covers valid JSON whose
  // top level is not an object, an object cut off after its first key, the two deep nestings, and
  // a key that is not valid UTF-8.
  return {{"an array", "[]"},
          {"a string", "\"text\""},
          {"a number", "42"},
          {"null", "null"},
          {"a cut body", "{\"name\":"},
          {"10,000 nested objects", deep},
          {"10,000 nested arrays", deepArray},
          {"invalid UTF-8 in a key", "{\"na\xffme\":1}"}};
}

// One writing route to probe. Any digit run in path is treated as an id place and replaced with
// each wrong id in turn, so paths must carry their ids as digits and have no other digits.
struct Target {
  std::string method;
  std::string path;  // under /api
  std::string base;  // a body the route accepts, members spoilt one at a time
  // Each member is spoilt on its own with every wrong value of its Kind. A member absent from base
  // is added instead, so optional members are probed too; an empty list leaves only whole bodies
  // and path ids.
  std::vector<std::pair<std::string, Kind>> members;
};

// Serialises `base` with `member` set to the raw JSON text `value`.
std::string withMember(const std::string& base, const std::string& member, const std::string& value) {
  // base must parse as a JSON object; as_object throws for any other top-level value, and that
  // would abort the test.
  auto object = boost::json::parse(base).as_object();
  // A placeholder is written rather than value itself, because value may be text a JSON library
  // cannot hold (invalid UTF-8, 1e400). The raw text is swapped in after serialising.
  object[member] = "\x01marker\x01";
  std::string text = boost::json::serialize(object);
  const std::string marker = "\"\\u0001marker\\u0001\"";
  // Splices the raw value text in place of the quoted placeholder, leaving the rest of the
  // serialised object as it was.
  return text.replace(text.find(marker), marker.size(), value);
}

// Ids no path should carry.
const std::vector<std::string> wrongIds = {"abc", "-1", "0", "99999999999999999999", "1e3", "..%2F..%2Fetc", "%00"};

// Where the calls go: the shared cloud, or a desktop's local server, with a digest of its data.
struct Place {
  // Turns a path under /api into the full URL a request is sent to.
  std::function<std::string(const std::string&)> api;
  // Digest of the place's stored data; two equal digests are what the tests take to mean nothing
  // changed.
  std::function<std::string()> digest;
};
// The shared cloud: URLs come from api() and the digest from storedDataDigest(), both called
// afresh on every use.
Place sharedCloudPlace() {
  return {[](const std::string& path) { return api(path); }, [] { return storedDataDigest(); }};
}

// Sends a body no client should send as `caller`: a 4xx with a code is expected.
void expectRefused(const Place& place, const std::string& token, const std::string& method, const std::string& path,
                   const std::string& body, const std::string& what) {
  // callRaw sends the body exactly as given, so malformed text is never re-encoded. The token goes
  // in a bearer header, and every body is labelled JSON, even when it is not.
  const auto answer =
      callRaw(method, place.api(path), body, {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
  // Passes only for a status from 400 to 499 together with a non-empty error code; a 2xx, a 5xx or
  // a bare 4xx all fail. The message shows at most 200 characters of the answer, since bodies can
  // be large.
  EXPECT_TRUE(answer.status >= 400 && answer.status < 500 && !answer.code().empty())
      << method << " " << path << " with " << what << ": " << answer.status << " " << answer.body.substr(0, 200);
}
// Shorthand used by tests that run against the shared cloud with a caller's own token.
void expectRefused(const Account& caller, const std::string& method, const std::string& path, const std::string& body,
                   const std::string& what) {
  expectRefused(sharedCloudPlace(), caller.token, method, path, body, what);
}

// Every target with wrong whole bodies, each member spoilt in each way and each path id wrong, as the
// holder of `token`; checks after each target that nothing changed. Gives the data's digest at the end.
std::string refuseEveryWrongInput(const std::vector<Target>& targets, const std::string& token, const Place& place) {
  // Taken once before the first target; after that, each target is compared against the digest
  // left by the target before it.
  std::string before = place.digest();
  // Per target: the 8 wrong whole bodies, each member with each wrong value of its kind, and the 7
  // wrong ids in each id place. Example: PATCH /collections/11 with name (7 values) and isStarred
  // (4) gives 8 + 7 + 4 + 7 = 26 calls.
  for (const auto& t : targets) {
    for (const auto& [what, body] : wrongBodies()) expectRefused(place, token, t.method, t.path, body, what);
    // The failure label keeps only the first 40 characters of a value; otherwise the
    // 100,000-character name would flood the message.
    for (const auto& [member, kind] : t.members)
      for (const auto& value : wrongValues(kind))
        expectRefused(place, token, t.method, t.path, withMember(t.base, member, value),
                      member + " = " + value.substr(0, 40));
    // The same call with a wrong id in each id place of its path.
    for (std::size_t at = t.path.find_first_of("0123456789"); at != std::string::npos;) {
      // End of the digit run: the first non-digit after it, or npos when the id closes the path.
      const std::size_t end = t.path.find_first_not_of("0123456789", at);
      // Length of the run. Example: for /collections/11/sort, at is 13, end is 15 and length is 2.
      // /games/13/nodes/14 has two id places, each replaced while the other keeps its good id.
      const std::size_t length = (end == std::string::npos ? t.path.size() : end) - at;
      // Each wrong id is sent with the good base body, so any refusal can only come from the path.
      // replace works on a copy, which keeps t.path intact for the next search.
      for (const auto& id : wrongIds)
        expectRefused(place, token, t.method, std::string(t.path).replace(at, length, id), t.base, "the id " + id);
      // Resumes the search after the run just handled. A path with no digits, such as /sync/push,
      // never enters the loop.
      at = end == std::string::npos ? end : t.path.find_first_of("0123456789", end);
    }
    // Checked once per target, not per call, so a change is pinned on the target whose refusals
    // caused it.
    const std::string after = place.digest();
    EXPECT_EQ(after, before) << t.method << " " << t.path << " changed data on a refused call";
    before = after;  // one fault is reported once
  }
  // Callers compare this with a later digest, or a later run starts from it, as the student run
  // does after the coach run.
  return before;
}
// Runs against the shared cloud with the caller's token.
std::string refuseEveryWrongInput(const std::vector<Target>& targets, const Account& caller) {
  return refuseEveryWrongInput(targets, caller.token, sharedCloudPlace());
}

// The ids a family's targets name.
struct FamilyIds {
  // Rows the first test creates, all kept as strings because they are pasted into paths and JSON
  // bodies. The field order matters, because the targets are built by positional initialisation.
  std::string collection, second, game, node, repertoire, task, lessons, lesson, otherEmail, moveTag, collectionTag;
};

// C is the collection prefix and G the game prefix. Ids from f appear in paths, where their digits
// make id places, and in bodies as quoted strings. The second collection is the target of copies,
// moves and sends.
std::vector<Target> familyTargets(const FamilyIds& f) {
  const std::string C = "/collections/" + f.collection, G = "/games/" + f.game;
  // Each member's Kind picks values that this route cannot take. For example, bulk-update's data
  // and a new game's nodes are probed as Word, and offline edits and exercise moves as Ids, so
  // every value sent is one the test expects to be refused.
  return {
      {"POST", "/collections", R"({"name":"Fresh"})",
       {{"name", Kind::Name}, {"shortName", Kind::Name}, {"description", Kind::Text}, {"uses", Kind::Ids}}},
      {"PATCH", C, R"({"name":"Renamed"})", {{"name", Kind::Name}, {"isStarred", Kind::Flag}}},
      {"PATCH", C + "/sort", R"({"sortBy":"white"})", {{"sortBy", Kind::Word}}},
      {"PATCH", C + "/active", R"({"active":false})", {{"active", Kind::Flag}}},
      {"POST", C + "/access", R"({"email":")" + f.otherEmail + R"(","role":"reader"})",
       {{"email", Kind::Name}, {"role", Kind::Word}}},
      {"POST", C + "/transfer", R"({"mode":"copy","targetId":")" + f.second + "\"}",
       {{"mode", Kind::Word}, {"targetId", Kind::Id}}},
      {"POST", C + "/bulk-delete", R"({"gameIds":[")" + f.game + "\"]}", {{"gameIds", Kind::Ids}}},
      {"POST", C + "/bulk-move", R"({"gameIds":[")" + f.game + R"("],"targetId":")" + f.second + "\"}",
       {{"gameIds", Kind::Ids}, {"targetId", Kind::Id}}},
      {"POST", C + "/bulk-copy", R"({"gameIds":[")" + f.game + R"("],"targetId":")" + f.second + "\"}",
       {{"gameIds", Kind::Ids}, {"targetId", Kind::Id}}},
      {"POST", C + "/bulk-update", R"({"gameIds":[")" + f.game + R"("],"data":{"event":"Club"}})",
       {{"gameIds", Kind::Ids}, {"data", Kind::Word}}},
      {"POST", C + "/check-duplicates", R"({"apply":false})", {{"apply", Kind::Flag}}},
      {"POST", C + "/compute-eco", R"({"overwrite":false})", {{"overwrite", Kind::Flag}}},
      {"POST", G + "/send-to/" + f.second, R"({"nodeId":")" + f.node + "\"}", {{"nodeId", Kind::Word}}},
      {"POST", G + "/save-to-model", R"({"collectionId":")" + f.repertoire + "\"}", {{"collectionId", Kind::Id}}},
      {"POST", C + "/dedupe-cross-source", R"({"apply":false})", {{"apply", Kind::Flag}}},
      {"POST", C + "/dedupe-against", R"({"apply":false,"otherId":")" + f.second + "\"}",
       {{"apply", Kind::Flag}, {"otherId", Kind::Id}}},
      {"POST", "/open-pgn", R"({"pgn":"1. e4 e5 *"})", {{"pgn", Kind::Text}, {"keepPartial", Kind::Flag}}},
      {"POST", "/collection-tags", R"({"name":"Fresh"})", {{"name", Kind::Name}, {"color", Kind::Name}}},
      {"POST", "/tags", R"({"name":"Fresh"})", {{"name", Kind::Name}, {"color", Kind::Name}}},
      {"PATCH", G, R"({"white":"Renamed"})",
       {{"white", Kind::Name}, {"event", Kind::Name}, {"whiteElo", Kind::Count}, {"gameDate", Kind::Word}}},
      {"POST", G + "/nodes", R"({"parentId":null,"from":"d2","to":"d4"})",
       {{"parentId", Kind::Id}, {"from", Kind::Word}, {"to", Kind::Word}, {"promotion", Kind::Word}}},
      {"PATCH", G + "/nodes/" + f.node, R"({"commentAfter":"Fine"})", {{"commentAfter", Kind::Text}}},
      {"POST", G + "/nodes/" + f.node + "/replace", R"({"san":"d4"})", {{"san", Kind::Word}}},
      {"POST", G + "/nodes/" + f.node + "/tags", R"({"tagId":")" + f.moveTag + "\"}", {{"tagId", Kind::Id}}},
      {"PATCH", "/tags/" + f.moveTag, R"({"name":"Renamed"})", {{"name", Kind::Name}, {"color", Kind::Name}}},
      {"PATCH", "/collection-tags/" + f.collectionTag, R"({"name":"Renamed"})",
       {{"name", Kind::Name}, {"color", Kind::Name}}},
      {"PUT", C + "/tags", R"({"tagIds":[")" + f.collectionTag + "\"]}", {{"tagIds", Kind::Ids}}},
      {"PATCH", C + "/my-uses", R"({"uses":["tactics"]})", {{"uses", Kind::Ids}}},
      {"POST", "/games/tree", R"({"ids":[")" + f.game + "\"]}", {{"ids", Kind::Ids}, {"collectionId", Kind::Id}}},
      {"POST", G + "/merge-pgn", R"({"pgn":"1. e4 e5 2. Bc4 *"})", {{"pgn", Kind::Text}, {"anchorNodeId", Kind::Id}}},
      {"POST", "/offline/games/" + f.game + "/edits",
       R"({"edits":[{"editId":"bad-input-edit-0001","method":"PATCH","path":")" + G + "/nodes/" + f.node +
           R"(","body":{"commentAfter":"Fine"}}]})",
       {{"edits", Kind::Ids}}},
      {"POST", C + "/import-one", R"({"pgn":"1. d4 d5 *"})", {{"pgn", Kind::Text}}},
      {"PATCH", "/repertoire-tasks/" + f.task, R"({"status":"done"})", {{"status", Kind::Word}}},
      {"PATCH", "/repertoire-tasks/bulk", R"({"ids":[")" + f.task + R"("],"status":"dismissed"})",
       {{"ids", Kind::Ids}, {"status", Kind::Word}}},
      {"POST", "/repertoire-tasks/scan", R"({"collectionId":")" + f.collection + R"(","dateFrom":"2024-01-01","dateTo":"2024-12-31"})",
       {{"collectionId", Kind::Id}, {"dateFrom", Kind::Word}, {"dateTo", Kind::Word}}},
      {"POST", "/coverage/repertoire-review",
       R"({"repertoireId":")" + f.repertoire + R"(","reviewCollectionId":")" + f.collection + R"(","playerName":"A"})",
       {{"repertoireId", Kind::Id}, {"reviewCollectionId", Kind::Id}, {"playerName", Kind::Name}}},
      {"POST", "/lessons", R"({"collectionId":")" + f.lessons + R"(","slug":"fresh-lesson","title":"Fresh"})",
       {{"collectionId", Kind::Id}, {"slug", Kind::Word}, {"title", Kind::Name}, {"timeline", Kind::Text}}},
      {"PATCH", "/lessons/" + f.lesson, R"({"title":"Renamed","timeline":[]})",
       {{"slug", Kind::Word}, {"title", Kind::Name}, {"timeline", Kind::Text}}},
      {"PUT", "/lessons/" + f.lesson + "/progress", R"({"position":1000,"completed":false})",
       {{"position", Kind::Count}, {"completed", Kind::Flag}}},
      {"POST", "/lessons/" + f.lesson + "/access", R"({"username":")" + f.otherEmail + R"(","role":"reader"})",
       {{"username", Kind::Name}, {"role", Kind::Word}}},
      {"POST", C + "/games", R"({"white":"Saved"})",
       {{"white", Kind::Name}, {"whiteElo", Kind::Count}, {"startingFen", Kind::Text}, {"nodes", Kind::Word}}},
      {"PUT", G + "/self-review", R"({"answers":{"plan":{"text":"Kept"}}})", {{"completed", Kind::Flag}}},
      {"POST", G + "/to-exercise/" + f.second, R"({"moves":["e2e4"]})",
       {{"moves", Kind::Ids}, {"nodeId", Kind::Word}, {"comment", Kind::Text}, {"annotator", Kind::Name}}},
      {"PATCH", "/training/games/" + f.game, R"({"excluded":true})", {{"excluded", Kind::Flag}}},
      {"POST", "/training/games/" + f.game + "/attempt", R"({"success":false,"correctMoves":1,"wrongMoves":1})",
       {{"success", Kind::Flag},
        {"correctMoves", Kind::Count},
        {"wrongMoves", Kind::Count},
        {"linesTotal", Kind::Count},
        {"lineBased", Kind::Flag},
        {"failedLeafIds", Kind::Ids}}},
      {"POST", "/training/games/" + f.game + "/line", R"({"success":true,"correctMoves":1,"wrongMoves":0})",
       {{"success", Kind::Flag}, {"correctMoves", Kind::Count}, {"wrongMoves", Kind::Count}}},
      {"PUT", "/training/games/" + f.game + "/session", R"({"state":null})", {{"state", Kind::Word}}},
      {"PUT", "/training/games/" + f.game + "/learn-session", R"({"state":null})", {{"state", Kind::Word}}},
      {"POST", "/training/external/run", R"({"done":true})", {{"done", Kind::Flag}}},
      {"POST", "/onboarding/finish", R"({"role":"player"})",
       {{"role", Kind::Word}, {"language", Kind::Word}, {"goals", Kind::Word}, {"fideName", Kind::Name}}},
      {"PATCH", "/auth/profile", R"({"displayName":"Bruno"})", {{"displayName", Kind::Name}, {"username", Kind::Name}}},
      {"POST", "/sync/ids", R"({"games":[")" + f.game + R"("]})", {{"games", Kind::Ids}, {"databases", Kind::Ids}}},
      {"POST", "/sync/resolve", R"({"games":[]})", {{"games", Kind::Ids}, {"databases", Kind::Ids}}},
      {"POST", "/sync/pull", R"({"collections":[]})", {{"collections", Kind::Ids}}},
      // Records inside a push are checked one by one (warnings); only the batch's own id can refuse it.
      {"POST", "/sync/push", R"({"batchId":"00000000-0000-4000-8000-000000000001"})", {{"batchId", Kind::Word}}},
      {"POST", C + "/pgn", R"({"ids":[")" + f.game + "\"]}",
       {{"ids", Kind::Ids}, {"clockWhite", Kind::Name}, {"clockBlack", Kind::Name}}},
      {"POST", G + "/clocks-to-text", R"({"clockWhite":"W","clockBlack":"B"})",
       {{"clockWhite", Kind::Name}, {"clockBlack", Kind::Name}}},
      {"POST", "/games/save-pgn", R"({"pgn":"1. c4 c5 *","targetId":")" + f.second + "\"}",
       {{"pgn", Kind::Text}, {"targetId", Kind::Id}, {"modelOf", Kind::Id}}},
      {"POST", G + "/share", R"({"fen":"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"})",
       {{"fen", Kind::Text}, {"image", Kind::Text}}},
      // The record is the interface's own and kept as sent: only whole bodies can be wrong.
      {"PATCH", "/auth/preferences", R"({"boardTheme":"blue"})", {}},
      {"POST", "/directe/recent", R"({"players":["Carlsen"]})", {{"players", Kind::Text}, {"followed", Kind::Count}}},
      {"POST", "/engine-shares", R"({"login":")" + f.otherEmail + "\"}", {{"login", Kind::Name}, {"groupId", Kind::Id}}},
  };
}

// Builds one row of each kind the family targets name (two collections, a stored game and its
// first node, a repertoire, a task, a lesson collection and a lesson, two tags), then runs every
// family target as the owner. Next come the archive routes as a system administrator, then a 10 MB
// comment. The data digest must stay unchanged throughout, all of it must finish within 30 seconds
// of the start, and a good call must still succeed at the end.
TEST(BadInput, EveryFamilyRefusesWhatNoClientSendsAndChangesNothing) {
  const auto owner = gameUser("Bruno Bodies");
  const auto other = gameUser("Carla Bodies");
  const auto administrator = gameUser("Ada Bodies");
  // Made a system administrator directly in the database, so the archive import later in this test
  // is called by a user the route admits.
  database().query("UPDATE users SET is_system_admin = true WHERE id = $1::bigint", {administrator.id});
  // The owner gets the shareEngine permission, which the /engine-shares target's calls are then
  // made with.
  database().query("UPDATE users SET permissions = array_append(permissions, 'shareEngine') WHERE id = $1::bigint",
                   {owner.id});
  const std::string collection = makeCollection(owner, "Bodies");
  const std::string second = makeCollection(owner, "Second");
  // A stored game of four plies; its first node is the node the node routes name.
  const std::string game = storeGame(collection, "[White \"A\"]\n[Black \"B\"]\n\n1. e4 e5 2. Nf3 Nc6 *");
  // The id of the first entry moves() returns for the game, used by the node update, replace, tags
  // and offline-edit targets.
  const std::string node = std::string(moves(owner, game).at(0).at("id").as_string());
  const std::string G = "/games/" + game;
  const std::string repertoire = makeCollection(owner, "Repertoire");
  // Marks the collection as a white repertoire for the save-to-model and repertoire-review
  // targets, which name it.
  database().query("UPDATE collections SET uses = '{repertoire_white}' WHERE id = $1::bigint", {repertoire});
  // Inserted directly with RETURNING id, so the repertoire-task targets have a real task of the
  // owner's to name.
  const std::string task = database()
                               .query("INSERT INTO repertoire_tasks (user_id, kind, game_id) "
                                      "VALUES ($1::bigint, 'review-import', $2::bigint) RETURNING id",
                                      {owner.id, game})
                               .text(0, 0);
  const std::string lessons = makeCollection(owner, "Lessons");
  // Marks this collection as a lesson collection; the lesson row below belongs to it and the
  // lesson targets name both.
  database().query("UPDATE collections SET uses = '{lesson}' WHERE id = $1::bigint", {lessons});
  const std::string lesson = database()
                                 .query("INSERT INTO lessons (collection_id, slug, title) "
                                        "VALUES ($1::bigint, 'bodies', 'Bodies') RETURNING id",
                                        {lessons})
                                 .text(0, 0);

  const std::string moveTag =
      database().query("INSERT INTO move_tags (user_id, name) VALUES ($1::bigint, 'Mine') RETURNING id", {owner.id}).text(0, 0);
  const std::string collectionTag =
      database()
          .query("INSERT INTO collection_tags (user_id, name) VALUES ($1::bigint, 'Mine') RETURNING id", {owner.id})
          .text(0, 0);
  // Positional: the order must match the FamilyIds fields, since swapping two ids would send the
  // calls against other rows.
  const std::vector<Target> targets = familyTargets(
      {collection, second, game, node, repertoire, task, lessons, lesson, other.email, moveTag, collectionTag});
  // The clock starts before any refusal, so the 30-second bound covers every family call, the
  // archive calls and the 10 MB comment.
  const auto started = std::chrono::steady_clock::now();
  // The digest this returns becomes the baseline for the administrator's calls and the oversized
  // comment that follow.
  std::string before = refuseEveryWrongInput(targets, owner);
  // The archive's import, by a system administrator: none of these is a PGN upload. Its games' PGN
  // and event tables answer ids that name none.
  const std::vector<std::pair<std::string, std::string>> adminHeaders = {
      {"Authorization", "Bearer " + administrator.token}, {"Content-Type", "application/json"}};
  // The import gets only whole wrong bodies, not members, and each must be refused with exactly
  // 400.
  for (const auto& [what, body] : wrongBodies()) {
    const auto answer = callRaw("POST", api("/orvel/import"), body, adminHeaders);
    EXPECT_EQ(answer.status, 400) << "the archive's import with " << what << ": " << answer.body.substr(0, 200);
  }
  // Each wrong id is sent to both archive read routes, and each read must answer exactly 404.
  for (const auto& id : wrongIds) {
    for (const std::string route : {"/positions/orvel-pgn/", "/orvel/tournament/"}) {
      const auto answer = callRaw("GET", api(route + id), "", adminHeaders);
      EXPECT_EQ(answer.status, 404) << route << id << ": " << answer.body.substr(0, 200);
    }
  }
  // Neither the import attempts nor the reads changed the stored data.
  EXPECT_EQ(storedDataDigest(), before);

  // A comment of 10 MB is over the body limit.
  expectRefused(owner, "PATCH", G + "/nodes/" + node, R"({"commentAfter":")" + std::string(10 << 20, 'c') + "\"}",
                "a comment of 10 MB");
  // 10 << 20 gives 10,485,760 bytes of comment, more than the body limit allows, so nothing may be
  // stored.
  EXPECT_EQ(storedDataDigest(), before);
  // Bounds the whole run, so a refusal that is slow, such as a deep nesting taking seconds, fails
  // the test even when its status is right.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

  // Every route still works with its good body afterwards (the refusals left nothing behind).
  const auto good = call("PATCH", api(G + "/nodes/" + node), boost::json::object{{"commentAfter", "Fine"}}, owner.token);
  // The same route with a good body must still answer 200, so the refusals left no lock or
  // half-written state behind.
  EXPECT_EQ(good.status, 200) << good.body;
}

// The ids the coaching targets name.
struct CoachingIds {
  // Rows the coaching test inserts, plus the student's user id and an invitee's email for the
  // invite target; the field order matters for positional initialisation.
  std::string relation, assignment, notice, studentId, collection, inviteeEmail;
};

// R, A, S and N are the path prefixes for the relation, the assignment, the student and the
// notice, each holding its id in digits.
std::vector<Target> coachingTargets(const CoachingIds& c) {
  const std::string R = "/coaching/relations/" + c.relation, A = "/assignments/" + c.assignment;
  const std::string S = "/coaching/students/" + c.studentId, N = "/coaching/notices/" + c.notice;
  return {
      {"POST", "/coaching/students", R"({"emailOrNick":")" + c.inviteeEmail + "\"}", {{"emailOrNick", Kind::Name}}},
      {"POST", R + "/share", R"({"collectionId":")" + c.collection + R"(","role":"reader"})",
       {{"collectionId", Kind::Id}, {"role", Kind::Word}}},
      {"PUT", "/coaching/student-defaults", R"({"daily":5})", {}},
      {"POST", "/assignments",
       R"({"kind":"position","title":"Work","fen":"8/8/8/4k3/8/8/4P3/4K3 w - - 0 1","dueDate":"2030-01-31","studentIds":[")" +
           c.studentId + "\"]}",
       {{"kind", Kind::Word}, {"title", Kind::Name}, {"notes", Kind::Text}, {"fen", Kind::Text},
        {"dueDate", Kind::Word}, {"studentIds", Kind::Ids}}},
      {"PATCH", A, R"({"title":"Renamed"})",
       {{"title", Kind::Name}, {"notes", Kind::Text}, {"dueDate", Kind::Word}, {"status", Kind::Word}}},
      {"POST", "/coaching/invite-code", R"({"days":3})", {{"days", Kind::Count}}},
      // Goals are read the way the plan reads them (anything unreadable counts 0): only whole bodies are wrong.
      {"PATCH", S + "/goals", R"({"daily":5})", {}},
      {"POST", "/coaching/notices", R"({"title":"Friday","body":"No class","studentId":")" + c.studentId + "\"}",
       {{"title", Kind::Name}, {"body", Kind::Text}, {"studentId", Kind::Id}}},
      {"PATCH", N, R"({"title":"Renamed"})", {{"title", Kind::Name}, {"body", Kind::Text}}},
  };
}

// What a student sends about their coach's work.
std::vector<Target> studentTargets(const CoachingIds& c) {
  // The only student-side target: completing the coach's assignment, probed with the student's own
  // token.
  return {{"POST", "/assignments/" + c.assignment + "/complete", R"({"note":"Done"})", {{"note", Kind::Text}}}};
}

// Runs the coach's targets and then the student's against rows inserted directly. Because the
// student run starts from the digest the coach run left, any change from either run shows.
TEST(BadInput, CoachingRefusesWhatNoClientSendsAndChangesNothing) {
  const auto coach = gameUser("Cora Bodies");
  const auto student = gameUser("Stu Bodies");
  const auto invitee = gameUser("Ivo Bodies");
  const std::string collection = makeCollection(coach, "Coached");
  auto& db = database();
  // An accepted relation between coach and student, so the share and student routes reach their
  // body checks instead of stopping at the relation.
  const std::string relation = db.query("INSERT INTO coaching_relations (coach_id, student_id, status) "
                                        "VALUES ($1::bigint, $2::bigint, 'accepted') RETURNING id",
                                        {coach.id, student.id})
                                   .text(0, 0);
  // An assignment from coach to student, to be updated by the coach and completed by the student.
  const std::string assignment = db.query("INSERT INTO assignments (coach_id, student_id, kind, title) "
                                          "VALUES ($1::bigint, $2::bigint, 'free', 'Work') RETURNING id",
                                          {coach.id, student.id})
                                     .text(0, 0);
  // A notice of the coach's for the notice update target.
  const std::string notice = db.query("INSERT INTO coaching_notices (coach_id, title) VALUES ($1::bigint, 'Notice') "
                                      "RETURNING id",
                                      {coach.id})
                                 .text(0, 0);
  // Positional: relation, assignment, notice, student id, collection, then the invitee's email.
  const CoachingIds ids{relation, assignment, notice, student.id, collection, invitee.email};
  const std::string before = refuseEveryWrongInput(coachingTargets(ids), coach);
  // The student run must end on the same digest the coach run left.
  EXPECT_EQ(refuseEveryWrongInput(studentTargets(ids), student), before);
}

// Lists of 100,000 ids (700 kB, well inside the body limit), none of them a game or tag of the caller:
// each answered within seconds and nothing changed. Repeats were once looked for by a scan of the list
// so far (minutes for such a list), and the merged tree checked each game's access before counting them.
TEST(BadInput, ListsOfAHundredThousandIdsAreAnsweredQuickly) {
  // One stored game, so the collection is not empty; none of the 100,000 listed ids names it.
  const auto owner = gameUser("Lena Lists");
  const std::string collection = makeCollection(owner, "Lists");
  storeGame(collection, "[White \"A\"]\n[Black \"B\"]\n\n1. e4 e5 *");
  std::string ids = "[";
  // Ids from 900,000,000,000 up to 900,000,099,999, each 12 digits long. The size test puts a
  // comma before every id but the first, since the text holds only "[" until then.
  for (long long id = 900'000'000'000; id < 900'000'100'000; ++id) ids += (ids.size() > 1 ? "," : "") + std::to_string(id);
  ids += "]";
  struct Case {
    std::string method, path, body;
    int status;
  };
  // The expected statuses differ per route: bulk-delete answers 200 for ids that name nothing, the
  // merged tree 400 and the collection's tags 404. Only the 10-second bound below is shared.
  const std::vector<Case> cases = {
      {"POST", "/collections/" + collection + "/bulk-delete", "{\"gameIds\":" + ids + "}", 200},
      {"POST", "/games/tree", "{\"ids\":" + ids + "}", 400},
      {"PUT", "/collections/" + collection + "/tags", "{\"tagIds\":" + ids + "}", 404},
  };
  // One digest for all three cases, checked after them: none of the calls may change anything.
  const std::string before = storedDataDigest();
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const auto answer = callRaw(c.method, api(c.path), c.body,
                                {{"Authorization", "Bearer " + owner.token}, {"Content-Type", "application/json"}});
    // Measured around the single call only, so each route must finish within 10 seconds on its
    // own.
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << ": " << answer.body.substr(0, 200);
    EXPECT_LT(took, std::chrono::seconds(10)) << c.method << " " << c.path;
  }
  EXPECT_EQ(storedDataDigest(), before);
}

// Routes that keep what a user sends as it is have limits of their own inside the body limit: a body
// at the limit is kept, one byte over is refused with 413 and its code, and a read after gives what
// was kept before.
TEST(BadInput, BodiesOverARoutesOwnLimitAreRefusedAndKeepWhatWasThere) {
  // Runs the three per-route limits and then one image past the body limit, all for the same user.
  const auto owner = gameUser("Ada Avatar");
  const std::string collection = makeCollection(owner, "Limits");
  const std::string game = storeGame(collection, "[White \"A\"]\n[Black \"B\"]\n\n1. e4 e5 *");
  // An image of n bytes (a PNG by its first bytes) as the data URL the interface sends.
  auto avatar = [](std::size_t n) {
    // The eight-byte PNG signature, then filled with 'x' up to n bytes, so n is the image's size
    // before base64 encoding.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    png.resize(n, 'x');
    // Base64 makes the body about 4/3 of n, so the 512 kB limit applies to the image, not to the
    // body's length.
    return "{\"image\":\"data:image/png;base64," + security::base64Encode(png) + "\"}";
  };
  // A body of exactly n bytes: one text member filled up.
  auto filled = [](std::string head, std::string tail) {
    // n must be at least the head and tail together. Example: head {"level":" is 10 characters and
    // tail "} is 2, so n = 16,384 gives 16,372 'r's.
    return [head, tail](std::size_t n) { return head + std::string(n - head.size() - tail.size(), 'r') + tail; };
  };
  struct Case {
    std::string what, method, path;
    std::function<std::string(std::size_t)> body;
    // Size given to body: at the limit the call must be kept, one more and it must be refused.
    std::size_t limit;
    // code is the error code expected with the 413; read is the route whose answer must not change
    // when the oversized body is refused.
    std::string code, read;
  };
  const std::string G = "/games/" + game;
  const std::vector<Case> cases = {
      {"an avatar of 512 kB", "PUT", "/auth/avatar", avatar, 512 * 1024, "image_too_large", "/auth/avatar"},
      {"a self-review of 64 kB", "PUT", G + "/self-review", filled(R"({"answers":{"plan":{"text":")", R"("}}})"),
       64 * 1024, "payload_too_large", G + "/self-review"},
      {"onboarding answers of 16 kB", "POST", "/onboarding/finish", filled(R"({"level":")", R"("})"), 16 * 1024,
       "payload_too_large", "/onboarding"},
  };
  const std::vector<std::pair<std::string, std::string>> headers = {{"Authorization", "Bearer " + owner.token},
                                                                    {"Content-Type", "application/json"}};
  for (const auto& c : cases) {
    // A body exactly at the limit must be accepted, which shows the limit is inclusive.
    const auto kept = callRaw(c.method, api(c.path), c.body(c.limit), headers);
    EXPECT_EQ(kept.status, 200) << c.what << ": " << kept.body.substr(0, 200);
    // Reads what was kept at the limit, which is the answer the refused call must not alter.
    const auto before = call("GET", api(c.read), nullptr, owner.token);
    ASSERT_EQ(before.status, 200) << c.what;
    // One byte over the limit, on the same route.
    const auto over = callRaw(c.method, api(c.path), c.body(c.limit + 1), headers);
    EXPECT_EQ(over.status, 413) << c.what << " and a byte: " << over.body.substr(0, 200);
    EXPECT_EQ(over.code(), c.code) << c.what << " and a byte";
    // Compares the whole read body, so a partial write from the refused call would show here.
    EXPECT_EQ(call("GET", api(c.read), nullptr, owner.token).body, before.body) << c.what << " and a byte";
  }
  // An image whose data URL is over the body limit is refused before it is read.
  const auto huge = callRaw("PUT", api("/auth/avatar"), avatar(1600 * 1024), headers);
  EXPECT_EQ(huge.status, 413);
  EXPECT_EQ(huge.code(), "payload_too_large");
  // The read returns the image kept at the limit, 524,288 bytes, so neither refusal replaced it.
  EXPECT_EQ(call("GET", api("/auth/avatar"), nullptr, owner.token).body.size(), 512u * 1024);
}

// The ids the group and class targets name.
struct GroupIds {
  // Rows the group test creates through the API: a group and a member, a collection, a live
  // class's code, and a guest seat's token and id.
  std::string group, memberId, collection, classCode, seatToken, seatId;
};

// A class state holding the standard start position, used both to open the class and as the base
// of the class targets.
constexpr const char* kStartState = R"({"state":{"fen":"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"}})";

// Gr is the group prefix and K the class prefix. The class code may hold letters, so its place in
// the path is probed only if it contains digits. /save has two targets, one per way of naming
// where to save.
std::vector<Target> groupAndClassTargets(const GroupIds& g) {
  const std::string Gr = "/groups/" + g.group, K = "/class/" + g.classCode;
  return {
      {"POST", "/groups", R"({"name":"Fresh"})", {{"name", Kind::Name}, {"description", Kind::Text}}},
      {"PATCH", Gr, R"({"name":"Renamed"})", {{"name", Kind::Name}, {"description", Kind::Text}}},
      {"POST", Gr + "/members", R"({"userId":")" + g.memberId + R"(","role":"reader"})",
       {{"userId", Kind::Id}, {"role", Kind::Word}}},
      {"PATCH", Gr + "/members/" + g.memberId, R"({"role":"admin"})", {{"role", Kind::Word}}},
      {"POST", Gr + "/messages", R"({"body":"Hello"})", {{"body", Kind::Text}}},
      {"POST", Gr + "/mute", R"({"muted":true})", {{"muted", Kind::Flag}}},
      {"POST", Gr + "/collections", R"({"collectionId":")" + g.collection + "\"}", {{"collectionId", Kind::Id}}},
      // A remembered code that names no class of the coach's is not an error: the class gets a new one.
      {"POST", "/class", kStartState, {{"state", Kind::Word}}},
      {"PUT", K, kStartState, {{"state", Kind::Word}}},
      {"PUT", K + "/settings", R"({"showNotation":false})", {{"showNotation", Kind::Flag}}},
      {"POST", K + "/seat", R"({"name":"Guest"})", {{"name", Kind::Name}, {"token", Kind::Word}}},
      {"POST", K + "/chat", R"({"seat":")" + g.seatToken + R"(","text":"Hello"})", {{"seat", Kind::Word}, {"text", Kind::Text}}},
      {"POST", K + "/hand", R"({"seat":")" + g.seatToken + R"(","up":true})", {{"seat", Kind::Word}, {"up", Kind::Flag}}},
      {"POST", K + "/driver", R"({"seatId":")" + g.seatId + "\"}", {{"seatId", Kind::Id}}},
      {"POST", K + "/kick", R"({"seatId":")" + g.seatId + "\"}", {{"seatId", Kind::Id}}},
      {"POST", K + "/quiz", R"({"prompt":"Find the move","fen":"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"})",
       {{"prompt", Kind::Text}, {"fen", Kind::Text}}},
      {"POST", K + "/save", R"({"newName":"Class"})", {{"newName", Kind::Name}}},
      {"POST", K + "/save", R"({"collectionId":")" + g.collection + "\"}", {{"collectionId", Kind::Id}}},
      // Against the open question the test asked first.
      {"POST", K + "/quiz/reveal", R"({"solution":{"uci":"e2e4"}})", {{"solution", Kind::Word}}},
  };
}

// The administration targets: another user's id and a report's.
std::vector<Target> administrationTargets(const std::string& otherId, const std::string& reportId) {
  // U is the other user's prefix; the report id is one the other user filed.
  const std::string U = "/users/" + otherId;
  return {
      {"POST", "/users", R"({"email":"fresh.bodies@example.com","name":"Fresh"})",
       {{"email", Kind::Name}, {"name", Kind::Name}, {"lang", Kind::Word}}},
      {"PATCH", U + "/suspend", R"({"suspended":false})", {{"suspended", Kind::Flag}}},
      {"PATCH", U + "/admin", R"({"isSystemAdmin":false})", {{"isSystemAdmin", Kind::Flag}}},
      {"PATCH", U + "/permissions", R"({"permission":"engineSf","enabled":true})",
       {{"permission", Kind::Word}, {"enabled", Kind::Flag}}},
      {"PATCH", U + "/password", R"({"newPassword":"a fine new password"})", {{"newPassword", Kind::Name}}},
      {"POST", "/moderation/report", R"({"userId":")" + otherId + R"(","reason":"spam"})",
       {{"userId", Kind::Id}, {"reason", Kind::Word}, {"details", Kind::Text}, {"collectionId", Kind::Id}}},
      {"PATCH", "/moderation/reports/" + reportId, R"({"status":"resolved"})",
       {{"status", Kind::Word}}},
      {"POST", "/moderation/blocks", R"({"userId":")" + otherId + "\"}", {{"userId", Kind::Id}}},
      {"POST", "/directe/feeds", R"({"roundId":"bodies-1","url":"http://127.0.0.1:9/round.pgn"})",
       {{"roundId", Kind::Word}, {"url", Kind::Name}, {"provider", Kind::Word}}},
  };
}

// Groups and live classes, as their coach and group admin sends them (a class's guest routes too).
TEST(BadInput, GroupsAndClassesRefuseWhatNoClientSends) {
  // The coach creates the group and opens the class, so every group and class route is called by
  // its owner.
  const auto coach = gameUser("Gina Groups");
  const auto member = gameUser("Max Member");
  const std::string collection = makeCollection(coach, "Group's");
  auto group = call("POST", api("/groups"), boost::json::object{{"name", "Bodies"}}, coach.token);
  ASSERT_EQ(group.status, 201) << group.body;
  const std::string groupId(group.json.at("id").as_string());
  // The member is inserted as accepted, so member routes act on a real membership.
  database().query("INSERT INTO group_members (group_id, user_id, role, status) VALUES ($1::bigint, $2::bigint, "
                   "'reader', 'accepted')",
                   {groupId, member.id});
  auto opened = call("POST", api("/class"), boost::json::parse(kStartState), coach.token);
  ASSERT_EQ(opened.status, 200) << opened.body;
  const std::string code(opened.json.at("code").as_string());
  // The seat is taken with no token, like a guest, and its token and id feed the chat, hand,
  // driver and kick targets.
  auto seat = call("POST", api("/class/" + code + "/seat"), boost::json::object{{"name", "Sam"}}, "");
  ASSERT_EQ(seat.status, 201) << seat.body;
  // A question is asked first, so the reveal target has an open question to act on.
  const auto quiz = call("POST", api("/class/" + code + "/quiz"),
                         boost::json::object{{"prompt", "Find the move"},
                                             {"fen", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"}},
                         coach.token);
  ASSERT_LT(quiz.status, 300) << quiz.body;
  // seatToken is a body value probed as a Word; seatId travels in bodies as an Id.
  const GroupIds ids{groupId, member.id, collection, code, std::string(seat.json.at("token").as_string()),
                     std::string(seat.json.at("id").as_string())};
  // The returned digest must match a fresh one, so nothing changed after the last target's check
  // either.
  const std::string after = refuseEveryWrongInput(groupAndClassTargets(ids), coach);
  EXPECT_EQ(storedDataDigest(), after);
}

// The administration and moderation routes, as a system administrator sends them.
TEST(BadInput, AdministrationAndModerationRefuseWhatNoClientSends) {
  const auto admin = sharedCloudAdmin();
  const auto other = gameUser("Dora Bodies");
  // The other user reports the administrator, which gives the moderation update a real report to
  // name.
  const auto report = call("POST", api("/moderation/report"), boost::json::object{{"userId", admin.id}, {"reason", "other"}},
                           other.token);
  ASSERT_EQ(report.status, 201) << report.body;
  // Wrong values for report ids and user ids go to routes that only an administrator reaches.
  const std::vector<Target> targets = administrationTargets(other.id, std::string(report.json.at("id").as_string()));
  const std::string after = refuseEveryWrongInput(targets, admin);
  EXPECT_EQ(storedDataDigest(), after);
}

// Signing in and setting a password from a mailed link, by someone with an account.
std::vector<Target> signInTargets(const std::string& email) {
  // The login base carries a wrong password and the reset base a made-up token, so even the good
  // bodies change nothing.
  return {
      {"POST", "/auth/login", R"({"login":")" + email + R"(","password":"not the password"})",
       {{"login", Kind::Name}, {"username", Kind::Name}, {"password", Kind::Name}}},
      {"POST", "/auth/reset", R"({"token":"0123456789abcdef","password":"a fine new password"})",
       {{"token", Kind::Name}, {"password", Kind::Name}}},
  };
}

TEST(BadInput, SigningInRefusesWhatNoClientSends) {
  const auto user = gameUser("Sina Bodies");
  // Runs with the user's token, although these routes are used when signing in.
  const std::string after = refuseEveryWrongInput(signInTargets(user.email), user);
  EXPECT_EQ(storedDataDigest(), after);
  const auto signedIn = call("POST", api("/auth/login"), boost::json::object{{"login", user.email}, {"password", user.password}});
  // Many failed login bodies must not lock the account: the right password still signs in.
  EXPECT_EQ(signedIn.status, 200) << "the refusals locked the account: " << signedIn.body;
}

// What the local server's targets name: a linked engine, a synchronised collection, the cloud.
struct LocalIds {
  // enginePath is the engine binary linked; cloudToken and cloudBase are the local server's link
  // to the cloud.
  std::string enginePath, engine, syncId, cloudToken, cloudBase;
};

// Only /engines/{id} carries an id in its path; the cloud link appears in bodies, and
// collectionSyncId is probed as a Word.
std::vector<Target> localServerTargets(const LocalIds& l) {
  return {
      {"POST", "/engines", R"({"path":")" + l.enginePath + "\"}", {{"path", Kind::Name}, {"args", Kind::Text}}},
      {"PATCH", "/engines/" + l.engine, R"({"shared":false})", {{"shared", Kind::Flag}, {"limit", Kind::Count}}},
      {"PUT", "/engines/provider", R"({"url":")" + l.cloudBase + R"(","token":"0123456789"})",
       {{"url", Kind::Name}, {"token", Kind::Name}}},
      {"POST", "/sync/cloud-list", R"({"cloudToken":")" + l.cloudToken + "\"}", {{"cloudToken", Kind::Word}}},
      {"POST", "/sync/unlink", R"({"cloudToken":")" + l.cloudToken + R"(","collectionSyncId":")" + l.syncId + "\"}",
       {{"collectionSyncId", Kind::Word}, {"deleteCloud", Kind::Flag}}},
      {"POST", "/auth/oauth/nonce", R"({"cloudUrl":")" + l.cloudBase + "\"}", {{"cloudUrl", Kind::Name}}},
  };
}

// The routes only a desktop's local server answers: its engines, its link to the cloud's engine
// service, and its synchronised collections.
TEST(BadInput, TheLocalServersOwnRoutesRefuseWhatNoClientSends) {
  const auto user = gameUser("Dario Desk");
  // A desktop whose local server is the one probed; local connects to its database for the digest.
  const Desktop desk(user);
  db::Connection local(desk.conninfo());
  // Both lambdas capture desk and local by reference, so the place must not outlive them; all
  // three live until the test ends.
  const Place place{[&desk](const std::string& path) { return desk.base() + "/api" + path; },
                    [&local] { return storedDataDigest(local); }};
  const std::string stockfish = "/usr/games/stockfish";
  // "1" is used when no engine binary exists at that path; the engine update target then names an
  // id with no linked engine.
  std::string engine = "1";
  if (std::filesystem::exists(stockfish)) {
    const auto linked = desk.ask("POST", "/engines", boost::json::object{{"path", stockfish}});
    ASSERT_EQ(linked.status, 201) << linked.body;
    engine = std::string(linked.json.at("id").as_string());
  }
  const auto made = desk.ask("POST", "/collections", boost::json::object{{"name", "Synced"}});
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string syncId(made.json.at("syncId").as_string());
  // Pushing the collection to the cloud links it, so /sync/unlink has a real link that its wrong
  // calls must leave in place.
  const auto up = desk.ask("POST", "/sync/run",
                           boost::json::object{{"cloudToken", desk.cloudToken}, {"collectionSyncIds", boost::json::array{syncId}}});
  ASSERT_EQ(up.status, 200) << up.body;
  const std::string cloudToken = desk.cloudToken;
  const std::string after =
      refuseEveryWrongInput(localServerTargets({stockfish, engine, syncId, cloudToken, sharedCloud().base()}), desk.token, place);
  EXPECT_EQ(storedDataDigest(local), after);
  // The synchronised collection is still linked: unlinking it now works.
  const auto unlinked =
      desk.ask("POST", "/sync/unlink", boost::json::object{{"cloudToken", cloudToken}, {"collectionSyncId", syncId}});
  // Unlinking succeeds only if the link survived every wrong unlink call above.
  EXPECT_EQ(unlinked.status, 200) << unlinked.body;
}

// Writing routes that are in no table above, each with the reason. A new writing route goes into a
// table, or here with its reason; the test below fails for a route in neither, and for a line here
// whose route is in a table now or gone.
struct WithoutRows {
  // Must match routesOf's text exactly, method and pattern with parameters in braces, or the
  // coverage test reports the row as a route that no longer exists.
  const char* route;  // as the router lists it
  // Shown to the reader only; the coverage test checks that each route is present, not its reason.
  const char* why;
};
// The shared reason for routes whose action is fully named by their path.
constexpr const char* kNoBody = "reads no body";
// Each route may appear once; the coverage test reports any duplicate.
const std::vector<WithoutRows> kWithoutRows = {
    // Routes that read no body: what they act on is in their path.
    {"POST /api/assignments/{id}/reopen", kNoBody},
    {"POST /api/auth/refresh", kNoBody},
    {"POST /api/class/{code}/video", kNoBody},
    {"POST /api/coaching/invites/{code}/accept", kNoBody},
    {"POST /api/coaching/notices/{id}/seen", kNoBody},
    {"POST /api/coaching/relations/{id}/accept", kNoBody},
    {"POST /api/collections/{id}/duck-rebuild", kNoBody},
    {"POST /api/collections/{id}/normalize-players", kNoBody},
    {"POST /api/collections/{id}/split-annotations", kNoBody},
    {"POST /api/collections/{id}/split-by-event", kNoBody},
    {"POST /api/engines/token", kNoBody},
    {"POST /api/games/{id}/history/{version}/restore", kNoBody},
    {"POST /api/games/{id}/nodes/{node}/promote", kNoBody},
    {"POST /api/games/{id}/nodes/{node}/truncate-before", kNoBody},
    {"POST /api/games/{id}/nodes/{node}/truncate", kNoBody},
    {"POST /api/games/{id}/restore", kNoBody},
    {"POST /api/groups/{id}/accept", kNoBody},
    {"POST /api/groups/{id}/decline", kNoBody},
    {"POST /api/lessons/{id}/share", kNoBody},
    {"POST /api/notifications/ticket", kNoBody},
    {"POST /api/onboarding/skip", kNoBody},
    {"POST /api/players/index/rebuild", kNoBody},
    {"POST /api/repertoire-tasks/{id}/save-to-model", kNoBody},
    {"POST /api/repertoire-tasks/{id}/work", kNoBody},
    {"POST /api/users/{id}/reset-password", kNoBody},
    // Routes whose wrong bodies are refused in their own family's tests.
    {"POST /api/auth/desktop-link/approve", "refusals tested in accounts_test.cpp"},
    {"POST /api/auth/desktop-link/claim", "refusals tested in accounts_test.cpp"},
    {"POST /api/auth/forgot", "refusals tested in accounts_test.cpp"},
    {"POST /api/auth/identities/{provider}", "refusals tested in oauth_test.cpp"},
    {"POST /api/auth/oauth/{provider}", "refusals tested in oauth_test.cpp"},
    {"POST /api/auth/password", "refusals tested in accounts_test.cpp"},
    {"POST /api/auth/register", "refusals tested in accounts_test.cpp"},
    {"POST /api/auth/resume", "refusals tested in local_cloud_test.cpp"},
    {"POST /api/auth/verify-email/resend", "refusals tested in accounts_test.cpp"},
    {"POST /api/auth/verify-email", "refusals tested in accounts_test.cpp"},
    {"POST /api/class/{code}/drive", "refusals tested in classes_test.cpp"},
    {"POST /api/class/{code}/quiz/answer", "refusals tested in classes_test.cpp"},
    {"POST /api/class/{code}/video/mute", "refusals tested in class_video_test.cpp"},
    {"POST /api/help-videos/{id}/share", "refusals tested in help_media_test.cpp"},
    {"POST /api/collections/{id}/import", "a PGN file upload, not a JSON body: refusals tested in imports_test.cpp"},
    {"POST /api/directe/boards", "refusals tested in live_test.cpp"},
    {"POST /api/games/{id}/copy-to/{target}", "refusals tested in game_actions_test.cpp"},
    {"POST /api/games/{id}/duplicate", "refusals tested in game_actions_test.cpp"},
    {"POST /api/open-file", "refusals tested in open_file_test.cpp"},
    {"POST /api/sync/forget", "refusals tested in sync_test.cpp"},
    {"POST /api/sync/personal/pull", "refusals tested in sync_test.cpp"},
    {"POST /api/sync/personal/push", "refusals tested in sync_test.cpp"},
    {"POST /api/sync/personal/run", "refusals tested in sync_test.cpp"},
    {"POST /api/sync/run", "refusals tested in sync_test.cpp"},
    {"PUT /api/auth/avatar", "an image: refusals in BodiesOverARoutesOwnLimitAreRefusedAndKeepWhatWasThere"},
    {"POST /api/players/index/merge", "refusals tested in players_test.cpp"},
    {"POST /api/players/merge-names", "refusals tested in players_test.cpp"},
    {"POST /api/players/{id}/aliases", "refusals tested in players_test.cpp"},
    {"POST /api/players/{id}/merge", "refusals tested in players_test.cpp"},
    {"POST /api/import-sources/{id}/run", kNoBody},
    {"POST /api/online-auto-import/{provider}/check", kNoBody},
    {"POST /api/{provider}/import-games", "refusals tested in online_imports_test.cpp (a stand-in provider)"},
    {"PUT /api/online-auto-import/{provider}", "refusals tested in online_imports_test.cpp (a stand-in provider)"},
    {"POST /api/import-sources", "refusals tested in online_imports_test.cpp"},
    {"PATCH /api/import-sources/{id}", "refusals tested in online_imports_test.cpp"},
    {"POST /api/ideas", "refusals tested in ideas_test.cpp"},
    {"POST /api/ideas/{id}/cancel", kNoBody},
    {"POST /api/ideas/{id}/retry", kNoBody},
    {"POST /api/starter-repertoires/add", "refusals tested in packs_test.cpp"},
    {"POST /api/starter-repertoires/from-games", "refusals tested in packs_test.cpp"},
    {"POST /api/exercise-packs/add", "refusals tested in packs_test.cpp"},
    {"POST /api/exercise-packs/remove", "refusals tested in packs_test.cpp"},
};

// Splits after the leading slash, which must be there. Example: /api/games/13 gives api, games and
// 13; a trailing slash gives an empty last segment.
std::vector<std::string> pathSegments(const std::string& path) {
  std::vector<std::string> out;
  // Starts at 1 to skip the leading slash, so no empty first segment is produced.
  std::size_t from = 1;
  for (std::size_t slash; (slash = path.find('/', from)) != std::string::npos; from = slash + 1)
    out.push_back(path.substr(from, slash - from));
  // The last segment runs to the end of the path.
  out.push_back(path.substr(from));
  return out;
}

// The POST, PUT and PATCH routes of both modes, each once, as "METHOD /api/pattern".
std::vector<std::string> writingRoutes() {
  // A set, because a route served in both modes must count once; it also returns the routes
  // sorted.
  std::set<std::string> out;
  for (const auto mode : {server::Mode::Local, server::Mode::Cloud})
    for (const auto& route : routesOf(mode))
      if (route.starts_with("POST ") || route.starts_with("PUT ") || route.starts_with("PATCH ")) out.insert(route);
  return {out.begin(), out.end()};
}

// The route a target's call reaches: its method, and each segment the same word or a parameter; of
// several, the one with the most fixed words (as the router's order has it).
std::string routeOf(const std::vector<std::string>& routes, const Target& target) {
  // The target's path is given under /api, while routesOf patterns start at /api, so the prefix is
  // added before comparing.
  const auto path = pathSegments("/api" + target.path);
  std::string best;
  int bestFixed = -1;
  for (const auto& route : routes) {
    const auto space = route.find(' ');
    // Methods must match exactly; the method is the text before the first space.
    if (route.substr(0, space) != target.method) continue;
    const auto segments = pathSegments(route.substr(space + 1));
    // Segment counts must be equal, since a parameter matches exactly one segment.
    if (segments.size() != path.size()) continue;
    int fixed = 0;
    bool matches = true;
    for (std::size_t i = 0; i < path.size() && matches; ++i) {
      // A segment starting with a brace is a parameter and matches any text.
      const bool parameter = segments[i].starts_with("{");
      matches = parameter || segments[i] == path[i];
      fixed += parameter ? 0 : 1;
    }
    // Keeps the match with the most fixed segments; ties keep the first in sorted order. Example:
    // PATCH /api/repertoire-tasks/bulk beats PATCH /api/repertoire-tasks/{id} by 3 to 2.
    if (matches && fixed > bestFixed) best = route, bestFixed = fixed;
  }
  // Empty when no route matches the method and path shape.
  return best;
}

// Every writing route must be named by a target or listed in kWithoutRows, and never both. Every
// target must reach some route, and every kWithoutRows row must still exist.
TEST(BadInput, EveryWritingRouteIsInATableOrSaysWhyNot) {
  const auto routes = writingRoutes();
  // Ids only give the paths their shape: digits mark parameter segments. No call is sent here, so
  // the rows need not exist.
  std::vector<Target> targets = familyTargets({"11", "12", "13", "14", "15", "16", "17", "18", "x@example.com", "19", "20"});
  const CoachingIds coaching{"21", "22", "23", "24", "25", "y@example.com"};
  // The class code is letters only and matches {code} like any other text.
  for (auto&& more : {coachingTargets(coaching), studentTargets(coaching), administrationTargets("31", "32"),
                      groupAndClassTargets({"41", "42", "43", "ABCDEFGH", "token", "44"}), signInTargets("z@example.com"),
                      localServerTargets({"/usr/games/stockfish", "51", "sync-id", "token", "http://127.0.0.1:9"})})
    targets.insert(targets.end(), more.begin(), more.end());
  // The archive import has no Target, only whole bodies in the first test, so it is added by hand.
  std::set<std::string> inTables = {"POST /api/orvel/import"};  // whole bodies only, in the first test
  for (const auto& t : targets) {
    const std::string route = routeOf(routes, t);
    EXPECT_FALSE(route.empty()) << t.method << " " << t.path << ": a target no writing route answers";
    // Collects the resolved route; an empty string from a failed match is inserted too but never
    // equals a real route.
    inTables.insert(route);
  }
  std::map<std::string, std::string> without;
  // Builds the reasons map; a second row for the same route fails emplace and is reported.
  for (const auto& w : kWithoutRows) EXPECT_TRUE(without.emplace(w.route, w.why).second) << w.route << " is listed twice";
  for (const auto& route : routes) {
    // A route in a table must not also be listed without one, and a route in neither must be added
    // to one or the other.
    if (inTables.count(route))
      EXPECT_FALSE(without.count(route)) << route << ": in a table now; take it out of kWithoutRows";
    else
      EXPECT_TRUE(without.count(route)) << route << ": a writing route in no bad-input table; add its target "
                                        << "(a body it accepts, its members' kinds), or say in kWithoutRows why not";
  }
  // A listed route must still be among the router's writing routes.
  for (const auto& [route, why] : without)
    EXPECT_TRUE(std::find(routes.begin(), routes.end(), route) != routes.end())
        << route << ": no such writing route any more; take it out of kWithoutRows";
}

// Resident memory of a process, in MB.
long residentMb(pid_t pid) {
  // Linux's /proc status text for the process; VmRSS is given in kB.
  const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("VmRSS:");
  // Skips the six characters of VmRSS: and lets stol skip the spaces. Example: VmRSS: 204800 kB
  // gives 200. Returns -1 when the field is missing.
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 6)) / 1024;
}

// Games far over the size of any real one: a comment of 10 MB, one of 100 MB, 100 MB of variations.
// In a JSON body they are over the body limit (413, nothing changed); uploaded as a file, each such
// game is over the reader's limit of 8 MB per game and is skipped, counted as an error in the import's
// log, with nothing stored. The server's memory comes back to its level afterwards.
TEST(BadInput, GamesOfTensOfMegabytesAreRefusedOrSkippedAndMemoryComesBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "under AddressSanitizer the server's resident memory holds its quarantine and shadow memory";
#endif
  // One small game is stored first; after all the refusals and skips it must be the only one.
  const auto owner = gameUser("Olga Oversize");
  const std::string collection = makeCollection(owner, "Oversize");
  const std::string game = storeGame(collection, "[White \"A\"]\n[Black \"B\"]\n\n1. e4 e5 *");
  // The shared cloud server's process, whose resident memory is measured before and after.
  const pid_t server = sharedCloud().server.pid();
  const long before = residentMb(server);

  // Headers shared by the three huge games, so each is an otherwise normal game.
  const std::string head = "[White \"Huge\"]\n[Black \"Game\"]\n\n";
  const std::vector<std::pair<std::string, std::string>> games = {
      {"a comment of 10 MB", head + "1. e4 {" + std::string(10 << 20, 'c') + "} e5 *\n"},
      {"a comment of 100 MB", head + "1. e4 {" + std::string(100 << 20, 'c') + "} e5 *\n"},
      {"100 MB of variations", [&] {
         // Variations of about 17 bytes each are appended until the text reaches 100 MB (100 << 20
         // bytes).
         std::string pgn = head + "1. e4 e5 ";
         while (pgn.size() < (100u << 20)) pgn += "(1... c5 2. Nf3) ";
         return pgn + "*\n";
       }()},
  };
  // (A JSON body of 100 MB is cut off after 64 MB: its sender gets a reset, not an answer.)
  const std::string digest = storedDataDigest();
  // Three routes that take PGN in a JSON body, each sent only the 10 MB game, enough to pass the
  // body limit.
  for (const auto& path : {"/games/" + game + "/merge-pgn", "/collections/" + collection + "/import-one", std::string("/open-pgn")}) {
    const auto answer = call("POST", api(path), boost::json::object{{"pgn", games[0].second}}, owner.token);
    EXPECT_EQ(answer.status, 413) << path << ": " << answer.body.substr(0, 200);
    EXPECT_EQ(answer.code(), "payload_too_large") << path;
  }
  // None of the three refused bodies changed anything.
  EXPECT_EQ(storedDataDigest(), digest);

  for (const auto& [what, pgn] : games) {
    // As a file upload each game gets past the body limit; the import runs in the background and
    // answers 202 with a log id.
    const auto started = uploadPgn(api("/collections/" + collection + "/import"), owner.token, "huge.pgn", pgn);
    ASSERT_EQ(started.status, 202) << what << ": " << started.body;
    const std::string logId(started.json.at("importLogId").as_string());
    Answer log;
    // Polls up to 1200 times, 50 ms apart (about a minute plus request time), stopping when the
    // read fails or the status leaves running.
    for (int i = 0; i < 1200; ++i) {
      log = call("GET", api("/imports/" + logId), nullptr, owner.token);
      if (log.status != 200 || log.json.at("status") != boost::json::value("running")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(log.status, 200) << log.body;
    // The import ends as ok, not as failed: the huge game is counted as one error and none
    // imported.
    EXPECT_EQ(log.json.at("status"), boost::json::value("ok")) << what << ": " << log.body;
    EXPECT_EQ(log.json.at("imported").to_number<long long>(), 0) << what;
    EXPECT_EQ(log.json.at("errors").to_number<long long>(), 1) << what;
  }
  const auto list = call("GET", api("/collections/" + collection + "/games"), nullptr, owner.token);
  // Only the game stored at the start is counted, so no part of a huge game was kept.
  EXPECT_EQ(list.json.at("total").to_number<long long>(), 1) << "only the game that was there";
  const long after = residentMb(server);
  // Allows 64 MB above the starting level, room for ordinary caches but not for a held copy of a
  // 100 MB game.
  EXPECT_LE(after, before + 64) << "resident memory " << before << " MB before, " << after << " MB after";
}

// A thousand variations on one move, merged into a game: stored whole, quickly, and read back.
TEST(BadInput, AThousandVariationsOnOneMoveAreStoredWholeAndQuickly) {
  chess::Game game;
  // The main line's first move; variations branch from the reply to it.
  game.move("e4", true);
  std::string pgn = "1. e4 e5 ";
  int lines = 0, blackMoves = 0, whiteMoves = 0;  // distinct first and second moves of the variations
  // Every black reply to 1. e4 except e5, which is the main line's move and is written first.
  for (const auto& black : game.moves()) {
    // Once 1000 lines are written, the remaining black moves are skipped without playing them or
    // counting them.
    if (black.san == "e5" || lines == 1000) continue;
    // Plays black's move, so the white moves listed next are legal after it.
    game.move(black.san, true);
    ++blackMoves;
    for (const auto& white : game.moves()) {
      if (lines == 1000) break;
      game.move(white.san, true);
      // Counts each pair of black and white moves, the distinct second nodes of the variations.
      ++whiteMoves;
      for (const auto& reply : game.moves()) {
        if (lines == 1000) break;
        // One variation per reply: 1... black, 2. white, then black's reply, each a three-move
        // line.
        pgn += "(1... " + black.san + " 2. " + white.san + " " + reply.san + ") ";
        ++lines;
      }
      // Takes back white's move, and then black's, so the position after 1. e4 is restored for the
      // next black move.
      game.undo();
    }
    game.undo();
  }
  // Requires enough legal moves to reach exactly 1000 lines.
  ASSERT_EQ(lines, 1000);
  pgn += "*";

  const auto owner = gameUser("Vera Variations");
  const std::string gameId = makeGame(makeCollection(owner, "Variations"));
  const auto started = std::chrono::steady_clock::now();
  // The whole PGN goes in one merge call, timed against a 10-second bound.
  const auto merged = call("POST", api("/games/" + gameId + "/merge-pgn"), boost::json::object{{"pgn", pgn}}, owner.token);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_EQ(merged.status, 200) << merged.body.substr(0, 300);
  const auto nodes = moves(owner, gameId);
  // The main line's first move is found among the stored nodes.
  const auto* e4 = findNode(nodes, "e4", "");
  ASSERT_NE(e4, nullptr);
  int replies = 0;
  // Counts the nodes whose parent is e4, that is, every reply stored under it.
  for (const auto& v : nodes)
    if (v.at("parentId").is_string() && v.at("parentId").as_string() == e4->at("id").as_string()) ++replies;
  // e5 plus one node per black first move: variations sharing a first move are expected to share
  // its node.
  EXPECT_EQ(replies, 1 + blackMoves) << "the main line's reply and each variation's";
  // e4 and e5, one node per black first move, one per black and white pair, and one per line's
  // final reply.
  EXPECT_EQ(nodes.size(), static_cast<std::size_t>(2 + blackMoves + whiteMoves + lines)) << "nodes stored";
}

}  // namespace
}  // namespace vesklar::test
