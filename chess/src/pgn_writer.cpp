/*
 * Writes a game tree as PGN text. writePgn emits the tag pairs, and a Writer walks the node list
 * through a TreeIndex to produce the movetext. Main-line moves come first, and each sibling
 * follows as a parenthesised variation. Comments, NAGs, clocks, evals and drawn squares and arrows
 * are attached to their moves. The Writer appends everything to out_, and needBlackNumber_ records
 * whether the next black move must restate its number.
 */
#include "vesklar/chess/pgn_writer.h"

#include <cstdlib>
#include <map>

#include "vesklar/chess/fen.h"
#include "vesklar/chess/pgn_reader.h"
#include "vesklar/chess/pgn_text.h"

namespace vesklar::chess {

namespace {

bool present(const std::optional<std::string>& v) { return v && !v->empty(); }

// Makes a value fit inside a quoted tag. Quotes become apostrophes, backslashes are doubled, and
// each line break (CRLF counted once) becomes a single space.
std::string tagSafe(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') out += '\'';
    else if (c == '\\') out += "\\\\";  // a lone one before the closing quote would escape it
    else if (c == '\r' && i + 1 < v.size() && v[i + 1] == '\n') continue;
    else if (c == '\n' || c == '\r') out += ' ';
    else out += c;
  }
  return out;
}

// Braces are turned into parentheses so that the text cannot close or open a PGN comment.
std::string commentSafe(const std::string& v) {
  std::string out = v;
  for (auto& c : out) {
    if (c == '{') c = '(';
    else if (c == '}') c = ')';
  }
  return out;
}

bool isSquareName(const std::string& s) { return s.size() == 2 && s[0] >= 'a' && s[0] <= 'h' && s[1] >= '1' && s[1] <= '8'; }

// Holds references to the nodes and an index built from them. movetext is meant to be called once,
// because out_ and needBlackNumber_ carry over between calls.
class Writer {
 public:
  Writer(const NodeList& nodes, const PgnWriteOptions& options) : nodes_(nodes), index_(nodes), options_(options) {}

  // Follows the first child from the root down. At each step it writes that child and then its
  // siblings as variations, and it stops when a node has no children.
  std::string movetext(const std::optional<std::string>& startingComment) {
    if (present(startingComment)) emit("{ " + commentSafe(*startingComment) + " }");
    needBlackNumber_ = true;
    std::optional<std::string> parent;  // the first moves
    bool parentIsMain = false;
    while (true) {
      const auto& kids = index_.children(parent);
      if (kids.empty()) break;
      // When a main-line node's children are all off the main line, each child is written as its
      // own parenthesised line that restates the last main-line move, and the walk ends.
      if (parentIsMain && openEnd(kids)) {
        const Node& at = nodes_[index_.find(*parent)];
        for (int k : kids) {
          std::string saved;
          saved.swap(out_);
          // The text is built in a separate buffer and joined through emit, so the spacing rule
          // sees the whole variation as one piece.
          out_ += "(" + numbered(at);
          needBlackNumber_ = true;
          line(k);
          out_ += ")";
          std::string part;
          part.swap(out_);
          out_ = std::move(saved);
          emit(part);
        }
        break;
      }
      writeNode(kids[0]);
      alternatives(kids, 0);
      const Node& first = nodes_[kids[0]];
      parent = first.id;
      parentIsMain = first.isMainLine;
    }
    return out_;
  }

 private:
  // True when none of the children is marked as main line; this is also true for an empty list.
  bool openEnd(const std::vector<int>& kids) const {
    for (int k : kids)
      if (nodes_[k].isMainLine) return false;
    return true;
  }

  // Empty strings are skipped. A space is added unless the output is empty or ends with '(', so
  // variations read "(1. e4" and not "( 1. e4".
  void emit(const std::string& s) {
    if (s.empty()) return;
    if (!out_.empty() && out_.back() != '(') out_ += ' ';
    out_ += s;
  }

  std::string numbered(const Node& n) const {
    return std::to_string(n.moveNumber) + (n.isWhiteMove ? ". " : "... ") + n.moveSan;
  }

  // Siblings after position `skip` of `kids`, each as a parenthesised line.
  void alternatives(const std::vector<int>& kids, size_t skip) {
    bool any = false;
    for (size_t i = 0; i < kids.size(); ++i) {
      if (i == skip) continue;
      emit("(");
      needBlackNumber_ = true;
      line(kids[i]);
      out_ += ")";
      any = true;
    }
    // After any variation closes, the next black move on the outer line is written with its
    // number.
    if (any) needBlackNumber_ = true;
  }

  // A variation from `first` along the first children.
  void line(int first) {
    writeNode(first);
    int at = first;
    while (true) {
      const auto& kids = index_.children(nodes_[at].id);
      if (kids.empty()) break;
      writeNode(kids[0]);
      alternatives(kids, 0);
      at = kids[0];
    }
  }

  // Writes one move with its comment before it, its number when needed, up to three NAGs and the
  // comment block after it.
  void writeNode(int i) {
    const Node& n = nodes_[i];
    if (present(n.commentBefore)) {
      emit("{ " + commentSafe(*n.commentBefore) + " }");
      needBlackNumber_ = true;
    }
    // White moves are always numbered. A black move is numbered only after something that broke
    // the flow: the start of the text, a comment or a variation.
    if (n.isWhiteMove || needBlackNumber_) emit(numbered(n));
    else emit(n.moveSan);
    for (auto v : {n.nag, n.nag2, n.cbAnnotations ? n.cbAnnotations->nag3 : std::nullopt})
      if (v) emit("$" + std::to_string(*v));
    std::string block = afterBlock(n);
    // Reset right after this move is written. A comment after a white move sets it again, so the
    // reply reads "1. e4 { ... } 1... e5".
    needBlackNumber_ = false;
    if (!block.empty()) {
      emit("{ " + block + " }");
      if (n.isWhiteMove) needBlackNumber_ = true;
    }
  }

  // Joins clock, eval, coloured squares, arrows and the comment after the move, in that order and
  // separated by spaces. Evals appear only when options_.evals is set.
  std::string afterBlock(const Node& n) const {
    std::vector<std::string> parts;
    const CbAnnotations* cb = n.cbAnnotations ? &*n.cbAnnotations : nullptr;
    const BoardAnnotations* ba = n.boardAnnotations ? &*n.boardAnnotations : nullptr;
    if (cb && cb->clk) parts.push_back("[%clk " + formatClock(*cb->clk) + "]");
    if (options_.evals && cb && cb->eval)
      parts.push_back(cb->eval->mate ? "[%eval #" + std::to_string(cb->eval->value) + "]"
                                     : "[%eval " + centipawns(cb->eval->value) + "]");
    std::vector<std::pair<std::string, char>> squares;
    // Names that are not squares are dropped. A repeated square keeps its first position but takes
    // the later colour.
    auto addSquare = [&](const std::string& sq, const std::string& color) {
      if (!isSquareName(sq)) return;
      for (auto& s : squares)
        if (s.first == sq) {
          s.second = drawingColorLetter(color);
          return;
        }
      squares.emplace_back(sq, drawingColorLetter(color));
    };
    // Board annotations are added after the other set, so for a square or arrow present in both,
    // their colour wins.
    if (cb && cb->squares)
      for (const auto& s : *cb->squares) addSquare(s.sq, s.color);
    if (ba && ba->squares)
      for (const auto& s : *ba->squares) addSquare(s.first, s.second);
    std::vector<std::pair<std::string, char>> arrows;
    auto addArrow = [&](const std::string& from, const std::string& to, const std::string& color) {
      if (!isSquareName(from) || !isSquareName(to)) return;
      for (auto& a : arrows)
        if (a.first == from + to) {
          a.second = drawingColorLetter(color);
          return;
        }
      arrows.emplace_back(from + to, drawingColorLetter(color));
    };
    if (cb && cb->arrows)
      for (const auto& a : *cb->arrows) addArrow(a.from, a.to, a.color);
    if (ba && ba->arrows)
      for (const auto& a : *ba->arrows) addArrow(a.from, a.to, a.color);
    auto list = [](const std::vector<std::pair<std::string, char>>& items) {
      std::string s;
      for (const auto& [where, letter] : items) s += (s.empty() ? "" : ",") + std::string(1, letter) + where;
      return s;
    };
    if (!squares.empty()) parts.push_back("[%csl " + list(squares) + "]");
    if (!arrows.empty()) parts.push_back("[%cal " + list(arrows) + "]");
    if (present(n.commentAfter)) parts.push_back(commentSafe(*n.commentAfter));
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
  }

  // Formats centipawns as pawns with two decimals, e.g. -5 gives "-0.05" and 123 gives "1.23".
  static std::string centipawns(int cp) {
    std::string sign = cp < 0 ? "-" : "";
    int a = std::abs(cp);
    std::string frac = std::to_string(a % 100);
    if (frac.size() < 2) frac = "0" + frac;
    return sign + std::to_string(a / 100) + "." + frac;
  }

  const NodeList& nodes_;
  TreeIndex index_;
  PgnWriteOptions options_;
  std::string out_;
  // Starts true so that the first move written, black or white, carries its number.
  bool needBlackNumber_ = true;
};

}  // namespace

// Reduces a colour to one of the letters R, G, B or Y. A single letter is accepted in either case.
// A six-digit hex value with or without '#', or an rgb()/rgba() value, maps to the nearest palette
// entry. Anything else gives 'G'.
char drawingColorLetter(std::string_view c) {
  if (c.size() == 1) {
    // Clearing bit 0x20 uppercases an ASCII letter, so "r" and "R" both give 'R'.
    char u = char(c[0] & ~0x20);
    if (u == 'R' || u == 'G' || u == 'B' || u == 'Y') return u;
  }
  int rgb[3];
  bool ok = false;
  std::string_view h = c;
  if (!h.empty() && h[0] == '#') h.remove_prefix(1);
  auto hex = [](char x) {
    if (x >= '0' && x <= '9') return x - '0';
    if (x >= 'a' && x <= 'f') return x - 'a' + 10;
    if (x >= 'A' && x <= 'F') return x - 'A' + 10;
    return -1;
  };
  if (h.size() == 6) {
    ok = true;
    for (int k = 0; k < 3; ++k) {
      int hi = hex(h[2 * k]), lo = hex(h[2 * k + 1]);
      if (hi < 0 || lo < 0) ok = false;
      else rgb[k] = hi * 16 + lo;
    }
  }
  // Reads the first three numbers after the parenthesis with strtod, skipping commas and spaces
  // between them. A fraction is truncated to an int.
  if (!ok && (c.substr(0, 4) == "rgb(" || c.substr(0, 5) == "rgba(")) {
    std::string s(c.substr(c.find('(') + 1));
    const char* p = s.c_str();
    ok = true;
    for (int k = 0; k < 3 && ok; ++k) {
      char* end = nullptr;
      double v = std::strtod(p, &end);
      if (end == p) ok = false;
      rgb[k] = int(v);
      p = end;
      while (*p == ',' || *p == ' ') ++p;
    }
  }
  if (!ok) return 'G';
  static const struct {
    char letter;
    int r, g, b;
  } palette[4] = {{'R', 235, 64, 52}, {'G', 52, 199, 89}, {'B', 59, 130, 246}, {'Y', 250, 204, 21}};
  char best = 'G';
  long bestDistance = -1;
  for (const auto& p : palette) {
    long d = long(rgb[0] - p.r) * (rgb[0] - p.r) + long(rgb[1] - p.g) * (rgb[1] - p.g) + long(rgb[2] - p.b) * (rgb[2] - p.b);
    // Nearest by squared RGB distance. On a tie, the entry earlier in the palette wins because the
    // comparison is strict.
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = p.letter;
    }
  }
  return best;
}

// The seven standard tags are always written, with "?" for missing values. The other tags appear
// only when present. A blank line follows, then the movetext, ending with the result.
std::string writePgn(const PgnHeaders& h, const NodeList& nodes, const PgnWriteOptions& options) {
  std::string out;
  auto tag = [&out](const char* name, const std::string& value) {
    out += "[";
    out += name;
    out += " \"" + value + "\"]\n";
  };
  auto cleaned = [](const std::optional<std::string>& v, const char* fallback) {
    return present(v) ? tagSafe(*v) : std::string(fallback);
  };
  tag("Event", cleaned(h.event, "?"));
  tag("Site", cleaned(h.site, "?"));
  // A date written with dashes is converted to the dotted PGN form, e.g. 2024-01-05 becomes
  // 2024.01.05.
  std::string date = present(h.date) ? *h.date : "????.??.??";
  for (auto& c : date)
    if (c == '-') c = '.';
  tag("Date", date);
  tag("Round", cleaned(h.round, "?"));
  tag("White", cleaned(h.white, "?"));
  tag("Black", cleaned(h.black, "?"));
  const std::string result = present(h.result) ? *h.result : "*";
  tag("Result", result);
  if (present(h.eco)) tag("ECO", *h.eco);
  if (present(h.opening)) tag("Opening", tagSafe(*h.opening));
  if (present(h.whiteElo)) tag("WhiteElo", *h.whiteElo);
  if (present(h.blackElo)) tag("BlackElo", *h.blackElo);
  if (present(h.annotator)) tag("Annotator", tagSafe(*h.annotator));
  if (present(h.timeControl)) tag("TimeControl", *h.timeControl);
  if (present(h.startingFen)) tag("FEN", *h.startingFen);
  out += "\n";
  std::string moves = Writer(nodes, options).movetext(h.startingComment);
  // A game with no moves still ends with its result, so the movetext is never empty.
  out += moves.empty() ? result : moves + " " + result;
  out += "\n";
  return out;
}

}  // namespace vesklar::chess
