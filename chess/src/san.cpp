/*
 * Converts between moves and their text forms: it writes SAN and UCI for a move in a position, and
 * reads SAN (strictly, or loosely with several common deviations) and UCI back into a legal move.
 * Writing SAN relies on the list of legal moves to decide disambiguation, and on a copy of the
 * position with the move played to decide the check suffix. Reading SAN first compares the cleaned
 * text with the SAN of each legal move that ends on the text's last square. In loose mode it then
 * falls back to regex-like matchers. sanEquivalent compares two SAN strings without any position.
 */
#include "vesklar/chess/san.h"

namespace vesklar::chess {

// The table puts p at 1 through k at 6, so the type's numeric value picks the lowercase letter.
char pieceTypeLetter(PieceType t) { return t == NO_PIECE_TYPE ? 0 : " pnbrqk"[t]; }

// Accepts lowercase letters only; an uppercase letter gives NO_PIECE_TYPE.
PieceType pieceTypeFromLetter(char c) {
  switch (c) {
    case 'p': return PAWN;
    case 'n': return KNIGHT;
    case 'b': return BISHOP;
    case 'r': return ROOK;
    case 'q': return QUEEN;
    case 'k': return KING;
    default: return NO_PIECE_TYPE;
  }
}

namespace {

// Uppercase letters in the same order as the table in pieceTypeLetter, indexed by piece type.
const char PIECE_LETTERS[] = " PNBRQK";

// Drops one "=" and the trailing check and annotation marks (`[+#]?[?!]*$`).
std::string stripped(std::string_view s) {
  std::string out(s);
  // Only the first '=' goes, so "e8=Q+" becomes "e8Q+" before the marks are cut.
  if (auto eq = out.find('='); eq != std::string::npos) out.erase(eq, 1);
  // Annotation marks are cut before the check mark because they follow it: "Nf3+!?" loses "!?" and
  // then "+". Only one check mark is cut.
  size_t end = out.size();
  while (end > 0 && (out[end - 1] == '!' || out[end - 1] == '?')) --end;
  if (end > 0 && (out[end - 1] == '+' || out[end - 1] == '#')) --end;
  out.resize(end);
  return out;
}

// Board files a to h.
bool isFile(char c) { return c >= 'a' && c <= 'h'; }
// Ranks 1 to 8 only; the square scan in inferPiece accepts any digit instead.
bool isRank(char c) { return c >= '1' && c <= '8'; }
bool isPieceLetter(char c) {
  switch (c) {
    case 'p': case 'n': case 'b': case 'r': case 'q': case 'k':
    case 'P': case 'N': case 'B': case 'R': case 'Q': case 'K': return true;
    default: return false;
  }
}
bool isPromoLetter(char c) {
  switch (c) {
    case 'q': case 'r': case 'b': case 'n': case 'Q': case 'R': case 'B': case 'N': return true;
    default: return false;
  }
}
// SAN accepts piece letters in either case.
PieceType typeFromLetter(char c) { return pieceTypeFromLetter(char(c | 0x20)); }

// The piece a SAN text speaks of: a file letter is a pawn unless the text holds two squares
// (then any piece), "O" is the king; NO_PIECE_TYPE with `any` for "any piece", else a letter
// that names no piece filters everything out.
struct PieceFilter {
  // When set, every piece type passes and type is ignored.
  bool any = false;
  // The one accepted type when any is false. NO_PIECE_TYPE here accepts only NO_PIECE_TYPE.
  PieceType type = NO_PIECE_TYPE;
  bool accepts(PieceType t) const { return any || t == type; }
};

// Example: "e2e4" starts with a file and has two squares, so any piece passes; "exd5" has only one
// square, so it is read as a pawn.
PieceFilter inferPiece(std::string_view s) {
  // Empty text gives a filter that accepts only NO_PIECE_TYPE.
  if (s.empty()) return {false, NO_PIECE_TYPE};
  char c = s[0];
  if (isFile(c)) {
    // /[a-h]\d.*[a-h]\d/ : two squares somewhere means from-to notation
    for (size_t i = 0; i + 1 < s.size(); ++i) {
      if (isFile(s[i]) && s[i + 1] >= '0' && s[i + 1] <= '9') {
        for (size_t j = i + 2; j + 1 < s.size(); ++j)
          if (isFile(s[j]) && s[j + 1] >= '0' && s[j + 1] <= '9') return {true, NO_PIECE_TYPE};
        // The inner scan runs only after the first square found; the outer loop stops there either
        // way.
        break;
      }
    }
    return {false, PAWN};
  }
  // Castling text, in either case, means the king.
  if (c == 'o' || c == 'O') return {false, KING};
  // "Nf3" gives KNIGHT; a leading letter that names no piece gives NO_PIECE_TYPE.
  return {false, typeFromLetter(c)};
}

struct LooseMatch {
  bool found = false;
  char piece = 0;      // 0 when absent
  std::string from;    // "", one character or a square
  Square to = SQ_NONE;
  char promotion = 0;  // 0 when absent
};

// Tries `x?-?[a-h][1-8][qrbnQRBN]?` at i; on success fills to/promotion.
bool matchTail(std::string_view s, size_t i, LooseMatch& m) {
  // 'x' is tried before '-', so "x-e4" matches but "-xe4" does not.
  if (i < s.size() && s[i] == 'x') ++i;
  if (i < s.size() && s[i] == '-') ++i;
  // The destination needs two characters: a file followed by a rank.
  if (i + 2 > s.size() || !isFile(s[i]) || !isRank(s[i + 1])) return false;
  m.to = makeSquare(s[i] - 'a', s[i + 1] - '1');
  // A promotion letter is optional; its absence does not fail the match.
  m.promotion = (i + 2 < s.size() && isPromoLetter(s[i + 2])) ? s[i + 2] : 0;
  return true;
}

// /([pnbrqkPNBRQK])?([a-h][1-8])x?-?([a-h][1-8])([qrbnQRBN])?/ (first match, JavaScript order)
LooseMatch matchFromTo(std::string_view s) {
  // Start positions are tried left to right, and the piece letter before its absence, as regex
  // backtracking would. Example: "b2b4" first takes 'b' as a piece, fails on '2', then matches
  // from b2 with no piece.
  for (size_t start = 0; start < s.size(); ++start) {
    for (int withPiece = 1; withPiece >= 0; --withPiece) {
      size_t i = start;
      LooseMatch m;
      if (withPiece) {
        if (i >= s.size() || !isPieceLetter(s[i])) continue;
        m.piece = s[i++];
      }
      // The origin must be a full square here; matchLoose handles partial origins.
      if (i + 2 > s.size() || !isFile(s[i]) || !isRank(s[i + 1])) continue;
      m.from = std::string(s.substr(i, 2));
      if (!matchTail(s, i + 2, m)) continue;
      m.found = true;
      return m;
    }
  }
  return {};
}

// /([pnbrqkPNBRQK])?([a-h]?[1-8]?)x?-?([a-h][1-8])([qrbnQRBN])?/
LooseMatch matchLoose(std::string_view s) {
  // Example: "Nbd2" fails the both-parts origin at 'd', then matches the file-only origin "b" to
  // d2. "Nd2" first takes "d2" as the origin, finds no destination, and ends with an empty origin
  // to d2.
  for (size_t start = 0; start < s.size(); ++start) {
    for (int withPiece = 1; withPiece >= 0; --withPiece) {
      size_t i0 = start;
      char piece = 0;
      if (withPiece) {
        if (i0 >= s.size() || !isPieceLetter(s[i0])) continue;
        piece = s[i0++];
      }
      // greedy order of [a-h]?[1-8]?: both, file only, rank only, none
      const int combos[4][2] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
      for (const auto& c : combos) {
        size_t i = i0;
        std::string from;
        if (c[0]) {
          if (i >= s.size() || !isFile(s[i])) continue;
          from += s[i++];
        }
        if (c[1]) {
          if (i >= s.size() || !isRank(s[i])) continue;
          from += s[i++];
        }
        LooseMatch m;
        m.piece = piece;
        m.from = from;
        if (!matchTail(s, i, m)) continue;
        m.found = true;
        return m;
      }
    }
  }
  return {};
}

// Scans from the end, so "e7e8Q" gives e8. SQ_NONE when no file-rank pair occurs, as in castling
// text.
Square lastSquareIn(std::string_view s) {
  for (size_t i = s.size(); i >= 2; --i)
    if (isFile(s[i - 2]) && isRank(s[i - 1])) return makeSquare(s[i - 2] - 'a', s[i - 1] - '1');
  return SQ_NONE;
}

}  // namespace

// Check with no legal reply is mate ("#"); any other check is "+".
const char* checkSuffix(const Position& after) {
  if (!after.inCheck()) return "";
  return countLegal(after) == 0 ? "#" : "+";
}

std::string moveToSanNoSuffix(const Position& pos, Move m, const MoveList& legal) {
  // The null move is written "--".
  if (m.isNull()) return "--";
  // A destination numbered above the origin gives kingside castling.
  if (m.kind() == MK_CASTLING) return m.to() > m.from() ? "O-O" : "O-O-O";
  const Square from = m.from(), to = m.to();
  const PieceType pt = typeOf(pos.pieceOn(from));
  std::string s;
  s.reserve(8);
  if (pt != PAWN) {
    s += PIECE_LETTERS[pt];
    // Counts other legal moves of the same piece type to the same square, and how many of them
    // share this piece's rank or file.
    int ambiguities = 0, sameRank = 0, sameFile = 0;
    for (Move o : legal) {
      if (o.to() != to || o.from() == from || typeOf(pos.pieceOn(o.from())) != pt) continue;
      ++ambiguities;
      if (rankOf(o.from()) == rankOf(from)) ++sameRank;
      if (fileOf(o.from()) == fileOf(from)) ++sameFile;
    }
    // Example: knights on b1 and f1 both reach d2. They share a rank, so the file is added:
    // "Nbd2". Rooks on a1 and a5 both reaching a3 share a file, so the rank is added: "R1a3". When
    // both a rank and a file are shared, the full square is added.
    if (ambiguities) {
      if (sameRank && sameFile) s += squareName(from);
      else if (sameFile) s += char('1' + rankOf(from));
      else s += char('a' + fileOf(from));
    }
  }
  if (pos.isCapture(m)) {
    // A pawn capture names its origin file: "exd5".
    if (pt == PAWN) s += char('a' + fileOf(from));
    s += 'x';
  }
  s += squareName(to);
  // Promotion is written with '=': "e8=Q".
  if (m.kind() == MK_PROMOTION) {
    s += '=';
    s += PIECE_LETTERS[m.promotion()];
  }
  return s;
}

std::string moveToSan(const Position& pos, Move m, const MoveList& legal) {
  // The check suffix needs the position after the move, so the move is played on a copy.
  std::string s = moveToSanNoSuffix(pos, m, legal);
  Position next = pos;
  next.doMove(m);
  return s + checkSuffix(next);
}

std::string moveToSan(const Position& pos, Move m) {
  MoveList legal;
  // Builds the legal list itself; the three-argument form lets callers reuse one list across
  // calls.
  generateLegal(pos, legal);
  return moveToSan(pos, m, legal);
}

std::string moveToUci(Move m) {
  // Null and none moves both write UCI's null move.
  if (m.isNull() || m.isNone()) return "0000";
  std::string s = squareName(m.from()) + squareName(m.to());
  // Promotion letters are lowercase in UCI: "e7e8q".
  if (m.kind() == MK_PROMOTION) s += char(PIECE_LETTERS[m.promotion()] | 0x20);
  return s;
}

Move parseSan(const Position& pos, std::string_view text, SanReading reading, const MoveList& legal,
             std::string* sanNoSuffix) {
  // "--" reads as a null move, refused when the side to move is in check.
  if (text == "--") return pos.inCheck() ? Move::none() : Move::nullMove();
  const std::string clean = stripped(text);
  // Text that was only marks, such as "+" or "!!", names no move.
  if (clean.empty()) return Move::none();

  // Exact SAN: only moves to the text's last square can match it.
  const Square dest = lastSquareIn(clean);
  for (Move m : legal) {
    // Castling moves are compared only when the text starts with 'O'. Every other move must end on
    // the text's last square. clean is non-empty here, so clean[0] exists.
    if (m.kind() == MK_CASTLING ? (clean[0] != 'O') : (m.to() != dest)) continue;
    std::string san = moveToSanNoSuffix(pos, m, legal);
    std::string plain = san;
    // The '=' is dropped to match the stripped text, but the SAN handed back through sanNoSuffix
    // keeps it.
    if (auto eq = plain.find('='); eq != std::string::npos) plain.erase(eq, 1);
    if (plain == clean) {
      if (sanNoSuffix) *sanNoSuffix = std::move(san);
      return m;
    }
  }
  if (reading == SanReading::Strict) return Move::none();

  // Castling written with zeros. Three characters means kingside.
  if (clean == "0-0" || clean == "0-0-0") {
    for (Move m : legal)
      if (m.kind() == MK_CASTLING && (m.to() > m.from()) == (clean.size() == 3)) return m;
    return Move::none();
  }

  // From-to notation is tried first, so "e2e4" keeps its full origin square and is not read as a
  // partial one.
  LooseMatch lm = matchFromTo(clean);
  if (!lm.found) lm = matchLoose(clean);
  // A one-character origin left after the exact pass failed. Example: "Ngf3" when only one knight
  // can reach f3, or "ed5" for exd5.
  const bool overlyDisambiguated = lm.from.size() == 1;
  // An explicit piece letter decides the filter; otherwise it is inferred from the whole text.
  PieceFilter filter = lm.piece ? PieceFilter{false, typeFromLetter(lm.piece)} : inferPiece(clean);
  if (!lm.found) return Move::none();
  for (Move m : legal) {
    const PieceType pt = typeOf(pos.pieceOn(m.from()));
    if (!filter.accepts(pt)) continue;
    const char promo = m.kind() == MK_PROMOTION ? char(PIECE_LETTERS[m.promotion()] | 0x20) : 0;
    // Example: "Nd5" for a knight capture on d5 matches because "Nxd5" without its 'x' equals the
    // text.
    if (lm.from.empty()) {
      // no origin: maybe only the "x" of a capture is missing
      std::string san = moveToSanNoSuffix(pos, m, legal);
      if (auto eq = san.find('='); eq != std::string::npos) san.erase(eq, 1);
      if (auto x = san.find('x'); x != std::string::npos) san.erase(x, 1);
      if (san == clean) return m;
      continue;
    }
    const bool pieceOk = !lm.piece || typeFromLetter(lm.piece) == pt;
    // Promotion letters are compared case-insensitively against the move's lowercase letter.
    const bool promoOk = !lm.promotion || char(lm.promotion | 0x20) == promo;
    // A full origin square must match exactly, as in "e2e4", "Ng1f3" or "g1-f3".
    if (lm.from.size() == 2 && pieceOk && parseSquare(lm.from) == m.from() && lm.to == m.to() && promoOk) return m;
    if (overlyDisambiguated) {
      const std::string sq = squareName(m.from());
      // The single character may be either the origin's file or its rank. Example: "ed5" matches a
      // pawn on e4.
      if (pieceOk && lm.to == m.to() && (lm.from[0] == sq[0] || lm.from[0] == sq[1]) && promoOk) return m;
    }
  }
  return Move::none();
}

Move parseSan(const Position& pos, std::string_view san, SanReading reading) {
  MoveList legal;
  generateLegal(pos, legal);
  return parseSan(pos, san, reading, legal);
}

Move parseUci(const Position& pos, std::string_view uci) {
  // UCI's null move, as moveToUci writes it; like "--", never out of check.
  if (uci == "0000") return pos.inCheck() ? Move::none() : Move::nullMove();
  // UCI text is four characters, or five with a promotion letter.
  if (uci.size() < 4 || uci.size() > 5) return Move::none();
  Square from = parseSquare(uci.substr(0, 2)), to = parseSquare(uci.substr(2, 2));
  if (from == SQ_NONE || to == SQ_NONE) return Move::none();
  PieceType promo = uci.size() == 5 ? typeFromLetter(uci[4]) : NO_PIECE_TYPE;
  // The fifth character must name a knight, bishop, rook or queen, in either case.
  if (uci.size() == 5 && (promo == NO_PIECE_TYPE || promo == PAWN || promo == KING)) return Move::none();
  return findLegal(pos, from, to, promo);
}

// Equal once marks are dropped and whitespace is trimmed, or both are piece moves with the same
// piece and the same rest, where every disambiguation character of played also appears in
// expected. Example: played "Nd2" matches expected "Nbd2", and "Ngf3" matches "Ng1f3", but "Nbd2"
// does not match "Nd2".
bool sanEquivalent(std::string_view played, std::string_view expected) {
  auto clean = [](std::string_view s) {
    std::string out;
    for (char c : s)
      if (c != '!' && c != '?' && c != '+' && c != '#') out += c;
    size_t b = out.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = out.find_last_not_of(" \t\r\n");
    // Marks are dropped anywhere in the text, not only at its end, before the ends are trimmed.
    return out.substr(b, e - b + 1);
  };
  const std::string p = clean(played), e = clean(expected);
  if (p == e) return true;
  struct Parsed {
    char piece;
    std::string dis;
    std::string rest;
  };
  // ^([KQRBN])([a-h])?([1-8])?(x?[a-h][1-8].*)$ with the regex's greedy order
  auto parse = [](const std::string& s, Parsed& out) {
    // Only uppercase piece moves are parsed; differing pawn moves or castling are never
    // equivalent.
    if (s.empty() || std::string_view("KQRBN").find(s[0]) == std::string_view::npos) return false;
    const int combos[4][2] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
    for (const auto& c : combos) {
      size_t i = 1;
      std::string dis;
      if (c[0]) {
        if (i >= s.size() || !isFile(s[i])) continue;
        dis += s[i++];
      }
      if (c[1]) {
        if (i >= s.size() || !isRank(s[i])) continue;
        dis += s[i++];
      }
      size_t j = i;
      if (j < s.size() && s[j] == 'x') ++j;
      if (j + 2 > s.size() || !isFile(s[j]) || !isRank(s[j + 1])) continue;
      // rest starts right after the disambiguation, so it includes any 'x' and the text after the
      // square.
      out = Parsed{s[0], dis, s.substr(i)};
      return true;
    }
    return false;
  };
  Parsed a, b;
  if (!parse(p, a) || !parse(e, b)) return false;
  if (a.piece != b.piece || a.rest != b.rest) return false;
  for (char c : a.dis)
    if (b.dis.find(c) == std::string::npos) return false;
  return true;
}

}  // namespace vesklar::chess
