/*
 * Harness for tests that run the real server binary. It covers a temporary directory, a child
 * process whose stdout is read for ready and phase lines and whose stdin takes a shutdown command,
 * JSON HTTP calls, outbox mail reading, and one cloud server per test process shared by all
 * callers. newAccount chains register, e-mail verification through the outbox token, and login
 * against that shared server. EventStreamClient keeps a raw socket open and buffers everything it
 * reads until an expected text appears.
 */
#include "support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "db/connection.h"
#include "http/client.h"

extern char** environ;

namespace vesklar::test {

namespace fs = std::filesystem;

// mkdtemp replaces the X's in place, so pattern then holds the directory's name.
TempDir::TempDir() {
  char pattern[] = "/tmp/vesklar-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  path = pattern;
  chmod(path.c_str(), 0755);  // the database account must pass through when tests run as root
}

// The error_code overload keeps the destructor from throwing when removal fails.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

ServerProcess::ServerProcess(std::vector<std::string> args) {
  int inPipe[2], outPipe[2];
  // Close-on-exec, so that a server started later never holds this one's input open.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Another build of the server may be named, to run the suite against it (a fix shown missing there).
  const char* other = std::getenv("VESKLAR_TEST_SERVER_BIN");
  // The binary path becomes argv[0], and execve uses that same string as the file to run.
  args.insert(args.begin(), other && *other ? other : VESKLAR_SERVER_BIN);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The parent's pid is taken before fork so the child can tell whether its parent has already
  // died.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // A test process that dies without running its destructors (a sanitizer's abort, a crash) must
    // not leave its servers running: they hold the test runner's output open and it would wait out
    // its timeout. SIGTERM lets the server stop its database first. The signal follows the thread that
    // forks, so servers are started on a test's own thread. Only async-signal-safe calls here.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died between fork and prctl, no death signal would ever come, and the child
    // has already been reparented, so it exits instead.
    if (getppid() != parent) _exit(127);
    // Descriptors made by dup2 lack close-on-exec, so of the pipes only fds 0 and 1 survive
    // execve.
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    execve(argv[0], argv.data(), environ);
    // Reached only when execve fails. _exit skips atexit handlers and stdio buffers copied by
    // fork.
    _exit(127);
  }
  // The parent closes the child's ends, so reading stdout sees end of file once the child exits.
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

// Reads lines until one announces the port, keeping all output in output_ and "VESKLAR_PHASE "
// lines in phases_. Returns 0 when output ends first, which SharedCloud treats as a failed start.
unsigned ServerProcess::waitReady() {
  char line[4096];
  while (fgets(line, sizeof line, out_)) {
    output_ += line;
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.starts_with("VESKLAR_PHASE ")) phases_.push_back(text.substr(14));
    unsigned port = 0;
    // For example, "VESKLAR_READY 8123" stores 8123 in port_ and returns it.
    if (std::sscanf(line, "VESKLAR_READY %u", &port) == 1) return port_ = port;
  }
  return 0;
}

// Clearing pid_ after waitpid makes later calls and the destructor skip the wait. The result is -1
// when the child ended by a signal.
int ServerProcess::waitExit() {
  int status = 0;
  if (pid_ <= 0) return -1;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Asks the server to stop through its stdin, then waits for its exit code. Returns -2 when the
// write fails, for example after closeStdin.
int ServerProcess::shutdown() {
  const char msg[] = "shutdown\n";
  if (write(stdinFd_, msg, sizeof msg - 1) != static_cast<ssize_t>(sizeof msg - 1)) return -2;
  return waitExit();
}

void ServerProcess::closeStdin() {
  if (stdinFd_ >= 0) close(stdinFd_);
  stdinFd_ = -1;
}

// Forces a stop without the server's own cleanup, then reaps the child.
void ServerProcess::kill9() {
  ::kill(pid_, SIGKILL);
  waitExit();
}

// Empty when the body is not a JSON object or lacks a string "code"; error() keeps the same rule
// for "error".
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

// status and the raw body are always kept. json stays null when the body does not parse as JSON.
Answer callRaw(const std::string& method, const std::string& url, const std::string& body,
               std::vector<std::pair<std::string, std::string>> headers) {
  auto res = http::fetch(method, url, headers, body, std::chrono::seconds(30));
  Answer answer{res.status, nullptr, res.body};
  boost::system::error_code ec;
  auto value = boost::json::parse(res.body, ec);
  if (!ec) answer.json = std::move(value);
  return answer;
}

// A null body sends neither a body nor a Content-Type header. A non-empty token adds a Bearer
// Authorization header.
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

// Sorted by full path so the order is stable. Only the .eml files present at the time of the call
// are read.
std::vector<std::string> outboxMails(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".eml") names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> mails;
  for (const auto& n : names) mails.push_back(readFile(n));
  return mails;
}

// Builds a one-part multipart body by hand with field name pgn, so the boundary text must not
// appear in content.
Answer uploadPgn(const std::string& url, const std::string& token, const std::string& fileName, const std::string& content) {
  const std::string boundary = "----vesklar-upload-boundary";
  return callRaw("POST", url,
                 "--" + boundary + "\r\nContent-Disposition: form-data; name=\"pgn\"; filename=\"" + fileName +
                     "\"\r\nContent-Type: application/x-chess-pgn\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n",
                 {{"Authorization", "Bearer " + token}, {"Content-Type", "multipart/form-data; boundary=" + boundary}});
}

// Takes the last "token=" in the mail, up to the next CR, LF or space; for example,
// "...?token=abc\r\n" gives "abc". Returns empty when the mail has no token.
std::string linkToken(const std::string& mail) {
  const auto pos = mail.rfind("token=");
  if (pos == std::string::npos) return {};
  return mail.substr(pos + 6, mail.find_first_of("\r\n ", pos) - pos - 6);
}

// Reads the password from the data directory's secret file and strips trailing newlines before
// building the connection string.
std::string clusterConninfo(const std::string& dataDir, unsigned pgPort) {
  std::string password = readFile(dataDir + "/vesklar-db.secret");
  while (!password.empty() && password.back() == '\n') password.pop_back();
  return "host=127.0.0.1 port=" + std::to_string(pgPort) + " dbname=vesklar user=vesklar password=" + password;
}

// Binding to port zero makes the kernel pick a port. The socket closes before returning, so the
// caller binds that port itself.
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

#include <poll.h>

namespace vesklar::test {

// The API port is 0 so the server picks its own, reported by the ready line. The database port is
// fixed here because it goes on the command line.
SharedCloud::SharedCloud()
    : dataDir(dir.path + "/pg"),
      outbox(dir.path + "/outbox"),
      pgPort(freePort()),
      server({"--mode", "cloud", "--data-dir", dataDir, "--pg-port", std::to_string(pgPort), "--api-port", "0",
              "--outbox", outbox, "--email-verification", "required", "--system-admin", kSharedCloudAdmin}) {
  // The thrown message includes the server's output, so a failed start shows its log.
  if (server.waitReady() == 0) throw std::runtime_error("the cloud server did not start: " + server.output());
}

// A function-local static starts the cloud server on first use only and keeps it until the process
// exits; C++ makes that first initialization thread-safe.
SharedCloud& sharedCloud() {
  static SharedCloud cloud;
  return cloud;
}

// Searches from the last file in sorted order and matches the exact "To:" header line, so a longer
// address containing this one does not match.
std::string lastMailTo(const std::string& outbox, const std::string& email) {
  auto mails = outboxMails(outbox);
  for (auto it = mails.rbegin(); it != mails.rend(); ++it)
    if (it->find("To: " + email + "\r\n") != std::string::npos) return *it;
  return {};
}

// Each step throws with the response body when the status is unexpected. Login follows
// verification because the shared cloud runs with e-mail verification required.
Account newAccount(const std::string& name, const std::string& email, const std::string& password) {
  auto& cloud = sharedCloud();
  auto made = call("POST", cloud.base() + "/api/auth/register",
                   boost::json::object{{"name", name}, {"email", email}, {"password", password}, {"website", ""},
                                       {"lang", "en"}});
  if (made.status != 201) throw std::runtime_error("register: " + made.body);
  auto verified = call("POST", cloud.base() + "/api/auth/verify-email",
                       boost::json::object{{"token", linkToken(lastMailTo(cloud.outbox, email))}});
  if (verified.status != 200) throw std::runtime_error("verify: " + verified.body);
  auto login = call("POST", cloud.base() + "/api/auth/login",
                    boost::json::object{{"login", email}, {"username", email}, {"password", password}});
  if (login.status != 200) throw std::runtime_error("login: " + login.body);
  return {std::string(login.json.at("user").at("id").as_string()), email, password,
          std::string(login.json.at("token").as_string())};
}

// Sends a bare GET that accepts text/event-stream and leaves the socket open. The response head
// and the events all arrive through waitFor.
EventStreamClient::EventStreamClient(unsigned port, const std::string& target) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
  if (write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
    throw std::runtime_error("write");
}

EventStreamClient::~EventStreamClient() {
  if (fd_ >= 0) close(fd_);
}

// Matches against everything received so far, so a needle may span several reads. The remaining
// time is recomputed on each pass. Returns false on timeout, error or a closed stream.
bool EventStreamClient::waitFor(const std::string& needle, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (received_.find(needle) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    received_.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace vesklar::test
