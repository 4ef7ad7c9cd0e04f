#pragma once

// Who is asking: the bearer token of a request, checked against the account it names.

#include <string>

#include "api/context.h"
#include "db/connection.h"
#include "http/message.h"

namespace vesklar::api {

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

}  // namespace vesklar::api
