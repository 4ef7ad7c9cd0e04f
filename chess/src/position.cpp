/*
 * Represents a chess position as a square array, bitboards per piece type (slot 0 holds all
 * pieces) and per colour, the side to move, castling rights, an en-passant square and move
 * counters. A Zobrist key is kept in step with the board. addPiece, removePiece and movePiece
 * update it incrementally, doMove applies moves through them, and refresh rebuilds it after setFen
 * loads a board. The key leaves out en passant; keyWithEp adds it only when an en-passant capture
 * is legal. keyOfWrittenFen computes the same key straight from FEN text.
 */
#include "vesklar/chess/position.h"

#include <algorithm>
#include <cstring>

#include "vesklar/chess/fen.h"
#include "vesklar/chess/movegen.h"

namespace vesklar::chess {

namespace {

// castling holds one key for each of the 16 combinations of rights, so a position hashes its whole
// rights mask with a single XOR.
struct ZobristTable {
  Key pieces[16][64];
  Key side;
  Key castling[16];
  Key ep[8];
  ZobristTable() {
    std::uint64_t s = 0x9E3779B97F4A7C15ULL;
    auto next = [&s]() {  // splitmix64: fixed keys, the same on every platform
      std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      return z ^ (z >> 31);
    };
    for (auto& p : pieces)
      for (auto& k : p) k = next();
    side = next();
    Key single[4];
    for (auto& k : single) k = next();
    // Each combination is the XOR of the single keys for its set bits. doMove XORs out the old
    // mask's key and XORs in the new one.
    for (int r = 0; r < 16; ++r) {
      castling[r] = 0;
      for (int i = 0; i < 4; ++i)
        if (r & (1 << i)) castling[r] ^= single[i];
    }
    for (auto& k : ep) k = next();
  }
};

// Built once on first use as a function-local static, and shared by every position.
const ZobristTable& Z() {
  static const ZobristTable table;
  return table;
}

// Rights lost when a piece leaves or arrives on a square.
constexpr int castlingMask(Square s) {
  // Both ends of a move are checked, so moving a king or rook, or capturing a rook on its corner,
  // clears the matching rights.
  switch (s) {
    case 0: return WHITE_OOO;
    case 4: return WHITE_OO | WHITE_OOO;
    case 7: return WHITE_OO;
    case 56: return BLACK_OOO;
    case 60: return BLACK_OO | BLACK_OOO;
    case 63: return BLACK_OO;
    default: return 0;
  }
}

// Parses the leading integer of a field the way the FEN check reads it (sign, then digits).
int leadingInt(std::string_view s, int fallback) {
  size_t i = 0;
  bool neg = false;
  // Examples: "+12" gives 12, "-3" gives -3, and "x" or "" give fallback. A very long run of
  // digits stops at 999,999,999.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return fallback;
  // Clocks of any length validate; they are held at 999,999,999 so that the int they become, and
  // the moves counted on from there, never overflow.
  constexpr long long kMost = 999999999;
  long long v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = std::min(kMost, v * 10 + (s[i++] - '0'));
  return int(neg ? -v : v);
}

}  // namespace

namespace zobrist {
Key piece(Piece p, Square s) { return Z().pieces[p][s]; }
Key side() { return Z().side; }
Key castling(int rights) { return Z().castling[rights]; }
Key enPassant(int file) { return Z().ep[file]; }
}  // namespace zobrist

// Hashes only the placement, side and castling fields, without building a Position. The ranks must
// fill exactly eight files each and end at the first space. A malformed field gives nullopt.
std::optional<Key> keyOfWrittenFen(std::string_view fen) {
  Key key = 0;
  std::size_t i = 0;
  Piece board[64];
  std::fill(std::begin(board), std::end(board), NO_PIECE);
  for (int rank = 7, file = 0;; ++i) {
    if (i >= fen.size()) return std::nullopt;
    const char c = fen[i];
    if (c == ' ') {
      // A space is accepted only after the last rank has been filled exactly, so a missing or
      // short rank fails here.
      if (rank != 0 || file != 8) return std::nullopt;
      break;
    }
    if (c == '/') {
      if (file != 8 || rank == 0) return std::nullopt;
      --rank;
      file = 0;
    } else if (c >= '1' && c <= '8') {
      file += c - '0';
      if (file > 8) return std::nullopt;
    } else {
      const Piece p = pieceFromChar(c);
      if (p == NO_PIECE || file > 7) return std::nullopt;
      board[makeSquare(file, rank)] = p;
      key ^= zobrist::piece(p, makeSquare(file, rank));
      ++file;
    }
  }
  ++i;
  // The side field must be a single 'w' or 'b' followed by a space.
  if (i + 1 >= fen.size() || (fen[i] != 'w' && fen[i] != 'b') || fen[i + 1] != ' ') return std::nullopt;
  if (fen[i] == 'b') key ^= zobrist::side();
  int castling = 0;
  for (i += 2; i < fen.size() && fen[i] != ' '; ++i) {
    switch (fen[i]) {
      case 'K': castling |= WHITE_OO; break;
      case 'Q': castling |= WHITE_OOO; break;
      case 'k': castling |= BLACK_OO; break;
      case 'q': castling |= BLACK_OOO; break;
      case '-': break;
      default: return std::nullopt;
    }
  }
  // As Position::refresh(): rights need the king and the rook on their original squares.
  if (board[4] != W_KING) castling &= ~(WHITE_OO | WHITE_OOO);
  if (board[7] != W_ROOK) castling &= ~WHITE_OO;
  if (board[0] != W_ROOK) castling &= ~WHITE_OOO;
  if (board[60] != B_KING) castling &= ~(BLACK_OO | BLACK_OOO);
  if (board[63] != B_ROOK) castling &= ~BLACK_OO;
  if (board[56] != B_ROOK) castling &= ~BLACK_OOO;
  // No en-passant term is added, which matches key_, the key that leaves en passant out.
  return key ^ zobrist::castling(castling);
}

std::string squareName(Square s) {
  if (s < 0 || s >= 64) return "-";
  return std::string{char('a' + fileOf(s)), char('1' + rankOf(s))};
}

// Anything other than a lowercase file a–h followed by a rank 1–8 gives SQ_NONE, including
// uppercase letters and extra characters.
Square parseSquare(std::string_view t) {
  if (t.size() != 2 || t[0] < 'a' || t[0] > 'h' || t[1] < '1' || t[1] > '8') return SQ_NONE;
  return makeSquare(t[0] - 'a', t[1] - '1');
}

// A piece value indexes a 16-character table, and values with no letter come back as a space.
char pieceChar(Piece p) {
  static const char chars[] = " PNBRQK  pnbrqk ";
  return chars[p];
}

Piece pieceFromChar(char c) {
  switch (c) {
    case 'P': return W_PAWN;
    case 'N': return W_KNIGHT;
    case 'B': return W_BISHOP;
    case 'R': return W_ROOK;
    case 'Q': return W_QUEEN;
    case 'K': return W_KING;
    case 'p': return B_PAWN;
    case 'n': return B_KNIGHT;
    case 'b': return B_BISHOP;
    case 'r': return B_ROOK;
    case 'q': return B_QUEEN;
    case 'k': return B_KING;
    default: return NO_PIECE;
  }
}

namespace {
// Parsed once, so later default constructions only copy it.
const Position& standardStart() {
  static const Position start = [] {
    Position p(Position::Empty{});
    p.setFen(START_FEN);
    return p;
  }();
  return start;
}
}  // namespace

// Readers make many positions: copying the parsed start is much cheaper than parsing it again.
Position::Position() { *this = standardStart(); }

// Gives an empty board with White to move, no rights and move number 1.
Position::Position(Empty) { clear(); }

// Every constructor reaches this point, so bitboards::init() has run before any attack lookup in
// this file.
void Position::clear() {
  bitboards::init();
  std::memset(byType_, 0, sizeof byType_);
  std::memset(byColor_, 0, sizeof byColor_);
  std::memset(board_, 0, sizeof board_);
  side_ = WHITE;
  castling_ = 0;
  ep_ = SQ_NONE;
  rule50_ = 0;
  fullmove_ = 1;
  key_ = 0;
  checkers_ = pinned_ = 0;
}

// Expects s to be empty; put() clears the square first. The key is updated here, so every
// placement goes through this or refresh().
void Position::addPiece(Square s, Piece p) {
  board_[s] = std::uint8_t(p);
  byType_[0] |= bb(s);
  byType_[typeOf(p)] |= bb(s);
  byColor_[colorOf(p)] |= bb(s);
  key_ ^= zobrist::piece(p, s);
}

void Position::removePiece(Square s) {
  Piece p = pieceOn(s);
  board_[s] = NO_PIECE;
  byType_[0] &= ~bb(s);
  byType_[typeOf(p)] &= ~bb(s);
  byColor_[colorOf(p)] &= ~bb(s);
  key_ ^= zobrist::piece(p, s);
}

// XOR toggles both bits at once. The target must be empty, which is why doMove removes a captured
// piece first.
void Position::movePiece(Square from, Square to) {
  Piece p = pieceOn(from);
  Bitboard fromTo = bb(from) | bb(to);
  board_[from] = NO_PIECE;
  board_[to] = std::uint8_t(p);
  byType_[0] ^= fromTo;
  byType_[typeOf(p)] ^= fromTo;
  byColor_[colorOf(p)] ^= fromTo;
  key_ ^= zobrist::piece(p, from) ^ zobrist::piece(p, to);
}

void Position::put(Square s, Piece p) {
  if (pieceOn(s) != NO_PIECE) removePiece(s);
  if (p != NO_PIECE) addPiece(s, p);
}

void Position::remove(Square s) {
  if (pieceOn(s) != NO_PIECE) removePiece(s);
}

// Does not touch the key or check data; refresh() must follow for them to match.
void Position::setState(Color side, int castling, Square ep, int rule50, int fullmove) {
  side_ = side;
  castling_ = castling;
  ep_ = ep;
  rule50_ = rule50;
  fullmove_ = fullmove;
}

// Brings the state into line with the board: it drops castling rights and an en-passant square
// that the board cannot support, then rebuilds the key from scratch and recomputes checks and
// pins.
void Position::refresh() {
  // Castling rights need the king and the rook on their original squares.
  if (pieceOn(4) != W_KING) castling_ &= ~(WHITE_OO | WHITE_OOO);
  if (pieceOn(7) != W_ROOK) castling_ &= ~WHITE_OO;
  if (pieceOn(0) != W_ROOK) castling_ &= ~WHITE_OOO;
  if (pieceOn(60) != B_KING) castling_ &= ~(BLACK_OO | BLACK_OOO);
  if (pieceOn(63) != B_ROOK) castling_ &= ~BLACK_OO;
  if (pieceOn(56) != B_ROOK) castling_ &= ~BLACK_OOO;
  // An en-passant square only matters behind a pawn that has just made its double step.
  if (ep_ != SQ_NONE) {
    Color us = side_, them = ~us;
    Square pushed = ep_ + (us == WHITE ? -8 : 8);
    // For White to move, the square must lie on rank index 5, with a black pawn just beyond it,
    // the square itself empty, and a white pawn able to capture onto it.
    bool plausible = rankOf(ep_) == (us == WHITE ? 5 : 2) && pieceOn(pushed) == makePiece(them, PAWN) &&
                     pieceOn(ep_) == NO_PIECE && (pawnAttacks(them, ep_) & pieces(us, PAWN));
    if (!plausible) ep_ = SQ_NONE;
  }
  key_ = 0;
  for (Bitboard b = pieces(); b;) {
    Square s = popLsb(b);
    key_ ^= zobrist::piece(pieceOn(s), s);
  }
  if (side_ == BLACK) key_ ^= zobrist::side();
  key_ ^= zobrist::castling(castling_);
  updateCheckInfo();
}

bool Position::setFen(std::string_view fen) {
  // Validation runs before clear(), so a rejected FEN leaves the position as it was.
  if (!validateFen(fen).ok) return false;
  clear();
  // Split as validateFen split it: it checked these six fields.
  const auto fields = splitFenFields(fen);
  int file = 0, rank = 7;
  for (char c : fields[0]) {
    if (c == '/') {
      file = 0;
      --rank;
    } else if (c >= '0' && c <= '9') {
      file += c - '0';
    } else {
      addPiece(makeSquare(file, rank), pieceFromChar(c));
      ++file;
    }
  }
  Color side = fields[1] == "w" ? WHITE : BLACK;
  int castling = 0;
  for (char c : fields[2]) {
    if (c == 'K') castling |= WHITE_OO;
    if (c == 'Q') castling |= WHITE_OOO;
    if (c == 'k') castling |= BLACK_OO;
    if (c == 'q') castling |= BLACK_OOO;
  }
  setState(side, castling, parseSquare(fields[3]), leadingInt(fields[4], 0), leadingInt(fields[5], 1));
  refresh();
  return true;
}

// checkers_ holds the enemy pieces that attack our king. pinned_ holds our pieces that stand alone
// between the king and an enemy slider.
void Position::updateCheckInfo() {
  Color us = side_, them = ~us;
  if (!pieces(us, KING)) {  // only while editing
    checkers_ = pinned_ = 0;
    return;
  }
  Square ksq = kingSquare(us);
  checkers_ = attackersTo(ksq, pieces()) & pieces(them);
  pinned_ = 0;
  // Enemy rooks, bishops and queens lined up with the king on an empty board are possible pinners,
  // checked one by one below.
  Bitboard snipers = ((rookAttacks(ksq, 0) & (pieces(ROOK) | pieces(QUEEN))) |
                      (bishopAttacks(ksq, 0) & (pieces(BISHOP) | pieces(QUEEN)))) &
                     pieces(them);
  while (snipers) {
    Square s = popLsb(snipers);
    Bitboard b = betweenBB(ksq, s) & pieces() & ~bb(s);
    // A pin needs exactly one piece in between, and it must be ours. With none in between the
    // slider gives check, which checkers_ already covers.
    if (b && !moreThanOne(b) && (b & pieces(us))) pinned_ |= b;
  }
}

// Castling, promotion and en passant are played on a copy. Other moves are tested directly for
// pawn and knight checks and for slider checks from the new occupancy, which also catches
// discovered checks from a king move.
bool Position::givesCheck(Move m) const {
  if (m.isNull()) return false;
  if (m.kind() != MK_NORMAL) {  // castling rook, promoted piece, captured pawn's square: rare, so make it
    Position next = *this;
    next.doMove(m);
    return next.inCheck();
  }
  const Color us = side_;
  const Square ksq = kingSquare(~us), from = m.from(), to = m.to();
  const PieceType moved = typeOf(pieceOn(from));
  if (moved == PAWN && (pawnAttacks(us, to) & bb(ksq))) return true;
  if (moved == KNIGHT && (knightAttacks(to) & bb(ksq))) return true;
  // Sliders after the move, the moved one included: direct and discovered checks alike.
  const Bitboard occupied = (pieces() ^ bb(from)) | bb(to);
  // The moved piece is removed from its old square and added on its new one only if it slides in
  // that direction.
  Bitboard straight = (pieces(us, ROOK) | pieces(us, QUEEN)) & ~bb(from);
  Bitboard diagonal = (pieces(us, BISHOP) | pieces(us, QUEEN)) & ~bb(from);
  if (moved == ROOK || moved == QUEEN) straight |= bb(to);
  if (moved == BISHOP || moved == QUEEN) diagonal |= bb(to);
  return (rookAttacks(ksq, occupied) & straight) || (bishopAttacks(ksq, occupied) & diagonal);
}

// Returns attackers of both colours. The occ argument lets callers test occupancies that differ
// from the current board.
Bitboard Position::attackersTo(Square s, Bitboard occ) const {
  return (pawnAttacks(BLACK, s) & pieces(WHITE, PAWN)) | (pawnAttacks(WHITE, s) & pieces(BLACK, PAWN)) |
         (knightAttacks(s) & pieces(KNIGHT)) | (kingAttacks(s) & pieces(KING)) |
         (rookAttacks(s, occ) & (pieces(ROOK) | pieces(QUEEN))) |
         (bishopAttacks(s, occ) & (pieces(BISHOP) | pieces(QUEEN)));
}

bool Position::attacked(Square s, Color by, Bitboard occ) const {
  // A pawn of colour by attacks s exactly when a pawn of the other colour standing on s would
  // attack its square.
  return (pawnAttacks(~by, s) & pieces(by, PAWN)) || (knightAttacks(s) & pieces(by, KNIGHT)) ||
         (kingAttacks(s) & pieces(by, KING)) ||
         (rookAttacks(s, occ) & (pieces(by, ROOK) | pieces(by, QUEEN))) ||
         (bishopAttacks(s, occ) & (pieces(by, BISHOP) | pieces(by, QUEEN)));
}

// Returns the en-passant square only when some pawn can legally capture there. The test lifts the
// capturing and the captured pawn and puts the capturer on the target square, which catches pins
// along the rank.
Square Position::legalEpSquare() const {
  if (ep_ == SQ_NONE || !pieces(side_, KING)) return SQ_NONE;
  Color us = side_, them = ~us;
  Square ksq = kingSquare(us);
  Square capsq = ep_ + (us == WHITE ? -8 : 8);
  for (Bitboard b = pawnAttacks(them, ep_) & pieces(us, PAWN); b;) {
    Square from = popLsb(b);
    Bitboard occ = (pieces() ^ bb(from) ^ bb(capsq)) | bb(ep_);
    // The captured pawn is masked out because it is still in pieces(them), even though it has left
    // occ.
    if (!(attackersTo(ksq, occ) & pieces(them) & ~bb(capsq))) return ep_;
  }
  return SQ_NONE;
}

// Positions that differ only by an en-passant square that cannot be used hash the same.
Key Position::keyWithEp() const {
  Square ep = legalEpSquare();
  return ep == SQ_NONE ? key_ : key_ ^ zobrist::enPassant(fileOf(ep));
}

// Applies a legal move. The counters advance before the move; rule50_ is reset by captures and
// pawn moves, and fullmove_ advances after Black's move. A null move only passes the turn.
void Position::doMove(Move m) {
  Color us = side_, them = ~us;
  ++rule50_;
  if (us == BLACK) ++fullmove_;
  ep_ = SQ_NONE;
  if (m.isNull()) {
    side_ = them;
    key_ ^= zobrist::side();
    updateCheckInfo();
    return;
  }
  Square from = m.from(), to = m.to();
  Piece pc = pieceOn(from);
  // The old rights are XORed out here and the new ones XORed in after the masks are applied below.
  key_ ^= zobrist::castling(castling_);
  if (m.kind() == MK_CASTLING) {
    bool kingSide = to > from;
    // The move carries the king's squares. Example: a king going from 4 to 6 moves its rook from 7
    // to 5.
    Square rookFrom = kingSide ? from + 3 : from - 4, rookTo = kingSide ? from + 1 : from - 1;
    movePiece(from, to);
    movePiece(rookFrom, rookTo);
  } else {
    if (m.kind() == MK_EN_PASSANT) {
      removePiece(to + (us == WHITE ? -8 : 8));
      rule50_ = 0;
    } else if (pieceOn(to) != NO_PIECE) {
      removePiece(to);
      rule50_ = 0;
    }
    movePiece(from, to);
    if (typeOf(pc) == PAWN) {
      rule50_ = 0;
      // A double step sets the en-passant square only when an enemy pawn stands beside the target
      // square, so a square no pawn can use is not created.
      if ((to ^ from) == 16 && (pawnAttacks(us, from + (us == WHITE ? 8 : -8)) & pieces(them, PAWN)))
        ep_ = from + (us == WHITE ? 8 : -8);
      else if (m.kind() == MK_PROMOTION) {
        removePiece(to);
        addPiece(to, makePiece(us, m.promotion()));
      }
    }
  }
  castling_ &= ~(castlingMask(from) | castlingMask(to));
  key_ ^= zobrist::castling(castling_);
  side_ = them;
  key_ ^= zobrist::side();
  updateCheckInfo();
}

// Writes placement, side, castling and en passant. En passant is written only when legalEpSquare()
// allows a capture, so it agrees with keyWithEp().
std::string Position::fen4() const {
  // Written into a fixed buffer: this runs once per move read from a PGN file.
  char buf[96];
  char* p = buf;
  for (int r = 7; r >= 0; --r) {
    int empty = 0;
    for (int f = 0; f < 8; ++f) {
      Piece pc = pieceOn(makeSquare(f, r));
      if (pc == NO_PIECE) {
        ++empty;
        continue;
      }
      if (empty) *p++ = char('0' + empty);
      empty = 0;
      *p++ = pieceChar(pc);
    }
    if (empty) *p++ = char('0' + empty);
    if (r) *p++ = '/';
  }
  *p++ = ' ';
  *p++ = side_ == WHITE ? 'w' : 'b';
  *p++ = ' ';
  if (!castling_) *p++ = '-';
  if (castling_ & WHITE_OO) *p++ = 'K';
  if (castling_ & WHITE_OOO) *p++ = 'Q';
  if (castling_ & BLACK_OO) *p++ = 'k';
  if (castling_ & BLACK_OOO) *p++ = 'q';
  *p++ = ' ';
  // For example, after 1.e4 with no black pawn on d4 or f4, doMove set no square, so "-" is
  // written.
  Square ep = legalEpSquare();
  if (ep == SQ_NONE) {
    *p++ = '-';
  } else {
    *p++ = char('a' + fileOf(ep));
    *p++ = char('1' + rankOf(ep));
  }
  return std::string(buf, size_t(p - buf));
}

// Adds the halfmove clock and fullmove number to the four fields.
std::string Position::fen() const {
  return fen4() + ' ' + std::to_string(rule50_) + ' ' + std::to_string(fullmove_);
}

}  // namespace vesklar::chess
