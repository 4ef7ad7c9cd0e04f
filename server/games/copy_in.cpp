/*
 * Builds data for PostgreSQL COPY FROM STDIN and streams it through libpq with copyRows. copyField
 * and copyNull produce text-form rows. BinaryCopyRows produces binary rows: call startRow with the
 * field count, then make exactly that many field calls in column order, then finish.
 */
#include "games/copy_in.h"

namespace vesklar::games {

void copyField(std::string& out, std::string_view value, bool last) {
  for (char c : value) {
    switch (c) {
      // The backslash must be doubled, or the server would read it as the start of an escape. A
      // raw tab or line break would end the field or the row early.
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  out.push_back(last ? '\n' : '\t');
}

void copyNull(std::string& out, bool last) {
  // A value that is literally \N is escaped above to \\N, so it cannot be confused with this null
  // marker.
  out += "\\N";
  out.push_back(last ? '\n' : '\t');
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Two hex digits per byte written into room made beforehand (trees are tens of kilobytes).
void appendHex(std::string& out, std::string_view bytes) {
  const std::size_t at = out.size();
  // Resizing once and writing through a pointer avoids growth per character. For example, byte
  // 0xA7 becomes "a7".
  out.resize(at + bytes.size() * 2);
  char* p = out.data() + at;
  for (unsigned char b : bytes) {
    *p++ = kHex[b >> 4];
    *p++ = kHex[b & 15];
  }
}

}  // namespace

BinaryCopyRows::BinaryCopyRows() {
  // The 11-byte signature contains a NUL, so its length is given explicitly instead of stopping at
  // the first zero.
  data_.assign("PGCOPY\n\377\r\n\0", 11);
  put(0, 4);  // flags
  put(0, 4);  // header extension length
}

void BinaryCopyRows::put(std::uint64_t value, int bytes) {
  // Writes the most significant byte first: put(0x0102, 2) appends 01 02.
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) data_.push_back(static_cast<char>((value >> shift) & 0xff));
}

void BinaryCopyRows::startRow(std::int16_t fields) {
  put(static_cast<std::uint16_t>(fields), 2);
  ++rows_;
}

void BinaryCopyRows::bigint(std::int64_t value) {
  // Every field is a 4-byte length followed by that many bytes, so a bigint is 8 then eight bytes.
  put(8, 4);
  put(static_cast<std::uint64_t>(value), 8);
}

void BinaryCopyRows::smallint(std::int16_t value) {
  put(2, 4);
  put(static_cast<std::uint16_t>(value), 2);
}

void BinaryCopyRows::smallintOrNull(std::int32_t value) {
  if (value < 0)
    put(0xffffffffu, 4);
  else
    smallint(static_cast<std::int16_t>(value));
}

void BinaryCopyRows::boolean(bool value) {
  put(1, 4);
  data_.push_back(value ? 1 : 0);
}

void BinaryCopyRows::bytea(std::string_view value) {
  // The length is truncated to 32 bits, the width the format allows.
  put(static_cast<std::uint32_t>(value.size()), 4);
  data_.append(value);
}

std::string BinaryCopyRows::finish() {
  put(0xffff, 2);  // the end of the data
  std::string out = std::move(data_);
  *this = BinaryCopyRows();
  return out;
}

std::string byteaParam(std::string_view bytes) {
  // The result is PostgreSQL's hex bytea form; for example, "AB" becomes "\x4142".
  std::string out = "\\x";
  appendHex(out, bytes);
  return out;
}

void copyRows(db::Connection& conn, std::string_view copyStatement, std::string_view rows) {
  PGconn* raw = conn.raw();
  PGresult* start = PQexec(raw, std::string(copyStatement).c_str());
  const bool ready = PQresultStatus(start) == PGRES_COPY_IN;
  // The message is taken before PQclear.
  std::string startError = ready ? "" : PQerrorMessage(raw);
  PQclear(start);
  if (!ready) throw db::DbError("COPY: " + startError);
  int ok = 1;
  constexpr std::size_t kChunk = 1 << 20;
  // Chunks of 1 MiB keep each length within int. The loop stops at the first return other than 1.
  for (std::size_t pos = 0; ok == 1 && pos < rows.size(); pos += kChunk) {
    const std::size_t n = std::min(kChunk, rows.size() - pos);
    ok = PQputCopyData(raw, rows.data() + pos, static_cast<int>(n));
  }
  // Passing an error message makes the server abort the COPY instead of committing partial data.
  PQputCopyEnd(raw, ok == 1 ? nullptr : "client error");
  std::string error;
  std::string sqlState;
  // Results are drained until NULL so the connection is usable again. The first failure and its
  // SQLSTATE are kept.
  while (PGresult* res = PQgetResult(raw)) {
    if (PQresultStatus(res) != PGRES_COMMAND_OK && error.empty()) {
      error = PQresultErrorMessage(res);
      if (const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE)) sqlState = state;
    }
    PQclear(res);
  }
  if (!error.empty() || ok != 1) throw db::DbError("COPY: " + (error.empty() ? std::string(PQerrorMessage(raw)) : error), sqlState);
}

}  // namespace vesklar::games
