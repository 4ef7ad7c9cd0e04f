#pragma once

#include <string>

#include "db/connection.h"

namespace vesklar::test {

// A digest of the tables of user data of the server whose database `conn` reaches, to show that a
// refused call changed nothing (storedDataDigest() is the shared cloud's).
std::string storedDataDigest(db::Connection& conn);

}  // namespace vesklar::test
