// The streaming reader of whole files (imports): the bytes are fed in chunks whose size the input's
// first byte chooses, so games, lines, CR LF pairs and UTF-8 sequences get split anywhere. Every
// game handed over is a sound tree, and the count only counts what was handed over.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "pgn_checks.h"

using namespace vesklar::chess;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t chunk = 1 + data[0] % 64;
  std::uint8_t mode = data[1];
  data += 2;
  size -= 2;
  PgnReadOptions options;
  options.keepCommands = mode & 1;
  options.countOnly = mode & 2;
  PgnEncoding encoding = (mode & 4) ? PgnEncoding::Auto : (mode & 8) ? PgnEncoding::Windows1252 : PgnEncoding::Utf8;
  std::size_t handed = 0;
  PgnStreamReader reader(options, encoding, [&](PgnGame& game) {
    ++handed;
    if (!options.countOnly) fuzz::checkReadGame(game, options);
    return true;
  });
  for (std::size_t at = 0; at < size; at += chunk)
    reader.feed(reinterpret_cast<const char*>(data) + at, std::min(chunk, size - at));
  reader.finish();
  if (!options.countOnly) FUZZ_CHECK(reader.stats().games == handed);
  return 0;
}
