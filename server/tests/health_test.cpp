#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/json.hpp>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// A real vesklar-server child with pipes to its standard input and output.
struct ServerProcess {
  pid_t pid = -1;
  int stdinFd = -1;
  FILE* out = nullptr;

  explicit ServerProcess(std::vector<std::string> args) {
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
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(inPipe[0]);
    close(outPipe[1]);
    stdinFd = inPipe[1];
    out = fdopen(outPipe[0], "r");
  }
  ~ServerProcess() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out) fclose(out);
    if (stdinFd >= 0) close(stdinFd);
  }
  // Returns the port of the "VESKLAR_READY <port>" line, or 0 when the output ended first.
  unsigned readyPort() {
    char line[256];
    while (fgets(line, sizeof line, out)) {
      unsigned port = 0;
      if (std::sscanf(line, "VESKLAR_READY %u", &port) == 1) return port;
    }
    return 0;
  }
  int shutdown() {
    const char msg[] = "shutdown\n";
    EXPECT_EQ(write(stdinFd, msg, sizeof msg - 1), static_cast<ssize_t>(sizeof msg - 1));
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

http::response<http::string_body> get(unsigned port, const std::string& target) {
  boost::asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1");
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  return res;
}

TEST(ServerProcess, AnswersHealthAndStopsOnShutdownLine) {
  ServerProcess server({"--api-port", "0"});
  const unsigned port = server.readyPort();
  ASSERT_NE(port, 0u);

  auto health = get(port, "/api/health");
  EXPECT_EQ(health.result(), http::status::ok);
  EXPECT_EQ(boost::json::parse(health.body()).at("status").as_string(), "ok");

  auto missing = get(port, "/api/no-such-route");
  EXPECT_EQ(missing.result(), http::status::not_found);
  EXPECT_EQ(boost::json::parse(missing.body()).at("code").as_string(), "not_found");

  EXPECT_EQ(server.shutdown(), 0);
}

}  // namespace
