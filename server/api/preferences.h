#pragma once

// The stored preferences record of a user: written whole by the client, and merged field by field by
// the server where it learns a setting itself (the welcome assistant's answers).

#include <boost/json.hpp>

#include <functional>
#include <string>

#include "db/connection.h"

namespace vesklar::api {

// Replaces the user's record with `record` (a JSON object's text) in one transaction: keeps the goals'
// history and the account's language, and tells the user's other windows (all but `originClient`).
void storePreferences(db::Connection& conn, const std::string& userId, const std::string& record,
                      const std::string& originClient);
// Who changes a user's goals when it is not the user (their goal log names them).
struct GoalsChangedBy {
  std::string userId;  // empty: the user
  const char* source = "user";
};
// Sets the fields that `fieldsFor` gives for the stored record (an empty one when there is none) over
// it, the rest left as stored; `alongside` runs in the same transaction, so that both changes happen
// or neither.
using PreferenceFields = std::function<boost::json::object(const boost::json::object& stored)>;
void mergePreferences(db::Connection& conn, const std::string& userId, const PreferenceFields& fieldsFor,
                      const std::string& originClient, const std::function<void()>& alongside = {},
                      const GoalsChangedBy& by = {});

}  // namespace vesklar::api
