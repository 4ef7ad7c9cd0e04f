// SAN and UCI move texts. The first line is a FEN (the standard start when it does not validate);
// each further line is a move text read in that position. A text that reads as a move must be one
// of the legal moves, its SAN and UCI must read back to the same move, and the game goes on from
// the position after it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/movegen.h"
#include "vesklar/chess/position.h"
#include "vesklar/chess/san.h"

using namespace vesklar::chess;

namespace {

bool isLegal(const MoveList& legal, Move m) { return std::find(legal.begin(), legal.end(), m) != legal.end(); }

void checkRead(const Position& pos, const MoveList& legal, Move m) {
  if (m.isNone()) return;
  if (m.isNull()) {
    FUZZ_CHECK(!pos.inCheck());
    return;
  }
  FUZZ_CHECK(isLegal(legal, m));
  std::string san = moveToSan(pos, m, legal);
  FUZZ_CHECK(parseSan(pos, san, SanReading::Strict, legal) == m);
  FUZZ_CHECK(parseUci(pos, moveToUci(m)) == m);
  FUZZ_CHECK(sanEquivalent(san, san));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t eol = text.find('\n');
  std::string_view fen = text.substr(0, eol);
  Position pos;
  if (validateFen(fen).ok) FUZZ_CHECK(pos.setFen(fen));
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
  std::string_view previous;
  int played = 0;
  while (!rest.empty() && played < 200) {
    eol = rest.find('\n');
    std::string_view token = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);

    MoveList legal;
    generateLegal(pos, legal);
    std::string noSuffix;
    Move strict = parseSan(pos, token, SanReading::Strict, legal, &noSuffix);
    Move permissive = parseSan(pos, token, SanReading::Permissive, legal);
    Move uci = parseUci(pos, token);
    checkRead(pos, legal, strict);
    checkRead(pos, legal, permissive);
    checkRead(pos, legal, uci);
    // What strict reading takes, permissive reading takes as the same move.
    if (!strict.isNone()) FUZZ_CHECK(permissive == strict);
    (void)sanEquivalent(token, previous);
    previous = token;

    Move next = !permissive.isNone() ? permissive : uci;
    if (next.isNone() && legal.size() > 0) next = legal[int(token.size()) % legal.size()];
    if (next.isNone()) break;
    pos.doMove(next);
    ++played;
  }
  return 0;
}
