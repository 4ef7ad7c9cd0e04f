#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/allocator.h"

namespace vesklar::server {
namespace {

// glibc's allocator only: under AddressSanitizer, which has its own allocator with a quarantine of
// freed memory, resident memory says nothing about it.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)

double residentMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  return 0;
}

// Waits up to five seconds for resident memory to come down to `limitMb`; the last reading.
double residentAfterSettling(double limitMb) {
  double now = residentMb();
  for (int i = 0; i < 100 && now > limitMb; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = residentMb();
  }
  return now;
}

using Blocks = std::vector<std::unique_ptr<char[]>>;

// What a request or an import does on its own thread: many small blocks, touched, then freed, with
// every 64th outliving the work (a cached statement, a log line), so that no freed stretch reaches the
// top of the thread's arena. Returns the survivors.
Blocks transientWorkOnAThread(std::size_t megabytes) {
  Blocks survivors;
  std::thread([&] {
    Blocks blocks;
    for (std::size_t i = 0; i < megabytes * 256; ++i) {
      blocks.emplace_back(new char[4000]);
      std::memset(blocks.back().get(), 1, 4000);
      if (i % 64 == 63) survivors.push_back(std::move(blocks.back()));
    }
  }).join();
  return survivors;
}

TEST(Allocator, ReturnsWhatAThreadFreedBelowMemoryStillInUse) {
  tuneAllocator(16);
  FreeMemoryReturn freeMemoryReturn(std::chrono::milliseconds(50));
  const double before = residentMb();
  const Blocks survivors = transientWorkOnAThread(96);
  // Without the periodic return the 96 MB stay resident for good: none of it is at the arena's top.
  const double after = residentAfterSettling(before + 24);
  EXPECT_LT(after, before + 24) << "resident " << before << " MB before, " << after << " MB after";
}

TEST(Allocator, ReturnsAnArenasFreedTopAfterALargeBlockWasFreed) {
  tuneAllocator(16);
  // A large block freed once made glibc keep up to 32 MB at the top of every arena from then on.
  {
    std::unique_ptr<char[]> large(new char[24 << 20]);
    std::memset(large.get(), 1, 24 << 20);
  }
  const double before = residentMb();
  std::thread([] {
    Blocks blocks;
    for (int i = 0; i < 28 * 256; ++i) {
      blocks.emplace_back(new char[4000]);
      std::memset(blocks.back().get(), 1, 4000);
    }
  }).join();
  EXPECT_LT(residentMb(), before + 12);
}

#endif

}  // namespace
}  // namespace vesklar::server
