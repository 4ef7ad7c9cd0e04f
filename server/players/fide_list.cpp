#include "players/fide_list.h"

#include <stdexcept>

#include "live/feeds.h"

namespace vesklar::players {

namespace {

struct Column {
  std::string label;
  std::size_t start = 0, end = std::string::npos;
};

std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    if (extra < 0 || i + extra >= s.size()) return false;
    for (int k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += 1 + extra;
  }
  return true;
}

// Older lists are Latin-1: read such a line as it was meant.
std::string asUtf8(std::string_view s) {
  if (validUtf8(s)) return std::string(s);
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) out += static_cast<char>(c);
    else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::optional<int> number(std::string_view s, int min, int max) {
  s = trimmed(s);
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const int v = std::stoi(std::string(s));
  return v >= min && v <= max ? std::optional<int>(v) : std::nullopt;
}

std::vector<Column> headerColumns(std::string_view header) {
  std::vector<Column> cols;
  for (std::size_t i = 0; i < header.size();) {
    if (header[i] == ' ' || header[i] == '\t' || header[i] == '\r') {
      ++i;
      continue;
    }
    std::size_t end = header.find_first_of(" \t\r", i);
    if (end == std::string_view::npos) end = header.size();
    std::string word(header.substr(i, end - i));
    if (word == "Number" && !cols.empty() && cols.back().label == "ID") cols.back().label = "ID Number";
    else cols.push_back({word, i});
    i = end;
  }
  for (std::size_t k = 0; k + 1 < cols.size(); ++k) cols[k].end = cols[k + 1].start;
  return cols;
}

}  // namespace

std::string foldedName(std::string_view name) {
  std::string out;
  for (const auto& w : live::foldedWords(std::string(name))) out += " " + w;
  return out;
}

FideList readFideList(std::string_view text) {
  FideList out;
  std::vector<Column> cols;
  auto field = [&cols](std::string_view line, const char* label) -> std::string_view {
    for (const auto& c : cols)
      if (c.label == label) {
        if (c.start >= line.size()) return {};
        return trimmed(line.substr(c.start, c.end == std::string::npos ? std::string_view::npos : c.end - c.start));
      }
    return {};
  };
  auto has = [&cols](const char* label) {
    for (const auto& c : cols)
      if (c.label == label) return true;
    return false;
  };
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (trimmed(line).empty()) continue;
    if (cols.empty()) {
      cols = headerColumns(line);
      if (!has("ID Number") || !has("Name")) throw std::invalid_argument("the list has no header naming ID Number and Name");
      continue;
    }
    FideListPlayer p;
    const auto id = trimmed(field(line, "ID Number"));
    const std::string name = asUtf8(field(line, "Name"));
    if (id.empty() || id.size() > 12 || id.find_first_not_of("0123456789") != std::string_view::npos || name.empty()) {
      ++out.skipped;
      continue;
    }
    p.fideId = std::stoll(std::string(id));
    if (p.fideId <= 0) {
      ++out.skipped;
      continue;
    }
    p.name = name;
    p.federation = std::string(field(line, "Fed"));
    p.sex = std::string(field(line, "Sex"));
    p.title = std::string(field(line, "Tit"));
    p.birthYear = number(field(line, "B-day"), 1800, 2200);
    p.rating = number(field(line, "SRtng"), 1, 4000);
    p.rapidRating = number(field(line, "RRtng"), 1, 4000);
    p.blitzRating = number(field(line, "BRtng"), 1, 4000);
    out.players.push_back(std::move(p));
  }
  if (cols.empty()) throw std::invalid_argument("the list is empty");
  return out;
}

}  // namespace vesklar::players
