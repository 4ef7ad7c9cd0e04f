#include "games/copy_in.h"

namespace vesklar::games {

void copyField(std::string& out, std::string_view value, bool last) {
  for (char c : value) {
    switch (c) {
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
  out += "\\N";
  out.push_back(last ? '\n' : '\t');
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Two hex digits per byte written into room made beforehand (trees are tens of kilobytes).
void appendHex(std::string& out, std::string_view bytes) {
  const std::size_t at = out.size();
  out.resize(at + bytes.size() * 2);
  char* p = out.data() + at;
  for (unsigned char b : bytes) {
    *p++ = kHex[b >> 4];
    *p++ = kHex[b & 15];
  }
}

}  // namespace

void copyBytes(std::string& out, std::string_view bytes, bool last) {
  out += "\\\\x";
  appendHex(out, bytes);
  out.push_back(last ? '\n' : '\t');
}

std::string byteaParam(std::string_view bytes) {
  std::string out = "\\x";
  appendHex(out, bytes);
  return out;
}

void copyRows(db::Connection& conn, std::string_view copyStatement, std::string_view rows) {
  PGconn* raw = conn.raw();
  PGresult* start = PQexec(raw, std::string(copyStatement).c_str());
  const bool ready = PQresultStatus(start) == PGRES_COPY_IN;
  std::string startError = ready ? "" : PQerrorMessage(raw);
  PQclear(start);
  if (!ready) throw db::DbError("COPY: " + startError);
  int ok = 1;
  constexpr std::size_t kChunk = 1 << 20;
  for (std::size_t pos = 0; ok == 1 && pos < rows.size(); pos += kChunk) {
    const std::size_t n = std::min(kChunk, rows.size() - pos);
    ok = PQputCopyData(raw, rows.data() + pos, static_cast<int>(n));
  }
  PQputCopyEnd(raw, ok == 1 ? nullptr : "client error");
  std::string error;
  std::string sqlState;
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
