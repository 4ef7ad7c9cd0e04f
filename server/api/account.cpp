// Accounts of the cloud server: sign-up, password recovery, email confirmation, profile, avatar,
// password and deletion. A local server leaves these to the cloud (the client sends them there).


#include "api/accounts.h"
#include "api/administrators.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "api/images.h"
#include "api/rate_limits.h"
#include "db/values.h"
#include "security/crypto.h"

namespace vesklar::api {

namespace {

using boost::json::object;
using http::ApiError;

// Registration allows 50 attempts per peer address per hour; the mail-sending endpoints allow 10
// per key per hour.
constexpr int kRegisterWindow = 3600;
constexpr int kRegistersPerAddress = 50;
constexpr int kMailWindow = 3600;
constexpr int kMailsPerKey = 10;
// Reset links expire after one hour; verification and first-password links expire after seven days
// (604800 s).
constexpr int kResetSeconds = 3600;
constexpr int kVerifySeconds = 7 * 24 * 3600;
// Avatar images are capped at 512 KiB (524288 bytes) by readPictureDataUrl.
constexpr std::size_t kAvatarMaxBytes = 512 * 1024;

bool validUsername(const std::string& name) {
  // Usernames are 3 to 30 bytes and start with a letter or digit; after that only letters, digits,
  // dot, hyphen and underscore are allowed. "a.b" passes; ".ab" and "ab" fail.
  if (name.size() < 3 || name.size() > 30 || !std::isalnum(static_cast<unsigned char>(name[0]))) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

std::string mailLanguage(const std::optional<std::string>& asked, const http::Request& req) {
  // An absent or unknown language falls back to the request's own language.
  return asked && http::isKnownLanguage(*asked) ? *asked : req.language;
}

}  // namespace

bool validEmail(const std::string& email) {
  const auto at = email.find('@');
  if (at == std::string::npos || at == 0 || email.find('@', at + 1) != std::string::npos || email.size() > 254)
    return false;
  const std::string domain = email.substr(at + 1);
  const auto dot = domain.find('.');
  return dot != std::string::npos && dot > 0 && domain.back() != '.' &&
         email.find_first_of(" \t\r\n<>,;\"()[]\\") == std::string::npos;
}

std::string validName(const std::optional<std::string>& name) {
  const std::string trimmed = db::trim(name.value_or(""));
  // Length counts code points after trimming, so a two-character name in a multibyte script is
  // accepted. An absent name trims to empty and fails.
  const auto n = db::codePoints(trimmed);
  if (n < 2 || n > 80 || trimmed.find_first_of("\r\n\t") != std::string::npos) throw ApiError(400, "invalid_name");
  return trimmed;
}

void checkPassword(const std::string& password, const std::string& username, const std::string& email) {
  // The 1024-byte cap is checked first and reported as invalid rather than weak.
  if (password.size() > 1024) throw ApiError(400, "invalid_password");
  // Comparison with the username and email ignores ASCII case only, so "Alice2024" is refused for
  // username "alice2024".
  if (db::codePoints(password) < 8 || lowerAscii(password) == lowerAscii(username) ||
      lowerAscii(password) == lowerAscii(email))
    throw ApiError(400, "weak_password");
}

void sendLinkMail(Context& ctx, db::Connection& conn, const std::string& userId, const std::string& email,
                  const std::string& purpose, const std::string& language, const std::string& mailKind) {
  // mailKind picks the mail template when it must differ from the token purpose; empty means the
  // purpose names both.
  const std::string kind = mailKind.empty() ? purpose : mailKind;
  // Only the SHA-256 of the token is stored; the plain token appears only in the mailed link.
  const std::string token = security::randomHex(32);
  // A new account's first password link waits longer than a recovery someone just asked for.
  const int seconds = kind == "reset" ? kResetSeconds : kVerifySeconds;
  // Runs on the caller's connection, so it joins any transaction the caller has open.
  conn.query(
      "INSERT INTO email_tokens (token_hash, user_id, purpose, expires_at) "
      "VALUES ($1, $2::bigint, $3, now() + make_interval(secs => $4::int))",
      {security::sha256Hex(token), userId, purpose, std::to_string(seconds)});
  // Any purpose other than reset links to the verification page.
  const std::string page = purpose == "reset" ? "/reset-password?token=" : "/verify-email?token=";
  try {
    ctx.mailer.send(mail::composeMail(email, kind, language, ctx.publicUrl + page + token));
  } catch (const std::exception&) {
    throw ApiError(502, "mail_failed");  // the mailer logged why
  }
}

namespace {

http::Response userAnswer(db::Connection& conn, const std::string& userId, int status = 200) {
  // The row is read again after each change, so the answer shows the stored values.
  return http::Response::json(status, userJson(userRow(conn, userId)));
}

http::Response registerAccount(Context& ctx, http::Request& req) {
  const object body = parseBody(req);
  // People never see the "website" field; whatever fills it in is a program.
  if (auto website = optionalString(body, "website"); website && !db::trim(*website).empty())
    throw ApiError(400, "invalid");
  const std::string name = validName(optionalString(body, "name", "invalid_name"));
  const std::string email = db::trim(optionalString(body, "email", "invalid_email").value_or(""));
  if (!validEmail(email)) throw ApiError(400, "invalid_email");
  const std::string password = optionalString(body, "password", "weak_password").value_or("");
  const auto lang = optionalString(body, "lang");
  auto conn = ctx.pool.acquire();
  const std::string addressKey = "register:address:" + req.peerAddress;
  if (rateLimited(*conn, addressKey, kRegistersPerAddress, kRegisterWindow)) throw ApiError(429, "rate_limited");
  // Refused attempts count too: "email_taken" tells whether an address has an account.
  recordAttempt(*conn, addressKey, kRegisterWindow);
  // freeUsername derives the username from the email, and the password check compares against that
  // derived name.
  const std::string username = freeUsername(*conn, email);
  checkPassword(password, username, email);
  const std::string hash = security::hashPassword(password);
  // When verification is not required the account starts verified; otherwise a verify link is
  // mailed instead.
  const bool verified = !ctx.options.emailVerificationRequired;
  const std::string language = mailLanguage(lang, req);
  std::string userId;
  try {
    userId = db::transaction(*conn, [&] {
      auto rows = conn->query(
          "INSERT INTO users (username, email, display_name, password_hash, permissions, email_verified, lang) "
          "VALUES ($1, $2, $3, $4, '{engineSf}', $5::boolean, $6) RETURNING id::text",
          {username, email, name, hash, verified ? "true" : "false", language});
      const std::string id = rows.text(0, 0);
      // Named administrators are promoted only once the address counts as confirmed: here, or
      // later through verifyEmail or reset.
      if (verified) promoteNamedAdministrators(ctx.options, *conn, id);
      else sendLinkMail(ctx, *conn, id, email, "verify", language);
      return id;
    });
  } catch (const db::DbError& e) {
    // Any unique violation from the transaction becomes email_taken; other database errors
    // propagate.
    if (e.isUniqueViolation()) throw ApiError(409, "email_taken");
    throw;
  }
  http::Response res = userAnswer(*conn, userId, 201);
  return res;
}

http::Response forgot(Context& ctx, http::Request& req) {
  const object body = parseBody(req);
  const std::string login = db::trim(optionalString(body, "login").value_or(""));
  // The 320-byte bound covers a login that may be either an email or a username.
  if (login.empty() || login.size() > 320) throw ApiError(400, "missing_credentials");
  // Without a mailer the answer is mail false, before any rate limiting or lookup.
  if (!ctx.mailer.enabled()) return http::Response::json(200, object{{"mail", false}});
  auto conn = ctx.pool.acquire();
  const std::string addressKey = "forgot:address:" + req.peerAddress;
  const std::string accountKey = "forgot:account:" + lowerAscii(login);
  // Two budgets apply, one per peer address and one per lowercased login; exhausting either
  // refuses the request.
  if (rateLimited(*conn, addressKey, kMailsPerKey, kMailWindow) ||
      rateLimited(*conn, accountKey, kMailsPerKey, kMailWindow))
    throw ApiError(429, "rate_limited");
  recordAttempt(*conn, addressKey, kMailWindow);
  recordAttempt(*conn, accountKey, kMailWindow);
  // Matches email or username case-insensitively. When one login matches one user's email and
  // another user's username, the email match sorts first.
  auto rows = conn->query(
      "SELECT id::text, email, lang FROM users WHERE lower(email) = lower($1) OR lower(username) = lower($1) "
      "ORDER BY lower(email) = lower($1) DESC LIMIT 1",
      {login});
  // The answer is the same whether or not the account exists, so addresses cannot be probed.
  if (!rows.empty()) {
    const auto lang = optionalString(body, "lang");
    // A lang in the body wins, with unknown values falling back to the request's language. Without
    // one, the account's stored language is used, then the request's.
    sendLinkMail(ctx, *conn, rows.text(0, 0), rows.text(0, 1), "reset",
                 lang ? mailLanguage(lang, req) : rows.optText(0, 2).value_or(req.language));
  }
  return http::Response::json(200, object{{"mail", true}});
}

// Marks a link token used; gives its user, or refuses when unknown, used or expired.
std::string consumeLinkToken(db::Connection& conn, const std::optional<std::string>& token, const char* purpose) {
  // Tokens longer than 200 characters are refused before hashing; absent or empty ones get the
  // same answer as unknown ones.
  if (!token || token->empty() || token->size() > 200) throw ApiError(400, "invalid_token");
  // The check and the marking are a single UPDATE, so a token that matched once has used_at set
  // and matches no later request.
  auto rows = conn.query(
      "UPDATE email_tokens SET used_at = now() WHERE token_hash = $1 AND purpose = $2 AND used_at IS NULL "
      "AND expires_at > now() RETURNING user_id::text",
      {security::sha256Hex(*token), purpose});
  if (rows.empty()) throw ApiError(400, "invalid_token");
  return rows.text(0, 0);
}

http::Response reset(Context& ctx, http::Request& req) {
  const object body = parseBody(req);
  const auto token = optionalString(body, "token", "invalid_token");
  const std::string password = optionalString(body, "password", "weak_password").value_or("");
  auto conn = ctx.pool.acquire();
  const std::string userId = db::transaction(*conn, [&] {
    // The token must carry purpose reset; a verify token sent here is refused as invalid_token.
    std::string id = consumeLinkToken(*conn, token, "reset");
    auto user = conn->query("SELECT username, email, email_verified FROM users WHERE id = $1::bigint", {id});
    // The new password is checked against the account's stored username and email.
    checkPassword(password, user.text(0, 0), user.text(0, 1));
    // The mail reached its owner, so the address is confirmed too; older sessions end.
    conn->query(
        "UPDATE users SET password_hash = $2, token_version = token_version + 1, email_verified = true "
        "WHERE id = $1::bigint",
        {id, security::hashPassword(password)});
    // Confirming the address here names an administrator as the link would; a revoked one stays revoked.
    if (!user.boolean(0, 2)) promoteNamedAdministrators(ctx.options, *conn, id);
    return id;
  });
  forgetAccountState(userId);
  return http::Response::json(200, object{{"ok", true}});
}

http::Response verifyEmail(Context& ctx, http::Request& req) {
  const object body = parseBody(req);
  const auto token = optionalString(body, "token", "invalid_token");
  auto conn = ctx.pool.acquire();
  db::transaction(*conn, [&] {
    const std::string userId = consumeLinkToken(*conn, token, "verify");
    // NOT email_verified with RETURNING makes promotion run only on the first confirmation, never
    // again for an account already verified.
    auto confirmed = conn->query(
        "UPDATE users SET email_verified = true WHERE id = $1::bigint AND NOT email_verified RETURNING id", {userId});
    if (!confirmed.empty()) promoteNamedAdministrators(ctx.options, *conn, userId);
  });
  return http::Response::json(200, object{{"ok", true}});
}

http::Response resendVerification(Call& call) {
  const object body = call.optionalBody();
  auto rows = call.conn.query("SELECT email, email_verified FROM users WHERE id = $1::bigint", {call.user.id});
  // Already verified accounts get mail false with alreadyVerified and use none of the rate budget.
  if (rows.boolean(0, 1)) return http::Response::json(200, object{{"mail", false}, {"alreadyVerified", true}});
  if (!call.ctx.mailer.enabled()) return http::Response::json(200, object{{"mail", false}});
  const std::string key = "verify:account:" + call.user.id;
  // Resends are limited per account id, 10 per hour.
  if (rateLimited(call.conn, key, kMailsPerKey, kMailWindow)) throw ApiError(429, "rate_limited");
  recordAttempt(call.conn, key, kMailWindow);
  sendLinkMail(call.ctx, call.conn, call.user.id, rows.text(0, 0), "verify", mailLanguage(optionalString(body, "lang"), call.req));
  return http::Response::json(200, object{{"mail", true}});
}

http::Response getProfile(Call& call) { return userAnswer(call.conn, call.user.id); }

http::Response updateProfile(Call& call) {
  const object body = call.body();
  const auto displayName = optionalString(body, "displayName", "invalid_name");
  const auto username = optionalString(body, "username", "invalid_username");
  // An absent field leaves its column unchanged through COALESCE; only given values are validated.
  if (username && !validUsername(*username)) throw ApiError(400, "invalid_username");
  if (username && reservedUsername(*username)) throw ApiError(400, "reserved_username");
  // When no display name is given, null is passed below, so COALESCE keeps the current name.
  const std::string name = displayName ? validName(displayName) : std::string();
  try {
    call.conn.query(
        "UPDATE users SET display_name = COALESCE($2, display_name), username = COALESCE($3, username) "
        "WHERE id = $1::bigint",
        {call.user.id, displayName ? std::optional<std::string>(name) : std::nullopt, username});
  } catch (const db::DbError& e) {
    // A unique violation on this update becomes username_taken.
    if (e.isUniqueViolation()) throw ApiError(409, "username_taken");
    throw;
  }
  return userAnswer(call.conn, call.user.id);
}

// The image arrives as a data URL; only the common picture formats are kept, checked by content.
http::Response setAvatar(Call& call) {
  const object body = call.body();
  // An absent image is passed on as an empty string; readPictureDataUrl applies the byte cap.
  const Picture picture =
      readPictureDataUrl(optionalString(body, "image", "invalid_image").value_or(""), kAvatarMaxBytes);
  call.conn.query("UPDATE users SET avatar = $2::bytea, avatar_type = $3 WHERE id = $1::bigint",
                  {call.user.id, byteaParam(picture.bytes), picture.type});
  return userAnswer(call.conn, call.user.id);
}

http::Response getAvatar(Call& call) {
  auto rows = call.conn.query("SELECT avatar, avatar_type FROM users WHERE id = $1::bigint AND avatar IS NOT NULL",
                          {call.user.id});
  if (rows.empty()) throw ApiError(404, "not_found");
  http::Response res;
  // The stored type becomes the Content-Type; no-store keeps the picture out of caches, so a
  // changed avatar shows at once.
  res.contentType = rows.text(0, 1);
  res.body = rows.bytes(0, 0);
  res.headers.emplace_back("Cache-Control", "no-store");
  return res;
}

http::Response deleteAvatar(Call& call) {
  call.conn.query("UPDATE users SET avatar = NULL, avatar_type = NULL WHERE id = $1::bigint", {call.user.id});
  return http::Response::noContent();
}

// Checks the current password of an account that has one.
void confirmPassword(db::Connection& conn, const std::string& userId, const std::optional<std::string>& password) {
  auto rows = conn.query("SELECT password_hash FROM users WHERE id = $1::bigint", {userId});
  // A missing row, or an account without a password hash, passes with no password. Otherwise a
  // missing or wrong password is refused with 403.
  if (rows.empty() || rows.isNull(0, 0)) return;
  if (!password || !security::verifyPassword(rows.text(0, 0), *password)) throw ApiError(403, "invalid_credentials");
}

// Creates or changes the password. Other sessions end; the caller gets a fresh token.
http::Response setPassword(Call& call) {
  const object body = call.body();
  const std::string password = optionalString(body, "password", "weak_password").value_or("");
  confirmPassword(call.conn, call.user.id, optionalString(body, "currentPassword", "invalid_credentials"));
  auto names = call.conn.query("SELECT username, email FROM users WHERE id = $1::bigint", {call.user.id});
  checkPassword(password, names.text(0, 0), names.text(0, 1));
  // Bumping token_version ends the other sessions. The new version is read back to issue the
  // caller a token valid under it.
  auto rows = call.conn.query(
      "UPDATE users SET password_hash = $2, token_version = token_version + 1 WHERE id = $1::bigint "
      "RETURNING token_version",
      {call.user.id, security::hashPassword(password)});
  forgetAccountState(call.user.id);
  return http::Response::json(200, object{{"ok", true}, {"token", issueToken(call.ctx, call.user.id, rows.integer(0, 0))}});
}

http::Response deleteAccount(Call& call) {
  const object body = call.optionalBody();
  confirmPassword(call.conn, call.user.id, optionalString(body, "password", "invalid_credentials"));
  // The password is confirmed before the delete, and the account's remaining state is dropped
  // after it.
  call.conn.query("DELETE FROM users WHERE id = $1::bigint", {call.user.id});
  forgetAccountState(call.user.id);
  return http::Response::noContent();
}

}  // namespace

void registerAccountRoutes(http::Router& router, Context& ctx) {
  // Only cloud mode registers these routes; other modes add none of them.
  if (ctx.options.mode != server::Mode::Cloud) return;
  router.add("POST", "/api/auth/register", endpoint(ctx, registerAccount));
  router.add("POST", "/api/auth/forgot", endpoint(ctx, forgot));
  router.add("POST", "/api/auth/reset", endpoint(ctx, reset));
  router.add("POST", "/api/auth/verify-email", endpoint(ctx, verifyEmail));
  // Routes wrapped in signedIn get a Call carrying the signed-in user; the others take the raw
  // request.
  router.add("POST", "/api/auth/verify-email/resend", signedIn(ctx, resendVerification));
  router.add("GET", "/api/auth/profile", signedIn(ctx, getProfile));
  router.add("PATCH", "/api/auth/profile", signedIn(ctx, updateProfile));
  router.add("PUT", "/api/auth/avatar", signedIn(ctx, setAvatar));
  router.add("GET", "/api/auth/avatar", signedIn(ctx, getAvatar));
  router.add("DELETE", "/api/auth/avatar", signedIn(ctx, deleteAvatar));
  router.add("POST", "/api/auth/password", signedIn(ctx, setPassword));
  router.add("DELETE", "/api/auth/account", signedIn(ctx, deleteAccount));
}

}  // namespace vesklar::api
