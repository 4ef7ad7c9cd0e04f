#pragma once
#include <cstdint>
#include <cstdio>

namespace vesklar::cli {
// Writes `count` deterministic, legal games in PGN to `out`.
void generateCorpus(std::FILE* out, long count, std::uint64_t seed);
}  // namespace vesklar::cli
