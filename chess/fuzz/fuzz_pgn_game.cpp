// The one-game reader (a pasted PGN, `pgn-read --first`): any bytes, decoded as the command does.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pgn_checks.h"
#include "vesklar/chess/pgn_text.h"

using namespace vesklar::chess;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  PgnReadOptions options;
  options.keepCommands = size % 2 == 1;
  if (auto game = readPgnGame(decodePgnBytes(bytes), options)) fuzz::checkReadGame(*game, options);
  return 0;
}
