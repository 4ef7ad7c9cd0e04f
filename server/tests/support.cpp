#include "support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "db/connection.h"
#include "http/client.h"

extern char** environ;

namespace vesklar::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  char pattern[] = "/tmp/vesklar-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  path = pattern;
  chmod(path.c_str(), 0755);  // the database account must pass through when tests run as root
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

ServerProcess::ServerProcess(std::vector<std::string> args) {
  int inPipe[2], outPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_addclose(&actions, inPipe[1]);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  args.insert(args.begin(), VESKLAR_SERVER_BIN);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
  posix_spawn_file_actions_destroy(&actions);
  close(inPipe[0]);
  close(outPipe[1]);
  stdinFd_ = inPipe[1];
  out_ = fdopen(outPipe[0], "r");
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    // A polite stop first, so the test's database does not outlive it.
    ::kill(pid_, SIGTERM);
    waitExit();
  }
  if (out_) fclose(out_);
  if (stdinFd_ >= 0) close(stdinFd_);
}

unsigned ServerProcess::waitReady() {
  char line[4096];
  while (fgets(line, sizeof line, out_)) {
    output_ += line;
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.starts_with("VESKLAR_PHASE ")) phases_.push_back(text.substr(14));
    unsigned port = 0;
    if (std::sscanf(line, "VESKLAR_READY %u", &port) == 1) return port_ = port;
  }
  return 0;
}

int ServerProcess::waitExit() {
  int status = 0;
  if (pid_ <= 0) return -1;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ServerProcess::shutdown() {
  const char msg[] = "shutdown\n";
  if (write(stdinFd_, msg, sizeof msg - 1) != static_cast<ssize_t>(sizeof msg - 1)) return -2;
  return waitExit();
}

void ServerProcess::kill9() {
  ::kill(pid_, SIGKILL);
  waitExit();
}

std::string Answer::code() const {
  if (!json.is_object()) return {};
  const auto* c = json.as_object().if_contains("code");
  return c && c->is_string() ? std::string(c->as_string()) : std::string();
}

std::string Answer::error() const {
  if (!json.is_object()) return {};
  const auto* c = json.as_object().if_contains("error");
  return c && c->is_string() ? std::string(c->as_string()) : std::string();
}

Answer callRaw(const std::string& method, const std::string& url, const std::string& body,
               std::vector<std::pair<std::string, std::string>> headers) {
  auto res = http::fetch(method, url, headers, body, std::chrono::seconds(30));
  Answer answer{res.status, nullptr, res.body};
  boost::system::error_code ec;
  auto value = boost::json::parse(res.body, ec);
  if (!ec) answer.json = std::move(value);
  return answer;
}

Answer call(const std::string& method, const std::string& url, const boost::json::value& body,
            const std::string& token, std::vector<std::pair<std::string, std::string>> headers) {
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  std::string text;
  if (!body.is_null()) {
    headers.emplace_back("Content-Type", "application/json");
    text = boost::json::serialize(body);
  }
  return callRaw(method, url, text, std::move(headers));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> outboxMails(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".eml") names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> mails;
  for (const auto& n : names) mails.push_back(readFile(n));
  return mails;
}

std::string linkToken(const std::string& mail) {
  const auto pos = mail.rfind("token=");
  if (pos == std::string::npos) return {};
  return mail.substr(pos + 6, mail.find_first_of("\r\n ", pos) - pos - 6);
}

std::string clusterConninfo(const std::string& dataDir, unsigned pgPort) {
  std::string password = readFile(dataDir + "/vesklar-db.secret");
  while (!password.empty() && password.back() == '\n') password.pop_back();
  return "host=127.0.0.1 port=" + std::to_string(pgPort) + " dbname=vesklar user=vesklar password=" + password;
}

unsigned freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace vesklar::test
