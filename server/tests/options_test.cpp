#include <gtest/gtest.h>

#include "src/options.h"

using vesklar::server::Options;
using vesklar::server::parseOptions;

TEST(Options, AcceptsKnownOptions) {
  Options o;
  EXPECT_FALSE(parseOptions({"--api-port", "4000", "--listen", "0.0.0.0", "--serve-ui", "/x"}, o));
  EXPECT_EQ(o.apiPort, 4000);
  EXPECT_EQ(o.listen, "0.0.0.0");
  EXPECT_EQ(o.serveUi, "/x");
}

TEST(Options, RefusesBadInput) {
  const std::vector<std::vector<std::string>> cases = {
      {"--api-port"}, {"--api-port", "70000"}, {"--api-port", "12a"}, {"--bogus"}, {"--listen"}};
  for (const auto& args : cases) {
    Options o;
    EXPECT_TRUE(parseOptions(args, o).has_value()) << args[0];
  }
}
