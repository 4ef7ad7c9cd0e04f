/*
 * Turns a stored preferences record into TaskRules, reading each member on its own with a fallback
 * so that one malformed member only costs its own default. It also folds player names so
 * configured names can be matched against a game's White and Black. Names go through nameForms
 * both when the rules are read and when a game is checked, so both sides compare in the same form.
 */
#include "training/task_rules.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vesklar::training {

namespace json = boost::json;

namespace {

// Base letters of U+00C0..U+00FF and U+0100..U+017F; '1' to '4' stand for "ae", "th", "ss", "ij", '5'
// for "oe", ' ' for the signs of those ranges (× and ÷).
constexpr std::string_view kLatin1 = "aaaaaa1ceeeeiiiidnooooo ouuuuy23aaaaaa1ceeeeiiiidnooooo ouuuuy2y";
// Indexed by code point minus 0x100 for U+0100 to U+017F, as kLatin1 is from U+00C0.
constexpr std::string_view kLatinA =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii44jjkkkllllllllllnnnnnnnnnoooooo55rrrrrrssssssssttttttuuuuuuuu"
    "uuuuwwyyyzzzzzzs";

// Expands the digit placeholders of the tables; any other base is written as it is.
void appendBase(std::string& out, char base) {
  switch (base) {
    case '1': out += "ae"; break;
    case '2': out += "th"; break;
    case '3': out += "ss"; break;
    case '4': out += "ij"; break;
    case '5': out += "oe"; break;
    default: out += base;
  }
}

std::optional<double> finiteNumber(const json::value& v) {
  double d;
  if (v.is_int64()) d = static_cast<double>(v.as_int64());
  else if (v.is_uint64()) d = static_cast<double>(v.as_uint64());
  else if (v.is_double()) d = v.as_double();
  else return std::nullopt;
  // Infinities and NaN are refused, so callers fall back to their defaults.
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Floored and clamped; the default when not a finite number.
int clampedInt(const json::object& record, std::string_view key, int lowest, int highest, int fallback) {
  const auto* v = record.if_contains(key);
  if (!v) return fallback;
  const auto d = finiteNumber(*v);
  if (!d) return fallback;
  // With bounds 0 and 4000, 1500.7 floors to 1500, -3 clamps to 0 and 5000 to 4000.
  return static_cast<int>(std::clamp(std::floor(*d), static_cast<double>(lowest), static_cast<double>(highest)));
}

bool flag(const json::object& record, std::string_view key, bool fallback) {
  const auto* v = record.if_contains(key);
  // A non-bool, such as 1 or "true", gives the fallback.
  return v && v->is_bool() ? v->as_bool() : fallback;
}

// Known types only; none known (or not a list) gives all five.
std::array<bool, 5> gameTypes(const json::object& record, std::string_view key) {
  std::array<bool, 5> out{};
  bool any = false;
  if (const auto* v = record.if_contains(key); v && v->is_array())
    for (const auto& t : v->as_array()) {
      if (!t.is_string()) continue;
      // Unknown strings and non-strings are skipped, so ["blitz", 7, "x"] turns on blitz only;
      // "correspondence" is skipped too, unlike in gameTypeIndex.
      const auto at = std::find(kGameTypes.begin(), kGameTypes.end(), std::string_view(t.as_string()));
      if (at == kGameTypes.end()) continue;
      out[static_cast<std::size_t>(at - kGameTypes.begin())] = true;
      any = true;
    }
  if (!any) out.fill(true);
  return out;
}

void addNames(const json::object& record, std::string_view key, std::vector<std::string>& names) {
  const auto* v = record.if_contains(key);
  if (!v || !v->is_array()) return;
  for (const auto& n : v->as_array())
    if (n.is_string())
      for (auto& form : nameForms(n.as_string()))
        if (std::find(names.begin(), names.end(), form) == names.end()) names.push_back(std::move(form));
}

bool carriesName(const std::vector<std::string>& names, std::string_view player) {
  for (const auto& form : nameForms(player))
    if (std::find(names.begin(), names.end(), form) != names.end()) return true;
  return false;
}

}  // namespace

int gameTypeIndex(const std::optional<std::string>& storedType) {
  // A missing type and an unrecognised one both read as unknown, index 4.
  if (!storedType) return 4;
  if (*storedType == "correspondence") return 0;
  const auto at = std::find(kGameTypes.begin(), kGameTypes.end(), std::string_view(*storedType));
  return at == kGameTypes.end() ? 4 : static_cast<int>(at - kGameTypes.begin());
}

bool TaskRules::eloPasses(std::optional<int> whiteElo, std::optional<int> blackElo, Colour colour) const {
  // A minimum of 0 or less passes every game, even one without Elos.
  if (minElo <= 0) return true;
  if (myColourOnly) {
    const auto elo = colour == Colour::White ? whiteElo : blackElo;
    // A missing Elo on the required side fails.
    return elo && *elo >= minElo;
  }
  // Either side reaching the minimum is enough: minElo 2000 with 1800 and 2050 passes.
  return (whiteElo && *whiteElo >= minElo) || (blackElo && *blackElo >= minElo);
}

TaskRules taskRulesOfPreferences(std::string_view recordText) {
  TaskRules rules;
  boost::system::error_code ec;
  const json::value parsed = json::parse(recordText, ec);
  // Text that is not a JSON object gives all defaults.
  if (ec || !parsed.is_object()) return rules;
  const auto& record = parsed.as_object();
  if (const auto* v = record.if_contains("repMoveDepth"))
    if (const auto d = finiteNumber(*v); d && *d >= 1) rules.depthMoves = std::min(*d, 50.0);
  rules.minElo = clampedInt(record, "repTaskMinElo", 0, 4000, 0);
  rules.myColourOnly = flag(record, "repTaskMyColorOnly", false);
  rules.reviewTypes = gameTypes(record, "repTaskGameTypes");
  rules.reviewImport = flag(record, "repTaskReviewImport", true);
  rules.deviationMine = flag(record, "repTaskDeviationMine", false);
  rules.deviationTheirs = flag(record, "repTaskDeviationTheirs", false);
  rules.deviationMaxMove = clampedInt(record, "repTaskDeviationMaxMove", 0, 60, 20);
  rules.deviationTypes = gameTypes(record, "repTaskDeviationGameTypes");
  // Names from all three lists merge into one list.
  for (const char* key : {"myPlayerNames", "lichessUsernames", "chesscomUsernames"}) addNames(record, key, rules.names);
  return rules;
}

std::string foldName(std::string_view name) {
  std::string out;
  bool space = false;
  // Spaces are deferred: a run of separators becomes one space, written only before the next kept
  // character, so leading and trailing separators vanish.
  auto put = [&](char c) {
    if (c == ' ') {
      space = !out.empty();
      return;
    }
    if (space) out += ' ';
    space = false;
    appendBase(out, c);
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      // ASCII letters and digits are lowercased; any other ASCII byte, punctuation included, acts
      // as a separator.
      put(std::isalnum(c) ? static_cast<char>(std::tolower(c)) : ' ');
      continue;
    }
    // Two-byte sequences of the Latin ranges lose their accents; other characters stay as they are.
    if ((c & 0xE0) == 0xC0 && i + 1 < name.size()) {
      const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(name[i + 1]) & 0x3Fu);
      // Both bytes are consumed, and the table's base letter goes through put like any letter.
      if (cp >= 0xC0 && cp < 0x100) {
        put(kLatin1[cp - 0xC0]);
        ++i;
        continue;
      }
      if (cp >= 0x100 && cp < 0x180) {
        put(kLatinA[cp - 0x100]);
        ++i;
        continue;
      }
    }
    // Any other byte, including each byte of longer sequences, is copied unchanged after a pending
    // space.
    if (space) out += ' ';
    space = false;
    out += static_cast<char>(c);
  }
  return out;
}

std::vector<std::string> nameForms(std::string_view name) {
  std::vector<std::string> forms;
  std::string whole = foldName(name);
  if (whole.empty()) return forms;
  forms.push_back(whole);
  // Only the first comma splits: "Smith, Ann" folds to "smith ann" and its turned form to "ann
  // smith".
  if (const auto comma = name.find(','); comma != std::string_view::npos) {
    std::string turned = foldName(std::string(name.substr(comma + 1)) + " " + std::string(name.substr(0, comma)));
    if (!turned.empty() && turned != whole) forms.push_back(std::move(turned));
  }
  return forms;
}

std::optional<Colour> userColour(const std::vector<std::string>& names, std::string_view white, std::string_view black) {
  if (names.empty()) return std::nullopt;
  const bool isWhite = carriesName(names, white), isBlack = carriesName(names, black);
  // Both or neither matching leaves the colour unknown.
  if (isWhite == isBlack) return std::nullopt;
  return isWhite ? Colour::White : Colour::Black;
}

}  // namespace vesklar::training
