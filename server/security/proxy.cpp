/*
 * Turns address text into 16 bytes, matches it against address blocks parsed from configuration,
 * and walks an X-Forwarded-For header from the right to find the client's address. Both families
 * share one 16-byte form, so a block and an address always compare byte by byte, whichever way the
 * address was written. Blocks that do not parse are dropped when TrustedProxies is built, and text
 * that does not parse never matches any block.
 */
#include "security/proxy.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace vesklar::security {

namespace {

// 16 bytes for either family; IPv4 (and IPv4-mapped IPv6) as ::ffff:a.b.c.d.
std::optional<std::array<unsigned char, 16>> parseAddress(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view need not have.
  std::string s(text);
  std::array<unsigned char, 16> out{};
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    out[10] = out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

bool isMappedV4(const std::array<unsigned char, 16>& a) {
  for (int i = 0; i < 10; ++i)
    if (a[i] != 0) return false;
  return a[10] == 0xff && a[11] == 0xff;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool Cidr::contains(std::string_view text) const {
  const auto other = parseAddress(text);
  if (!other) return false;
  int bits = prefix;
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    // A partial byte keeps its top bits: 3 bits left gives 0xe0. A prefix of 0 skips the loop and
    // matches every address.
    const unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
    if ((address[i] & mask) != ((*other)[i] & mask)) return false;
  }
  return true;
}

std::optional<Cidr> parseCidr(std::string_view text) {
  const auto slash = text.find('/');
  const auto address = parseAddress(text.substr(0, slash));
  if (!address) return std::nullopt;
  const bool v4 = isMappedV4(*address) && text.substr(0, slash).find(':') == std::string_view::npos;
  Cidr out{*address, 128};
  if (slash != std::string_view::npos) {
    const auto digits = text.substr(slash + 1);
    int prefix = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    if (ec != std::errc() || end != digits.data() + digits.size() || prefix < 0 || prefix > (v4 ? 32 : 128))
      return std::nullopt;
    // An IPv4 prefix counts past the 96 bits of the mapped form: /8 becomes /104.
    out.prefix = v4 ? prefix + 96 : prefix;
  }
  return out;
}

// A malformed entry is left out without an error; the remaining entries still apply.
TrustedProxies::TrustedProxies(const std::vector<std::string>& cidrs) {
  for (const auto& text : cidrs)
    if (auto block = parseCidr(text)) blocks_.push_back(*block);
}

bool TrustedProxies::trusts(std::string_view address) const {
  for (const auto& block : blocks_)
    if (block.contains(address)) return true;
  return false;
}

std::string TrustedProxies::clientAddress(const std::string& peer, std::string_view forwardedFor) const {
  if (!trusts(peer)) return peer;
  std::string client = peer;
  // Right to left: each hop appended the address it saw; stop at the first one we do not run.
  while (!forwardedFor.empty()) {
    const auto comma = forwardedFor.rfind(',');
    const std::string_view hop =
        trimmed(comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1));
    forwardedFor = comma == std::string_view::npos ? std::string_view{} : forwardedFor.substr(0, comma);
    if (!parseAddress(hop)) break;  // garbage: keep the last address we could vouch for
    client = std::string(hop);
    if (!trusts(hop)) break;
  }
  return client;
}

}  // namespace vesklar::security
