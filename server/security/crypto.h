#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesklar::security {

std::string randomHex(std::size_t bytes);
std::string sha256Hex(std::string_view data);
std::string base64UrlEncode(std::string_view data);  // without padding
std::string base64Encode(std::string_view data);     // standard alphabet, padded
std::optional<std::string> base64UrlDecode(std::string_view text);
std::optional<std::string> base64Decode(std::string_view text);
bool constantTimeEqual(std::string_view a, std::string_view b);

// argon2id in libsodium's self-describing string form.
std::string hashPassword(std::string_view password);
bool verifyPassword(std::string_view hash, std::string_view password);

// Tokens in the JWT shape: header.payload.signature, HS256. The payload carries userId (a decimal
// string), iat (seconds) and ver (the account's token version, so a password change ends old ones).
struct TokenClaims {
  std::string userId;
  long long iat = 0;
  long long version = 0;
};
std::string signToken(std::string_view secret, const TokenClaims& claims);
// Any JSON payload (already serialised) signed in the same shape, for tokens other services read.
std::string signHs256(std::string_view secret, std::string_view payloadJson);
// Nothing when the signature, the shape or the algorithm is wrong.
std::optional<TokenClaims> verifyToken(std::string_view secret, std::string_view token);

}  // namespace vesklar::security
