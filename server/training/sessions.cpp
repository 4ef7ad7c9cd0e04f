/*
 * Checks that a saved drill or learn session is a version-1 JSON object whose members are all
 * known and each pass their own check. Each session kind has a table from member name to a small
 * predicate, and hasShape refuses on the first unknown or ill-formed member. Only v and side are
 * required; other members may be absent.
 */
#include "training/sessions.h"

#include <functional>
#include <map>
#include <string_view>

namespace vesklar::training {

namespace json = boost::json;

namespace {

constexpr long long kMaxCount = 1'000'000;

using Check = std::function<bool(const json::value&)>;

bool isCount(const json::value& v) {
  // Both integer kinds are accepted because a non-negative number may be held as either; doubles
  // are refused even when whole.
  if (v.is_int64()) return v.as_int64() >= 0 && v.as_int64() <= kMaxCount;
  if (v.is_uint64()) return v.as_uint64() <= static_cast<std::uint64_t>(kMaxCount);
  return false;
}
bool isSide(const json::value& v) { return v.is_string() && (v.as_string() == "white" || v.as_string() == "black"); }
bool isFlag(const json::value& v) { return v.is_bool(); }
bool isOptionalId(const json::value& v) { return v.is_null() || isNodeId(v); }
bool isIdList(const json::value& v) {
  if (!v.is_array()) return false;
  for (const auto& e : v.as_array())
    if (!isNodeId(e)) return false;
  return true;
}
bool isTaskId(const json::value& v) { return v.is_null() || (v.is_string() && v.as_string().size() <= 64); }
// Milliseconds since 1970 or an ISO time.
bool isTime(const json::value& v) {
  // Only the kind is checked: doubles must not be negative, and strings are bounded to 40 bytes
  // but not parsed.
  return v.is_int64() || v.is_uint64() || (v.is_double() && v.as_double() >= 0) ||
         (v.is_string() && v.as_string().size() <= 40);
}

// v is 1, side is given, and every member is known and of its kind.
bool hasShape(const json::value& state, const std::map<std::string_view, Check>& members) {
  if (!state.is_object()) return false;
  const auto& o = state.as_object();
  const auto* v = o.if_contains("v");
  // v is compared as a double, so 1, 1.0 and an unsigned 1 all count as version 1.
  if (!v || !v->is_number() || v->to_number<double>() != 1) return false;
  if (!o.contains("side")) return false;
  for (const auto& [key, value] : o) {
    // v has no entry in either table, so it must be skipped here; side still goes through its
    // table check.
    if (key == "v") continue;
    const auto check = members.find(std::string_view(key));
    if (check == members.end() || !check->second(value)) return false;
  }
  return true;
}

}  // namespace

bool isNodeId(const json::value& v) {
  if (v.is_int64()) return v.as_int64() > 0;
  // The bound keeps unsigned values to at most 18 digits, like the string form.
  if (v.is_uint64()) return v.as_uint64() > 0 && v.as_uint64() < 1'000'000'000'000'000'000ULL;
  if (!v.is_string()) return false;
  const std::string_view s = v.as_string();
  // Digits only, so a sign, space or decimal point fails; leading zeros pass.
  return !s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool isDrillSession(const json::value& state) {
  // Built once on first call; the keys view string literals, so lookups need no allocation.
  static const std::map<std::string_view, Check> members = {
      {"side", isSide},         {"startNodeId", isOptionalId}, {"unvisited", isIdList}, {"reached", isIdList},
      {"correct", isCount},     {"wrong", isCount},            {"hasError", isFlag},    {"failedLeaves", isIdList},
      {"total", isCount},       {"reviewTaskId", isTaskId},    {"updatedAt", isTime}};
  return hasShape(state, members);
}

bool isLearnSession(const json::value& state) {
  static const std::map<std::string_view, Check> members = {
      {"side", isSide},       {"startNodeId", isOptionalId}, {"lineIdx", isCount}, {"leafId", isOptionalId},
      {"doneLeaves", isIdList}, {"total", isCount},          {"updatedAt", isTime}};
  return hasShape(state, members);
}

}  // namespace vesklar::training
