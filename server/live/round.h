#pragma once

// One broadcast round as its PGN file is read again and again: which games changed, their versions,
// when a move was first seen, which went away. No I/O and no locking: the feed reader owns it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesklar/chess/pgn_reader.h"

namespace vesklar::live {

struct RoundGame {
  int index = 0;             // its place in the file when first seen, kept if the file reorders
  std::string identity;      // White, Black and Round: the same game in the next read
  chess::PgnGame game;       // as last published
  std::string text;          // its canonical PGN, to see changes
  std::int64_t version = 0;  // raised at every published change
  std::int64_t lastMoveAt = 0;  // ms since the epoch when its last main-line move was first seen; 0 before
  int missedReads = 0;
  bool gone = false;
  int storedPly = -1;  // from the previous run, until the first read: lastMoveAt stands unless it grew
  std::optional<std::string> heldShorter;  // a shorter text waiting for the next read to agree
  int mainLine() const;
  bool finished() const;
  // Shown to viewers: read in this run and still in the round.
  bool shown() const { return !gone && storedPly < 0; }
};

struct ReadOutcome {
  bool readable = true;      // false: nothing in the text reads as a game; the last state stays
  std::vector<int> changed;  // indexes with a new version (a gone game included)
};

class BroadcastRound {
 public:
  ReadOutcome apply(std::string_view pgnText, std::int64_t nowMs);
  const std::map<int, RoundGame>& games() const { return games_; }
  const RoundGame* game(int index) const;
  bool everRead() const { return everRead_; }
  void markRead() { everRead_ = true; }  // read by another instance
  // Whether the next read matters even if the file is unchanged: a takeback waits for it to agree,
  // or a game missing from the last read is gone if it is missing again.
  bool awaitingNextRead() const;
  // A game as a previous run left it (place, identity, length, last move time): the next read keeps
  // its index and, unless it has more moves, its last move time.
  void restore(int index, std::string identity, int ply, std::int64_t lastMoveAt, bool gone);
  // A game as the instance reading the round published it (its text, version and move time): this
  // copy shows it as it is, and reads it from there if it becomes the reader.
  void adopt(int index, std::string identity, std::string_view text, std::int64_t version, std::int64_t lastMoveAt,
             bool gone);

 private:
  std::map<int, RoundGame> games_;
  bool everRead_ = false;
};

// A game as PGN text, written the same way whatever the spacing of the file it came from.
std::string gamePgn(const chess::PgnGame& game);

// The clock of each side after its last main-line move ([%clk]), in seconds.
struct SideClocks {
  std::optional<double> white, black;
};
SideClocks lastClocks(const chess::PgnGame& game);

}  // namespace vesklar::live
