/*
 * Parses FIDE rating lists, zipped or not, in a fixed-width text layout or an XML layout, into
 * players plus a count of skipped rows. readFideList unzips data carrying a zip signature and
 * reads the inner file, then uses the XML reader when the first non-blank character is '<' and a
 * playerslist element occurs, else the text reader. Both readers skip rows without a positive id
 * of at most 12 digits or without a name; ratings and birth years out of range become empty
 * without skipping the player. Names that are not valid UTF-8 are read as Latin-1.
 */
#include "players/fide_list.h"

#include <zip.h>

#include <memory>
#include <stdexcept>

#include "live/feeds.h"

namespace vesklar::players {

namespace {

// One header column of the text list: its label and byte span, with end left at npos for the last
// column, which runs to the line's end.
struct Column {
  std::string label;
  std::size_t start = 0, end = std::string::npos;
};

// Trims spaces, tabs and carriage returns only; an all-blank input gives an empty view.
std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Checks only each lead byte's shape and that the right number of continuation bytes follows; a
// sequence cut off at the end fails.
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
  // One invalid sequence makes the whole string be reread as Latin-1, each byte at or above 0x80
  // becoming two bytes: 0xE9 becomes 0xC3 0xA9.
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
  // Nine digits at most keeps std::stoi within int range; signs, inner spaces and other characters
  // give nothing.
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const int v = std::stoi(std::string(s));
  return v >= min && v <= max ? std::optional<int>(v) : std::nullopt;
}

// A column begins where its header word begins and ends where the next one begins, so data must
// align under the header. "ID" followed by "Number" merges into one "ID Number" column starting at
// "ID": with "ID Number   Name", ID Number spans 0 to 12 and Name starts at 12.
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

// The list inside a zip archive (FIDE publishes its lists zipped): its first .txt or .xml file, else its
// first file.
std::string unzippedList(std::string_view archive) {
  // One GiB, checked against the stated size and again while reading, because the stat size may be
  // absent.
  constexpr zip_uint64_t kMaxUnzipped = zip_uint64_t(1) << 30;
  zip_error_t error;
  zip_error_init(&error);
  // With freep 0 libzip does not free the buffer, so `archive` must stay alive while `zip` is
  // open.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr,
                                                     &zip_discard);
  zip_error_fini(&error);
  if (!zip) {
    // zip_open_from_source takes over the source only when it succeeds, so a failed open frees it
    // here.
    if (source) zip_source_free(source);
    throw std::invalid_argument("the list is not a zip archive that can be read");
  }
  const zip_int64_t entries = zip_get_num_entries(zip.get(), 0);
  zip_int64_t chosen = -1;
  for (zip_int64_t i = 0; i < entries && chosen < 0; ++i) {
    // A null entry name counts as empty and cannot match.
    const std::string_view name = zip_get_name(zip.get(), zip_uint64_t(i), 0) ? zip_get_name(zip.get(), zip_uint64_t(i), 0) : "";
    if (name.ends_with(".txt") || name.ends_with(".TXT") || name.ends_with(".xml") || name.ends_with(".XML")) chosen = i;
  }
  // With no .txt or .xml entry, the first entry is read.
  if (chosen < 0 && entries > 0) chosen = 0;
  zip_stat_t st;
  if (chosen < 0 || zip_stat_index(zip.get(), zip_uint64_t(chosen), 0, &st) != 0)
    throw std::invalid_argument("the zip archive holds no list");
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxUnzipped) throw std::invalid_argument("the zipped list is larger than 1 GB");
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(zip.get(), zip_uint64_t(chosen), 0), &zip_fclose);
  if (!file) throw std::invalid_argument("the zipped list cannot be read");
  std::string out;
  std::vector<char> buffer(1 << 16);
  // zip_fread returns 0 at the end and a negative count on error.
  for (zip_int64_t got; (got = zip_fread(file.get(), buffer.data(), buffer.size())) != 0;) {
    if (got < 0) throw std::invalid_argument("the zipped list is damaged");
    if (out.size() + zip_uint64_t(got) > kMaxUnzipped) throw std::invalid_argument("the zipped list is larger than 1 GB");
    out.append(buffer.data(), std::size_t(got));
  }
  return out;
}

// Character references and the five named entities; anything else stays as written.
std::string xmlText(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::size_t semi = s[i] == '&' ? s.find(';', i) : std::string_view::npos;
    // An '&' without a ';' within ten characters is copied as it is.
    if (semi == std::string_view::npos || semi - i > 10) {
      out += s[i];
      continue;
    }
    const std::string_view entity = s.substr(i + 1, semi - i - 1);
    static constexpr std::pair<std::string_view, char> named[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    bool done = false;
    for (const auto& [n, c] : named)
      if (entity == n) out += c, done = true;
    if (!done && entity.size() > 1 && entity[0] == '#') {
      unsigned long code = 0;
      try {
        // Hex after "#x" or "#X", else decimal; a number that fails to parse becomes 0 and so
        // leaves the reference as written.
        code = entity[1] == 'x' || entity[1] == 'X' ? std::stoul(std::string(entity.substr(2)), nullptr, 16)
                                                    : std::stoul(std::string(entity.substr(1)));
      } catch (const std::exception&) {
        code = 0;
      }
      // Encoded as UTF-8 by hand: &#233; gives 0xC3 0xA9 and &#x20AC; gives 0xE2 0x82 0xAC.
      if (code > 0 && code < 0x110000) {
        if (code < 0x80) out += char(code);
        else if (code < 0x800) out += char(0xC0 | (code >> 6)), out += char(0x80 | (code & 0x3F));
        else if (code < 0x10000)
          out += char(0xE0 | (code >> 12)), out += char(0x80 | ((code >> 6) & 0x3F)), out += char(0x80 | (code & 0x3F));
        else
          out += char(0xF0 | (code >> 18)), out += char(0x80 | ((code >> 12) & 0x3F)),
              out += char(0x80 | ((code >> 6) & 0x3F)), out += char(0x80 | (code & 0x3F));
        done = true;
      }
    }
    // An unknown entity keeps its '&' and scanning goes on with the next character, so the rest of
    // it is copied as text.
    if (!done) {
      out += s[i];
      continue;
    }
    // Jumps to the ';' so the loop's increment continues after the reference.
    i = semi;
  }
  return out;
}

// One element's text inside a <player> block: <tag>text</tag>; empty for <tag/> or none.
std::string_view element(std::string_view block, std::string_view tag) {
  // Only the first <tag> in the block is used; a self-closing <tag/> does not match the opening
  // text and gives empty.
  const std::string open = "<" + std::string(tag) + ">";
  const std::size_t start = block.find(open);
  if (start == std::string_view::npos) return {};
  const std::size_t from = start + open.size();
  const std::size_t end = block.find("</" + std::string(tag) + ">", from);
  return end == std::string_view::npos ? std::string_view() : trimmed(block.substr(from, end - from));
}

// FIDE's XML list: <playerslist> with one <player> per player (fideid, name, country, sex, title,
// rating, rapid_rating, blitz_rating, birthday).
FideList readFideXml(std::string_view xml) {
  if (xml.find("<playerslist") == std::string_view::npos)
    throw std::invalid_argument("the XML list has no playerslist element");
  FideList out;
  for (std::size_t pos = 0;;) {
    const std::size_t start = xml.find("<player>", pos);
    if (start == std::string_view::npos) break;
    const std::size_t end = xml.find("</player>", start);
    if (end == std::string_view::npos) break;  // a list cut short keeps the players before
    const std::string_view block = xml.substr(start, end - start);
    // Nine is the length of "</player>".
    pos = end + 9;
    const std::string_view id = element(block, "fideid");
    const std::string name = asUtf8(xmlText(element(block, "name")));
    // Twelve digits at most keeps std::stoll in range; a zero id is skipped like a malformed one.
    if (id.empty() || id.size() > 12 || id.find_first_not_of("0123456789") != std::string_view::npos ||
        trimmed(name).empty() || std::stoll(std::string(id)) <= 0) {
      ++out.skipped;
      continue;
    }
    FideListPlayer p;
    p.fideId = std::stoll(std::string(id));
    p.name = std::string(trimmed(name));
    p.federation = asUtf8(xmlText(element(block, "country")));
    p.sex = asUtf8(xmlText(element(block, "sex")));
    p.title = asUtf8(xmlText(element(block, "title")));
    // The birthday element is read as a bare year, so any other form gives nothing.
    p.birthYear = number(element(block, "birthday"), 1800, 2200);
    p.rating = number(element(block, "rating"), 1, 4000);
    p.rapidRating = number(element(block, "rapid_rating"), 1, 4000);
    p.blitzRating = number(element(block, "blitz_rating"), 1, 4000);
    out.players.push_back(std::move(p));
  }
  return out;
}

FideList readFideText(std::string_view text);

}  // namespace

FideList readFideList(std::string_view data) {
  // Zipped data is unzipped; an archive inside the archive is refused, which keeps the recursion
  // to one level.
  if (data.starts_with("PK\x03\x04")) {
    const std::string inner = unzippedList(data);
    if (inner.starts_with("PK\x03\x04")) throw std::invalid_argument("the zip archive holds another archive");
    return readFideList(inner);
  }
  std::string_view start = data;
  // A UTF-8 byte order mark is skipped for the XML check only.
  if (start.starts_with("\xEF\xBB\xBF")) start.remove_prefix(3);
  const std::size_t first = start.find_first_not_of(" \t\r\n");
  // XML needs both a leading '<' and a playerslist element somewhere; anything else goes to the
  // text reader, which throws without its header.
  if (first != std::string_view::npos && start[first] == '<' && start.find("<playerslist") != std::string_view::npos)
    return readFideXml(start);
  return readFideText(data);
}

// Each folded word gets a leading space, so a non-empty result starts with one and no words give
// an empty string.
std::string foldedName(std::string_view name) {
  std::string out;
  for (const auto& w : live::foldedWords(std::string(name))) out += " " + w;
  return out;
}

namespace {

FideList readFideText(std::string_view text) {
  FideList out;
  std::vector<Column> cols;
  // A column's text from one line; empty for a label the header lacks or for a line shorter than
  // the column's start.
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
    // Lines are split on '\n'; a trailing '\r' falls inside the last column and is trimmed away.
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (trimmed(line).empty()) continue;
    // The first non-blank line is taken as the header, so anything before it must be blank.
    if (cols.empty()) {
      cols = headerColumns(line);
      if (!has("ID Number") || !has("Name")) throw std::invalid_argument("the list has no header naming ID Number and Name");
      continue;
    }
    FideListPlayer p;
    const auto id = trimmed(field(line, "ID Number"));
    const std::string name = asUtf8(field(line, "Name"));
    // field already trims, so a blank name counts as empty here.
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
    // Unlike the name, these fields keep their bytes without Latin-1 conversion.
    p.federation = std::string(field(line, "Fed"));
    p.sex = std::string(field(line, "Sex"));
    p.title = std::string(field(line, "Tit"));
    p.birthYear = number(field(line, "B-day"), 1800, 2200);
    p.rating = number(field(line, "SRtng"), 1, 4000);
    p.rapidRating = number(field(line, "RRtng"), 1, 4000);
    p.blitzRating = number(field(line, "BRtng"), 1, 4000);
    out.players.push_back(std::move(p));
  }
  // Input with no non-blank line throws instead of returning an empty list.
  if (cols.empty()) throw std::invalid_argument("the list is empty");
  return out;
}

}  // namespace

}  // namespace vesklar::players
