// A local server signing in through the cloud, keeping a mirror of the account, and signing in
// without a connection for a limited time.

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "security/crypto.h"
#include "support.h"

namespace vesklar::test {
namespace {

using boost::json::object;

constexpr int kGraceSeconds = 6;

TEST(LocalSignIn, GoesThroughTheCloudAndWorksOfflineForAGracePeriod) {
  const Account ivet = newAccount("Ivet Camps", "ivet@example.com", "ivet password");
  ServerProcess local({"--api-port", "0", "--cloud-url", sharedCloud().base(), "--offline-grace",
                       std::to_string(kGraceSeconds)});
  ASSERT_NE(local.waitReady(), 0u) << local.output();
  const std::string api = local.base() + "/api";
  auto signIn = [&](const std::string& password, const std::string& cloudUrl = {}) {
    object body{{"login", "ivet@example.com"}, {"username", "ivet@example.com"}, {"password", password}};
    if (!cloudUrl.empty()) body["cloudUrl"] = cloudUrl;
    return call("POST", api + "/auth/login", body);
  };

  auto online = signIn("ivet password");
  const auto onlineAt = std::chrono::steady_clock::now();
  ASSERT_EQ(online.status, 200) << online.body;
  const std::string cloudToken(online.json.at("cloudToken").as_string());
  const std::string localToken(online.json.at("token").as_string());
  EXPECT_EQ(call("GET", sharedCloud().base() + "/api/auth/me", nullptr, cloudToken).json.at("id").as_string(), ivet.id);
  auto me = call("GET", api + "/auth/me", nullptr, localToken);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.json.at("email").as_string(), "ivet@example.com");
  EXPECT_EQ(me.json.at("cloudUserId").as_string(), ivet.id);
  EXPECT_EQ(call("PATCH", api + "/auth/preferences", object{{"theme", "dark"}}, localToken).status, 200);
  EXPECT_EQ(call("GET", api + "/auth/preferences", nullptr, localToken).body, R"({"theme":"dark"})");

  // The cloud's refusal reaches the user with the cloud's code.
  auto wrong = signIn("not my password");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.code(), "invalid_credentials");

  // A resumed session: a new local token from the cloud token alone.
  auto resumed = call("POST", api + "/auth/resume", object{{"cloudToken", cloudToken}});
  ASSERT_EQ(resumed.status, 200) << resumed.body;
  EXPECT_EQ(resumed.json.at("user").at("email").as_string(), "ivet@example.com");
  EXPECT_EQ(call("POST", api + "/auth/resume", object{{"cloudToken", "forged.token.value"}}).status, 401);

  // No cloud at this address: the mirror signs the user in while the grace period lasts.
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(freePort());
  auto offline = signIn("ivet password", unreachable);
  ASSERT_EQ(offline.status, 200) << offline.body;
  EXPECT_FALSE(offline.json.as_object().contains("cloudToken"));
  EXPECT_EQ(offline.json.at("user").at("id"), me.json.at("id"));
  auto offlineWrong = signIn("not my password", unreachable);
  EXPECT_EQ(offlineWrong.status, 401);
  EXPECT_EQ(offlineWrong.code(), "invalid_credentials_offline");
  EXPECT_EQ(call("POST", api + "/auth/resume", object{{"cloudToken", cloudToken}, {"cloudUrl", unreachable}}).code(),
            "cloud_unreachable");

  std::this_thread::sleep_until(onlineAt + std::chrono::seconds(kGraceSeconds + 1));
  auto expired = signIn("ivet password", unreachable);
  EXPECT_EQ(expired.status, 403);
  EXPECT_EQ(expired.code(), "offline_grace_expired");
  // Signing in online again renews the period.
  ASSERT_EQ(signIn("ivet password").status, 200);
  EXPECT_EQ(signIn("ivet password", unreachable).status, 200);

  // Accounts are made and recovered at the cloud, not here.
  EXPECT_EQ(call("POST", api + "/auth/register", object{{"name", "X"}}).status, 404);
  EXPECT_EQ(call("POST", api + "/auth/login", object{{"login", "a"}, {"password", "b"}, {"cloudUrl", "file:///x"}})
                .code(),
            "invalid_cloud_url");
  EXPECT_EQ(local.shutdown(), 0);
}

TEST(LocalSignIn, DesktopLinkTokenResumesALocalSession) {
  const Account joan = newAccount("Joan Prat", "joan@example.com", "joan password");
  ServerProcess local({"--api-port", "0", "--cloud-url", sharedCloud().base()});
  ASSERT_NE(local.waitReady(), 0u) << local.output();
  const std::string verifier = security::base64UrlEncode(security::randomHex(32));
  const std::string cloudApi = sharedCloud().base() + "/api";
  ASSERT_EQ(call("POST", cloudApi + "/auth/desktop-link/approve", object{{"state", security::sha256Hex(verifier)}},
                 joan.token).status,
            200);
  auto claimed = call("POST", cloudApi + "/auth/desktop-link/claim", object{{"verifier", verifier}});
  ASSERT_EQ(claimed.status, 200);
  auto resumed = call("POST", local.base() + "/api/auth/resume",
                      object{{"cloudToken", claimed.json.at("token")}});
  ASSERT_EQ(resumed.status, 200) << resumed.body;
  auto me = call("GET", local.base() + "/api/auth/me", nullptr, std::string(resumed.json.at("token").as_string()));
  EXPECT_EQ(me.json.at("email").as_string(), "joan@example.com");
  // Without a password typed on this computer there is nothing to check offline.
  auto offline = call("POST", local.base() + "/api/auth/login",
                      object{{"login", "joan@example.com"}, {"password", "joan password"},
                             {"cloudUrl", "http://127.0.0.1:" + std::to_string(freePort())}});
  EXPECT_EQ(offline.code(), "invalid_credentials_offline");
  // SIGTERM stops it as cleanly as the "shutdown" line.
  ::kill(local.pid(), SIGTERM);
  EXPECT_EQ(local.waitExit(), 0);
}

}  // namespace
}  // namespace vesklar::test
