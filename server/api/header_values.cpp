// The members of a game's header body, read and checked without the database.
#include "api/header_values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "api/body_readers.h"

namespace vesklar::api {

namespace {

// Splits at '.', '-', '/' and whitespace, and repeated separators leave no empty pieces. Example:
// "12..3" gives "12" and "3".
std::vector<std::string> splitDate(const std::string& text) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (c == '.' || c == '-' || c == '/' || std::isspace(static_cast<unsigned char>(c))) {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// True only for a non-empty run of ASCII digits. isdigit gets an unsigned char so bytes above 127
// are handled.
bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Also true for the empty string.
bool allQuestionMarks(const std::string& s) { return s.find_first_not_of('?') == std::string::npos; }

// "" for an unknown part, the two-digit text for a number in range, nothing when invalid.
std::optional<std::string> datePart(const std::string& part, int max) {
  if (part.empty() || allQuestionMarks(part)) return std::string("??");
  if (!allDigits(part) || part.size() > 2) return std::nullopt;
  const int value = std::stoi(part);
  if (value < 1 || value > max) return std::nullopt;
  return std::string(value < 10 ? "0" : "") + std::to_string(value);
}

}  // namespace

std::optional<std::string> readGameDate(const std::string& typed) {
  auto parts = splitDate(typed);
  // No pieces gives the empty string, which headerValue stores as null.
  if (parts.empty()) return std::string();
  if (parts.size() > 3) return std::nullopt;
  // A last piece of four digits with a first piece that is not means day-first order, so the
  // pieces are reversed. Example: "5.11.YYYY" becomes YYYY, 11, 5, and a two-piece "11/YYYY"
  // becomes YYYY, 11.
  if (parts.size() >= 2 && parts.back().size() == 4 && allDigits(parts.back()) &&
      !(parts.front().size() == 4 && allDigits(parts.front())))
    std::reverse(parts.begin(), parts.end());
  // After reordering the first piece must be a four-digit year; a missing month or day counts as
  // unknown.
  if (parts[0].size() != 4 || !allDigits(parts[0])) return std::nullopt;
  const std::string month = parts.size() > 1 ? parts[1] : "";
  const std::string day = parts.size() > 2 ? parts[2] : "";
  const auto mm = datePart(month, 12);
  const auto dd = datePart(day, 31);
  if (!mm || !dd) return std::nullopt;
  if (*mm == "??" && *dd != "??") return std::nullopt;
  return parts[0] + "." + *mm + "." + *dd;
}

db::Param headerValue(const boost::json::object& body, const HeaderColumn& h) {
  // body.at throws when the key is absent; headerSettings calls this only for keys the body
  // contains.
  const auto& v = body.at(h.key);
  switch (h.kind) {
    case HeaderColumn::Elo: {
      // Elo takes null or an empty string as no rating, plus integers, integral doubles and
      // strings of at most four digits. Anything else, booleans included, leaves elo at -1 and is
      // refused. uint64 values are capped at 99999 before the cast so a huge value cannot wrap
      // negative, and the range check then refuses it. Example: 4000 passes; 4001 and 2500.5 give
      // 400 invalid_elo.
      if (v.is_null()) return std::nullopt;
      long long elo = -1;
      if (v.is_int64()) elo = v.as_int64();
      else if (v.is_uint64()) elo = static_cast<long long>(std::min<std::uint64_t>(v.as_uint64(), 99999));
      // A double is looked at as one before any conversion: 1e300 has no long long.
      else if (v.is_double() && v.as_double() >= 0 && v.as_double() <= 4000 && std::trunc(v.as_double()) == v.as_double())
        elo = static_cast<long long>(v.as_double());
      else if (v.is_double())
        throw http::ApiError(400, "invalid_elo");
      else if (v.is_string() && allDigits(std::string(v.as_string())) && v.as_string().size() <= 4)
        elo = std::stoll(std::string(v.as_string()));
      else if (v.is_string() && v.as_string().empty())
        return std::nullopt;
      if (elo < 0 || elo > 4000) throw http::ApiError(400, "invalid_elo");
      return std::to_string(elo);
    }
    case HeaderColumn::Comment: {
      // The starting comment has its own limit, kStartingCommentChars; empty text is stored as
      // null.
      auto text = textMember(body, h.key, kStartingCommentChars, "invalid_header");
      return text->empty() ? db::Param() : db::Param(*text);
    }
    default: break;
  }
  auto text = textMember(body, h.key, kHeaderChars, "invalid_header");
  switch (h.kind) {
    // An empty player becomes "?" and an empty result "*", PGN's markers for unknown.
    case HeaderColumn::Player: return text->empty() ? std::string("?") : *text;
    case HeaderColumn::Result:
      if (text->empty()) return std::string("*");
      if (*text != "1-0" && *text != "0-1" && *text != "1/2-1/2" && *text != "*") throw http::ApiError(400, "invalid_result");
      return *text;
    case HeaderColumn::Date: {
      const auto date = readGameDate(*text);
      if (!date) throw http::ApiError(400, "invalid_date");
      return date->empty() ? db::Param() : db::Param(*date);
    }
    case HeaderColumn::Eco: {
      std::string eco = *text;
      // The ECO code is uppercased first, so "b12" is stored as "B12". It must be a letter A to E
      // followed by two digits.
      for (auto& c : eco) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (eco.empty()) return std::nullopt;
      if (eco.size() != 3 || eco[0] < 'A' || eco[0] > 'E' || !allDigits(eco.substr(1))) throw http::ApiError(400, "invalid_eco");
      return eco;
    }
    case HeaderColumn::Speed:
      // An empty or "unknown" speed is stored as null; any other value must be one of the five
      // listed types.
      if (text->empty() || *text == "unknown") return std::nullopt;
      if (*text != "classical" && *text != "rapid" && *text != "blitz" && *text != "bullet" && *text != "correspondence")
        throw http::ApiError(400, "invalid_game_type");
      return *text;
    default: return text->empty() ? db::Param() : db::Param(*text);
  }
}


std::vector<HeaderSetting> headerSettings(const boost::json::object& body) {
  std::vector<HeaderSetting> out;
  for (const auto& h : kHeaderColumns)
    if (body.contains(h.key)) out.push_back(HeaderSetting{h.key, h.column, headerValue(body, h), h.kind == HeaderColumn::Elo});
  return out;
}

void applyHeaderSettings(games::GameHeaders& headers, const std::vector<HeaderSetting>& settings) {
  using Text = std::optional<std::string> games::GameHeaders::*;
  // Maps each text key to a pointer to member of GameHeaders so one loop can assign them all. Keys
  // in neither this table nor the branches below change nothing.
  static const std::pair<std::string_view, Text> kTexts[] = {
      {"whiteFideId", &games::GameHeaders::whiteFideId}, {"blackFideId", &games::GameHeaders::blackFideId},
      {"event", &games::GameHeaders::event},             {"site", &games::GameHeaders::site},
      {"round", &games::GameHeaders::round},             {"gameDate", &games::GameHeaders::gameDate},
      {"eco", &games::GameHeaders::eco},                 {"opening", &games::GameHeaders::opening},
      {"variation", &games::GameHeaders::variation},     {"annotator", &games::GameHeaders::annotator},
      {"timeControl", &games::GameHeaders::timeControl}, {"gameType", &games::GameHeaders::gameType},
      {"startingComment", &games::GameHeaders::startingComment}};
  for (const auto& s : settings) {
    const std::string_view key = s.key;
    // Null values fall back to "?" for players and "*" for the result. Elo values come from
    // headerValue as digit strings no larger than 4000, so std::stoi handles them.
    if (key == "white") headers.white = s.value.value_or("?");
    else if (key == "black") headers.black = s.value.value_or("?");
    else if (key == "result") headers.result = s.value.value_or("*");
    else if (key == "whiteElo") headers.whiteElo = s.value ? std::optional<int>(std::stoi(*s.value)) : std::nullopt;
    else if (key == "blackElo") headers.blackElo = s.value ? std::optional<int>(std::stoi(*s.value)) : std::nullopt;
    else
      for (const auto& [name, member] : kTexts)
        if (name == key) headers.*member = s.value;
  }
}

}  // namespace vesklar::api
