// The preferences record of each user, kept as the client sent it: the client cleans every field
// when it reads the record back, so the server only bounds its size and checks it is an object.

#include <cmath>
#include <optional>

#include "api/context.h"
#include "api/endpoint.h"
#include "api/identity.h"
#include "api/preferences.h"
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
  call.body();  // must be an object; kept as sent
  storePreferences(call.conn, call.user.id, call.req.body, call.req.header("x-client-id"));
  http::Response res;
  res.body = call.req.body;
  return res;
}

// Numbers past a double's range (kept before such bodies were refused) read as infinite; written back
// out they would no longer be JSON, so they become null, as the interface's own JSON.stringify writes them.
void nullNonFinite(boost::json::value& value) {
  if (value.is_double() && !std::isfinite(value.get_double())) value = nullptr;
  else if (value.is_array())
    for (auto& item : value.get_array()) nullNonFinite(item);
  else if (value.is_object())
    for (auto& [key, item] : value.get_object()) nullNonFinite(item);
}

// Writes the record under the row's lock, inside the caller's transaction; gives the language it sets.
std::optional<std::string> writeLocked(db::Connection& conn, const std::string& userId, const std::string& record,
                                       const std::string& previous, const GoalsChangedBy& by = {}) {
  // The interface language also chooses the language of this user's error texts and mails.
  std::optional<std::string> language;
  // Parsed into a named value: a pointer into a temporary's object dangles once the condition reads it.
  const boost::json::value parsed = boost::json::parse(record);
  if (const auto* lang = parsed.as_object().if_contains("language");
      lang && lang->is_string() && http::isKnownLanguage(lang->as_string()))
    language = std::string(lang->as_string());
  // The goals' history is kept here, where every change of them passes.
  logGoalChange(conn, userId, by.userId.empty() ? userId : by.userId, by.source, previous, record);
  conn.query(
      "INSERT INTO preferences (user_id, record) VALUES ($1::bigint, $2) "
      "ON CONFLICT (user_id) DO UPDATE SET record = EXCLUDED.record, updated_at = now()",
      {userId, record});
  if (language) conn.query("UPDATE users SET lang = $2 WHERE id = $1::bigint", {userId, *language});
  return language;
}

std::string lockedRecord(db::Connection& conn, const std::string& userId) {
  auto rows = conn.query("SELECT record FROM preferences WHERE user_id = $1::bigint FOR UPDATE", {userId});
  return rows.empty() ? "{}" : rows.text(0, 0);
}

void afterWrite(db::Connection& conn, const std::string& userId, const std::optional<std::string>& language,
                const std::string& originClient) {
  if (language) forgetAccountState(userId);
  // The user's other windows and devices read the record again; the window that saved it knows itself
  // by the id it sends.
  conn.query("SELECT vesklar_notify($1::bigint, 'prefs:changed', json_build_object('origin', $2::text)::jsonb)",
             {userId, originClient});
}

}  // namespace

void storePreferences(db::Connection& conn, const std::string& userId, const std::string& record,
                      const std::string& originClient) {
  const auto language =
      db::transaction(conn, [&] { return writeLocked(conn, userId, record, lockedRecord(conn, userId)); });
  afterWrite(conn, userId, language, originClient);
}

void mergePreferences(db::Connection& conn, const std::string& userId, const PreferenceFields& fieldsFor,
                      const std::string& originClient, const std::function<void()>& alongside,
                      const GoalsChangedBy& by) {
  const auto language = db::transaction(conn, [&] {
    // Read under the row's lock, so that a save of the whole record cannot slip in between.
    const std::string previous = lockedRecord(conn, userId);
    boost::json::object record;
    if (auto parsed = boost::json::parse(previous); parsed.is_object()) {
      nullNonFinite(parsed);
      record = std::move(parsed.as_object());
    }
    for (const auto& [key, value] : fieldsFor(record)) record[key] = value;
    if (alongside) alongside();
    return writeLocked(conn, userId, boost::json::serialize(record), previous, by);
  });
  afterWrite(conn, userId, language, originClient);
}

void registerPreferenceRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/auth/preferences", signedIn(ctx, getPreferences));
  router.add("PATCH", "/api/auth/preferences", signedIn(ctx, savePreferences));
}

}  // namespace vesklar::api
