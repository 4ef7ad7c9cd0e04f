/*
 * Finds UCI engine programs on this machine by trying known program names in fixed system folders
 * and then in the absolute folders on PATH. findStockfish and findLc0 return the first executable
 * match. detectInstalledEngines lists each known engine it finds, once for each real file.
 */
#include "engines/catalog.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace vesklar::engines {

namespace fs = std::filesystem;

namespace {

struct KnownEngine {
  const char* program;
  const char* name;
};
constexpr KnownEngine kKnownEngines[] = {
    {"stockfish", "Stockfish"}, {"lc0", "Lc0"},         {"komodo", "Komodo"}, {"dragon", "Dragon"},
    {"berserk", "Berserk"},     {"ethereal", "Ethereal"}, {"rubichess", "RubiChess"}, {"koivisto", "Koivisto"},
    {"fruit", "Fruit"},         {"crafty", "Crafty"},     {"toga2", "Toga II"},  {"glaurung", "Glaurung"},
};

std::vector<std::string> searchFolders() {
  // These folders come before PATH, so a match here wins over PATH folders.
  std::vector<std::string> folders{"/usr/games", "/usr/local/bin", "/usr/bin", "/opt/homebrew/bin", "/opt/local/bin"};
  if (const char* path = std::getenv("PATH")) {
    std::string all(path);
    std::size_t start = 0;
    // The <= reads a trailing colon as a last, empty entry, which the next check skips.
    while (start <= all.size()) {
      const auto colon = all.find(':', start);
      const std::string folder = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      // Empty and relative PATH entries are ignored, so the current directory is never searched.
      if (!folder.empty() && folder[0] == '/') folders.push_back(folder);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  return folders;
}

std::optional<std::string> findProgram(const char* program) {
  for (const auto& folder : searchFolders()) {
    const std::string candidate = folder + "/" + program;
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

bool isExecutableFile(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  std::error_code ec;
  // File system errors read as false instead of throwing.
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> findStockfish() { return findProgram("stockfish"); }
std::optional<std::string> findLc0() { return findProgram("lc0"); }

std::vector<InstalledEngine> detectInstalledEngines() {
  std::vector<InstalledEngine> out;
  std::set<std::string> seen;
  for (const auto& folder : searchFolders())
    for (const auto& known : kKnownEngines) {
      const std::string candidate = folder + "/" + known.program;
      if (!isExecutableFile(candidate)) continue;
      std::error_code ec;
      const std::string real = fs::canonical(candidate, ec).string();
      // The key is the resolved path, so a link in /usr/bin to /usr/games/stockfish counts once.
      // When resolving fails, the found path is the key.
      if (!seen.insert(ec ? candidate : real).second) continue;
      out.push_back({known.name, candidate});
    }
  return out;
}

}  // namespace vesklar::engines
