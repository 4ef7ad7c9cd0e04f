/*
 * Implements the engine-provider commands. `link` checks an account server address and link code
 * and stores them. `add` starts a UCI engine, asks it for its name and options, and records it.
 * `run` serves the recorded engines until a stop signal arrives. All three share one JSON settings
 * file, read by `load` and written by `save`. `save` writes a ".new" file and renames it over the
 * old one. `run` refuses to start until `link` has stored a code and `add` has recorded at least
 * one engine.
 */
#include "engines/provider_program.h"

#include <signal.h>
#include <sys/stat.h>

#include <boost/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cloud/client.h"
#include "engines/catalog.h"
#include "engines/process.h"
#include "engines/provider_link.h"

namespace vesklar::engines {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// How long `add` gives `describeEngine` to answer: 10000 ms.
constexpr int kDescribeTimeoutMs = 10000;

const char* const kUsage =
    "usage: vesklar-server engine-provider [--config FILE] COMMAND\n"
    "  link --url URL --token CODE   link this computer to the account (code from Settings > Analysis engine)\n"
    "  add PATH [ARGS...]            offer the UCI engine at PATH\n"
    "  run                           connect and serve the engines until stopped\n";

// Returns 1 so every command can return its result directly as the process exit code; the usage
// text is appended only when asked for.
int fail(const std::string& message, bool withUsage = false) {
  std::fprintf(stderr, "vesklar-server engine-provider: %s\n%s", message.c_str(), withUsage ? kUsage : "");
  return 1;
}

std::string defaultConfigPath() {
  // XDG_CONFIG_HOME wins over HOME, and an empty variable counts as unset; with neither, the file
  // is looked for in the current directory.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/vesklar/engine-provider.json";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/vesklar/engine-provider.json";
  return "engine-provider.json";
}

struct Config {
  std::string url, token;
  json::array engines;  // {id, name, path, args, options}
};

Config load(const std::string& path) {
  Config out;
  std::ifstream in(path);
  // A missing or unreadable file gives an empty Config, so the first `link` or `add` starts from
  // nothing.
  if (!in) return out;
  std::stringstream text;
  text << in.rdbuf();
  // Text that is not JSON, or JSON that is not an object, throws here; `runEngineProvider` reports
  // it with the file's path. Members of the wrong type are ignored.
  const auto parsed = json::parse(text.str());  // a damaged file is reported, not overwritten
  const auto& obj = parsed.as_object();
  if (const auto* v = obj.if_contains("url"); v && v->is_string()) out.url = v->as_string();
  if (const auto* v = obj.if_contains("token"); v && v->is_string()) out.token = v->as_string();
  if (const auto* v = obj.if_contains("engines"); v && v->is_array()) out.engines = v->as_array();
  return out;
}

void save(const std::string& path, const Config& config) {
  const fs::path file(path);
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  // Writing beside the file and renaming means a failed write leaves the previous settings whole.
  const std::string temporary = path + ".new";
  {
    // The link code is a key to the account's engines: readable by this user only.
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + temporary);
    ::chmod(temporary.c_str(), 0600);
    out << json::serialize(json::object{{"url", config.url}, {"token", config.token}, {"engines", config.engines}});
    // A failed flush throws before the rename, so the old file is kept.
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary);
  }
  // The rename replaces an existing file of that name.
  fs::rename(temporary, file);
}

// Each argv starts with the engine's path, followed by its stored args. An entry lacking id, name
// or path, or holding a non-string there, throws, and `run` reports it as a settings error.
std::vector<ProvidedEngine> offered(const Config& config) {
  std::vector<ProvidedEngine> out;
  for (const auto& e : config.engines) {
    const auto& obj = e.as_object();
    ProvidedEngine engine;
    engine.id = obj.at("id").as_string();
    engine.name = obj.at("name").as_string();
    engine.argv.emplace_back(obj.at("path").as_string());
    if (const auto* args = obj.if_contains("args"); args && args->is_array())
      for (const auto& a : args->as_array()) engine.argv.emplace_back(a.as_string());
    if (const auto* options = obj.if_contains("options"); options && options->is_array()) engine.options = options->as_array();
    out.push_back(std::move(engine));
  }
  return out;
}

int link(const std::string& configPath, const std::vector<std::string>& args) {
  std::string url, token;
  // Options come in pairs and a later repeat wins. With ["--url","x","--token"], only the first
  // pair is read (i=2 fails 3<3), and the odd count is refused just below.
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--url") url = args[i + 1];
    else if (args[i] == "--token") token = args[i + 1];
    else return fail("unknown option " + args[i], true);
  }
  if (args.size() % 2) return fail("an option without its value", true);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (!cloud::isAcceptableCloudUrl(url)) return fail("--url must be the account server's http:// or https:// address");
  if (token.empty() || token.find_first_of(" \t\r\n") != std::string::npos) return fail("--token must be the link code");
  // Loaded before the server is asked, so a damaged file is reported without a network call;
  // recorded engines survive a new link.
  Config config = load(configPath);
  const auto check = checkLinkCode(url, token);
  // Only these two outcomes stop the link; any other outcome stores the address and code.
  if (check.outcome == LinkCheck::Refused) return fail("the account server refused the link code (generate a new one)");
  if (check.outcome == LinkCheck::Unreachable) return fail("cannot reach " + url + ": " + check.detail);
  config.url = url;
  config.token = token;
  save(configPath, config);
  std::printf("linked to %s\n", url.c_str());
  return 0;
}

int add(const std::string& configPath, const std::vector<std::string>& args) {
  if (args.empty()) return fail("add needs the engine's path", true);
  std::error_code ec;
  // Made absolute and normalised so the duplicate check below compares one form of each path.
  const std::string path = fs::absolute(args[0], ec).lexically_normal().string();
  if (ec || !isExecutableFile(path)) return fail("there is no program at " + args[0]);
  Config config = load(configPath);
  // The new id is one above the largest numeric id: ids "1" and "3" give 4, an empty list gives 1.
  // `atoll` reads a non-numeric id as 0.
  long long nextId = 1;
  for (const auto& e : config.engines) {
    // Duplicates are found by path alone, so the same program with other arguments is refused too.
    if (e.at("path").as_string() == path) return fail(path + " is already offered");
    nextId = std::max(nextId, std::atoll(e.at("id").as_string().c_str()) + 1);
  }
  std::vector<std::string> argv(args.begin(), args.end());
  argv[0] = path;
  const auto description = describeEngine(argv, kDescribeTimeoutMs);
  if (!description) return fail(path + " did not answer as a UCI chess engine");
  json::array options, extra;
  for (const auto& o : description->options)
    if (o.type != "button") options.push_back(optionJson(o));
  for (std::size_t i = 1; i < argv.size(); ++i) extra.emplace_back(argv[i]);
  // An engine that sends no name is named after its file.
  const std::string name = description->name.empty() ? fs::path(path).filename().string() : description->name;
  config.engines.push_back(json::object{
      {"id", std::to_string(nextId)}, {"name", name}, {"path", path}, {"args", extra}, {"options", options}});
  save(configPath, config);
  std::printf("offering %s (%s)\n", name.c_str(), path.c_str());
  return 0;
}

int run(const std::string& configPath) {
  const Config config = load(configPath);
  if (config.url.empty() || config.token.empty()) return fail("not linked yet: run `engine-provider link` first");
  const auto engines = offered(config);
  if (engines.empty()) return fail("no engine to offer: run `engine-provider add PATH` first");

  // Signals are taken by this thread alone; the link's threads inherit the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::atomic<bool> refused{false};
  // The settings in `config` outlive the link, which is declared after them and so destroyed
  // first; the state callback reads `config.url` by reference.
  EnginePool pool(8, 2);
  // The list is copied into the callback, which hands the same engines back on each call.
  ProviderLink provider(config.url, config.token, [engines] { return engines; }, pool);
  provider.onStateChange([&refused, &config](const ProviderLink::State& state) {
    if (state.connected) std::printf("connected to %s\n", config.url.c_str());
    else std::printf("not connected: %s%s%s\n", state.error.c_str(), state.errorDetail.empty() ? "" : ": ",
                     state.errorDetail.c_str());
    std::fflush(stdout);
    // Written from the link's callback and read by the loop below, hence atomic. Only this error
    // ends `run`; others are printed.
    if (state.error == "provider_code_refused") refused = true;
  });
  const timespec tick{0, 200 * 1000 * 1000};
  while (!refused) {
    // `sigtimedwait` returns the signal number when SIGTERM or SIGINT is pending. On a 200 ms
    // timeout it returns -1 and the refusal flag is checked again. A stop signal ends with exit
    // code 0; a refused code ends with 1.
    if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) return 0;
  }
  return fail("the account server refused the link code (generate a new one and link again)");
}

}  // namespace

int runEngineProvider(const std::vector<std::string>& args) {
  std::string configPath = defaultConfigPath();
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // `--config` may appear anywhere and takes the next word. A trailing `--config` without a
    // value is kept as an ordinary word.
    if (args[i] == "--config" && i + 1 < args.size()) configPath = args[++i];
    else rest.push_back(args[i]);
  }
  if (rest.empty()) return fail("which command?", true);
  const std::string command = rest[0];
  rest.erase(rest.begin());
  try {
    if (command == "link") return link(configPath, rest);
    if (command == "add") return add(configPath, rest);
    // `run` followed by extra words falls through to "unknown command".
    if (command == "run" && rest.empty()) return run(configPath);
  } catch (const std::exception& e) {
    // Exceptions from reading, parsing or writing the settings are reported against the settings
    // path.
    return fail(configPath + ": " + e.what());
  }
  return fail("unknown command " + command, true);
}

}  // namespace vesklar::engines
