// Sign-in with Google and Apple, and the provider identities linked to an account. The cloud checks
// the providers' identity tokens; a local server passes these requests on to its cloud and mirrors
// the account it gets back.

#include <cstdio>
#include <map>
#include <memory>

#include "api/accounts.h"
#include "api/administrators.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "api/rate_limits.h"
#include "cloud/client.h"
#include "db/values.h"
#include "http/client.h"
#include "security/crypto.h"
#include "security/id_token.h"

namespace vesklar::api {

namespace {

using boost::json::object;
using http::ApiError;

// How long a nonce from issueNonce stays usable; verifyCredential accepts it only while expires_at
// is still ahead of now, and deletes it on use, so each nonce serves one sign-in or link.
constexpr int kNonceSeconds = 10 * 60;  // the page asks for a fresh one every 9 minutes
// issueNonce passes this window and kNoncesPerAddress to rateLimited and recordAttempt under a key
// built from the peer address, and answers 429 once rateLimited reports the limit reached.
constexpr int kNonceWindow = 15 * 60;
constexpr int kNoncesPerAddress = 200;

// A configured provider: the client id handed to the page, and a verifier built for the provider's
// issuers, with the client id as audience and the configured key set URL.
struct Provider {
  std::string clientId;
  std::unique_ptr<security::IdTokenVerifier> verifier;
};

// The providers this cloud offers: those with a client id.
struct Providers {
  // Holds only providers whose client id is set, keyed "google" or "apple", the same text as the
  // {provider} path segment; the std::map gives providersAnswer its entries in name order.
  std::map<std::string, Provider> byName;
  std::string appleRedirectUri;

  // Built once per cloud server in registerOAuthRoutes and shared read-only by the route lambdas
  // through a shared_ptr to const.
  explicit Providers(const server::Options& options) : appleRedirectUri(options.appleRedirectUri) {
    add("google", options.google);
    add("apple", options.apple);
  }

  // A provider with an empty client id gets no entry, so require later refuses it as
  // provider_disabled.
  void add(const std::string& name, const server::Options::OAuthProvider& config) {
    if (config.clientId.empty()) return;
    std::vector<std::string> issuers{config.issuer};
    // Google signs some tokens with its issuer written without the scheme.
    if (config.issuer == "https://accounts.google.com") issuers.emplace_back("accounts.google.com");
    // Assigning through operator[] replaces any earlier entry under the same name.
    byName[name] = {config.clientId, std::make_unique<security::IdTokenVerifier>(
                                         security::IdTokenIssuer{issuers, config.clientId, config.jwksUrl})};
  }

  // Any name without an entry, configured or not, answers 400 provider_disabled before the request
  // body is read.
  const Provider& require(const std::string& name) const {
    auto found = byName.find(name);
    if (found == byName.end()) throw ApiError(400, "provider_disabled");
    return found->second;
  }
};

// What verifyCredential hands on: the verified token's claims and the display name to use for a
// new account.
struct Credential {
  security::IdTokenClaims claims;
  std::string name;  // the name Apple hands the page once, at the first sign-in
};

// Checks the identity token and uses up the nonce it was issued for.
Credential verifyCredential(const std::string& providerName, const Provider& provider, db::Connection& conn,
                            const object& body) {
  // Both members are optional here so that their absence maps to the specific codes below rather
  // than a generic body error.
  const auto idToken = optionalString(body, "idToken", "invalid_token");
  const auto nonce = optionalString(body, "nonce", "invalid_nonce");
  if (!idToken || idToken->empty()) throw ApiError(400, "invalid_token");
  Credential out;
  try {
    // A verifier failure of kind Unreachable becomes 502 provider_unreachable; any other kind
    // becomes 401 invalid_token, and the verifier's message goes only to stderr, never into the
    // answer.
    out.claims = provider.verifier->verify(*idToken);
  } catch (const security::IdTokenError& e) {
    std::fprintf(stderr, "vesklar-server: %s identity token refused: %s\n", providerName.c_str(), e.what());
    if (e.kind == security::IdTokenError::Kind::Unreachable) throw ApiError(502, "provider_unreachable");
    throw ApiError(401, "invalid_token");
  }
  // Apple's scripts may pass the nonce's SHA-256 to the provider instead of the nonce itself.
  if (!nonce || nonce->empty() ||
      (out.claims.nonce != *nonce && !(providerName == "apple" && out.claims.nonce == security::sha256Hex(*nonce))))
    throw ApiError(400, "invalid_nonce");
  // Runs only after the token's nonce matched, so a mismatched token does not use up the nonce;
  // DELETE … RETURNING removes the row in one statement, so of two requests carrying the same
  // nonce only one gets the row back.
  if (conn.query("DELETE FROM oauth_nonces WHERE nonce = $1 AND expires_at > now() RETURNING 1", {*nonce}).empty())
    throw ApiError(400, "invalid_nonce");
  // A name from the body is trimmed and kept only if 2 to 200 bytes long without CR, LF or tab: "
  // Ann " becomes "Ann", while "A" is dropped and the token's name is used instead.
  if (auto name = optionalString(body, "name"); name) {
    const std::string trimmed = db::trim(*name);
    if (trimmed.size() >= 2 && trimmed.size() <= 200 && trimmed.find_first_of("\r\n\t") == std::string::npos)
      out.name = trimmed;
  }
  if (out.name.empty()) out.name = out.claims.name;
  return out;
}

// The account id owning this provider subject, or nullopt when the identity is linked to nobody.
std::optional<std::string> linkedUser(db::Connection& conn, const std::string& provider, const std::string& subject) {
  auto rows = conn.query("SELECT user_id::text FROM user_identities WHERE provider = $1 AND subject = $2",
                         {provider, subject});
  return rows.empty() ? std::nullopt : std::optional<std::string>(rows.text(0, 0));
}

// The account of this identity; a new one (without a password) when the provider vouches for an
// address nobody uses yet. An address that already has an account is not taken over: its owner
// signs in with the password and links the provider in the settings.
std::string findOrCreateUser(Context& ctx, db::Connection& conn, const std::string& provider, const Credential& cred,
                             const std::string& language) {
  // For an identity already linked, the stored email is overwritten on every sign-in with the
  // token's, even when that is empty; the email and verification checks below apply only to new
  // accounts.
  if (auto user = linkedUser(conn, provider, cred.claims.subject)) {
    conn.query("UPDATE user_identities SET email = $3 WHERE provider = $1 AND subject = $2",
               {provider, cred.claims.subject, cred.claims.email});
    return *user;
  }
  if (cred.claims.email.empty()) throw ApiError(400, "no_email");
  if (!cred.claims.emailVerified) throw ApiError(403, "email_unverified");
  try {
    return db::transaction(conn, [&] {
      if (!conn.query("SELECT 1 FROM users WHERE lower(email) = lower($1)", {cred.claims.email}).empty())
        throw ApiError(409, "email_taken");
      const std::optional<std::string> displayName =
          cred.name.empty() ? std::nullopt : std::optional<std::string>(cred.name);
      // The new account gets no password_hash, the permission set {engineSf}, email_verified true
      // because the provider vouched for it, and the request's language.
      auto rows = conn.query(
          "INSERT INTO users (username, email, display_name, permissions, email_verified, lang) "
          "VALUES ($1, $2, $3, '{engineSf}', true, $4) RETURNING id::text",
          {freeUsername(conn, cred.claims.email), cred.claims.email, displayName, language});
      const std::string userId = rows.text(0, 0);
      conn.query("INSERT INTO user_identities (provider, subject, user_id, email) VALUES ($1, $2, $3::bigint, $4)",
                 {provider, cred.claims.subject, userId, cred.claims.email});
      // Inside the transaction, so a failed identity insert also undoes any administrator
      // promotion.
      promoteNamedAdministrators(ctx.options, conn, userId);
      return userId;
    });
  } catch (const db::DbError& e) {
    // Only a unique violation is handled; if the identity is now linked it was the racing sign-in
    // and its account is returned, otherwise the clash was on another unique column and the caller
    // gets 409.
    if (!e.isUniqueViolation()) throw;
    // A second sign-in of the same person raced us and made the account first.
    if (auto user = linkedUser(conn, provider, cred.claims.subject)) return *user;
    throw ApiError(409, "email_taken");
  }
}

// Builds the {hasPassword, identities} answer shared by list, link and unlink; a missing user row
// answers 401 invalid_session.
object identitiesAnswer(db::Connection& conn, const std::string& userId) {
  auto user = conn.query("SELECT password_hash IS NOT NULL FROM users WHERE id = $1::bigint", {userId});
  if (user.empty()) throw ApiError(401, "invalid_session");
  // linked_at is converted to UTC and formatted as YYYY-MM-DDTHH:MM:SSZ; ORDER BY provider keeps
  // the list stable between calls.
  auto rows = conn.query(
      "SELECT provider, email, to_char(linked_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') "
      "FROM user_identities WHERE user_id = $1::bigint ORDER BY provider",
      {userId});
  boost::json::array list;
  for (int i = 0; i < rows.rows(); ++i) {
    object entry{{"provider", rows.text(i, 0)}, {"linkedAt", rows.text(i, 2)}};
    // An identity stored with a NULL email has no email member at all rather than a null one.
    if (!rows.isNull(i, 1)) entry["email"] = rows.text(i, 1);
    list.push_back(std::move(entry));
  }
  return object{{"hasPassword", user.boolean(0, 0)}, {"identities", std::move(list)}};
}

// --- cloud ---

http::Response providersAnswer(const Providers& providers) {
  // With only Google configured the answer is {"google":{"clientId":…}}; with none configured it
  // is an empty object.
  object answer;
  for (const auto& [name, provider] : providers.byName) {
    object entry{{"clientId", provider.clientId}};
    if (name == "apple" && !providers.appleRedirectUri.empty()) entry["redirectURI"] = providers.appleRedirectUri;
    answer[name] = std::move(entry);
  }
  return http::Response::json(200, answer);
}

// The attempt is recorded before the nonce is made, and expired nonces are swept on every issue,
// so the table never holds more than the still-valid ones plus those since the last call.
http::Response issueNonce(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const std::string key = "oauth-nonce:address:" + req.peerAddress;
  if (rateLimited(*conn, key, kNoncesPerAddress, kNonceWindow)) throw ApiError(429, "rate_limited");
  recordAttempt(*conn, key, kNonceWindow);
  conn->query("DELETE FROM oauth_nonces WHERE expires_at < now()");
  const std::string nonce = security::randomHex(24);
  conn->query("INSERT INTO oauth_nonces (nonce, expires_at) VALUES ($1, now() + make_interval(secs => $2::int))",
              {nonce, std::to_string(kNonceSeconds)});
  return http::Response::json(200, object{{"nonce", nonce}});
}

// The nonce is used up in verifyCredential before the account is looked at, so a refused sign-in
// (suspended, email_taken) still spends it and the page must fetch a new one.
http::Response oauthSignIn(Context& ctx, const Providers& providers, http::Request& req) {
  const std::string& name = req.params.at(0);
  const Provider& provider = providers.require(name);
  const object body = parseBody(req);
  auto conn = ctx.pool.acquire();
  const Credential cred = verifyCredential(name, provider, *conn, body);
  const std::string userId = findOrCreateUser(ctx, *conn, name, cred, req.language);
  if (conn->query("SELECT suspended FROM users WHERE id = $1::bigint", {userId}).boolean(0, 0))
    throw ApiError(403, "account_suspended");
  return http::Response::json(200, signInAnswer(ctx, *conn, userId));
}

http::Response listIdentities(Call& call) {
  return http::Response::json(200, identitiesAnswer(call.conn, call.user.id));
}

// The session is checked before the provider name, so an unsigned request answers the session
// error even for a disabled provider.
http::Response linkIdentity(Context& ctx, const Providers& providers, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const std::string& name = req.params.at(0);
  const Provider& provider = providers.require(name);
  const Credential cred = verifyCredential(name, provider, *conn, parseBody(req));
  // A subject linked to another account is refused; the same account linking the same provider
  // again falls through to the upsert, which replaces the subject and email and resets linked_at.
  if (auto owner = linkedUser(*conn, name, cred.claims.subject); owner && *owner != user.id)
    throw ApiError(409, "identity_taken");
  try {
    conn->query(
        "INSERT INTO user_identities (provider, subject, user_id, email) VALUES ($1, $2, $3::bigint, $4) "
        "ON CONFLICT (user_id, provider) DO UPDATE SET subject = EXCLUDED.subject, email = EXCLUDED.email, "
        " linked_at = now()",
        {name, cred.claims.subject, user.id, cred.claims.email});
  } catch (const db::DbError& e) {
    // A unique violation here means another account linked this subject between the check above
    // and the insert.
    if (e.isUniqueViolation()) throw ApiError(409, "identity_taken");
    throw;
  }
  return http::Response::json(200, identitiesAnswer(*conn, user.id));
}

// Never leaves an account without a way to sign in: without a password, the last identity stays.
http::Response unlinkIdentity(Call& call) {
  // A password-less account with only Google linked gets 409 last_sign_in_method; with both Google
  // and Apple linked, either may be removed, after which the other becomes the last.
  const std::string& name = call.req.params.at(0);
  db::transaction(call.conn, [&] {
    // The row lock makes two unlinks at once (or an unlink beside a password removal) wait in turn.
    auto account = call.conn.query("SELECT password_hash IS NOT NULL FROM users WHERE id = $1::bigint FOR UPDATE",
                               {call.user.id});
    auto linked = call.conn.query("SELECT provider FROM user_identities WHERE user_id = $1::bigint", {call.user.id});
    bool found = false;
    for (int i = 0; i < linked.rows(); ++i) found = found || linked.text(i, 0) == name;
    // Checked before the last-method rule, so unlinking a provider that was never linked answers
    // 404 even on an account with one identity.
    if (!found) throw ApiError(404, "identity_not_linked");
    if (!account.boolean(0, 0) && linked.rows() <= 1) throw ApiError(409, "last_sign_in_method");
    call.conn.query("DELETE FROM user_identities WHERE user_id = $1::bigint AND provider = $2", {call.user.id, name});
  });
  return http::Response::json(200, identitiesAnswer(call.conn, call.user.id));
}

// --- local server: through the cloud ---

cloud::CloudAnswer askCloud(const std::function<cloud::CloudAnswer()>& exchange) {
  // Transport errors and answers reported unavailable both become 503 cloud_unreachable; other
  // exceptions pass through unchanged.
  try {
    auto answer = exchange();
    if (answer.unavailable()) throw ApiError(503, "cloud_unreachable");
    return answer;
  } catch (const http::TransportError&) {
    throw ApiError(503, "cloud_unreachable");
  }
}

// A refused cloud answer goes through cloudRefusal; an accepted one is relayed with the cloud's
// own status and body.
http::Response passOn(const cloud::CloudAnswer& answer, const http::Request& req) {
  if (!answer.ok()) return cloudRefusal(answer, req);
  return http::Response::json(answer.status, answer.body);
}

// The desktop never shows the providers' buttons, but a page served by a local server asks it.
http::Response localProviders(Context& ctx, http::Request&) {
  // Transport errors and non-object or refused answers all become an empty object, so the page
  // simply shows no provider buttons.
  try {
    auto answer = cloud::CloudClient().get(ctx.options.cloudUrl, "/auth/oauth/providers", {});
    if (answer.ok() && answer.body.is_object()) return http::Response::json(200, answer.body);
  } catch (const http::TransportError&) {
  }
  return http::Response::json(200, object{});  // no cloud, no provider
}

http::Response localNonce(Context& ctx, http::Request& req) {
  const object body = parseOptionalBody(req);
  // The body is optional here; cloudBaseFor chooses which cloud to ask, and nothing from the body
  // is forwarded.
  const std::string base = cloudBaseFor(ctx, body);
  return passOn(askCloud([&] { return cloud::CloudClient().post(base, "/auth/oauth/nonce", {}, {}, req.language); }),
                req);
}

http::Response localOAuthSignIn(Context& ctx, http::Request& req) {
  object body = parseBody(req);
  const std::string base = cloudBaseFor(ctx, body);
  // The local choice of cloud is removed so only the credential members reach the cloud.
  body.erase("cloudUrl");
  const std::string path = "/auth/oauth/" + req.params.at(0);
  const auto answer = askCloud([&] { return cloud::CloudClient().post(base, path, body, {}, req.language); });
  if (!answer.ok()) return cloudRefusal(answer, req);
  // The cloud answer must be an object with a non-empty token and an object user; anything else is
  // 502 cloud_bad_answer, checked before a database connection is taken.
  const auto* answerBody = answer.body.is_object() ? &answer.body.as_object() : nullptr;
  const auto* cloudUser = answerBody ? answerBody->if_contains("user") : nullptr;
  const std::string cloudToken = answerBody ? jsonText(*answerBody, "token") : "";
  if (cloudToken.empty() || !cloudUser || !cloudUser->is_object()) throw ApiError(502, "cloud_bad_answer");
  auto conn = ctx.pool.acquire();
  // The cloud account is copied locally and a local session issued for it; the cloud token is
  // added so the page can also talk to the cloud directly.
  const std::string userId = mirrorCloudUser(ctx, *conn, cloudUser->as_object(), std::nullopt);
  object result = signInAnswer(ctx, *conn, userId);
  result["cloudToken"] = cloudToken;
  return http::Response::json(200, result);
}

}  // namespace

void registerOAuthRoutes(http::Router& router, Context& ctx) {
  // A local server registers only these four routes: listing and unlinking identities are not
  // offered, and linking always answers 400 provider_disabled.
  if (ctx.options.mode == server::Mode::Local) {
    router.add("GET", "/api/auth/oauth/providers", endpoint(ctx, localProviders));
    router.add("POST", "/api/auth/oauth/nonce", endpoint(ctx, localNonce));
    router.add("POST", "/api/auth/oauth/{provider}", endpoint(ctx, localOAuthSignIn));
    // Linking needs the provider's script in a browser page on the cloud; never on this computer.
    router.add("POST", "/api/auth/identities/{provider}",
               [](http::Request&) -> http::Response { throw ApiError(400, "provider_disabled"); });
    return;
  }
  // Providers are read from the options once at registration; changing a client id needs the
  // routes registered again.
  auto providers = std::make_shared<const Providers>(ctx.options);
  router.add("GET", "/api/auth/oauth/providers", [providers](http::Request&) { return providersAnswer(*providers); });
  router.add("POST", "/api/auth/oauth/nonce", endpoint(ctx, issueNonce));
  router.add("POST", "/api/auth/oauth/{provider}",
             [&ctx, providers](http::Request& req) { return oauthSignIn(ctx, *providers, req); });
  // List and unlink go through signedIn; sign-in and link are plain lambdas because they also need
  // the shared providers, and link checks the session itself.
  router.add("GET", "/api/auth/identities", signedIn(ctx, listIdentities));
  router.add("POST", "/api/auth/identities/{provider}",
             [&ctx, providers](http::Request& req) { return linkIdentity(ctx, *providers, req); });
  router.add("DELETE", "/api/auth/identities/{provider}", signedIn(ctx, unlinkIdentity));
}

}  // namespace vesklar::api
