/*
 * Reads PostgreSQL answers in binary form. queryBinary sends a statement asking for binary results
 * and wraps it in BinaryRows, whose int8 and int4 decode network-order integers. A Cursor declares
 * the server-side cursor rows_read, each fetch pulls the next block through queryBinary, and the
 * destructor closes the cursor while the transaction is still running. Failures become DbError
 * like on the other query paths.
 */
#include "db/cursor.h"

#include <stdexcept>

namespace vesklar::db {

namespace {

// Network byte order, as the binary form sends integers.
std::uint64_t bigEndian(std::string_view bytes) {
  // Example: bytes 00 00 01 02 give 258.
  std::uint64_t v = 0;
  for (unsigned char c : bytes) v = (v << 8) | c;
  return v;
}

BinaryRows checkedRows(PGconn* conn, PGresult* res) {
  const auto status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    std::string message = res ? PQresultErrorMessage(res) : PQerrorMessage(conn);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if (res) PQclear(res);
    throw DbError(message, state ? state : "");
  }
  return BinaryRows(res);
}

}  // namespace

std::int64_t BinaryRows::int8(int row, int col) const {
  const auto b = bytes(row, col);
  // The size check refuses a column of another type instead of misreading it.
  if (b.size() != 8) throw std::runtime_error("binary column: not an int8");
  return static_cast<std::int64_t>(bigEndian(b));
}

std::int32_t BinaryRows::int4(int row, int col) const {
  const auto b = bytes(row, col);
  if (b.size() != 4) throw std::runtime_error("binary column: not an int4");
  // Going through uint32 keeps the sign: FF FF FF FF gives -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bigEndian(b)));
}

BinaryRows queryBinary(Connection& conn, const std::string& sql, const std::vector<Param>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  // The final argument 1 asks for binary results; parameters still go as text, with nullopt as SQL
  // NULL.
  return checkedRows(conn.raw(), PQexecParams(conn.raw(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                                              values.data(), nullptr, nullptr, 1));
}

// One cursor at a time in a transaction, under this name.
Cursor::Cursor(Connection& conn, const std::string& text, const std::vector<Param>& params) : conn_(conn) {
  // The fixed name makes a second open Cursor in the same transaction fail on DECLARE. NO SCROLL
  // allows forward fetches only. Outside a transaction block PostgreSQL refuses the DECLARE.
  const std::string sql = "DECLARE rows_read NO SCROLL CURSOR FOR " + text;
  queryBinary(conn_, sql, params);
}

Cursor::~Cursor() {
  // A failed transaction closed it already; the caller rolls that back.
  if (PQtransactionStatus(conn_.raw()) == PQTRANS_INTRANS) PQclear(PQexec(conn_.raw(), "CLOSE rows_read"));
}

BinaryRows Cursor::fetch(int count) {
  // Through queryBinary, so each block arrives in binary form like the declaring statement.
  const std::string sql = "FETCH FORWARD " + std::to_string(count) + " FROM rows_read";
  return queryBinary(conn_, sql);
}

// Anything but idle counts as inside, including a failed transaction block or an unknown status.
bool inTransaction(Connection& conn) { return PQtransactionStatus(conn.raw()) != PQTRANS_IDLE; }

}  // namespace vesklar::db
