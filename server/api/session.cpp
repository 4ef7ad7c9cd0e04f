/*
 * Authenticates requests by signed bearer tokens and writes the user record as JSON, with helpers
 * for JSON bodies and a database-backed attempt counter. A token carries the user id, its issue
 * time and the user's token version. authenticateToken verifies the signature, refuses tokens
 * older than 90 days, then compares the stored version and checks suspension, so raising
 * token_version revokes every earlier token.
 */
#include "api/session.h"

#include <chrono>

#include "security/crypto.h"

namespace vesklar::api {

namespace {

// Tokens older than this are refused; clients renew them through /auth/refresh long before.
constexpr long long kTokenMaxAgeSeconds = 90LL * 24 * 3600;

// Seconds since the Unix epoch, the unit of a token's issue time.
long long nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The column order is the index order userJson reads: 5 is permissions, while 7 and 9 are booleans
// computed from nullability.
const char* const kUserColumns =
    "id, username, email, display_name, is_system_admin, permissions, onboarding_pending, "
    "password_hash IS NOT NULL, email_verified, avatar IS NOT NULL, cloud_user_id";

boost::json::object userJson(const db::Result& rows, int row) {
  boost::json::array permissions;
  // text[] comes as {a,b}; permission names are plain words, so no quoting to undo.
  std::string list = rows.text(row, 5);
  // "{}" (size 2) means no permissions. "{a,b}" loses its braces and splits into "a" and "b".
  if (list.size() > 2) {
    list = list.substr(1, list.size() - 2);
    // pos <= size so the piece after the last comma is taken too. Each pass moves pos past one
    // comma.
    for (std::size_t pos = 0; pos <= list.size();) {
      auto comma = list.find(',', pos);
      if (comma == std::string::npos) comma = list.size();
      permissions.emplace_back(list.substr(pos, comma - pos));
      pos = comma + 1;
    }
  }
  boost::json::object user{
      {"id", rows.text(row, 0)},
      {"username", rows.text(row, 1)},
      {"email", rows.text(row, 2)},
      {"isSystemAdmin", rows.boolean(row, 4)},
      {"permissions", std::move(permissions)},
      {"onboardingPending", rows.boolean(row, 6)},
      {"hasPassword", rows.boolean(row, 7)},
      {"emailVerified", rows.boolean(row, 8)},
      {"hasAvatar", rows.boolean(row, 9)},
  };
  // displayName and cloudUserId are left out when null rather than sent as null.
  if (!rows.isNull(row, 3)) user["displayName"] = rows.text(row, 3);
  if (!rows.isNull(row, 10)) user["cloudUserId"] = rows.text(row, 10);
  return user;
}

// The issue time is now, and authenticateToken measures the 90-day age from it.
std::string issueToken(const Context& ctx, const std::string& userId, long long tokenVersion) {
  return security::signToken(ctx.tokenSecret, {userId, nowSeconds(), tokenVersion});
}

AuthUser authenticateToken(Context& ctx, db::Connection& conn, http::Request& req, const std::string& token) {
  const auto claims = security::verifyToken(ctx.tokenSecret, token);
  // The id must be 1 to 18 digits, which keeps it within bigint before the $1::bigint cast.
  if (!claims || claims->userId.empty() ||
      claims->userId.find_first_not_of("0123456789") != std::string::npos || claims->userId.size() > 18)
    throw http::ApiError(401, "invalid_session");
  if (nowSeconds() - claims->iat > kTokenMaxAgeSeconds) throw http::ApiError(401, "session_expired");
  auto rows = conn.query("SELECT token_version, suspended, lang FROM users WHERE id = $1::bigint", {claims->userId});
  if (rows.empty()) throw http::ApiError(401, "invalid_session");
  // The stored language, when known, replaces the request's before the version and suspension
  // checks, so even those errors use it.
  if (auto lang = rows.optText(0, 2); lang && http::isKnownLanguage(*lang)) req.language = *lang;
  // A different version means the token predates the last change of token_version.
  if (rows.integer(0, 0) != claims->version) throw http::ApiError(401, "session_revoked");
  if (rows.boolean(0, 1)) throw http::ApiError(403, "account_suspended");
  return {claims->userId, claims->version};
}

AuthUser requireUser(Context& ctx, db::Connection& conn, http::Request& req) {
  const std::string header = req.header("authorization");
  constexpr std::string_view bearer = "Bearer ";
  // The header must start with "Bearer " and carry something after it.
  if (!header.starts_with(bearer) || header.size() == bearer.size()) throw http::ApiError(401, "unauthorized");
  return authenticateToken(ctx, conn, req, header.substr(bearer.size()));
}

boost::json::object parseBody(const http::Request& req) {
  boost::system::error_code ec;
  auto value = boost::json::parse(req.body, ec);
  // Valid JSON that is not an object, such as an array, is refused too.
  if (ec || !value.is_object()) throw http::ApiError(400, "invalid_json");
  return std::move(value.as_object());
}

std::optional<std::string> optionalString(const boost::json::object& body, std::string_view key, const char* code) {
  const auto* v = body.if_contains(key);
  // Null counts as absent.
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw http::ApiError(400, code);
  return std::string(v->as_string());
}

// True only while the key's window is current and its count has reached limit.
bool rateLimited(db::Connection& conn, const std::string& key, int limit, int windowSeconds) {
  auto rows = conn.query(
      "SELECT attempts FROM rate_limits WHERE key = $1 AND window_start > now() - make_interval(secs => $2::int)",
      {key, std::to_string(windowSeconds)});
  return !rows.empty() && rows.integer(0, 0) >= limit;
}

// Starts a new window of one attempt once the old window is windowSeconds old; otherwise adds one.
void recordAttempt(db::Connection& conn, const std::string& key, int windowSeconds) {
  conn.query(
      "INSERT INTO rate_limits (key, window_start, attempts) VALUES ($1, now(), 1) "
      "ON CONFLICT (key) DO UPDATE SET "
      " attempts = CASE WHEN rate_limits.window_start <= now() - make_interval(secs => $2::int) THEN 1 "
      "                 ELSE rate_limits.attempts + 1 END, "
      " window_start = CASE WHEN rate_limits.window_start <= now() - make_interval(secs => $2::int) THEN now() "
      "                 ELSE rate_limits.window_start END",
      {key, std::to_string(windowSeconds)});
}

void clearAttempts(db::Connection& conn, const std::string& key) {
  conn.query("DELETE FROM rate_limits WHERE key = $1", {key});
}

// Only A to Z change. Every other byte, including those of UTF-8 letters, passes through
// unchanged.
std::string lowerAscii(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace vesklar::api
