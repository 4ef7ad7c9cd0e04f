/*
 * Wraps libpq. A Connection holds one session and turns each failing call into a DbError carrying
 * the server's message and SQLSTATE. query prepares each distinct SQL text once per connection
 * under a generated name and reuses it. queryPlannedForValues and execScript send their text as
 * is. Result::bytes decodes hex bytea text through a table built at compile time.
 */
#include "db/connection.h"

#include <array>

namespace vesklar::db {

namespace {

// The message comes from the result when there is one, otherwise from the connection (a failed
// connect or a null result). The state is empty when the result has none.
DbError errorFrom(PGconn* conn, PGresult* res) {
  const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  std::string message = res ? PQresultErrorMessage(res) : PQerrorMessage(conn);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return DbError(message, state ? state : "");
}

// The value of each hex digit, -1 for other characters.
constexpr auto kHexValues = [] {
  std::array<signed char, 256> t{};
  // -1 marks every byte that is not a hex digit; digits then map to 0..9 and both letter cases to
  // 10..15.
  t.fill(-1);
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<signed char>(i);
  for (int i = 0; i < 6; ++i) t['a' + i] = t['A' + i] = static_cast<signed char>(10 + i);
  return t;
}();

}  // namespace

std::string Result::bytes(int row, int col) const {
  // Read in place: trees are tens of kilobytes and the game page reads one per request.
  const char* hex = PQgetvalue(res_.get(), row, col);
  const std::size_t length = static_cast<std::size_t>(PQgetlength(res_.get(), row, col));
  std::string out;
  // Anything not starting with "\x" decodes to an empty string, SQL NULL included. For "\x4142"
  // the size is (6 - 2) / 2 = 2 and the result is "AB"; an odd last digit is dropped.
  if (length < 2 || hex[0] != '\\' || hex[1] != 'x') return out;
  out.resize((length - 2) / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto high = kHexValues[static_cast<unsigned char>(hex[2 + 2 * i])];
    const auto low = kHexValues[static_cast<unsigned char>(hex[3 + 2 * i])];
    // A non-hex digit counts as 0, so "\xZ1" decodes to the byte 0x01.
    out[i] = static_cast<char>((high < 0 ? 0 : high) * 16 + (low < 0 ? 0 : low));
  }
  return out;
}

Connection::Connection(const std::string& conninfo) {
  conn_ = PQconnectdb(conninfo.c_str());
  // The handle is freed before the throw, since no destructor runs for a constructor that throws.
  if (PQstatus(conn_) != CONNECTION_OK) {
    DbError error = errorFrom(conn_, nullptr);
    PQfinish(conn_);
    conn_ = nullptr;
    throw error;
  }
  // Discards server notices, which libpq would otherwise print to stderr.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
}

Connection::~Connection() {
  if (conn_) PQfinish(conn_);
}

namespace {

// Takes ownership of res: it is cleared on failure and wrapped in a Result on success. A null res
// counts as a fatal error.
Result checked(PGconn* conn, PGresult* res) {
  const auto status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    DbError error = errorFrom(conn, res);
    if (res) PQclear(res);
    throw error;
  }
  return Result(res);
}

// The pointers point into params' strings, so params must outlive the exec call; nullopt becomes a
// null pointer, which libpq sends as SQL NULL.
std::vector<const char*> valuePointers(const std::vector<Param>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  return values;
}

}  // namespace

Result Connection::queryPlannedForValues(std::string_view sql, const std::vector<Param>& params) {
  const std::string text(sql);
  const auto values = valuePointers(params);
  return checked(conn_, PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                     nullptr, nullptr, 0));
}

Result Connection::query(std::string_view sql, const std::vector<Param>& params) {
  std::string key(sql);
  auto found = prepared_.find(key);
  if (found == prepared_.end()) {
    // Names run s1, s2, … and stay unique because prepared_ only grows. A failed prepare adds
    // nothing, so the next call tries again. Texts that differ only in spacing are prepared
    // separately.
    std::string name = "s" + std::to_string(prepared_.size() + 1);
    PGresult* prep = PQprepare(conn_, name.c_str(), key.c_str(), 0, nullptr);
    if (!prep || PQresultStatus(prep) != PGRES_COMMAND_OK) {
      DbError error = errorFrom(conn_, prep);
      if (prep) PQclear(prep);
      throw error;
    }
    PQclear(prep);
    found = prepared_.emplace(key, name).first;
  }
  const auto values = valuePointers(params);
  return checked(conn_, PQexecPrepared(conn_, found->second.c_str(), static_cast<int>(values.size()), values.data(),
                                       nullptr, nullptr, 0));
}

void Connection::execScript(std::string_view sql) {
  std::string text(sql);
  // PQexec without parameters lets one string carry several statements.
  PGresult* res = PQexec(conn_, text.c_str());
  const auto status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    DbError error = errorFrom(conn_, res);
    if (res) PQclear(res);
    throw error;
  }
  PQclear(res);
}

// Always quotes, so "" gives '' and O'Br\x gives 'O\'Br\\x'.
std::string conninfoValue(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace vesklar::db
