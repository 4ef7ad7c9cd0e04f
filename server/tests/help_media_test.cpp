// The help centre's media on a real cloud server started with --help-media: pictures and videos served
// by kind and by range, nothing outside the folder, the interface's own screens under the same paths;
// and links to help videos, which name a video of that folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "game_fixtures.h"
#include "http/client.h"
#include "support.h"

namespace vesklar::test {
namespace {

namespace fs = std::filesystem;
using boost::json::object;

// Makes any missing parent folders first, so nested paths such as manual/en/ are written in one
// call, and writes in binary mode so the bytes land unchanged.
void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// 504 bytes: four leading bytes followed by 500 'j', so the language copy with "en" appended
// differs in length and content.
const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + std::string(500, 'j');
// Grows the file to exactly 5000 bytes of varying values, so every byte range asked for below has
// a distinct, checkable content. The 5000 is also the total in each Content-Range.
std::string sampleVideo() {
  std::string video("\x1a\x45\xdf\xa3", 4);
  for (int i = 0; video.size() < 5000; ++i) video.push_back(static_cast<char>(i * 13));
  return video;
}

// A media folder as scripts/help-media leaves it, the interface beside it, and something outside both.
struct MediaCloud {
  // Members are initialized in declaration order. dir, media and video must exist before server,
  // whose initializer start() writes files under them.
  TempDir dir;
  std::string media = dir.path + "/media";
  std::string video = sampleVideo();
  ServerProcess server = start();

  ServerProcess start() {
    writeFile(media + "/manual/collections.jpg", kJpeg);
    writeFile(media + "/manual/en/collections.jpg", kJpeg + "en");
    writeFile(media + "/manual/index.json", R"({"pictures":{"ca":["collections"],"en":["collections"]}})");
    writeFile(media + "/videos/first-steps.webm", video);
    writeFile(media + "/videos/es/first-steps.webm", video + "es");
    writeFile(media + "/videos/index.json", R"({"videos":[{"id":"first-steps","languages":["ca","es"]}]})");
    writeFile(dir.path + "/secret.jpg", "outside the folder");
    // A link inside the media folder that points at a file outside it, so the folder check must
    // hold for links too.
    fs::create_symlink(dir.path + "/secret.jpg", media + "/manual/escape.jpg");
    writeFile(dir.path + "/ui/index.html", "<!doctype html><title>Vesklar</title>");
    // The database password is read from the shared cloud's data folder, with its last character
    // dropped, before it goes into the connection URL.
    std::string password = readFile(sharedCloud().dataDir + "/vesklar-db.secret");
    password.pop_back();
    // The server uses the shared cloud's database, so accounts made there with gameUser can sign
    // in to it, and storedDataDigest sees its writes.
    ServerProcess process({"--mode", "cloud", "--api-port", "0", "--help-media", media, "--serve-ui", dir.path + "/ui",
                           "--database-url",
                           "postgresql://vesklar:" + password + "@127.0.0.1:" + std::to_string(sharedCloud().pgPort) +
                               "/vesklar"});
    // A failed start is not checked here; the first test asserts that a port was obtained and
    // prints the server's output otherwise.
    process.waitReady();
    return process;
  }
  // An empty range sends no Range header, and the method is a parameter so a POST can be tried on
  // a media path.
  http::ClientResponse get(const std::string& path, const std::string& range = {}, const std::string& method = "GET") {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!range.empty()) headers.emplace_back("Range", range);
    return http::fetch(method, server.base() + path, headers, "", std::chrono::seconds(30));
  }
  Answer api(const Account& who, const std::string& method, const std::string& path, const boost::json::value& body = nullptr) {
    return call(method, server.base() + "/api" + path, body, who.token);
  }
};

TEST(HelpMedia, PicturesAndVideosAreServedByKindAndByRange) {
  MediaCloud cloud;
  ASSERT_NE(cloud.server.port(), 0u) << cloud.server.output();
  ASSERT_EQ(cloud.video.size(), 5000u);
  const struct {
    const char* path;
    const char* range;
    int status;
    const char* type;
    std::string body;
    const char* contentRange;
  } cases[] = {
      {"/help/manual/collections.jpg", "", 200, "image/jpeg", kJpeg, ""},
      {"/help/manual/en/collections.jpg", "", 200, "image/jpeg", kJpeg + "en", ""},
      {"/help/manual/index.json", "", 200, "application/json", "", ""},
      {"/help/videos/first-steps.webm", "", 200, "video/webm", cloud.video, ""},
      {"/help/videos/es/first-steps.webm", "bytes=5000-", 206, "video/webm", "es", "bytes 5000-5001/5002"},
      {"/help/videos/first-steps.webm", "bytes=0-3", 206, "video/webm", cloud.video.substr(0, 4), "bytes 0-3/5000"},
      {"/help/videos/first-steps.webm", "bytes=-2", 206, "video/webm", cloud.video.substr(4998), "bytes 4998-4999/5000"},
      {"/help/videos/first-steps.webm", "bytes=5000-", 416, "", "", "bytes */5000"},
      {"/help/videos/first-steps.webm", "bytes=9-3", 416, "", "", "bytes */5000"},
      {"/help/videos/first-steps.webm", "bytes=0-1,5-6", 200, "video/webm", cloud.video, ""},  // several: whole
  };
  for (const auto& c : cases) {
    auto res = cloud.get(c.path, c.range);
    const std::string what = std::string(c.path) + " " + c.range;
    EXPECT_EQ(res.status, c.status) << what;
    // An empty type or body in a case means that part is not checked; index.json is checked by
    // type only.
    if (*c.type) {
      EXPECT_EQ(res.header("content-type"), c.type) << what;
    }
    if (!c.body.empty()) {
      EXPECT_TRUE(res.body == c.body) << what << ": " << res.body.size() << " bytes";
    }
    // For answers that are not ranges the expected value is empty, so no Content-Range may be
    // sent.
    EXPECT_EQ(res.header("content-range"), c.contentRange) << what;
    if (c.status != 416) {
      EXPECT_EQ(res.header("accept-ranges"), "bytes") << what;
    }
  }
}

TEST(HelpMedia, NothingOutsideTheFolderAndTheScreensStayTheInterfaces) {
  MediaCloud cloud;
  // Encoded dot segments, an encoded backslash, a NUL, a double slash, a hidden name, the escaping
  // link and plain missing files all answer 404. The body check makes sure the outside file's text
  // is not leaked in any error either.
  for (const char* path : {"/help/manual/%2e%2e/%2e%2e/secret.jpg", "/help/manual/..%2f..%2fsecret.jpg",
                           "/help/manual/escape.jpg", "/help/manual/.hidden.jpg", "/help/manual/a%5c..%5csecret.jpg",
                           "/help/manual/missing.jpg", "/help/videos/missing.webm", "/help/manual/%00.jpg",
                           "/help/manual//collections.jpg"}) {
    auto res = cloud.get(path);
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.body.find("outside the folder"), std::string::npos) << path;
  }
  // The help centre's chapters are screens: without a media extension they are the interface's page.
  for (const char* screen : {"/help/manual/shortcuts", "/help/videos"}) {
    auto page = cloud.get(screen);
    EXPECT_EQ(page.status, 200) << screen;
    EXPECT_NE(page.body.find("<title>Vesklar</title>"), std::string::npos) << screen;
  }
  // Media paths only answer reads; a POST gets 405.
  EXPECT_EQ(cloud.get("/help/manual/collections.jpg", "", "POST").status, 405);
}

TEST(HelpMedia, AVideoIsSharedByLinkUnderItsSharersTitle) {
  MediaCloud cloud;
  const Account sharer = gameUser("Vera Video");
  // The title is trimmed before storing, and the answer's path is the interface route of the new
  // link.
  auto made = cloud.api(sharer, "POST", "/help-videos/first-steps/share", object{{"title", "  Start here  "}});
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string token(made.json.at("token").as_string());
  EXPECT_EQ(made.json.at("path").as_string(), "/shared/video/" + token);
  EXPECT_EQ(made.json.at("title").as_string(), "Start here");
  // Sharing the same video again keeps the token and replaces the title, which the public view
  // then shows as "Begin".
  auto retitled = cloud.api(sharer, "POST", "/help-videos/first-steps/share", object{{"title", "Begin"}});
  EXPECT_EQ(retitled.json.at("token").as_string(), token) << "one link per user and video";

  // No user token is sent: anyone with the link may read the video and its title.
  auto shown = call("GET", cloud.server.base() + "/api/shared/video/" + token);
  ASSERT_EQ(shown.status, 200) << shown.body;
  EXPECT_EQ(shown.json.at("videoId").as_string(), "first-steps");
  EXPECT_EQ(shown.json.at("title").as_string(), "Begin");

  // The digest taken before the refused requests shows that none of them stores anything.
  const std::string before = storedDataDigest();
  const struct {
    const char* what;
    std::string path;
    boost::json::value body;
    int status;
    const char* code;
  } refused[] = {
      {"a video the folder lacks", "/help-videos/last-steps/share", object{{"title", "T"}}, 404, "video_not_found"},
      {"a path for a name", "/help-videos/..%2Fsecret/share", object{{"title", "T"}}, 404, "video_not_found"},
      {"an empty title", "/help-videos/first-steps/share", object{{"title", "  "}}, 400, "invalid_title"},
      {"a title too long", "/help-videos/first-steps/share", object{{"title", std::string(201, 't')}}, 400,
       "invalid_title"},
      {"a title that is no text", "/help-videos/first-steps/share", object{{"title", 5}}, 400, "invalid_title"},
  };
  for (const auto& r : refused) {
    auto answer = cloud.api(sharer, "POST", r.path, r.body);
    EXPECT_EQ(answer.status, r.status) << r.what << ": " << answer.body;
    EXPECT_EQ(answer.code(), r.code) << r.what;
  }
  EXPECT_EQ(storedDataDigest(), before) << "a refused link changed something";
  EXPECT_EQ(call("GET", cloud.server.base() + "/api/shared/video/not-a-token").code(), "share_not_found");

  // Once the link is removed, its token answers share_not_found, like a token that never existed.
  ASSERT_EQ(cloud.api(sharer, "DELETE", "/help-videos/first-steps/share").status, 204);
  EXPECT_EQ(call("GET", cloud.server.base() + "/api/shared/video/" + token).code(), "share_not_found");
}

}  // namespace
}  // namespace vesklar::test
