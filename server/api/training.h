#pragma once

// What the other endpoint families use of training: the user's day, the day's counters and the goal log.

#include <string>
#include <string_view>

#include "api/endpoint.h"

namespace vesklar::api {

// The zone the user's days are counted in: the request's X-Time-Zone when the database knows it (kept
// for the user's later requests), else the one kept, else the database's own.
std::string trainingZone(Call& call);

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
