#pragma once

// The Beast side of WebSocket connections, for server.cpp only (Beast headers are costly).

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <memory>

#include "http/websocket.h"

namespace vesklar::http {

// Completes the upgrade and serves the session until the connection ends.
boost::asio::awaitable<void> serveWebSocket(boost::beast::tcp_stream stream,
                                            boost::beast::http::request<boost::beast::http::string_body> upgrade,
                                            std::shared_ptr<WebSocketSession> session);

}  // namespace vesklar::http
