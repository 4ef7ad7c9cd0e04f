#pragma once

// Values on their way between JSON bodies, PostgreSQL rows and SQL parameters.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace vesklar::db {

// The text without the white space (" \t\r\n\f\v") around it.
std::string trim(std::string_view text);

// The text with LIKE's wildcards and escape character escaped, so that it matches only itself.
std::string likeEscaped(std::string_view text);

// How many characters (UTF-8 code points) the text holds.
std::size_t codePoints(std::string_view text);

// A column as a JSON string, or null when the column is NULL.
boost::json::value textOrNull(const Result& rows, int row, int col);
// A column as a JSON integer, or null when the column is NULL.
boost::json::value integerOrNull(const Result& rows, int row, int col);

// An id sent as a JSON string or integer, as the text of an SQL parameter; nothing for other values.
std::optional<std::string> idText(const boost::json::value& value);

}  // namespace vesklar::db
