#pragma once

// What the engine tests share: Debian's Stockfish, and a relay client (one text message per UCI line
// each way).

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesklar::test {

inline const char* const kStockfish = "/usr/games/stockfish";

// Engine tests need a real engine; without one they are skipped, not failed.
class WithStockfish : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kStockfish)) GTEST_SKIP() << "Debian's Stockfish is not installed";
  }
};

class RelayClient {
 public:
  RelayClient(unsigned port, const std::string& target) : ws_(ioc_) {
    auto& socket = boost::beast::get_lowest_layer(ws_);
    socket.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                  static_cast<unsigned short>(port)));
    ws_.handshake("127.0.0.1", target);
  }
  void send(const std::string& line) { ws_.write(boost::asio::buffer(line)); }
  // The next line, or nothing when the connection closed (its close code is then in closeCode()).
  std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    boost::beast::get_lowest_layer(ws_).expires_after(timeout);
    boost::beast::flat_buffer buffer;
    boost::beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return std::nullopt;
    return boost::beast::buffers_to_string(buffer.data());
  }
  // Reads until a line starts with prefix; every line read is kept in `seen`.
  std::optional<std::string> until(const std::string& prefix, std::vector<std::string>* seen = nullptr) {
    while (auto line = next()) {
      if (seen) seen->push_back(*line);
      if (line->starts_with(prefix)) return line;
    }
    return std::nullopt;
  }
  int closeCode() const { return ws_.reason().code; }
  std::string closeReason() const { return std::string(ws_.reason().reason.c_str()); }

 private:
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
};

inline std::string relayTarget(const std::string& token, const std::string& engine) {
  return "/api/engine/ws?token=" + token + "&engine=" + engine;
}

}  // namespace vesklar::test
