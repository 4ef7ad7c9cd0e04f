#pragma once

// Large reads a block at a time with their values in PostgreSQL's binary form: bytea columns arrive as
// their bytes (not the hex text, twice as long, that PostgreSQL has to write and the server to decode),
// integers as their bytes. For reads of thousands of game records in one go.

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace vesklar::db {

// One answer of binary columns. The SQL decides each column's type: text and bytea read as bytes,
// bigint as int8, integer as int4.
class BinaryRows {
 public:
  explicit BinaryRows(PGresult* res) : res_(res, &PQclear) {}
  int rows() const { return PQntuples(res_.get()); }
  bool isNull(int row, int col) const { return PQgetisnull(res_.get(), row, col) != 0; }
  // The value's bytes, valid while this answer lives.
  std::string_view bytes(int row, int col) const {
    return {PQgetvalue(res_.get(), row, col), static_cast<std::size_t>(PQgetlength(res_.get(), row, col))};
  }
  std::int64_t int8(int row, int col) const;
  std::int32_t int4(int row, int col) const;

 private:
  std::shared_ptr<PGresult> res_;
};

// Runs a statement whose answer comes in binary form (planned for its values, not prepared).
BinaryRows queryBinary(Connection& conn, const std::string& sql, const std::vector<Param>& params = {});

// A cursor over a query, inside the transaction the connection is in (a cursor lives only there; one
// at a time): other statements may run between fetches.
class Cursor {
 public:
  Cursor(Connection& conn, const std::string& text, const std::vector<Param>& params);
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  ~Cursor();
  // The next rows, at most `count`; none at the end.
  BinaryRows fetch(int count);

 private:
  Connection& conn_;
};

// Whether the connection is inside a transaction block.
bool inTransaction(Connection& conn);

}  // namespace vesklar::db
