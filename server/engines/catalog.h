#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vesklar::engines {

// Where the usual engines are installed: Debian's Stockfish first, then the common other places.
std::optional<std::string> findStockfish();
std::optional<std::string> findLc0();

struct InstalledEngine {
  std::string name;
  std::string path;
};
// UCI engines found in the usual folders and on PATH, by their program names; each path once.
std::vector<InstalledEngine> detectInstalledEngines();

// An absolute path to an executable regular file.
bool isExecutableFile(const std::string& path);

}  // namespace vesklar::engines
