#pragma once

// COPY ... FROM STDIN in text form, for bulk writes (imports, index rows).

#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace vesklar::games {

// Appends one field in COPY text form (backslash escapes; \N for null) and the separator: a tab,
// or a line break after the last field of a row.
void copyField(std::string& out, std::string_view value, bool last = false);
void copyNull(std::string& out, bool last = false);
inline void copyOptField(std::string& out, const std::optional<std::string>& value, bool last = false) {
  if (value)
    copyField(out, *value, last);
  else
    copyNull(out, last);
}
// A bytea field: "\\x" and hex digits.
void copyBytes(std::string& out, std::string_view bytes, bool last = false);

// Runs `COPY table (columns) FROM STDIN` with the rows given in COPY text form.
void copyRows(db::Connection& conn, std::string_view copyStatement, std::string_view rows);

// A bytea query parameter in PostgreSQL's hex input form.
std::string byteaParam(std::string_view bytes);

}  // namespace vesklar::games
