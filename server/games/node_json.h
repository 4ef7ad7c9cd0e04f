#pragma once

// Node records as the endpoints answer them (the same forms as the chess core's WebAssembly
// records), the answers of tree operations, and the annotation patch read from a request body.

#include <boost/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vesklar/chess/merge_pgn.h"
#include "vesklar/chess/node.h"
#include "vesklar/chess/tree.h"

namespace vesklar::games {

struct MoveTag {
  std::string id, name, color;
};
using NodeTags = std::map<std::string, std::vector<MoveTag>>;  // node id -> tags

// A select-list expression over `g`, the game: the caller's ($`userParam`) tags on its nodes as JSON
// text, or null without any; nodeTagsFromColumn reads it back. Reads of trees take the tags in the
// same statement as the tree.
std::string nodeTagsColumn(int userParam);
NodeTags nodeTagsFromColumn(const std::optional<std::string>& text);

// Node records as the endpoints answer them: the chess core's record forms (chess/record_forms.h)
// plus the caller's move tags; a node without fenHash gets it here. The list as text is written
// straight out, without values in between: it is the game page's most frequent answer.
std::string nodesJsonText(const chess::NodeList& nodes, const NodeTags& tags = {});
boost::json::object nodeJson(const chess::Node& node, const std::vector<MoveTag>* tags = nullptr);
boost::json::array nodesJson(const chess::NodeList& nodes, const NodeTags& tags = {});
boost::json::value cbAnnotationsJson(const std::optional<chess::CbAnnotations>& cb);
// An illegal move of PGN text, as a refused merge names it.
boost::json::object illegalMoveJson(const chess::PgnIllegalMove& move);

// What a tree operation answers besides its node list, as the core's binding answers it: for
// annotate, delete, promote, truncate, truncate-before and replace.
template <class Outcome>
boost::json::object outcomeJson(const Outcome& outcome);
// addMove answers the node it made or found, with its tags.
boost::json::object addedNodeJson(const chess::AddMoveOutcome& outcome, const std::vector<MoveTag>* tags);
// mergePgn's counts of nodes created, updated and matched.
boost::json::object mergeCountsJson(const chess::MergeOutcome& outcome);

// What an edit changed in a node list, matched by id: the nodes it made, the nodes whose record
// differs (a moved order index or main-line flag counts), and the ids it removed. The pointers are
// into the list after the edit.
struct TreeChanges {
  std::vector<const chess::Node*> added, changed;
  std::vector<std::string> removed;
};
TreeChanges treeChanges(const chess::NodeList& before, const chess::NodeList& after);
// { added: [records], changed: [records], removed: [ids] }, the records in the node list's form.
boost::json::object treeChangesJson(const TreeChanges& changes, const NodeTags& tags);

// Node records a client sends as a whole tree (the analysis board's): each must be an object with a
// text id, and its members must be of their kinds (texts, whole numbers, drawings as the record has
// them). The first record that is not throws MalformedNode naming it; what the records say about
// positions and order is checked by the core's replay, not here.
struct MalformedNode {
  std::string nodeId;  // "" when the record has no text id
  int index = 0;
};
chess::NodeList clientNodesFromJson(const boost::json::value& records);  // a JSON array

// The members of a PATCH body that annotateNode knows; a member of the wrong type is 400 invalid.
chess::AnnotatePatch annotatePatchFromJson(const boost::json::object& body);

}  // namespace vesklar::games
