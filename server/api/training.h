#pragma once

// What the other endpoint families use of training: the user's day, the day's counters and the goal log.

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "api/endpoint.h"

namespace vesklar::api {

// The zone the user's days are counted in: the request's X-Time-Zone when the database knows it (kept
// for the user's later requests), else the one kept, else the database's own.
std::string trainingZone(Call& call);
// The zone kept for a user (the database's own when none), for reading someone else's days.
std::string storedZone(db::Connection& conn, const std::string& userId);

// A user's figures, for their own routes and for their coach's follow-up: today's record (`tasks`
// nothing, "exclude" or "only"), the days with units between `from` and `to` (the last 365 days by
// default), their training collections with the record counts, and the newest entries of the goal log.
boost::json::object todayRecord(db::Connection& conn, const std::string& userId, const std::string& zone,
                                const std::optional<std::string>& tasks);
boost::json::array activityDays(db::Connection& conn, const std::string& userId, const std::string& zone,
                                const std::optional<std::string>& from, const std::optional<std::string>& to);
boost::json::array trainingOverview(db::Connection& conn, const std::string& userId);
boost::json::array goalLogEntries(db::Connection& conn, const std::string& userId, long long limit);
// The `limit` query of a goal log: 1 to 200, 50 when absent; 400 invalid_training_query otherwise.
long long goalLogLimit(const http::Request& req);

// Adds units to the user's counters of today in `zone`; successes and failures are among them.
void countTrainingUnits(db::Connection& conn, const std::string& userId, const std::string& zone,
                        const std::string& category, bool fromTask, long long units, long long successes,
                        long long failures);

// An own game added one at a time or edited (moves, headers, self-review): one analysis unit the first
// time each day for a game of the user's "My games" collections. Imports of files and bulk tools do not
// call it. Runs in the caller's transaction.
void countGameAnalysis(Call& call, const std::string& gameId);

// Logs a change of the training goals between two preferences records (texts) and tells the user's
// windows; nothing when the goals read the same.
void logGoalChange(db::Connection& conn, const std::string& userId, const std::string& changedBy,
                   const std::string& source, std::string_view beforeRecord, std::string_view afterRecord);

}  // namespace vesklar::api
