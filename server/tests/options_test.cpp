#include <gtest/gtest.h>

#include "config/options.h"

using vesklar::server::Options;
using vesklar::server::parseOptions;

TEST(Options, AcceptsKnownOptions) {
  Options o;
  EXPECT_FALSE(parseOptions({"--mode", "cloud", "--api-port", "4000", "--listen", "0.0.0.0", "--serve-ui", "/x"}, o));
  EXPECT_EQ(o.apiPort, 4000);
  EXPECT_EQ(o.listen, "0.0.0.0");
  EXPECT_EQ(o.serveUi, "/x");
}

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
      {"--system-admin", "a@b.c"}};
  for (const auto& args : cases) {
    Options o;
    EXPECT_TRUE(parseOptions(args, o).has_value()) << args[0];
  }
}

TEST(Options, NamesSeveralAdministratorsByAddress) {
  Options o;
  EXPECT_FALSE(parseOptions({"--mode", "cloud", "--system-admin", "Anna@Example.com", "--system-admin", "b@c.d"}, o));
  EXPECT_EQ(o.systemAdmins, (std::vector<std::string>{"anna@example.com", "b@c.d"}));
}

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
