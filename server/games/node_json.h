#pragma once

// Node records as the endpoints answer them (the same fields and forms as the chess core's
// WebAssembly records), and the annotation patch read from a request body.

#include <boost/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "vesklar/chess/node.h"
#include "vesklar/chess/tree.h"

namespace vesklar::games {

struct MoveTag {
  std::string id, name, color;
};
using NodeTags = std::map<std::string, std::vector<MoveTag>>;  // node id -> tags

// A node list as JSON text, written straight out: the game page's most frequent answer, thousands of
// values that would otherwise be built only to be serialised. The node's fields are written here and
// nowhere else; nodeJson and nodesJson read this text back for callers that want values.
std::string nodesJsonText(const chess::NodeList& nodes, const NodeTags& tags = {});
boost::json::object nodeJson(const chess::Node& node, const std::vector<MoveTag>* tags = nullptr);
boost::json::array nodesJson(const chess::NodeList& nodes, const NodeTags& tags = {});
boost::json::value cbAnnotationsJson(const std::optional<chess::CbAnnotations>& cb);
boost::json::value boardAnnotationsJson(const std::optional<chess::BoardAnnotations>& board);

// The members of a PATCH body that annotateNode knows; a member of the wrong type is 400 invalid.
chess::AnnotatePatch annotatePatchFromJson(const boost::json::object& body);

}  // namespace vesklar::games
