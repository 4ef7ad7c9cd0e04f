#pragma once

// Who may use the engines of another account's provider computer.

#include <string>
#include <vector>

#include "db/connection.h"

namespace vesklar::api {

// The accounts whose provider engines this user may use (not counting the user's own).
std::vector<std::string> ownersSharingWith(db::Connection& conn, const std::string& userId);
bool engineSharedWith(db::Connection& conn, const std::string& ownerId, const std::string& userId);

}  // namespace vesklar::api
