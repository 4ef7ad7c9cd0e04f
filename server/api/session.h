#pragma once

// Shared by the endpoint families: who is asking (tokens), the user record, and reading JSON bodies.

#include <boost/json.hpp>

#include <optional>
#include <string>

#include "api/context.h"
#include "cloud/client.h"
#include "db/connection.h"
#include "http/message.h"
#include "http/router.h"

namespace vesklar::api {

// Binds an endpoint function to the context for the router table.
using EndpointFn = http::Response (*)(Context&, http::Request&);
inline http::Handler endpoint(Context& ctx, EndpointFn fn) {
  return [&ctx, fn](http::Request& req) { return fn(ctx, req); };
}

struct AuthUser {
  std::string id;
  long long tokenVersion = 0;
};

// Reads "Authorization: Bearer <token>" and checks it; throws 401/403 ApiErrors. Sets the request's
// language to the user's own once known.
AuthUser requireUser(Context& ctx, db::Connection& conn, http::Request& req);
AuthUser authenticateToken(Context& ctx, db::Connection& conn, http::Request& req, const std::string& token);

std::string issueToken(const Context& ctx, const std::string& userId, long long tokenVersion);

// Requests read a user's token version, suspension and language through a short-lived cache; whoever
// changes them calls this after the change is committed.
void forgetAccountState(const std::string& userId);

// The columns userJson() reads, for SELECT lists.
extern const char* const kUserColumns;
boost::json::object userJson(const db::Result& rows, int row = 0);

// A query's rows as a JSON array, each row written by rowJson(rows, i): the answer of every list endpoint.
template <class RowJson>
boost::json::array jsonRows(const db::Result& rows, RowJson rowJson) {
  boost::json::array out;
  out.reserve(static_cast<std::size_t>(rows.rows()));
  for (int i = 0; i < rows.rows(); ++i) out.push_back(rowJson(rows, i));
  return out;
}

// The body as a JSON object; 400 invalid_json otherwise.
boost::json::object parseBody(const http::Request& req);
// A member that must be a string when present: nothing when absent or null, 400 `code` otherwise.
std::optional<std::string> optionalString(const boost::json::object& body, std::string_view key,
                                          const char* code = "invalid");

// Failed attempts per key within a window, kept in the database so every instance counts them.
bool rateLimited(db::Connection& conn, const std::string& key, int limit, int windowSeconds);
void recordAttempt(db::Connection& conn, const std::string& key, int windowSeconds);
void clearAttempts(db::Connection& conn, const std::string& key);

std::string lowerAscii(std::string text);

// The user's record (kUserColumns, then token_version); 401 invalid_session when the account is gone.
db::Result userRow(db::Connection& conn, const std::string& userId);
// The session answer {token, user} for a user of this server.
boost::json::object signInAnswer(Context& ctx, db::Connection& conn, const std::string& userId);

// A text or integer member as text; "" otherwise.
std::string jsonText(const boost::json::object& obj, std::string_view key);

// On a local server: keeps the local copy of a cloud account current; a password (when the user just
// typed it) makes offline sign-in possible until the grace period ends. Gives the local user id.
std::string mirrorCloudUser(Context& ctx, db::Connection& conn, const boost::json::object& cloudUser,
                            const std::optional<std::string>& password);
// The cloud a request names (`cloudUrl`), else the configured one.
std::string cloudBaseFor(Context& ctx, const boost::json::object& body);
// The cloud's refusal, passed on with its status and code; its text when our catalogue lacks one.
http::Response cloudRefusal(const cloud::CloudAnswer& answer, const http::Request& req);

// A free user name made from an email address; whether a name is kept for the system.
std::string freeUsername(db::Connection& conn, const std::string& email);
bool reservedUsername(const std::string& name);

}  // namespace vesklar::api
