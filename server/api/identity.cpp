#include "api/identity.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "http/router.h"
#include "security/crypto.h"

namespace vesklar::api {

namespace {

// Tokens older than this are refused; clients renew them through /auth/refresh long before.
constexpr long long kTokenMaxAgeSeconds = 90LL * 24 * 3600;

long long nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The account fields every request checks, kept for a moment: a burst of requests (a game page
// loading, a list paged, an engine panel polling) reads the user row once. A change made through this
// server forgets its entry at once (forgetAccountState); one made through another server of the same
// database is seen within kAccountStateTtl.
struct AccountState {
  long long tokenVersion = 0;
  bool suspended = false;
  std::optional<std::string> lang;
  std::chrono::steady_clock::time_point readAt;
};
constexpr auto kAccountStateTtl = std::chrono::seconds(2);
constexpr std::size_t kAccountStatesKept = 50000;
std::mutex accountStatesMutex;
std::unordered_map<std::string, AccountState> accountStates;

std::optional<AccountState> readAccountState(db::Connection& conn, const std::string& userId) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(accountStatesMutex);
    auto it = accountStates.find(userId);
    if (it != accountStates.end() && now - it->second.readAt < kAccountStateTtl) return it->second;
  }
  auto rows = conn.query("SELECT token_version, suspended, lang FROM users WHERE id = $1::bigint", {userId});
  if (rows.empty()) return std::nullopt;
  AccountState state{rows.integer(0, 0), rows.boolean(0, 1), rows.optText(0, 2), now};
  std::lock_guard lock(accountStatesMutex);
  if (accountStates.size() >= kAccountStatesKept) accountStates.clear();
  accountStates[userId] = state;
  return state;
}

}  // namespace

void forgetAccountState(const std::string& userId) {
  std::lock_guard lock(accountStatesMutex);
  accountStates.erase(userId);
}

std::string issueToken(const Context& ctx, const std::string& userId, long long tokenVersion) {
  return security::signToken(ctx.tokenSecret, {userId, nowSeconds(), tokenVersion});
}

AuthUser authenticateToken(Context& ctx, db::Connection& conn, http::Request& req, const std::string& token) {
  const auto claims = security::verifyToken(ctx.tokenSecret, token);
  if (!claims || claims->userId.empty() ||
      claims->userId.find_first_not_of("0123456789") != std::string::npos || claims->userId.size() > 18)
    throw http::ApiError(401, "invalid_session");
  if (nowSeconds() - claims->iat > kTokenMaxAgeSeconds) throw http::ApiError(401, "session_expired");
  const auto state = readAccountState(conn, claims->userId);
  if (!state) throw http::ApiError(401, "invalid_session");
  if (!req.languageSent && state->lang && http::isKnownLanguage(*state->lang)) req.language = *state->lang;
  if (state->tokenVersion != claims->version) throw http::ApiError(401, "session_revoked");
  if (state->suspended) throw http::ApiError(403, "account_suspended");
  return {claims->userId, claims->version};
}

AuthUser requireUser(Context& ctx, db::Connection& conn, http::Request& req) {
  const std::string header = req.header("authorization");
  constexpr std::string_view bearer = "Bearer ";
  if (!header.starts_with(bearer) || header.size() == bearer.size()) throw http::ApiError(401, "unauthorized");
  return authenticateToken(ctx, conn, req, header.substr(bearer.size()));
}

}  // namespace vesklar::api
