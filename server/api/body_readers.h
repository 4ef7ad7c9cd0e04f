#pragma once

// The readers of JSON request bodies shared by the endpoint families. They need no database: a
// member that is not what the route takes is a 400 with the caller's code, never a 500.

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace vesklar::api {

// The body as a JSON object; 400 invalid_json otherwise, 400 number_out_of_range when it holds a
// number past a double's range (1e400).
boost::json::object parseBody(const http::Request& req);
// The same, with an empty body read as {}.
boost::json::object parseOptionalBody(const http::Request& req);
// A member that must be a string when present: nothing when absent or null, 400 `code` otherwise.
std::optional<std::string> optionalString(const boost::json::object& body, std::string_view key,
                                          const char* code = "invalid");
// A trimmed text member: nothing when absent; null or blank gives "" (clear); 400 `code` when it is
// not a string or longer than maxChars characters.
std::optional<std::string> textMember(const boost::json::object& body, std::string_view key, std::size_t maxChars,
                                      const char* code);
// The name of a new collection: trimmed, 1 to 120 characters; 400 invalid_collection_name otherwise.
std::string collectionNameMember(const boost::json::object& body, std::string_view key);
// One id (string or number); 400 `code` otherwise.
std::string idMember(const boost::json::object& body, std::string_view key, const char* code);
// A list of ids (strings or numbers), each once, in the order first given; 400 `code` when it is not
// one or holds something else.
std::vector<std::string> idList(const boost::json::object& body, std::string_view key, const char* code);
// A member that must be a boolean when present; false when absent or null.
bool flagMember(const boost::json::object& body, std::string_view key);
// A text or integer member as text; "" otherwise.
std::string jsonText(const boost::json::object& obj, std::string_view key);

}  // namespace vesklar::api
