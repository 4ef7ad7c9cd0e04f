#pragma once
// What the fuzz targets assert: a broken property is reported and aborts, so libFuzzer keeps the
// input as a crasher (assert() would vanish in an NDEBUG build).

#include <cstdio>
#include <cstdlib>

#include "vesklar/chess/bitboard.h"

// The attack tables are built before libFuzzer starts timing inputs: under the fuzzer's
// instrumentation building them takes seconds, which a busy machine stretched past the time limit
// of the first input.
inline const bool kFuzzAttackTablesBuilt = (vesklar::chess::bitboards::init(), true);

#define FUZZ_CHECK(cond)                                                               \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)
