// Games shared by link: editors make, read and stop the link; anyone holding it reads the game and the
// picture without signing in, and nothing of its owner or collection; wrong pictures and positions are
// refused and change nothing; stopped links, games in the recycle bin or deleted, and tokens that name
// nothing answer 404.

#include <gtest/gtest.h>

#include "game_fixtures.h"
#include "security/crypto.h"
#include "stored_games.h"

namespace vesklar::test {
namespace {

namespace json = boost::json;
using json::object;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "a picture of the position";
const char* const kAfterE4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";

std::string dataUrl(const std::string& type, const std::string& bytes) {
  return "data:" + type + ";base64," + security::base64Encode(bytes);
}

Answer share(const Account& user, const std::string& game, const json::value& body = object{}) {
  return call("POST", api("/games/" + game + "/share"), body, user.token);
}
Answer openLink(const std::string& token, const std::string& rest = "") { return call("GET", api("/shared/" + token + rest)); }

struct SharedDesk {
  Account owner = gameUser("Sara Sharer");
  std::string collection = makeCollection(owner, "Private club games");
  std::string game = storeGame(collection, "[Event \"Club\"]\n[White \"Vidal, Anna\"]\n[Black \"Roca, Pau\"]\n"
                                           "[Result \"1-0\"]\n\n1. e4 {Best} e5 2. Nf3 (2. Bc4) Nc6 1-0");
};

TEST(GameShares, EditorsShareAndAnyoneWithTheLinkReadsTheGame) {
  const SharedDesk d;
  const auto made = share(d.owner, d.game, object{{"image", dataUrl("image/png", kPng)}, {"fen", kAfterE4}});
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string token(made.json.at("token").as_string());
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(std::string(made.json.at("url").as_string()), sharedCloud().base() + "/shared/" + token);
  // Shared again (the dialog opened another time): the same link, the new picture.
  const auto again = share(d.owner, d.game, object{{"image", dataUrl("image/png", kPng + "2")}});
  EXPECT_EQ(again.json.at("token"), made.json.at("token"));
  EXPECT_EQ(call("GET", api("/games/" + d.game + "/share"), nullptr, d.owner.token).json.at("token"),
            made.json.at("token"));

  const auto page = openLink(token);  // no token of any user
  ASSERT_EQ(page.status, 200) << page.body;
  const auto& game = page.json.at("game").as_object();
  EXPECT_EQ(std::string(game.at("white").as_string()), "Vidal, Anna");
  EXPECT_EQ(std::string(game.at("event").as_string()), "Club");
  EXPECT_EQ(std::string(game.at("result").as_string()), "1-0");
  EXPECT_TRUE(page.json.at("fen").is_null());  // the last share sent no position
  json::array ownNodes = moves(d.owner, d.game);
  for (auto& n : ownNodes) n.as_object().erase("tags");
  json::array sharedNodes = page.json.at("nodes").as_array();
  for (auto& n : sharedNodes) n.as_object().erase("tags");
  EXPECT_EQ(sharedNodes, ownNodes);
  for (const std::string& hidden : {d.collection, d.owner.id, d.owner.email, std::string("Private club games")})
    EXPECT_EQ(page.body.find("\"" + hidden + "\""), std::string::npos) << hidden;
  const auto picture = openLink(token, "/image");
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.body, kPng + "2");

  // Readers of the collection cannot share it, strangers do not find the game.
  const Account reader = gameUser("Rui Reader"), stranger = gameUser("Sol Stranger");
  grant(d.collection, reader, "reader");
  EXPECT_EQ(share(reader, d.game).code(), "read_only");
  EXPECT_EQ(share(stranger, d.game).code(), "game_not_found");
  EXPECT_EQ(call("DELETE", api("/games/" + d.game + "/share"), nullptr, reader.token).code(), "read_only");

  // Stopped: the link answers nothing any more, and a new share is a new link.
  ASSERT_EQ(call("DELETE", api("/games/" + d.game + "/share"), nullptr, d.owner.token).status, 200);
  EXPECT_EQ(openLink(token).code(), "share_not_found");
  EXPECT_EQ(openLink(token, "/image").code(), "share_not_found");
  EXPECT_TRUE(call("GET", api("/games/" + d.game + "/share"), nullptr, d.owner.token).json.at("token").is_null());
  const auto renewed = share(d.owner, d.game, object{{"fen", kAfterE4}});
  EXPECT_NE(renewed.json.at("token"), made.json.at("token"));
  const auto reopened = openLink(std::string(renewed.json.at("token").as_string()));
  EXPECT_EQ(std::string(reopened.json.at("fen").as_string()), kAfterE4);
}

TEST(GameShares, WrongPicturesPositionsAndTokensAreRefused) {
  const SharedDesk d;
  const std::string before = storedDataDigest();
  struct Wrong {
    const char* what;
    object body;
    const char* status;
  };
  const std::vector<Wrong> wrongs = {
      {"a picture that is no data URL", object{{"image", "iVBORw0KGgo="}}, "400 invalid_image"},
      {"a JPEG", object{{"image", dataUrl("image/jpeg", "\xff\xd8\xff\xe0 jpeg")}}, "400 invalid_image"},
      {"text called a PNG", object{{"image", dataUrl("image/png", "not a png")}}, "400 invalid_image"},
      {"a picture over 1 MiB", object{{"image", dataUrl("image/png", kPng + std::string(1 << 20, 'x'))}},
       "413 image_too_large"},
      {"a picture that is no text", object{{"image", 42}}, "400 invalid_image"},
      {"a position that is none", object{{"fen", "not a position"}}, "400 invalid_fen"},
      {"a position without kings", object{{"fen", "8/8/8/8/8/8/8/8 w - - 0 1"}}, "400 invalid_fen"},
  };
  for (const auto& w : wrongs) {
    const auto answer = share(d.owner, d.game, w.body);
    EXPECT_EQ(std::to_string(answer.status) + " " + answer.code(), w.status) << w.what;
  }
  EXPECT_EQ(storedDataDigest(), before);

  for (const std::string token : {"abc", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ", "0123456789abcdef0123456789abcdef",
                                  "..%2F..%2Fetc%2Fpasswd"})
    EXPECT_EQ(openLink(token).status, 404) << token;

  // A game in the recycle bin is not shown until it is restored; one deleted for good takes its link.
  const std::string token(share(d.owner, d.game).json.at("token").as_string());
  ASSERT_EQ(call("DELETE", api("/games/" + d.game), nullptr, d.owner.token).status, 200);
  EXPECT_EQ(openLink(token).code(), "share_not_found");
  ASSERT_EQ(call("POST", api("/games/" + d.game + "/restore"), object{}, d.owner.token).status, 200);
  EXPECT_EQ(openLink(token).status, 200);
  ASSERT_EQ(call("DELETE", api("/games/" + d.game + "?hard=1"), nullptr, d.owner.token).status, 200);
  EXPECT_EQ(openLink(token).code(), "share_not_found");
  EXPECT_EQ(database().query("SELECT count(*) FROM game_shares WHERE token = $1", {token}).integer(0, 0), 0);
}

}  // namespace
}  // namespace vesklar::test
