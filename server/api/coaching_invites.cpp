// A coach's invitation by code or link: the coach makes one (a new one replaces the old), shows it and
// withdraws it; whoever holds it sees whose it is and takes it up, becoming the coach's student at
// once. Cloud only.

#include <boost/json.hpp>

#include <cctype>

#include "api/coaching.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "api/moderation.h"
#include "api/rate_limits.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "security/crypto.h"

namespace vesklar::api {

namespace {

using boost::json::object;
using http::ApiError;

// Letters and digits nobody confuses when reading a code aloud (no I, O, 0, 1): 32 of them, so a
// random byte picks one without bias.
constexpr std::string_view kCodeLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr std::size_t kCodeLength = 8;
constexpr long long kDefaultDays = 7;
constexpr long long kMostDays = 30;

std::string newCode() {
  const std::string hex = security::randomHex(kCodeLength);
  std::string code;
  for (std::size_t i = 0; i < kCodeLength; ++i)
    code += kCodeLetters[std::stoi(hex.substr(2 * i, 2), nullptr, 16) % kCodeLetters.size()];
  return code;
}

// A code as people type it (any case, with spaces or dashes between groups); empty when it cannot be one.
std::string typedCode(const std::string& text) {
  std::string code;
  for (char c : text) {
    if (c == '-' || c == ' ') continue;
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (kCodeLetters.find(upper) == std::string_view::npos) return "";
    code += upper;
  }
  return code.size() == kCodeLength ? code : "";
}

object codeJson(const db::Result& rows) {
  if (rows.empty()) return object{{"code", nullptr}, {"expiresAt", nullptr}};
  return object{{"code", rows.text(0, 0)}, {"expiresAt", rows.text(0, 1)}};
}

// GET /coaching/invite-code: the caller's code while it lasts.
http::Response currentCode(Call& call) {
  return http::Response::json(
      200, codeJson(call.conn.query("SELECT code, " + db::isoTime("expires_at") +
                                        " FROM coaching_invite_codes WHERE coach_id = $1::bigint AND expires_at > now()",
                                    {call.user.id})));
}

// POST /coaching/invite-code {days}: a new code for 1 to 30 days (7 by default); the old one stops working.
http::Response makeCode(Call& call) {
  const object body = call.optionalBody();
  long long days = kDefaultDays;
  if (const auto* value = body.if_contains("days"); value && !value->is_null()) {
    if (!value->is_int64() || value->as_int64() < 1 || value->as_int64() > kMostDays) throw ApiError(400, "invalid_days");
    days = value->as_int64();
  }
  // Codes are random over 2^40: a clash with another coach's live code is as unlikely as guessing one.
  auto rows = call.conn.query(
      "INSERT INTO coaching_invite_codes (coach_id, code, expires_at) "
      "VALUES ($1::bigint, $2, now() + make_interval(days => $3::int)) "
      "ON CONFLICT (coach_id) DO UPDATE SET code = EXCLUDED.code, created_at = now(), expires_at = EXCLUDED.expires_at "
      "RETURNING code, " + db::isoTime("expires_at"),
      {call.user.id, newCode(), std::to_string(days)});
  return http::Response::json(201, codeJson(rows));
}

http::Response withdrawCode(Call& call) {
  call.conn.query("DELETE FROM coaching_invite_codes WHERE coach_id = $1::bigint", {call.user.id});
  return http::Response::noContent();
}

struct Invitation {
  std::string coachId, coachName, expiresAt;
};

// A code is short enough to read aloud, so trying codes one after another is stopped: an account that
// named kWrongCodes codes of nobody within the hour is refused until the hour is over.
constexpr int kWrongCodes = 20;
constexpr int kWrongCodeWindow = 3600;
std::string wrongCodesKey(const Call& call) { return "invite-code:" + call.user.id; }

// Runs a look-up of the code, counting it as a wrong guess when it names nobody's invitation (after
// any transaction of the look-up is rolled back, so the count stays).
template <class Fn>
auto countingWrongCodes(Call& call, Fn&& lookUp) {
  if (rateLimited(call.conn, wrongCodesKey(call), kWrongCodes, kWrongCodeWindow)) throw ApiError(429, "rate_limited");
  try {
    return lookUp();
  } catch (const ApiError& e) {
    if (e.code == "invite_not_found") recordAttempt(call.conn, wrongCodesKey(call), kWrongCodeWindow);
    throw;
  }
}

// The invitation a code names: 404 invite_not_found for none (also when its coach blocked the caller),
// 410 invite_expired once it is past its day.
Invitation invitationOf(Call& call) {
  const std::string code = typedCode(call.req.params.at(0));
  if (code.empty()) throw ApiError(404, "invite_not_found");
  auto rows = call.conn.query(
      "SELECT i.coach_id::text, coalesce(nullif(u.display_name, ''), u.username), " + db::isoTime("i.expires_at") +
          ", i.expires_at > now() FROM coaching_invite_codes i JOIN users u ON u.id = i.coach_id WHERE i.code = $1",
      {code});
  if (rows.empty() || isBlocked(call.conn, rows.text(0, 0), call.user.id)) throw ApiError(404, "invite_not_found");
  if (!rows.boolean(0, 3)) throw ApiError(410, "invite_expired");
  return {rows.text(0, 0), rows.text(0, 1), rows.text(0, 2)};
}

// The caller's standing with the coach: "none", "pending" (invited by name, not yet accepted) or "accepted".
std::string standing(Call& call, const std::string& coachId) {
  auto rows = call.conn.query(
      "SELECT status FROM coaching_relations WHERE coach_id = $1::bigint AND student_id = $2::bigint FOR UPDATE",
      {coachId, call.user.id});
  return rows.empty() ? "none" : rows.text(0, 0);
}

// GET /coaching/invites/{code}: whose invitation it is, for the page that offers to take it up.
http::Response showInvitation(Call& call) {
  const Invitation invitation = countingWrongCodes(call, [&] { return invitationOf(call); });
  return http::Response::json(200, object{{"coachId", invitation.coachId},
                                          {"coachName", invitation.coachName},
                                          {"expiresAt", invitation.expiresAt},
                                          {"own", invitation.coachId == call.user.id},
                                          {"status", standing(call, invitation.coachId)}});
}

// POST /coaching/invites/{code}/accept: the caller becomes the coach's student (an invitation by name
// waiting for them is accepted with it).
http::Response acceptInvitation(Call& call) {
  const auto [coachId, relationId] = countingWrongCodes(call, [&] {
    return db::transaction(call.conn, [&] {
      const Invitation invitation = invitationOf(call);
      if (invitation.coachId == call.user.id) throw ApiError(400, "invite_self");
      const std::string now = standing(call, invitation.coachId);
      if (now == "accepted") throw ApiError(409, "already_linked");
      auto linked = call.conn.query(
          "INSERT INTO coaching_relations (coach_id, student_id, status, accepted_at) "
          "VALUES ($1::bigint, $2::bigint, 'accepted', now()) ON CONFLICT (coach_id, student_id) "
          "DO UPDATE SET status = 'accepted', accepted_at = now() RETURNING id::text",
          {invitation.coachId, call.user.id});
      return std::pair(invitation.coachId, linked.text(0, 0));
    });
  });
  giveDefaultGoals(call.conn, coachId, call.user.id);
  notifyUser(call.conn, coachId, "coaching:accepted", object{{"relationId", relationId}});
  auto rows = call.conn.query(
      "SELECT r.id::text, r.coach_id::text, coalesce(nullif(u.display_name, ''), u.username), u.username FROM "
      "coaching_relations r JOIN users u ON u.id = r.coach_id WHERE r.id = $1::bigint",
      {relationId});
  return http::Response::json(200, object{{"id", rows.text(0, 0)},
                                          {"otherId", rows.text(0, 1)},
                                          {"otherName", rows.text(0, 2)},
                                          {"otherUsername", rows.text(0, 3)},
                                          {"role", "student"},
                                          {"status", "accepted"}});
}

}  // namespace

void registerCoachingInviteRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/coaching/invite-code", cloudFeature(ctx, currentCode));
  router.add("POST", "/api/coaching/invite-code", cloudFeature(ctx, makeCode));
  router.add("DELETE", "/api/coaching/invite-code", cloudFeature(ctx, withdrawCode));
  router.add("GET", "/api/coaching/invites/{code}", cloudFeature(ctx, showInvitation));
  router.add("POST", "/api/coaching/invites/{code}/accept", cloudFeature(ctx, acceptInvitation));
}

}  // namespace vesklar::api
