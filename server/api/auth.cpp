// Signing in and staying signed in: login, resume, me, refresh and the desktop link (Google and
// Apple are in oauth.cpp). On a local server, sign-in goes through the cloud and keeps a mirror
// of the cloud account so the user can also sign in without a connection for a while.

#include <cstdio>

#include "api/accounts.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "api/rate_limits.h"
#include "cloud/client.h"
#include "db/values.h"
#include "http/client.h"
#include "security/crypto.h"

namespace vesklar::api {

namespace {

using boost::json::object;
using http::ApiError;

// The window is 15 minutes in seconds, allowing 10 failures per login and 50 per peer address. An
// approved desktop link lives 10 minutes.
constexpr int kAttemptWindow = 15 * 60;
constexpr int kAccountAttempts = 10;
constexpr int kAddressAttempts = 50;
constexpr int kDesktopLinkSeconds = 10 * 60;

struct Credentials {
  std::string login;
  std::string password;
};

Credentials readCredentials(const object& body) {
  auto login = optionalString(body, "login", "missing_credentials");
  // "username" is read only when "login" is missing or empty. The login is trimmed, but the
  // password is not.
  if (!login || login->empty()) login = optionalString(body, "username", "missing_credentials");
  auto password = optionalString(body, "password", "missing_credentials");
  const std::string who = db::trim(login.value_or(""));
  if (who.empty() || !password || password->empty()) throw ApiError(400, "missing_credentials");
  // Oversized input gets the same 401 as a wrong password.
  if (who.size() > 320 || password->size() > 1024) throw ApiError(401, "invalid_credentials");
  return {who, *password};
}

// Refuses when the account or the address has failed too often lately.
void checkAttempts(db::Connection& conn, const http::Request& req, const std::string& login) {
  // The login is lowercased, so "Alice" and "alice" share one counter. Tripping either limit gives
  // 429.
  if (rateLimited(conn, "login:account:" + lowerAscii(login), kAccountAttempts, kAttemptWindow) ||
      rateLimited(conn, "login:address:" + req.peerAddress, kAddressAttempts, kAttemptWindow))
    throw ApiError(429, "rate_limited");
}

void countFailure(db::Connection& conn, const http::Request& req, const std::string& login) {
  recordAttempt(conn, "login:account:" + lowerAscii(login), kAttemptWindow);
  // Failures count against both keys. Success clears only the account key, so the address counter
  // keeps running.
  recordAttempt(conn, "login:address:" + req.peerAddress, kAttemptWindow);
}

// Checks a password against the accounts of this server; gives the user id.
std::string verifyLocalPassword(Context& ctx, db::Connection& conn, const http::Request& req,
                                const Credentials& creds, bool offline) {
  // Matches the email or the username, case-insensitively. When one account's email equals
  // another's username, the email match is ordered first and wins.
  auto rows = conn.query(
      "SELECT id, password_hash, suspended, email_verified, offline_until IS NULL OR offline_until > now() "
      "FROM users WHERE lower(email) = lower($1) OR lower(username) = lower($1) ORDER BY lower(email) = lower($1) DESC "
      "LIMIT 1",
      {creds.login});
  const char* wrong = offline ? "invalid_credentials_offline" : "invalid_credentials";
  // Offline, an account with no password hash counts as a failed attempt. Online, the same case is
  // a 400 `no_password` and counts nothing.
  if (rows.empty() || (offline && rows.isNull(0, 1))) {
    countFailure(conn, req, creds.login);
    throw ApiError(401, wrong);
  }
  if (rows.isNull(0, 1)) throw ApiError(400, "no_password");
  if (!security::verifyPassword(rows.text(0, 1), creds.password)) {
    countFailure(conn, req, creds.login);
    throw ApiError(401, wrong);
  }
  // Cleared before the suspension, grace and verification checks, so a correct password resets the
  // counter even when sign-in is then refused with 403.
  clearAttempts(conn, "login:account:" + lowerAscii(creds.login));
  if (rows.boolean(0, 2)) throw ApiError(403, "account_suspended");
  // Column 4 is true when `offline_until` is null or still in the future.
  if (offline && !rows.boolean(0, 4)) throw ApiError(403, "offline_grace_expired");
  if (!offline && ctx.options.emailVerificationRequired && !rows.boolean(0, 3))
    throw ApiError(403, "email_not_verified");
  return rows.text(0, 0);
}

http::Response loginLocal(Context& ctx, http::Request& req, const object& body, const Credentials& creds) {
  const std::string base = cloudBaseFor(ctx, body);
  std::optional<cloud::CloudAnswer> answer;
  // Tries the cloud first. A transport error is logged and left as no answer, which leads to the
  // offline path, as does an unavailable answer.
  try {
    answer = cloud::CloudClient().post(base, "/auth/login",
                                       object{{"login", creds.login}, {"username", creds.login},
                                              {"password", creds.password}},
                                       {}, req.language);
  } catch (const http::TransportError& e) {
    std::fprintf(stderr, "vesklar-server: the cloud at %s is unreachable (%s): signing in offline\n", base.c_str(),
                 e.what());
  }
  auto conn = ctx.pool.acquire();
  if (!answer || answer->unavailable()) {
    // Attempts are checked here only on the offline path.
    checkAttempts(*conn, req, creds.login);
    const std::string userId = verifyLocalPassword(ctx, *conn, req, creds, true);
    return http::Response::json(200, signInAnswer(ctx, *conn, userId));
  }
  if (!answer->ok()) return cloudRefusal(*answer, req);
  if (!answer->body.is_object()) throw ApiError(502, "cloud_bad_answer");
  const auto& cloudBody = answer->body.as_object();
  const std::string cloudToken = jsonText(cloudBody, "token");
  const auto* cloudUser = cloudBody.if_contains("user");
  if (cloudToken.empty() || !cloudUser || !cloudUser->is_object()) throw ApiError(502, "cloud_bad_answer");
  // The password is passed along with the cloud record.
  const std::string userId = mirrorCloudUser(ctx, *conn, cloudUser->as_object(), creds.password);
  object result = signInAnswer(ctx, *conn, userId);
  // The cloud's token is returned next to the local session.
  result["cloudToken"] = cloudToken;
  return http::Response::json(200, result);
}

http::Response login(Context& ctx, http::Request& req) {
  const object body = parseBody(req);
  const Credentials creds = readCredentials(body);
  // In local mode, every sign-in goes through `loginLocal`.
  if (ctx.options.mode == server::Mode::Local) return loginLocal(ctx, req, body, creds);
  auto conn = ctx.pool.acquire();
  checkAttempts(*conn, req, creds.login);
  const std::string userId = verifyLocalPassword(ctx, *conn, req, creds, false);
  return http::Response::json(200, signInAnswer(ctx, *conn, userId));
}

// A new local session from a cloud token (the desktop link, or a local token that was refused).
http::Response resume(Context& ctx, http::Request& req) {
  const object body = parseBody(req);
  const auto cloudToken = optionalString(body, "cloudToken");
  if (!cloudToken || cloudToken->empty()) throw ApiError(400, "missing_token");
  if (ctx.options.mode == server::Mode::Cloud) {
    // The cloud is its own primary server: the token only needs renewing.
    auto conn = ctx.pool.acquire();
    const AuthUser user = authenticateToken(ctx, *conn, req, *cloudToken);
    object result = signInAnswer(ctx, *conn, user.id);
    // On the cloud, the freshly issued token also serves as the cloud token.
    result["cloudToken"] = result.at("token");
    return http::Response::json(200, result);
  }
  const std::string base = cloudBaseFor(ctx, body);
  cloud::CloudAnswer answer;
  try {
    // Unlike `login`, there is no offline fallback here: an unreachable cloud gives 503.
    answer = cloud::CloudClient().get(base, "/auth/me", *cloudToken);
  } catch (const http::TransportError&) {
    throw ApiError(503, "cloud_unreachable");
  }
  if (answer.unavailable()) throw ApiError(503, "cloud_unreachable");
  if (!answer.ok()) return cloudRefusal(answer, req);
  if (!answer.body.is_object()) throw ApiError(502, "cloud_bad_answer");
  const auto& answerBody = answer.body.as_object();
  const auto* cloudUser = answerBody.if_contains("user");
  // Accepts either {user: {...}} or the record itself at the top level.
  const object& userObject =
      cloudUser && cloudUser->is_object() ? cloudUser->as_object() : answerBody;  // me answers the record
  auto conn = ctx.pool.acquire();
  const std::string userId = mirrorCloudUser(ctx, *conn, userObject, std::nullopt);
  object result = signInAnswer(ctx, *conn, userId);
  result["cloudToken"] = *cloudToken;
  return http::Response::json(200, result);
}

http::Response me(Call& call) {
  markActive(call.conn, call.user.id);
  return http::Response::json(200, userJson(userRow(call.conn, call.user.id)));
}

http::Response refresh(Call& call) {
  // Reissues a token for the same user and `tokenVersion`.
  return http::Response::json(200, object{{"token", issueToken(call.ctx, call.user.id, call.user.tokenVersion)}});
}

bool isState(const std::string& state) {
  // Exactly 64 lowercase hex characters, the shape of the `sha256Hex` output that claim looks up.
  return state.size() == 64 && state.find_first_not_of("0123456789abcdef") == std::string::npos;
}

http::Response desktopLinkApprove(Call& call) {
  const object body = call.body();
  const auto state = optionalString(body, "state", "invalid_state");
  if (!state || !isState(*state)) throw ApiError(400, "invalid_state");
  // Expired links are purged on each approval.
  call.conn.query("DELETE FROM desktop_links WHERE expires_at < now()");
  // Approving the same state again replaces the user and restarts the expiry.
  call.conn.query(
      "INSERT INTO desktop_links (state, user_id, expires_at) "
      "VALUES ($1, $2::bigint, now() + make_interval(secs => $3::int)) "
      "ON CONFLICT (state) DO UPDATE SET user_id = EXCLUDED.user_id, expires_at = EXCLUDED.expires_at",
      {*state, call.user.id, std::to_string(kDesktopLinkSeconds)});
  return http::Response::json(200, object{{"ok", true}});
}

// 202 until the browser approved the state derived from this verifier; then the token, once.
http::Response desktopLinkClaim(Context& ctx, http::Request& req) {
  const object body = parseBody(req);
  const auto verifier = optionalString(body, "verifier", "invalid_verifier");
  // The verifier must be 16–256 characters. Only its SHA-256 hex is looked up, so the browser
  // approves the hash and the claimer proves it holds the verifier.
  if (!verifier || verifier->size() < 16 || verifier->size() > 256) throw ApiError(400, "invalid_verifier");
  auto conn = ctx.pool.acquire();
  auto rows = conn->query(
      "DELETE FROM desktop_links WHERE state = $1 AND expires_at > now() RETURNING user_id::text",
      {security::sha256Hex(*verifier)});
  if (rows.empty()) return http::Response::json(202, object{{"pending", true}});
  object answer = signInAnswer(ctx, *conn, rows.text(0, 0));
  return http::Response::json(200, answer);
}

}  // namespace

// `login`, `resume` and `claim` need no session. The other routes are `signedIn`.
void registerAuthRoutes(http::Router& router, Context& ctx) {
  router.add("POST", "/api/auth/login", endpoint(ctx, login));
  router.add("POST", "/api/auth/resume", endpoint(ctx, resume));
  router.add("GET", "/api/auth/me", signedIn(ctx, me));
  router.add("POST", "/api/auth/refresh", signedIn(ctx, refresh));
  router.add("POST", "/api/auth/desktop-link/approve", signedIn(ctx, desktopLinkApprove));
  router.add("POST", "/api/auth/desktop-link/claim", endpoint(ctx, desktopLinkClaim));
}

}  // namespace vesklar::api
