/*
 * Reads PGN text into games. A tag section comes first; the movetext is then replayed from the
 * starting FEN, and each legal move becomes a `PgnNode` in a tree of variations. Comments, suffix
 * symbols, `$` NAGs, clocks and optional `%eval`/`%csl`/`%cal` commands attach to the nodes. The
 * first token that looks like a move but cannot be played is recorded with its line and column,
 * and reading goes on. `PgnStreamReader` cuts a stream of chunks into lines and the lines into
 * games, then hands each game's text to `readPgnGame` and the result to a callback. The last
 * functions turn a game's nodes into a `NodeList` and derive a starting FEN from a root FEN.
 */
#include "vesklar/chess/pgn_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vesklar/chess/fen.h"
#include "vesklar/chess/san.h"
#include "vesklar/chess/pgn_text.h"
#include "vesklar/chess/tree.h"

namespace vesklar::chess {

// A linear search returning the first tag with this name, or null when there is none.
const std::string* PgnGame::header(std::string_view name) const {
  for (const auto& h : headers)
    if (h.first == name) return &h.second;
  return nullptr;
}

namespace {

inline bool isWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_';
}

// What ends a movetext token; the game parser and the stream splitter must cut tokens alike.
inline bool endsToken(char c) {
  return isWs(c) || c == '{' || c == '}' || c == '(' || c == ')' || c == ';' || c == '$';
}
// The four game results, the same at game and stream level.
inline bool isResultToken(std::string_view t) { return t == "1-0" || t == "0-1" || t == "1/2-1/2" || t == "*"; }

std::string_view trimView(std::string_view s) {
  while (!s.empty() && isWs(s.front())) s.remove_prefix(1);
  while (!s.empty() && isWs(s.back())) s.remove_suffix(1);
  return s;
}

// Consecutive comments on one spot are joined with one space; an empty or absent target is
// replaced outright.
void appendSpaced(std::optional<std::string>& target, const std::string& text) {
  if (!target || target->empty()) target = text;
  else *target += " " + text;
}

// A comment's text with every `[%...]` command removed, plus the values read from those commands.
struct Comment {
  std::string text;
  std::optional<double> clk;
  std::optional<Eval> eval;
  std::vector<CbArrow> arrows;
  std::vector<CbSquare> squares;
};

// `[%clk H:MM:SS(.f)]` at i; whole seconds.
std::optional<double> matchClock(std::string_view s, size_t i) {
  if (s.compare(i, 5, "[%clk") != 0) return std::nullopt;
  size_t j = i + 5;
  // At least one whitespace must follow `[%clk`.
  if (j >= s.size() || !isWs(s[j])) return std::nullopt;
  while (j < s.size() && isWs(s[j])) ++j;
  auto digits = [&](size_t minCount, size_t maxCount, long long& value) {
    size_t start = j;
    value = 0;
    while (j < s.size() && isDigit(s[j]) && j - start < maxCount) value = value * 10 + (s[j++] - '0');
    return j - start >= minCount;
  };
  // Example: `[%clk 1:02:03.5]` gives 3723; the fraction must have a digit after the dot, but it
  // is dropped.
  long long h, m, sec;
  if (!digits(1, 12, h) || j >= s.size() || s[j] != ':') return std::nullopt;
  ++j;
  if (!digits(1, 2, m) || j >= s.size() || s[j] != ':') return std::nullopt;
  ++j;
  if (!digits(1, 2, sec)) return std::nullopt;
  if (j < s.size() && s[j] == '.') {
    size_t k = j + 1;
    while (k < s.size() && isDigit(s[k])) ++k;
    if (k == j + 1) return std::nullopt;
    j = k;
  }
  while (j < s.size() && isWs(s[j])) ++j;
  if (j >= s.size() || s[j] != ']') return std::nullopt;
  return double(h * 3600 + m * 60 + sec);
}

// Clears the ASCII case bit, so a colour letter `g` becomes `G`.
std::string colorLetter(char c) { return std::string(1, char(c & ~0x20)); }

// Only the first `eval` is kept, and only the part before a comma counts. `#n` is mate in n;
// anything else is pawns, turned into rounded centipawns, so `0.37` gives 37. A `csl` item is
// colour plus square (`Ga4`) and a `cal` item is colour plus two squares (`Re2e4`); malformed
// items are skipped.
void parseCommand(std::string_view cmd, Comment& out) {
  // cmd is the text between "[%" and "]"
  size_t sp = 0;
  while (sp < cmd.size() && !isWs(cmd[sp])) ++sp;
  std::string_view name = cmd.substr(0, sp), arg = trimView(cmd.substr(sp));
  if (name == "eval" && !out.eval && !arg.empty()) {
    std::string a(arg.substr(0, arg.find(',')));
    if (a[0] == '#') {
      char* end = nullptr;
      long v = std::strtol(a.c_str() + 1, &end, 10);
      if (end != a.c_str() + 1) out.eval = Eval{true, int(v)};
    } else {
      char* end = nullptr;
      double v = std::strtod(a.c_str(), &end);
      if (end != a.c_str() && std::isfinite(v)) out.eval = Eval{false, int(std::lround(v * 100))};
    }
  } else if (name == "csl" || name == "cal") {
    size_t i = 0;
    while (i < arg.size()) {
      size_t j = arg.find(',', i);
      std::string_view item = trimView(arg.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
      i = j == std::string_view::npos ? arg.size() : j + 1;
      auto isSq = [](std::string_view s) { return s.size() == 2 && s[0] >= 'a' && s[0] <= 'h' && s[1] >= '1' && s[1] <= '8'; };
      if (name == "csl" && item.size() == 3 && isSq(item.substr(1)))
        out.squares.push_back(CbSquare{std::string(item.substr(1)), colorLetter(item[0])});
      else if (name == "cal" && item.size() == 5 && isSq(item.substr(1, 2)) && isSq(item.substr(3)))
        out.arrows.push_back(CbArrow{std::string(item.substr(1, 2)), std::string(item.substr(3)), colorLetter(item[0])});
    }
  }
}

Comment processComment(std::string_view body, bool keepCommands) {
  Comment c;
  // The clock is read whatever `keepCommands` says; the first well-formed `[%clk` wins.
  for (size_t i = body.find("[%clk"); i != std::string_view::npos; i = body.find("[%clk", i + 1)) {
    if (auto clk = matchClock(body, i)) {
      c.clk = clk;
      break;
    }
  }
  std::string text;
  text.reserve(body.size());
  bool pendingSpace = false;
  for (size_t i = 0; i < body.size();) {
    // Every command with a closing bracket is removed from the text; it is parsed only when
    // commands are kept.
    if (body[i] == '[' && i + 1 < body.size() && body[i + 1] == '%') {
      size_t close = body.find(']', i + 2);
      if (close != std::string_view::npos) {
        if (keepCommands) parseCommand(body.substr(i + 2, close - i - 2), c);
        i = close + 1;
        continue;
      }
    }
    if (isWs(body[i])) {
      // Whitespace runs shrink to one space, and a space is written only before a later character,
      // so the text has no leading or trailing space.
      pendingSpace = !text.empty();
      ++i;
      continue;
    }
    if (pendingSpace) text += ' ';
    pendingSpace = false;
    text += body[i++];
  }
  c.text = std::move(text);
  return c;
}

// Each symbol goes to the slot of its class; a later symbol of the same class replaces the earlier
// one.
void applySymbol(PgnNode& n, int nag) {
  switch (nagClass(nag)) {
    case NagClass::Move: n.nag = nag; break;
    case NagClass::Position: n.nag2 = nag; break;
    case NagClass::Other:
      if (!n.cbAnnotations) n.cbAnnotations = CbAnnotations{};
      n.cbAnnotations->nag3 = nag;
      break;
    case NagClass::None: break;
  }
}

// Nesting cap for variations, shared by the game parser and the stream splitter.
constexpr size_t MAX_VARIATION_DEPTH = 1000;

// A token written as a move is: a piece letter or a file first and a rank somewhere, or castling.
// Anything else (stray words, "--") is no attempt at a move.
bool looksLikeMove(std::string_view t) {
  if (t.starts_with("O-O") || t.starts_with("0-0")) return true;
  if (t.size() < 2) return false;
  const char c = t[0];
  if (!(std::string_view("KQRBNP").find(c) != std::string_view::npos || (c >= 'a' && c <= 'h'))) return false;
  return t.find_first_of("12345678") != std::string_view::npos;
}

// One line of play. `parent` is the node the next move follows (-1: the start), `pos` the position
// before that move, `last` the line's latest node, and `beforeLast` the position before it, from
// which a variation on `last` is replayed. `pending` is a comment waiting for the next move.
struct LineState {
  int parent = -1;
  Position pos;
  bool parentMain = true;
  int last = -1;
  Position beforeLast;
  std::optional<std::string> pending;
};

class GameParser {
 public:
  GameParser(const PgnReadOptions& o, PgnGame& g) : options_(o), game_(g) {}

  void run(std::string_view text, size_t i, const Position& start) {
    text_ = text;
    LineState st;
    st.pos = start;
    std::vector<LineState> stack;
    // Children per parent, indexed by parent tempId + 1; slot 0 counts first moves, and each new
    // node pushes its own slot.
    std::vector<int> childCount(1, 0);
    const size_t n = text.size();
    while (i < n) {
      const char c = text[i];
      if (isWs(c)) {
        ++i;
        continue;
      }
      if (c == '{' || c == ';') {
        // A brace comment runs to `}`, a semicolon comment to the line end, and an unclosed one to
        // the end of the text.
        size_t end = c == '{' ? text.find('}', i + 1) : text.find_first_of("\r\n", i + 1);
        if (end == std::string_view::npos) end = n;
        comment(st, stack.empty(), text.substr(i + 1, end - i - 1));
        i = end + 1;
        continue;
      }
      if (c == '(') {
        // A variation needs a move to be a variation of: one opened before the first move would
        // take the whole game off its main line.
        if (stack.size() >= MAX_VARIATION_DEPTH || (stack.empty() && st.last < 0)) {  // broken input
          ++i;
          continue;
        }
        stack.push_back(st);
        LineState v;
        // A variation is an alternative to the line's latest move: same parent, replayed from
        // before it. Opened inside a variation before any move, it branches from that variation's
        // own start.
        if (st.last >= 0) {
          v.parent = game_.nodes[st.last].parentTempId;
          v.pos = st.beforeLast;
        } else {
          v.parent = st.parent;
          v.pos = st.pos;
        }
        v.parentMain = false;
        st = std::move(v);
        ++i;
        continue;
      }
      if (c == ')') {
        // An unmatched `)` is ignored.
        if (!stack.empty()) {
          st = std::move(stack.back());
          stack.pop_back();
        }
        ++i;
        continue;
      }
      // Once moves exist, a `[` outside variations begins the next game's tags and ends this game.
      if (c == '[' && !game_.nodes.empty() && stack.empty()) return;
      if (c == '$') {
        size_t j = i + 1;
        long long v = 0;
        while (j < n && isDigit(text[j])) {
          // Digits past the cap are consumed but no longer added, so a long number cannot
          // overflow.
          if (v < 100000000) v = v * 10 + (text[j] - '0');
          ++j;
        }
        if (j > i + 1 && st.last >= 0) applySymbol(game_.nodes[st.last], int(v));
        i = j;
        continue;
      }
      size_t j = i;
      while (j < n && !endsToken(text[j])) ++j;
      if (j == i) {  // a stray '}' is skipped
        ++i;
        continue;
      }
      std::string_view token = text.substr(i, j - i);
      i = j;
      if (isResultToken(token)) {
        // A result ends the game only outside variations.
        if (stack.empty()) return;
        continue;
      }
      // Strips a move-number prefix such as `12.` or `12...`; a bare number without a dot stays a
      // token.
      size_t k = 0;
      while (k < token.size() && isDigit(token[k])) ++k;
      if (k > 0 && k < token.size() && token[k] == '.') {
        while (k < token.size() && token[k] == '.') ++k;
        token.remove_prefix(k);
      }
      // A token of dots only (`...`) is skipped.
      if (token.find_first_not_of('.') == std::string_view::npos) continue;
      int symbol = 0;
      // Two-character suffixes come first so `!!` is not read as `!`.
      static const std::pair<const char*, int> suffixes[] = {{"!!", 3}, {"??", 4}, {"!?", 5}, {"?!", 6}, {"!", 1}, {"?", 2}};
      for (const auto& [s, v] : suffixes) {
        std::string_view sv(s);
        if (token.size() >= sv.size() && token.substr(token.size() - sv.size()) == sv) {
          symbol = v;
          token.remove_suffix(sv.size());
          break;
        }
      }
      // A symbol written apart from its move (`e4 !`) goes to the latest move.
      if (token.empty()) {
        if (st.last >= 0) applySymbol(game_.nodes[st.last], symbol);
        continue;
      }
      play(st, token, symbol, childCount, size_t(token.data() - text.data()), !stack.empty());
    }
  }

 private:
  void comment(LineState& st, bool topLevel, std::string_view body) {
    Comment c = processComment(body, options_.keepCommands);
    // After a move, the text goes to that move's `commentAfter` and any commands to its
    // annotations.
    if (st.last >= 0) {
      PgnNode& node = game_.nodes[st.last];
      if (!c.text.empty()) appendSpaced(node.commentAfter, c.text);
      // The clock is kept even without `keepCommands`; eval is replaced by a later one, while
      // arrows and squares accumulate.
      bool any = c.clk || (options_.keepCommands && (c.eval || !c.arrows.empty() || !c.squares.empty()));
      if (any) {
        if (!node.cbAnnotations) node.cbAnnotations = CbAnnotations{};
        CbAnnotations& cb = *node.cbAnnotations;
        if (c.clk) cb.clk = c.clk;
        if (options_.keepCommands) {
          if (c.eval) cb.eval = c.eval;
          if (!c.arrows.empty()) {
            if (!cb.arrows) cb.arrows.emplace();
            cb.arrows->insert(cb.arrows->end(), c.arrows.begin(), c.arrows.end());
          }
          if (!c.squares.empty()) {
            if (!cb.squares) cb.squares.emplace();
            cb.squares->insert(cb.squares->end(), c.squares.begin(), c.squares.end());
          }
        }
      }
      return;
    }
    if (c.text.empty()) return;
    // Before the game's first move the text is the game's starting comment; inside a variation
    // before its first move it waits in `pending` and becomes the next move's `commentBefore`.
    if (game_.nodes.empty() && topLevel) appendSpaced(game_.startingComment, c.text);
    else appendSpaced(st.pending, c.text);
  }

  void play(LineState& st, std::string_view token, int symbol, std::vector<int>& childCount, size_t offset,
            bool inVariation) {
    MoveList legal;
    generateLegal(st.pos, legal);
    std::string san;
    // The SAN is read permissively against the legal moves; `san` may come back empty.
    Move m = parseSan(st.pos, token, SanReading::Permissive, legal, &san);
    if (m.isNone()) {
      ++game_.skippedTokens;
      // Only the first failure that looks like a move is recorded; every failure counts as a
      // skipped token.
      if (!game_.illegalMove && looksLikeMove(token)) {
        PgnIllegalMove illegal;
        illegal.token = std::string(token);
        illegal.moveNumber = st.pos.fullmoveNumber();
        illegal.white = st.pos.sideToMove() == WHITE;
        illegal.inVariation = inVariation;
        illegal.nodesBefore = game_.nodes.size();
        // Line and column are found by scanning the text up to the token. A column counts
        // characters: UTF-8 continuation bytes (`10xxxxxx`) are not counted, so `é` in two bytes
        // adds 1.
        for (size_t k = 0; k < offset; ++k) {
          if (text_[k] == '\n') {
            ++illegal.line;
            illegal.column = 1;
          } else if ((static_cast<unsigned char>(text_[k]) & 0xC0) != 0x80) {
            ++illegal.column;  // characters, not the bytes of one
          }
        }
        game_.illegalMove = std::move(illegal);
      }
      return;
    }
    Position next = st.pos;
    next.doMove(m);
    PgnNode node;
    node.tempId = int(game_.nodes.size());
    node.parentTempId = st.parent;
    if (san.empty()) san = moveToSanNoSuffix(st.pos, m, legal);
    node.san = std::move(san);
    node.san += checkSuffix(next);
    node.uci = moveToUci(m);
    node.fenAfter = next.fen4();
    node.keyAfter = next.key();
    node.moveNumber = st.pos.fullmoveNumber();
    node.isWhiteMove = st.pos.sideToMove() == WHITE;
    // Earlier siblings under the same parent decide the order; the first child of a main-line node
    // stays on the main line.
    node.orderIndex = childCount[size_t(st.parent + 1)]++;
    node.isMainLine = st.parentMain && node.orderIndex == 0;
    node.commentBefore = std::move(st.pending);
    st.pending.reset();
    childCount.push_back(0);
    // Kept so a following `(` can replay from before this move.
    st.beforeLast = st.pos;
    st.pos = next;
    st.last = node.tempId;
    st.parent = node.tempId;
    st.parentMain = node.isMainLine;
    game_.nodes.push_back(std::move(node));
    if (symbol) applySymbol(game_.nodes.back(), symbol);
  }

  const PgnReadOptions& options_;
  PgnGame& game_;
  // The whole text, used to place an illegal move.
  std::string_view text_;
};

}  // namespace

namespace {

// A line of the tag section that is bracketed like a tag pair but is not one ("[Opening(\"x\"]"):
// skipped, so that what it holds is not read as moves and the tags after it are still read.
bool isBrokenTagLine(std::string_view line) {
  line = trimView(line);
  return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

}  // namespace

// Accepts only `[Name "value"]` with a word-character name, at least one space and nothing but
// whitespace after `]`. Inside the value `\"` and `\\` are unescaped and other backslash pairs are
// kept as written, so `[Event "A \"B\""]` gives `Event` and `A "B"`.
bool parseTagLine(std::string_view line, std::string* name, std::string* value) {
  size_t i = 0, n = line.size();
  while (i < n && isWs(line[i])) ++i;
  if (i >= n || line[i] != '[') return false;
  ++i;
  size_t nameStart = i;
  while (i < n && isWordChar(line[i])) ++i;
  if (i == nameStart || i >= n || !isWs(line[i])) return false;
  size_t nameEnd = i;
  while (i < n && isWs(line[i])) ++i;
  if (i >= n || line[i] != '"') return false;
  ++i;
  std::string v;
  while (i < n && line[i] != '"') {
    if (line[i] == '\\') {
      // A backslash as the last character cannot be an escape, so the line is rejected.
      if (i + 1 >= n) return false;
      if (line[i + 1] == '"' || line[i + 1] == '\\') v += line[i + 1];
      else {
        v += '\\';
        v += line[i + 1];
      }
      i += 2;
      continue;
    }
    v += line[i++];
  }
  if (i >= n) return false;
  ++i;
  while (i < n && isWs(line[i])) ++i;
  if (i >= n || line[i] != ']') return false;
  ++i;
  while (i < n && isWs(line[i])) ++i;
  if (i != n) return false;
  if (name) name->assign(line.substr(nameStart, nameEnd - nameStart));
  if (value) *value = std::move(v);
  return true;
}

std::optional<PgnGame> readPgnGame(std::string_view text, const PgnReadOptions& options) {
  PgnGame game;
  size_t i = 0;
  const size_t n = text.size();
  std::string name, value;
  // Tag lines end at LF, CR or CR LF; blank lines are skipped, and the first line that is neither
  // a tag nor a broken tag starts the movetext at `i`.
  while (i < n) {
    size_t end = i;
    while (end < n && text[end] != '\n' && text[end] != '\r') ++end;
    std::string_view line = text.substr(i, end - i);
    size_t next = end;
    if (next < n && text[next] == '\r' && next + 1 < n && text[next + 1] == '\n') next += 2;
    else if (next < n) ++next;
    if (trimView(line).empty()) {
      i = next;
      continue;
    }
    if (!parseTagLine(line, &name, &value)) {
      if (!isBrokenTagLine(line)) break;
      i = next;
      continue;
    }
    // A repeated tag keeps its first place but takes the later value.
    bool replaced = false;
    for (auto& h : game.headers)
      if (h.first == name) {
        h.second = value;
        replaced = true;
      }
    if (!replaced) game.headers.emplace_back(name, value);
    i = next;
  }
  const std::string* fenTag = game.header("FEN");
  std::string_view fen = fenTag ? trimView(*fenTag) : std::string_view{};
  // A missing or blank FEN tag means the standard start.
  game.startingFen = fen.empty() ? std::string(START_FEN) : std::string(fen);
  Position start;
  // An unreadable starting FEN is the only reason for no game; movetext that holds no move still
  // yields a game.
  if (!start.setFen(normaliseStartFen(completeFen(game.startingFen)))) return std::nullopt;
  // The reserve is capped at 1024 nodes.
  game.nodes.reserve(std::min<size_t>(1024, text.size() / 6));  // about one move per six bytes
  GameParser(options, game).run(text, i, start);
  return game;
}

PgnStreamReader::PgnStreamReader(PgnReadOptions options, PgnEncoding encoding, Callback onGame)
    : options_(options), encoding_(encoding), onGame_(std::move(onGame)) {}

// Splits a chunk at CR, LF or CR LF, joining a line cut between chunks through `pending_`.
// `lastWasCr_` drops the LF of a CR LF split across two chunks. A line that outgrows
// `MAX_GAME_BYTES` loses the rest of its bytes and marks the game oversized. Nothing is read once
// the callback has stopped the reader.
void PgnStreamReader::feed(const char* data, std::size_t size) {
  size_t start = 0;
  if (size > 0 && data[0] == '\n' && lastWasCr_) start = 1;  // the LF of a CR LF cut by the chunks
  if (size > 0) lastWasCr_ = data[size - 1] == '\r';
  for (size_t i = start; i < size && !stopped_; ++i) {
    char c = data[i];
    if (c != '\n' && c != '\r') continue;
    if (!pending_.empty()) {
      pending_.append(data + start, i - start);
      line(pending_);
      pending_.clear();
    } else {
      line(std::string_view(data + start, i - start));
    }
    if (c == '\r' && i + 1 < size && data[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < size && !stopped_) {
    if (pending_.size() < MAX_GAME_BYTES) pending_.append(data + start, size - start);
    else oversized_ = true;
  }
}

// Must follow the last `feed`: the final partial line and the final game reach the callback only
// here.
void PgnStreamReader::finish() {
  if (!pending_.empty() && !stopped_) {
    line(pending_);
    pending_.clear();
  }
  if (!stopped_) flush();
}

// `lineNumber_` counts every line, and a game's first line is taken when its buffer is empty. A
// byte-order mark is removed from the stream's first line only. Blank lines between games are not
// buffered.
void PgnStreamReader::line(std::string_view l) {
  ++lineNumber_;
  if (game_.empty()) gameFirstLine_ = lineNumber_;
  if (firstLine_) {
    firstLine_ = false;
    if (l.size() >= 3 && l.substr(0, 3) == "\xEF\xBB\xBF") l.remove_prefix(3);
  }
  if (l.empty() && game_.empty()) return;
  std::string name;
  size_t k = 0;
  while (k < l.size() && isWs(l[k])) ++k;
  const bool isTag = k < l.size() && l[k] == '[' && parseTagLine(l, &name, nullptr);
  // A broken tag line is part of a tag section: the current one, or the next game's after a result.
  const bool brokenTag = !isTag && (!inMovetext_ || afterResult_) && isBrokenTagLine(l);
  // A broken tag line after a result starts the next game.
  if (brokenTag && inMovetext_) {
    flush();
    gameFirstLine_ = lineNumber_;
  }
  if (isTag) {
    bool repeated = false;
    for (const auto& t : tagNames_) repeated = repeated || t == name;
    // A tag starts a new game when movetext has been seen or the tag name repeats, so back-to-back
    // tag sections split.
    if (inMovetext_ || repeated) {
      flush();
      gameFirstLine_ = lineNumber_;
    }
    tagNames_.push_back(std::move(name));
  } else if (!inMovetext_ && k < l.size() && !brokenTag) {
    inMovetext_ = true;
  }
  const bool escape = !isTag && !inComment_ && !l.empty() && l[0] == '%';
  // Between games an escape line belongs to neither; kept, it would be read as the next game's text.
  if (escape && afterResult_) return;
  // An oversized game is no longer buffered, but its movetext is still followed so the next game
  // is found; it is then counted as skipped.
  if (!oversized_ && game_.size() + l.size() + 1 > MAX_GAME_BYTES) oversized_ = true;
  if (!oversized_) {
    game_.append(l);
    game_ += '\n';
  }
  if (!isTag && !brokenTag && !escape) movetext(l, std::ptrdiff_t(game_.size()) - std::ptrdiff_t(l.size()) - 1);
}

// Follows comments, variations and results across the lines of a game so that games without tags
// split at their results. `base` is where l starts in game_ (unused once the game is oversized).
void PgnStreamReader::movetext(std::string_view l, std::ptrdiff_t base) {
  // Comments are followed across lines; a `;` ends the rest of the line, and variation depth is
  // counted with the parser's cap.
  size_t i = 0;
  const size_t n = l.size();
  while (i < n && !stopped_) {
    if (inComment_) {
      size_t end = l.find('}', i);
      if (end == std::string_view::npos) return;
      inComment_ = false;
      i = end + 1;
      continue;
    }
    const char c = l[i];
    if (c == ';') return;
    if (c == '{') {
      inComment_ = true;
      ++i;
      continue;
    }
    if (c == '(' || c == ')') {
      if (c == '(' && depth_ < MAX_VARIATION_DEPTH) ++depth_;
      if (c == ')' && depth_ > 0) --depth_;
      ++i;
      continue;
    }
    if (c == '$') {
      ++i;
      while (i < n && isDigit(l[i])) ++i;
      continue;
    }
    if (endsToken(c)) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && !endsToken(l[j])) ++j;
    // Results count only outside variations. After one, the first other token at depth 0 starts
    // the next game. Example: in `1. e4 1-0 1. d4` on one line, `resultEnd_` points just past
    // `1-0`, and ` 1. d4` with its line break becomes the next game's buffer.
    if (depth_ == 0) {
      if (isResultToken(l.substr(i, j - i))) {
        // The game ends here, but only the next move starts another: comments and blank lines
        // after a result, and a tag section, stay with this game as they always have.
        afterResult_ = true;
        resultEnd_ = base + std::ptrdiff_t(j);
      } else if (afterResult_) {
        std::string next;
        if (oversized_) {
          next.assign(l.substr(i));
          next += '\n';
          // With nothing buffered the new game starts at this token, and `base` makes later
          // offsets on this line index the new buffer.
          base = -std::ptrdiff_t(i);
        } else {
          next = game_.substr(size_t(resultEnd_));
          game_.resize(size_t(resultEnd_));
          // Shifts `base` so that offsets in the rest of this line index the new buffer.
          base -= resultEnd_;
        }
        flush();
        // `next` ends with this line's break; its first line may be the tail of an earlier one.
        gameFirstLine_ = lineNumber_ + 1 - int(std::count(next.begin(), next.end(), '\n'));
        game_ = std::move(next);
        inMovetext_ = true;
      }
    }
    i = j;
  }
}

// A buffer of only whitespace yields no game and no count. `countOnly` counts games without
// reading them. Windows-1252 text, given or detected as invalid UTF-8, is converted first. A game
// that cannot be read counts as skipped. A callback returning false stops the reader. Every
// per-game field is reset, while the line count and `stats_` carry on.
void PgnStreamReader::flush() {
  bool content = false;
  for (char c : game_)
    if (!isWs(c)) {
      content = true;
      break;
    }
  if (oversized_) {
    ++stats_.skipped;
  } else if (content && options_.countOnly) {
    ++stats_.games;
  } else if (content) {
    std::optional<PgnGame> game;
    if (encoding_ == PgnEncoding::Windows1252 || (encoding_ == PgnEncoding::Auto && !isValidUtf8(game_)))
      game = readPgnGame(windows1252ToUtf8(game_), options_);
    else
      game = readPgnGame(game_, options_);
    if (!game) {
      ++stats_.skipped;
    } else {
      game->firstLine = gameFirstLine_;
      ++stats_.games;
      if (!onGame_(*game)) stopped_ = true;
    }
  }
  game_.clear();
  tagNames_.clear();
  inMovetext_ = false;
  oversized_ = false;
  inComment_ = false;
  depth_ = 0;
  afterResult_ = false;
  resultEnd_ = 0;
}

}  // namespace vesklar::chess

#include "vesklar/chess/sha256.h"

namespace vesklar::chess {

// Copies only the nodes, converts them, then adds each node's `fenHash`, which the rvalue overload
// leaves unset.
NodeList pgnNodesToList(const PgnGame& game) {
  PgnGame copy;
  copy.nodes = game.nodes;
  NodeList out = pgnNodesToList(std::move(copy));
  for (auto& n : out) n.fenHash = fenHash(n.fen);
  return out;
}

// Ids are the decimal tempIds ("0", "1", ...), and first moves get no parent id. The strings are
// moved out and `game.nodes` ends empty.
NodeList pgnNodesToList(PgnGame&& game) {
  NodeList out;
  out.reserve(game.nodes.size());
  for (auto& p : game.nodes) {
    Node n;
    n.id = std::to_string(p.tempId);
    if (p.parentTempId >= 0) n.parentId = std::to_string(p.parentTempId);
    n.fen = std::move(p.fenAfter);
    n.positionKey = p.keyAfter;
    n.moveSan = std::move(p.san);
    n.moveUci = std::move(p.uci);
    n.moveNumber = p.moveNumber;
    n.isWhiteMove = p.isWhiteMove;
    n.isMainLine = p.isMainLine;
    n.orderIndex = p.orderIndex;
    n.nag = p.nag;
    n.nag2 = p.nag2;
    n.commentBefore = std::move(p.commentBefore);
    n.commentAfter = std::move(p.commentAfter);
    n.cbAnnotations = std::move(p.cbAnnotations);
    out.push_back(std::move(n));
  }
  game.nodes.clear();
  return out;
}

// No starting FEN when the root's four position fields are empty or match the standard start.
// Otherwise the whitespace-separated fields are counted: six or more keep the root's clocks, and
// fewer keep only the four position fields.
std::optional<std::string> gameStartingFen(std::string_view rootFen) {
  const std::string four = fenFourFields(rootFen);
  if (four.empty() || four == fenFourFields(START_FEN)) return std::nullopt;
  size_t count = 0;
  for (size_t i = 0; i < rootFen.size();) {
    while (i < rootFen.size() && isWs(rootFen[i])) ++i;
    if (i >= rootFen.size()) break;
    ++count;
    while (i < rootFen.size() && !isWs(rootFen[i])) ++i;
  }
  // fewer than six fields: the position fields completed with the clocks " 0 1"
  return count < 6 ? completeFen(four) : completeFen(rootFen);
}

}  // namespace vesklar::chess
