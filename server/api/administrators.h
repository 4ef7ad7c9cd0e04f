#pragma once

// System administrators: who is one, the accounts the command line names administrators, and the
// record of what administrators change (shared by the administration routes and the `admin` command).

#include <optional>
#include <string>

#include "config/options.h"
#include "db/connection.h"

namespace vesklar::api {

bool isSystemAdmin(db::Connection& conn, const std::string& userId);

// Makes the accounts of the addresses named by --system-admin administrators once their address is
// confirmed, so nobody becomes one by signing up first with an address that is not theirs. Without
// a user: every such account (start-up); with one: that account, which was just created or confirmed.
void promoteNamedAdministrators(const server::Options& options, db::Connection& conn,
                                const std::optional<std::string>& userId = std::nullopt);

// Records a change made to an account (by an administrator; nobody: the command line) and tells the
// account's owner (`account:updated`), whose client reads its record again. Inside the change's
// transaction, so the event goes out only with the change.
void recordAdminAction(db::Connection& conn, const std::optional<std::string>& adminId, const std::string& action,
                       const std::string& targetId, const std::optional<std::string>& before,
                       const std::optional<std::string>& after);

// Grants or takes back administration; 409 last_admin when nobody would be left. Answers whether
// anything changed (asking for what is already so is not a change and is not recorded).
bool setSystemAdmin(db::Connection& conn, const std::optional<std::string>& adminId, const std::string& targetId,
                    bool admin);

}  // namespace vesklar::api
