#pragma once

// An idea report: one move examined against the engine's choices before it and against what was
// replied to it in the reference games and in the user's own games.

#include <boost/json.hpp>

#include <functional>
#include <optional>
#include <string>

#include "db/connection.h"
#include "engines/process.h"

namespace vesklar::ideas {

struct IdeaJob {
  std::string id;
  std::string userId;
  std::string fen;      // the position before the move
  std::string moveUci;  // the move examined, legal in `fen`
  int depth = 20;
};

// Builds the report. `progress(percent)` is called between the steps and answers false when the job
// was taken away (cancelled, deleted, its lease lost): the report is then nothing. Scores are from
// White's point of view; the loss is the mover's. Throws when the engine fails.
std::optional<boost::json::object> buildReport(db::Connection& conn, engines::UciProcess& engine, const IdeaJob& job,
                                               long long explorerStoreRows, const std::function<bool(int)>& progress);

}  // namespace vesklar::ideas
