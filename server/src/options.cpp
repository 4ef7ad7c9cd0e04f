/*
 * Walks the arguments in order, each recognised option taking the next argument as its value, and
 * stops at the first unknown option or missing or malformed value with an error text. Fields set
 * before the error stay set in out.
 */
#include "src/options.h"

#include <charconv>

namespace vesklar::server {

std::optional<std::string> parseOptions(const std::vector<std::string>& args, Options& out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    // Consumes the value by advancing i, so the loop resumes after it.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (name == "--api-port") {
      auto v = value();
      unsigned port = 0;
      if (!v) return "--api-port needs a value";
      auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), port);
      // Refuses an empty value, a sign, trailing text such as "80x" and anything above 65535.
      if (ec != std::errc() || end != v->data() + v->size() || port > 65535)
        return "--api-port must be a port number, got '" + *v + "'";
      out.apiPort = static_cast<std::uint16_t>(port);
    } else if (name == "--listen") {
      auto v = value();
      if (!v) return "--listen needs an address";
      out.listen = *v;
    } else if (name == "--serve-ui") {
      auto v = value();
      if (!v) return "--serve-ui needs a folder";
      out.serveUi = *v;
    } else {
      return "unknown option '" + name + "'";
    }
  }
  return std::nullopt;
}

}  // namespace vesklar::server
