#pragma once

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesklar::db {

struct DbError : std::runtime_error {
  DbError(const std::string& message, std::string sqlState = {})
      : std::runtime_error(message), sqlState(std::move(sqlState)) {}
  std::string sqlState;  // e.g. "23505" for a unique violation
  bool isUniqueViolation() const { return sqlState == "23505"; }
};

// A query parameter: text or SQL NULL.
using Param = std::optional<std::string>;

class Result {
 public:
  explicit Result(PGresult* res) : res_(res, &PQclear) {}
  int rows() const { return PQntuples(res_.get()); }
  bool empty() const { return rows() == 0; }
  bool isNull(int row, int col) const { return PQgetisnull(res_.get(), row, col) != 0; }
  std::string text(int row, int col) const { return PQgetvalue(res_.get(), row, col); }
  std::optional<std::string> optText(int row, int col) const {
    if (isNull(row, col)) return std::nullopt;
    return text(row, col);
  }
  long long integer(int row, int col) const { return std::stoll(text(row, col)); }
  bool boolean(int row, int col) const { return text(row, col) == "t"; }
  // bytea columns come back in hex form ("\x..."); this decodes them.
  std::string bytes(int row, int col) const;

 private:
  std::shared_ptr<PGresult> res_;
};

// One libpq connection. Every statement goes through query(), which prepares it on first use on this
// connection and reuses the prepared statement afterwards.
class Connection {
 public:
  explicit Connection(const std::string& conninfo);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Result query(std::string_view sql, const std::vector<Param>& params = {});
  // Plans the statement for these very values on every call instead of reusing a prepared plan: for
  // queries whose best plan depends on the values (a search pattern's rarity, how many games reach a
  // position), where a generic plan can be many times slower.
  Result queryPlannedForValues(std::string_view sql, const std::vector<Param>& params);
  // Runs a script of several statements (migrations only; no parameters).
  void execScript(std::string_view sql);
  bool healthy() const { return PQstatus(conn_) == CONNECTION_OK; }
  PGconn* raw() { return conn_; }

 private:
  PGconn* conn_ = nullptr;
  std::unordered_map<std::string, std::string> prepared_;  // SQL text -> statement name
};

// Runs fn inside BEGIN/COMMIT, rolling back when it throws.
template <class Fn>
auto transaction(Connection& conn, Fn&& fn) {
  conn.query("BEGIN");
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      conn.query("COMMIT");
    } else {
      auto result = fn();
      conn.query("COMMIT");
      return result;
    }
  } catch (...) {
    try {
      conn.query("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

// Quotes a connection-string value for libpq's key=value form.
std::string conninfoValue(std::string_view value);

}  // namespace vesklar::db
