/*
 * Builds the lookup tables for pawn, knight and king attacks, for sliding attacks found through
 * magic multipliers, and for the squares between and on the line through two squares. init fills
 * one zeroed Tables block and publishes it through `tables` only at the end. initMagics uses slide
 * to enumerate every relevant occupancy per square, then searches for a multiplier under which
 * every occupancy lands on a slot holding its correct attack set.
 */
#include "vesklar/chess/bitboard.h"

#include <cstdlib>
#include <initializer_list>

namespace vesklar::chess::bitboards {

Tables* tables = nullptr;

namespace {

// xorshift64*: the magic search only needs a fixed, fast sequence.
struct Prng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 2685821657736338717ULL;
  }
  // ANDing three draws leaves few bits set, the kind of candidate magic that tends to work.
  std::uint64_t sparse() { return next() & next() & next(); }
};

// Each ray includes the first occupied square it meets, so blockers count as attacked.
Bitboard slide(const int dirs[4][2], Square sq, Bitboard occ) {
  Bitboard attacks = 0;
  for (int d = 0; d < 4; ++d) {
    int f = fileOf(sq) + dirs[d][0], r = rankOf(sq) + dirs[d][1];
    while (f >= 0 && f < 8 && r >= 0 && r < 8) {
      Square s = makeSquare(f, r);
      attacks |= bb(s);
      if (occ & bb(s)) break;
      f += dirs[d][0];
      r += dirs[d][1];
    }
  }
  return attacks;
}

const int ROOK_DIRS[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
const int BISHOP_DIRS[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};

// Fancy magics found at start-up with seeds that converge quickly (a few ms).
void initMagics(Magic* magics, Bitboard* table, const int dirs[4][2]) {
  static const std::uint64_t seeds[8] = {728, 10316, 55013, 32803, 12281, 15100, 16645, 255};
  // 4096 is the most subsets any mask has: a corner rook's 12 relevant bits.
  Bitboard occupancy[4096], reference[4096];
  int epoch[4096] = {}, cnt = 0;
  Bitboard* next = table;
  for (Square s = 0; s < 64; ++s) {
    // Edge squares are dropped unless on the piece's own rank or file; rook a1 keeps a2-a7 and
    // b1-g1, 12 bits.
    Bitboard edges = ((rankBB(0) | rankBB(7)) & ~rankBB(rankOf(s))) | ((fileBB(0) | fileBB(7)) & ~fileBB(fileOf(s)));
    Magic& m = magics[s];
    m.mask = slide(dirs, s, 0) & ~edges;
    m.shift = 64 - popcount(m.mask);
    m.attacks = next;
    int size = 0;
    Bitboard b = 0;
    do {  // Carry-Rippler: every subset of the mask
      occupancy[size] = b;
      reference[size] = slide(dirs, s, b);
      ++size;
      b = (b - m.mask) & m.mask;
    } while (b);
    // Each square's attack slice follows the previous one in `table`.
    next += size;
    Prng rng{seeds[rankOf(s)]};
    for (int i = 0; i < size;) {
      for (m.magic = 0; popcount((m.magic * m.mask) >> 56) < 6;) m.magic = rng.sparse();
      // A fresh epoch per candidate marks the slots written in this try without clearing the
      // table.
      for (++cnt, i = 0; i < size; ++i) {
        unsigned idx = m.index(occupancy[i]);
        if (epoch[idx] < cnt) {
          epoch[idx] = cnt;
          m.attacks[idx] = reference[i];
        } else if (m.attacks[idx] != reference[i]) {
          break;
        }
      }
    }
  }
}

}  // namespace

void init() {
  if (tables) return;
  // Zeroed memory lets the masks accumulate with |= and leaves line empty for unaligned squares.
  auto* t = static_cast<Tables*>(std::calloc(1, sizeof(Tables)));
  for (Square s = 0; s < 64; ++s) {
    int f = fileOf(s), r = rankOf(s);
    auto add = [&](Bitboard& target, int df, int dr) {
      int nf = f + df, nr = r + dr;
      if (nf >= 0 && nf < 8 && nr >= 0 && nr < 8) target |= bb(makeSquare(nf, nr));
    };
    add(t->pawnAttacks[WHITE][s], -1, 1);
    add(t->pawnAttacks[WHITE][s], 1, 1);
    add(t->pawnAttacks[BLACK][s], -1, -1);
    add(t->pawnAttacks[BLACK][s], 1, -1);
    const int kn[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
    for (auto& d : kn) add(t->knight[s], d[0], d[1]);
    for (int df = -1; df <= 1; ++df)
      for (int dr = -1; dr <= 1; ++dr)
        if (df || dr) add(t->king[s], df, dr);
  }
  initMagics(t->rookMagics, t->rookTable, ROOK_DIRS);
  initMagics(t->bishopMagics, t->bishopTable, BISHOP_DIRS);
  for (Square a = 0; a < 64; ++a) {
    for (Square b = 0; b < 64; ++b) {
      // between[a][b] always includes b; aligned pairs also get the squares strictly between them.
      t->between[a][b] = bb(b);
      if (a == b) continue;
      for (const auto* dirs : {ROOK_DIRS, BISHOP_DIRS}) {
        if (slide(dirs, a, 0) & bb(b)) {
          t->line[a][b] = (slide(dirs, a, 0) & slide(dirs, b, 0)) | bb(a) | bb(b);
          t->between[a][b] |= slide(dirs, a, bb(b)) & slide(dirs, b, bb(a));
        }
      }
    }
  }
  // Assigned last, so `tables` is never seen half built.
  tables = t;
}

}  // namespace vesklar::chess::bitboards
