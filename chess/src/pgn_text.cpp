/*
 * Converts text between encodings and shapes strings for PGN output. looksLikePgn guesses from a
 * quick scan whether pasted text is PGN. decodePgnBytes keeps input that is valid UTF-8 and
 * otherwise reads it as Windows-1252, turning every result into UTF-8. downloadName, clockAsText
 * and formatClock build file names and clock strings. engineLinesToPgn replays engine lines given
 * as UCI moves from a FEN and writes them as one PGN game, with the first line as the main line
 * and the others as variations.
 */
#include "vesklar/chess/pgn_text.h"

#include <cmath>

#include "vesklar/chess/fen.h"
#include "vesklar/chess/game.h"

namespace vesklar::chess {

namespace {
inline bool isWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isWordChar(char c) { return isAlpha(c) || isDigit(c) || c == '_'; }

// Encodes cp as one, two or three UTF-8 bytes depending on its size, e.g. 0xE9 becomes C3 A9; code
// points of 0x10000 and above are not handled by this helper.
void appendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}
}  // namespace

// Scans once for either of two signs of PGN: a tag pair opening such as [Event "x" or a move
// number such as "1. e4". Returns false only when neither appears anywhere in the text.
bool looksLikePgn(std::string_view t) {
  const size_t n = t.size();
  for (size_t i = 0; i < n; ++i) {
    if (t[i] == '[') {  // \[\s*\w+\s+"
      size_t j = i + 1;
      while (j < n && t[j] == ' ') ++j;
      size_t w = j;
      while (j < n && isWordChar(t[j])) ++j;
      // At least one word character is required, and then at least one whitespace character before
      // the quote, so "[Event]" or "[a]" do not match.
      if (j > w) {
        size_t s = j;
        while (j < n && isWs(t[j])) ++j;
        if (j > s && j < n && t[j] == '"') return true;
      }
    }
    if (isDigit(t[i]) && (i == 0 || !isWordChar(t[i - 1]))) {  // \b\d+\.\s*[A-Za-z]
      size_t j = i;
      while (j < n && isDigit(t[j])) ++j;
      // The number must be followed directly by a dot. Any whitespace is then skipped before the
      // letter, so both "1.e4" and "12.  Nf3" match but "1-0" does not.
      if (j < n && t[j] == '.') {
        ++j;
        while (j < n && isWs(t[j])) ++j;
        if (j < n && isAlpha(t[j])) return true;
      }
    }
  }
  return false;
}

// Checks UTF-8 strictly: the first byte of each sequence sets its length, and the decoded value is
// then range-checked. Overlong forms, UTF-16 surrogates and values above 0x10FFFF are rejected, as
// is a sequence cut off at the end.
bool isValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // skip ASCII eight bytes at a time
    while (i + 8 <= n) {
      std::uint64_t w;
      __builtin_memcpy(&w, p + i, 8);
      // If any of the eight bytes has its top bit set, the word is left to the byte-by-byte check
      // below.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    unsigned cp;
    // C0 and C1 are absent because they could only start an overlong two-byte form. F5 and above
    // are absent because they would exceed 0x10FFFF.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Example: ED A0 80 decodes to 0xD800, a surrogate, so the input is rejected. E0 80 80 decodes
    // below 0x800, so it is overlong and rejected too.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

// Bytes below 0x80 are copied unchanged. Bytes 0x80 to 0x9F go through the 32-entry table, and
// bytes 0xA0 to 0xFF become the code point with the same value.
std::string windows1252ToUtf8(std::string_view s) {
  static const unsigned high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                    0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (char ch : s) {
    unsigned c = static_cast<unsigned char>(ch);
    if (c < 0x80) out += ch;
    else if (c < 0xA0) appendUtf8(out, high[c - 0x80]);
    else appendUtf8(out, c);
  }
  return out;
}

// Valid UTF-8 is returned as it is, minus a leading three-byte marker. Anything else is taken to
// be Windows-1252, so the result is always valid UTF-8.
std::string decodePgnBytes(std::string_view bytes) {
  if (isValidUtf8(bytes)) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return std::string(bytes);
  }
  return windows1252ToUtf8(bytes);
}

// Builds a ".pgn" file name from base. It drops control and reserved characters, merges
// separators, caps the length at 120 code points and trims the ends. If nothing is left, fallback
// is used.
std::string downloadName(std::string_view base, std::string_view fallback) {
  std::string s(base);
  if (s.size() >= 4) {
    std::string tail = s.substr(s.size() - 4);
    // OR-ing 0x20 lowercases ASCII letters and leaves '.' unchanged, so ".PGN" and ".Pgn" are
    // stripped as well.
    for (auto& c : tail) c = char(c | 0x20);
    if (tail == ".pgn") s.resize(s.size() - 4);
  }
  std::string cleaned;
  for (char c : s) {
    unsigned u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      if (isWs(c)) cleaned += ' ';  // white space controls still separate words
      continue;
    }
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) continue;
    cleaned += c;
  }
  std::string spaced;
  for (char c : cleaned) {
    if (isWs(c)) {
      if (spaced.empty() || spaced.back() != ' ') spaced += ' ';
    } else {
      spaced += c;
    }
  }
  // every run of spaces, dots and dashes that holds a dash becomes one dash
  std::string dashed;
  // Example: "White - Black" becomes "White-Black", while "v1.2" keeps its dot because that run
  // holds no dash.
  for (size_t i = 0; i < spaced.size();) {
    char c = spaced[i];
    if (c == ' ' || c == '.' || c == '-') {
      size_t j = i;
      bool dash = false;
      while (j < spaced.size() && (spaced[j] == ' ' || spaced[j] == '.' || spaced[j] == '-')) dash |= spaced[j++] == '-';
      dashed += dash ? std::string("-") : spaced.substr(i, j - i);
      i = j;
    } else {
      dashed += c;
      ++i;
    }
  }
  // cut to 120 characters (not bytes), then trim
  size_t chars = 0, cut = dashed.size();
  for (size_t i = 0; i < dashed.size(); ++i) {
    // Only bytes that are not UTF-8 continuation bytes are counted, so the cut never splits a
    // multi-byte character.
    if ((static_cast<unsigned char>(dashed[i]) & 0xC0) != 0x80) {
      if (chars == 120) {
        cut = i;
        break;
      }
      ++chars;
    }
  }
  dashed.resize(cut);
  size_t b = dashed.find_first_not_of(" .-");
  // Leading and trailing spaces, dots and dashes are trimmed. A name made only of them becomes
  // empty, and fallback is used.
  std::string name = b == std::string::npos ? std::string() : dashed.substr(b, dashed.find_last_not_of(" .-") - b + 1);
  if (name.empty()) name = std::string(fallback);
  return name + ".pgn";
}

// Writes side followed by the hours and two-digit minutes, dropping seconds. Example: 3725.9 s
// floors to 3725, which gives side + "102". Negative input counts as zero.
std::string clockAsText(double seconds, std::string_view side) {
  long long total = seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
  long long minutes = (total % 3600) / 60;
  std::string out(side);
  out += std::to_string(total / 3600);
  if (minutes < 10) out += '0';
  out += std::to_string(minutes);
  return out;
}

std::string formatClock(double seconds) {
  long long ms = std::llround((seconds > 0 ? seconds : 0) * 1000.0);
  long long whole = ms / 1000, frac = ms % 1000;
  std::string out = std::to_string(whole / 3600) + ":";
  long long m = (whole % 3600) / 60, s = whole % 60;
  if (m < 10) out += '0';
  out += std::to_string(m) + ":";
  if (s < 10) out += '0';
  out += std::to_string(s);
  if (frac) {
    std::string f = std::to_string(frac);
    // Pads to three digits before trimming, so 5 ms becomes ".005" and not ".5".
    f = std::string(3 - f.size(), '0') + f;
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

// Fails when there are no lines, when the FEN will not load, or when any line has no playable
// first move. Within a line, playing stops at the first move that is not legal.
std::optional<std::string> engineLinesToPgn(std::string_view fen, const std::vector<std::vector<std::string>>& lines) {
  if (lines.empty()) return std::nullopt;
  Position start;
  if (!start.setFen(normaliseStartFen(completeFen(fen)))) return std::nullopt;
  struct Played {
    std::string san;
    int number;
    bool white;
  };
  std::vector<std::vector<Played>> converted;
  for (const auto& line : lines) {
    Position pos = start;
    std::vector<Played> out;
    MoveList legal;
    for (const auto& uci : line) {
      // one generation per move serves both the lookup and the SAN
      generateLegal(pos, legal);
      Move m = Move::none();
      // A UCI move matches a legal move by from and to squares. A fifth character must equal the
      // promotion letter, and a promotion with no fifth character never matches.
      if (uci.size() >= 4 && uci.size() <= 5) {
        const Square from = parseSquare(std::string_view(uci).substr(0, 2)), to = parseSquare(std::string_view(uci).substr(2, 2));
        const char promo = uci.size() == 5 ? uci[4] : 0;
        for (Move c : legal)
          if (c.from() == from && c.to() == to && (c.kind() == MK_PROMOTION ? pieceTypeLetter(c.promotion()) == promo : !promo)) {
            m = c;
            break;
          }
      }
      // An unknown or illegal move ends this line silently, and the moves before it are kept.
      if (m.isNone()) break;
      std::string san = moveToSanNoSuffix(pos, m, legal);
      pos.doMove(m);
      // The number is read after doMove. If White is now to move, Black just moved and the counter
      // has already advanced, hence the minus one. Example: after 1.e4 e5 the counter is 2, so e5
      // is numbered 1.
      out.push_back({san + checkSuffix(pos), pos.sideToMove() == WHITE ? pos.fullmoveNumber() - 1 : pos.fullmoveNumber(),
                     pos.sideToMove() == BLACK});
    }
    // A line whose very first move cannot be played makes the whole conversion fail.
    if (out.empty()) return std::nullopt;
    converted.push_back(std::move(out));
  }
  auto numbered = [](const Played& p) {
    return std::to_string(p.number) + (p.white ? "." : "...") + p.san;
  };
  auto text = [&](const Played& p) { return p.white ? numbered(p) : p.san; };
  // Alternatives to the first move are placed right after it, as PGN variations must be, before
  // the rest of the main line. Black moves inside a line are written without a number.
  std::string movetext = numbered(converted[0][0]);
  for (size_t l = 1; l < converted.size(); ++l) {
    std::string part = "(" + numbered(converted[l][0]);
    for (size_t k = 1; k < converted[l].size(); ++k) part += " " + text(converted[l][k]);
    movetext += " " + part + ")";
  }
  for (size_t k = 1; k < converted[0].size(); ++k) movetext += " " + text(converted[0][k]);
  // The FEN tag carries fen exactly as passed, not the completed form used to set up the board.
  return "[SetUp \"1\"]\n[FEN \"" + std::string(fen) + "\"]\n\n" + movetext + " *";
}

}  // namespace vesklar::chess
