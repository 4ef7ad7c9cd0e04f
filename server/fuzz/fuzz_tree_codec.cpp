// The stored form of trees. Any bytes: decoding either reads a tree or throws std::runtime_error,
// and what it reads encodes and decodes to itself (the stored layout and the sync layout alike). With the first byte odd the rest is a PGN game
// whose tree (comments, symbols, clocks, arrows and all) must come back from its stored form as it went in.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "fuzz_check.h"
#include "games/tree_codec.h"
#include "tree_invariants.h"
#include "vesklar/chess/pgn_reader.h"

using namespace vesklar;

namespace {

bool sameStored(const chess::Node& a, const chess::Node& b) {
  return a.id == b.id && a.parentId == b.parentId && a.fen == b.fen && a.moveSan == b.moveSan &&
         a.moveUci == b.moveUci && a.moveNumber == b.moveNumber && a.isWhiteMove == b.isWhiteMove &&
         a.isMainLine == b.isMainLine && a.orderIndex == b.orderIndex && a.nag == b.nag && a.nag2 == b.nag2 &&
         a.commentBefore == b.commentBefore && a.commentAfter == b.commentAfter &&
         a.cbAnnotations == b.cbAnnotations && a.boardAnnotations == b.boardAnnotations;
}

void checkRoundTrip(const chess::NodeList& nodes) {
  chess::NodeList back = games::decodeTree(games::encodeTree(nodes));
  FUZZ_CHECK(back.size() == nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) FUZZ_CHECK(sameStored(back[i], nodes[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    // The same bytes as a tree sent by another server: read whole or refused, and read back alike.
    try {
      const chess::NodeList sent = games::decodeSyncTree(rest);
      const chess::NodeList back = games::decodeSyncTree(games::encodeSyncTree(sent));
      FUZZ_CHECK(back.size() == sent.size());
      for (std::size_t i = 0; i < sent.size(); ++i) FUZZ_CHECK(sameStored(back[i], sent[i]));
    } catch (const std::runtime_error&) {
    }
    chess::NodeList nodes;
    try {
      nodes = games::decodeTree(rest);
    } catch (const std::runtime_error&) {
      return 0;
    }
    checkRoundTrip(nodes);
    return 0;
  }
  chess::PgnReadOptions options;
  options.keepCommands = true;
  auto game = chess::readPgnGame(rest, options);
  if (!game) return 0;
  chess::NodeList nodes = chess::pgnNodesToList(std::move(*game));
  checkRoundTrip(nodes);
  return 0;
}
