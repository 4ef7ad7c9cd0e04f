#pragma once

// The self-review checklist a user keeps for one of their games, as it is stored.

#include <boost/json.hpp>

namespace vesklar::games {

// The answers with empty members and empty answers dropped, so the stored record is the one the client
// shows; http::ApiError 400 invalid_self_review when they are not answers at all.
boost::json::object cleanSelfReviewAnswers(const boost::json::value& value);

}  // namespace vesklar::games
