#include "api/endpoint.h"

namespace vesklar::api {

boost::json::object parseBody(const http::Request& req) {
  boost::system::error_code ec;
  auto value = boost::json::parse(req.body, ec);
  if (ec || !value.is_object()) throw http::ApiError(400, "invalid_json");
  return std::move(value.as_object());
}

std::optional<std::string> optionalString(const boost::json::object& body, std::string_view key, const char* code) {
  const auto* v = body.if_contains(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw http::ApiError(400, code);
  return std::string(v->as_string());
}

std::string jsonText(const boost::json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  if (!v) return {};
  if (v->is_string()) return std::string(v->as_string());
  if (v->is_int64()) return std::to_string(v->as_int64());
  return {};
}

}  // namespace vesklar::api
