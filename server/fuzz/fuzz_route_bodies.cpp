// The JSON bodies of the route families other than node edits, through the readers the endpoints
// use, picked by the first byte: 0 the shared member readers (collections, tags, bulk actions on
// games: texts, names, ids, id lists, flags), 1 a game's header members, 2 the training goals kept in
// the preferences, 3 the saved training sessions. A body a reader refuses is a 400; what it accepts
// keeps the reader's promises (bounds, forms, no repeats) and reads the same when written and read again.

#include <boost/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <regex>
#include <set>
#include <string>

#include "api/body_readers.h"
#include "api/header_values.h"
#include "db/values.h"
#include "fuzz_check.h"
#include "games/access.h"
#include "training/goals.h"
#include "training/sessions.h"

using namespace vesklar;
namespace json = boost::json;

namespace {

// Runs one reader: a refusal must be a 400 with a code.
template <class Read>
void reader(Read read) {
  try {
    read();
  } catch (const http::ApiError& e) {
    FUZZ_CHECK(e.status == 400 && !e.code.empty());
  }
}

bool trimmed(const std::string& text) {
  constexpr std::string_view space = " \t\r\n\f\v";
  return text.empty() || (space.find(text.front()) == std::string_view::npos &&
                          space.find(text.back()) == std::string_view::npos);
}

void sharedReaders(const json::object& body) {
  reader([&] { api::optionalString(body, "v"); });
  reader([&] {
    if (auto text = api::textMember(body, "v", 50, "invalid_text")) FUZZ_CHECK(trimmed(*text) && db::codePoints(*text) <= 50);
  });
  reader([&] {
    const std::string name = api::collectionNameMember(body, "v");
    FUZZ_CHECK(!name.empty() && trimmed(name) && db::codePoints(name) <= 120);
  });
  reader([&] { FUZZ_CHECK(games::isId(api::idMember(body, "v", "invalid_id"))); });
  reader([&] {
    const auto ids = api::idList(body, "v", "invalid_ids");
    const std::set<std::string> distinct(ids.begin(), ids.end());
    FUZZ_CHECK(distinct.size() == ids.size());
    FUZZ_CHECK(std::all_of(ids.begin(), ids.end(), [](const std::string& id) { return games::isId(id); }));
    // Every id given is in the list (as its text), and nothing else.
    std::set<std::string> given;
    for (const auto& item : body.at("v").as_array()) given.insert(*db::idText(item));
    FUZZ_CHECK(given == distinct);
  });
  reader([&] { api::flagMember(body, "v"); });
  const std::string text = api::jsonText(body, "v");
  FUZZ_CHECK(text.empty() || body.at("v").is_string() || body.at("v").is_int64());
}

void headerMembers(const json::object& body) {
  static const std::regex date(R"(\d{4}\.(\?\?|0[1-9]|1[0-2])\.(\?\?|0[1-9]|[12]\d|3[01]))");
  static const std::set<std::string> results = {"1-0", "0-1", "1/2-1/2", "*"};
  for (const auto& h : api::kHeaderColumns) {
    if (!body.contains(h.key)) continue;
    reader([&] {
      const db::Param value = api::headerValue(body, h);
      if (!value) return;
      switch (h.kind) {
        case api::HeaderColumn::Elo: {
          FUZZ_CHECK(!value->empty() && value->size() <= 4 && value->find_first_not_of("0123456789") == std::string::npos);
          FUZZ_CHECK(std::stoi(*value) <= 4000);
          break;
        }
        case api::HeaderColumn::Date:
          FUZZ_CHECK(std::regex_match(*value, date));
          FUZZ_CHECK(api::readGameDate(*value) == *value);  // a stored date reads as itself
          break;
        case api::HeaderColumn::Result: FUZZ_CHECK(results.count(*value)); break;
        case api::HeaderColumn::Eco:
          FUZZ_CHECK(value->size() == 3 && (*value)[0] >= 'A' && (*value)[0] <= 'E');
          break;
        case api::HeaderColumn::Comment: FUZZ_CHECK(db::codePoints(*value) <= api::kStartingCommentChars); break;
        default: FUZZ_CHECK(!value->empty() && db::codePoints(*value) <= api::kHeaderChars); break;
      }
    });
  }
}

void trainingGoals(const json::object& body) {
  const training::Goals goals = training::normaliseGoals(body);
  FUZZ_CHECK(goals.daily >= 0 && goals.daily <= 7000);
  FUZZ_CHECK(goals.daysPerWeek >= 0 && goals.daysPerWeek <= 7);
  for (long long n : goals.byCategory) FUZZ_CHECK(n >= 0 && n <= 1000);
  FUZZ_CHECK(goals.external.size() <= 12);
  std::set<std::string> ids;
  for (const auto& e : goals.external) FUZZ_CHECK(!e.id.empty() && ids.insert(e.id).second && e.target >= 0);
  // Goals as the server writes them read back as the same goals, alone and inside a preferences record.
  FUZZ_CHECK(training::normaliseGoals(training::goalsJson(goals)) == goals);
  FUZZ_CHECK(training::goalsOfPreferences(json::serialize(json::object{{"trainingGoals", body}})) == goals);
}

void trainingSessions(const json::object& body) {
  const json::value state = body.contains("state") ? body.at("state") : json::value(body);
  const json::value again = json::parse(json::serialize(state));
  FUZZ_CHECK(training::isDrillSession(state) == training::isDrillSession(again));
  FUZZ_CHECK(training::isLearnSession(state) == training::isLearnSession(again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  http::Request req;
  req.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  json::object body;
  try {
    body = api::parseOptionalBody(req);
  } catch (const http::ApiError& e) {
    FUZZ_CHECK(e.status == 400 && (e.code == "invalid_json" || e.code == "number_out_of_range"));
    return 0;
  }
  switch (data[0] % 4) {
    case 0: sharedReaders(body); break;
    case 1: headerMembers(body); break;
    case 2: trainingGoals(body); break;
    case 3: trainingSessions(body); break;
  }
  return 0;
}
