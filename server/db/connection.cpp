#include "db/connection.h"

namespace vesklar::db {

namespace {

DbError errorFrom(PGconn* conn, PGresult* res) {
  const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  std::string message = res ? PQresultErrorMessage(res) : PQerrorMessage(conn);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return DbError(message, state ? state : "");
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

std::string Result::bytes(int row, int col) const {
  std::string hex = text(row, col);
  std::string out;
  if (hex.size() < 2 || hex[0] != '\\' || hex[1] != 'x') return out;
  out.reserve((hex.size() - 2) / 2);
  for (std::size_t i = 2; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(hexValue(hex[i]) * 16 + hexValue(hex[i + 1])));
  return out;
}

Connection::Connection(const std::string& conninfo) {
  conn_ = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn_) != CONNECTION_OK) {
    DbError error = errorFrom(conn_, nullptr);
    PQfinish(conn_);
    conn_ = nullptr;
    throw error;
  }
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
}

Connection::~Connection() {
  if (conn_) PQfinish(conn_);
}

namespace {

Result checked(PGconn* conn, PGresult* res) {
  const auto status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    DbError error = errorFrom(conn, res);
    if (res) PQclear(res);
    throw error;
  }
  return Result(res);
}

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
  PGresult* res = PQexec(conn_, text.c_str());
  const auto status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    DbError error = errorFrom(conn_, res);
    if (res) PQclear(res);
    throw error;
  }
  PQclear(res);
}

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
