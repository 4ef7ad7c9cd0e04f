// A live class's video room and the QR code of its link: the tokens people join with (claims checked
// against the configured key and secret), the room service calls for removing and muting people (to a
// stand-in of the video server), a cloud without video, and which links get a QR code.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <utility>

#include "classes/qr_svg.h"
#include "game_fixtures.h"
#include "account_calls.h"
#include "security/crypto.h"
#include "standins.h"
#include "support.h"

namespace vesklar::test {
namespace {

namespace json = boost::json;
using json::object;

// Secret handed to the video-enabled server through the environment; claimsOf checks every token
// against it, so a token signed with any other secret fails the test.
constexpr const char* kSecret = "class video secret";
// The standard chess starting position, used as the opening state of every class created here.
constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Yields an empty string for missing-type mismatches such as numbers or null, so a wrong claim
// type shows up as a failed comparison rather than an exception.
std::string str(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : ""; }

// The claims of a token signed with kSecret (fails the test otherwise).
json::object claimsOf(const std::string& token) {
  // A signed token has three dot-separated segments; if there is no dot at all both finds give
  // npos and the EXPECT_NE below fails.
  const auto first = token.find('.'), last = token.rfind('.');
  EXPECT_NE(first, last);
  const std::string input = token.substr(0, last);
  // Re-signs the decoded middle segment (the payload) with kSecret and compares the result with
  // the whole token, so both the header and the signature must come out identical.
  const std::string resigned = security::signHs256(kSecret, *security::base64UrlDecode(token.substr(first + 1, last - first - 1)));
  EXPECT_EQ(resigned, token) << "not signed with the configured secret";
  return json::parse(*security::base64UrlDecode(token.substr(first + 1, last - first - 1))).as_object();
}

// livekit is declared before server on purpose: members are built in declaration order, and the
// server's start needs livekit.base() to already exist.
struct VideoCloud {
  HttpStandIn livekit;
  ServerProcess server;
  explicit VideoCloud(HttpStandIn::Handler handler)
      : livekit(std::move(handler)), server(start(livekit.base())) {}
  static ServerProcess start(const std::string& livekitUrl) {
    // The secret is only passed as an environment variable, never on the command line, and is set
    // just for the launch of this process.
    setenv("VESKLAR_LIVEKIT_SECRET", kSecret, 1);
    std::string password = readFile(sharedCloud().dataDir + "/vesklar-db.secret");
    // Drops the final character of the password file, its trailing newline, before the password
    // goes into the database URL.
    password.pop_back();
    ServerProcess process({"--mode", "cloud", "--api-port", "0", "--livekit-url", livekitUrl, "--livekit-key", "APIkey1",
                           "--database-url",
                           "postgresql://vesklar:" + password + "@127.0.0.1:" + std::to_string(sharedCloud().pgPort) +
                               "/vesklar"});
    // Unset straight after the launch so that processes started later in the same test run do not
    // inherit the secret.
    unsetenv("VESKLAR_LIVEKIT_SECRET");
    return process;
  }
  // Calls this server's API with the account's token; anyone below sends no token at all.
  Answer as(const Account& who, const std::string& method, const std::string& path, const json::value& body = nullptr) {
    return call(method, server.base() + "/api" + path, body, who.token);
  }
  Answer anyone(const std::string& method, const std::string& path, const json::value& body = nullptr) {
    return call(method, server.base() + "/api" + path, body);
  }
};

TEST(ClassVideo, TokensCarryTheRoomTheRoleAndWhatEachMayPublish) {
  const std::string participant =
      R"({"identity":"seat-1","metadata":"{\"role\":\"student\"}","tracks":[{"sid":"TR_mic","source":"MICROPHONE"},{"sid":"TR_cam","source":"CAMERA"}]})";
  VideoCloud cloud([&](const std::string&, const std::string& target) {
    HttpStandIn::Reply reply;
    if (target.ends_with("/GetParticipant")) reply.body = participant;
    else if (target.ends_with("/ListParticipants"))
      reply.body = R"({"participants":[)" + participant +
                   R"(,{"identity":"coach","metadata":"{\"role\":\"coach\"}","tracks":[{"sid":"TR_coach","source":"MICROPHONE"}]}]})";
    else reply.body = "{}";
    return reply;
  });
  ASSERT_NE(cloud.server.waitReady(), 0u) << cloud.server.output();
  const Account coach = gameUser("Vera Video");
  auto opened = cloud.as(coach, "POST", "/class", object{{"state", object{{"fen", kStart}}}});
  ASSERT_EQ(opened.status, 200) << opened.body;
  EXPECT_TRUE(opened.json.at("video").as_bool());
  const std::string code = str(opened.json.at("code")), path = "/class/" + code;
  EXPECT_TRUE(cloud.anyone("GET", path).json.at("video").as_bool());

  auto seat = cloud.anyone("POST", path + "/seat", object{{"name", "Iu"}});
  // Taken before the join, so the token's nbf must not lie after this moment and its exp must be
  // more than an hour past it.
  const long long now = static_cast<long long>(std::time(nullptr));
  // The body's name is deliberately wrong: the claim must carry the seat's own name, Iu, so the
  // seat wins over the request.
  auto studentJoin = cloud.anyone("POST", path + "/video", object{{"name", "ignored"}, {"seat", seat.json.at("token")}});
  ASSERT_EQ(studentJoin.status, 200) << studentJoin.body;
  EXPECT_EQ(str(studentJoin.json.at("url")), cloud.livekit.base());
  auto student = claimsOf(str(studentJoin.json.at("token")));
  EXPECT_EQ(str(student.at("iss")), "APIkey1");
  EXPECT_EQ(str(student.at("sub")), "seat-" + str(seat.json.at("id")));
  EXPECT_EQ(str(student.at("name")), "Iu");
  EXPECT_LE(student.at("nbf").as_int64(), now);
  EXPECT_GT(student.at("exp").as_int64(), now + 3600);
  EXPECT_EQ(str(student.at("metadata")), R"({"role":"student"})");
  const auto& grant = student.at("video").as_object();
  EXPECT_EQ(str(grant.at("room")), "class-" + code);
  // A student may publish only its camera and microphone, in this order, and gets no room-admin
  // right.
  EXPECT_EQ(json::serialize(grant.at("canPublishSources")), R"(["camera","microphone"])");
  EXPECT_FALSE(grant.contains("roomAdmin"));

  auto coachJoin = cloud.as(coach, "POST", path + "/video", object{{"name", "Vera"}});
  ASSERT_EQ(coachJoin.status, 200) << coachJoin.body;
  auto coachClaims = claimsOf(str(coachJoin.json.at("token")));
  EXPECT_EQ(str(coachClaims.at("metadata")), R"({"role":"coach"})");
  EXPECT_TRUE(coachClaims.at("video").at("roomAdmin").as_bool());
  EXPECT_FALSE(coachClaims.at("video").as_object().contains("canPublishSources"));
  // Without a seat token or an account token, joining is refused.
  EXPECT_EQ(said(cloud.anyone("POST", path + "/video", object{{"name", "Nobody"}})), "403 seat_invalid");

  // Muting one person mutes that source's track; everyone means all but the coach.
  const std::string service = "/twirp/livekit.RoomService/";
  ASSERT_EQ(cloud.as(coach, "POST", path + "/video/mute", object{{"identity", "seat-1"}, {"source", "camera"}}).status, 204);
  EXPECT_EQ(json::parse(cloud.livekit.lastBody(service + "MutePublishedTrack")),
            json::parse(R"({"room":"class-)" + code + R"(","identity":"seat-1","track_sid":"TR_cam","muted":true})"));
  // The server's own call to the video server must carry a room-admin token for this room; 7 is
  // the length of "Bearer " and the token runs to the end of that header line.
  const std::string adminCall = cloud.livekit.lastHead(service + "GetParticipant");
  const auto bearer = adminCall.find("Bearer ");
  ASSERT_NE(bearer, std::string::npos);
  auto admin = claimsOf(adminCall.substr(bearer + 7, adminCall.find("\r\n", bearer) - bearer - 7));
  EXPECT_TRUE(admin.at("video").at("roomAdmin").as_bool());
  EXPECT_EQ(str(admin.at("video").at("room")), "class-" + code);
  // "*" goes through ListParticipants and mutes the microphone of everyone listed except the
  // coach.
  ASSERT_EQ(cloud.as(coach, "POST", path + "/video/mute", object{{"identity", "*"}, {"source", "microphone"}}).status, 204);
  EXPECT_NE(cloud.livekit.lastBody(service + "MutePublishedTrack").find("TR_mic"), std::string::npos);
  // One hit from the camera mute and one from seat-1's microphone; muting TR_coach as well would
  // make three.
  EXPECT_EQ(cloud.livekit.hits(service + "MutePublishedTrack"), 2) << "the coach's microphone was muted too";
  // Only camera and microphone can be muted; screen is rejected.
  EXPECT_EQ(said(cloud.as(coach, "POST", path + "/video/mute", object{{"identity", "seat-1"}, {"source", "screen"}})),
            "400 invalid_source");

  // Removing a seat takes it out of the room as well; a video participant can be removed alone.
  ASSERT_EQ(cloud.as(coach, "POST", path + "/kick", object{{"seatId", seat.json.at("id")}}).status, 204);
  EXPECT_EQ(json::parse(cloud.livekit.lastBody(service + "RemoveParticipant")),
            json::parse(R"({"room":"class-)" + code + R"(","identity":"seat-)" + str(seat.json.at("id")) + R"("})"));
  EXPECT_EQ(said(cloud.anyone("POST", path + "/video", object{{"seat", seat.json.at("token")}})), "403 seat_removed");
  // Kicking by identity alone works even for an identity that matches no known seat, and still
  // reaches RemoveParticipant.
  ASSERT_EQ(cloud.as(coach, "POST", path + "/kick", object{{"identity", "seat-77"}}).status, 204);
  EXPECT_EQ(cloud.livekit.hits(service + "RemoveParticipant"), 2);
  EXPECT_EQ(cloud.server.shutdown(), 0);
}

// Uses the shared cloud through send; the test itself asserts that this server reports no video
// and answers 503 on every video route.
TEST(ClassVideo, WithoutAVideoServerTheClassSaysSoAndJoiningIsRefused) {
  const Account coach = gameUser("Nuria Novideo");
  auto opened = send(coach, "POST", "/class", object{{"state", object{{"fen", kStart}}}});
  ASSERT_EQ(opened.status, 200);
  EXPECT_FALSE(opened.json.at("video").as_bool());
  const std::string path = "/class/" + str(opened.json.at("code"));
  EXPECT_EQ(said(send(coach, "POST", path + "/video", object{{"name", "Nuria"}})), "503 video_unavailable");
  EXPECT_EQ(said(send(coach, "POST", path + "/video/mute", object{{"identity", "*"}, {"source", "camera"}})),
            "503 video_unavailable");
  EXPECT_EQ(said(send(coach, "POST", path + "/kick", object{{"identity", "seat-1"}})), "503 video_unavailable");
}

// The dark modules of an SVG made by qrSvg, without the quiet zone.
std::set<std::pair<int, int>> modules(const std::string& svg) {
  std::set<std::pair<int, int>> out;
  // Each dark module is drawn as a one-unit square path starting with M; its coordinates are
  // shifted back by the 4-module quiet zone.
  for (auto at = svg.find('M'); at != std::string::npos; at = svg.find('M', at + 1)) {
    int x = 0, y = 0;
    if (std::sscanf(svg.c_str() + at, "M%d %dh1v1h-1z", &x, &y) == 2) out.insert({x - 4, y - 4});
  }
  return out;
}

TEST(ClassQr, TheCodeHasItsFinderPatternsAndOnlyTheClassLinkIsDrawn) {
  const std::string link = "https://vesklar.example/class/ABCD2345";
  auto svg = classes::qrSvg(link);
  ASSERT_TRUE(svg);
  int side = 0;
  ASSERT_EQ(std::sscanf(svg->c_str() + svg->find("viewBox"), "viewBox=\"0 0 %d", &side), 1);
  // The viewBox includes the quiet zone on both sides, so the symbol itself is 8 modules narrower.
  const int width = side - 8;
  // QR symbols measure 21 + 4k modules per side, for example 21 for version 1 and 25 for version
  // 2.
  EXPECT_EQ((width - 21) % 4, 0) << "not a QR size: " << width;
  const auto dark = modules(*svg);
  // Each corner but the bottom right holds a 7x7 finder: a dark ring, a light ring, a dark 3x3 centre.
  for (const auto& [cx, cy] : {std::pair{0, 0}, std::pair{width - 7, 0}, std::pair{0, width - 7}})
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 7; ++x) {
        const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
        const bool centre = x >= 2 && x <= 4 && y >= 2 && y <= 4;
        // Example: cell x=1, y=1 of a finder is neither ring nor centre, so it must be light; cell
        // x=3, y=3 must be dark.
        EXPECT_EQ(dark.count({cx + x, cy + y}) == 1, ring || centre) << "finder at " << cx << "," << cy;
      }

  const Account coach = gameUser("Quima Qr");
  auto opened = send(coach, "POST", "/class", object{{"state", object{{"fen", kStart}}}});
  const std::string code = str(opened.json.at("code"));
  struct Case {
    const char* what;
    std::string link;
    const char* expected;
  };
  // Only the class's own code is accepted: the host may differ and the first letter may be lower
  // case, but another code, a non-web scheme, markup, an empty link or a 600-character path is
  // rejected.
  const std::vector<Case> cases = {
      {"the class link", "https://vesklar.example/class/" + code, "200 "},
      {"the link with the code in lower case", "http://127.0.0.1:3299/class/" + std::string(code).replace(0, 1, 1, std::tolower(code[0])), "200 "},
      {"another class", "https://vesklar.example/class/ZZZZ2222", "400 invalid_class_link"},
      {"not a web address", "javascript:alert(1)//class/" + code, "400 invalid_class_link"},
      {"markup in the link", "https://x.example/\"><script>/class/" + code, "400 invalid_class_link"},
      {"no link", "", "400 invalid_class_link"},
      {"a very long link", "https://x.example/" + std::string(600, 'a') + "/class/" + code, "400 invalid_class_link"},
  };
  std::string encoded;
  for (const auto& c : cases) {
    encoded.clear();
    // Percent-encodes every byte that is not a letter or digit; hex holds the percent sign, two
    // digits and the terminating NUL. Passing the unsigned char to isalnum keeps bytes above 127
    // valid.
    for (unsigned char ch : c.link) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", ch);
      encoded += std::isalnum(ch) ? std::string(1, static_cast<char>(ch)) : std::string(hex);
    }
    // The QR code is requested without any token.
    auto got = call("GET", api("/class/" + code + "/qr?link=" + encoded));
    EXPECT_EQ(said(got), c.expected) << c.what;
    if (got.status == 200) {
      EXPECT_TRUE(got.body.starts_with("<svg")) << c.what;
    }
  }
  // A class that does not exist gives 404 even when the link names that same code.
  EXPECT_EQ(said(call("GET", api("/class/NOSUCHCL/qr?link=https%3A%2F%2Fx%2Fclass%2FNOSUCHCL"))), "404 class_not_found");
}

}  // namespace
}  // namespace vesklar::test
