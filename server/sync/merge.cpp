/*
 * Merges one game held on a device (local) and in the cloud (remote) against an optional common
 * base. Every header field and every annotation on a shared node goes through one Chooser: a value
 * unchanged from the base gives way to the other side's, and a true conflict goes to the side
 * edited later, with a note when the local value was dropped. Move trees are matched by move path,
 * joined across both sides, pruned where one side deleted an untouched line, reordered, renumbered
 * and replayed from the starting position. Games whose starting positions differ are not merged at
 * all.
 */
#include "sync/merge.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "vesklar/chess/fen.h"
#include "vesklar/chess/scratch_tree.h"

namespace vesklar::sync {

namespace {

// Decides one value. Equal sides need nothing; a side equal to the base did not change it.
class Chooser {
 public:
  // remoteLater settles every conflict that the base cannot: true sends it to remote, false to
  // local.
  explicit Chooser(bool remoteLater) : remoteLater_(remoteLater) {}
  template <class T>
  T operator()(const T* base, const T& local, const T& remote) {
    if (local == remote) return local;
    if (base && local == *base) return remote;
    if (base && remote == *base) return local;
    if (!remoteLater_) return local;
    // Once set this stays set for every later call on the same Chooser, so it says whether any
    // local value was lost anywhere in the game.
    localLost = true;
    return remote;
  }
  bool localLost = false;

 private:
  bool remoteLater_;
};

games::GameHeaders mergeHeaders(const games::GameHeaders* b, const games::GameHeaders& l, const games::GameHeaders& r,
                                Chooser& pick) {
  games::GameHeaders m;
#define VESKLAR_MERGE(member) m.member = pick(b ? &b->member : nullptr, l.member, r.member)
  VESKLAR_MERGE(white);
  VESKLAR_MERGE(black);
  VESKLAR_MERGE(whiteElo);
  VESKLAR_MERGE(blackElo);
  VESKLAR_MERGE(whiteFideId);
  VESKLAR_MERGE(blackFideId);
  VESKLAR_MERGE(event);
  VESKLAR_MERGE(site);
  VESKLAR_MERGE(round);
  VESKLAR_MERGE(gameDate);
  VESKLAR_MERGE(result);
  VESKLAR_MERGE(eco);
  VESKLAR_MERGE(opening);
  VESKLAR_MERGE(variation);
  VESKLAR_MERGE(annotator);
  VESKLAR_MERGE(timeControl);
  VESKLAR_MERGE(gameType);
  VESKLAR_MERGE(extraHeadersJson);
  VESKLAR_MERGE(startingComment);
  VESKLAR_MERGE(sourceFile);
  VESKLAR_MERGE(importedAt);
#undef VESKLAR_MERGE
  // mergeGames calls this only when both sides share a starting FEN, so local's value stands for
  // both.
  m.startingFen = l.startingFen;  // the same on both sides when trees are merged
  return m;
}

// A tree by move path ("/e2e4/e7e5"), each node with its parent's path.
struct PathTree {
  // Keys sort so that a path's descendants follow it directly, which the prefix scans in
  // mergeTrees depend on.
  std::map<std::string, const chess::Node*> byPath;
  // Moves from the root have "" as parent.
  std::map<std::string, std::string> parentOf;
};

// Node ids serve only to link nodes within one list; byId.at throws if a parentId names no node in
// it. A root e2e4 with child e7e5 gives "/e2e4" and "/e2e4/e7e5", the latter with parent "/e2e4".
PathTree byPath(const chess::NodeList& nodes) {
  std::map<std::string, const chess::Node*> byId;
  for (const auto& n : nodes) byId[n.id] = &n;
  std::map<std::string, std::string> pathOfId;
  PathTree tree;
  // Paths of parents first: walk up from each node as far as a known path.
  for (const auto& n : nodes) {
    std::vector<const chess::Node*> chain;
    // The chain is gathered child first and walked in reverse, so each parent has its path before
    // its children look it up.
    for (const chess::Node* at = &n; at && !pathOfId.count(at->id);
         at = at->parentId ? byId.at(*at->parentId) : nullptr)
      chain.push_back(at);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const chess::Node* c = *it;
      const std::string parent = c->parentId ? pathOfId.at(*c->parentId) : "";
      const std::string path = parent + "/" + c->moveUci;
      pathOfId[c->id] = path;
      tree.byPath[path] = c;
      tree.parentOf[path] = parent;
    }
  }
  return tree;
}

bool sameAnnotations(const chess::Node& a, const chess::Node& b) {
  return a.nag == b.nag && a.nag2 == b.nag2 && a.commentBefore == b.commentBefore && a.commentAfter == b.commentAfter &&
         a.cbAnnotations == b.cbAnnotations && a.boardAnnotations == b.boardAnnotations;
}

chess::Node mergeNode(const chess::Node* b, const chess::Node& l, const chess::Node& r, Chooser& pick) {
  chess::Node m = l;
#define VESKLAR_MERGE(member) m.member = pick(b ? &b->member : nullptr, l.member, r.member)
  VESKLAR_MERGE(nag);
  VESKLAR_MERGE(nag2);
  VESKLAR_MERGE(commentBefore);
  VESKLAR_MERGE(commentAfter);
  VESKLAR_MERGE(cbAnnotations);
  VESKLAR_MERGE(boardAnnotations);
#undef VESKLAR_MERGE
  return m;
}

chess::NodeList mergeTrees(const chess::NodeList* base, const chess::NodeList& local, const chess::NodeList& remote,
                           bool remoteLater, Chooser& pick, const std::string& startFen) {
  // No base gives an empty tree, so no move can count as removed.
  const PathTree b = base ? byPath(*base) : PathTree{}, l = byPath(local), r = byPath(remote);
  std::set<std::string> kept;
  std::map<std::string, std::string> parentOf;
  for (const auto* side : {&l, &r})
    for (const auto& [path, node] : side->byPath) {
      parentOf[path] = side->parentOf.at(path);
      kept.insert(path);
    }
  // A move one side removed goes when the other side has it as in the base, and nothing new under it.
  std::set<std::string> removed;
  // Only moves in the base and on exactly one side are removal candidates; if the side that kept
  // it changed its annotations, the move stays.
  for (const auto& [path, baseNode] : b.byPath) {
    const bool inLocal = l.byPath.count(path), inRemote = r.byPath.count(path);
    if (inLocal == inRemote) continue;
    const PathTree& other = inLocal ? l : r;
    if (sameAnnotations(*other.byPath.at(path), *baseNode)) removed.insert(path);
  }
  // Any descendant on either side that is new or annotated differently from the base blocks the
  // removal.
  auto changedBelow = [&](const std::string& path) {
    for (const auto* side : {&l, &r})
      for (auto it = side->byPath.lower_bound(path + "/"); it != side->byPath.end() && it->first.starts_with(path + "/");
           ++it) {
        const auto inBase = b.byPath.find(it->first);
        if (inBase == b.byPath.end() || !sameAnnotations(*inBase->second, *it->second)) return true;
      }
    return false;
  };
  // Erases the removed path together with every path under it.
  for (const auto& path : removed)
    if (!changedBelow(path))
      for (auto it = kept.lower_bound(path); it != kept.end() && (*it == path || it->starts_with(path + "/"));)
        it = kept.erase(it);

  // Children of each kept path, in the order of the side edited later, then the other side's.
  const PathTree& first = remoteLater ? r : l;
  const PathTree& second = remoteLater ? l : r;
  std::map<std::string, std::vector<std::string>> children;
  for (const auto& path : kept) children[parentOf.at(path)].push_back(path);
  // Paths on the later side rank first by its orderIndex; paths only on the other side follow by
  // theirs.
  auto rank = [&](const std::string& path) {
    const auto inFirst = first.byPath.find(path);
    if (inFirst != first.byPath.end()) return std::make_pair(0, inFirst->second->orderIndex);
    return std::make_pair(1, second.byPath.at(path)->orderIndex);
  };
  for (auto& [parent, list] : children)
    std::stable_sort(list.begin(), list.end(), [&](const auto& x, const auto& y) { return rank(x) < rank(y); });

  chess::NodeList out;
  std::map<std::string, std::string> idOfPath;
  // A stack of children in reverse gives a depth-first preorder, so each parent is emitted, and
  // its new id known, before its children.
  std::vector<std::string> todo(children[""].rbegin(), children[""].rend());
  while (!todo.empty()) {
    const std::string path = todo.back();
    todo.pop_back();
    const auto inLocal = l.byPath.find(path), inRemote = r.byPath.find(path);
    const auto inBase = b.byPath.find(path);
    chess::Node n;
    // A node on both sides keeps local's other fields and merges only its annotations; a node on
    // one side is copied whole.
    if (inLocal != l.byPath.end() && inRemote != r.byPath.end())
      n = mergeNode(inBase != b.byPath.end() ? inBase->second : nullptr, *inLocal->second, *inRemote->second, pick);
    else
      n = inLocal != l.byPath.end() ? *inLocal->second : *inRemote->second;
    const auto& siblings = children[parentOf.at(path)];
    // orderIndex becomes the node's place among its kept, sorted siblings, counting from 0.
    n.orderIndex = static_cast<int>(std::find(siblings.begin(), siblings.end(), path) - siblings.begin());
    // Ids are renumbered "1", "2", … in output order.
    n.id = std::to_string(out.size() + 1);
    idOfPath[path] = n.id;
    n.parentId = parentOf.at(path).empty() ? std::nullopt : std::optional<std::string>(idOfPath.at(parentOf.at(path)));
    out.push_back(std::move(n));
    const auto& below = children[path];
    todo.insert(todo.end(), below.rbegin(), below.rend());
  }
  // Replaying checks the merged tree from the starting position; a fault becomes a RecordError
  // carrying its code.
  auto replayed = chess::replayClientTree(out, startFen);
  if (!replayed.ok()) throw RecordError(std::string(chess::clientTreeFaultCode(replayed.error->fault)));
  return std::move(replayed.nodes);
}

}  // namespace

MergedGame mergeGames(const WireGame* base, const WireGame& local, const WireGame& remote) {
  // Equal edit times go the cloud's way, so that both devices come to the same game.
  const bool remoteLater = remote.updatedAt >= local.updatedAt;
  MergedGame merged;
  // Different starting positions: the later side's game is taken whole, and local counts as lost
  // when remote is taken.
  if (local.headers.startingFen != remote.headers.startingFen) {
    merged.game = remoteLater ? remote : local;
    merged.localLost = remoteLater;
    return merged;
  }
  Chooser pick(remoteLater);
  // A base from another starting position is ignored, so every differing value becomes a conflict.
  const bool baseFits = base && base->headers.startingFen == local.headers.startingFen;
  const WireGame* b = baseFits ? base : nullptr;
  merged.game.syncId = remote.syncId;
  merged.game.collectionSyncId = pick(b ? &b->collectionSyncId : nullptr, local.collectionSyncId, remote.collectionSyncId);
  merged.game.headers = mergeHeaders(b ? &b->headers : nullptr, local.headers, remote.headers, pick);
  merged.game.deletedAt = pick(b ? &b->deletedAt : nullptr, local.deletedAt, remote.deletedAt);
  merged.game.updatedAt = std::max(local.updatedAt, remote.updatedAt);
  // An absent starting FEN means the standard starting position.
  const std::string start = local.headers.startingFen ? *local.headers.startingFen : std::string(chess::START_FEN);
  merged.game.nodes = mergeTrees(b ? &b->nodes : nullptr, local.nodes, remote.nodes, remoteLater, pick, start);
  merged.localLost = pick.localLost;
  return merged;
}

}  // namespace vesklar::sync
