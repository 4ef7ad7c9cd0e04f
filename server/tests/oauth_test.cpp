// Sign-in with Google and Apple against a stand-in identity provider: identity tokens signed with a
// key the test makes, published as a JWKS on 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <thread>

#include "standins.h"
#include "support.h"

namespace vesklar::test {
namespace {

using boost::json::object;

// Tokens must carry the matching client id as "aud" to be accepted, and the providers listing is
// expected to echo both values back.
constexpr const char* kGoogleClient = "google-client.apps.example";
constexpr const char* kAppleClient = "app.vesklar.web";

// Two providers, each with its keys at its own address; Google can rotate to a second key and
// Apple's key address can be made to fail.
struct IdentityProvider {
  // Key ids "google-1" and "apple-1" are always published; "google-2" is added to the Google list
  // only once googleRotated is set, so tokens it signs fail until the server fetches the list
  // again.
  RsaKey google{"google-1"};
  RsaKey googleNext{"google-2"};
  RsaKey apple{"apple-1"};
  // Both flags are read on every request the handler serves, so setting one changes the very next
  // key fetch.
  std::atomic<bool> googleRotated{false};
  std::atomic<bool> appleDown{false};
  // The handler ignores the method and routes on the target alone: an unknown path gets 404, a
  // down Apple list gets 503, and every other request gets {"keys": [...]} built from the keys'
  // JWK forms.
  HttpStandIn server{[this](const std::string&, const std::string& target) {
    HttpStandIn::Reply reply;
    boost::json::array keys;
    if (target == "/google/certs") {
      keys.push_back(google.jwk());
      if (googleRotated) keys.push_back(googleNext.jwk());
    } else if (target == "/apple/auth/keys") {
      if (appleDown) return HttpStandIn::Reply{503, "text/plain", "down", false};
      keys.push_back(apple.jwk());
    } else {
      return HttpStandIn::Reply{404, "text/plain", "no", false};
    }
    reply.body = boost::json::serialize(object{{"keys", keys}});
    return reply;
  }};
};

// A function-local static gives one provider per test process, built on first use. Every test
// shares its keys and flags, so googleRotated and appleDown stay set for the tests that run after
// the one that sets them.
IdentityProvider& idp() {
  static IdentityProvider provider;
  return provider;
}

struct OAuthCloud {
  // Building this member calls idp() first, so the key server and its address exist before the
  // cloud is started with URLs that point at it.
  ServerProcess server{{"--mode", "cloud", "--api-port", "0", "--google-client-id", kGoogleClient,
                        "--google-jwks-url", idp().server.base() + "/google/certs", "--apple-client-id", kAppleClient,
                        "--apple-issuer", "https://appleid.example", "--apple-jwks-url",
                        idp().server.base() + "/apple/auth/keys", "--apple-redirect-uri",
                        "https://vesklar.example/login"}};
  // If the process never reports ready, this throws with the server's output, so the first test
  // that touches the cloud fails with the reason attached.
  OAuthCloud() {
    if (server.waitReady() == 0) throw std::runtime_error("cloud did not start: " + server.output());
  }
};

// One cloud serves every test, and accounts persist between them; each test therefore signs in
// with its own subjects and addresses.
OAuthCloud& oauthCloud() {
  static OAuthCloud cloud;
  return cloud;
}

// For example, api("/auth/me") yields the cloud's base address followed by "/api/auth/me".
std::string api(const std::string& path) { return oauthCloud().server.base() + "/api" + path; }

// This throws unless the server answers 200, so a test stops here instead of signing a token that
// carries no nonce. The overload below asks the shared cloud.
std::string freshNonce(const std::string& base) {
  auto answer = call("POST", base + "/api/auth/oauth/nonce");
  if (answer.status != 200) throw std::runtime_error("nonce: " + answer.body);
  return std::string(answer.json.at("nonce").as_string());
}

std::string freshNonce() { return freshNonce(oauthCloud().server.base()); }

// The claims a provider writes for a person; tests spoil one field at a time.
object googleClaims(const std::string& subject, const std::string& email, const std::string& nonce) {
  // Tokens are issued now and expire 600 seconds later; tests override exactly one claim to make a
  // single field wrong.
  const long long now = std::time(nullptr);
  return {{"iss", "https://accounts.google.com"}, {"aud", kGoogleClient}, {"sub", subject}, {"email", email},
          {"email_verified", true}, {"nonce", nonce}, {"iat", now}, {"exp", now + 600}, {"name", "Pau Serra"}};
}

// An empty base means the shared cloud. The nonce in the body is sent exactly as given, so a test
// can make it disagree with the token's claim.
Answer signIn(const std::string& provider, const std::string& idToken, const std::string& nonce,
              const std::string& base = {}) {
  return call("POST", (base.empty() ? oauthCloud().server.base() : base) + "/api/auth/oauth/" + provider,
              object{{"idToken", idToken}, {"nonce", nonce}});
}

// This is the success path: a fresh nonce goes in both the token and the body, and the token is
// signed with the key Google always publishes. Only the server's own account rules, such as
// email_taken, refuse it.
Answer googleSignIn(const std::string& subject, const std::string& email) {
  const std::string nonce = freshNonce();
  return signIn("google", idp().google.signJwt(googleClaims(subject, email, nonce)), nonce);
}

// boost::json's at() and as_string() throw if there is no "token" string, so using this on a
// refusal fails the test.
std::string tokenOf(const Answer& answer) { return std::string(answer.json.at("token").as_string()); }

TEST(OAuth, AnnouncesTheConfiguredProviders) {
  auto providers = call("GET", api("/auth/oauth/providers"));
  ASSERT_EQ(providers.status, 200);
  EXPECT_EQ(providers.json.at("google").at("clientId").as_string(), kGoogleClient);
  EXPECT_EQ(providers.json.at("apple").at("clientId").as_string(), kAppleClient);
  EXPECT_EQ(providers.json.at("apple").at("redirectURI").as_string(), "https://vesklar.example/login");
  // A provider the cloud was not configured with is refused before its token is read, even though
  // the nonce is real.
  EXPECT_EQ(signIn("github", "x.y.z", freshNonce()).code(), "provider_disabled");
}

TEST(OAuth, RefusesTokensThatDoNotProveWhoSignsIn) {
  const long long now = std::time(nullptr);
  // This key has the right key id but a different key, so the server has to verify the signature
  // and not just look the key up by id.
  RsaKey stranger("google-1");  // the right key id, someone else's key
  struct Case {
    const char* what;
    std::function<std::string(const std::string& nonce)> token;
    const char* code;
  };
  // The token keeps a valid signature and only the replaced claim is wrong. Every such case uses
  // subject "spoilt-1", so the final check shows whether any refusal created that account.
  auto spoilt = [](const char* field, boost::json::value value) {
    return [field, value](const std::string& nonce) {
      object claims = googleClaims("spoilt-1", "spoilt@example.com", nonce);
      claims[field] = value;
      return idp().google.signJwt(claims);
    };
  };
  const std::vector<Case> cases = {
      {"another key", [&](const std::string& n) { return stranger.signJwt(googleClaims("s", "s@example.com", n)); },
       "invalid_token"},
      {"unknown key id",
       [&](const std::string& n) { return RsaKey("nobody").signJwt(googleClaims("s", "s@example.com", n)); },
       "invalid_token"},
      {"alg none",
       [](const std::string& n) {
         // The header is set by hand to alg "none". Cutting after the last '.' drops the signature
         // and leaves the form "header.payload.".
         std::string t = idp().google.signJwt(object{{"alg", "none"}, {"kid", "google-1"}},
                                              googleClaims("s", "s@example.com", n));
         return t.substr(0, t.rfind('.') + 1);
       },
       "invalid_token"},
      {"tampered payload",
       [](const std::string& n) {
         // This splices the payload of a second token between the first token's header and
         // signature. For example, "H.P1.S1" and "H.P2.S2" give "H" + ".P2" + ".S1".
         std::string t = idp().google.signJwt(googleClaims("s", "s@example.com", n));
         const std::string other = idp().google.signJwt(googleClaims("admin", "admin@example.com", n));
         return t.substr(0, t.find('.')) + other.substr(other.find('.'), other.rfind('.') - other.find('.')) +
                t.substr(t.rfind('.'));
       },
       "invalid_token"},
      {"another issuer", spoilt("iss", "https://accounts.evil.example"), "invalid_token"},
      {"another application", spoilt("aud", "someone-else.apps.example"), "invalid_token"},
      {"expired", spoilt("exp", now - 3600), "invalid_token"},
      {"not a JWT", [](const std::string&) { return std::string("garbage"); }, "invalid_token"},
      {"another nonce", spoilt("nonce", "a-nonce-we-never-issued"), "invalid_nonce"},
      {"no email", spoilt("email", ""), "no_email"},
      {"unverified email", spoilt("email_verified", false), "email_unverified"},
  };
  for (const auto& c : cases) {
    // Each case gets its own freshly issued nonce, so the spoilt part is the only thing that can
    // cause the refusal.
    const std::string nonce = freshNonce();
    auto answer = signIn("google", c.token(nonce), nonce);
    EXPECT_EQ(answer.code(), c.code) << c.what << ": " << answer.body;
    EXPECT_FALSE(answer.error().empty()) << c.what;
  }
  // A nonce works once, and only one this server issued.
  const std::string nonce = freshNonce();
  const std::string token = idp().google.signJwt(googleClaims("once", "once@example.com", nonce));
  ASSERT_EQ(signIn("google", token, nonce).status, 200);
  EXPECT_EQ(signIn("google", token, nonce).code(), "invalid_nonce");
  // This value is well formed but was never issued by the server, so it must be refused even
  // inside a correctly signed token.
  const std::string forged = "0123456789abcdef";
  EXPECT_EQ(signIn("google", idp().google.signJwt(googleClaims("f", "f@example.com", forged)), forged).code(),
            "invalid_nonce");
  // An idToken that is a number rather than a string is refused as a token; no nonce is sent at
  // all.
  EXPECT_EQ(call("POST", api("/auth/oauth/google"), object{{"idToken", 5}}).code(), "invalid_token");
  // None of the refusals made an account.
  EXPECT_EQ(googleSignIn("spoilt-1", "spoilt@example.com").json.at("user").at("username").as_string(), "spoilt");
}

TEST(OAuth, NewAccountSignsInAgainAndMayCreateAPassword) {
  auto first = googleSignIn("pau-sub", "pau@example.com");
  ASSERT_EQ(first.status, 200) << first.body;
  const auto& user = first.json.at("user");
  EXPECT_FALSE(user.at("hasPassword").as_bool());
  EXPECT_TRUE(user.at("emailVerified").as_bool());
  EXPECT_EQ(user.at("displayName").as_string(), "Pau Serra");
  // The same person with a new address at the provider is still the same account.
  auto again = googleSignIn("pau-sub", "pau.new@example.com");
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.json.at("user").at("id"), user.at("id"));

  // An account made through a provider has no password yet, so logging in with its address reports
  // no_password rather than a wrong password.
  auto password = call("POST", api("/auth/login"), object{{"login", "pau@example.com"}, {"password", "anything1"}});
  EXPECT_EQ(password.code(), "no_password");
  auto created = call("POST", api("/auth/password"), object{{"password", "pau's new password"}}, tokenOf(again));
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(call("POST", api("/auth/login"), object{{"login", "pau@example.com"}, {"password", "pau's new password"}})
                .status,
            200);
  auto identities = call("GET", api("/auth/identities"), nullptr, tokenOf(created));
  EXPECT_TRUE(identities.json.at("hasPassword").as_bool());
  // The linked identity now records the newer address from the second sign-in.
  EXPECT_EQ(identities.json.at("identities").at(0).at("email").as_string(), "pau.new@example.com");

  // Apple: its own issuer, the flag as text, and the name from the page on the first sign-in.
  const std::string nonce = freshNonce();
  const long long now = std::time(nullptr);
  // The issuer matches --apple-issuer, email_verified is the string "true" rather than a boolean,
  // and the name travels in the request body, not in the token.
  auto apple = call("POST", api("/auth/oauth/apple"),
                    object{{"idToken", idp().apple.signJwt(object{{"iss", "https://appleid.example"},
                                                                  {"aud", kAppleClient},
                                                                  {"sub", "001234.apple"},
                                                                  {"email", "x7@privaterelay.example"},
                                                                  {"email_verified", "true"},
                                                                  {"nonce", nonce},
                                                                  {"iat", now},
                                                                  {"exp", now + 600}})},
                           {"nonce", nonce},
                           {"name", "Laia Font"}});
  ASSERT_EQ(apple.status, 200) << apple.body;
  EXPECT_EQ(apple.json.at("user").at("displayName").as_string(), "Laia Font");
}

// An account with a password on the providers' cloud (email confirmation is off there).
std::string passwordAccount(const std::string& name, const std::string& email, const std::string& password) {
  auto made = call("POST", api("/auth/register"),
                   object{{"name", name}, {"email", email}, {"password", password}, {"website", ""}});
  if (made.status != 201) throw std::runtime_error("register: " + made.body);
  auto login = call("POST", api("/auth/login"), object{{"login", email}, {"password", password}});
  if (login.status != 200) throw std::runtime_error("login: " + login.body);
  return tokenOf(login);
}

// "google" selects the Google key; any other provider name uses the Apple key with Apple's issuer
// and audience. The token argument is the bearer token of the account the identity is linked to.
Answer link(const std::string& provider, const std::string& subject, const std::string& email,
            const std::string& token) {
  const std::string nonce = freshNonce();
  const RsaKey& key = provider == "google" ? idp().google : idp().apple;
  object claims = googleClaims(subject, email, nonce);
  if (provider == "apple") {
    claims["iss"] = "https://appleid.example";
    claims["aud"] = kAppleClient;
  }
  return call("POST", api("/auth/identities/" + provider), object{{"idToken", key.signJwt(claims)}, {"nonce", nonce}},
              token);
}

TEST(OAuth, AnAddressWithAnAccountIsLinkedOnlyByItsOwner) {
  const std::string quim = passwordAccount("Quim Vidal", "quim@example.com", "quim password");
  // Whoever holds a provider account with this address does not get Quim's account by it.
  auto taken = googleSignIn("quim-google", "quim@example.com");
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.code(), "email_taken");

  // Quim links it himself, signed in; from then on it signs him in.
  auto linked = link("google", "quim-google", "quim@example.com", quim);
  ASSERT_EQ(linked.status, 200) << linked.body;
  EXPECT_EQ(linked.json.at("identities").at(0).at("provider").as_string(), "google");
  auto viaGoogle = googleSignIn("quim-google", "quim@example.com");
  ASSERT_EQ(viaGoogle.status, 200) << viaGoogle.body;
  EXPECT_EQ(viaGoogle.json.at("user").at("email").as_string(), "quim@example.com");

  // A provider account already linked to someone stays theirs.
  const std::string rita = passwordAccount("Rita Coll", "rita@example.com", "rita password");
  // Subject "quim-google" is already linked to another account, so linking it again fails and
  // Rita's identity list stays empty.
  auto stolen = link("google", "quim-google", "rita@example.com", rita);
  EXPECT_EQ(stolen.status, 409);
  EXPECT_EQ(stolen.code(), "identity_taken");
  EXPECT_EQ(call("GET", api("/auth/identities"), nullptr, rita).json.at("identities").as_array().size(), 0u);
  // Without a bearer token, the identities list answers 401.
  EXPECT_EQ(call("GET", api("/auth/identities")).status, 401);
}

TEST(OAuth, NeverUnlinksTheLastWayToSignIn) {
  auto made = googleSignIn("sara-google", "sara@example.com");
  ASSERT_EQ(made.status, 200);
  const std::string sara = tokenOf(made);
  // The account has no password and only one identity, so removing that identity would leave no
  // way to sign in.
  auto last = call("DELETE", api("/auth/identities/google"), nullptr, sara);
  EXPECT_EQ(last.status, 409);
  EXPECT_EQ(last.code(), "last_sign_in_method");
  EXPECT_EQ(call("DELETE", api("/auth/identities/apple"), nullptr, sara).code(), "identity_not_linked");

  ASSERT_EQ(link("apple", "sara-apple", "sara@icloud.example", sara).status, 200);
  // Two removals at once must not both succeed: one way in has to stay.
  std::vector<std::thread> racers;
  std::atomic<int> removed{0};
  for (const char* provider : {"google", "apple"})
    racers.emplace_back([&, provider] {
      if (call("DELETE", api(std::string("/auth/identities/") + provider), nullptr, sara).status == 200) ++removed;
    });
  for (auto& t : racers) t.join();
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(call("GET", api("/auth/identities"), nullptr, sara).json.at("identities").as_array().size(), 1u);

  // With a password, the last identity may go.
  ASSERT_EQ(call("POST", api("/auth/password"), object{{"password", "sara's password"}}, sara).status, 200);
  // A fresh token from a password login is used here. The surviving provider is read back because
  // the race decides which one remains.
  auto login = call("POST", api("/auth/login"), object{{"login", "sara@example.com"}, {"password", "sara's password"}});
  const std::string linkedProvider(
      call("GET", api("/auth/identities"), nullptr, tokenOf(login)).json.at("identities").at(0).at("provider").as_string());
  EXPECT_EQ(call("DELETE", api("/auth/identities/" + linkedProvider), nullptr, tokenOf(login)).status, 200);
}

TEST(OAuth, ProviderKeysAreCachedAndARotatedKeyIsFetched) {
  ASSERT_EQ(googleSignIn("tom-google", "tom@example.com").status, 200);
  // A key fetch is counted for the first sign-in unless an earlier test already caused one.
  const int fetched = idp().server.hits("/google/certs");
  EXPECT_GE(fetched, 1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(googleSignIn("tom-google", "tom@example.com").status, 200);
  EXPECT_EQ(idp().server.hits("/google/certs"), fetched) << "the keys are fetched once, not per sign-in";

  // The provider starts signing with a new key: it is picked up (after a short guard time).
  idp().googleRotated = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  Answer answer;
  // This tries every 500 ms for up to 60 seconds. Every failed attempt has to be invalid_token,
  // and the loop stops at the first 200.
  do {
    const std::string nonce = freshNonce();
    answer = signIn("google", idp().googleNext.signJwt(googleClaims("tom-google", "tom@example.com", nonce)), nonce);
    if (answer.status == 200) break;
    EXPECT_EQ(answer.code(), "invalid_token");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(answer.status, 200) << answer.body;
  // Repeated unknown key ids during the wait may add at most two fetches beyond the earlier count.
  EXPECT_LE(idp().server.hits("/google/certs"), fetched + 2) << "unknown key ids must not refetch every time";

  // Keys that cannot be fetched are the provider's trouble, not a bad token. A key id Apple has not
  // published makes the server ask again (once the guard time since its last fetch has passed).
  idp().appleDown = true;
  // Key id "apple-2" is never published, so a token signed with it makes the server look for a
  // newer key list, and that fetch gets 503.
  const RsaKey appleNext("apple-2");
  Answer down;
  const auto downDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    const std::string nonce = freshNonce();
    object claims = googleClaims("x", "x@example.com", nonce);
    claims["iss"] = "https://appleid.example";
    claims["aud"] = kAppleClient;
    down = signIn("apple", appleNext.signJwt(claims), nonce);
    // While the cached list still answers for the unknown key id, the result is 401. The loop
    // waits for any other status, which has to be 502.
    if (down.status != 401) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  } while (std::chrono::steady_clock::now() < downDeadline);
  EXPECT_EQ(down.status, 502);
  EXPECT_EQ(down.code(), "provider_unreachable");
}

TEST(OAuth, ALocalServerSignsInThroughItsCloud) {
  // This second process runs without --mode cloud and points at the shared cloud with --cloud-url.
  ServerProcess local({"--api-port", "0", "--cloud-url", oauthCloud().server.base()});
  ASSERT_NE(local.waitReady(), 0u) << local.output();
  EXPECT_EQ(call("GET", local.base() + "/api/auth/oauth/providers").body,
            call("GET", api("/auth/oauth/providers")).body);
  // The nonce comes from the local server, and the sign-in is sent to the local server too, so the
  // local server must pass both on to the cloud.
  const std::string nonce = freshNonce(local.base());
  auto answer = signIn("google", idp().google.signJwt(googleClaims("uma-google", "uma@example.com", nonce)), nonce,
                       local.base());
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto me = call("GET", local.base() + "/api/auth/me", nullptr, tokenOf(answer));
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.json.at("email").as_string(), "uma@example.com");
  EXPECT_FALSE(me.json.at("hasPassword").as_bool());
  // The answer carries two tokens: one for the local server and a cloudToken. The cloud user it
  // names must match the local record's cloudUserId.
  auto cloudMe = call("GET", api("/auth/me"), nullptr, std::string(answer.json.at("cloudToken").as_string()));
  EXPECT_EQ(cloudMe.json.at("id"), me.json.at("cloudUserId"));
  // The cloud's refusal comes through with its code.
  EXPECT_EQ(signIn("google", "bad.token.here", freshNonce(local.base()), local.base()).code(), "invalid_token");
}

}  // namespace
}  // namespace vesklar::test
