/*
 * Runs the server as its own process, with a small built interface in a temporary folder, and
 * checks four things over HTTP. The hashed asset gets a year-long immutable cache. The root, an
 * interface route and an unknown asset all fall back to index.html with no-cache. /api/health
 * answers ok, and an unknown API route answers a JSON 404 not_found. Finally, the shutdown line
 * ends the process with exit status 0.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <vector>

#include "http/client.h"
#include "support.h"

namespace vesklar::test {
namespace {

TEST(ServerProcess, AnswersHealthAndStopsOnShutdownLine) {
  // A built interface: hashed assets may be kept by the browser for good, the page naming them not.
  TempDir ui;
  std::filesystem::create_directories(ui.path + "/assets");
  std::ofstream(ui.path + "/index.html") << "<!doctype html><script src=/assets/app-1a2b3c.js></script>";
  std::ofstream(ui.path + "/assets/app-1a2b3c.js") << "console.log(1)";
  // Port 0 leaves the choice of port to the system; a zero from waitReady means the server never
  // became ready.
  ServerProcess server({"--api-port", "0", "--serve-ui", ui.path});
  ASSERT_NE(server.waitReady(), 0u);

  const std::vector<std::tuple<std::string, std::string, std::string>> files = {
      {"/assets/app-1a2b3c.js", "console.log(1)", "public, max-age=31536000, immutable"},
      {"/", "<!doctype html>", "no-cache"},
      {"/collections/7", "<!doctype html>", "no-cache"},     // a route of the interface
      {"/assets/app-gone.js", "<!doctype html>", "no-cache"},  // an asset of an older build
  };
  // Each path is matched by the start of its body, so the two fallbacks are told from the asset
  // only by the doctype and the cache header.
  for (const auto& [path, starts, cache] : files) {
    auto res = http::fetch("GET", server.base() + path, {}, "", std::chrono::seconds(10));
    EXPECT_EQ(res.status, 200) << path;
    EXPECT_TRUE(res.body.starts_with(starts)) << path << ": " << res.body;
    EXPECT_EQ(res.header("Cache-Control"), cache) << path;
  }

  auto health = call("GET", server.base() + "/api/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.json.at("status").as_string(), "ok");

  auto missing = call("GET", server.base() + "/api/no-such-route");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.code(), "not_found");

  EXPECT_EQ(server.shutdown(), 0);
}

}  // namespace
}  // namespace vesklar::test
