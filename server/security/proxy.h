#pragma once

// Which address a request comes from when load balancers stand in front of the server.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesklar::security {

// An address block; IPv4 blocks are kept as IPv4-mapped IPv6 so one comparison serves both.
struct Cidr {
  std::array<unsigned char, 16> address{};
  int prefix = 128;
  bool contains(std::string_view address) const;
};

// "10.0.0.0/8", "2001:db8::/32" or a single address; nothing when malformed.
std::optional<Cidr> parseCidr(std::string_view text);

class TrustedProxies {
 public:
  explicit TrustedProxies(const std::vector<std::string>& cidrs);
  bool trusts(std::string_view address) const;
  // The client's address: the peer itself unless the peer is one of our proxies; then the nearest
  // address in X-Forwarded-For that is not a proxy of ours. Entries further left were written by
  // the client and prove nothing.
  std::string clientAddress(const std::string& peer, std::string_view forwardedFor) const;

 private:
  std::vector<Cidr> blocks_;
};

}  // namespace vesklar::security
