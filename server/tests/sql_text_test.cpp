#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "db/sql_text.h"
#include "db/values.h"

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

TEST(DbValues, TrimTakesOnlyTheSpaceAround) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},           {"   ", ""},        {"name", "name"},          {"  name ", "name"},
      {"\tname\r\n", "name"}, {"\f\vx\v", "x"}, {"two  words", "two  words"}, {" a b ", "a b"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(db::trim(text), want) << '"' << text << '"';
}

TEST(DbValues, CodePointsCountCharactersNotBytes) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"", 0}, {"abc", 3}, {"\xc3\xa9t\xc3\xa9", 3}, {"\xe2\x99\x9e", 1}, {"\xf0\x9f\x98\x80x", 2},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(db::codePoints(text), want) << text;
}

TEST(DbValues, IdsAreReadFromStringsAndIntegersOnly) {
  namespace json = boost::json;
  const std::pair<json::value, std::optional<std::string>> cases[] = {
      {json::value("42"), "42"},
      {json::value(""), ""},
      {json::value(42), "42"},
      {json::value(-7), "-7"},
      {json::value(900000000000000001LL), "900000000000000001"},
      {json::value(nullptr), std::nullopt},
      {json::value(4.5), std::nullopt},
      {json::value(true), std::nullopt},
      {json::array{1}, std::nullopt},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(db::idText(value), want) << json::serialize(value);
}

}  // namespace
}  // namespace vesklar::test
