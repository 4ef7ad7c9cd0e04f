/*
 * Generates only legal moves, without playing each move to test it. Pins limit a pinned piece to
 * the line through its king, and a single check limits non-king moves to the `target` squares.
 * King steps are tested against enemy attacks with the king removed, and a double check leaves
 * only king moves. En passant is tested by rebuilding the occupancy after the capture. `findLegal`
 * looks up one move in this list, and `perft` counts leaf positions by playing every generated
 * move to a given depth.
 */
#include "vesklar/chess/movegen.h"

#include <initializer_list>

namespace vesklar::chess {

namespace {

// One rank toward the opponent: up the board for White, down for Black.
template <Color Us>
constexpr Bitboard shiftUp(Bitboard b) {
  return Us == WHITE ? b << 8 : b >> 8;
}

// Each promotion square yields four moves, queen first.
inline void addPromotions(MoveList& list, Square from, Square to) {
  list.push(Move(from, to, MK_PROMOTION, QUEEN));
  list.push(Move(from, to, MK_PROMOTION, ROOK));
  list.push(Move(from, to, MK_PROMOTION, BISHOP));
  list.push(Move(from, to, MK_PROMOTION, KNIGHT));
}

template <Color Us>
void generatePawnMoves(const Position& pos, MoveList& list, Bitboard target, Square ksq) {
  constexpr Color Them = ~Us;
  constexpr int Up = Us == WHITE ? 8 : -8;
  // Pawns on `Rank7` promote on their next step. `Rank3` is where a single push from the starting
  // rank lands, so only those pushes may continue as double pushes.
  constexpr Bitboard Rank7 = Us == WHITE ? rankBB(6) : rankBB(1);
  constexpr Bitboard Rank3 = Us == WHITE ? rankBB(2) : rankBB(5);
  const Bitboard pinned = pos.pinned();
  const Bitboard empty = ~pos.pieces();
  // The enemy king is never a capture target.
  const Bitboard enemies = pos.pieces(Them) & ~pos.pieces(Them, KING);
  const Bitboard pawns = pos.pieces(Us, PAWN);

  // A pawn that is not pinned may move freely; a pinned one only along the line through its king
  // and itself.
  auto allowed = [&](Square from, Square to) { return !(pinned & bb(from)) || (lineBB(ksq, from) & bb(to)); };

  // Two passes, so `promoting` holds for every pawn of a pass: first the pawns that do not
  // promote, then those that do.
  for (Bitboard movers : {pawns & ~Rank7, pawns & Rank7}) {
    const bool promoting = movers & Rank7;
    Bitboard single = shiftUp<Us>(movers) & empty;
    // Double pushes are built from single pushes before `target` is applied, since the square
    // passed over need only be empty.
    Bitboard dbl = promoting ? 0 : shiftUp<Us>(single & Rank3) & empty;
    single &= target;
    dbl &= target;
    // The pawn on the edge file is dropped first so the one-file shift cannot wrap onto the far
    // file. Example: a white pawn on b2 (9) moves up to b3 (17), and `>> 1` gives a3 (16); then
    // from = 16 - 8 + 1 = 9.
    Bitboard capL = shiftUp<Us>(movers & ~fileBB(0)) >> 1 & enemies & target;
    Bitboard capR = shiftUp<Us>(movers & ~fileBB(7)) << 1 & enemies & target;
    while (single) {
      Square to = popLsb(single), from = to - Up;
      if (!allowed(from, to)) continue;
      if (promoting) addPromotions(list, from, to);
      else list.push(Move(from, to));
    }
    while (dbl) {
      Square to = popLsb(dbl), from = to - 2 * Up;
      if (allowed(from, to)) list.push(Move(from, to));
    }
    while (capL) {
      Square to = popLsb(capL), from = to - Up + 1;
      if (!allowed(from, to)) continue;
      if (promoting) addPromotions(list, from, to);
      else list.push(Move(from, to));
    }
    while (capR) {
      Square to = popLsb(capR), from = to - Up - 1;
      if (!allowed(from, to)) continue;
      if (promoting) addPromotions(list, from, to);
      else list.push(Move(from, to));
    }
  }

  // En passant: rare, so it gets the full test (it can expose the king along the rank).
  const Square ep = pos.epSquare();
  if (ep != SQ_NONE) {
    const Square capsq = ep - Up;
    // Our pawns able to take on `ep` stand where an enemy pawn on `ep` would attack.
    for (Bitboard b = pawnAttacks(Them, ep) & pawns; b;) {
      Square from = popLsb(b);
      // The board after the capture: mover and captured pawn removed, `ep` filled. It catches rank
      // pins and checks that the capture leaves open, so `target` is not applied here.
      Bitboard occ = (pos.pieces() ^ bb(from) ^ bb(capsq)) | bb(ep);
      if (!(pos.attackersTo(ksq, occ) & pos.pieces(Them) & ~bb(capsq))) list.push(Move(from, ep, MK_EN_PASSANT));
    }
  }
}

template <Color Us>
void generate(const Position& pos, MoveList& list) {
  constexpr Color Them = ~Us;
  const Square ksq = pos.kingSquare(Us);
  const Bitboard occ = pos.pieces();
  // Squares a piece may land on: anything but our own pieces and the enemy king.
  const Bitboard notOwn = ~pos.pieces(Us) & ~pos.pieces(Them, KING);
  const Bitboard checkers = pos.checkers();

  // King steps: tested with the king lifted off the board so it cannot hide behind itself.
  for (Bitboard b = kingAttacks(ksq) & notOwn; b;) {
    Square to = popLsb(b);
    // With the king still on the board, squares behind it on a checking slider's line would look
    // shielded.
    if (!pos.attacked(to, Them, occ ^ bb(ksq))) list.push(Move(ksq, to));
  }
  // In double check only the king can move.
  if (moreThanOne(checkers)) return;

  // In single check other pieces may only move to the squares `betweenBB` gives for king and
  // checker; without check every square in `notOwn` is allowed.
  const Bitboard target = notOwn & (checkers ? betweenBB(ksq, lsb(checkers)) : ~Bitboard(0));
  const Bitboard pinned = pos.pinned();

  generatePawnMoves<Us>(pos, list, target, ksq);

  // A pinned knight can never stay on its pin line, so it never moves.
  for (Bitboard b = pos.pieces(Us, KNIGHT) & ~pinned; b;) {
    Square from = popLsb(b);
    for (Bitboard t = knightAttacks(from) & target; t;) list.push(Move(from, popLsb(t)));
  }
  // Queens pass through this diagonal loop and the straight loop below.
  for (Bitboard b = pos.pieces(Us, BISHOP) | pos.pieces(Us, QUEEN); b;) {
    Square from = popLsb(b);
    Bitboard t = bishopAttacks(from, occ) & target;
    if (pinned & bb(from)) t &= lineBB(ksq, from);
    while (t) list.push(Move(from, popLsb(t)));
  }
  for (Bitboard b = pos.pieces(Us, ROOK) | pos.pieces(Us, QUEEN); b;) {
    Square from = popLsb(b);
    Bitboard t = rookAttacks(from, occ) & target;
    if (pinned & bb(from)) t &= lineBB(ksq, from);
    while (t) list.push(Move(from, popLsb(t)));
  }

  // Castling is never allowed while in check.
  if (checkers) return;
  const int rights = pos.castlingRights();
  constexpr int OO = Us == WHITE ? WHITE_OO : BLACK_OO;
  constexpr int OOO = Us == WHITE ? WHITE_OOO : BLACK_OOO;
  // The king's home square: e1 is 4, e8 is 60.
  constexpr Square E = Us == WHITE ? 4 : 60;
  // Kingside needs the two squares next to the king empty and unattacked; the king's own square
  // was cleared by the check test above.
  if ((rights & OO) && ksq == E && !(occ & (bb(E + 1) | bb(E + 2))) && !pos.attacked(E + 1, Them, occ) &&
      !pos.attacked(E + 2, Them, occ))
    list.push(Move(E, E + 2, MK_CASTLING));
  // Queenside needs three empty squares, but only the two the king crosses or lands on must be
  // unattacked.
  if ((rights & OOO) && ksq == E && !(occ & (bb(E - 1) | bb(E - 2) | bb(E - 3))) &&
      !pos.attacked(E - 1, Them, occ) && !pos.attacked(E - 2, Them, occ))
    list.push(Move(E, E - 2, MK_CASTLING));
}

}  // namespace

void generateLegal(const Position& pos, MoveList& list) {
  list.count = 0;
  // A side without a king gets an empty list.
  if (!pos.pieces(pos.sideToMove(), KING)) return;
  if (pos.sideToMove() == WHITE) generate<WHITE>(pos, list);
  else generate<BLACK>(pos, list);
}

// A linear search of the legal moves that also compares the promotion piece; `Move::none()` when
// nothing fits.
Move findLegal(const Position& pos, Square from, Square to, PieceType promotion) {
  MoveList list;
  generateLegal(pos, list);
  for (Move m : list)
    if (m.from() == from && m.to() == to && m.promotion() == promotion) return m;
  return Move::none();
}

// Counts leaf positions: depth 0 counts the position itself, and depth 1 counts the list without
// playing its moves.
std::uint64_t perft(const Position& pos, int depth) {
  if (depth <= 0) return 1;
  MoveList list;
  generateLegal(pos, list);
  if (depth == 1) return std::uint64_t(list.size());
  std::uint64_t nodes = 0;
  for (Move m : list) {
    Position next = pos;
    next.doMove(m);
    nodes += perft(next, depth - 1);
  }
  return nodes;
}

}  // namespace vesklar::chess
