/*
 * Verifies RS256-signed ID tokens from an external sign-in provider against the RSA keys it
 * publishes as a JWKS at the issuer's jwksUrl. verify first checks the token's shape and the
 * header's algorithm. It then gets the key named by the header's kid from keyFor and checks the
 * signature. Only after that does it read the payload's issuer, audience, expiry, issue time and
 * subject. A refused token throws an IdTokenError of kind Invalid, and a failed fetch of the keys
 * throws Unreachable. keyFor holds the mutex while it reads or refreshes the key map. It refetches
 * when the map is empty or past its Cache-Control lifetime, and again for an unknown kid only when
 * ten seconds have passed since the last fetch.
 */
#include "security/id_token.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>

#include "http/client.h"
#include "security/crypto.h"

namespace vesklar::security {

namespace {

using Kind = IdTokenError::Kind;
using Clock = std::chrono::steady_clock;

// Used when the JWKS response's Cache-Control has no max-age.
constexpr std::chrono::seconds kDefaultKeyLife(3600);
// Limits refetches caused by an unknown kid, so that tokens naming made-up kids cannot make a
// fetch on every request.
constexpr std::chrono::seconds kMinRefetchGap(10);
// Tolerance for clock skew, applied to exp and iat.
constexpr long long kClockLeewaySeconds = 60;

[[noreturn]] void refuse(const std::string& reason) { throw IdTokenError(Kind::Invalid, reason); }

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// A missing or non-string member reads as an empty string, so a check against an expected value
// simply fails.
std::string text(const boost::json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

std::optional<long long> number(const boost::json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64()) return static_cast<long long>(v->as_uint64());
  // Doubles are truncated toward zero, so an exp of 1700000000.7 reads as 1700000000.
  if (v->is_double()) return static_cast<long long>(v->as_double());
  return std::nullopt;
}

boost::json::object decodeJsonPart(std::string_view part) {
  const auto bytes = base64UrlDecode(part);
  if (!bytes) refuse("not base64url");
  boost::system::error_code ec;
  auto value = boost::json::parse(*bytes, ec);
  if (ec || !value.is_object()) refuse("not a JSON object");
  // Malformed base64url or JSON is refused as Invalid, never thrown as a parse error.
  return std::move(value.as_object());
}

// Seconds of Cache-Control max-age, within sane bounds; the default without one.
std::chrono::seconds keyLife(const std::string& cacheControl) {
  // Digits after "max-age=" are capped at 86400 while they accumulate, so a long digit run cannot
  // overflow; the result is then clamped to 60..86400, e.g. "max-age=5" gives 60, "max-age=19800"
  // gives 19800, and no max-age gives 3600.
  const auto pos = cacheControl.find("max-age=");
  if (pos == std::string::npos) return kDefaultKeyLife;
  long long seconds = 0;
  for (std::size_t i = pos + 8; i < cacheControl.size() && std::isdigit(static_cast<unsigned char>(cacheControl[i]));
       ++i)
    seconds = std::min(seconds * 10 + (cacheControl[i] - '0'), 86400LL);
  return std::chrono::seconds(std::clamp(seconds, 60LL, 86400LL));
}

}  // namespace

// Shared as shared_ptr<const Key>, so a verify in progress keeps its key alive after a refresh
// replaces the map.
struct IdTokenVerifier::Key {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey;
};

namespace {

// An RSA public key from the JWK's modulus and exponent; nothing for keys we would not trust.
std::unique_ptr<EVP_PKEY, PkeyDeleter> rsaKey(const std::string& n64, const std::string& e64) {
  const auto n = base64UrlDecode(n64);
  const auto e = base64UrlDecode(e64);
  // An exponent of more than eight bytes, or an empty modulus or exponent, is refused before any
  // OpenSSL object is built.
  if (!n || !e || n->empty() || e->empty() || e->size() > 8) return nullptr;
  BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), static_cast<int>(n->size()), nullptr);
  BIGNUM* be = BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), static_cast<int>(e->size()), nullptr);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  if (bn && be && build && ctx && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, bn) == 1 &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, be) == 1 &&
      (params = OSSL_PARAM_BLD_to_param(build)) != nullptr && EVP_PKEY_fromdata_init(ctx) == 1)
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  // Cleanup runs on every path; these OpenSSL free calls do nothing for a null pointer, so a step
  // that failed partway leaks nothing.
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  EVP_PKEY_CTX_free(ctx);
  BN_free(bn);
  BN_free(be);
  std::unique_ptr<EVP_PKEY, PkeyDeleter> out(key);
  // Keys under 2048 bits come back as null, so refresh skips them like unreadable ones.
  if (out && EVP_PKEY_get_bits(out.get()) < 2048) return nullptr;  // too weak to vouch for anyone
  return out;
}

// SHA-256 digest verification with the RSA key's default padding; a failed allocation or a bad
// signature both give false.
bool rs256Valid(EVP_PKEY* key, std::string_view signingInput, const std::string& signature) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok = md && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size()) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

}  // namespace

IdTokenVerifier::IdTokenVerifier(IdTokenIssuer issuer) : issuer_(std::move(issuer)) {}
IdTokenVerifier::~IdTokenVerifier() = default;

void IdTokenVerifier::refresh() const {
  // Stamped before the fetch, so a failed fetch also counts toward the gap.
  lastFetch_ = Clock::now();
  http::ClientResponse res;
  try {
    res = http::fetch("GET", issuer_.jwksUrl, {{"Accept", "application/json"}}, "", std::chrono::seconds(10));
  } catch (const http::TransportError& e) {
    throw IdTokenError(Kind::Unreachable, std::string("the provider's keys are unreachable: ") + e.what());
  }
  if (res.status != 200) throw IdTokenError(Kind::Unreachable, "the provider's keys answered " + std::to_string(res.status));
  boost::system::error_code ec;
  auto doc = boost::json::parse(res.body, ec);
  const boost::json::value* list = !ec && doc.is_object() ? doc.as_object().if_contains("keys") : nullptr;
  if (!list || !list->is_array()) throw IdTokenError(Kind::Unreachable, "the provider's keys are not a JWKS");
  // Collected apart and swapped in only at the end, so a throw above leaves the previous keys and
  // expiry in place.
  std::map<std::string, std::shared_ptr<const Key>> fresh;
  for (const auto& entry : list->as_array()) {
    if (!entry.is_object()) continue;
    const auto& jwk = entry.as_object();
    // Only RSA keys are taken, and "use" and "alg" must be "sig" and "RS256" when present; any
    // other entry is skipped, not refused.
    if (text(jwk, "kty") != "RSA" || (jwk.contains("use") && text(jwk, "use") != "sig")) continue;
    if (jwk.contains("alg") && text(jwk, "alg") != "RS256") continue;
    auto pkey = rsaKey(text(jwk, "n"), text(jwk, "e"));
    if (!pkey) continue;
    auto key = std::make_shared<Key>();
    key->pkey = std::move(pkey);
    // When two entries share a kid, the later one wins.
    fresh[text(jwk, "kid")] = std::move(key);
  }
  keys_ = std::move(fresh);
  keysExpire_ = Clock::now() + keyLife(res.header("Cache-Control"));
}

std::shared_ptr<const IdTokenVerifier::Key> IdTokenVerifier::keyFor(const std::string& kid) const {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  // The first refresh covers an empty or expired map; its exception goes to the caller of verify.
  if (keys_.empty() || now >= keysExpire_) refresh();
  auto found = keys_.find(kid);
  // After a refresh in this same call, lastFetch_ is just set, so an unknown kid does not cause a
  // second fetch.
  if (found == keys_.end() && now - lastFetch_ >= kMinRefetchGap) {
    refresh();
    found = keys_.find(kid);
  }
  if (found == keys_.end()) refuse("no published key with id '" + kid + "'");
  return found->second;
}

IdTokenClaims IdTokenVerifier::verify(const std::string& token) const {
  // Tokens larger than 16 KiB are refused before any decoding.
  if (token.empty() || token.size() > 16 * 1024) refuse("no token");
  const auto firstDot = token.find('.');
  const auto lastDot = token.rfind('.');
  if (firstDot == std::string::npos || firstDot == lastDot) refuse("not a JWT");
  const auto header = decodeJsonPart(std::string_view(token).substr(0, firstDot));
  // The algorithm is fixed here, never taken from the token: "none" or HS256 would let anyone sign.
  if (text(header, "alg") != "RS256") refuse("not signed with RS256");
  const auto signature = base64UrlDecode(std::string_view(token).substr(lastDot + 1));
  if (!signature) refuse("signature is not base64url");
  // This may fetch the keys, so verify can also throw Unreachable.
  const auto key = keyFor(text(header, "kid"));
  // The signature covers everything before the last dot: the header and payload exactly as sent.
  if (!rs256Valid(key->pkey.get(), std::string_view(token).substr(0, lastDot), *signature))
    refuse("bad signature");
  // The payload is parsed only once the signature holds.
  const auto payload = decodeJsonPart(std::string_view(token).substr(firstDot + 1, lastDot - firstDot - 1));

  const std::string iss = text(payload, "iss");
  // iss must match one of the issuer's accepted values exactly.
  if (std::find(issuer_.issuers.begin(), issuer_.issuers.end(), iss) == issuer_.issuers.end())
    refuse("issuer '" + iss + "' is not the provider's");
  bool audienceOk = false;
  // aud may be a string or an array, and any matching element suffices; any other type leaves the
  // audience refused.
  if (const auto* aud = payload.if_contains("aud")) {
    if (aud->is_string()) audienceOk = aud->as_string() == issuer_.audience;
    else if (aud->is_array())
      for (const auto& a : aud->as_array()) audienceOk = audienceOk || (a.is_string() && a.as_string() == issuer_.audience);
  }
  if (!audienceOk) refuse("issued for another application");
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  const auto exp = number(payload, "exp");
  // exp is required; with exp = 1000, a check at 1060 passes and one at 1061 is refused.
  if (!exp || *exp + kClockLeewaySeconds < now) refuse("expired");
  // iat is optional, but one more than 60 seconds ahead of this clock is refused.
  if (const auto iat = number(payload, "iat"); iat && *iat > now + kClockLeewaySeconds) refuse("issued in the future");

  IdTokenClaims claims;
  claims.subject = text(payload, "sub");
  // sub must be 1 to 255 characters.
  if (claims.subject.empty() || claims.subject.size() > 255) refuse("no subject");
  claims.email = text(payload, "email");
  // Apple writes the flag as a string.
  if (const auto* verified = payload.if_contains("email_verified"))
    claims.emailVerified = (verified->is_bool() && verified->as_bool()) ||
                           (verified->is_string() && verified->as_string() == "true");
  // Returned as found, not compared with anything here.
  claims.nonce = text(payload, "nonce");
  claims.name = text(payload, "name");
  return claims;
}

}  // namespace vesklar::security
