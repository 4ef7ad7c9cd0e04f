#pragma once

// The saved drill and learn sessions of a trained game. They are kept as the interface sent them, but
// only in their version-1 shapes: a session the server cannot vouch for would break a resume later.

#include <boost/json.hpp>

namespace vesklar::training {

// {v: 1, side, startNodeId, unvisited, reached, correct, wrong, hasError, failedLeaves, total,
//  reviewTaskId, updatedAt}; `reached` lets a resume keep lines added since.
bool isDrillSession(const boost::json::value& state);
// {v: 1, side, startNodeId, lineIdx, leafId, doneLeaves, total, updatedAt}.
bool isLearnSession(const boost::json::value& state);

// A node id as the server hands them out: decimal text of 1 to 18 digits, or such a number.
bool isNodeId(const boost::json::value& v);

}  // namespace vesklar::training
