#pragma once

// The PGN files of a ZIP archive, unpacked into one PGN file: the one reader behind uploads and files
// opened on the desktop. Archives come from anywhere, so they are read with limits (entries, sizes,
// compression ratio) and entry names are only looked at for their extension, never used as paths.

#include <cstdint>
#include <string>

namespace vesklar::games {

struct ArchiveLimits {
  std::uint64_t maxEntries = 10000;                // entries of any kind in the archive
  std::uint64_t maxTotalBytes = std::uint64_t(4) << 30;  // all PGN entries inflated
  std::uint64_t maxRatio = 200;                    // inflated / compressed, for entries over ratioFloor
  std::uint64_t ratioFloor = 1 << 20;
};

// Empty `error` on success; otherwise an error code: `invalid_archive` (damaged, encrypted, or no PGN
// file in it) or `archive_too_large` (over a limit). `out` is left incomplete on failure.
struct ArchiveResult {
  std::string error;
  std::size_t pgnFiles = 0;
  std::uint64_t bytes = 0;  // written to `out`
};

// `length` bytes of the file at `path` from `offset` (0 and 0: the whole file) hold the archive.
ArchiveResult unpackPgnArchive(const std::string& path, std::uint64_t offset, std::uint64_t length,
                               const std::string& out, const ArchiveLimits& limits = {});

// The first bytes of a ZIP archive (a local file header, or the end record of an empty one).
bool looksLikeZip(const std::string& path, std::uint64_t offset);

// Lower-case extension of a file name with its dot (".pgn"), or empty.
std::string lowerExtension(const std::string& fileName);

// Databases of another program whose format is not read here (they are refused with a clear text).
bool isForeignDatabase(const std::string& fileName);

}  // namespace vesklar::games
