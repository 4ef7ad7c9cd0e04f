#include <gtest/gtest.h>

#include <string>

#include "engines/engine_service.h"

namespace vesklar::test {
namespace {

using engines::EngineService;

// Claims sessions for `user` until the service refuses; how many it granted (bounded).
int claimsUntilRefused(EngineService& service, const std::string& user) {
  int granted = 0;
  while (granted < 10 && service.claimSession(user, true)) ++granted;
  return granted;
}

TEST(EngineService, ACloudAccountRunsThreeRelayedEnginesAtOnce) {
  EngineService service(4);
  EXPECT_EQ(claimsUntilRefused(service, "7"), EngineService::kCloudSessionsPerUser);
  // Another account has its own share; an ended session frees a place.
  EXPECT_EQ(claimsUntilRefused(service, "8"), EngineService::kCloudSessionsPerUser);
  service.endSession("7");
  EXPECT_TRUE(service.claimSession("7", true));
  EXPECT_FALSE(service.claimSession("7", true));
  // Unlimited (local) claims are counted but never refused.
  EXPECT_TRUE(service.claimSession("7", false));
}

TEST(EngineService, TwoServersInOneProcessCountApart) {
  EngineService first(4), second(4);
  EXPECT_EQ(claimsUntilRefused(first, "7"), EngineService::kCloudSessionsPerUser);
  EXPECT_EQ(claimsUntilRefused(second, "7"), EngineService::kCloudSessionsPerUser);
}

}  // namespace
}  // namespace vesklar::test
