#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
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

// The scan behind the test below: a C++ source with its comments removed, each string literal replaced
// by "Q" when it reads like SQL and "L" otherwise, each character literal by 'c'. Line breaks stay, so
// that places can be named by line.
std::string maskSource(const std::string& src) {
  static const std::regex sqlWord(R"(\b(SELECT|INSERT INTO|UPDATE|DELETE FROM|WHERE|VALUES|ON CONFLICT|ORDER BY|SET)\b)");
  std::string out;
  auto literal = [&](const std::string& text, const char* masked) {
    out += std::regex_search(text, sqlWord) ? "\"Q\"" : masked;
    out.append(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), '\n');
  };
  for (std::size_t i = 0; i < src.size();) {
    if (src.compare(i, 2, "//") == 0) {
      i = src.find('\n', i);
      if (i == std::string::npos) break;
    } else if (src.compare(i, 2, "/*") == 0) {
      const std::size_t end = src.find("*/", i + 2);
      const std::string text = src.substr(i, end - i);
      out.append(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), '\n');
      i = end == std::string::npos ? src.size() : end + 2;
    } else if (src.compare(i, 2, "R\"") == 0 && (i == 0 || !(std::isalnum(static_cast<unsigned char>(src[i - 1])) || src[i - 1] == '_'))) {
      // A raw string ends at ")delimiter\"": R"re(...)re" holds quotes and parentheses of its own.
      const std::size_t open = src.find('(', i + 2);
      const std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = src.find(close, open);
      literal(src.substr(open + 1, end == std::string::npos ? std::string::npos : end - open - 1), "\"L\"");
      i = end == std::string::npos ? src.size() : end + close.size();
    } else if (src[i] == '"' || src[i] == '\'') {
      std::size_t j = i + 1;
      while (j < src.size() && src[j] != src[i]) j += src[j] == '\\' ? 2 : 1;
      if (src[i] == '"') literal(src.substr(i + 1, j - i - 1), "\"L\"");
      else out += "'c'";
      i = j + 1;
    } else {
      out += src[i++];
    }
  }
  return out;
}

// Names joined (`+`, `+=`, `append`) into the text of a statement that reads like SQL or is handed to
// a query, outside the calls that only give a placeholder, a fixed format or a text from a fixed list
// (`add(...)` numbering a parameter, `isoTime(...)`, `to_string(...)`, `sortExpression(...)`,
// `gameOrder(...)`), that are
// not on the list of names known to hold this program's own SQL text; each as "line: name".
std::vector<std::string> namesJoinedIntoSql(const std::string& source) {
  // Columns, clauses, placeholders and the objects they are reached through; constants (kName) too.
  static const std::set<std::string> ownSql = {
      "at",          "black",      "c",           "call",          "candidates", "cast",     "cls",
      "collectionParam", "column", "columns",     "conn",          "count",      "counts",   "countSql",
      "db",          "dir",        "entrySet",   "fideColumn",        "f",           "featured",      "from",       "g",          "game",     "gameAlias",
      "i",           "joins",      "limit",       "limitParam",    "line",       "list",     "moved",
      "mover",       "offset",     "offsetParam", "order",         "out",        "params",   "parts",
      "perGame",     "perGameMove", "playerRef", "positionOnly", "positionParam", "previous", "ranked",   "rowFilter", "rows",
      "s",           "scopeParams", "scopeSql",   "sql",           "std",        "text",     "userParam",
      "userRef",     "usesSql",    "where",       "white"};
  static const std::set<std::string> keywords = {"auto", "const", "return", "static", "if", "for", "Q", "L", "BOUND"};
  static const std::regex joins(R"((^|[^+])\+([^+]|$)|\.append\()");
  static const std::regex sqlStatement(R"("Q"|\bsql\b|query\w*\()");
  static const std::regex name(R"([A-Za-z_]\w*)");
  const std::string masked = maskSource(source);
  std::vector<std::string> found;
  int line = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= masked.size(); ++i) {
    if (i < masked.size() && masked[i] != ';' && masked[i] != '{' && masked[i] != '}') continue;
    std::string statement = masked.substr(start, i - start);
    // The statement's line is that of its first character that is not blank.
    const std::size_t first = std::min(statement.size(), statement.find_first_not_of(" \t\n"));
    const int statementLine = line + static_cast<int>(std::count(statement.begin(), statement.begin() + static_cast<long>(first), '\n'));
    line += static_cast<int>(std::count(statement.begin(), statement.end(), '\n'));
    start = i + 1;
    if (!std::regex_search(statement, joins) || !std::regex_search(statement, sqlStatement)) continue;
    // The condition of an `if`, `for` or `while` that heads the statement is not part of its text.
    static const std::regex head(R"(^\s*(else\s+)?(if|for|while)\s*\()");
    if (std::smatch m; std::regex_search(statement, m, head)) {
      std::size_t end = static_cast<std::size_t>(m.length(0)) - 1;
      for (int depth = 0; end < statement.size(); ++end) {
        depth += statement[end] == '(' ? 1 : statement[end] == ')' ? -1 : 0;
        if (depth == 0) break;
      }
      statement.replace(0, std::min(end + 1, statement.size()), std::string(static_cast<std::size_t>(std::count(statement.begin(), statement.begin() + static_cast<long>(std::min(end + 1, statement.size())), '\n')), '\n'));
    }
    for (const char* bound : {"add(", "isoTime(", "to_string(", "sortExpression(", "gameOrder("}) {
      for (std::size_t at = statement.find(bound); at != std::string::npos; at = statement.find(bound)) {
        std::size_t end = at + std::string(bound).size() - 1;
        for (int depth = 0; end < statement.size(); ++end) {
          depth += statement[end] == '(' ? 1 : statement[end] == ')' ? -1 : 0;
          if (depth == 0) break;
        }
        statement.replace(at, end + 1 - at, "BOUND");
      }
    }
    for (std::sregex_iterator it(statement.begin(), statement.end(), name), endIt; it != endIt; ++it) {
      const std::string word = it->str();
      const std::size_t next = statement.find_first_not_of(" \t\n", static_cast<std::size_t>(it->position(0) + it->length()));
      const bool followedByNameOrCall =
          next != std::string::npos && (statement[next] == '(' || std::isalpha(static_cast<unsigned char>(statement[next])) ||
                                        statement[next] == '_' || statement.compare(next, 2, "::") == 0);
      // Namespaces and names in them (games::gameOrder, std::string) and functions or types (a name followed by "(" or a name)
      // are not data; members are checked by their object's name and their own (call.req).
      const bool qualified = it->position(0) > 0 && statement[static_cast<std::size_t>(it->position(0)) - 1] == ':';
      if (qualified || followedByNameOrCall || keywords.count(word) || ownSql.count(word) || std::isdigit(static_cast<unsigned char>(word[0])) ||
          (word.size() > 1 && word[0] == 'k' && std::isupper(static_cast<unsigned char>(word[1]))))
        continue;
      found.push_back(std::to_string(statementLine) + ": " + word);
    }
  }
  return found;
}

TEST(SqlText, TheScanFindsRequestDataJoinedIntoSqlText) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"conn.query(\"SELECT id FROM games WHERE white = $1\", {name});", {}},
      {"conn.query(\"SELECT id FROM games WHERE white = '\" + name + \"'\");", {"1: name"}},
      {"auto rows = call.conn.query(\"DELETE FROM tags WHERE id = \" + call.req.params[0]);", {"1: req"}},
      {"// a comment: \"SELECT \" + name\nint x = 1;", {}},
      {"std::string sql = \"UPDATE games SET updated_at = now()\";\nfor (const auto& s : sets) sql += \", \" + s;", {}},
      {"sql += \" WHERE event = \" + body.at(\"event\").as_string();", {"1: body"}},
      {"int a = 1;\nconn.query(std::string(\"SELECT \") + kColumns + \" FROM users ORDER BY \" + sortBy, {});", {"2: sortBy"}},
      {"parts.push_back(\"g.white = \" + c.add(*query.white));", {}},
      {"label = \"Game \" + std::to_string(n) + \" of \" + name;", {}},
      {"if (query.white)\n  parts.push_back(\"EXISTS (SELECT 1 WHERE w = \" + c.add(*query.white) + \")\");", {}},
      {"for (auto& name : names) sql += \" AND name = \" + name;", {"1: name"}},
      // A raw string with a delimiter holds quotes of its own; the code after it is still read.
      {"std::regex r(R\"re(a=\"?([^\";]+)\"?)re\");\nconn.query(\"SELECT 1 WHERE a = \" + name);", {"2: name"}},
  };
  for (const auto& [source, want] : cases) EXPECT_EQ(namesJoinedIntoSql(source), want) << source;
}

// No statement text is built from request data: values reach PostgreSQL as parameters ($1, $2...).
// A name reported here is either request data to bind as a parameter, or a new holder of this
// program's own SQL text to add to the list above.
TEST(SqlText, ServerSourcesJoinOnlyTheirOwnSqlIntoStatements) {
  namespace fs = std::filesystem;
  int scanned = 0;
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(VESKLAR_SOURCE_DIR) / "server")) {
    const auto path = entry.path();
    const std::string relative = fs::relative(path, VESKLAR_SOURCE_DIR).string();
    if (relative.rfind("server/tests/", 0) == 0 || relative.rfind("server/fuzz/", 0) == 0) continue;
    if (path.extension() != ".cpp" && path.extension() != ".h") continue;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ++scanned;
    for (const auto& place : namesJoinedIntoSql(text.str())) found.push_back(relative + ":" + place);
  }
  EXPECT_GT(scanned, 50);
  std::string list;
  for (const auto& place : found) list += "\n  " + place;
  EXPECT_TRUE(found.empty()) << "names joined into SQL text:" << list;
}

}  // namespace
}  // namespace vesklar::test
