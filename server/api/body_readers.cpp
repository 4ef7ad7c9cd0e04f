#include "api/body_readers.h"

#include <cmath>
#include <unordered_set>

#include "api/clock_letters.h"
#include "db/values.h"
#include "games/access.h"

namespace vesklar::api {

namespace {

bool numbersFinite(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::double_: return std::isfinite(value.get_double());
    case boost::json::kind::array:
      for (const auto& item : value.get_array())
        if (!numbersFinite(item)) return false;
      return true;
    case boost::json::kind::object:
      for (const auto& [key, item] : value.get_object())
        if (!numbersFinite(item)) return false;
      return true;
    default: return true;
  }
}

}  // namespace

boost::json::object parseBody(const http::Request& req) {
  boost::system::error_code ec;
  auto value = boost::json::parse(req.body, ec);
  if (ec || !value.is_object()) throw http::ApiError(400, "invalid_json");
  // A number past a double's range reads as infinite, and an infinite number written back out is no
  // JSON at all: a record kept or merged with it would no longer read.
  if (!numbersFinite(value)) throw http::ApiError(400, "number_out_of_range");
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

games::ClockLetters clockLettersMember(const boost::json::object& body) {
  return {textMember(body, "clockWhite", 8, "invalid_parameter").value_or(""),
          textMember(body, "clockBlack", 8, "invalid_parameter").value_or("")};
}

std::string collectionNameMember(const boost::json::object& body, std::string_view key) {
  auto name = textMember(body, key, 120, "invalid_collection_name");
  if (!name || name->empty()) throw http::ApiError(400, "invalid_collection_name");
  return *name;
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
  // A body of the largest size holds some 300,000 ids: repeats are found by hash, not by a scan of
  // the list so far, which made such a body cost minutes of a request thread.
  std::unordered_set<std::string> seen;
  for (const auto& item : value->as_array()) {
    std::string id = idText(item);
    if (!games::isId(id)) throw http::ApiError(400, code);
    if (seen.insert(id).second) ids.push_back(std::move(id));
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
