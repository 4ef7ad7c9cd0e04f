#pragma once

// Failed attempts per key within a window, kept in the database so every instance counts them.

#include <string>

#include "db/connection.h"

namespace vesklar::api {

bool rateLimited(db::Connection& conn, const std::string& key, int limit, int windowSeconds);
void recordAttempt(db::Connection& conn, const std::string& key, int windowSeconds);
void clearAttempts(db::Connection& conn, const std::string& key);

}  // namespace vesklar::api
