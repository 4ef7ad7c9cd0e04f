#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/sql_text.h"

namespace vesklar::test {
namespace {

using Words = std::vector<std::string>;

TEST(SqlText, ArrayLiteralsComeBackAsTheirElements) {
  const Words cases[] = {
      {},
      {""},
      {"reference"},
      {"12", "7", "900000000000000001"},
      {"a b", "c"},
      {"with,comma", "{braced}"},
      {"say \"hi\"", "back\\slash", "trailing\\"},
      {"--threads", "2", ""},
  };
  for (const auto& words : cases) EXPECT_EQ(db::parseArray(db::arrayLiteral(words)), words) << db::arrayLiteral(words);
}

TEST(SqlText, ArraysAsPostgresqlWritesThemAreRead) {
  const std::pair<const char*, Words> cases[] = {
      {"{}", {}},
      {"{engineSf,shareEngine}", {"engineSf", "shareEngine"}},
      {"{\"\"}", {""}},
      {"{\"a b\",c}", {"a b", "c"}},
      {"{\"x\\\"y\",\"p\\\\q\"}", {"x\"y", "p\\q"}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(db::parseArray(text), words) << text;
}

}  // namespace
}  // namespace vesklar::test
