#pragma once

// The training goals as the interface stores them in the preferences (`trainingGoals`), read back the
// way the interface normalises them, so that the server's today record and goal log agree with what the
// user sees. Anything unreadable counts as 0.

#include <boost/json.hpp>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vesklar::training {

// The fixed order of the training categories.
inline constexpr std::array<std::string_view, 7> kCategories = {"repertoire", "models",   "endgames", "tactics",
                                                                "calculation", "strategy", "analysis"};
// Its position in kCategories, or -1.
int categoryIndex(std::string_view name);

struct ExternalTraining {
  std::string id, name;
  long long target = 0;
  bool weekly = false;
  bool operator==(const ExternalTraining&) const = default;
};

struct Goals {
  long long daily = 0;
  std::array<long long, 7> byCategory{};
  long long daysPerWeek = 0;
  std::vector<ExternalTraining> external;
  bool operator==(const Goals&) const = default;
};

Goals normaliseGoals(const boost::json::value& stored);
// The goals of a preferences record's text (`trainingGoals`); defaults when the text or member is unreadable.
Goals goalsOfPreferences(std::string_view recordText);
boost::json::object goalsJson(const Goals& goals);

}  // namespace vesklar::training
