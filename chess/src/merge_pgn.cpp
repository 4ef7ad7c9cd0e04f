/*
 * Merges one PGN game into an existing node tree, anchored at a chosen node or at the start of the
 * game. The PGN is read and, when asked, cut back to the moves before its first illegal one. Then
 * the PGN node standing for the anchor position is found, and the move-number shift between the
 * two numberings is worked out. The PGN nodes are walked in stored order, and `counterpart` maps
 * each one to its tree node. A parent must therefore come before its children. A move already
 * present under the mapped parent (same position) only takes the PGN's comments and symbols; any
 * other move becomes a new node with a fresh id, and the `children` map is updated so later moves
 * can find it.
 */
#include "vesklar/chess/merge_pgn.h"

#include <algorithm>
#include <map>

#include "tree_steps.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/pgn_reader.h"

namespace vesklar::chess {

namespace {
// True only for an engaged, non-empty string, so an empty comment or FEN counts as absent.
bool present(const std::optional<std::string>& v) { return v && !v->empty(); }
}  // namespace

TreeResult<MergeOutcome> mergePgn(const NodeList& input, const std::optional<std::string>& startingFen,
                                  std::string_view pgn, const std::optional<std::optional<std::string>>& anchorNodeId,
                                  const IdSource& freshId, bool keepBeforeIllegal) {
  using R = TreeResult<MergeOutcome>;
  auto parsed = readPgnGame(pgn);
  if (parsed && parsed->illegalMove) {
    // What the reader made of the text after an illegal move is not the game as written.
    if (!keepBeforeIllegal) return R::fail(TreeError{TreeFailure::PgnIllegalMove, "", parsed->illegalMove});
    // Nodes are appended in text order, so keeping the first `nodesBefore` drops the illegal move
    // and everything after it, later variations included.
    parsed->nodes.resize(parsed->illegalMove->nodesBefore);
  }
  // Also fails when cutting at the illegal move left no node at all.
  if (!parsed || parsed->nodes.empty()) return R::fail(TreeError{TreeFailure::PgnWithoutGame, ""});
  const PgnGame& game = *parsed;
  MergeOutcome out;
  out.nodes = steps::withOrigins(input);
  out.startingComment = game.startingComment;

  std::string gameStart = present(startingFen) ? normaliseStartFen(completeFen(*startingFen)) : std::string(START_FEN);
  const std::string pgnStart = normaliseStartFen(completeFen(game.startingFen));
  // Only an empty tree takes the PGN's own starting position. A tree that already has moves keeps
  // its start, and a differing PGN start must then be found as a position inside the PGN.
  if (input.empty() && !samePosition(pgnStart, gameStart)) {
    out.startingFen = pgnStart;
    gameStart = pgnStart;
  }

  // The anchor: a node, or the start of the game.
  std::optional<std::string> anchorId;
  std::string anchorFen = gameStart;
  bool anchorMain = true;
  // The number the next move from the anchor will carry.
  int anchorNext = fenFullmove(gameStart);
  TreeIndex startIndex(out.nodes);
  if (anchorNodeId && *anchorNodeId) {
    int a = startIndex.find(**anchorNodeId);
    if (a < 0) return R::fail(TreeError{TreeFailure::AnchorNotFound, ""});
    const Node& an = out.nodes[a];
    anchorId = an.id;
    anchorFen = an.fen;
    anchorMain = an.isMainLine;
    // After White's move 12 the next move is Black's 12; after Black's 12 it is White's 13.
    anchorNext = an.isWhiteMove ? an.moveNumber : an.moveNumber + 1;
  }

  int rootTemp = -1;  // the PGN node standing for the anchor (-1: the PGN's start)
  int shift = 0;
  // The anchor position must occur in the PGN: the first main-line node reaching it wins,
  // otherwise the first side-line node does.
  if (!samePosition(pgnStart, anchorFen)) {
    int found = -1;
    for (const auto& n : game.nodes) {
      if (!samePosition(n.fenAfter, anchorFen)) continue;
      if (n.isMainLine) {
        found = n.tempId;
        break;
      }
      if (found < 0) found = n.tempId;
    }
    // Any anchor argument, even one naming the start of the game, reports `PositionNotInPgn`; with
    // none, the mismatch is the PGN's start.
    if (found < 0)
      return R::fail(TreeError{anchorNodeId ? TreeFailure::PositionNotInPgn : TreeFailure::PgnStartDiffers, ""});
    rootTemp = found;
    const PgnNode& f = game.nodes[size_t(found)];
    // Example: the anchor's next move is 20 and the found PGN node is Black's move 7, whose next
    // move is 8, so shift = 12 and PGN move 8 is stored as 20.
    shift = anchorNext - (f.isWhiteMove ? f.moveNumber : f.moveNumber + 1);
  }

  // Children of each game node (first moves under ""), kept current as nodes are added.
  std::map<std::string, std::vector<int>> children;
  // Existing children by parent id; first moves sit under the empty key.
  for (int i = 0; i < int(out.nodes.size()); ++i)
    children[out.nodes[i].parentId.value_or(std::string())].push_back(i);
  // The first free `orderIndex` under each parent, fixed on first use. Example: existing children
  // at 0 and 1 give base 2, and PGN siblings 0 and 1 become 2 and 3. Caching keeps the offset
  // stable while new children raise the highest index.
  std::map<std::string, int> base;
  auto baseOf = [&](const std::string& key) {
    auto it = base.find(key);
    if (it != base.end()) return it->second;
    int highest = -1;
    for (int c : children[key]) highest = std::max(highest, out.nodes[c].orderIndex);
    return base[key] = highest + 1;
  };

  // The tree node a PGN node maps to. `known` false means its parent was never mapped, so its
  // subtree is dropped; an empty `id` stands for the start of the game.
  struct Counterpart {
    bool known = false;
    std::optional<std::string> id;
    bool isMain = false;
  };
  std::vector<Counterpart> counterpart(game.nodes.size());
  // The anchor itself: known, with the anchor's id (none for the game start) and main-line flag.
  Counterpart rootCounterpart{true, anchorId, anchorMain};
  if (rootTemp >= 0) counterpart[size_t(rootTemp)] = rootCounterpart;

  for (const auto& pn : game.nodes) {
    if (pn.tempId == rootTemp) continue;
    const Counterpart* parent = nullptr;
    // First PGN moves attach to the anchor only when the PGN starts at the anchor. Otherwise they,
    // and every line not passing through the found node, have no mapped parent and are skipped.
    if (pn.parentTempId < 0) {
      if (rootTemp < 0) parent = &rootCounterpart;
    } else if (counterpart[size_t(pn.parentTempId)].known) {
      parent = &counterpart[size_t(pn.parentTempId)];
    }
    if (!parent) continue;
    const std::string key = parent->id.value_or(std::string());
    int match = -1;
    // An existing move is recognised by the position it reaches, not by its notation.
    for (int c : children[key])
      if (samePosition(out.nodes[c].fen, pn.fenAfter)) {
        match = c;
        break;
      }
    if (match >= 0) {
      Node& n = out.nodes[match];
      bool changed = false;
      // Overwrites only with an engaged value that differs, and records whether anything changed.
      auto take = [&changed](auto& target, const auto& value) {
        if (value && target != value) {
          target = value;
          changed = true;
        }
      };
      // Empty PGN comments are treated as absent so they never blank an existing comment.
      std::optional<std::string> before = present(pn.commentBefore) ? pn.commentBefore : std::nullopt;
      std::optional<std::string> after = present(pn.commentAfter) ? pn.commentAfter : std::nullopt;
      take(n.commentBefore, before);
      take(n.commentAfter, after);
      take(n.nag, pn.nag);
      take(n.nag2, pn.nag2);
      ++(changed ? out.updated : out.matched);
      counterpart[size_t(pn.tempId)] = Counterpart{true, n.id, n.isMainLine};
      continue;
    }
    Node n;
    n.id = freshId();
    n.parentId = parent->id;
    n.fen = pn.fenAfter;
    n.moveSan = pn.san;
    n.moveUci = pn.uci;
    n.moveNumber = pn.moveNumber + shift;
    n.isWhiteMove = pn.isWhiteMove;
    n.orderIndex = baseOf(key) + pn.orderIndex;
    // A parent that already has children gives `orderIndex` at least 1, so a new move there never
    // joins the main line.
    n.isMainLine = parent->isMain && n.orderIndex == 0;
    n.nag = pn.nag;
    n.nag2 = pn.nag2;
    n.commentBefore = pn.commentBefore;
    n.commentAfter = pn.commentAfter;
    n.cbAnnotations = pn.cbAnnotations;
    counterpart[size_t(pn.tempId)] = Counterpart{true, n.id, n.isMainLine};
    out.createdNodes.push_back(CreatedNode{n.id, n.parentId, n.fen});
    // Registered at once, so a later PGN node with the same parent and position matches it instead
    // of being added twice.
    children[key].push_back(int(out.nodes.size()));
    out.nodes.push_back(std::move(n));
    ++out.created;
  }
  return R{std::move(out), {}};
}

}  // namespace vesklar::chess
