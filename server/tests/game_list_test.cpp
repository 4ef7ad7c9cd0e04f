// The game list of a collection through HTTP: accent-free word search, paging and its clamping,
// each filter, the orders, the recycle bin and a repertoire's linked model games.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "game_fixtures.h"
#include "games/tree_store.h"
#include "stored_games.h"
#include "support.h"

namespace vesklar::test {
namespace {

using boost::json::object;

// Reads a JSON string value as std::string; as_string throws if the value is not a string.
std::string str(const boost::json::value& v) { return std::string(v.as_string()); }

// Each test builds its own fixture, so every test gets a fresh user and collection holding the
// same four games. Each game's id is kept under its White player's name, and the tests compare
// these ids.
struct ListFixture {
  // Members are initialized in declaration order: the user exists before the collection, and the
  // collection exists before the games stored into it.
  Account user = gameUser("Lena List");
  std::string collection = makeCollection(user, "Games");
  std::string lindberg = storeGame(collection,
                                   "[Event \"City Ch 1985\"]\n[Site \"Seville\"]\n[Date \"1985.03.01\"]\n"
                                   "[White \"Lindberg, Ola\"]\n[Black \"Müller, Jörg\"]\n[Result \"1-0\"]\n"
                                   "[WhiteElo \"2400\"]\n[BlackElo \"2300\"]\n[ECO \"B20\"]\n\n1. e4 c5 1-0");
  std::string berg = storeGame(collection,
                               "[Event \"Open 1990\"]\n[Site \"Oslo\"]\n[Date \"1990.01.01\"]\n[White \"Berg, Emil\"]\n"
                               "[Black \"Carlsen\"]\n[Result \"0-1\"]\n[WhiteElo \"2600\"]\n[BlackElo \"2850\"]\n"
                               "[ECO \"C42\"]\n\n1. e4 e5 2. Nf3 Nf6 0-1");
  std::string kasparov = storeGame(collection,
                                   "[Event \"World Ch\"]\n[Site \"Séville\"]\n[Date \"1987.10.12\"]\n[White \"Kasparov\"]\n"
                                   "[Black \"Karpov\"]\n[Result \"1/2-1/2\"]\n[WhiteElo \"2740\"]\n[BlackElo \"2700\"]\n"
                                   "[ECO \"D30\"]\n\n1. d4 d5 2. c4 e6 1/2-1/2");
  // The only game without Date, Elo, ECO or result tags; it shows where unknown values sort and
  // that they match no such filter.
  std::string anonymous = storeGame(collection, "[White \"Anonymous\"]\n\n1. e4 e5 2. Nf3 Nc6 *");

  // The type is set with SQL after the game is stored, which makes Kasparov's game the only blitz
  // game for the gameType filters.
  ListFixture() {
    database().query("UPDATE games SET game_type = 'blitz' WHERE id = $1::bigint", {kasparov});
  }

  Answer list(const std::string& query) const {
    return call("GET", api("/collections/" + collection + "/games?" + query), nullptr, user.token);
  }
  // A non-200 answer fails the current test and returns an empty list, so the later comparison
  // fails as well instead of reading a missing games field.
  std::vector<std::string> ids(const std::string& query) const {
    auto answer = list(query);
    EXPECT_EQ(answer.status, 200) << query << " " << answer.body;
    std::vector<std::string> out;
    if (answer.status == 200)
      for (const auto& g : answer.json.at("games").as_array()) out.push_back(str(g.at("id")));
    return out;
  }
  // Sets ignore order, for the checks where only membership matters.
  std::set<std::string> idSet(const std::string& query) const {
    auto v = ids(query);
    return {v.begin(), v.end()};
  }
};

TEST(GameList, SearchMatchesEveryWordWithoutAccentsOrCase) {
  ListFixture f;
  // Every word must match somewhere in a game. "berg 1985" finds only Lindberg's game, because
  // Berg's game has "berg" but is from 1990. "kasparov carlsen" finds nothing, since no game has
  // both names. Two spaces give no words, so every game is listed. "b20" matches the ECO tag.
  const std::vector<std::pair<std::string, std::set<std::string>>> cases = {
      {"berg%201985", {f.lindberg}},
      {"s%C3%A9ville", {f.lindberg, f.kasparov}},  // séville
      {"SEVILLE", {f.lindberg, f.kasparov}},
      {"muller", {f.lindberg}},
      {"M%C3%9CLLER", {f.lindberg}},  // MÜLLER
      {"berg", {f.lindberg, f.berg}},
      {"kasparov+karpov", {f.kasparov}},
      {"kasparov+carlsen", {}},
      {"b20", {f.lindberg}},
      {"50%25", {}},  // a LIKE wildcard is a plain character
      {"%20%20", {f.lindberg, f.berg, f.kasparov, f.anonymous}},
  };
  // The search text is streamed after a failed check to name the failing case.
  for (const auto& [search, expected] : cases) EXPECT_EQ(f.idSet("search=" + search), expected) << search;
}

TEST(GameList, PagesAreClampedAndCounted) {
  ListFixture f;
  // Four games at one per page make four pages, so page 9 is clamped to page 4. Below, limit 0 is
  // raised to 1, a negative page becomes 1, and an unparsable page leaves the default limit of 50.
  auto last = f.list("limit=1&page=9");
  ASSERT_EQ(last.status, 200);
  EXPECT_EQ(last.json.at("page").as_int64(), 4);
  EXPECT_EQ(last.json.at("pages").as_int64(), 4);
  EXPECT_EQ(last.json.at("total").as_int64(), 4);
  EXPECT_EQ(last.json.at("games").as_array().size(), 1u);
  EXPECT_EQ(f.list("limit=0").json.at("limit").as_int64(), 1);
  EXPECT_EQ(f.list("page=-3&limit=2").json.at("page").as_int64(), 1);
  EXPECT_EQ(f.list("page=abc").json.at("limit").as_int64(), 50);
  // Even with no matching game the answer counts one page, so page 5 is clamped to 1.
  auto none = f.list("search=zzzz&page=5");
  EXPECT_EQ(none.json.at("pages").as_int64(), 1);
  EXPECT_EQ(none.json.at("page").as_int64(), 1);
  EXPECT_EQ(none.json.at("total").as_int64(), 0);
  // Every row carries the summary fields.
  const auto lindberg = f.list("search=lindberg");
  const auto& row = lindberg.json.at("games").as_array().at(0).as_object();
  EXPECT_EQ(row.at("whiteElo").as_int64(), 2400);
  EXPECT_EQ(str(row.at("gameDate")), "1985.03.01");
  // "1. e4 c5" is two plies but counts as 1, so moveCount is not a ply count.
  EXPECT_EQ(row.at("moveCount").as_int64(), 1);
  EXPECT_EQ(str(row.at("databaseId")), f.collection);
  EXPECT_TRUE(row.at("deletedAt").is_null());
  EXPECT_TRUE(row.at("tags").as_array().empty());
}

// A position is counted once per live game, however often the game reaches it, and games in the recycle
// bin are not counted.
TEST(GameList, PositionTotalsCountLiveGamesOnce) {
  ListFixture f;
  // The position after 1. e4 e5 2. Nf3, with each slash encoded as %2F and each space as +.
  const std::string afterNf3 = "rnbqkbnr%2Fpppp1ppp%2F8%2F4p3%2F4P3%2F5N2%2FPPPP1PPP%2FRNBQKB1R+b+KQkq+-+1+2";
  // The knight comes back to f3 by h3 and g1 in the variation: the same position a second time.
  const std::string twice = storeGame(f.collection, "[White \"Twice\"]\n\n1. e4 e5 2. Nf3 (2. Nh3 Nf6 3. Ng1 Ng8 4. Nf3) 2... Nc6 *");
  auto total = [&](const std::string& query) { return f.list(query).json.at("total").as_int64(); };
  // Berg's game, the anonymous game and the new game reach this position, so the total is 3 even
  // though the new game reaches it twice. Lindberg's 1... c5 and Kasparov's 1. d4 never reach it.
  EXPECT_EQ(total("fen=" + afterNf3), 3);
  EXPECT_EQ(f.idSet("fen=" + afterNf3), (std::set<std::string>{f.berg, f.anonymous, twice}));
  // Deleting puts Berg's game in the recycle bin: the default count drops to 2, showDeleted=only
  // finds the game, and showDeleted=all brings the count back to 3.
  ASSERT_EQ(call("DELETE", api("/games/" + f.berg), nullptr, f.user.token).status, 200);
  EXPECT_EQ(total("fen=" + afterNf3), 2);
  EXPECT_EQ(f.idSet("fen=" + afterNf3), (std::set<std::string>{f.anonymous, twice}));
  EXPECT_EQ(f.idSet("showDeleted=only&fen=" + afterNf3), (std::set<std::string>{f.berg}));
  EXPECT_EQ(total("showDeleted=all&fen=" + afterNf3), 3);
}

TEST(GameList, FiltersAndOrders) {
  ListFixture f;
  const std::string afterNf3 = "rnbqkbnr%2Fpppp1ppp%2F8%2F4p3%2F4P3%2F5N2%2FPPPP1PPP%2FRNBQKB1R+b+KQkq+-+1+2";
  // ECO accepts a letter prefix, any letter case, and a range: C00-D99 covers C42 and D30. At
  // minElo 2350, Lindberg's game drops out although White is 2400, because Black is 2300; so both
  // ratings must reach the value. The undated, unrated anonymous game matches none of these
  // filters.
  const std::vector<std::pair<std::string, std::set<std::string>>> cases = {
      {"eco=B", {f.lindberg}},
      {"eco=c42", {f.berg}},
      {"eco=C00-D99", {f.berg, f.kasparov}},
      {"result=1-0", {f.lindberg}},
      {"result=1%2F2-1%2F2", {f.kasparov}},
      {"gameType=blitz", {f.kasparov}},
      {"minElo=2350", {f.berg, f.kasparov}},
      {"minElo=2300", {f.lindberg, f.berg, f.kasparov}},
      {"fen=" + afterNf3, {f.berg, f.anonymous}},
      {"eco=C&fen=" + afterNf3, {f.berg}},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(f.idSet(query), expected) << query;

  // Date descending by default, unknown dates last; a stored order applies until the query sorts.
  EXPECT_EQ(f.ids(""), (std::vector<std::string>{f.berg, f.kasparov, f.lindberg, f.anonymous}));
  EXPECT_EQ(f.ids("sortBy=white&sortDir=asc"), (std::vector<std::string>{f.anonymous, f.berg, f.kasparov, f.lindberg}));
  // 2740, 2600, 2400, then the game without an Elo.
  EXPECT_EQ(f.ids("sortBy=whiteElo&sortDir=desc"), (std::vector<std::string>{f.kasparov, f.berg, f.lindberg, f.anonymous}));
  ASSERT_EQ(call("PATCH", api("/collections/" + f.collection + "/sort"), object{{"sortBy", "black"}}, f.user.token).status, 200);
  EXPECT_EQ(f.ids("").front(), f.anonymous);  // "?" sorts before letters
  // A sortBy in the query overrides the stored black order; ascending date puts the 1985 game
  // first.
  EXPECT_EQ(f.ids("sortBy=gameDate&sortDir=asc").front(), f.lindberg);
  // A null sortBy clears the stored order, and the default date-descending order returns with the
  // 1990 game first. The status of this call is not checked.
  call("PATCH", api("/collections/" + f.collection + "/sort"), object{{"sortBy", nullptr}}, f.user.token);
  EXPECT_EQ(f.ids("").front(), f.berg);

  // Move tags: games where a node carries the tag.
  const std::string tag = database()
                              .query("INSERT INTO move_tags (user_id, name) VALUES ($1::bigint, 'Idea') RETURNING id",
                                     {f.user.id})
                              .text(0, 0);
  // The tag goes on the front node of the tree that loadTree returns for Kasparov's game.
  const std::string node = games::loadTree(database(), f.kasparov).front().id;
  database().query("INSERT INTO node_tags (game_id, node_id, tag_id) VALUES ($1::bigint, $2::bigint, $3::bigint)",
                   {f.kasparov, node, tag});
  EXPECT_EQ(f.idSet("tagId=" + tag), (std::set<std::string>{f.kasparov}));
  // Each listed row carries its tags by name, not only by id.
  EXPECT_EQ(str(f.list("tagId=" + tag).json.at("games").as_array()[0].at("tags").as_array()[0].at("name")), "Idea");

  // Each value is invalid for its own parameter, such as an ECO outside a letter and two digits,
  // or an unknown result, type, sort field or direction. Each must give 400 with a non-empty error
  // code.
  for (const std::string bad : {"eco=Z", "eco=A1000", "result=2-0", "gameType=slow", "minElo=strong", "sortBy=colour",
                                "sortDir=up", "fen=not+a+position", "tagId=x"}) {
    auto answer = f.list(bad);
    EXPECT_EQ(answer.status, 400) << bad << " " << answer.body;
    EXPECT_FALSE(answer.code().empty()) << bad;
  }
}

// Move tags are private to their user, also on a collection shared with others.
TEST(GameList, MoveTagsOfOtherUsersStayPrivate) {
  ListFixture f;
  const Account reader = gameUser("Lluc Shared");
  grant(f.collection, reader, "reader");
  // Inserts a tag owned by the given user on the front node of the game's tree and returns the
  // tag's id.
  const auto tagOf = [&](const Account& user, const char* name, const std::string& game) {
    const std::string tag = database()
                                .query("INSERT INTO move_tags (user_id, name) VALUES ($1::bigint, $2) RETURNING id",
                                       {user.id, name})
                                .text(0, 0);
    database().query("INSERT INTO node_tags (game_id, node_id, tag_id) VALUES ($1::bigint, $2::bigint, $3::bigint)",
                     {game, games::loadTree(database(), game).front().id, tag});
    return tag;
  };
  const std::string ownerTag = tagOf(f.user, "Owner's secret", f.kasparov);
  const std::string readerTag = tagOf(reader, "Reader's note", f.berg);
  // Collects "gameId:tagName" pairs over the whole list, so a tag that appeared on the wrong game
  // would also fail the check.
  const auto tagNames = [&](const Account& user) {
    std::set<std::string> names;
    auto answer = call("GET", api("/collections/" + f.collection + "/games"), nullptr, user.token);
    EXPECT_EQ(answer.status, 200) << answer.body;
    for (const auto& g : answer.json.at("games").as_array())
      for (const auto& t : g.at("tags").as_array()) names.insert(str(g.at("id")) + ":" + str(t.at("name")));
    return names;
  };
  // Both users read the same collection, yet each one sees only their own tag.
  EXPECT_EQ(tagNames(f.user), (std::set<std::string>{f.kasparov + ":Owner's secret"}));
  EXPECT_EQ(tagNames(reader), (std::set<std::string>{f.berg + ":Reader's note"}));

  // Filtering by someone else's tag finds nothing; by one's own, the tagged game.
  const auto filtered = [&](const Account& user, const std::string& tag) {
    std::set<std::string> ids;
    auto answer = call("GET", api("/collections/" + f.collection + "/games?tagId=" + tag), nullptr, user.token);
    for (const auto& g : answer.json.at("games").as_array()) ids.insert(str(g.at("id")));
    return ids;
  };
  EXPECT_EQ(filtered(reader, ownerTag), std::set<std::string>{});
  EXPECT_EQ(filtered(f.user, readerTag), std::set<std::string>{});
  EXPECT_EQ(filtered(reader, readerTag), (std::set<std::string>{f.berg}));
}

// The PGN export writes the games in the collection's stored order, else date descending.
TEST(GameList, ExportFollowsTheStoredOrder) {
  ListFixture f;
  // Takes the value of each White tag from the exported PGN in order. It finds every '[White "',
  // skips those 8 characters, and keeps the text up to the next quote.
  const auto exportedWhites = [&](const object& body) {
    auto answer = call("POST", api("/collections/" + f.collection + "/pgn"), body, f.user.token);
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::vector<std::string> whites;
    for (std::size_t at = answer.body.find("[White \""); at != std::string::npos;
         at = answer.body.find("[White \"", at + 1)) {
      const std::size_t from = at + 8;
      whites.push_back(answer.body.substr(from, answer.body.find('"', from) - from));
    }
    return whites;
  };
  using Whites = std::vector<std::string>;
  struct Case {
    object order;  // the stored order sent to PATCH /sort
    Whites whites;
  };
  // The first case clears the stored order and expects date descending. Import order descending
  // lists the last stored game, the anonymous one, first.
  const std::vector<Case> cases = {
      {{{"sortBy", nullptr}}, Whites{"Berg, Emil", "Kasparov", "Lindberg, Ola", "Anonymous"}},
      {{{"sortBy", "white"}, {"sortDir", "asc"}}, Whites{"Anonymous", "Berg, Emil", "Kasparov", "Lindberg, Ola"}},
      {{{"sortBy", "whiteElo"}, {"sortDir", "desc"}}, Whites{"Kasparov", "Berg, Emil", "Lindberg, Ola", "Anonymous"}},
      {{{"sortBy", "importOrder"}, {"sortDir", "desc"}}, Whites{"Anonymous", "Kasparov", "Berg, Emil", "Lindberg, Ola"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(call("PATCH", api("/collections/" + f.collection + "/sort"), c.order, f.user.token).status, 200);
    EXPECT_EQ(exportedWhites(object{}), c.whites) << boost::json::serialize(c.order);
  }
  // A selection keeps the same order.
  EXPECT_EQ(exportedWhites(object{{"ids", boost::json::array{f.lindberg, f.berg}}}), (Whites{"Berg, Emil", "Lindberg, Ola"}));
}

TEST(GameList, RecycleBinFilter) {
  ListFixture f;
  ASSERT_EQ(call("DELETE", api("/games/" + f.anonymous), nullptr, f.user.token).status, 200);
  EXPECT_EQ(f.idSet(""), (std::set<std::string>{f.lindberg, f.berg, f.kasparov}));
  EXPECT_EQ(f.idSet("showDeleted=only"), (std::set<std::string>{f.anonymous}));
  EXPECT_EQ(f.idSet("showDeleted=all").size(), 4u);
  // A game in the recycle bin carries its deletion time instead of null.
  EXPECT_FALSE(f.list("showDeleted=only").json.at("games").as_array()[0].at("deletedAt").is_null());
}

TEST(GameList, RepertoireMatchAndLinkedModelGames) {
  ListFixture f;
  const std::string rep = makeCollection(f.user, "Repertoire");
  storeGame(rep, "[White \"Me\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 *");
  // Depth 1 covers 1. e4 e5, so Lindberg's 1... c5 drops out.
  EXPECT_EQ(f.idSet("repId=" + rep + "&repMoveDepth=1"), (std::set<std::string>{f.berg, f.anonymous}));
  // Depth 2.5 reaches 3. Bb5. Berg's 2... Nf6 leaves the line, but the anonymous game, which ends
  // after 2... Nc6 inside it, still matches.
  EXPECT_EQ(f.idSet("repId=" + rep + "&repMoveDepth=2.5"), (std::set<std::string>{f.anonymous}));
  EXPECT_EQ(f.list("repId=" + rep + "&repMoveDepth=0").status, 400);
  const auto stranger = gameUser("Marc Stranger");
  // A collection the user cannot read answers 404.
  EXPECT_EQ(f.list("repId=" + makeCollection(stranger, "Theirs")).status, 404);

  // A white repertoire linked to the model games of f.collection.
  database().query("UPDATE collections SET uses = '{repertoire_white}', model_collection_id = $2::bigint WHERE id = $1::bigint",
                   {rep, f.collection});
  auto listRep = [&](const std::string& query) {
    return call("GET", api("/collections/" + rep + "/games?" + query), nullptr, f.user.token);
  };
  auto both = listRep("analysis=1&model=1");
  EXPECT_EQ(str(both.json.at("linkedModelId")), f.collection);
  // The repertoire's own game plus the four model games linked from the fixture's collection make
  // 5. Below, model alone gives 4, and analysis alone or no flag gives the one repertoire game.
  EXPECT_EQ(both.json.at("total").as_int64(), 5);
  EXPECT_EQ(listRep("model=1").json.at("total").as_int64(), 4);
  EXPECT_EQ(listRep("analysis=1").json.at("total").as_int64(), 1);
  EXPECT_EQ(listRep("").json.at("total").as_int64(), 1);
  // A collection with no model link reports a null linkedModelId.
  EXPECT_TRUE(f.list("").json.at("linkedModelId").is_null());
}

}  // namespace
}  // namespace vesklar::test

namespace vesklar::test {
namespace {

// The search over collections: the list's filters, a player's name by colour, dates as far as they
// are given, and the collections read (every one the user reads, or those named).
TEST(GameSearch, FiltersOverEveryCollectionTheUserReads) {
  ListFixture f;
  const Account other = gameUser("Otto Other");
  const std::string shared = makeCollection(other, "Shared with Lena");
  grant(shared, f.user, "reader");
  const std::string sharedGame = storeGame(shared,
                                           "[Date \"1987.11.02\"]\n[White \"Karpov\"]\n[Black \"Lindberg, Ola\"]\n"
                                           "[Result \"0-1\"]\n\n1. c4 e5 0-1");
  // This collection is not shared with the fixture's user, so its game must never appear in that
  // user's results.
  const std::string unseen = storeGame(makeCollection(other, "Not shared"), "[White \"Lindberg, Ola\"]\n\n1. e4 *");
  auto search = [&](const std::string& query) {
    auto a = call("GET", api("/search/games?" + query), nullptr, f.user.token);
    EXPECT_EQ(a.status, 200) << query << " " << a.body;
    std::set<std::string> out;
    if (a.status == 200)
      for (const auto& g : a.json.at("games").as_array()) out.insert(str(g.at("id")));
    return out;
  };
  // A player is found under either colour unless color narrows it, and the order and case of name
  // words do not matter. "mueller" finds nothing, while "müller" finds Müller. A bare year covers
  // the whole year, and a year and month start at that month, so Kasparov's October 1987 game
  // drops out. A hyphenated date is accepted, and dateTo includes the day itself.
  const std::vector<std::pair<std::string, std::set<std::string>>> cases{
      {"player=lindberg", {f.lindberg, sharedGame}},
      {"player=lindberg&color=white", {f.lindberg}},
      {"player=ola%20LINDBERG&color=black", {sharedGame}},
      {"player=karpov&color=any", {f.kasparov, sharedGame}},
      {"player=mueller", {}},
      {"player=m%C3%BCller&color=black", {f.lindberg}},
      {"dateFrom=1987&dateTo=1987", {f.kasparov, sharedGame}},
      {"dateFrom=1987.11", {f.berg, sharedGame}},
      {"dateTo=1987-10-12", {f.lindberg, f.kasparov}},
      {"collectionIds=" + shared, {sharedGame}},
      {"collectionIds=" + shared + "," + f.collection + "&result=0-1", {f.berg, sharedGame}},
      {"search=seville&player=kasparov", {f.kasparov}},
      {"gameType=blitz", {f.kasparov}},
      {"eco=C", {f.berg}},
  };
  for (const auto& [query, want] : cases) EXPECT_EQ(search(query), want) << query;
  EXPECT_FALSE(search("").count(unseen)) << "a collection not shared stays out";

  // In ascending date order, Lindberg's 1985 game comes before the shared 1987 game, and each row
  // names its own collection.
  auto page = call("GET", api("/search/games?player=lindberg&sortBy=gameDate&sortDir=asc"), nullptr, f.user.token);
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.json.at("total"), 2);
  EXPECT_EQ(page.json.at("games").at(0).at("id"), boost::json::value(f.lindberg));
  EXPECT_EQ(page.json.at("games").at(1).at("collectionName"), "Shared with Lena");

  // A date needs at least a full year, and a month needs two digits. The recycle-bin filter is
  // refused here, and a collection the user cannot read gives 404. Unlike the list, the search is
  // expected to answer with specific error codes.
  for (const auto& [query, status, code] : std::vector<std::tuple<std::string, int, std::string>>{
           {"color=red", 400, "invalid_filter"},
           {"dateFrom=87", 400, "invalid_date"},
           {"dateTo=1987.1", 400, "invalid_date"},
           {"collectionIds=1,x", 400, "invalid_filter"},
           {"showDeleted=only", 400, "invalid_filter"},
           {"collectionIds=" + makeCollection(other, "Private"), 404, "collection_not_found"},
           {"eco=Z99", 400, "invalid_eco"}}) {
    auto a = call("GET", api("/search/games?" + query), nullptr, f.user.token);
    EXPECT_EQ(a.status, status) << query << " " << a.body;
    EXPECT_EQ(a.code(), code) << query;
  }
}

}  // namespace
}  // namespace vesklar::test
