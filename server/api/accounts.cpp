/*
 * Turns rows of the users table into the JSON clients receive, builds sign-in answers, mirrors
 * cloud accounts into the local users table and derives free user names. kUserColumns and userJson
 * share one column order. userRow selects those columns plus token_version at index 12, and
 * signInAnswer marks the account active, reads that row and passes token_version to issueToken
 * next to userJson's object. mirrorCloudUser checks a cloud answer first, then renames clashing
 * local rows and upserts the mirror inside one transaction. freeUsername and reservedUsername keep
 * generated names off a fixed reserved list.
 */
#include "api/accounts.h"

#include <cctype>
#include <set>

#include "api/endpoint.h"
#include "api/identity.h"
#include "db/sql_text.h"
#include "security/crypto.h"

namespace vesklar::api {

using boost::json::object;
using http::ApiError;

// Column positions are fixed: userJson reads them by index 0 to 11, and userRow appends
// token_version as index 12, so adding a column here means shifting every index that follows it.
const char* const kUserColumns =
    "id, username, email, display_name, is_system_admin, permissions, onboarding_pending, "
    "password_hash IS NOT NULL, email_verified, avatar IS NOT NULL, cloud_user_id, "
    // The FIDE ID the user said was theirs in the welcome assistant.
    "onboarding_answers::jsonb ->> 'fideId'";

boost::json::object userJson(const db::Result& rows, int row) {
  boost::json::array permissions;
  // permissions arrives as PostgreSQL array text and is split by db::parseArray into a JSON array
  // of strings.
  for (auto& permission : db::parseArray(rows.text(row, 5))) permissions.emplace_back(std::move(permission));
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
  // displayName, cloudUserId and fideId are left out of the object entirely when NULL, rather than
  // sent as null.
  if (!rows.isNull(row, 3)) user["displayName"] = rows.text(row, 3);
  if (!rows.isNull(row, 10)) user["cloudUserId"] = rows.text(row, 10);
  if (!rows.isNull(row, 11)) user["fideId"] = rows.text(row, 11);
  return user;
}

bool hasPermission(db::Connection& conn, const std::string& userId, const std::string& permission) {
  // No row for the id gives an empty result, which the next line answers with false.
  auto rows = conn.query("SELECT $2 = ANY(permissions) FROM users WHERE id = $1::bigint", {userId, permission});
  return !rows.empty() && rows.boolean(0, 0);
}

// Only A to Z are changed; other bytes, including non-ASCII ones, pass through untouched whatever
// the locale.
std::string lowerAscii(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

namespace {

// A key holding anything but a JSON boolean, such as the string "true", yields the fallback.
bool jsonBool(const object& obj, std::string_view key, bool fallback) {
  const auto* v = obj.if_contains(key);
  return v && v->is_bool() ? v->as_bool() : fallback;
}

}  // namespace

db::Result userRow(db::Connection& conn, const std::string& userId) {
  // Built once on first use; the SQL text does not change between calls.
  static const std::string query = [] {
    std::string text = "SELECT ";
    text += kUserColumns;
    text += ", token_version FROM users WHERE id = $1::bigint";
    return text;
  }();
  auto rows = conn.query(query, {userId});
  // A token for an account that no longer exists ends in 401 rather than in an empty answer.
  if (rows.empty()) throw ApiError(401, "invalid_session");
  return rows;
}

void markActive(db::Connection& conn, const std::string& userId) {
  // The time filter means repeated calls within the hour match no row, so a busy account is
  // written at most once an hour.
  conn.query(
      "UPDATE users SET last_active_at = now() WHERE id = $1::bigint "
      "AND (last_active_at IS NULL OR last_active_at < now() - interval '1 hour')",
      {userId});
}

object signInAnswer(Context& ctx, db::Connection& conn, const std::string& userId) {
  markActive(conn, userId);
  auto rows = userRow(conn, userId);
  return object{{"token", issueToken(ctx, userId, rows.integer(0, 12))}, {"user", userJson(rows)}};
}

// Keeps the local copy of a cloud account current; a password (when the user just typed it) makes
// offline sign-in possible until the grace period ends. Gives the local user id.
std::string mirrorCloudUser(Context& ctx, db::Connection& conn, const object& cloudUser,
                            const std::optional<std::string>& password) {
  const std::string cloudId = jsonText(cloudUser, "id");
  const std::string username = jsonText(cloudUser, "username");
  const std::string email = jsonText(cloudUser, "email");
  // The id must be all digits because it is later cast with ::bigint; a missing user name or email
  // makes the whole answer unusable.
  if (cloudId.empty() || cloudId.find_first_not_of("0123456789") != std::string::npos || username.empty() ||
      email.empty())
    throw ApiError(502, "cloud_bad_answer");
  std::vector<std::string> permissionList;
  // Each permission is dropped silently if it is not a string, is 64 characters or longer, or
  // holds a brace, comma, quote, backslash or space, any of which would alter the array literal
  // built below.
  if (const auto* list = cloudUser.if_contains("permissions"); list && list->is_array())
    for (const auto& p : list->as_array())
      if (p.is_string() && p.as_string().size() < 64 &&
          std::string_view(p.as_string()).find_first_of("{},\"\\ ") == std::string_view::npos)
        permissionList.emplace_back(p.as_string());
  const std::string permissions = db::arrayLiteral(permissionList);
  const std::optional<std::string> displayName =
      cloudUser.if_contains("displayName") && cloudUser.at("displayName").is_string()
          ? std::optional<std::string>(std::string(cloudUser.at("displayName").as_string()))
          : std::nullopt;
  // Only a password the user has just typed is hashed; without one the stored hash is kept by the
  // upsert below.
  const std::optional<std::string> hash =
      password ? std::optional<std::string>(security::hashPassword(*password)) : std::nullopt;
  // For example, a grace of 86400 seconds sets offline_until to now plus one day, but only when a
  // hash is written.
  const std::string grace = std::to_string(ctx.options.offlineGraceSeconds);
  return db::transaction(conn, [&] {
    // Another local row may still hold this name or address (a cloud account that changed them):
    // it keeps its data under a marked name rather than blocking the sign-in.
    conn.query(
        "UPDATE users SET username = username || '~' || id, email = email || '~' || id "
        "WHERE (lower(username) = lower($1) OR lower(email) = lower($2)) "
        "AND cloud_user_id IS DISTINCT FROM $3::bigint",
        {username, email, cloudId});
    // IS DISTINCT FROM also catches rows whose cloud_user_id is NULL. A clashing row "anna" with
    // id 7 becomes "anna~7" and its address gains "~7" too, so the insert below cannot hit a
    // unique name or email.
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
    // The upsert either inserts a row or updates the one with this cloud_user_id, so RETURNING
    // always yields exactly one id.
    return rows.text(0, 0);
  });
}

std::string cloudBaseFor(Context& ctx, const object& body) {
  auto requested = optionalString(body, "cloudUrl");
  // An empty cloudUrl counts as absent and falls back to the configured cloud.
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
  // A body that is not an object, or an object with no code, gives the code cloud_error.
  if (answer.body.is_object()) {
    code = jsonText(answer.body.as_object(), "code");
    text = jsonText(answer.body.as_object(), "error");
    if (code.empty()) code = "cloud_error";
  }
  http::Response res = http::errorResponse(answer.status, code, req.language);
  // errorText returning the code unchanged marks a code the catalogue has no text for; only then
  // is the cloud's own text passed on.
  if (http::errorText(code, req.language) == code && !text.empty())
    res = http::Response::json(answer.status, object{{"error", text}, {"code", code}});
  return res;
}

// A free user name from the address's local part ("anna.puig", then "anna.puig2", ...).
std::string freeUsername(db::Connection& conn, const std::string& email) {
  std::string base;
  // Only letters, digits, dot, dash and underscore survive, lowercased: "Anna.Puig+x@mail" gives
  // "anna.puigx".
  for (unsigned char c : email.substr(0, email.find('@')))
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') base.push_back(static_cast<char>(std::tolower(c)));
  while (!base.empty() && !std::isalnum(static_cast<unsigned char>(base[0]))) base.erase(0, 1);
  if (base.size() > 24) base.resize(24);
  // Short or reserved bases get a prefix: "jo" becomes "playerjo", "Admin" becomes "playeradmin",
  // and an empty base becomes "player".
  if (base.size() < 3 || reservedUsername(base)) base = "player" + base;
  for (int n = 1;; ++n) {
    // Candidates run base, base2, base3 and so on; there is never a base1.
    const std::string candidate = n == 1 ? base : base + std::to_string(n);
    if (conn.query("SELECT 1 FROM users WHERE lower(username) = $1", {candidate}).empty()) return candidate;
  }
}

// The check ignores ASCII case, so "ROOT" is reserved as well.
bool reservedUsername(const std::string& name) {
  static const std::set<std::string> reserved = {"admin", "administrator", "root", "system", "support",
                                                 "vesklar", "moderator", "help", "api", "null"};
  return reserved.count(lowerAscii(name)) > 0;
}

}  // namespace vesklar::api
