// The client address behind load balancers: X-Forwarded-For counts only when a proxy we trust wrote it.

#include <gtest/gtest.h>

#include "security/proxy.h"
#include "support.h"

namespace vesklar::test {
namespace {

using boost::json::object;

TEST(TrustedProxies, NameTheClientOnlyFromTrustedHops) {
  const security::TrustedProxies proxies({"10.0.0.0/8", "2001:db8::/32", "192.168.1.7"});
  struct Case {
    const char* peer;
    const char* forwardedFor;
    const char* client;
  };
  const std::vector<Case> cases = {
      {"203.0.113.9", "1.2.3.4", "203.0.113.9"},                 // not our proxy: the header is the client's own
      {"10.1.2.3", "198.51.100.4", "198.51.100.4"},              // our balancer names the client
      {"10.1.2.3", "6.6.6.6, 198.51.100.4", "198.51.100.4"},     // the client's own prefix proves nothing
      {"10.1.2.3", "198.51.100.4, 10.9.9.9", "198.51.100.4"},    // two of our hops
      {"10.1.2.3", "10.9.9.9, 10.8.8.8", "10.9.9.9"},            // only proxies: the farthest one
      {"10.1.2.3", "", "10.1.2.3"},                              // nothing forwarded
      {"10.1.2.3", "not-an-address", "10.1.2.3"},                // garbage is not a client
      {"::ffff:10.1.2.3", "198.51.100.4", "198.51.100.4"},       // IPv4 seen through an IPv6 socket
      {"2001:db8::1", "2001:db8:ffff::2, 2a00::5", "2a00::5"},
      {"192.168.1.8", "198.51.100.4", "192.168.1.8"},            // a single address is a /32
  };
  for (const auto& c : cases) EXPECT_EQ(proxies.clientAddress(c.peer, c.forwardedFor), c.client) << c.peer << " " << c.forwardedFor;
  for (const char* bad : {"10.0.0.0/33", "10.0.0/8", "::/129", "example.com", "", "10.0.0.1/x"})
    EXPECT_FALSE(security::parseCidr(bad)) << bad;
}

Answer failedLogin(const std::string& base, const std::string& who, const std::string& forwardedFor) {
  return call("POST", base + "/api/auth/login", object{{"login", who}, {"password", "wrong password"}}, {},
              {{"X-Forwarded-For", forwardedFor}});
}

TEST(TrustedProxies, AForgedHeaderDoesNotEscapeTheLoginLimit) {
  constexpr int kPerAddress = 50;
  // The test's connections come from 127.0.0.1, which this server does not trust.
  ServerProcess untrusting({"--mode", "cloud", "--api-port", "0", "--trust-proxy", "10.0.0.0/8"});
  ASSERT_NE(untrusting.waitReady(), 0u) << untrusting.output();
  for (int i = 0; i < kPerAddress; ++i)
    ASSERT_EQ(failedLogin(untrusting.base(), "nobody" + std::to_string(i) + "@example.com",
                          "198.51.100." + std::to_string(i)).status,
              401);
  auto limited = failedLogin(untrusting.base(), "someone.else@example.com", "198.51.100.250");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.code(), "rate_limited");

  // Behind a trusted balancer each client has its own count.
  ServerProcess behind({"--mode", "cloud", "--api-port", "0", "--trust-proxy", "127.0.0.1/32, ::1"});
  ASSERT_NE(behind.waitReady(), 0u) << behind.output();
  for (int i = 0; i < kPerAddress; ++i)
    ASSERT_EQ(failedLogin(behind.base(), "nobody" + std::to_string(i) + "@example.com", "6.6.6.6, 198.51.100.7").status,
              401);
  EXPECT_EQ(failedLogin(behind.base(), "x@example.com", "203.0.113.1, 198.51.100.7").code(), "rate_limited");
  EXPECT_EQ(failedLogin(behind.base(), "x@example.com", "198.51.100.8").status, 401);
}

}  // namespace
}  // namespace vesklar::test
