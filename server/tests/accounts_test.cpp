// Accounts on a real cloud server: sign-up, confirmation, recovery, tokens, the desktop link,
// profile, avatar, password and deletion, preferences, and the HTTP contract every request relies on.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "db/connection.h"
#include "http/client.h"
#include "security/crypto.h"
#include "support.h"

namespace vesklar::test {
namespace {

using boost::json::object;

// Builds the address of a route on the shared cloud by putting its API prefix in front of the
// path. All tests here but the rate-limit one use this server, so each of them signs up with its
// own addresses to stay apart from the others.
std::string cloud(const std::string& path) { return sharedCloud().base() + "/api" + path; }

// Puts the same text under both "login" and "username", so these sign-in checks pass whichever of
// the two keys the server reads.
Answer login(const std::string& who, const std::string& password) {
  return call("POST", cloud("/auth/login"), object{{"login", who}, {"username", who}, {"password", password}});
}

TEST(SignUp, RefusesBadDetailsAndCreatesNothing) {
  // A sign-up body the server accepts. Each case below changes one field of a copy of it, so any
  // refusal comes from that field alone.
  const object good{{"name", "Anna Puig"}, {"email", "anna@example.com"}, {"password", "correct horse"},
                    {"website", ""}, {"lang", "ca"}};
  struct Case {
    std::string field;
    boost::json::value value;
    std::string code;
  };
  // Names are checked for length and type: one character, a number and 81 characters are all
  // refused. Passwords are refused as weak when short or equal to the address, and as invalid when
  // far too long. A website that isn't empty gets the plain code "invalid".
  const std::vector<Case> cases = {
      {"name", boost::json::value("A"), "invalid_name"},
      {"name", boost::json::value(42), "invalid_name"},
      {"name", boost::json::value(std::string(81, 'x')), "invalid_name"},
      {"email", boost::json::value("no-at-sign"), "invalid_email"},
      {"email", boost::json::value("two@@example.com"), "invalid_email"},
      {"password", boost::json::value("short"), "weak_password"},
      {"password", boost::json::value("anna@example.com"), "weak_password"},
      {"password", boost::json::value(std::string(2000, 'p')), "invalid_password"},
      {"website", boost::json::value("http://spam.example"), "invalid"},
  };
  for (const auto& c : cases) {
    object body = good;
    body[c.field] = c.value;
    auto answer = call("POST", cloud("/auth/register"), body);
    EXPECT_EQ(answer.status, 400) << c.field;
    EXPECT_EQ(answer.code(), c.code) << c.field;
    EXPECT_FALSE(answer.error().empty()) << c.field;
  }
  // Text that isn't JSON, a JSON array instead of an object, and a cut-off object all fail at
  // parsing, before any field is checked.
  for (const char* raw : {"not json", "[1,2]", "{\"name\":"}) {
    // Sent raw because the helper would encode a value and could not produce broken JSON.
    auto answer = callRaw("POST", cloud("/auth/register"), raw, {{"Content-Type", "application/json"}});
    EXPECT_EQ(answer.status, 400) << raw;
    EXPECT_EQ(answer.code(), "invalid_json") << raw;
  }
  // None of the refused attempts left a half-made account behind.
  EXPECT_EQ(call("POST", cloud("/auth/register"), good).status, 201);
}

TEST(SignUp, ConfirmsTheAddressBeforeSigningIn) {
  // A new account starts with an unconfirmed address, so signing in must fail until the mailed
  // link is used.
  auto made = call("POST", cloud("/auth/register"),
                   object{{"name", "Berta Vila"}, {"email", "berta@example.com"}, {"password", "berta's secret"},
                          {"website", ""}, {"lang", "es"}});
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_FALSE(made.json.at("emailVerified").as_bool());
  EXPECT_TRUE(made.json.at("hasPassword").as_bool());

  auto early = login("berta@example.com", "berta's secret");
  EXPECT_EQ(early.status, 403);
  EXPECT_EQ(early.code(), "email_not_verified");

  // The mail is read from the shared server's outbox. The subject must be an encoded word (UTF-8
  // in base64), so that text outside ASCII survives mail transport.
  const std::string mail = lastMailTo(sharedCloud().outbox, "berta@example.com");
  ASSERT_NE(mail.find("/verify-email?token="), std::string::npos) << mail;
  EXPECT_NE(mail.find("Subject: =?UTF-8?B?"), std::string::npos);
  const std::string token = linkToken(mail);
  EXPECT_EQ(call("POST", cloud("/auth/verify-email"), object{{"token", token}}).status, 200);
  // Using the same link again is refused, so a confirmation token works only once.
  auto again = call("POST", cloud("/auth/verify-email"), object{{"token", token}});
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.code(), "invalid_token");

  // The address is typed with a different case than at sign-up, and signing in still works:
  // addresses are compared without regard to case.
  auto signedIn = login("BERTA@example.com", "berta's secret");
  ASSERT_EQ(signedIn.status, 200) << signedIn.body;
  auto me = call("GET", cloud("/auth/me"), nullptr, std::string(signedIn.json.at("token").as_string()));
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.json.at("email").as_string(), "berta@example.com");
  EXPECT_TRUE(me.json.at("emailVerified").as_bool());
  EXPECT_EQ(me.json.at("displayName").as_string(), "Berta Vila");

  // Registering the same address in mixed case conflicts with 409, so case does not make a second
  // account.
  auto taken = call("POST", cloud("/auth/register"),
                    object{{"name", "Other"}, {"email", "Berta@Example.com"}, {"password", "another secret"}});
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.code(), "email_taken");
}

TEST(PasswordRecovery, ResetsOnceAndEndsOlderSessions) {
  const Account anna = newAccount("Clara Soler", "clara@example.com", "first password");
  const auto& outbox = sharedCloud().outbox;
  const std::size_t mailsBefore = outboxMails(outbox).size();
  // An unknown address gets the same 200 with "mail": true as a known one, while the outbox count
  // stays the same. A caller cannot learn from the answer whether an account exists.
  auto unknown = call("POST", cloud("/auth/forgot"), object{{"login", "nobody@example.com"}, {"lang", "en"}});
  EXPECT_EQ(unknown.status, 200);
  EXPECT_TRUE(unknown.json.at("mail").as_bool());
  EXPECT_EQ(outboxMails(outbox).size(), mailsBefore) << "no mail for an unknown address";

  ASSERT_EQ(call("POST", cloud("/auth/forgot"), object{{"login", "clara@example.com"}, {"lang", "en"}}).status, 200);
  const std::string mail = lastMailTo(outbox, "clara@example.com");
  ASSERT_NE(mail.find("/reset-password?token="), std::string::npos);
  const std::string token = linkToken(mail);

  // A weak new password is refused without using up the link. The next attempt with a good
  // password still succeeds, and only the attempt after that finds the token spent.
  auto weak = call("POST", cloud("/auth/reset"), object{{"token", token}, {"password", "short"}});
  EXPECT_EQ(weak.code(), "weak_password");
  ASSERT_EQ(call("POST", cloud("/auth/reset"), object{{"token", token}, {"password", "second password"}}).status, 200)
      << "a refused attempt must not use up the link";
  EXPECT_EQ(call("POST", cloud("/auth/reset"), object{{"token", token}, {"password", "third password"}}).code(),
            "invalid_token");

  // The session issued before the reset is now revoked, and only the new password signs in.
  auto old = call("GET", cloud("/auth/me"), nullptr, anna.token);
  EXPECT_EQ(old.status, 401);
  EXPECT_EQ(old.code(), "session_revoked");
  EXPECT_EQ(login("clara@example.com", "first password").code(), "invalid_credentials");
  EXPECT_EQ(login("clara@example.com", "second password").status, 200);
}

TEST(Tokens, AreCheckedAndErrorsSpeakTheUsersLanguage) {
  const Account dani = newAccount("Dani Roca", "dani@example.com", "dani password");
  // Signed with a secret this server doesn't hold, so the signature check alone must refuse it.
  const auto foreign = security::signToken("another installation's secret", {dani.id, std::time(nullptr), 0});
  // Reads the server's real signing secret from its database, so the next two tokens pass the
  // signature check. What gets tested is only their contents: age and user.
  const std::string secret = db::Connection(sharedCloud().conninfo())
                                 .query("SELECT value FROM server_secrets WHERE name = 'token'")
                                 .text(0, 0);
  // Issued 91 days ago (91 × 24 × 3600 = 7,862,400 seconds). The test expects this to be past the
  // session lifetime, so the code is session_expired and not invalid_session.
  const auto old = security::signToken(secret, {dani.id, std::time(nullptr) - 91 * 24 * 3600, 0});
  // A properly signed token for an id the test takes to belong to no account, so it is refused as
  // invalid_session.
  const auto nobody = security::signToken(secret, {"999999", std::time(nullptr), 0});
  // Changes one character right after the first dot and keeps the length, so the token still looks
  // well formed and must fail on its contents.
  std::string tampered = dani.token;
  tampered[tampered.find('.') + 2] ^= 1;
  struct Case {
    std::string token;
    const char* code;
  };
  // An empty token counts as no credentials at all ("unauthorized"). Every malformed or forged one
  // gives invalid_session, and only the old one gives session_expired.
  for (const auto& c : std::vector<Case>{{"", "unauthorized"},
                                         {"not-a-token", "invalid_session"},
                                         {foreign, "invalid_session"},
                                         {tampered, "invalid_session"},
                                         {nobody, "invalid_session"},
                                         {old, "session_expired"}}) {
    auto answer = call("GET", cloud("/auth/me"), nullptr, c.token);
    EXPECT_EQ(answer.status, 401) << c.token;
    EXPECT_EQ(answer.code(), c.code) << c.token;
  }

  // Without a token or an Accept-Language header the message comes in Catalan. With a Spanish
  // Accept-Language it comes in Spanish.
  auto catalan = call("GET", cloud("/auth/me"));
  auto spanish = call("GET", cloud("/auth/me"), nullptr, {}, {{"Accept-Language", "es-ES,es;q=0.9"}});
  EXPECT_EQ(catalan.error(), "Has d'iniciar la sessió.");
  EXPECT_EQ(spanish.error(), "Tienes que iniciar sesión.");

  // Once signed in, the user's own language wins over the browser's.
  ASSERT_EQ(call("PATCH", cloud("/auth/preferences"), object{{"language", "en"}}, dani.token).status, 200);
  // A one-letter name is refused. The message follows the stored preference, English, even though
  // the browser asks for Spanish.
  auto english = call("PATCH", cloud("/auth/profile"), object{{"displayName", "D"}}, dani.token,
                      {{"Accept-Language", "es"}});
  EXPECT_EQ(english.code(), "invalid_name");
  EXPECT_EQ(english.error(), "Enter your name (2 to 80 characters).");
  // The language the interface says it shows wins over both: the user switched it a moment ago and
  // the stored choice has not caught up. One it does not know is ignored.
  for (const auto& [shown, text] : std::vector<std::pair<std::string, std::string>>{
           {"es", "Escribe tu nombre (de 2 a 80 caracteres)."}, {"xx", "Enter your name (2 to 80 characters)."}}) {
    // X-Language beats both the stored choice and Accept-Language. The unknown "xx" is skipped,
    // and the stored English wins over the browser's Catalan.
    auto answer = call("PATCH", cloud("/auth/profile"), object{{"displayName", "D"}}, dani.token,
                       {{"Accept-Language", "ca"}, {"X-Language", shown}});
    EXPECT_EQ(answer.error(), text) << shown;
  }

  // Refreshing gives a new token that works on its own.
  auto refreshed = call("POST", cloud("/auth/refresh"), nullptr, dani.token);
  ASSERT_EQ(refreshed.status, 200);
  EXPECT_EQ(call("GET", cloud("/auth/me"), nullptr, std::string(refreshed.json.at("token").as_string())).status, 200);
}

TEST(SignIn, RefusesWrongDetailsAndLimitsAttempts) {
  newAccount("Eva Mas", "eva@example.com", "eva password");
  // An empty login or an empty password is refused as missing before any account lookup. An
  // unknown address gets invalid_credentials.
  EXPECT_EQ(login("", "x").code(), "missing_credentials");
  EXPECT_EQ(login("eva@example.com", "").code(), "missing_credentials");
  EXPECT_EQ(login("nobody@example.com", "whatever1").code(), "invalid_credentials");
  // Ten wrong passwords in a row are enough to lock the account. The eleventh attempt is refused
  // with 429 even though its password is right.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(login("eva@example.com", "wrong password").status, 401);
  // Even the right password waits once the account has failed too often.
  auto limited = login("eva@example.com", "eva password");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.code(), "rate_limited");
}

// Sign-ups and recovery mails per connection (told apart behind a trusted balancer) and mails per
// account: refused sign-ups count, so that "email_taken" cannot probe addresses without end.
TEST(RateLimits, SignUpsAndMailsAreLimitedPerConnectionAndAccount) {
  constexpr int kSignUps = 50, kMails = 10;
  TempDir dir;
  // A private server with port 0 and its own outbox, so its counters and mails start empty.
  // Trusting the loopback balancer lets X-Forwarded-For set which connection each request seems to
  // come from.
  ServerProcess server({"--mode", "cloud", "--api-port", "0", "--trust-proxy", "127.0.0.1/32, ::1", "--outbox",
                        dir.path + "/outbox"});
  // If the server never became ready, the assert prints its output so the failure can be
  // diagnosed.
  ASSERT_NE(server.waitReady(), 0u) << server.output();
  const auto from = [&](const std::string& path, const object& body, const std::string& client) {
    return call("POST", server.base() + "/api" + path, body, {}, {{"X-Forwarded-For", client}});
  };
  const auto signUp = [&](const std::string& email, const std::string& client) {
    return from("/auth/register",
                object{{"name", "Rate Limit"}, {"email", email}, {"password", "limit password"}, {"website", ""}, {"lang", "en"}},
                client);
  };
  const std::string prober = "198.51.100.21", neighbour = "198.51.100.22";
  // One success plus 49 refusals for the same address make kSignUps = 50 requests from one
  // connection. The 51st is refused even for a new address, which shows that refused sign-ups
  // count toward the limit.
  ASSERT_EQ(signUp("known@example.com", prober).status, 201);
  for (int i = 1; i < kSignUps; ++i) ASSERT_EQ(signUp("known@example.com", prober).code(), "email_taken") << i;
  EXPECT_EQ(signUp("fresh@example.com", prober).code(), "rate_limited");
  // The same new address from another forwarded client goes through, so the count is kept per
  // connection.
  EXPECT_EQ(signUp("fresh@example.com", neighbour).status, 201) << "another connection is not limited";

  struct Case {
    const char* what;
    std::function<std::string(int)> login, client;  // for the n-th request
  };
  // First case: the client stays the same and the address changes, which tests the per-connection
  // limit. Second case: the account stays the same and the client changes, which tests the
  // per-account limit.
  const std::vector<Case> mails = {
      {"one connection asking for many accounts", [](int n) { return "nobody" + std::to_string(n) + "@example.com"; },
       [](int) { return std::string("203.0.113.5"); }},
      {"one account asked for from many connections", [](int) { return std::string("known@example.com"); },
       [](int n) { return "192.0.2." + std::to_string(n + 1); }},
  };
  for (const auto& c : mails) {
    // Requests n = 0 to 9 are within kMails = 10 and are answered 200. Request n = 10 is the first
    // one refused.
    for (int n = 0; n < kMails; ++n)
      ASSERT_EQ(from("/auth/forgot", object{{"login", c.login(n)}, {"lang", "en"}}, c.client(n)).status, 200) << c.what << n;
    auto limited = from("/auth/forgot", object{{"login", c.login(kMails)}, {"lang", "en"}}, c.client(kMails));
    EXPECT_EQ(limited.status, 429) << c.what;
    EXPECT_EQ(limited.code(), "rate_limited") << c.what;
  }
  // Only the second case asks for a real account, 10 times within the limit, so exactly 10 reset
  // mails are expected. The unknown addresses and the refused eleventh request add none.
  const auto sent = outboxMails(dir.path + "/outbox");
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& m) { return m.find("/reset-password?token=") != std::string::npos; }),
            kMails)
      << "one recovery mail per request for the known account within its limit, none for unknown ones";
}

TEST(DesktopLink, HandsTheBrowserSessionToTheAppOnce) {
  const Account fina = newAccount("Fina Gil", "fina@example.com", "fina password");
  // A random verifier kept by the app; the browser side knows only its SHA-256, the state. Before
  // approval, claiming with the verifier gets 202, which means "not yet".
  const std::string verifier = security::base64UrlEncode(security::randomHex(32));
  const std::string state = security::sha256Hex(verifier);
  EXPECT_EQ(call("POST", cloud("/auth/desktop-link/claim"), object{{"verifier", verifier}}).status, 202);

  // An upper-cased copy of the state, which the server must treat as a different state.
  std::string upper = state;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // One character short, upper-cased, and the right length but not hexadecimal: each is refused as
  // invalid_state.
  for (const std::string& bad : {state.substr(1), upper, std::string(64, 'g')})
    EXPECT_EQ(call("POST", cloud("/auth/desktop-link/approve"), object{{"state", bad}}, fina.token).code(),
              "invalid_state");
  // Approving needs a signed-in browser session; without a token it is 401.
  EXPECT_EQ(call("POST", cloud("/auth/desktop-link/approve"), object{{"state", state}}).status, 401);
  ASSERT_EQ(call("POST", cloud("/auth/desktop-link/approve"), object{{"state", state}}, fina.token).status, 200);

  auto claimed = call("POST", cloud("/auth/desktop-link/claim"), object{{"verifier", verifier}});
  ASSERT_EQ(claimed.status, 200) << claimed.body;
  auto me = call("GET", cloud("/auth/me"), nullptr, std::string(claimed.json.at("token").as_string()));
  EXPECT_EQ(me.json.at("email").as_string(), "fina@example.com");
  // A second claim with the same verifier is back at 202. The session is handed over once and the
  // pair can't be claimed again.
  EXPECT_EQ(call("POST", cloud("/auth/desktop-link/claim"), object{{"verifier", verifier}}).status, 202);
}

TEST(Account, ProfileAvatarPasswordAndDeletion) {
  const Account gina = newAccount("Gina Pla", "gina@example.com", "gina password");
  // Exists only so that the username tried at the end of the profile block is already held. That
  // attempt uses different letter case and must still clash.
  newAccount("Other Person", "taken.name@example.com", "other password");
  auto renamed = call("PATCH", cloud("/auth/profile"), object{{"displayName", "Gina P."}, {"username", "ginap"}},
                      gina.token);
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(renamed.json.at("username").as_string(), "ginap");
  EXPECT_EQ(call("PATCH", cloud("/auth/profile"), object{{"username", "admin"}}, gina.token).code(),
            "reserved_username");
  EXPECT_EQ(call("PATCH", cloud("/auth/profile"), object{{"username", "-bad"}}, gina.token).code(),
            "invalid_username");
  EXPECT_EQ(call("PATCH", cloud("/auth/profile"), object{{"username", "Taken.Name"}}, gina.token).code(),
            "username_taken");

  // The literal holds NUL bytes, so its length is given explicitly; without it the string would
  // stop at the first NUL.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  std::string dataUrl = "data:image/png;base64,";
  {
    std::string b64 = security::base64UrlEncode(png);
    // Turns the URL-safe alphabet into standard base64, which data URLs use: '-' becomes '+' and
    // '_' becomes '/'.
    for (auto& c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
    dataUrl += b64;
  }
  // A type that isn't an image, empty data, a missing type, non-base64 data and an empty string
  // are all refused as invalid_image.
  for (const char* bad : {"data:text/html;base64,PGgxPg==", "data:,", "data:x,", "data:image/png;base64,@@@", ""})
    EXPECT_EQ(call("PUT", cloud("/auth/avatar"), object{{"image", bad}}, gina.token).code(), "invalid_image") << bad;
  ASSERT_EQ(call("PUT", cloud("/auth/avatar"), object{{"image", dataUrl}}, gina.token).status, 200);
  auto avatar = call("GET", cloud("/auth/avatar"), nullptr, gina.token);
  EXPECT_EQ(avatar.status, 200);
  // The avatar comes back byte for byte as uploaded. After it is deleted, reading it gives 404.
  EXPECT_EQ(avatar.body, png);
  EXPECT_EQ(call("DELETE", cloud("/auth/avatar"), nullptr, gina.token).status, 204);
  EXPECT_EQ(call("GET", cloud("/auth/avatar"), nullptr, gina.token).status, 404);

  EXPECT_EQ(call("POST", cloud("/auth/password"), object{{"password", "new password"}, {"currentPassword", "nope"}},
                 gina.token).code(),
            "invalid_credentials");
  // Changing the password revokes the old session and answers with a new token, which the rest of
  // this test uses.
  auto changed = call("POST", cloud("/auth/password"),
                      object{{"password", "new password"}, {"currentPassword", "gina password"}}, gina.token);
  ASSERT_EQ(changed.status, 200);
  EXPECT_EQ(call("GET", cloud("/auth/me"), nullptr, gina.token).code(), "session_revoked");
  const std::string token(changed.json.at("token").as_string());

  // Deleting the account asks for the current password, so the old one is refused with 403.
  // Afterwards the token is dead and signing in fails.
  EXPECT_EQ(call("DELETE", cloud("/auth/account"), object{{"password", "gina password"}}, token).status, 403);
  EXPECT_EQ(call("DELETE", cloud("/auth/account"), object{{"password", "new password"}}, token).status, 204);
  EXPECT_EQ(call("GET", cloud("/auth/me"), nullptr, token).status, 401);
  EXPECT_EQ(login("gina@example.com", "new password").code(), "invalid_credentials");
}

TEST(Onboarding, IsPendingUntilFinishedOrSkipped) {
  const Account nil = newAccount("Nil Roig", "nil@example.com", "nil password");
  const Account ona = newAccount("Ona Bru", "ona@example.com", "ona password");
  auto before = call("GET", cloud("/onboarding"), nullptr, nil.token);
  EXPECT_TRUE(before.json.at("pending").as_bool());
  // The body must be a JSON object; an array is refused as invalid_json.
  EXPECT_EQ(call("POST", cloud("/onboarding/finish"), boost::json::array{1}, nil.token).code(), "invalid_json");
  ASSERT_EQ(call("POST", cloud("/onboarding/finish"), object{{"level", "club"}}, nil.token).status, 200);
  auto after = call("GET", cloud("/onboarding"), nullptr, nil.token);
  EXPECT_FALSE(after.json.at("pending").as_bool());
  EXPECT_EQ(after.json.at("answers").at("level").as_string(), "club");
  // Skipping ends the pending state just like finishing does, as /auth/me reports.
  ASSERT_EQ(call("POST", cloud("/onboarding/skip"), nullptr, ona.token).status, 200);
  EXPECT_FALSE(call("GET", cloud("/auth/me"), nullptr, ona.token).json.at("onboardingPending").as_bool());
}

TEST(Onboarding, FinishingSetsTheKnownAnswersInTheStoredPreferences) {
  const Account pau = newAccount("Pau Serra", "pau@example.com", "pau password");
  // Settings the user had before: kept, and names already listed are not repeated.
  const object before{{"theme", "dark"}, {"myPlayerNames", boost::json::array{"Serra, P."}},
                      {"lichessUsernames", boost::json::array{"pauserra"}}};
  ASSERT_EQ(call("PATCH", cloud("/auth/preferences"), before, pau.token).status, 200);

  // Every refused answer leaves the assistant pending and the preferences as they were.
  struct Case {
    const char* field;
    boost::json::value value;
  };
  const std::vector<Case> bad = {
      {"role", boost::json::value("grandmaster")},
      {"language", boost::json::value("xx")},
      {"boardTheme", boost::json::value(3)},
      {"pieceSet", boost::json::value("alpha")},
      {"fideId", boost::json::value("12ab")},
      {"fideId", boost::json::value("0")},
      {"fideName", boost::json::value("   ")},
      {"lichessUsernames", boost::json::value("pauserra")},
      {"chesscomUsernames", boost::json::array{"ok", 7}},
      {"chesscomUsernames", boost::json::array{std::string(81, 'x')}},
      {"goals", boost::json::array{"tactics", "fame"}},
  };
  for (const auto& c : bad) {
    // Each bad body starts from a valid role and FIDE id, so the one replaced field is the only
    // cause of invalid_answer.
    object body{{"role", "player"}, {"fideId", "2200001"}};
    body[c.field] = c.value;
    auto answer = call("POST", cloud("/onboarding/finish"), body, pau.token);
    EXPECT_EQ(answer.status, 400) << c.field;
    EXPECT_EQ(answer.code(), "invalid_answer") << c.field;
  }
  // A FIDE name needs the FIDE ID it was read for.
  EXPECT_EQ(call("POST", cloud("/onboarding/finish"), object{{"fideName", "Serra, Pau"}}, pau.token).code(),
            "invalid_answer");
  EXPECT_TRUE(call("GET", cloud("/onboarding"), nullptr, pau.token).json.at("pending").as_bool());
  // After every refusal the stored preferences still equal exactly what was saved before.
  EXPECT_EQ(call("GET", cloud("/auth/preferences"), nullptr, pau.token).json, boost::json::value(before));

  const object answers{{"role", "coach"},
                       {"language", "es"},
                       {"boardTheme", "green"},
                       {"pieceSet", "merida"},
                       {"fideId", "2200001"},
                       {"fideName", "Serra, Pau"},
                       {"lichessUsernames", boost::json::array{"PauSerra", "pau_blitz"}},
                       {"chesscomUsernames", boost::json::array{" pau-chess "}},
                       {"goals", boost::json::array{"openings", "endgames"}},
                       {"level", "club"}};
  ASSERT_EQ(call("POST", cloud("/onboarding/finish"), answers, pau.token).status, 200);
  // The merge keeps "theme" and adds the FIDE name to the player names. "PauSerra" is taken as the
  // stored "pauserra", so only "pau_blitz" is added. The chess.com name is trimmed, and the coach
  // role sets isCoach. Goals and level don't go into preferences.
  EXPECT_EQ(call("GET", cloud("/auth/preferences"), nullptr, pau.token).json, boost::json::parse(R"({
      "theme": "dark", "myPlayerNames": ["Serra, P.", "Serra, Pau"],
      "lichessUsernames": ["pauserra", "pau_blitz"], "chesscomUsernames": ["pau-chess"],
      "userProfile": "coach", "isCoach": true, "language": "es", "boardTheme": "green", "pieceSet": "merida"})"));
  auto me = call("GET", cloud("/auth/me"), nullptr, pau.token).json.as_object();
  EXPECT_FALSE(me.at("onboardingPending").as_bool());
  EXPECT_EQ(me.at("fideId").as_string(), "2200001");
  EXPECT_EQ(call("GET", cloud("/auth/profile"), nullptr, pau.token).json.at("fideId").as_string(), "2200001");
  // The onboarding answers are kept exactly as sent, untrimmed, next to the merged preferences.
  EXPECT_EQ(call("GET", cloud("/onboarding"), nullptr, pau.token).json.at("answers"), boost::json::value(answers));

  // A player is not a coach; a user without a FIDE ID has none in the profile.
  const Account rut = newAccount("Rut Vidal", "rut@example.com", "rut password");
  // A student gets isCoach false, and without a FIDE id the profile has no fideId field.
  ASSERT_EQ(call("POST", cloud("/onboarding/finish"), object{{"role", "student"}}, rut.token).status, 200);
  EXPECT_EQ(call("GET", cloud("/auth/preferences"), nullptr, rut.token).json,
            boost::json::parse(R"({"userProfile": "student", "isCoach": false})"));
  EXPECT_FALSE(call("GET", cloud("/auth/me"), nullptr, rut.token).json.as_object().contains("fideId"));
}

TEST(Preferences, KeepTheRecordAsSentAndRefuseBadOnes) {
  const Account hugo = newAccount("Hugo Bas", "hugo@example.com", "hugo password");
  auto empty = call("GET", cloud("/auth/preferences"), nullptr, hugo.token);
  // An account that never saved preferences reads back as an empty object.
  EXPECT_EQ(empty.body, "{}");
  // Raw text with keys out of order and a fractional number. Reading it back must return the same
  // text, so the record is kept as sent and not rewritten in a new order.
  const std::string record = R"({"boardTheme":"green","repMoveDepth":12.5,"moveColors":{"main":"#aabbcc"},"z":1,"a":2})";
  auto saved = callRaw("PATCH", cloud("/auth/preferences"), record,
                       {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + hugo.token}});
  ASSERT_EQ(saved.status, 200);
  EXPECT_EQ(call("GET", cloud("/auth/preferences"), nullptr, hugo.token).body, record);

  struct Case {
    std::string body;
    int status;
    const char* code;
  };
  // A number past a double's range reads as infinite, which no JSON writer can give back.
  const std::vector<Case> bad = {{"[1]", 400, "invalid_json"},
                                 {"{\"a\":", 400, "invalid_json"},
                                 {R"({"trainingGoals":{"external":[{"id":"run"},0,"0",32e2222,22]}})", 400,
                                  "number_out_of_range"},
                                 {R"({"moveColors":{"main":[-1e400]}})", 400, "number_out_of_range"},
                                 {"{\"big\":\"" + std::string(70 * 1024, 'x') + "\"}", 413, "preferences_too_large"},
                                 {"{\"huge\":\"" + std::string(3 << 20, 'x') + "\"}", 413, "payload_too_large"}};
  for (const auto& c : bad) {
    auto answer = callRaw("PATCH", cloud("/auth/preferences"), c.body,
                          {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + hugo.token}});
    EXPECT_EQ(answer.status, c.status) << c.code;
    EXPECT_EQ(answer.code(), c.code);
  }
  // None of the refusals changed the record, and reading without a token is 401.
  EXPECT_EQ(call("GET", cloud("/auth/preferences"), nullptr, hugo.token).body, record) << "a refusal changed it";
  EXPECT_EQ(call("GET", cloud("/auth/preferences")).status, 401);
}

// A record kept by an earlier server, before such numbers were refused, with a number past a double's
// range: the onboarding's merge writes it back as JSON that reads (the number as null, as the interface
// would write it), not as the "Infinity" that left the record unreadable.
TEST(Preferences, AnOldRecordWithANumberPastRangeMergesIntoJsonThatReads) {
  const Account iris = newAccount("Iris Mas", "iris@example.com", "iris password");
  // Written straight into the database, past the checks in the API, to hold a record with a value
  // the API would now refuse.
  db::Connection(sharedCloud().conninfo())
      .query("INSERT INTO preferences (user_id, record) VALUES ($1::bigint, $2)",
             {iris.id, R"({"theme":"dark","trainingGoals":{"daily":12,"external":[{"id":"run","target":1e400}]}})"});
  ASSERT_EQ(call("POST", cloud("/onboarding/finish"), object{{"role", "player"}}, iris.token).status, 200);
  const auto read = call("GET", cloud("/auth/preferences"), nullptr, iris.token);
  ASSERT_EQ(read.status, 200);
  boost::system::error_code ec;
  // Parsed with an error code instead of throwing, so unreadable JSON fails with the body in the
  // message.
  const auto record = boost::json::parse(read.body, ec);
  ASSERT_FALSE(ec) << read.body;
  EXPECT_EQ(record, boost::json::parse(R"({"theme":"dark","trainingGoals":{"daily":12,"external":[{"id":"run","target":null}]},)"
                                       R"("userProfile":"player","isCoach":false})"));
  // And it merges again.
  EXPECT_EQ(call("POST", cloud("/onboarding/finish"), object{{"role", "coach"}}, iris.token).status, 200);
}

TEST(HttpContract, AnswersUnknownRoutesMethodsAndOriginsPlainly) {
  auto missing = call("GET", cloud("/no/such/route"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.code(), "not_found");
  // A known route with a method it doesn't serve gets 405, not 404.
  auto wrongMethod = call("DELETE", cloud("/auth/me"));
  EXPECT_EQ(wrongMethod.status, 405);
  EXPECT_EQ(wrongMethod.code(), "method_not_allowed");
  // No provider configured: nothing announced, and their sign-in refuses.
  EXPECT_EQ(call("GET", cloud("/auth/oauth/providers")).body, "{}");
  EXPECT_EQ(call("POST", cloud("/auth/oauth/google"), object{{"idToken", "x"}, {"nonce", "y"}}).code(),
            "provider_disabled");

  const std::vector<std::pair<std::string, std::string>> preflight = {
      {"Access-Control-Request-Method", "PATCH"},
      {"Access-Control-Request-Headers", "authorization,content-type,x-client-platform,x-offline-replay,x-client-edit-id"}};
  // The app scheme and the two loopback development origins are allowed. "127.0.0.1.evil.example"
  // checks that an origin which only begins like an allowed one is refused.
  for (const auto& [origin, allowed] : std::vector<std::pair<std::string, bool>>{
           {"vesklar://app", true}, {"http://127.0.0.1:5173", true}, {"http://localhost:3199", true},
           {"https://evil.example", false}, {"http://127.0.0.1.evil.example", false}}) {
    auto headers = preflight;
    headers.emplace_back("Origin", origin);
    auto res = http::fetch("OPTIONS", cloud("/auth/preferences"), headers, "", std::chrono::seconds(10));
    EXPECT_EQ(res.status, 204) << origin;
    // The preflight always answers 204. Allow-Origin repeats the origin only when it is allowed
    // and is otherwise empty, and the allowed headers include the two custom client headers.
    EXPECT_EQ(res.header("Access-Control-Allow-Origin"), allowed ? origin : "") << origin;
    EXPECT_NE(res.header("Access-Control-Allow-Headers").find("X-Offline-Replay"), std::string::npos);
    EXPECT_NE(res.header("Access-Control-Allow-Headers").find("X-Client-Edit-Id"), std::string::npos);
    // A plain GET follows the same origin rule as the preflight.
    auto get = http::fetch("GET", cloud("/health"), {{"Origin", origin}}, "", std::chrono::seconds(10));
    EXPECT_EQ(get.header("Access-Control-Allow-Origin"), allowed ? origin : "") << origin;
  }
}

}  // namespace
}  // namespace vesklar::test
