#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vesklar::http {

// The server could not be reached or did not answer in time.
struct TransportError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ClientResponse {
  int status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(std::string_view name) const;  // case-insensitive; "" when absent
};

// One blocking HTTP/1.1 exchange with an http:// or https:// address (certificates checked).
ClientResponse fetch(const std::string& method, const std::string& url,
                     const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body,
                     std::chrono::milliseconds timeout);

// A download whose body may be far larger than memory (a player's games, a PGN file on the web).
struct StreamOptions {
  // Each read must bring something within this time; a stream may take far longer as a whole.
  std::chrono::milliseconds idleTimeout{30000};
  std::uint64_t maxBytes = 1ULL << 32;  // a longer body ends in TransportError
  // Redirects followed (301, 302, 303, 307, 308; each new address goes through `allowAddress` too).
  int maxRedirects = 0;
  // Called with each address a name resolves to, just before connecting: false refuses it (the
  // exchange then fails with AddressRefused). Checking what is connected to, not the name, also
  // covers names that resolve differently from one look-up to the next.
  std::function<bool(const std::string& address)> allowAddress;
};

// Every address of a host name was refused by StreamOptions::allowAddress.
struct AddressRefused : TransportError {
  using TransportError::TransportError;
};

// An http:// or https:// address with a host.
bool wellFormedUrl(const std::string& url);
// Whether every address the url's host resolves to passes `options.allowAddress` (false when the name
// does not resolve or the url is malformed).
bool addressesAllowed(const std::string& url, const StreamOptions& options);

// GET `url` and hand a 2xx answer's body to `sink` piece by piece; other answers come back with their
// body (up to 64 KB) in ClientResponse::body. `finalUrl`, when given, is set to the address that
// answered after redirects.
ClientResponse fetchStream(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                           const std::function<void(const char* data, std::size_t size)>& sink,
                           const StreamOptions& options, std::string* finalUrl = nullptr);

// One event of a Server-Sent Events stream.
struct StreamEvent {
  std::string event = "message";
  std::string id;
  std::string data;  // its data lines joined with "\n"
};

// Reads the Server-Sent Events stream at `url` (GET). `onHead` gets the answer once its head has come;
// any status but 200 ends the read there, the answer's body (up to 64 KB) then in the returned
// ClientResponse. Then `onEvent` gets each event as it arrives. Returns when the server ends the
// stream, or within about 200 ms of `keepGoing` answering false; throws TransportError when the server
// cannot be reached, has not answered with a head within 10 s (or `idleTimeout` when shorter), or sent
// nothing (not even a comment) for `idleTimeout`.
ClientResponse readEventStream(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                               const std::function<void(const ClientResponse& head)>& onHead,
                               const std::function<void(const StreamEvent&)>& onEvent,
                               const std::function<bool()>& keepGoing, std::chrono::milliseconds idleTimeout);

}  // namespace vesklar::http
