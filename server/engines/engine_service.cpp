#include "engines/engine_service.h"

#include <algorithm>
#include <thread>

namespace vesklar::engines {

EngineService::EngineService(std::size_t maxProcesses) : pool_(maxProcesses, 2) {}

bool EngineService::claimSession(const std::string& userId, bool limited) {
  std::lock_guard lock(mutex_);
  int& count = sessionsPerUser_[userId];
  if (limited && count >= kCloudSessionsPerUser) return false;
  ++count;
  return true;
}

void EngineService::endSession(const std::string& userId) {
  std::lock_guard lock(mutex_);
  if (--sessionsPerUser_[userId] <= 0) sessionsPerUser_.erase(userId);
}

std::size_t defaultEngineProcesses() { return std::max(8u, 2 * std::thread::hardware_concurrency()); }

}  // namespace vesklar::engines
