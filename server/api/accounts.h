#pragma once

// The user record as answered to clients, sign-in answers, the local mirror of cloud accounts, and
// user names: shared by the sign-in, account and provider families.

#include <boost/json.hpp>

#include <optional>
#include <string>

#include "api/context.h"
#include "cloud/client.h"
#include "db/connection.h"
#include "http/message.h"

namespace vesklar::api {

// The columns userJson() reads, for SELECT lists.
extern const char* const kUserColumns;
boost::json::object userJson(const db::Result& rows, int row = 0);

// The user's record (kUserColumns, then token_version); 401 invalid_session when the account is gone.
db::Result userRow(db::Connection& conn, const std::string& userId);
// The session answer {token, user} for a user of this server.
boost::json::object signInAnswer(Context& ctx, db::Connection& conn, const std::string& userId);

// On a local server: keeps the local copy of a cloud account current; a password (when the user just
// typed it) makes offline sign-in possible until the grace period ends. Gives the local user id.
std::string mirrorCloudUser(Context& ctx, db::Connection& conn, const boost::json::object& cloudUser,
                            const std::optional<std::string>& password);
// The cloud a request names (`cloudUrl`), else the configured one.
std::string cloudBaseFor(Context& ctx, const boost::json::object& body);
// The cloud's refusal, passed on with its status and code; its text when our catalogue lacks one.
http::Response cloudRefusal(const cloud::CloudAnswer& answer, const http::Request& req);

// Whether the account holds a permission (engineSf, engineLc0, shareEngine, ...).
bool hasPermission(db::Connection& conn, const std::string& userId, const std::string& permission);

std::string lowerAscii(std::string text);
// A free user name made from an email address; whether a name is kept for the system.
std::string freeUsername(db::Connection& conn, const std::string& email);
bool reservedUsername(const std::string& name);

}  // namespace vesklar::api
