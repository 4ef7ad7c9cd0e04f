/*
 * Reads a ZIP archive held in a byte range of a file through libzip and joins its .pgn entries
 * into one output file. Limits are checked twice: first the sizes each entry declares in the
 * directory, then the bytes actually inflated while copying. Any failure returns at once with an
 * error code in ArchiveResult and leaves the output partial. looksLikeZip and the extension
 * helpers let callers choose this path before unpacking.
 */
#include "games/pgn_archive.h"

#include <zip.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace vesklar::games {

// std::filesystem takes only the last extension with its dot: "Games.PGN" gives ".pgn", "a.tar.gz"
// gives ".gz", and "notes" gives "". Each char goes to tolower as unsigned char, because negative
// values for bytes above 127 are undefined there.
std::string lowerExtension(const std::string& fileName) {
  std::string ext = std::filesystem::path(fileName).extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool isForeignDatabase(const std::string& fileName) {
  const std::string ext = lowerExtension(fileName);
  return ext == ".cbv" || ext == ".2cbv";
}

bool looksLikeZip(const std::string& path, std::uint64_t offset) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  char magic[4] = {};
  in.read(magic, 4);
  // A failed seek or a file shorter than four bytes leaves gcount below 4, so the answer is false.
  return in.gcount() == 4 && magic[0] == 'P' && magic[1] == 'K' &&
         ((magic[2] == 3 && magic[3] == 4) || (magic[2] == 5 && magic[3] == 6));
}

ArchiveResult unpackPgnArchive(const std::string& path, std::uint64_t offset, std::uint64_t length,
                               const std::string& out, const ArchiveLimits& limits) {
  ArchiveResult result;
  auto fail = [&](const char* code) {
    result.error = code;
    return result;
  };
  zip_error_t error;
  zip_error_init(&error);
  // A length of 0 is passed as -1, which asks libzip for everything from offset to the end of the
  // file.
  zip_source_t* source = zip_source_file_create(path.c_str(), offset, length == 0 ? -1 : zip_int64_t(length), &error);
  zip_error_fini(&error);
  if (!source) return fail("invalid_archive");
  zip_error_init(&error);
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(zip_open_from_source(source, ZIP_RDONLY, &error), &zip_discard);
  zip_error_fini(&error);
  if (!zip) {
    // When zip_open_from_source fails, the caller still owns the source, so it is freed here;
    // after success the archive owns it and zip_discard releases both.
    zip_source_free(source);
    return fail("invalid_archive");
  }
  const zip_int64_t entries = zip_get_num_entries(zip.get(), 0);
  if (entries < 0) return fail("invalid_archive");
  if (std::uint64_t(entries) > limits.maxEntries) return fail("archive_too_large");

  // The sizes the archive declares are checked first (cheap), then the bytes actually inflated, which
  // a forged archive may not match.
  std::vector<zip_uint64_t> pgnEntries;
  std::uint64_t declared = 0;
  for (zip_int64_t i = 0; i < entries; ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip.get(), zip_uint64_t(i), 0, &st) != 0) return fail("invalid_archive");
    if (!(st.valid & ZIP_STAT_NAME) || lowerExtension(st.name) != ".pgn") continue;
    if (std::string_view(st.name).ends_with("/")) continue;
    // Sizes are compared only when the directory gives both; an entry missing either is still
    // copied and checked while inflating.
    if ((st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_COMP_SIZE)) {
      declared += st.size;
      if (declared > limits.maxTotalBytes) return fail("archive_too_large");
      // With the defaults, an entry declaring 300 MB from 1 MB compressed exceeds the 200x ratio
      // and is refused; entries up to ratioFloor (1 MB) are never ratio-checked.
      if (st.size > limits.ratioFloor && st.size > st.comp_size * limits.maxRatio) return fail("archive_too_large");
    }
    pgnEntries.push_back(zip_uint64_t(i));
  }
  if (pgnEntries.empty()) return fail("invalid_archive");

  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  std::vector<char> buffer(1 << 20);
  for (zip_uint64_t index : pgnEntries) {
    zip_stat_t st;
    // Stat is read again for comp_size, against which the inflated bytes are measured below.
    if (zip_stat_index(zip.get(), index, 0, &st) != 0) return fail("invalid_archive");
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen_index(zip.get(), index, 0), &zip_fclose);
    if (!entry) return fail("invalid_archive");
    std::uint64_t inflated = 0;
    for (;;) {
      const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (got < 0) return fail("invalid_archive");
      if (got == 0) break;
      inflated += std::uint64_t(got);
      result.bytes += std::uint64_t(got);
      if (result.bytes > limits.maxTotalBytes) return fail("archive_too_large");
      // Bytes really inflated are compared with the compressed size, catching entries whose
      // declared size understates them.
      if (inflated > limits.ratioFloor && inflated > std::uint64_t(st.comp_size) * limits.maxRatio)
        return fail("archive_too_large");
      file.write(buffer.data(), got);
    }
    file.write("\n\n", 2);  // a game never runs from one file into the next
    // The separator is counted, so bytes matches the output file's size.
    result.bytes += 2;
    ++result.pgnFiles;
  }
  file.close();
  // A failed open of `out` or any failed write sets the stream's fail state, so this single check
  // after close reports them all.
  if (!file) return fail("invalid_archive");
  return result;
}

}  // namespace vesklar::games
