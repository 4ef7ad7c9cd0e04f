// Lessons on a real cloud server: made by editors of a lesson collection with a cover and audio checked
// by content, played by readers (audio ranges across its stored pieces, progress), shown through a
// link to anyone, refused with nothing changed on bad input.

#include <gtest/gtest.h>

#include <algorithm>

#include "game_fixtures.h"
#include "stored_games.h"
#include "support.h"

namespace vesklar::test {
namespace {

using boost::json::object;

// Begins with the 8-byte PNG signature so that a check by content takes it as an image; it is sent
// as the cover and must come back byte for byte.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, 'p');

// An MP3 with its tag, 2.5 pieces of 1 MiB long, each byte telling its place.
std::string sampleAudio() {
  // The "ID3" tag fills the first three bytes, so the loop below starts at index 3 and the audio
  // is taken as MP3 by content whatever its file name says.
  std::string audio = "ID3";
  // 5u << 19 is 5 × 524288 = 2621440 bytes, that is 2.5 MiB, so the audio spans three stored
  // pieces with the last one half full.
  audio.reserve(5u << 19);
  // Each byte is computed from its own index, so a slice read from the wrong offset fails to
  // match. For example, index 3 gives 21, and index 4099 gives (28693 + 1) & 0xff = 22.
  for (std::size_t i = audio.size(); i < (5u << 19); ++i) audio.push_back(static_cast<char>((i * 7 + i / 4099) & 0xff));
  return audio;
}

// One form field. An empty fileName makes a plain text field; any other value turns it into a file
// part.
struct Part {
  std::string name, content, fileName;
  Part(std::string name, std::string content, std::string fileName = {})
      : name(std::move(name)), content(std::move(content)), fileName(std::move(fileName)) {}
};

// Builds a multipart body by hand with a fixed boundary. Content is copied in raw, so no part may
// contain the boundary text. File parts are always labelled application/octet-stream, which leaves
// the server only the bytes to judge their type by.
Answer sendForm(const std::string& method, const std::string& path, const std::vector<Part>& parts,
                const std::string& token) {
  const std::string boundary = "lessonFormBoundary7MA4YWxk";
  std::string body;
  for (const auto& p : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.fileName.empty()) body += "; filename=\"" + p.fileName + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + p.content + "\r\n";
  }
  // The closing delimiter carries the trailing "--". Without it the body would not end as a
  // complete multipart message.
  body += "--" + boundary + "--\r\n";
  return callRaw(method, api(path), body,
                 {{"Content-Type", "multipart/form-data; boundary=" + boundary}, {"Authorization", "Bearer " + token}});
}

// Each header is added only when its argument is non-empty. With no range the whole body is asked
// for and a 200 is expected; with no token the call is anonymous, as the shared-link routes need.
Answer getWithRange(const std::string& path, const std::string& range, const std::string& token = {}) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!range.empty()) headers.emplace_back("Range", range);
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  return callRaw("GET", api(path), "", headers);
}

// A fixed cast for each test. The owner holds a lesson collection, the reader has read access to
// it, and the stranger has none. The game inside it has the moves e4 e5 Nf3, and otherGame lives
// in a second collection of the owner's.
struct LessonWorld {
  Account owner = gameUser("Lena Lesson");
  Account reader = gameUser("Rui Reader");
  Account stranger = gameUser("Sam Stranger");
  std::string collection = makeCollection(owner, "Lessons");
  std::string game, otherGame, e4, e5, foreignNode;

  LessonWorld() {
    // Marks the collection for lessons straight in the database. A collection without this mark
    // refuses lessons with not_lesson_collection, as the plain collection in the next test shows.
    database().query("UPDATE collections SET uses = '{lesson}' WHERE id = $1::bigint", {collection});
    grant(collection, reader, "reader");
    game = storeGame(collection, "[White \"A\"]\n[Black \"B\"]\n\n1. e4 e5 2. Nf3 *");
    otherGame = storeGame(makeCollection(owner, "Elsewhere"), "[White \"C\"]\n[Black \"D\"]\n\n1. d4 *");
    const auto nodes = moves(owner, game);
    e4 = std::string(findNode(nodes, "e4", "")->at("id").as_string());
    // e5 is looked up as the child of e4, so the id belongs to this line of play in the game.
    e5 = std::string(findNode(nodes, "e5", e4)->at("id").as_string());
    // foreignNode is a real node, but of otherGame. It lets the timeline checks tell a missing
    // node from one that belongs to a different game.
    foreignNode = std::string(moves(owner, otherGame).at(0).at("id").as_string());
  }
  // Two entries given out of time order, 9000 before 0. The later one carries an arrow and a
  // square, and the earlier one has a null nodeId, which stands for the game's start; the server
  // is expected to sort them.
  std::string timeline() const {
    return R"([{"atMs":9000,"gameId":")" + game + R"(","nodeId":")" + e5 +
           R"(","arrows":[{"orig":"g1","dest":"f3","brush":"green"}],"squares":[{"orig":"e5","brush":"red"}]},)" +
           R"({"atMs":0,"gameId":")" + game + R"(","nodeId":null}])";
  }
};

TEST(Lessons, MadeByEditorsPlayedByReadersAndShownThroughALink) {
  LessonWorld w;
  const std::string audio = sampleAudio();
  // The title has spaces around it, so the reply's "Open games" proves the server trims titles.
  auto made = sendForm("POST", "/lessons",
                       {{"collectionId", w.collection}, {"slug", "open-games-1"}, {"title", "  Open games  "},
                        {"timeline", w.timeline()}, {"cover", kPng, "cover.png"}, {"audio", audio, "talk.mp3"}},
                       w.owner.token);
  // Asserted rather than expected, because every later step needs the id from a created lesson.
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string id(made.json.at("id").as_string());
  EXPECT_EQ(made.json.at("title").as_string(), "Open games");
  EXPECT_EQ(made.json.at("audioType").as_string(), "audio/mpeg");
  EXPECT_EQ(made.json.at("audioBytes").as_int64(), static_cast<std::int64_t>(audio.size()));
  EXPECT_TRUE(made.json.at("canEdit").as_bool());
  EXPECT_EQ(made.json.at("collectionUses").at(0).as_string(), "lesson");
  const auto& timeline = made.json.at("timeline").as_array();
  ASSERT_EQ(timeline.size(), 2u);
  EXPECT_EQ(timeline.at(0).at("atMs").as_int64(), 0) << "kept in time order";
  EXPECT_TRUE(timeline.at(0).at("nodeId").is_null()) << "the game's start";
  EXPECT_EQ(timeline.at(1).at("nodeId").as_string(), w.e5);
  EXPECT_EQ(timeline.at(1).at("arrows").at(0).at("dest").as_string(), "f3");

  // Readers list, play and keep their place; they change nothing else.
  auto listed = call("GET", api("/lessons?collectionId=" + w.collection), nullptr, w.reader.token);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_FALSE(listed.json.at("canEdit").as_bool());
  ASSERT_EQ(listed.json.at("lessons").as_array().size(), 1u);
  EXPECT_EQ(listed.json.at("lessons").at(0).at("slug").as_string(), "open-games-1");
  // The collection's sync id is read from the database, so the listing below can be asked for by
  // that id instead of this server's numeric id.
  const std::string syncId = database().query("SELECT sync_id FROM collections WHERE id = $1::bigint", {w.collection}).text(0, 0);
  auto bySync = call("GET", api("/lessons?collectionSyncId=" + syncId), nullptr, w.reader.token);
  EXPECT_EQ(bySync.json.at("lessons").as_array().size(), 1u);
  EXPECT_EQ(bySync.json.at("collectionId").as_string(), w.collection) << "the id of this server's copy";
  // A stranger gets the same not-found code as for a lesson that does not exist, so the answer
  // does not reveal that the lesson is there.
  EXPECT_EQ(call("GET", api("/lessons/" + id), nullptr, w.stranger.token).code(), "lesson_not_found");
  EXPECT_EQ(call("GET", api("/lessons?collectionId=" + w.collection), nullptr, w.stranger.token).code(),
            "collection_not_found");
  EXPECT_EQ(call("GET", api("/lessons?collectionId="), nullptr, w.reader.token).code(), "collection_not_found")
      << "an empty collection is not the list of lessons given";
  EXPECT_EQ(call("PATCH", api("/lessons/" + id), object{{"title", "Mine"}}, w.reader.token).code(), "read_only");

  EXPECT_EQ(getWithRange("/lessons/" + id + "/cover", "", w.reader.token).body, kPng);
  auto whole = getWithRange("/lessons/" + id + "/audio", "", w.reader.token);
  EXPECT_EQ(whole.status, 200);
  // Compared with EXPECT_TRUE instead of EXPECT_EQ, so a failure prints only the size and not 2.5
  // MiB of bytes.
  EXPECT_TRUE(whole.body == audio) << "the whole audio, " << whole.body.size() << " bytes";
  const std::uint64_t size = audio.size();
  // Each range's expected bytes run from first to last inclusive. "bytes=-5" is a suffix, giving
  // 2621435 to 2621439. An end past the size, as in 100-99999999, is cut back to size - 1.
  const struct {
    const char* range;
    std::uint64_t first, last;
  } ranges[] = {
      {"bytes=0-9", 0, 9},
      {"bytes=1048570-1048590", 1048570, 1048590},  // across two pieces
      {"bytes=-5", size - 5, size - 1},
      {"bytes=2097000-", 2097000, size - 1},
      {"bytes=100-99999999", 100, size - 1},
  };
  for (const auto& r : ranges) {
    auto part = getWithRange("/lessons/" + id + "/audio", r.range, w.reader.token);
    EXPECT_EQ(part.status, 206) << r.range;
    EXPECT_TRUE(part.body == audio.substr(r.first, r.last - r.first + 1)) << r.range;
  }
  // A start beyond the end of the audio, and a suffix of zero bytes, both leave nothing to send,
  // so each must be answered with 416.
  for (const char* beyond : {"bytes=99999999-", "bytes=-0"})
    EXPECT_EQ(getWithRange("/lessons/" + id + "/audio", beyond, w.reader.token).status, 416) << beyond;

  // The rows run in order and each is read back after it is sent. Leaving out "completed" keeps
  // the earlier value, which is why row three stays true; only the explicit false in row four
  // clears it.
  const struct {
    object body;
    std::int64_t position;
    bool completed;
  } progress[] = {{object{{"position", 12345}}, 12345, false},
                  {object{{"position", 600000}, {"completed", true}}, 600000, true},
                  {object{{"position", 0}}, 0, true},  // heard to the end once: it stays so
                  {object{{"position", 50}, {"completed", false}}, 50, false}};
  for (const auto& p : progress) {
    ASSERT_EQ(call("PUT", api("/lessons/" + id + "/progress"), p.body, w.reader.token).status, 200);
    auto read = call("GET", api("/lessons/" + id), nullptr, w.reader.token);
    EXPECT_EQ(read.json.at("progress").at("position").as_int64(), p.position);
    EXPECT_EQ(read.json.at("progress").at("completed").as_bool(), p.completed);
  }
  // The owner never stored progress, so their reading shows null even after the reader's four
  // updates.
  EXPECT_TRUE(call("GET", api("/lessons/" + id), nullptr, w.owner.token).json.at("progress").is_null())
      << "progress is each user's own";

  // The editor records a new timeline (JSON) and replaces the audio (a form).
  auto patched = call("PATCH", api("/lessons/" + id),
                      boost::json::parse(R"({"title":"Open games I","timeline":[{"atMs":5,"gameId":")" + w.game +
                                         R"(","nodeId":")" + w.e4 + R"("}]})"),
                      w.owner.token);
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(patched.json.at("title").as_string(), "Open games I");
  EXPECT_EQ(patched.json.at("timeline").as_array().size(), 1u);
  EXPECT_EQ(patched.json.at("audioBytes").as_int64(), static_cast<std::int64_t>(size)) << "the audio stays";
  // The "OggS" start makes the 5004 bytes read as Ogg by content; the form below sends only the
  // audio field.
  const std::string ogg = "OggS" + std::string(5000, 'o');
  ASSERT_EQ(sendForm("PATCH", "/lessons/" + id, {{"audio", ogg, "talk.ogg"}}, w.owner.token).status, 200);
  auto newAudio = getWithRange("/lessons/" + id + "/audio", "", w.owner.token);
  EXPECT_EQ(newAudio.body, ogg);
  // The 5004-byte audio fits in one stored piece, so a count above one means pieces of the 2.5 MiB
  // audio were left behind.
  EXPECT_EQ(database().query("SELECT count(*) FROM lesson_audio WHERE lesson_id = $1::bigint", {id}).integer(0, 0), 1)
      << "the earlier audio's pieces are gone";

  // A link shows the lesson and its games to anyone, until it is taken back.
  auto share = call("POST", api("/lessons/" + id + "/share"), object{}, w.owner.token);
  ASSERT_EQ(share.status, 200) << share.body;
  const std::string token(share.json.at("token").as_string());
  EXPECT_EQ(call("POST", api("/lessons/" + id + "/share"), object{}, w.owner.token).json.at("token").as_string(), token)
      << "one link per lesson";
  auto data = call("GET", api("/shared/lesson/" + token + "/data"));
  ASSERT_EQ(data.status, 200) << data.body;
  EXPECT_EQ(data.json.at("lesson").at("title").as_string(), "Open games I");
  // Three nodes, one for each of e4, e5 and Nf3 in the game's moves.
  EXPECT_EQ(data.json.at("games").at(w.game).at("nodes").as_array().size(), 3u);
  EXPECT_EQ(call("GET", api("/shared/lesson/" + token)).json.at("slug").as_string(), "open-games-1");
  // No token is sent here: the shared audio is served to anyone and still honours a range, giving
  // the first four bytes of the new Ogg audio.
  EXPECT_EQ(getWithRange("/shared/lesson/" + token + "/audio", "bytes=0-3").body, "OggS");
  ASSERT_EQ(call("DELETE", api("/lessons/" + id + "/share"), nullptr, w.owner.token).status, 204);
  // Once the link is taken back, the same token finds nothing.
  EXPECT_EQ(call("GET", api("/shared/lesson/" + token + "/data")).code(), "share_not_found");

  ASSERT_EQ(call("DELETE", api("/lessons/" + id), nullptr, w.owner.token).status, 204);
  EXPECT_EQ(call("GET", api("/lessons/" + id), nullptr, w.owner.token).code(), "lesson_not_found");
  // Deleting the lesson also removes its stored audio pieces.
  EXPECT_TRUE(database().query("SELECT 1 FROM lesson_audio WHERE lesson_id = $1::bigint", {id}).empty());
}

TEST(Lessons, BadFormsAreRefusedAndChangeNothing) {
  LessonWorld w;
  const std::string plain = makeCollection(w.owner, "Not lessons");
  // Creates a lesson called taken-slug first, so the slug_taken case has a slug to collide with.
  // It is made before the digest below is taken.
  ASSERT_EQ(sendForm("POST", "/lessons", {{"collectionId", w.collection}, {"slug", "taken-slug"}, {"title", "T"}},
                     w.owner.token)
                .status,
            201);
  // A 103-byte audio with the MP3 tag, which every base form carries so that only the tested field
  // is at fault.
  const std::string audio = "ID3" + std::string(100, 'a');
  // Builds a one-entry timeline that points at the given game and node.
  const auto node = [&](const std::string& game, const std::string& nodeId) {
    return R"([{"atMs":0,"gameId":")" + game + R"(","nodeId":")" + nodeId + R"("}])";
  };
  // Describes one refused form: the fields it adds or replaces, and the status and error code it
  // must get back.
  struct Case {
    const char* what;
    std::vector<Part> parts;
    int status;
    const char* code;
  };
  // Each case changes a single field of an otherwise valid form, so the code expected names that
  // field. In the second timeline case the node does belong to otherGame; only the game's
  // collection is wrong.
  const std::vector<Case> cases = {
      {"a text as audio", {{"audio", "just some words", "talk.mp3"}}, 415, "unsupported_media"},
      {"a text as cover", {{"cover", "<svg></svg>", "cover.png"}}, 415, "unsupported_media"},
      {"a node of another game", {{"timeline", node(w.game, w.foreignNode)}}, 400, "invalid_timeline"},
      {"a game of another collection", {{"timeline", node(w.otherGame, w.foreignNode)}}, 400, "invalid_timeline"},
      {"a timeline that is no list", {{"timeline", R"({"atMs":0})"}}, 400, "invalid_timeline"},
      {"a negative moment", {{"timeline", R"([{"atMs":-1,"gameId":")" + w.game + R"("}])"}}, 400, "invalid_timeline"},
      {"an arrow off the board", {{"timeline", R"([{"atMs":0,"gameId":")" + w.game + R"(","arrows":[{"orig":"e2","dest":"e9"}]}])"}},
       400, "invalid_timeline"},
      {"a slug with spaces", {{"slug", "open games"}}, 400, "invalid_slug"},
      {"a slug taken", {{"slug", "taken-slug"}}, 409, "slug_taken"},
      {"an empty title", {{"title", "   "}}, 400, "invalid_title"},
  };
  // The digest covers everything stored after setup. The form, place and progress refusals below
  // must all leave it unchanged.
  const std::string before = storedDataDigest();
  for (const auto& c : cases) {
    std::vector<Part> parts = {{"collectionId", w.collection}, {"slug", "fresh-slug"}, {"title", "Fresh"},
                               {"audio", audio, "a.mp3"}};
    // A field of the same name replaces the base one, and any other is appended. For example, the
    // taken-slug case overwrites "fresh-slug", while cover and timeline are simply added.
    for (const auto& p : c.parts) {
      auto same = std::find_if(parts.begin(), parts.end(), [&](const Part& q) { return q.name == p.name; });
      if (same != parts.end()) *same = p;
      else parts.push_back(p);
    }
    auto answer = sendForm("POST", "/lessons", parts, w.owner.token);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    EXPECT_EQ(answer.code(), c.code) << c.what;
  }
  // Refusals that depend on where the lesson goes and who asks, with a form that is otherwise
  // valid: a collection not marked for lessons, a reader who may not write, and a stranger who
  // sees no collection at all.
  const struct {
    const char* what;
    std::string collection;
    const Account* caller;
    int status;
    const char* code;
  } places[] = {{"a collection not for lessons", plain, &w.owner, 400, "not_lesson_collection"},
                {"a reader", w.collection, &w.reader, 403, "read_only"},
                {"a stranger", w.collection, &w.stranger, 404, "collection_not_found"}};
  for (const auto& p : places) {
    auto answer = sendForm("POST", "/lessons", {{"collectionId", p.collection}, {"slug", "fresh"}, {"title", "F"}},
                           p.caller->token);
    EXPECT_EQ(answer.status, p.status) << p.what << ": " << answer.body;
    EXPECT_EQ(answer.code(), p.code) << p.what;
  }
  // The id of the taken-slug lesson, which is the only one created in this test.
  const std::string id = database().query("SELECT id FROM lessons WHERE slug = 'taken-slug'").text(0, 0);
  // A negative position, a text position and a text "completed" must each get a 400.
  for (const auto& bad : {object{{"position", -1}}, object{{"position", "soon"}}, object{{"position", 5}, {"completed", "yes"}}})
    EXPECT_EQ(call("PUT", api("/lessons/" + id + "/progress"), bad, w.owner.token).status, 400) << boost::json::serialize(bad);
  EXPECT_EQ(storedDataDigest(), before) << "a refused form changed something";
}

// Reads the username straight from the database. Grants are sent with an email in the username
// field, while replies report usernames.
std::string usernameOf(const Account& who) {
  return database().query("SELECT username FROM users WHERE id = $1::bigint", {who.id}).text(0, 0);
}

// Access granted on a single lesson, apart from access to its collection.
TEST(Lessons, GivenAloneToOtherUsersToPlayOrToChange) {
  LessonWorld w;
  auto made = sendForm("POST", "/lessons",
                       {{"collectionId", w.collection}, {"slug", "given-alone"}, {"title", "Given"},
                        {"timeline", w.timeline()}, {"audio", "ID3" + std::string(300, 'g'), "talk.mp3"}},
                       w.owner.token);
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string id(made.json.at("id").as_string());
  EXPECT_TRUE(made.json.at("canManage").as_bool());
  // The creator edits the collection and can read its games there, so the reply carries no games.
  EXPECT_FALSE(made.json.as_object().contains("games")) << "the collection's editors read its games themselves";
  const std::string lesson = "/lessons/" + id;
  // Sends a call with the given account's token; GET and DELETE calls leave the body null.
  const auto as = [&](const Account& who, const std::string& method, const std::string& path,
                      const boost::json::value& body = nullptr) { return call(method, api(path), body, who.token); };

  ASSERT_EQ(as(w.stranger, "GET", lesson).code(), "lesson_not_found");
  // The email is given in the username field, and the reply lists the lesson's users by username.
  auto given = as(w.owner, "POST", lesson + "/access", object{{"username", w.stranger.email}, {"role", "reader"}});
  ASSERT_EQ(given.status, 200) << given.body;
  ASSERT_EQ(given.json.at("users").as_array().size(), 1u);
  EXPECT_EQ(given.json.at("users").at(0).at("username").as_string(), usernameOf(w.stranger));
  EXPECT_EQ(given.json.at("users").at(0).at("role").as_string(), "reader");

  // Given to play: the lesson with the games its timeline shows, the audio, their own place.
  auto played = as(w.stranger, "GET", lesson);
  ASSERT_EQ(played.status, 200) << played.body;
  EXPECT_FALSE(played.json.at("canEdit").as_bool());
  EXPECT_FALSE(played.json.at("canManage").as_bool());
  // The games the timeline points at come with the lesson, here three nodes of the one game.
  EXPECT_EQ(played.json.at("games").at(w.game).at("nodes").as_array().size(), 3u);
  EXPECT_EQ(getWithRange(lesson + "/audio", "bytes=0-2", w.stranger.token).body, "ID3");
  EXPECT_EQ(as(w.stranger, "PUT", lesson + "/progress", object{{"position", 700}}).status, 200);
  // The lesson grant opens only the lesson: the game's own moves route still answers 404.
  EXPECT_EQ(as(w.stranger, "GET", "/games/" + w.game + "/moves").status, 404) << "the collection stays closed";

  // Found again among the lessons given to them, with who gave it and their place; never someone else's.
  auto mine = as(w.stranger, "GET", "/lessons");
  ASSERT_EQ(mine.status, 200) << mine.body;
  ASSERT_EQ(mine.json.at("lessons").as_array().size(), 1u);
  const auto& listed = mine.json.at("lessons").at(0);
  EXPECT_EQ(listed.at("id").as_string(), id);
  EXPECT_EQ(listed.at("role").as_string(), "reader");
  EXPECT_EQ(listed.at("givenBy").as_string(), usernameOf(w.owner));
  EXPECT_EQ(listed.at("progress").at("position").as_int64(), 700);
  EXPECT_FALSE(listed.as_object().contains("timeline"));
  // The reader of the whole collection gets none, because nothing was granted to them on this
  // lesson itself.
  EXPECT_EQ(as(w.reader, "GET", "/lessons").json.at("lessons").as_array().size(), 0u)
      << "reading the collection is not being given the lesson";

  // Given to change: the title and timeline, never the lesson's removal, link or people.
  ASSERT_EQ(as(w.owner, "POST", lesson + "/access", object{{"username", usernameOf(w.stranger)}, {"role", "editor"}}).status,
            200);
  auto changed = as(w.stranger, "PATCH", lesson, object{{"title", "Given and changed"}});
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_TRUE(changed.json.at("canEdit").as_bool());
  // Managing routes that neither a lesson editor nor a collection reader may use.
  const struct {
    const char* method;
    std::string path;
  } managing[] = {{"DELETE", lesson}, {"POST", lesson + "/share"}, {"DELETE", lesson + "/share"},
                  {"GET", lesson + "/access"}, {"POST", lesson + "/access"},
                  {"DELETE", lesson + "/access/" + usernameOf(w.reader)}};
  for (const auto& m : managing) {
    // The access POST gets a well-formed grant, so its refusal comes from the caller's role and
    // not from a bad body.
    const auto body = std::string(m.method) == "POST" && m.path.ends_with("/access")
                          ? boost::json::value(object{{"username", w.reader.email}, {"role", "editor"}})
                          : boost::json::value(object{});
    for (const Account* who : {&w.stranger, &w.reader})
      EXPECT_EQ(as(*who, m.method, m.path, body).code(), "read_only") << m.method << " " << m.path;
  }

  // Removing the grant answers with the remaining users, and none remain.
  ASSERT_EQ(as(w.owner, "DELETE", lesson + "/access/" + usernameOf(w.stranger)).json.at("users").as_array().size(), 0u);
  EXPECT_EQ(as(w.stranger, "GET", lesson).code(), "lesson_not_found");
  // The audio route is shut as well, with the same code as the lesson itself.
  EXPECT_EQ(as(w.stranger, "GET", lesson + "/audio").code(), "lesson_not_found");
  EXPECT_EQ(as(w.stranger, "GET", "/lessons").json.at("lessons").as_array().size(), 0u);
}

TEST(Lessons, GivingOneToNobodyKnownIsRefusedAndChangesNothing) {
  LessonWorld w;
  // The lesson is inserted straight into the database, with no audio or timeline, since only
  // grants are under test.
  const std::string id =
      database()
          .query("INSERT INTO lessons (collection_id, slug, title) VALUES ($1::bigint, 'kept-alone', 'Kept') RETURNING id",
                 {w.collection})
          .text(0, 0);
  const std::string lesson = "/lessons/" + id;
  // The stranger blocked the owner: for the owner they do not exist.
  ASSERT_EQ(call("POST", api("/moderation/blocks"), object{{"userId", w.owner.id}}, w.stranger.token).status, 200);
  // A role other than reader or editor, or none at all, gives invalid_lesson_role. A blocked giver
  // gets user_not_found, the same as for a missing name, so the block stays hidden.
  const struct {
    const char* what;
    object body;
    int status;
    const char* code;
  } cases[] = {
      {"an administrator's role", object{{"username", w.reader.email}, {"role", "admin"}}, 400, "invalid_lesson_role"},
      {"a role that does not exist", object{{"username", w.reader.email}, {"role", "boss"}}, 400, "invalid_lesson_role"},
      {"no role", object{{"username", w.reader.email}}, 400, "invalid_lesson_role"},
      {"nobody of that name", object{{"username", "nobody-at-all"}, {"role", "reader"}}, 404, "user_not_found"},
      {"no name", object{{"username", "  "}, {"role", "reader"}}, 404, "user_not_found"},
      {"someone who blocked the giver", object{{"username", w.stranger.email}, {"role", "reader"}}, 404, "user_not_found"},
      {"the giver", object{{"username", w.owner.email}, {"role", "reader"}}, 400, "own_access"},
  };
  const std::string before = storedDataDigest();
  for (const auto& c : cases) {
    auto answer = call("POST", api(lesson + "/access"), c.body, w.owner.token);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    EXPECT_EQ(answer.code(), c.code) << c.what;
  }
  // Removing access for a name that matches no user is refused the same way as granting it.
  EXPECT_EQ(call("DELETE", api(lesson + "/access/nobody-at-all"), nullptr, w.owner.token).code(), "user_not_found");
  EXPECT_EQ(storedDataDigest(), before) << "a refused grant changed something";
}

TEST(Lessons, TheLocalServerSendsThemToTheCloud) {
  TempDir dir;
  // Port 0 lets the local server choose its API port; its data goes into the temporary directory.
  ServerProcess local({"--api-port", "0", "--data-dir", dir.path + "/pg"});
  // waitReady gives 0 when the server did not come up, and the server's output is printed if so.
  ASSERT_NE(local.waitReady(), 0u) << local.output();
  // Both a collection listing and a well-shaped share token are refused with cloud_session on the
  // local server, even with a token that is not a real one.
  for (const char* path : {"/api/lessons?collectionId=1", "/api/shared/lesson/0123456789abcdef0123456789abcdef"}) {
    auto answer = call("GET", local.base() + path, nullptr, "not a token");
    EXPECT_EQ(answer.status, 403) << path;
    EXPECT_EQ(answer.code(), "cloud_session") << path;
  }
  // The local server must exit with status 0.
  EXPECT_EQ(local.shutdown(), 0);
}

}  // namespace
}  // namespace vesklar::test
