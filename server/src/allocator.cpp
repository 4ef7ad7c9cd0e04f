#include "src/allocator.h"

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vesklar::server {

void tuneAllocator(unsigned requestThreads) {
#if defined(__GLIBC__)
  // Request handlers block on the database, so no more of them run at once than there are cores:
  // two arenas per core keep their locks uncontended, and fewer arenas keep less free memory apart.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  mallopt(M_ARENA_MAX, static_cast<int>(std::clamp(2 * cores, 2u, std::max(2u, requestThreads))));
  // Fixed values also switch off the raising of both after a large block is freed. Blocks from
  // 256 KB up (answers, import batches, query results) get their own mapping, returned when freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#else
  (void)requestThreads;
#endif
}

FreeMemoryReturn::FreeMemoryReturn(std::chrono::milliseconds period) {
#if defined(__GLIBC__)
  thread_ = std::thread([this, period] {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, period, [this] { return stopping_; })) {
      lock.unlock();
      // Also the free pages inside an arena, below memory still in use, which trimming its top misses.
      malloc_trim(0);
      lock.lock();
    }
  });
#else
  (void)period;
#endif
}

FreeMemoryReturn::~FreeMemoryReturn() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vesklar::server
