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
// Notes that the account is in use (at most once an hour): sign-in, and every start of a client (me).
void markActive(db::Connection& conn, const std::string& userId);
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

// The checks of sign-up: an address of the usual shape; a display name of 2 to 80 characters on one
// line, trimmed (400 invalid_name otherwise).
bool validEmail(const std::string& email);
std::string validName(const std::optional<std::string>& name);
// 400 weak_password (or invalid_password) for a password that is short or the account's name or address.
void checkPassword(const std::string& password, const std::string& username, const std::string& email);

// Stores a one-use link token (only its hash) for `purpose` (reset, verify) and mails the link with
// the texts of `mailKind` (default: the purpose); 502 mail_failed when the mail server refuses it.
void sendLinkMail(Context& ctx, db::Connection& conn, const std::string& userId, const std::string& email,
                  const std::string& purpose, const std::string& language, const std::string& mailKind = {});

std::string lowerAscii(std::string text);
// A free user name made from an email address; whether a name is kept for the system.
std::string freeUsername(db::Connection& conn, const std::string& email);
bool reservedUsername(const std::string& name);

}  // namespace vesklar::api
