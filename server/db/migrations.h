#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace vesklar::db {

struct Migration {
  std::string name;
  std::string sql;
};

// Splits a schema file into migrations. Each starts at a line "-- migration: <name>"; names sort in
// the order they must run, and a migration once applied is never edited, only followed by new ones.
std::vector<Migration> parseMigrations(std::string_view schemaText);

// Applies the migrations not yet recorded in schema_migrations, each in its own transaction. An
// advisory lock keeps several instances starting against one database from racing.
// Returns the names applied.
std::vector<std::string> migrate(Connection& conn, const std::vector<Migration>& migrations);

// The schema compiled into the binary (server/schema/schema-full.sql).
std::string_view builtinSchema();

}  // namespace vesklar::db
