// Collections through HTTP on a real cloud server: records and their derived kinds, two users who
// cannot see each other's collections, roles, sharing, collection tags, and refused bodies that
// change nothing.

#include <gtest/gtest.h>

#include <functional>

#include "game_fixtures.h"
#include "stored_games.h"
#include "support.h"

namespace vesklar::test {
namespace {

using boost::json::array;
using boost::json::object;

// Converts a JSON string to std::string; as_string throws on any other kind, failing the test
// there.
std::string str(const boost::json::value& v) { return std::string(v.as_string()); }

// Creates a collection as the given user with the raw body, so refusals can be tested through the
// same helper.
Answer createCollection(const Account& user, const object& body) {
  return call("POST", api("/collections"), body, user.token);
}

TEST(Collections, CreateListGetAndDeriveKinds) {
  const auto anna = gameUser("Anna Collections");
  // The name is sent with spaces around it and stored trimmed. Each use sets a derived flag or the
  // category: repertoire_black gives isRepertoireBlack, tactics the category "tactics". The
  // creator gets the admin role.
  auto made = createCollection(anna, object{{"name", "  Sicilian  "}, {"shortName", "Sici"},
                                            {"description", "My lines"}, {"uses", array{"repertoire_black", "tactics"}}});
  ASSERT_EQ(made.status, 201) << made.body;
  const auto& record = made.json.as_object();
  EXPECT_EQ(str(record.at("name")), "Sicilian");
  EXPECT_EQ(str(record.at("role")), "admin");
  EXPECT_TRUE(record.at("isRepertoireBlack").as_bool());
  EXPECT_FALSE(record.at("isRepertoireWhite").as_bool());
  EXPECT_EQ(str(record.at("category")), "tactics");
  EXPECT_TRUE(record.at("isActive").as_bool());
  EXPECT_EQ(record.at("gameCount").as_int64(), 0);
  EXPECT_FALSE(str(record.at("syncId")).empty());
  const std::string id = str(record.at("id"));

  // Own uses override the defined ones for this user only; an empty list inherits again.
  auto mine = call("PATCH", api("/collections/" + id + "/my-uses"), object{{"uses", array{"my_games"}}}, anna.token);
  ASSERT_EQ(mine.status, 200) << mine.body;
  EXPECT_TRUE(mine.json.at("isMyGames").as_bool());
  EXPECT_FALSE(mine.json.at("isRepertoireBlack").as_bool());
  EXPECT_TRUE(mine.json.at("category").is_null());
  call("PATCH", api("/collections/" + id + "/my-uses"), object{{"uses", array{}}}, anna.token);
  EXPECT_TRUE(call("GET", api("/collections/" + id), nullptr, anna.token).json.at("isRepertoireBlack").as_bool());

  // Turning the collection off does not stop games being counted: one is stored afterwards and the
  // list shows it with the collection inactive.
  ASSERT_EQ(call("PATCH", api("/collections/" + id + "/active"), object{{"active", false}}, anna.token).status, 200);
  storeGame(id, "[White \"A\"]\n[Black \"B\"]\n\n1. e4 c5 *");
  auto list = call("GET", api("/collections"), nullptr, anna.token);
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.json.as_array().size(), 1u);
  EXPECT_FALSE(list.json.as_array()[0].at("isActive").as_bool());
  EXPECT_EQ(list.json.as_array()[0].at("gameCount").as_int64(), 1);

  // This user has the endpoint answer 200 with available false.
  auto orvel = call("GET", api("/orvel/collection"), nullptr, anna.token);
  EXPECT_EQ(orvel.status, 200);
  EXPECT_FALSE(orvel.json.at("available").as_bool());
}

TEST(Collections, RefusedBodiesChangeNothing) {
  const auto user = gameUser("Bea Refused");
  const std::string id = str(createCollection(user, object{{"name", "Kept"}}).json.at("id"));
  struct Case {
    const char* method;
    std::string path;
    object body;
    int status;
    const char* code;
  };
  // Each case must be refused with the given status and code. Trimming makes a name of spaces
  // empty; a 21-character short name is too long. The refused import names cover two extensions in
  // two letter cases. A number for a name is invalid_collection_name, a non-boolean for a flag is
  // "invalid", and a non-numeric id is collection_not_found like an unknown one.
  const std::vector<Case> cases = {
      {"POST", "/collections", object{{"name", "   "}}, 400, "invalid_collection_name"},
      {"POST", "/collections", object{{"name", "X"}, {"shortName", std::string(21, 's')}}, 400, "invalid_short_name"},
      {"POST", "/collections", object{{"name", "X"}, {"uses", array{"nonsense"}}}, 400, "invalid_uses"},
      {"POST", "/collections", object{{"name", "X"}, {"uses", array{"reference"}}}, 403, "reference_admin_only"},
      // A collection made for a file the import refuses is not made.
      {"POST", "/collections", object{{"name", "X"}, {"importFileName", "mega.cbv"}}, 400, "foreign_database"},
      {"POST", "/collections", object{{"name", "X"}, {"importFileName", "Base.2CBV"}}, 400, "foreign_database"},
      {"POST", "/collections", object{{"name", "X"}, {"importFileName", 7}}, 400, "invalid"},
      {"PATCH", "/collections/" + id, object{{"name", 42}}, 400, "invalid_collection_name"},
      {"PATCH", "/collections/" + id, object{{"name", "New"}, {"isStarred", "yes"}}, 400, "invalid"},
      {"PATCH", "/collections/" + id + "/sort", object{{"sortBy", "colour"}}, 400, "invalid_sort"},
      {"PATCH", "/collections/" + id + "/active", object{{"active", "no"}}, 400, "invalid"},
      {"PUT", "/collections/" + id + "/tags", object{{"tagIds", array{"999999"}}}, 404, "tag_not_found"},
      {"POST", "/collections/" + id + "/transfer", object{{"targetId", id}, {"mode", "move"}}, 400, "same_collection"},
      {"GET", "/collections/abc", object{}, 404, "collection_not_found"},
      {"GET", "/collections/999999999", object{}, 404, "collection_not_found"},
  };
  for (const auto& c : cases) {
    // An empty case body means no body at all, as for the GET requests.
    auto answer = call(c.method, api(c.path), c.body.empty() ? boost::json::value(nullptr) : boost::json::value(c.body),
                       user.token);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << answer.body;
    EXPECT_EQ(answer.code(), c.code) << c.path;
  }
  // Only "Kept" is left, unchanged: no refused POST made a collection, and the PATCH that paired a
  // good name with a bad isStarred did not rename it.
  auto list = call("GET", api("/collections"), nullptr, user.token).json.as_array();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(str(list[0].at("name")), "Kept");
  EXPECT_FALSE(list[0].at("isStarred").as_bool());
  EXPECT_TRUE(list[0].at("sortBy").is_null());
  EXPECT_TRUE(list[0].at("tags").as_array().empty());
  // Without a token the list is refused with 401 before anything else.
  EXPECT_EQ(call("GET", api("/collections"), nullptr, "").status, 401);
}

TEST(Collections, OtherUsersSeeNothingAndRolesLimitWhatOthersDo) {
  const auto owner = gameUser("Carla Owner");
  const auto stranger = gameUser("Dani Stranger");
  const auto reader = gameUser("Eva Reader");
  const auto editor = gameUser("Ferran Editor");
  const std::string id = str(createCollection(owner, object{{"name", "Shared"}}).json.at("id"));
  const std::string game = storeGame(id, "[White \"W\"]\n[Black \"B\"]\n\n1. d4 d5 *");

  // Someone without a role meets 404 everywhere, and the collection stays out of their list.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/collections/" + id}, {"GET", "/collections/" + id + "/games"}, {"PATCH", "/collections/" + id},
           {"DELETE", "/collections/" + id}, {"GET", "/collections/" + id + "/access"}}) {
    auto answer = call(method, api(path), method == "PATCH" ? boost::json::value(object{{"name", "x"}}) : nullptr,
                       stranger.token);
    EXPECT_EQ(answer.status, 404) << method << " " << path;
    EXPECT_EQ(answer.code(), "collection_not_found");
  }
  // The stranger is refused a game of the collection as well.
  EXPECT_EQ(call("GET", api("/games/" + game + "/history"), nullptr, stranger.token).status, 404);
  EXPECT_TRUE(call("GET", api("/collections"), nullptr, stranger.token).json.as_array().empty());

  // Sharing is for admins: by user name, with a role; the owner cannot be demoted.
  auto granted = call("POST", api("/collections/" + id + "/access"), object{{"username", reader.email}, {"role", "reader"}},
                      owner.token);
  ASSERT_EQ(granted.status, 200) << granted.body;
  ASSERT_EQ(call("POST", api("/collections/" + id + "/access"), object{{"username", editor.email}, {"role", "editor"}},
                 owner.token)
                .status,
            200);
  // Owner, reader and editor, with the owner listed first.
  auto list = call("GET", api("/collections/" + id + "/access"), nullptr, owner.token).json.as_array();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].at("isOwner").as_bool());
  // The owner cannot be given another role, nor removed below.
  EXPECT_EQ(call("POST", api("/collections/" + id + "/access"), object{{"username", owner.email}, {"role", "reader"}},
                 owner.token)
                .code(),
            "owner_access");
  EXPECT_EQ(call("POST", api("/collections/" + id + "/access"), object{{"username", "nobody-here"}, {"role", "reader"}},
                 owner.token)
                .status,
            404);
  EXPECT_EQ(call("POST", api("/collections/" + id + "/access"), object{{"username", reader.email}, {"role", "boss"}},
                 owner.token)
                .code(),
            "invalid_role");

  // who is a reference; the Accounts above outlive the vector, so it does not dangle.
  struct Attempt {
    const Account& who;
    const char* method;
    std::string path;
    boost::json::value body;
    int status;
  };
  // A reader may list games and turn the collection off for themselves, but nothing else; an
  // editor may change game headers and the sort, but neither see nor change access nor delete the
  // collection.
  const std::vector<Attempt> attempts = {
      {reader, "GET", "/collections/" + id + "/games", nullptr, 200},
      {reader, "PATCH", "/collections/" + id, object{{"name", "Mine now"}}, 403},
      {reader, "PATCH", "/games/" + game, object{{"event", "Nope"}}, 403},
      {reader, "POST", "/collections/" + id + "/bulk-delete", object{{"gameIds", array{game}}}, 403},
      {reader, "PATCH", "/collections/" + id + "/active", object{{"active", false}}, 200},
      {editor, "PATCH", "/games/" + game, object{{"event", "Club Ch"}}, 200},
      {editor, "PATCH", "/collections/" + id + "/sort", object{{"sortBy", "white"}}, 200},
      {editor, "GET", "/collections/" + id + "/access", nullptr, 403},
      {editor, "POST", "/collections/" + id + "/access", object{{"username", stranger.email}, {"role", "admin"}}, 403},
      {editor, "DELETE", "/collections/" + id, nullptr, 403},
  };
  for (const auto& a : attempts) {
    auto answer = call(a.method, api(a.path), a.body, a.who.token);
    EXPECT_EQ(answer.status, a.status) << a.method << " " << a.path << " " << answer.body;
  }
  // The editor's sort is seen by the reader, so sortBy belongs to the collection, while the active
  // flag the reader cleared is not seen by the owner.
  auto seen = call("GET", api("/collections/" + id), nullptr, reader.token);
  EXPECT_EQ(str(seen.json.at("role")), "reader");
  EXPECT_EQ(str(seen.json.at("name")), "Shared");
  EXPECT_EQ(str(seen.json.at("sortBy")), "white");
  // The reader's Library choice is theirs alone.
  EXPECT_TRUE(call("GET", api("/collections/" + id), nullptr, owner.token).json.at("isActive").as_bool());

  // Removing the reader's access makes the collection unknown to them again.
  ASSERT_EQ(call("DELETE", api("/collections/" + id + "/access/" + reader.id), nullptr, owner.token).status, 200);
  EXPECT_EQ(call("GET", api("/collections/" + id), nullptr, reader.token).status, 404);
  EXPECT_EQ(call("DELETE", api("/collections/" + id + "/access/" + owner.id), nullptr, owner.token).code(), "owner_access");
  // Once the owner deletes the collection, even the editor gets 404.
  ASSERT_EQ(call("DELETE", api("/collections/" + id), nullptr, owner.token).status, 200);
  EXPECT_EQ(call("GET", api("/collections/" + id), nullptr, editor.token).status, 404);
}

TEST(CollectionTags, BelongToTheirUserAndLabelCollections) {
  const auto user = gameUser("Gina Tags");
  const auto other = gameUser("Hugo Tags");
  const std::string id = str(createCollection(user, object{{"name", "Openings"}}).json.at("id"));
  auto tag = call("POST", api("/collection-tags"), object{{"name", "Work"}, {"color", "#ff0000"}}, user.token);
  ASSERT_EQ(tag.status, 201) << tag.body;
  const std::string tagId = str(tag.json.at("id"));
  // Tag names are unique per user regardless of case: "work" clashes with "Work".
  EXPECT_EQ(call("POST", api("/collection-tags"), object{{"name", "work"}}, user.token).code(), "tag_name_taken");
  // A colour name such as "red" is refused; "#ff0000" was accepted above.
  EXPECT_EQ(call("POST", api("/collection-tags"), object{{"name", "Bad"}, {"color", "red"}}, user.token).code(),
            "invalid_color");
  // Another user's tag is treated as unknown, for renaming and deleting alike.
  EXPECT_EQ(call("PATCH", api("/collection-tags/" + tagId), object{{"name", "Theirs"}}, other.token).status, 404);
  EXPECT_EQ(call("DELETE", api("/collection-tags/" + tagId), nullptr, other.token).status, 404);

  // The tag list of a collection is replaced as a whole by tagIds.
  auto tagged = call("PUT", api("/collections/" + id + "/tags"), object{{"tagIds", array{tagId}}}, user.token);
  ASSERT_EQ(tagged.status, 200) << tagged.body;
  ASSERT_EQ(tagged.json.at("tags").as_array().size(), 1u);
  EXPECT_EQ(str(tagged.json.at("tags").as_array()[0].at("name")), "Work");

  // Renaming keeps the colour, and the answer counts the collections the tag labels.
  auto renamed = call("PATCH", api("/collection-tags/" + tagId), object{{"name", "Study"}}, user.token);
  EXPECT_EQ(str(renamed.json.at("name")), "Study");
  EXPECT_EQ(str(renamed.json.at("color")), "#ff0000");
  EXPECT_EQ(renamed.json.at("collectionCount").as_int64(), 1);
  // Deleting a tag also takes it off every collection it labelled.
  ASSERT_EQ(call("DELETE", api("/collection-tags/" + tagId), nullptr, user.token).status, 200);
  EXPECT_TRUE(call("GET", api("/collections/" + id), nullptr, user.token).json.at("tags").as_array().empty());
  EXPECT_TRUE(call("GET", api("/collection-tags"), nullptr, user.token).json.as_array().empty());
}

TEST(Collections, TransferMovesOrCopiesEveryLiveGame) {
  const auto user = gameUser("Iris Transfer");
  const std::string from = str(createCollection(user, object{{"name", "From"}}).json.at("id"));
  const std::string to = str(createCollection(user, object{{"name", "To"}}).json.at("id"));
  storeGame(from, "[White \"A\"]\n[Black \"B\"]\n\n1. e4 e5 2. Nf3 *");
  const std::string binned = storeGame(from, "[White \"C\"]\n[Black \"D\"]\n\n1. c4 *");
  // The second game goes to the recycle bin, so only one game is live in the source.
  call("DELETE", api("/games/" + binned), nullptr, user.token);

  // Only the live game is copied; the binned one stays behind.
  auto copied = call("POST", api("/collections/" + from + "/transfer"), object{{"targetId", to}, {"mode", "copy"}}, user.token);
  ASSERT_EQ(copied.status, 200) << copied.body;
  EXPECT_EQ(copied.json.at("copied").as_int64(), 1);
  EXPECT_EQ(str(copied.json.at("targetName")), "To");
  auto moved = call("POST", api("/collections/" + from + "/transfer"), object{{"targetId", to}, {"mode", "move"}}, user.token);
  EXPECT_EQ(moved.json.at("moved").as_int64(), 1);
  // The target holds the copy and the moved game; the source's count excludes the binned game, so
  // it shows 0.
  EXPECT_EQ(call("GET", api("/collections/" + to), nullptr, user.token).json.at("gameCount").as_int64(), 2);
  EXPECT_EQ(call("GET", api("/collections/" + from), nullptr, user.token).json.at("gameCount").as_int64(), 0);
  EXPECT_EQ(call("POST", api("/collections/" + from + "/transfer"), object{{"targetId", to}, {"mode", "swap"}}, user.token)
                .code(),
            "invalid_transfer_mode");
}


// A collection's last change follows its games: each kind of change below touches the collections it
// reaches (both ends of a move), and a collection whose row another writer holds is not waited for.
TEST(Collections, LastChangeFollowsEveryChangeOfItsGames) {
  const auto user = gameUser("Lena LastChange");
  const std::string from = makeCollection(user, "Changing");
  const std::string other = makeCollection(user, "Elsewhere");
  const std::string game = storeGame(from, "[White \"A\"]\n[Black \"B\"]\n\n1. e4 e5 *");
  auto& db = database();
  // Sets both collections' last change one day back, so any touch during a case shows up as within
  // the last hour.
  auto ageBoth = [&] {
    db.query("UPDATE collections SET updated_at = now() - interval '1 day' WHERE id = ANY($1::bigint[])",
             {"{" + from + "," + other + "}"});
  };
  auto touchedToday = [&](const std::string& id) {
    return db.query("SELECT updated_at > now() - interval '1 hour' FROM collections WHERE id = $1::bigint", {id})
        .boolean(0, 0);
  };
  // run returns the status of the change it makes; touchesOther says whether the second collection
  // must be touched as well.
  struct Case {
    const char* change;
    std::function<int()> run;
    bool touchesOther;
  };
  // The cases run in order on the same game: the restore undoes the delete before it, and the
  // final move takes out both the game and the one imported in the case before.
  const std::vector<Case> cases = {
      {"a move added", [&] {
         const auto nodes = moves(user, game);
         // e4 is looked up with an empty parent id and e5 under it; the new move is sent as
         // squares g1 to f3.
         const auto* e5 = findNode(nodes, "e5", str(findNode(nodes, "e4", "")->at("id")));
         return call("POST", api("/games/" + game + "/nodes"),
                     object{{"parentId", e5->at("id")}, {"from", "g1"}, {"to", "f3"}}, user.token).status;
       }, false},
      {"headers", [&] { return call("PATCH", api("/games/" + game), object{{"event", "Club"}}, user.token).status; },
       false},
      {"to the recycle bin", [&] { return call("DELETE", api("/games/" + game), nullptr, user.token).status; }, false},
      {"back from the bin", [&] { return call("POST", api("/games/" + game + "/restore"), nullptr, user.token).status; },
       false},
      {"a game added", [&] {
         return call("POST", api("/collections/" + from + "/import-one"),
                     object{{"pgn", "[White \"C\"]\n[Black \"D\"]\n\n1. d4 d5 *"}}, user.token).status;
       }, false},
      {"games moved out", [&] {
         return call("POST", api("/collections/" + from + "/transfer"), object{{"targetId", other}, {"mode", "move"}},
                     user.token).status;
       }, true},
  };
  for (const auto& c : cases) {
    ageBoth();
    EXPECT_EQ(c.run(), 200) << c.change;
    EXPECT_TRUE(touchedToday(from)) << c.change;
    EXPECT_EQ(touchedToday(other), c.touchesOther) << c.change;
  }
  auto record = call("GET", api("/collections/" + from), nullptr, user.token);
  // Both timestamps are compared as text.
  EXPECT_GT(str(record.json.at("updatedAt")), str(record.json.at("createdAt")));

  // Another transaction holds the row (its own change, not yet committed): an edit neither waits nor fails.
  const std::string held = storeGame(other, "[White \"E\"]\n[Black \"F\"]\n\n1. c4 *");
  // A second connection opens a transaction and updates the other collection's row without
  // committing, holding that row.
  db::Connection holder(sharedCloud().conninfo());
  holder.query("BEGIN");
  holder.query("UPDATE collections SET updated_at = now() WHERE id = $1::bigint", {other});
  // The edit to a game in the held collection still returns 200.
  EXPECT_EQ(call("PATCH", api("/games/" + held), object{{"event", "Meanwhile"}}, user.token).status, 200);
  // Rolling back releases the row and leaves its last change as it was.
  holder.query("ROLLBACK");
}

}  // namespace
}  // namespace vesklar::test
