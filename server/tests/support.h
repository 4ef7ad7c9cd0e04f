#pragma once

// Real vesklar-server processes and real HTTP exchanges for the integration tests.

#include <boost/json.hpp>

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vesklar::test {

struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
};

class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> args);
  ~ServerProcess();
  // Reads output lines until "VESKLAR_READY <port>"; the phases seen on the way are kept. 0 when the
  // process ended first.
  unsigned waitReady();
  const std::vector<std::string>& phases() const { return phases_; }
  // Writes "shutdown" and waits; gives the exit code (-1 for a signal).
  int shutdown();
  int waitExit();
  // Closes the server's standard input, as the end of the process that started it would.
  void closeStdin();
  void kill9();
  pid_t pid() const { return pid_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  unsigned port() const { return port_; }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  FILE* out_ = nullptr;
  unsigned port_ = 0;
  std::vector<std::string> phases_;
  std::string output_;
};

struct Answer {
  int status = 0;
  boost::json::value json;  // null when the body was not JSON
  std::string body;
  std::string code() const;   // json.code or ""
  std::string error() const;  // json.error or ""
};

Answer call(const std::string& method, const std::string& url, const boost::json::value& body = nullptr,
            const std::string& token = {}, std::vector<std::pair<std::string, std::string>> headers = {});
Answer callRaw(const std::string& method, const std::string& url, const std::string& body,
               std::vector<std::pair<std::string, std::string>> headers);
// POSTs `content` as the file of a multipart upload (field "pgn") to an import address.
Answer uploadPgn(const std::string& url, const std::string& token, const std::string& fileName, const std::string& content);

// Mails in an outbox folder, oldest first.
std::vector<std::string> outboxMails(const std::string& dir);
// The value of "token=" in the last link of a mail.
std::string linkToken(const std::string& mail);

std::string readFile(const std::string& path);

// A connection string for an embedded cluster (password from its secret file).
std::string clusterConninfo(const std::string& dataDir, unsigned pgPort);

// A free TCP port on 127.0.0.1.
unsigned freePort();

}  // namespace vesklar::test

namespace vesklar::test {

// One cloud server per test binary, with its own durable cluster, an outbox and required email
// confirmation, whose account of kSharedCloudAdmin (once made) is a system administrator; stopped
// when the tests end.
inline constexpr const char* kSharedCloudAdmin = "root@example.com";
struct SharedCloud {
  TempDir dir;
  std::string dataDir;
  std::string outbox;
  unsigned pgPort;
  ServerProcess server;
  SharedCloud();
  std::string base() const { return server.base(); }
  std::string conninfo() const { return clusterConninfo(dataDir, pgPort); }
};
SharedCloud& sharedCloud();

struct Account {
  std::string id;
  std::string email;
  std::string password;
  std::string token;
};
// Signs up at the shared cloud, confirms the address through the mailed link and signs in.
Account newAccount(const std::string& name, const std::string& email, const std::string& password);
// The newest mail in the outbox addressed to `email` ("" when none).
std::string lastMailTo(const std::string& outbox, const std::string& email);

// A raw Server-Sent Events connection.
class EventStreamClient {
 public:
  EventStreamClient(unsigned port, const std::string& target);
  ~EventStreamClient();
  // Reads until `needle` appears in what has arrived (from the start); false on time-out or close.
  bool waitFor(const std::string& needle, int timeoutMs);
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  std::string received_;
};

}  // namespace vesklar::test
