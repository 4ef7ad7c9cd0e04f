#pragma once

// One search on a process of the pool, run to a fixed depth by a server job (idea reports): the
// final line of each rank, or nothing when it was stopped.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engines/process.h"
#include "engines/uci.h"

namespace vesklar::engines {

struct SearchRequest {
  std::string fen;
  int depth = 20;
  int multiPv = 1;
  std::vector<std::string> searchMoves;  // UCI; empty: every move
};

// Runs `go depth` on a process (of the pool, or fresh: it is asked for its options first) and waits
// for bestmove. `keepGoing` is asked about every 200 ms; false sends "stop" and the answer is
// nothing. Lines come ordered by rank, each the deepest complete one seen. Throws std::runtime_error
// when the engine ends or goes silent for `silenceMs`.
std::optional<std::vector<SearchInfo>> searchToDepth(UciProcess& process, const SearchRequest& request,
                                                     const std::function<bool()>& keepGoing,
                                                     int silenceMs = 120000);

}  // namespace vesklar::engines
