// Requests as the server reads them off a connection: Beast's parser with the server's header
// limit, then the request's own readers (query parameters, percent-decoding, headers). Any bytes:
// a parse error or a request, never a crash; decoding never grows a text.

#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/message.h"

namespace bhttp = boost::beast::http;
using namespace vesklar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(32 * 1024);
  parser.body_limit(1 << 20);
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  if (ec || !parser.is_header_done()) return 0;

  const auto& msg = parser.get();
  http::Request req;
  req.method = std::string(msg.method_string());
  std::string_view target = msg.target();
  const auto q = target.find('?');
  req.path = http::percentDecode(target.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  FUZZ_CHECK(req.path.size() <= target.size());
  for (const auto& field : msg) {
    std::string name(field.name_string());
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    req.headers.emplace_back(std::move(name), std::string(field.value()));
  }
  // A header that was sent is found under its lower-case name, with the value of one of its lines.
  for (const auto& [name, value] : req.headers) {
    std::string found = req.header(name);
    bool sent = false;
    for (const auto& [n, v] : req.headers) sent = sent || (n == name && v == found);
    FUZZ_CHECK(sent);
  }
  for (std::string_view name : {"q", "limit", "offset", "collection", ""})
    if (auto value = req.queryParam(name)) FUZZ_CHECK(value->size() <= req.query.size());
  return 0;
}
