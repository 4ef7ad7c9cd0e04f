#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vesklar::server {

// glibc's malloc keeps what a thread frees in that thread's arena and hands memory back to the system
// only from the top of an arena, past a threshold it raises to 32 MB once a large block has been
// freed. With many request threads and passing imports the server then stays at several times the
// memory it uses (measured: 290 MB resident for 8 MB in use). Fixes the thresholds and bounds the
// number of arenas; call once at start, before the threads. Does nothing off glibc.
void tuneAllocator(unsigned requestThreads);

// Hands the free pages of every arena back to the system every `period`, until destroyed: what an
// import or a large answer took comes back within one period, wherever it was freed.
class FreeMemoryReturn {
 public:
  explicit FreeMemoryReturn(std::chrono::milliseconds period);
  FreeMemoryReturn(const FreeMemoryReturn&) = delete;
  FreeMemoryReturn& operator=(const FreeMemoryReturn&) = delete;
  ~FreeMemoryReturn();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vesklar::server
