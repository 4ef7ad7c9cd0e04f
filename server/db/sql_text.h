#pragma once

// Texts PostgreSQL reads and writes that the server builds or takes apart itself.

#include <string>
#include <string_view>
#include <vector>

namespace vesklar::db {

// A text[] literal for a parameter ($1::text[], $1::bigint[]); every element quoted, so any text
// survives the trip.
std::string arrayLiteral(const std::vector<std::string>& items);
// A text[] value as PostgreSQL writes it ({a,b} or {"a b",c}) back into its elements.
std::vector<std::string> parseArray(std::string_view text);

// SQL for a timestamptz column as an ISO 8601 text in UTC.
std::string isoTime(std::string_view column);

}  // namespace vesklar::db
