#pragma once
// What the fuzz targets assert: a broken property is reported and aborts, so libFuzzer keeps the
// input as a crasher (assert() would vanish in an NDEBUG build).

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                               \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)
