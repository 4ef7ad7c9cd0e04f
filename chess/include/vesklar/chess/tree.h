#pragma once
// The move tree's operations. Each takes the current node list (never changed: it works on a copy)
// and returns the new list with its result, or an error that leaves everything as it was. The
// server's endpoints and the interface's local copies run these same functions, so both reach the
// same tree from the same request.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesklar/chess/node.h"
#include "vesklar/chess/pgn_reader.h"

namespace vesklar::chess {

// Why a tree operation refused. The code is the key callers look their own texts up by; the
// sentence says it plainly for logs and tools. How a caller answers (an HTTP status, a thrown
// error) is the caller's business.
enum class TreeFailure {
  ParentNotFound,    // the move's parent is not in the tree
  IllegalMove,       // not a legal move there, or the position before it does not load
  NodeNotFound,      // the node named is not in the tree
  SiblingExists,     // the replacement is already one of the node's siblings (siblingId)
  PgnWithoutGame,    // the text to merge holds no game
  AnchorNotFound,    // the node to merge at is not in the tree
  PositionNotInPgn,  // the merged game never reaches the position to merge at
  PgnStartDiffers,   // the merged game starts from another position than the tree
  PgnIllegalMove,    // the text to merge has an illegal move (illegalMove) and keeping what precedes it was not asked
};
std::string_view treeFailureCode(TreeFailure failure);
std::string_view treeFailureText(TreeFailure failure);

struct TreeError {
  TreeError(TreeFailure f = TreeFailure::IllegalMove, std::string sibling = {},
            std::optional<PgnIllegalMove> illegal = std::nullopt)
      : failure(f), siblingId(std::move(sibling)), illegalMove(std::move(illegal)) {}
  TreeFailure failure;
  std::string siblingId;  // SiblingExists only
  std::optional<PgnIllegalMove> illegalMove;  // PgnIllegalMove only
  std::string_view code() const { return treeFailureCode(failure); }
  std::string_view message() const { return treeFailureText(failure); }
};

template <class T>
struct TreeResult {
  std::optional<T> value;
  TreeError error;
  bool ok() const { return value.has_value(); }
  static TreeResult fail(TreeError e) { return TreeResult{std::nullopt, std::move(e)}; }
};

using IdSource = std::function<std::string()>;

// --- the stored tree ---------------------------------------------------------------------------

struct AddMoveRequest {
  std::optional<std::string> parentId;
  std::string from, to;
  char promotion = 0;  // 'q', 'r', 'b', 'n' or 0
  bool duplicate = false;
  bool asAnalysis = false;  // always a variation (analysis, relayed live games)
};
struct AddMoveOutcome {
  NodeList nodes;
  Node node;
  bool created = false;
};
TreeResult<AddMoveOutcome> addMove(const NodeList& nodes, const std::optional<std::string>& startingFen,
                                   const AddMoveRequest& request, const std::string& newId);

// A partial update: only the members that are set change. The inner optional is the value, where
// null (nullopt) clears.
struct CommentColorsPatch {
  std::optional<std::optional<std::string>> before, after;
};
struct AnnotatePatch {
  std::optional<std::optional<int>> nag, nag2, nag3;
  std::optional<std::optional<std::string>> commentBefore, commentAfter;
  std::optional<std::optional<BoardAnnotations>> boardAnnotations;  // drawings only
  std::optional<CommentColorsPatch> commentColors;
  std::optional<std::optional<double>> clk;
};
struct AnnotateOutcome {
  NodeList nodes;
  std::string id;
};
TreeResult<AnnotateOutcome> annotateNode(const NodeList& nodes, const std::string& id, const AnnotatePatch& patch);

struct DeleteOutcome {
  NodeList nodes;
  std::optional<std::string> parentId;
};
TreeResult<DeleteOutcome> deleteNode(const NodeList& nodes, const std::string& id);

struct PromoteOutcome {
  NodeList nodes;
  bool alreadyMain = false;
};
TreeResult<PromoteOutcome> promoteNode(const NodeList& nodes, const std::string& id);

struct TruncateOutcome {
  NodeList nodes;
  int deleted = 0;
  std::optional<std::string> comment;
  bool commentMoved = false;
};
TreeResult<TruncateOutcome> truncateNode(const NodeList& nodes, const std::string& id);

struct TruncateBeforeOutcome {
  NodeList nodes;
  int deleted = 0;
  bool commentMoved = false;
  std::optional<std::string> startingFen;
};
TreeResult<TruncateBeforeOutcome> truncateNodeBefore(const NodeList& nodes, const std::string& id);

struct ReplaceOutcome {
  NodeList nodes;
  std::string nodeId;
  int removed = 0;
  int kept = 0;
  bool unchanged = false;
};
TreeResult<ReplaceOutcome> replaceMove(const NodeList& nodes, const std::optional<std::string>& startingFen,
                                       const std::string& id, const std::string& from, const std::string& to,
                                       char promotion);

struct CreatedNode {
  std::string tempId;
  std::optional<std::string> parentId;
  std::string fen;
};

// The node half of copying a game: fresh ids, parents before children, tags left behind.
struct CopyOutcome {
  NodeList nodes;
  std::vector<CreatedNode> created;
};
CopyOutcome copyNodes(const NodeList& nodes, const IdSource& freshId);

// After the server carried out a queued operation: temporary id -> server id, by parent and position.
std::map<std::string, std::string> matchCreatedNodes(const std::vector<CreatedNode>& created,
                                                     const NodeList& serverNodes,
                                                     const std::map<std::string, std::string>& known);

// The main-line recomputation under one parent (null: the first moves).
void recomputeMainLine(NodeList& nodes, const std::optional<std::string>& parentId, bool parentIsMain,
                       bool parentWasMain);

// Nodes of a list by id and children in order, for callers that walk a tree.
class TreeIndex {
 public:
  explicit TreeIndex(const NodeList& nodes);
  int find(const std::string& id) const;  // -1 when absent
  // Children in orderIndex order (stable); the first moves for nullopt.
  const std::vector<int>& children(const std::optional<std::string>& parentId) const;

 private:
  std::map<std::string, int> byId_;
  std::map<std::string, std::vector<int>> children_;
  std::vector<int> roots_;
  std::vector<int> none_;
};

}  // namespace vesklar::chess
