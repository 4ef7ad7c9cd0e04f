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

// `storage`: where the values are made; a whole node list is built in one monotonic arena by the
// callers that only serialise it.
boost::json::object nodeJson(const chess::Node& node, const std::vector<MoveTag>* tags = nullptr,
                             boost::json::storage_ptr storage = {});
boost::json::array nodesJson(const chess::NodeList& nodes, const NodeTags& tags = {},
                             boost::json::storage_ptr storage = {});
boost::json::value cbAnnotationsJson(const std::optional<chess::CbAnnotations>& cb);
boost::json::value boardAnnotationsJson(const std::optional<chess::BoardAnnotations>& board);

// The members of a PATCH body that annotateNode knows; a member of the wrong type is 400 invalid.
chess::AnnotatePatch annotatePatchFromJson(const boost::json::object& body);

}  // namespace vesklar::games
