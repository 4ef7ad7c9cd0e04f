#pragma once

// One game edited on two devices, merged against the last version both agreed on (the base):
// - a value (a header, the recycle bin, a move's symbol, comment, clock, drawing) changed on one side
//   only takes that side's; changed on both, the side edited later wins;
// - moves added on either side are kept; a move removed on one side goes when the other side left it
//   (and everything under it) as it was in the base, else it stays;
// - siblings keep the order of the side edited later, moves only the other side has come after;
// - games whose starting positions differ are not merged: the later one is taken whole.
// Without a base every value present on both sides counts as changed on both.

#include <optional>

#include "sync/records.h"

namespace vesklar::sync {

struct MergedGame {
  WireGame game;         // its nodes replayed, ids of their own ("1", "2"...)
  bool localLost = false;  // a value of `local` lost to `remote`'s: keep the local state as a version
};

MergedGame mergeGames(const WireGame* base, const WireGame& local, const WireGame& remote);

}  // namespace vesklar::sync
