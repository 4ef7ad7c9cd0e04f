#pragma once
// Attack tables, computed once on first use: leapers by table, sliders by magic bitboards.

#include "vesklar/chess/types.h"

namespace vesklar::chess {

namespace bitboards {

struct Magic {
  Bitboard mask;
  Bitboard magic;
  Bitboard* attacks;
  unsigned shift;
  unsigned index(Bitboard occupied) const { return unsigned(((occupied & mask) * magic) >> shift); }
};

struct Tables {
  Bitboard pawnAttacks[2][64];
  Bitboard knight[64];
  Bitboard king[64];
  Bitboard between[64][64];  // squares strictly between two aligned squares, plus the second one
  Bitboard line[64][64];     // the whole line through two aligned squares, 0 when not aligned
  Magic rookMagics[64];
  Magic bishopMagics[64];
  Bitboard rookTable[0x19000];
  Bitboard bishopTable[0x1480];
};

extern Tables* tables;
void init();  // idempotent; every entry point that builds a Position calls it

}  // namespace bitboards

inline int popcount(Bitboard b) { return __builtin_popcountll(b); }
inline Square lsb(Bitboard b) { return __builtin_ctzll(b); }
inline Square popLsb(Bitboard& b) {
  Square s = lsb(b);
  b &= b - 1;
  return s;
}
inline bool moreThanOne(Bitboard b) { return b & (b - 1); }

constexpr Bitboard FILE_A = 0x0101010101010101ULL;
constexpr Bitboard RANK_1 = 0xFFULL;
constexpr Bitboard fileBB(int f) { return FILE_A << f; }
constexpr Bitboard rankBB(int r) { return RANK_1 << (8 * r); }
constexpr Bitboard LIGHT_SQUARES = 0x55AA55AA55AA55AAULL;

inline Bitboard pawnAttacks(Color c, Square s) { return bitboards::tables->pawnAttacks[c][s]; }
inline Bitboard knightAttacks(Square s) { return bitboards::tables->knight[s]; }
inline Bitboard kingAttacks(Square s) { return bitboards::tables->king[s]; }
inline Bitboard rookAttacks(Square s, Bitboard occ) {
  const auto& m = bitboards::tables->rookMagics[s];
  return m.attacks[m.index(occ)];
}
inline Bitboard bishopAttacks(Square s, Bitboard occ) {
  const auto& m = bitboards::tables->bishopMagics[s];
  return m.attacks[m.index(occ)];
}
inline Bitboard queenAttacks(Square s, Bitboard occ) { return rookAttacks(s, occ) | bishopAttacks(s, occ); }
inline Bitboard betweenBB(Square a, Square b) { return bitboards::tables->between[a][b]; }
inline Bitboard lineBB(Square a, Square b) { return bitboards::tables->line[a][b]; }

}  // namespace vesklar::chess
