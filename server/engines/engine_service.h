#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "engines/pool.h"

namespace vesklar::engines {

// The engine processes of this server and how many relayed engines each account runs at once.
// Created by the start-up code; relay sessions and the provider link use its pool.
class EngineService {
 public:
  // A cloud account may run this many relayed engines at once (three analysis slots).
  static constexpr int kCloudSessionsPerUser = 3;

  explicit EngineService(std::size_t maxProcesses);
  EnginePool& pool() { return pool_; }
  // Counts a session for the account; false when `limited` and it already runs its share.
  bool claimSession(const std::string& userId, bool limited);
  void endSession(const std::string& userId);

 private:
  EnginePool pool_;
  std::mutex mutex_;
  std::map<std::string, int> sessionsPerUser_;
};

// Each account runs up to three at once; beyond twice the cores every search only slows down.
std::size_t defaultEngineProcesses();

}  // namespace vesklar::engines
