// Signing in and staying signed in: login, resume, me, refresh, the desktop link and the (empty)
// list of identity providers. On a local server, sign-in goes through the cloud and keeps a mirror
// of the cloud account so the user can also sign in without a connection for a while.

#include <cstdio>

#include "api/context.h"
#include "api/session.h"
#include "cloud/client.h"
#include "http/client.h"
#include "security/crypto.h"

namespace vesklar::api {

namespace {

using boost::json::object;
using http::ApiError;

constexpr int kAttemptWindow = 15 * 60;
constexpr int kAccountAttempts = 10;
constexpr int kAddressAttempts = 50;
constexpr int kDesktopLinkSeconds = 10 * 60;

object signInAnswer(Context& ctx, db::Connection& conn, const std::string& userId) {
  auto rows = conn.query(std::string("SELECT ") + kUserColumns + ", token_version FROM users WHERE id = $1::bigint",
                         {userId});
  if (rows.empty()) throw ApiError(401, "invalid_session");
  return object{{"token", issueToken(ctx, userId, rows.integer(0, 11))}, {"user", userJson(rows)}};
}

struct Credentials {
  std::string login;
  std::string password;
};

Credentials readCredentials(const object& body) {
  auto login = optionalString(body, "login", "missing_credentials");
  if (!login || login->empty()) login = optionalString(body, "username", "missing_credentials");
  auto password = optionalString(body, "password", "missing_credentials");
  std::string who = login.value_or("");
  who.erase(0, who.find_first_not_of(" \t"));
  who.erase(who.find_last_not_of(" \t") + 1);
  if (who.empty() || !password || password->empty()) throw ApiError(400, "missing_credentials");
  if (who.size() > 320 || password->size() > 1024) throw ApiError(401, "invalid_credentials");
  return {who, *password};
}

// Refuses when the account or the address has failed too often lately.
void checkAttempts(db::Connection& conn, const http::Request& req, const std::string& login) {
  if (rateLimited(conn, "login:account:" + lowerAscii(login), kAccountAttempts, kAttemptWindow) ||
      rateLimited(conn, "login:address:" + req.peerAddress, kAddressAttempts, kAttemptWindow))
    throw ApiError(429, "rate_limited");
}

void countFailure(db::Connection& conn, const http::Request& req, const std::string& login) {
  recordAttempt(conn, "login:account:" + lowerAscii(login), kAttemptWindow);
  recordAttempt(conn, "login:address:" + req.peerAddress, kAttemptWindow);
}

// Checks a password against the accounts of this server; gives the user id.
std::string verifyLocalPassword(Context& ctx, db::Connection& conn, const http::Request& req,
                                const Credentials& creds, bool offline) {
  auto rows = conn.query(
      "SELECT id, password_hash, suspended, email_verified, offline_until IS NULL OR offline_until > now() "
      "FROM users WHERE lower(email) = lower($1) OR lower(username) = lower($1) ORDER BY lower(email) = lower($1) DESC "
      "LIMIT 1",
      {creds.login});
  const char* wrong = offline ? "invalid_credentials_offline" : "invalid_credentials";
  if (rows.empty() || (offline && rows.isNull(0, 1))) {
    countFailure(conn, req, creds.login);
    throw ApiError(401, wrong);
  }
  if (rows.isNull(0, 1)) throw ApiError(400, "no_password");
  if (!security::verifyPassword(rows.text(0, 1), creds.password)) {
    countFailure(conn, req, creds.login);
    throw ApiError(401, wrong);
  }
  clearAttempts(conn, "login:account:" + lowerAscii(creds.login));
  if (rows.boolean(0, 2)) throw ApiError(403, "account_suspended");
  if (offline && !rows.boolean(0, 4)) throw ApiError(403, "offline_grace_expired");
  if (!offline && ctx.options.emailVerificationRequired && !rows.boolean(0, 3))
    throw ApiError(403, "email_not_verified");
  return rows.text(0, 0);
}

std::string jsonText(const object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  if (!v) return {};
  if (v->is_string()) return std::string(v->as_string());
  if (v->is_int64()) return std::to_string(v->as_int64());
  return {};
}

bool jsonBool(const object& obj, std::string_view key, bool fallback) {
  const auto* v = obj.if_contains(key);
  return v && v->is_bool() ? v->as_bool() : fallback;
}

// Keeps the local copy of a cloud account current; a password (when the user just typed it) makes
// offline sign-in possible until the grace period ends. Gives the local user id.
std::string mirrorCloudUser(Context& ctx, db::Connection& conn, const object& cloudUser,
                            const std::optional<std::string>& password) {
  const std::string cloudId = jsonText(cloudUser, "id");
  const std::string username = jsonText(cloudUser, "username");
  const std::string email = jsonText(cloudUser, "email");
  if (cloudId.empty() || cloudId.find_first_not_of("0123456789") != std::string::npos || username.empty() ||
      email.empty())
    throw ApiError(502, "cloud_bad_answer");
  std::string permissions = "{";
  if (const auto* list = cloudUser.if_contains("permissions"); list && list->is_array())
    for (const auto& p : list->as_array())
      if (p.is_string() && p.as_string().size() < 64 &&
          std::string_view(p.as_string()).find_first_of("{},\"\\ ") == std::string_view::npos)
        permissions += (permissions.size() > 1 ? "," : "") + std::string(p.as_string());
  permissions += "}";
  const std::optional<std::string> displayName =
      cloudUser.if_contains("displayName") && cloudUser.at("displayName").is_string()
          ? std::optional<std::string>(std::string(cloudUser.at("displayName").as_string()))
          : std::nullopt;
  const std::optional<std::string> hash =
      password ? std::optional<std::string>(security::hashPassword(*password)) : std::nullopt;
  const std::string grace = std::to_string(ctx.options.offlineGraceSeconds);
  return db::transaction(conn, [&] {
    // Another local row may still hold this name or address (a cloud account that changed them):
    // it keeps its data under a marked name rather than blocking the sign-in.
    conn.query(
        "UPDATE users SET username = username || '~' || id, email = email || '~' || id "
        "WHERE (lower(username) = lower($1) OR lower(email) = lower($2)) "
        "AND cloud_user_id IS DISTINCT FROM $3::bigint",
        {username, email, cloudId});
    auto rows = conn.query(
        "INSERT INTO users (username, email, display_name, password_hash, is_system_admin, permissions, "
        " onboarding_pending, email_verified, cloud_user_id, offline_until) "
        "VALUES ($1, $2, $3, $4::text, $5::boolean, $6::text[], $7::boolean, $8::boolean, $9::bigint, "
        " CASE WHEN $4::text IS NULL THEN NULL ELSE now() + make_interval(secs => $10::bigint) END) "
        "ON CONFLICT (cloud_user_id) DO UPDATE SET username = EXCLUDED.username, email = EXCLUDED.email, "
        " display_name = EXCLUDED.display_name, "
        " password_hash = COALESCE(EXCLUDED.password_hash, users.password_hash), "
        " is_system_admin = EXCLUDED.is_system_admin, permissions = EXCLUDED.permissions, "
        " onboarding_pending = users.onboarding_pending AND EXCLUDED.onboarding_pending, email_verified = EXCLUDED.email_verified, "
        " offline_until = CASE WHEN EXCLUDED.password_hash IS NULL THEN users.offline_until "
        "                      ELSE EXCLUDED.offline_until END "
        "RETURNING id",
        {username, email, displayName, hash, jsonBool(cloudUser, "isSystemAdmin", false) ? "true" : "false",
         permissions, jsonBool(cloudUser, "onboardingPending", false) ? "true" : "false",
         jsonBool(cloudUser, "emailVerified", false) ? "true" : "false", cloudId, grace});
    return rows.text(0, 0);
  });
}

std::string cloudBaseFor(Context& ctx, const object& body) {
  auto requested = optionalString(body, "cloudUrl");
  if (requested && !requested->empty()) {
    if (!cloud::isAcceptableCloudUrl(*requested)) throw ApiError(400, "invalid_cloud_url");
    return *requested;
  }
  return ctx.options.cloudUrl;
}

// The cloud's refusal, passed on with its status and code; its text when our catalogue lacks one.
http::Response cloudRefusal(const cloud::CloudAnswer& answer, const http::Request& req) {
  std::string code = "cloud_error";
  std::string text;
  if (answer.body.is_object()) {
    code = jsonText(answer.body.as_object(), "code");
    text = jsonText(answer.body.as_object(), "error");
    if (code.empty()) code = "cloud_error";
  }
  http::Response res = http::errorResponse(answer.status, code, req.language);
  if (http::errorText(code, req.language) == code && !text.empty())
    res = http::Response::json(answer.status, object{{"error", text}, {"code", code}});
  return res;
}

http::Response loginLocal(Context& ctx, http::Request& req, const object& body, const Credentials& creds) {
  const std::string base = cloudBaseFor(ctx, body);
  std::optional<cloud::CloudAnswer> answer;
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
  const std::string userId = mirrorCloudUser(ctx, *conn, cloudUser->as_object(), creds.password);
  object result = signInAnswer(ctx, *conn, userId);
  result["cloudToken"] = cloudToken;
  return http::Response::json(200, result);
}

http::Response login(Context& ctx, http::Request& req) {
  const object body = parseBody(req);
  const Credentials creds = readCredentials(body);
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
    result["cloudToken"] = result.at("token");
    return http::Response::json(200, result);
  }
  const std::string base = cloudBaseFor(ctx, body);
  cloud::CloudAnswer answer;
  try {
    answer = cloud::CloudClient().get(base, "/auth/me", *cloudToken);
  } catch (const http::TransportError&) {
    throw ApiError(503, "cloud_unreachable");
  }
  if (answer.unavailable()) throw ApiError(503, "cloud_unreachable");
  if (!answer.ok()) return cloudRefusal(answer, req);
  if (!answer.body.is_object()) throw ApiError(502, "cloud_bad_answer");
  const auto& answerBody = answer.body.as_object();
  const auto* cloudUser = answerBody.if_contains("user");
  const object& userObject =
      cloudUser && cloudUser->is_object() ? cloudUser->as_object() : answerBody;  // me answers the record
  auto conn = ctx.pool.acquire();
  const std::string userId = mirrorCloudUser(ctx, *conn, userObject, std::nullopt);
  object result = signInAnswer(ctx, *conn, userId);
  result["cloudToken"] = *cloudToken;
  return http::Response::json(200, result);
}

http::Response me(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  auto rows = conn->query(std::string("SELECT ") + kUserColumns + " FROM users WHERE id = $1::bigint", {user.id});
  if (rows.empty()) throw ApiError(401, "invalid_session");
  return http::Response::json(200, userJson(rows));
}

http::Response refresh(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  return http::Response::json(200, object{{"token", issueToken(ctx, user.id, user.tokenVersion)}});
}

bool isState(const std::string& state) {
  return state.size() == 64 && state.find_first_not_of("0123456789abcdef") == std::string::npos;
}

http::Response desktopLinkApprove(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const object body = parseBody(req);
  const auto state = optionalString(body, "state", "invalid_state");
  if (!state || !isState(*state)) throw ApiError(400, "invalid_state");
  conn->query("DELETE FROM desktop_links WHERE expires_at < now()");
  conn->query(
      "INSERT INTO desktop_links (state, user_id, expires_at) "
      "VALUES ($1, $2::bigint, now() + make_interval(secs => $3::int)) "
      "ON CONFLICT (state) DO UPDATE SET user_id = EXCLUDED.user_id, expires_at = EXCLUDED.expires_at",
      {*state, user.id, std::to_string(kDesktopLinkSeconds)});
  return http::Response::json(200, object{{"ok", true}});
}

// 202 until the browser approved the state derived from this verifier; then the token, once.
http::Response desktopLinkClaim(Context& ctx, http::Request& req) {
  const object body = parseBody(req);
  const auto verifier = optionalString(body, "verifier", "invalid_verifier");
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

void registerAuthRoutes(http::Router& router, Context& ctx) {
  router.add("POST", "/api/auth/login", endpoint(ctx, login));
  router.add("POST", "/api/auth/resume", endpoint(ctx, resume));
  router.add("GET", "/api/auth/me", endpoint(ctx, me));
  router.add("POST", "/api/auth/refresh", endpoint(ctx, refresh));
  router.add("POST", "/api/auth/desktop-link/approve", endpoint(ctx, desktopLinkApprove));
  router.add("POST", "/api/auth/desktop-link/claim", endpoint(ctx, desktopLinkClaim));
  // No identity provider is configured on this server: the list is empty and their routes refuse.
  router.add("GET", "/api/auth/oauth/providers",
             [](http::Request&) { return http::Response::json(200, boost::json::object{}); });
  router.add("POST", "/api/auth/oauth/{provider}",
             [](http::Request&) -> http::Response { throw ApiError(400, "provider_disabled"); });
}

}  // namespace vesklar::api
