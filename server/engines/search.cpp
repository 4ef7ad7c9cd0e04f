/*
 * Runs one fixed-depth search on a process and collects its final lines. The listener records,
 * under a mutex, readyok, bestmove, the end of the process, and the latest info line of each rank,
 * and wakes the waiting thread through a condition variable. The caller sends uci when needed,
 * then MultiPV, isready, position and go, waiting between steps. The `Unlisten` guard removes the
 * listener on every exit, throws included, because the listener refers to this call's locals.
 */
#include "engines/search.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>

namespace vesklar::engines {

std::optional<std::vector<SearchInfo>> searchToDepth(UciProcess& process, const SearchRequest& request,
                                                     const std::function<bool()>& keepGoing, int silenceMs) {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<int, SearchInfo> lines;
  bool ready = false, finished = false, gone = false;
  auto lastHeard = std::chrono::steady_clock::now();
  process.setListener([&](const std::optional<std::string>& line) {
    std::lock_guard lock(mutex);
    lastHeard = std::chrono::steady_clock::now();
    if (!line) {
      gone = true;
    } else if (*line == "readyok") {
      ready = true;
    } else if (line->rfind("bestmove", 0) == 0) {
      finished = true;
    } else if (auto info = parseInfoLine(*line); info && info->multipv <= request.multiPv) {
      lines[info->multipv] = std::move(*info);
    }
    changed.notify_all();
  });
  struct Unlisten {
    UciProcess& p;
    ~Unlisten() { p.setListener(nullptr); }
  } unlisten{process};

  // Depth 20 with moves e2e4 and d2d4 gives "go depth 20 searchmoves e2e4 d2d4".
  std::string go = "go depth " + std::to_string(request.depth);
  if (!request.searchMoves.empty()) {
    go += " searchmoves";
    for (const auto& m : request.searchMoves) go += " " + m;
  }
  // A fresh process learns its options first (the pool sets changed ones back by them); isready
  // before the search, so nothing of an earlier search can be taken for this one's lines.
  if ((process.options().empty() && !process.write("uci")) ||
      !process.write("setoption name MultiPV value " + std::to_string(request.multiPv)) ||
      !process.write("isready"))
    throw std::runtime_error("the engine does not take commands");
  std::unique_lock lock(mutex);
  const auto silence = std::chrono::milliseconds(silenceMs);
  // Waits at most 10 s for readyok, or for the process to end.
  changed.wait_for(lock, std::chrono::seconds(10), [&] { return ready || gone; });
  if (!ready) throw std::runtime_error("the engine did not answer isready");
  // Lines received before readyok are discarded so they cannot pass for this search's.
  lines.clear();
  lock.unlock();
  if (!process.write("position fen " + request.fen) || !process.write(go))
    throw std::runtime_error("the engine does not take commands");
  lock.lock();
  bool stopping = false;
  while (!finished && !gone) {
    // Wakes at least every 200 ms, so silence and `keepGoing` are checked even while the engine
    // prints nothing.
    changed.wait_for(lock, std::chrono::milliseconds(200));
    if (finished || gone) break;
    // Silence counts from the last line of any kind.
    if (std::chrono::steady_clock::now() - lastHeard > silence) throw std::runtime_error("the engine went silent");
    if (!stopping) {
      lock.unlock();
      // `keepGoing` runs without the lock. Once it returns false, "stop" is sent once and the loop
      // waits for bestmove without asking again.
      const bool go_on = keepGoing();
      if (!go_on) process.write("stop");
      lock.lock();
      stopping = !go_on;
    }
  }
  if (gone && !finished) throw std::runtime_error("the engine ended during the search");
  // A stopped search yields nothing even though bestmove arrived.
  if (stopping) return std::nullopt;
  std::vector<SearchInfo> out;
  // The map is ordered by rank, so lines come out from rank 1 upward.
  for (auto& [rank, info] : lines) out.push_back(std::move(info));
  return out;
}

}  // namespace vesklar::engines
