#pragma once

// The stored form of a game's node list: one compact binary record per game. Every member of the
// node record is kept exactly (present-but-empty lists included) except fenHash, which is left empty
// when the record is read: the JSON writer works it out for the nodes it writes.

#include <string>
#include <string_view>

#include "vesklar/chess/node.h"

namespace vesklar::games {

// The layout encodeTree writes, also kept in game_trees.format; decodeTree reads this one and 1.
inline constexpr int kTreeFormat = 2;

// Ids must be decimal (server ids); anything else throws std::invalid_argument.
std::string encodeTree(const chess::NodeList& nodes);
// Throws std::runtime_error on a damaged record.
chess::NodeList decodeTree(std::string_view bytes);
// The first `maxPlies` nodes of the main line (from the start, the child on the main line, else the
// first in order), as decodeTree would give them but without comments or annotations; the rest of the
// record is stepped over, not built. Repertoire walks rarely go past a dozen moves. Throws like
// decodeTree on a damaged record.
chess::NodeList decodeMainLine(std::string_view bytes, std::size_t maxPlies);

// The same from a record's first bytes (`bytes`, of a record of `recordSize` bytes): a read of
// thousands of records then fetches a few hundred bytes of each. A record read whole gives exactly
// decodeMainLine's nodes. A cut one gives the main-line nodes among its first bytes, for records of the
// shape stored trees keep (parents before children, one main-line child per node); when the bytes read
// show another shape, `unsure` says to read the whole record.
struct MainLineStart {
  chess::NodeList nodes;
  bool cut = false;     // the record goes on past the bytes read: so may the line
  bool unsure = false;  // nothing read: the whole record is needed
};
MainLineStart decodeMainLineStart(std::string_view bytes, std::size_t recordSize, std::size_t maxPlies);

// The form a tree travels in between servers: per node its parent (a place in the record), its place
// among its siblings, the move in UCI and every annotation; no ids, SAN, positions, move numbers or
// main line, which the receiver works out by replaying the moves (chess::replayClientTree), so that
// nothing a peer says about positions is taken on trust.
std::string encodeSyncTree(const chess::NodeList& nodes);
// Nodes with ids "1", "2"... (their places), parents set, moveUci and the annotations filled in; every
// other member left for the replay. Throws std::runtime_error on a damaged record.
chess::NodeList decodeSyncTree(std::string_view bytes);

}  // namespace vesklar::games
