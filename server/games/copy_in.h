#pragma once

// COPY ... FROM STDIN for bulk writes (imports, index rows), in text form or in binary form.

#include <cstdint>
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
// Rows in PostgreSQL's binary COPY form, for `COPY ... FROM STDIN WITH (FORMAT binary)`: each field
// is its length and its bytes, numbers big-endian, so nothing is turned into text and parsed back.
// Fields must follow the column list's order and types (bigint, smallint, boolean, bytea).
class BinaryCopyRows {
 public:
  BinaryCopyRows();
  void reserve(std::size_t bytes) { data_.reserve(bytes); }
  void startRow(std::int16_t fields);
  void bigint(std::int64_t value);
  void smallint(std::int16_t value);
  void smallintOrNull(std::int32_t value);  // negative: NULL
  void boolean(bool value);
  void bytea(std::string_view value);
  bool empty() const { return rows_ == 0; }
  // The data with its end mark; the builder is left empty.
  std::string finish();

 private:
  void put(std::uint64_t value, int bytes);
  std::string data_;
  std::size_t rows_ = 0;
};

// Runs `COPY table (columns) FROM STDIN` with the rows given in the statement's form.
void copyRows(db::Connection& conn, std::string_view copyStatement, std::string_view rows);

// A bytea query parameter in PostgreSQL's hex input form.
std::string byteaParam(std::string_view bytes);

}  // namespace vesklar::games
