// ZIP archives of PGN files, as uploads and opened files bring them: any bytes are either unpacked
// within the limits or refused with one of the two codes, and what was unpacked is all in the file.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.h"
#include "games/pgn_archive.h"

using namespace vesklar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("vesklar-fuzz-zip-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                      ("vesklar-fuzz-zip-" + std::to_string(::getpid())),
                                  ignored);
    });
    return d.string();
  }();
  const std::string archive = dir + "/in.zip", out = dir + "/out.pgn";
  {
    std::ofstream file(archive, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  std::filesystem::remove(out);
  // Small limits, so that the fuzzer can reach each of them.
  games::ArchiveLimits limits;
  limits.maxEntries = 8;
  limits.maxTotalBytes = 1 << 20;
  limits.maxRatio = 50;
  limits.ratioFloor = 64 << 10;
  (void)games::looksLikeZip(archive, 0);
  games::ArchiveResult result = games::unpackPgnArchive(archive, 0, 0, out, limits);
  FUZZ_CHECK(result.error.empty() || result.error == "invalid_archive" || result.error == "archive_too_large");
  if (!result.error.empty()) return 0;
  FUZZ_CHECK(result.pgnFiles >= 1);
  FUZZ_CHECK(result.bytes <= limits.maxTotalBytes);
  FUZZ_CHECK(std::filesystem::file_size(out) == result.bytes);
  return 0;
}
