/*
 * Reads the stored training-goals JSON into a Goals value and writes a Goals back out as JSON with
 * the same members; anything unreadable becomes 0 or empty. normaliseGoals does the work: it
 * clamps the minutes for each category, lets a positive category sum replace the stored daily
 * figure, and keeps a bounded list of external trainings with unique ids and trimmed names.
 * goalsOfPreferences parses a whole preferences record and passes its trainingGoals member to
 * normaliseGoals, and goalsJson is the reverse mapping.
 */
#include "training/goals.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

namespace vesklar::training {

namespace json = boost::json;

namespace {

// Entries past this count are dropped, not merged.
constexpr std::size_t kMaxExternal = 12;
constexpr std::size_t kMaxNameChars = 60;

// A number floored and clamped to [0, max]; numeric text as the interface's Number() reads it; else 0.
long long clampedNumber(const json::value* v, long long max) {
  double x = 0;
  if (!v) return 0;
  if (v->is_int64()) x = static_cast<double>(v->as_int64());
  else if (v->is_uint64()) x = static_cast<double>(v->as_uint64());
  else if (v->is_double()) x = v->as_double();
  else if (v->is_string()) {
    const std::string text(v->as_string());
    char* end = nullptr;
    x = std::strtod(text.c_str(), &end);
    // strtod must use up the whole text, so "12abc" and "" give 0, "12.9" floors to 12 and "-3"
    // clamps to 0.
    if (text.empty() || end != text.c_str() + text.size()) return 0;
  } else {
    return 0;
  }
  // NaN and infinities (text "inf" parses to infinity) give 0 rather than max.
  if (!std::isfinite(x)) return 0;
  x = std::floor(x);
  return static_cast<long long>(std::clamp(x, 0.0, static_cast<double>(max)));
}

// The first `chars` code points of a UTF-8 text.
std::string firstChars(std::string_view text, std::size_t chars) {
  std::size_t i = 0, seen = 0;
  while (i < text.size()) {
    // Bytes of the form 10xxxxxx continue a code point, so only lead bytes are counted and the cut
    // never splits a character. For example, "héllo" with chars 2 keeps "hé", which is 3 bytes.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == chars) break;
      ++seen;
    }
    ++i;
  }
  return std::string(text.substr(0, i));
}

const json::value* member(const json::object& o, std::string_view key) { return o.if_contains(key); }

}  // namespace

// A linear search over the seven names; the match is case-sensitive.
int categoryIndex(std::string_view name) {
  for (std::size_t i = 0; i < kCategories.size(); ++i)
    if (kCategories[i] == name) return static_cast<int>(i);
  return -1;
}

Goals normaliseGoals(const json::value& stored) {
  Goals g;
  if (!stored.is_object()) return g;
  const auto& o = stored.as_object();
  long long sum = 0;
  if (const auto* by = member(o, "byCategory"); by && by->is_object())
    for (std::size_t i = 0; i < kCategories.size(); ++i)
      sum += g.byCategory[i] = clampedNumber(member(by->as_object(), kCategories[i]), 1000);
  // A stored daily figure is read only when every category is 0 or byCategory is absent.
  g.daily = sum > 0 ? std::min<long long>(sum, 7000) : clampedNumber(member(o, "daily"), 7000);
  g.daysPerWeek = clampedNumber(member(o, "daysPerWeek"), 7);
  std::set<std::string> seen;
  if (const auto* ext = member(o, "external"); ext && ext->is_array()) {
    std::size_t position = 0;
    for (const auto& e : ext->as_array()) {
      if (!e.is_object()) continue;
      // Non-object entries are skipped above, so they do not use up any of the kMaxExternal
      // places.
      if (g.external.size() == kMaxExternal) break;
      const auto& eo = e.as_object();
      ExternalTraining t;
      const auto* id = member(eo, "id");
      // A stored id is kept only when it is a non-empty string unused by an earlier entry.
      // Generated ids count up from ext-0 past taken ones: if an earlier entry holds ext-0, the
      // next entry without an id gets ext-1.
      if (id && id->is_string() && !id->as_string().empty() && !seen.count(std::string(id->as_string()))) {
        t.id = std::string(id->as_string());
      } else {
        // The interface gives such an entry a random id when it saves; reading it here gives the same id
        // every time, so that its ticks and the goal log stay with it.
        do t.id = "ext-" + std::to_string(position++);
        while (seen.count(t.id));
      }
      seen.insert(t.id);
      if (const auto* name = member(eo, "name"); name && name->is_string()) t.name = firstChars(name->as_string(), kMaxNameChars);
      t.target = clampedNumber(member(eo, "target"), 100000);
      const auto* period = member(eo, "period");
      // Any period other than exactly "weekly", including a missing one, reads as daily.
      t.weekly = period && period->is_string() && period->as_string() == "weekly";
      g.external.push_back(std::move(t));
    }
  }
  return g;
}

Goals goalsOfPreferences(std::string_view recordText) {
  json::error_code ec;
  const json::value record = json::parse(recordText, ec);
  // A parse error or a record that is not an object gives default Goals, the same as a missing
  // trainingGoals member.
  if (ec || !record.is_object()) return {};
  const auto* goals = record.as_object().if_contains("trainingGoals");
  return goals ? normaliseGoals(*goals) : Goals{};
}

json::object goalsJson(const Goals& g) {
  json::object by;
  // Every member that normaliseGoals reads is written here, so goals produced by normaliseGoals
  // read back equal.
  for (std::size_t i = 0; i < kCategories.size(); ++i) by[kCategories[i]] = g.byCategory[i];
  json::array external;
  for (const auto& e : g.external)
    external.push_back(json::object{
        {"id", e.id}, {"name", e.name}, {"target", e.target}, {"period", e.weekly ? "weekly" : "daily"}});
  return {{"daily", g.daily}, {"byCategory", std::move(by)}, {"daysPerWeek", g.daysPerWeek},
          {"external", std::move(external)}};
}

}  // namespace vesklar::training
