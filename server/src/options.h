#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesklar::server {

struct Options {
  std::string listen = "127.0.0.1";
  std::uint16_t apiPort = 3199;
  std::string serveUi;  // folder of the built interface, served at "/" when set
};

// Parses the command line (without the program name). Returns an error text on bad input.
std::optional<std::string> parseOptions(const std::vector<std::string>& args, Options& out);

}  // namespace vesklar::server
