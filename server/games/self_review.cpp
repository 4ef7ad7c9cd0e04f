/*
 * Checks a client's self-review answers and keeps only their non-empty members. The input is an
 * object of items, each with a key of at most 80 characters, mapping to an answer where text and
 * choice are strings, done is a bool and choices is an array of strings. Any other shape or key
 * throws a 400 error.
 */
#include "games/self_review.h"

#include "http/message.h"

namespace vesklar::games {

boost::json::object cleanSelfReviewAnswers(const boost::json::value& value) {
  if (!value.is_object()) throw http::ApiError(400, "invalid_self_review");
  boost::json::object out;
  for (const auto& [item, answer] : value.as_object()) {
    if (item.size() > 80 || !answer.is_object()) throw http::ApiError(400, "invalid_self_review");
    boost::json::object kept;
    for (const auto& [key, member] : answer.as_object()) {
      if (key == "text" || key == "choice") {
        if (!member.is_string()) throw http::ApiError(400, "invalid_self_review");
        if (!member.as_string().empty()) kept[key] = member;
      } else if (key == "done") {
        if (!member.is_bool()) throw http::ApiError(400, "invalid_self_review");
        if (member.as_bool()) kept[key] = true;
      } else if (key == "choices") {
        if (!member.is_array()) throw http::ApiError(400, "invalid_self_review");
        for (const auto& c : member.as_array())
          if (!c.is_string()) throw http::ApiError(400, "invalid_self_review");
        if (!member.as_array().empty()) kept[key] = member;
      } else {
        throw http::ApiError(400, "invalid_self_review");
      }
    }
    // An answer whose members were all empty strings, false or empty arrays keeps nothing and is
    // dropped.
    if (!kept.empty()) out[item] = std::move(kept);
  }
  return out;
}

}  // namespace vesklar::games
