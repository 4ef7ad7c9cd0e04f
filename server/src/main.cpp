/*
 * Chooses what this run of the binary does from its first argument: the engine provider, the admin
 * command, or the server configured by the remaining options. Options that do not parse exit with
 * 2, and an exception escaping the server exits with 1.
 */
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "config/options.h"
#include "engines/provider_program.h"
#include "src/admin_command.h"
#include "src/app.h"

int main(int argc, char** argv) {
  vesklar::server::Options options;
  std::vector<std::string> args(argv + 1, argv + argc);
  // The engine provider is a program of its own that shares this binary.
  if (!args.empty() && args[0] == "engine-provider")
    return vesklar::engines::runEngineProvider({args.begin() + 1, args.end()});
  // Only the first argument selects a subcommand; "admin" elsewhere is parsed as a server option.
  if (!args.empty() && args[0] == "admin") return vesklar::server::runAdminCommand({args.begin() + 1, args.end()});
  if (auto error = vesklar::server::parseOptions(args, options)) {
    std::fprintf(stderr, "vesklar-server: %s\n", error->c_str());
    return 2;
  }
  try {
    return vesklar::server::runServer(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vesklar-server: %s\n", e.what());
    return 1;
  }
}
