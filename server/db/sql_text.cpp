/*
 * Builds and reads PostgreSQL array texts and builds a UTC timestamp expression, all as plain
 * strings.
 */
#include "db/sql_text.h"

namespace vesklar::db {

std::string arrayLiteral(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Items a"b and c become {"a\"b","c"}, and an empty list becomes {}.
    out += i ? ",\"" : "\"";
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

std::vector<std::string> parseArray(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false, any = false;
  // The loop starts after the opening brace and stops before the closing one, so "{}" runs no step
  // and gives no elements.
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\' && i + 2 < text.size()) current += text[++i];
      else if (c == '"') quoted = false;
      else current += c;
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ',') {
      out.push_back(current);
      current.clear();
    } else {
      current += c;
      any = true;
    }
  }
  // any keeps a last empty quoted element, so {""} gives one empty text rather than none.
  if (any || !current.empty()) out.push_back(current);
  return out;
}

std::string isoTime(std::string_view column) {
  return "to_char(" + std::string(column) + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
}

}  // namespace vesklar::db
