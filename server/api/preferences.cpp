// The preferences record of each user, kept as the client sent it: the client cleans every field
// when it reads the record back, so the server only bounds its size and checks it is an object.

#include "api/context.h"
#include "api/endpoint.h"
#include "api/training.h"

namespace vesklar::api {

namespace {

constexpr std::size_t kPreferencesMaxBytes = 64 * 1024;

http::Response getPreferences(Call& call) {
  auto rows = call.conn.query("SELECT record FROM preferences WHERE user_id = $1::bigint", {call.user.id});
  http::Response res;
  res.body = rows.empty() ? "{}" : rows.text(0, 0);
  return res;
}

http::Response savePreferences(Call& call) {
  if (call.req.body.size() > kPreferencesMaxBytes) throw http::ApiError(413, "preferences_too_large");
  const auto record = call.body();
  // The interface language also chooses the language of this user's error texts and mails.
  std::optional<std::string> language;
  if (const auto* lang = record.if_contains("language"); lang && lang->is_string() &&
                                                        http::isKnownLanguage(lang->as_string()))
    language = std::string(lang->as_string());
  db::transaction(call.conn, [&] {
    // The goals' history is kept here, where every change of them passes.
    auto previous = call.conn.query("SELECT record FROM preferences WHERE user_id = $1::bigint FOR UPDATE", {call.user.id});
    logGoalChange(call.conn, call.user.id, call.user.id, "user", previous.empty() ? "{}" : previous.text(0, 0),
                  call.req.body);
    call.conn.query(
        "INSERT INTO preferences (user_id, record) VALUES ($1::bigint, $2) "
        "ON CONFLICT (user_id) DO UPDATE SET record = EXCLUDED.record, updated_at = now()",
        {call.user.id, call.req.body});
    if (language) call.conn.query("UPDATE users SET lang = $2 WHERE id = $1::bigint", {call.user.id, *language});
  });
  if (language) forgetAccountState(call.user.id);
  // The user's other windows and devices read the record again; the window that saved it knows itself
  // by the id it sends.
  call.conn.query("SELECT vesklar_notify($1::bigint, 'prefs:changed', json_build_object('origin', $2::text)::jsonb)",
              {call.user.id, call.req.header("x-client-id")});
  http::Response res;
  res.body = call.req.body;
  return res;
}

}  // namespace

void registerPreferenceRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/auth/preferences", signedIn(ctx, getPreferences));
  router.add("PATCH", "/api/auth/preferences", signedIn(ctx, savePreferences));
}

}  // namespace vesklar::api
