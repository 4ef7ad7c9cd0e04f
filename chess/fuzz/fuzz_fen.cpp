// FEN texts: validation never crashes, and a FEN that validates loads, writes back a FEN that
// validates and loads to the same position, and keys the same through every key function.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/movegen.h"
#include "vesklar/chess/position.h"

using namespace vesklar::chess;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)fenFourFields(text);
  (void)completeFen(text);
  (void)fenFullmove(text);
  (void)samePosition(text, START_FEN);
  (void)nullMovePosition(text);
  (void)keyOfWrittenFen(text);
  std::string normal = normaliseStartFen(text);

  FenCheck check = validateFen(text);
  if (!check.ok) {
    FUZZ_CHECK(check.error.rfind("Invalid FEN: ", 0) == 0);
    return 0;
  }
  Position pos;
  FUZZ_CHECK(pos.setFen(text));
  std::string written = pos.fen();
  FUZZ_CHECK(validateFen(written).ok);
  Position again;
  FUZZ_CHECK(again.setFen(written));
  FUZZ_CHECK(again.fen() == written);
  FUZZ_CHECK(again.key() == pos.key());
  FUZZ_CHECK(again.keyWithEp() == pos.keyWithEp());
  auto quick = keyOfWrittenFen(pos.fen4());
  FUZZ_CHECK(quick && *quick == pos.key());
  FUZZ_CHECK(samePosition(written, pos.fen4() + " 0 1"));

  // Every legal move leaves a position that writes a valid FEN.
  MoveList moves;
  generateLegal(pos, moves);
  for (Move m : moves) {
    Position next = pos;
    next.doMove(m);
    FUZZ_CHECK(validateFen(next.fen()).ok);
  }
  if (auto flipped = nullMovePosition(written)) FUZZ_CHECK(validateFen(completeFen(*flipped)).ok);
  return 0;
}
