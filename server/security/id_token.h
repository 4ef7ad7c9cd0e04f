#pragma once

// Identity tokens of Google and Apple: JWTs signed RS256 with keys the provider publishes as a JWKS.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesklar::security {

// Why a token was refused. `Unreachable` means the provider's keys could not be fetched, which is not
// the token's fault.
struct IdTokenError : std::runtime_error {
  enum class Kind { Invalid, Unreachable };
  IdTokenError(Kind kind, const std::string& reason) : std::runtime_error(reason), kind(kind) {}
  Kind kind;
};

struct IdTokenClaims {
  std::string subject;
  std::string email;  // "" when the provider gave none
  bool emailVerified = false;
  std::string nonce;
  std::string name;  // "" when absent
};

struct IdTokenIssuer {
  std::vector<std::string> issuers;  // accepted values of "iss"
  std::string audience;              // our client id
  std::string jwksUrl;
};

// Checks signature, issuer, audience and expiry. The provider's keys are fetched on first use and kept
// for an hour (or the answer's max-age); an unknown key id fetches them again, at most every 10 s, so
// a key rotation is picked up without letting forged key ids hammer the provider.
class IdTokenVerifier {
 public:
  explicit IdTokenVerifier(IdTokenIssuer issuer);
  ~IdTokenVerifier();
  IdTokenClaims verify(const std::string& token) const;

 private:
  struct Key;
  std::shared_ptr<const Key> keyFor(const std::string& kid) const;
  void refresh() const;  // caller holds mutex_

  IdTokenIssuer issuer_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::shared_ptr<const Key>> keys_;
  mutable std::chrono::steady_clock::time_point keysExpire_{};
  mutable std::chrono::steady_clock::time_point lastFetch_{};
};

}  // namespace vesklar::security
