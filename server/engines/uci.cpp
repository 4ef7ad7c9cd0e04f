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
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

json::value optionJson(const UciOption& option) {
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
  for (std::size_t i = 2; i < w.size() && w[i] != "value"; ++i) name += (name.empty() ? "" : " ") + w[i];
  return name;
}

bool optionForbidden(std::string_view name, bool sharedServer) {
  const std::string n = lower(name);
  for (const char* part : {"file", "path", "folder", "dir", "log", "book", "weights", "syzygy", "nnue"})
    if (n.find(part) != std::string::npos) return true;
  return sharedServer && (n == "threads" || n == "hash" || n == "numapolicy");
}

}  // namespace vesklar::engines
