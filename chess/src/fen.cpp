/*
 * Splits, checks and rewrites FEN text as whitespace-separated fields. validateFen runs its checks
 * in a fixed order and reports the first that fails. The helpers fields and join trim the input,
 * split it with splitFenFields and rebuild it with single spaces, so completeFen,
 * normaliseStartFen, fenFourFields, fenFullmove and samePosition work on the text alone.
 * nullMovePosition builds Position objects: it completes and normalises the clocks, refuses a side
 * in check, then swaps the side to move.
 */
#include "vesklar/chess/fen.h"

#include <vector>

#include "vesklar/chess/position.h"

namespace vesklar::chess {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Splits on runs of whitespace without trimming, so leading whitespace yields an empty first field
// and trailing whitespace an empty last one: "a b " gives {"a","b",""}, and " a" gives {"","a"}.
// An empty input gives one empty field.
std::vector<std::string_view> splitFenFields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (true) {
    size_t j = i;
    while (j < s.size() && !isSpace(s[j])) ++j;
    out.push_back(s.substr(i, j - i));
    if (j >= s.size()) break;
    while (j < s.size() && isSpace(s[j])) ++j;
    i = j;
    if (i >= s.size()) {
      out.push_back({});
      break;
    }
  }
  return out;
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Trimming first keeps surrounding whitespace from adding empty fields; empty or all-whitespace
// input gives no fields rather than one empty field.
std::vector<std::string_view> fields(std::string_view s) {
  s = trim(s);
  if (s.empty()) return {};
  return splitFenFields(s);
}

// Joins at most the first n parts; an n above parts.size() joins them all.
std::string join(const std::vector<std::string_view>& parts, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && i < parts.size(); ++i) {
    if (i) out += ' ';
    out += parts[i];
  }
  return out;
}

// parseInt: optional sign and leading digits; nullopt when there are no digits.
std::optional<long long> parseIntPrefix(std::string_view s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  // A digit must follow the optional sign, so "", "+" and "x1" give nullopt, while "12x" gives 12
  // because trailing text is ignored.
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
  long long v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // Accumulation stops once v reaches 10^11, so v stays below 10^12 and cannot overflow; later
    // digits are consumed but not added, leaving at most twelve significant digits.
    if (v < 100000000000LL) v = v * 10 + (s[i] - '0');
    ++i;
  }
  return neg ? -v : v;
}

// Unlike parseIntPrefix, an empty string or any sign or other character fails.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

FenCheck fail(const char* msg) { return FenCheck{false, msg}; }

}  // namespace

// On success the result is {}; otherwise it carries the message of the first failing check.
FenCheck validateFen(std::string_view fen) {
  auto t = splitFenFields(fen);
  // Since splitFenFields does not trim, leading or trailing whitespace adds an empty field and
  // fails this count.
  if (t.size() != 6) return fail("Invalid FEN: must contain six space-delimited fields");
  // Only a numeric prefix is read here, so a move number such as "1x" passes as 1.
  auto moveNumber = parseIntPrefix(t[5]);
  if (!moveNumber || *moveNumber <= 0) return fail("Invalid FEN: move number must be a positive integer");
  auto halfMoves = parseIntPrefix(t[4]);
  if (!halfMoves || *halfMoves < 0)
    return fail("Invalid FEN: half move counter number must be a non-negative integer");
  std::string_view ep = t[3];
  // Only "-" or a file a to h with rank 3 or 6 passes; whether the rank fits the side to move is
  // checked after the board layout.
  if (!(ep == "-" || (ep.size() == 2 && ep[0] >= 'a' && ep[0] <= 'h' && (ep[1] == '3' || ep[1] == '6'))))
    return fail("Invalid FEN: en-passant square is invalid");
  // Characters are checked singly with no order or duplicate rule, so "KK" and "K-" pass.
  for (char c : t[2])
    if (c != 'K' && c != 'Q' && c != 'k' && c != 'q' && c != '-')
      return fail("Invalid FEN: castling availability is invalid");
  if (t[1] != "w" && t[1] != "b") return fail("Invalid FEN: side-to-move is invalid");
  // Splitting on every '/' keeps empty pieces, so "8//8" counts an empty row and a trailing '/'
  // makes an extra row.
  std::vector<std::string_view> rows;
  {
    size_t i = 0;
    std::string_view p = t[0];
    while (true) {
      size_t j = p.find('/', i);
      rows.push_back(p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
      if (j == std::string_view::npos) break;
      i = j + 1;
    }
  }
  if (rows.size() != 8) return fail("Invalid FEN: piece data does not contain 8 '/'-delimited rows");
  for (auto row : rows) {
    int sum = 0;
    // Adjacent digits such as "44" fail even though they total eight.
    bool previousWasNumber = false;
    for (char c : row) {
      if (c >= '0' && c <= '9') {
        if (previousWasNumber) return fail("Invalid FEN: piece data is invalid (consecutive number)");
        sum += c - '0';
        previousWasNumber = true;
      } else {
        if (pieceFromChar(c) == NO_PIECE) return fail("Invalid FEN: piece data is invalid (invalid piece)");
        sum += 1;
        previousWasNumber = false;
      }
    }
    // Any total other than eight fails here, short rows included.
    if (sum != 8) return fail("Invalid FEN: piece data is invalid (too many squares in rank)");
  }
  // A rank-3 target means White just double-stepped, so Black must be on move, and rank 6 the
  // reverse.
  if (ep.size() == 2 && ((ep[1] == '3' && t[1] == "w") || (ep[1] == '6' && t[1] == "b")))
    return fail("Invalid FEN: illegal en-passant square");
  int whiteKings = 0, blackKings = 0;
  for (char c : t[0]) {
    whiteKings += c == 'K';
    blackKings += c == 'k';
  }
  if (!whiteKings) return fail("Invalid FEN: missing white king");
  if (whiteKings > 1) return fail("Invalid FEN: too many white kings");
  if (!blackKings) return fail("Invalid FEN: missing black king");
  if (blackKings > 1) return fail("Invalid FEN: too many black kings");
  // FEN lists ranks from the top, so rows[0] is the eighth rank and rows[7] the first.
  for (auto row : {rows[0], rows[7]})
    for (char c : row)
      if (c == 'p' || c == 'P') return fail("Invalid FEN: some pawns are on the edge rows");
  return {};
}

// Keeps placement, side to move, castling and en passant, dropping the clocks; shorter input keeps
// the fields it has.
std::string fenFourFields(std::string_view fen) { return join(fields(fen), 4); }

// Input with k fields, k from 2 to 5, gets the last 6−k entries of "- - 0 1": two fields get all
// four, five fields get only "1". Other counts come back just trimmed and re-spaced.
std::string completeFen(std::string_view fen) {
  auto f = fields(fen);
  std::string out = join(f, f.size());
  if (f.size() >= 2 && f.size() < 6) {
    static const char* const extra[4] = {"-", "-", "0", "1"};
    for (size_t i = 4 - (6 - f.size()); i < 4; ++i) {
      out += ' ';
      out += extra[i];
    }
  }
  return out;
}

// Without exactly six fields the input returns untouched, whitespace included. Otherwise a clock
// that is not all digits becomes "0", and a move number that is not all digits or is all zeros
// becomes "1"; "007" is kept as is.
std::string normaliseStartFen(std::string_view fen) {
  auto f = fields(fen);
  if (f.size() != 6) return std::string(fen);
  std::string half = allDigits(f[4]) ? std::string(f[4]) : "0";
  std::string full = std::string(f[5]);
  bool positive = allDigits(f[5]);
  if (positive) {
    positive = false;
    for (char c : f[5])
      if (c != '0') positive = true;
  }
  if (!positive) full = "1";
  return join(f, 4) + ' ' + half + ' ' + full;
}

// Falls back to 1 when the field is missing, not all digits, zero or above 1000000; "4a" gives 1.
int fenFullmove(std::string_view fen) {
  auto f = fields(fen);
  if (f.size() < 6) return 1;
  auto v = parseIntPrefix(f[5]);
  if (!allDigits(f[5]) || !v || *v <= 0 || *v > 1000000) return 1;
  return int(*v);
}

// Compares only placement, side to move and castling, so en passant and clocks are ignored; a
// missing field compares as empty.
bool samePosition(std::string_view a, std::string_view b) {
  auto fa = fields(a), fb = fields(b);
  for (size_t i = 0; i < 3; ++i) {
    std::string_view x = i < fa.size() ? fa[i] : std::string_view{};
    std::string_view y = i < fb.size() ? fb[i] : std::string_view{};
    if (x != y) return false;
  }
  return true;
}

// Yields the same board with the other side to move, en passant cleared and the halfmove clock at
// 0. The fullmove number advances only when Black was on move: move 12 with White to move gives "b
// ... - 0 12", with Black gives "w ... - 0 13". Fewer than four fields, a board setFen refuses, or
// a side in check gives nullopt.
std::optional<std::string> nullMovePosition(std::string_view fen) {
  auto f = fields(fen);
  if (f.size() < 4) return std::nullopt;
  // Screens hand over game positions whose clocks may be junk: normalise them as a start is.
  std::string full = normaliseStartFen(completeFen(fen));
  Position pos;
  if (!pos.setFen(full) || pos.inCheck()) return std::nullopt;
  auto g = fields(full);
  int moveNumber = 1;
  // Unlike fenFullmove, 1000000 itself falls back to 1 here.
  if (auto v = parseIntPrefix(g[5]); v && *v > 0 && allDigits(g[5]) && *v < 1000000) moveNumber = int(*v);
  bool whiteToMove = g[1] == "w";
  std::string out = std::string(g[0]) + (whiteToMove ? " b " : " w ") + std::string(g[2]) + " - 0 " +
                    std::to_string(whiteToMove ? moveNumber : moveNumber + 1);
  // The swapped FEN is parsed again and dropped if setFen refuses it.
  Position check;
  if (!check.setFen(out)) return std::nullopt;
  return out;
}

}  // namespace vesklar::chess
