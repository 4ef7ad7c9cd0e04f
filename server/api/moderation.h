#pragma once

#include <string>

#include "db/connection.h"

namespace vesklar::api {

// Whether `blockerId` blocked `userId`: then `userId` cannot give the blocker access to anything (a
// collection, an engine share, a coaching or group place), as if the blocker had no account.
bool isBlocked(db::Connection& conn, const std::string& blockerId, const std::string& userId);

}  // namespace vesklar::api
