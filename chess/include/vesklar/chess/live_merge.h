#pragma once
// A relayed live game edited in the window: the user's own nodes (ids `u…`) and annotations kept
// over a broadcast whose moves keep arriving, and are sometimes taken back or corrected.
//
// Positions are matched by path key: "/" and the SAN moves from the first move, joined by "/".
// The user's nodes are followed by id, so a move the user added twice on purpose (a duplicate of a
// broadcast move) stays a variation; only a move the broadcast newly plays absorbs the user's.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesklar/chess/node.h"
#include "vesklar/chess/tree.h"

namespace vesklar::chess {

// The annotation fields a user may set on a node, as bits.
enum LiveField : unsigned {
  LIVE_NAG = 1,
  LIVE_NAG2 = 2,
  LIVE_COMMENT_BEFORE = 4,
  LIVE_COMMENT_AFTER = 8,
  LIVE_BOARD_ANNOTATIONS = 16,
  LIVE_CB_ANNOTATIONS = 32,
  LIVE_ALL_FIELDS = 63,
};
// Field names as records spell them, in bit order.
inline constexpr std::string_view LIVE_FIELD_NAMES[] = {"nag",          "nag2",           "commentBefore",
                                                        "commentAfter", "boardAnnotations", "cbAnnotations"};

// Path key of a broadcast node -> the fields the user set on it (the rest follow the broadcast).
using LiveEdited = std::map<std::string, unsigned>;

// The user's node ids begin with `u`; any other id is the broadcast's.
bool isLiveUserId(std::string_view id);

// Path key of every node, in list order ("" for a node whose parents cannot be walked: a missing
// parent, a cycle, or more than 2000 steps).
std::vector<std::string> livePathKeys(const NodeList& nodes);

struct LiveMergeResult {
  NodeList nodes;
  LiveEdited edited;
  // Ids that now name another node: a user's node the broadcast played (user id -> broadcast id), a
  // broadcast node renumbered, or a withdrawn broadcast move kept as the user's (-> new user id).
  std::vector<std::pair<std::string, std::string>> renamed;
};

// Merges the buffer (the broadcast nodes it was made from plus the user's) into a fresh broadcast
// node list. With the buffer's own broadcast nodes as `fresh` it normalises the buffer and absorbs
// nothing. Withdrawn broadcast moves that carry the user's edits or lead to the user's nodes become
// the user's nodes (ids from `newUserId`), so a takeback or a correction loses nothing; played again,
// they are absorbed back. `origin` of a result node is its index in `fresh`, or the size of `fresh`
// plus its index in `buffer`.
LiveMergeResult mergeLiveNodes(const NodeList& buffer, const LiveEdited& edited, const NodeList& fresh,
                               const IdSource& newUserId);

// Which fields an annotate patch sets (commentColors and drawings are boardAnnotations; nag3 and the
// clock live in cbAnnotations).
unsigned liveFieldsOf(const AnnotatePatch& patch);
// Which fields differ between two versions of a node.
unsigned liveFieldsChanged(const Node& before, const Node& after);

}  // namespace vesklar::chess
