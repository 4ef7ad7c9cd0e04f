/*
 * Holds the UCI text helpers. `optionJson` turns an option announcement into JSON.
 * `normaliseValue` converts a stored JSON value for `chess::uciOptionValue`. `setoptionName` and
 * `optionForbidden` are the relay's checks on client commands, and `parseInfoLine` reads search
 * output. The parsers share `words`, which splits on whitespace.
 */
#include "engines/uci.h"

#include <boost/json.hpp>

#include <cmath>
#include <sstream>

namespace vesklar::engines {

namespace json = boost::json;

namespace {

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  // Stream extraction splits on any whitespace and collapses runs, so extra spaces never make
  // empty words.
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // Cast to unsigned char because `std::tolower` is undefined for negative char values.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

json::value optionJson(const UciOption& option) {
  // Default, min and max appear only when the option has them; vars only for combo options.
  json::object out{{"name", option.name}, {"type", option.type}};
  if (option.defaultValue) out["default"] = *option.defaultValue;
  if (option.min) out["min"] = *option.min;
  if (option.max) out["max"] = *option.max;
  if (option.type == "combo") {
    json::array vars;
    for (const auto& v : option.vars) vars.emplace_back(v);
    out["vars"] = std::move(vars);
  }
  return out;
}

std::optional<std::string> normaliseValue(const json::value& value, const UciOption* option) {
  chess::UciValue stored;
  // Strings, bools and numbers (as double) map directly, and arrays or objects become their JSON
  // text. Null leaves `stored` default-constructed.
  if (value.is_string()) stored = std::string(value.as_string());
  else if (value.is_bool()) stored = value.as_bool();
  else if (value.is_number()) stored = value.to_number<double>();
  else if (!value.is_null()) stored = json::serialize(value);
  return chess::uciOptionValue(stored, option);
}

std::optional<std::string> setoptionName(std::string_view command) {
  const auto w = words(command);
  if (w.size() < 3 || w[0] != "setoption" || w[1] != "name") return std::nullopt;
  std::string name;
  // The name is the words between "name" and "value", joined with single spaces: "setoption name
  // Skill  Level value 5" gives "Skill Level". Without "value", every remaining word is the name.
  for (std::size_t i = 2; i < w.size() && w[i] != "value"; ++i) name += (name.empty() ? "" : " ") + w[i];
  return name;
}

bool optionForbidden(std::string_view name, bool sharedServer) {
  const std::string n = lower(name);
  // Substring match, ignoring case: "SyzygyPath", "EvalFile" and "Debug Log File" are all refused.
  for (const char* part : {"file", "path", "folder", "dir", "log", "book", "weights", "syzygy", "nnue"})
    if (n.find(part) != std::string::npos) return true;
  // Exact names only, and only on a shared server.
  return sharedServer && (n == "threads" || n == "hash" || n == "numapolicy");
}

std::optional<SearchInfo> parseInfoLine(std::string_view line) {
  const auto w = words(line);
  if (w.empty() || w[0] != "info") return std::nullopt;
  SearchInfo info;
  bool scored = false;
  // The whole word must be a number: "12x" is rejected, and a value beyond int makes `stoi` throw,
  // which also gives nothing.
  auto number = [&](std::size_t i) -> std::optional<int> {
    if (i >= w.size()) return std::nullopt;
    try {
      std::size_t used = 0;
      const int n = std::stoi(w[i], &used);
      if (used != w[i].size()) return std::nullopt;
      return n;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  for (std::size_t i = 1; i < w.size(); ++i) {
    if (w[i] == "multipv") {
      // A missing or non-positive multipv rejects the whole line.
      if (auto n = number(++i); n && *n >= 1) info.multipv = *n;
      else return std::nullopt;
    } else if (w[i] == "depth") {
      if (auto n = number(++i)) info.depth = *n;
      else return std::nullopt;
    } else if (w[i] == "score" && i + 2 < w.size()) {
      const auto value = number(i + 2);
      if (!value) return std::nullopt;
      if (w[i + 1] == "cp") info.cp = *value;
      else if (w[i + 1] == "mate") info.mate = *value;
      else return std::nullopt;
      scored = true;
      i += 2;
    } else if (w[i] == "lowerbound" || w[i] == "upperbound") {
      return std::nullopt;
    } else if (w[i] == "pv") {
      // Everything after pv is the line's moves.
      info.pv.assign(w.begin() + static_cast<std::ptrdiff_t>(i) + 1, w.end());
      break;
    } else if (w[i] == "string") {
      return std::nullopt;
    }
  }
  // "info depth 18 multipv 2 score mate -3 pv e2e4" gives rank 2, depth 18, mate -3; a line
  // without score or moves gives nothing.
  if (!scored || info.pv.empty()) return std::nullopt;
  return info;
}

}  // namespace vesklar::engines
