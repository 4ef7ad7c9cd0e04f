/*
 * Lends engine processes to sessions, keeps released ones idle by program for reuse and caps the
 * total. acquire takes an idle process or starts one, evicting another program's idle process when
 * full. release hands the process to a detached thread that resets it, then parks or discards it.
 * running_ counts each process from start to discard.
 */
#include "engines/pool.h"

#include <thread>

namespace vesklar::engines {

std::string EngineProgram::key() const {
  std::string key;
  // Each argument ends with a NUL byte, so {"a b"} and {"a","b"} give different keys.
  for (const auto& a : argv) key += a + '\0';
  return key;
}

EnginePool::EnginePool(std::size_t maxProcesses, std::size_t maxIdlePerProgram)
    : maxProcesses_(maxProcesses), maxIdlePerProgram_(maxIdlePerProgram) {}

EnginePool::~EnginePool() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  // Reset threads are detached and use this object, so it waits for them. closing_ makes them
  // discard instead of parking.
  resetsDone_.wait(lock, [&] { return resetting_ == 0; });
  idle_.clear();
}

std::shared_ptr<UciProcess> EnginePool::acquire(const EngineProgram& program) {
  std::shared_ptr<UciProcess> evicted;  // killed outside the lock
  {
    std::lock_guard lock(mutex_);
    auto& mine = idle_[program.key()];
    while (!mine.empty()) {
      auto process = std::move(mine.back());
      mine.pop_back();
      // An idle process whose engine died is dropped and no longer counted.
      if (!process->exited()) return process;
      --running_;
    }
    if (running_ >= maxProcesses_) {
      // Make room by ending an idle process of another program.
      for (auto& [key, list] : idle_)
        if (!list.empty()) {
          // Example: with a maximum of 8, all 8 running and one idle for another program, that one
          // is evicted. The count falls to 7, and this start brings it back to 8.
          evicted = std::move(list.back());
          list.pop_back();
          --running_;
          break;
        }
      if (!evicted) return nullptr;
    }
    ++running_;
  }
  // Destroying a process kills it and waits for its exit, so this happens after the lock is
  // released.
  evicted.reset();
  try {
    return std::make_shared<UciProcess>(program.argv);
  } catch (...) {
    std::lock_guard lock(mutex_);
    --running_;
    throw;
  }
}

void EnginePool::release(const EngineProgram& program, std::shared_ptr<UciProcess> process,
                         const std::set<std::string>& changedOptions) {
  if (!process) return;
  process->setListener(nullptr);
  {
    std::lock_guard lock(mutex_);
    if (closing_ || process->exited()) {
      --running_;
      return;
    }
    // Counted before the thread starts, so a destructor that runs meanwhile waits for this thread.
    ++resetting_;
  }
  std::thread([this, key = program.key(), process = std::move(process), changedOptions]() mutable {
    reset(std::move(key), std::move(process), std::move(changedOptions));
  }).detach();
}

void EnginePool::reset(std::string key, std::shared_ptr<UciProcess> process, std::set<std::string> changedOptions) {
  bool reusable = true;
  std::vector<std::string> commands{"stop"};
  for (const auto& name : changedOptions) {
    const auto option = process->option(name);
    if (!option || option->type == "button") continue;
    if (!option->defaultValue) {
      reusable = false;  // no way back to how it was: a fresh process for the next session
      break;
    }
    commands.push_back("setoption name " + name + " value " + *option->defaultValue);
  }
  commands.push_back("ucinewgame");
  commands.push_back("isready");
  if (reusable) {
    std::mutex readyMutex;
    std::condition_variable readyCv;
    bool ready = false, gone = false;
    process->setListener([&](const std::optional<std::string>& line) {
      std::lock_guard lock(readyMutex);
      if (!line) gone = true;
      else if (*line == "readyok") ready = true;
      readyCv.notify_all();
    });
    // After a failed write, the remaining commands are not sent.
    for (const auto& c : commands) reusable = reusable && process->write(c);
    std::unique_lock lock(readyMutex);
    readyCv.wait_for(lock, std::chrono::seconds(5), [&] { return ready || gone; });
    reusable = reusable && ready && !gone;
    // Unlocked before clearing the listener. A listener call in progress holds the listener lock
    // and waits for readyMutex, and the listener refers to locals of this frame.
    lock.unlock();
    process->setListener(nullptr);
  }
  std::shared_ptr<UciProcess> discard;
  {
    std::lock_guard lock(mutex_);
    auto& list = idle_[key];
    if (reusable && !closing_ && list.size() < maxIdlePerProgram_) {
      list.push_back(std::move(process));
    } else {
      discard = std::move(process);
      --running_;
    }
    --resetting_;
    resetsDone_.notify_all();
  }
  discard.reset();
}

}  // namespace vesklar::engines
