/*
 * Small stateless conversions between texts, result columns and JSON values.
 */
#include "db/values.h"

namespace vesklar::db {

std::string trim(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  // Example: "  ab \n" gives "ab", and a text of only white space gives an empty text.
  return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

std::string likeEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The backslash is PostgreSQL's default LIKE escape, so the result needs no ESCAPE clause.
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::size_t codePoints(std::string_view text) {
  std::size_t n = 0;
  // Counts each byte that is not a continuation byte (10xxxxxx), so the two bytes of é count once;
  // the text is not checked for valid UTF-8.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

boost::json::value textOrNull(const Result& rows, int row, int col) {
  if (rows.isNull(row, col)) return nullptr;
  return boost::json::value(rows.text(row, col));
}

boost::json::value integerOrNull(const Result& rows, int row, int col) {
  if (rows.isNull(row, col)) return nullptr;
  return rows.integer(row, col);
}

std::optional<std::string> idText(const boost::json::value& value) {
  if (value.is_string()) return std::string(value.as_string());
  if (value.is_int64()) return std::to_string(value.as_int64());
  return std::nullopt;
}

}  // namespace vesklar::db
