/*
 * Turns a schema text into named migrations and applies those not yet applied, in order.
 * parseMigrations cuts the text at marker lines and requires strictly rising names. migrate holds
 * a PostgreSQL advisory lock while it checks and records each migration in schema_migrations, so
 * it takes the list that parseMigrations returns.
 */
#include "db/migrations.h"

#include <stdexcept>

#include "db/values.h"

namespace vesklar::db {

std::vector<Migration> parseMigrations(std::string_view text) {
  constexpr std::string_view marker = "-- migration:";
  std::vector<Migration> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // The marker must start at the first column; an indented marker is kept as SQL of the current
    // migration.
    if (line.starts_with(marker)) {
      const std::string name = trim(line.substr(marker.size()));
      if (name.empty()) throw std::runtime_error("schema: a migration marker without a name");
      // Names are compared as plain strings. "0010_x" after "0002_y" passes, "0002_y" after
      // "0010_x" throws, and a repeated name throws too.
      if (!out.empty() && name <= out.back().name)
        throw std::runtime_error("schema: migration '" + name + "' is out of order");
      out.push_back({name, {}});
    } else if (!out.empty()) {
      out.back().sql.append(line).push_back('\n');
    } else if (line.find_first_not_of(" \t\r") != std::string_view::npos && !line.starts_with("--")) {
      throw std::runtime_error("schema: statements before the first migration marker");
    }
    pos = end + 1;
  }
  return out;
}

std::vector<std::string> migrate(Connection& conn, const std::vector<Migration>& migrations) {
  constexpr const char* lockKey = "7315004421";  // any fixed number shared by all instances
  conn.query("SELECT pg_advisory_lock($1::bigint)", {lockKey});
  std::vector<std::string> applied;
  try {
    conn.execScript(
        "CREATE TABLE IF NOT EXISTS schema_migrations ("
        " name text PRIMARY KEY, applied_at timestamptz NOT NULL DEFAULT now())");
    for (const auto& m : migrations) {
      // The check runs under the lock, so a second instance that waited on it sees what the first
      // recorded and skips it.
      if (!conn.query("SELECT 1 FROM schema_migrations WHERE name = $1", {m.name}).empty()) continue;
      // The script and its record commit together, so a failing script leaves no record and runs
      // again on the next call.
      transaction(conn, [&] {
        conn.execScript(m.sql);
        conn.query("INSERT INTO schema_migrations (name) VALUES ($1)", {m.name});
      });
      applied.push_back(m.name);
    }
  } catch (...) {
    conn.query("SELECT pg_advisory_unlock($1::bigint)", {lockKey});
    throw;
  }
  conn.query("SELECT pg_advisory_unlock($1::bigint)", {lockKey});
  return applied;
}

}  // namespace vesklar::db

namespace vesklar::db {

extern const std::pair<const char*, const char*> kBuiltinSchema[];

std::string_view builtinSchema() { return kBuiltinSchema[0].second; }

}  // namespace vesklar::db
