#include "api/endpoint.h"

#include <algorithm>

#include "db/values.h"

namespace vesklar::api {

namespace {

// The guard a wrapper runs between the user check and the endpoint.
template <class Guard>
http::Handler signedInWith(Context& ctx, CallFn fn, Guard guard) {
  return [&ctx, fn, guard](http::Request& req) {
    auto conn = ctx.pool.acquire();
    const AuthUser user = requireUser(ctx, *conn, req);
    Call call{ctx, *conn, user, req};
    guard(call);
    return fn(call);
  };
}

}  // namespace

void requireMode(const Context& ctx, server::Mode mode, const char* code) {
  if (ctx.options.mode != mode) throw http::ApiError(403, code);
}

boost::json::object Call::body() const { return parseBody(req); }

boost::json::object Call::optionalBody() const { return parseOptionalBody(req); }

http::Handler signedIn(Context& ctx, CallFn fn) {
  return signedInWith(ctx, fn, [](const Call&) {});
}

http::Handler cloudOnly(Context& ctx, const char* code, CallFn fn) {
  auto inner = signedIn(ctx, fn);
  return [&ctx, code, inner = std::move(inner)](http::Request& req) {
    requireMode(ctx, server::Mode::Cloud, code);
    return inner(req);
  };
}

http::Handler localOnly(Context& ctx, const char* code, CallFn fn) {
  return signedInWith(ctx, fn, [code](const Call& call) {
    requireMode(call.ctx, server::Mode::Local, code);
  });
}

http::Handler onCollection(Context& ctx, games::Role role, CallFn fn) {
  return signedInWith(ctx, fn, [role](const Call& call) {
    games::requireCollectionRole(call.conn, call.req.params.at(0), call.user.id, role);
  });
}

boost::json::object parseBody(const http::Request& req) {
  boost::system::error_code ec;
  auto value = boost::json::parse(req.body, ec);
  if (ec || !value.is_object()) throw http::ApiError(400, "invalid_json");
  return std::move(value.as_object());
}

boost::json::object parseOptionalBody(const http::Request& req) {
  return req.body.empty() ? boost::json::object{} : parseBody(req);
}

std::optional<std::string> optionalString(const boost::json::object& body, std::string_view key, const char* code) {
  const auto* v = body.if_contains(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw http::ApiError(400, code);
  return std::string(v->as_string());
}

std::string jsonText(const boost::json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  return v ? db::idText(*v).value_or("") : std::string();
}

std::optional<std::string> textMember(const boost::json::object& body, std::string_view key, std::size_t maxChars,
                                      const char* code) {
  const auto* value = body.if_contains(key);
  if (!value) return std::nullopt;
  if (value->is_null()) return std::string();
  if (!value->is_string()) throw http::ApiError(400, code);
  std::string text = db::trim(value->as_string());
  if (db::codePoints(text) > maxChars) throw http::ApiError(400, code);
  return text;
}

namespace {
// Integer ids below 1 are no ids.
std::string idText(const boost::json::value& item) {
  if (item.is_int64() && item.as_int64() <= 0) return {};
  return db::idText(item).value_or("");
}
}  // namespace

std::string idMember(const boost::json::object& body, std::string_view key, const char* code) {
  const auto* value = body.if_contains(key);
  std::string id = value ? idText(*value) : std::string();
  if (!games::isId(id)) throw http::ApiError(400, code);
  return id;
}

std::vector<std::string> idList(const boost::json::object& body, std::string_view key, const char* code) {
  const auto* value = body.if_contains(key);
  if (!value || !value->is_array()) throw http::ApiError(400, code);
  std::vector<std::string> ids;
  for (const auto& item : value->as_array()) {
    std::string id = idText(item);
    if (!games::isId(id)) throw http::ApiError(400, code);
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}


bool flagMember(const boost::json::object& body, std::string_view key) {
  const auto* value = body.if_contains(key);
  if (!value || value->is_null()) return false;
  if (!value->is_bool()) throw http::ApiError(400, "invalid");
  return value->as_bool();
}

}  // namespace vesklar::api
