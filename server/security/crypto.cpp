/*
 * Cryptographic helpers: random hex, SHA-256 hex, base64 in the standard and URL alphabets,
 * constant-time comparison, argon2id password hashes, and HS256 tokens in the JWT shape. A token's
 * signing input is the base64url header and payload joined by a dot, and its third part is the
 * base64url HMAC-SHA256 of that text. verifyToken recomputes that MAC over everything before the
 * last dot before it parses any JSON. libsodium is started through ensureSodium before each call
 * that uses it.
 */
#include "security/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <boost/json.hpp>

#include <stdexcept>

namespace vesklar::security {

namespace {

// A failed sodium_init throws from the constructor, so the static in ensureSodium counts as not
// initialised and the next call tries again.
struct SodiumInit {
  SodiumInit() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  }
};
// A function-local static is initialised once, even when several threads call at the same moment.
void ensureSodium() { static SodiumInit init; }

constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Only the values 62 and 63 differ between the two alphabets; any other character, including '='
// inside the text, gives -1 and fails the decode.
int base64Value(char c, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

// Each character adds six bits, and a byte is emitted whenever eight are pending; "TWE" gives 19,
// 22 and 4, emitting 77 ('M') after 12 bits and 97 ('a') after 18, with the last two bits dropped.
std::optional<std::string> decodeBase64(std::string_view text, bool url) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = base64Value(c, url);
    if (v < 0) return std::nullopt;
    // The buffer keeps shifting left; unsigned overflow only discards high bits, and the mask
    // below reads just the eight that are pending.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  // One-shot HMAC; for SHA-256, len comes back as 32, and the raw bytes are returned as a string.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
  return std::string(reinterpret_cast<char*>(mac), len);
}

}  // namespace

std::string randomHex(std::size_t bytes) {
  ensureSodium();
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // One extra byte for the NUL that sodium_bin2hex writes, removed by pop_back, so the result is
  // exactly 2 × bytes hex digits.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  hex.pop_back();
  return hex;
}

std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    // High nibble first, lowercase, 64 characters for SHA-256.
    hex.push_back(digits[digest[i] >> 4]);
    hex.push_back(digits[digest[i] & 15]);
  }
  return hex;
}

namespace {

// The reverse of decodeBase64: eight bits in, six-bit groups out, the remaining two or four bits
// padded with zeros; "M" (77) gives 19 ('T') and then (77 << 4) & 63 = 16 ('Q').
std::string encodeBase64(std::string_view data, const char* alphabet) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : data) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(alphabet[(buffer >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(alphabet[(buffer << (6 - bits)) & 63]);
  return out;
}

}  // namespace

std::string base64UrlEncode(std::string_view data) { return encodeBase64(data, kBase64Url); }

std::string base64Encode(std::string_view data) {
  std::string out = encodeBase64(data, kBase64);
  while (out.size() % 4) out.push_back('=');
  return out;
}

std::optional<std::string> base64UrlDecode(std::string_view text) { return decodeBase64(text, true); }
std::optional<std::string> base64Decode(std::string_view text) { return decodeBase64(text, false); }

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // The lengths are compared first; the bytes are then compared without stopping at the first
  // difference.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hashPassword(std::string_view password) {
  ensureSodium();
  char out[crypto_pwhash_STRBYTES];
  // 19 MiB and two passes: strong enough per guess, and a burst of sign-ins on every request thread
  // at once stays within a few hundred megabytes.
  constexpr unsigned long long passes = 2;
  // 19 × 1,048,576 = 19,922,944 bytes.
  constexpr std::size_t memory = 19u << 20;
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), passes, memory, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("out of memory while hashing a password");
  // The returned string carries the algorithm, its parameters and the salt, which verifyPassword
  // reads back.
  return out;
}

bool verifyPassword(std::string_view hash, std::string_view password) {
  ensureSodium();
  // Copied so that libsodium gets a NUL-terminated string; a malformed hash string makes the check
  // fail, just as a wrong password does.
  std::string h(hash);
  return crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
}

std::string signHs256(std::string_view secret, std::string_view payloadJson) {
  const std::string signingInput = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64UrlEncode(payloadJson);
  return signingInput + "." + base64UrlEncode(hmacSha256(secret, signingInput));
}

std::string signToken(std::string_view secret, const TokenClaims& claims) {
  return signHs256(secret, boost::json::serialize(boost::json::object{
                               {"userId", claims.userId}, {"iat", claims.iat}, {"ver", claims.version}}));
}

std::optional<TokenClaims> verifyToken(std::string_view secret, std::string_view token) {
  const auto firstDot = token.find('.');
  const auto lastDot = token.rfind('.');
  // This needs at least two dots; with more, the middle part contains a '.', which decodeBase64
  // rejects below.
  if (firstDot == std::string_view::npos || firstDot == lastDot) return std::nullopt;
  const std::string_view signingInput = token.substr(0, lastDot);
  const auto signature = base64UrlDecode(token.substr(lastDot + 1));
  // The MAC is checked before any part is parsed as JSON.
  if (!signature || !constantTimeEqual(*signature, hmacSha256(secret, signingInput))) return std::nullopt;
  const auto header = base64UrlDecode(token.substr(0, firstDot));
  const auto payload = base64UrlDecode(token.substr(firstDot + 1, lastDot - firstDot - 1));
  if (!header || !payload) return std::nullopt;
  boost::system::error_code ec;
  auto headerJson = boost::json::parse(*header, ec);
  if (ec || !headerJson.is_object()) return std::nullopt;
  const auto* alg = headerJson.as_object().if_contains("alg");
  // The header must name HS256 even though the MAC has already passed.
  if (!alg || !alg->is_string() || alg->as_string() != "HS256") return std::nullopt;
  auto payloadJson = boost::json::parse(*payload, ec);
  if (ec || !payloadJson.is_object()) return std::nullopt;
  const auto& obj = payloadJson.as_object();
  const auto* userId = obj.if_contains("userId");
  const auto* iat = obj.if_contains("iat");
  const auto* ver = obj.if_contains("ver");
  // iat must be a signed 64-bit integer; ver may be missing or of another type, and then reads as
  // 0.
  if (!userId || !userId->is_string() || !iat || !iat->is_int64()) return std::nullopt;
  TokenClaims claims{std::string(userId->as_string()), iat->as_int64(),
                     ver && ver->is_int64() ? ver->as_int64() : 0};
  return claims;
}

}  // namespace vesklar::security
