#include <gtest/gtest.h>

#include "support.h"

namespace vesklar::test {
namespace {

TEST(ServerProcess, AnswersHealthAndStopsOnShutdownLine) {
  ServerProcess server({"--api-port", "0"});
  ASSERT_NE(server.waitReady(), 0u);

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
