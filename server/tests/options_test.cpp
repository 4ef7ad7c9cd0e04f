#include <gtest/gtest.h>

#include "config/options.h"

using vesklar::server::Options;
using vesklar::server::parseOptions;

// Success is an empty result, hence EXPECT_FALSE. One Options object takes both calls.
// --help-media must name an existing folder (see the refused "/no/such/folder"), so
// VESKLAR_SOURCE_DIR serves as one.
TEST(Options, AcceptsKnownOptions) {
  Options o;
  EXPECT_FALSE(parseOptions({"--mode", "cloud", "--api-port", "4000", "--listen", "0.0.0.0", "--serve-ui", "/x"}, o));
  EXPECT_EQ(o.apiPort, 4000);
  EXPECT_EQ(o.listen, "0.0.0.0");
  EXPECT_EQ(o.serveUi, "/x");
  EXPECT_FALSE(parseOptions({"--mode", "cloud", "--help-media", VESKLAR_SOURCE_DIR}, o));
  EXPECT_EQ(o.helpMedia, VESKLAR_SOURCE_DIR);
}

// Every list here must yield an error value. Most lack --mode cloud and so run in the default
// local mode, where listening beyond this computer, a database URL, proxies, providers and
// administrators are refused.
TEST(Options, RefusesBadInput) {
  const std::vector<std::vector<std::string>> cases = {
      {"--api-port"}, {"--api-port", "70000"}, {"--api-port", "12a"}, {"--bogus"}, {"--listen"},
      // The local server serves this computer only.
      {"--listen", "0.0.0.0"},
      {"--mode", "desk"}, {"--data-dir", "/a", "--database-url", "postgresql://x"},
      {"--database-url", "postgresql://x"}, {"--smtp", "http://mail"}, {"--email-verification", "maybe"},
      // A desktop never stands behind a balancer, and providers are the cloud's to configure.
      {"--trust-proxy", "10.0.0.0/8"}, {"--google-client-id", "x"},
      {"--mode", "cloud", "--trust-proxy", "10.0.0.0/8,nonsense"}, {"--mode", "cloud", "--fide-url", "ftp://x"},
      {"--mode", "cloud", "--smtp", "smtp://user:pw@mail.example"},
      // An administrator is named by an address; a local server's accounts are the cloud's.
      {"--mode", "cloud", "--system-admin"}, {"--mode", "cloud", "--system-admin", ""},
      {"--mode", "cloud", "--system-admin", "nobody"}, {"--mode", "cloud", "--system-admin", "a@b.c,d@e.f"},
      {"--system-admin", "a@b.c"},
      // A broadcast round: an id of letters, digits, _ and -, an http(s) address, each round once.
      {"--broadcast-feed", "=http://x/r.pgn"}, {"--broadcast-feed", "r 1=http://x/r.pgn"},
      {"--broadcast-feed", "r1=ftp://x"}, {"--broadcast-feed", "r1"},
      {"--broadcast-feed", std::string(65, 'r') + "=http://x"},
      {"--broadcast-feed", "r1=http://x", "--broadcast-feed", "r1=http://y"}, {"--broadcast-poll-ms", "10"},
      // The help media are a folder that exists.
      {"--mode", "cloud", "--help-media", "/no/such/folder"}, {"--mode", "cloud", "--help-media"}};
  for (const auto& args : cases) {
    Options o;
    // has_value() is true when parseOptions returns an error text. The message prints only
    // args[0], so cases that share a first argument can only be told apart by order.
    EXPECT_TRUE(parseOptions(args, o).has_value()) << args[0];
  }
}

TEST(Options, FollowsSeveralBroadcastRounds) {
  Options o;
  EXPECT_FALSE(parseOptions({"--broadcast-feed", "r-1_a=http://127.0.0.1:9/r.pgn", "--broadcast-feed",
                             "r2=https://example.com/x?y=1", "--broadcast-poll-ms", "250"},
                            o));
  // ASSERT stops the test before broadcastFeeds[1] is read from a vector with fewer than two
  // feeds.
  ASSERT_EQ(o.broadcastFeeds.size(), 2u);
  EXPECT_EQ(o.broadcastFeeds[1].roundId, "r2");
  EXPECT_EQ(o.broadcastFeeds[1].url, "https://example.com/x?y=1");
  EXPECT_EQ(o.broadcastPollMs, 250);
}

TEST(Options, NamesSeveralAdministratorsByAddress) {
  Options o;
  EXPECT_FALSE(parseOptions({"--mode", "cloud", "--system-admin", "Anna@Example.com", "--system-admin", "b@c.d"}, o));
  EXPECT_EQ(o.systemAdmins, (std::vector<std::string>{"anna@example.com", "b@c.d"}));
}

// The first entry is a program path, not an option, and is accepted. With no --mode the result is
// Mode::Local, and with no --listen it is 127.0.0.1. pgPort is unsigned, hence 5440u.
TEST(Options, TakesTheDesktopHostsNineArguments) {
  Options o;
  EXPECT_FALSE(parseOptions({"/app/server/desktop-local", "--schema", "/app/schema-full.sql", "--data-dir",
                             "/data/pg", "--api-port", "3199", "--pg-port", "5440"},
                            o));
  EXPECT_EQ(o.mode, vesklar::server::Mode::Local);
  EXPECT_EQ(o.schemaFile, "/app/schema-full.sql");
  EXPECT_EQ(o.dataDir, "/data/pg");
  EXPECT_EQ(o.pgPort, 5440u);
  EXPECT_EQ(o.listen, "127.0.0.1");
}
