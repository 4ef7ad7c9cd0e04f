// Events published in the database reach the stream held by another cloud instance.

#include <gtest/gtest.h>

#include "db/connection.h"
#include "game_fixtures.h"
#include "security/crypto.h"
#include "support.h"

namespace vesklar::test {
namespace {

using boost::json::object;

TEST(NotificationStream, DeliversEventsPublishedThroughTheDatabaseToAnyInstance) {
  const Account kim = newAccount("Kim Serra", "kim@example.com", "kim password");
  const Account other = newAccount("Lia Font", "lia@example.com", "lia password");
  std::string password = readFile(sharedCloud().dataDir + "/vesklar-db.secret");
  password.pop_back();
  // A second instance on the same database, as behind a load balancer.
  ServerProcess second({"--mode", "cloud", "--api-port", "0", "--heartbeat", "1", "--database-url",
                        "postgresql://vesklar:" + password + "@127.0.0.1:" +
                            std::to_string(sharedCloud().pgPort) + "/vesklar"});
  ASSERT_NE(second.waitReady(), 0u) << second.output();
  EXPECT_EQ(second.phases(), (std::vector<std::string>{"schema", "server"}));

  // The stream opens with a one-use ticket made for it, never with the session token itself.
  auto ticketFor = [&](const Account& who) {
    auto made = call("POST", second.base() + "/api/notifications/ticket", nullptr, who.token);
    if (made.status != 200) throw std::runtime_error("ticket: " + made.body);
    return std::string(made.json.at("ticket").as_string());
  };
  const std::string ticket = ticketFor(kim);
  db::Connection publisher(sharedCloud().conninfo());
  const std::string stale = ticketFor(kim);
  publisher.query("UPDATE stream_tickets SET expires_at = now() - interval '1 second' WHERE ticket_hash = $1",
                  {security::sha256Hex(stale)});
  EXPECT_EQ(call("POST", second.base() + "/api/notifications/ticket", nullptr, "forged").status, 401);
  for (const std::string& query : std::vector<std::string>{"token=" + kim.token, "ticket=forged", "ticket=" + stale, ""}) {
    auto refused = call("GET", second.base() + "/api/notifications/stream?" + query);
    EXPECT_EQ(refused.status, 401) << query;
    EXPECT_EQ(refused.code(), "invalid_ticket") << query;
  }

  EventStreamClient stream(second.port(), "/api/notifications/stream?ticket=" + ticket);
  ASSERT_TRUE(stream.waitFor(": connected", 5000)) << stream.received();
  EventStreamClient reused(second.port(), "/api/notifications/stream?ticket=" + ticket);
  EXPECT_TRUE(reused.waitFor("401", 5000)) << "a ticket opens one stream: " << reused.received();
  EXPECT_NE(stream.received().find("Content-Type: text/event-stream"), std::string::npos);

  // The listener may still be connecting: publish until the first event arrives.
  bool arrived = false;
  for (int attempt = 0; attempt < 20 && !arrived; ++attempt) {
    publisher.query("SELECT vesklar_notify($1::bigint, 'group:message', '{\"groupId\": \"7\"}')", {other.id});
    publisher.query("SELECT vesklar_notify($1::bigint, 'goals:updated', '{\"date\": \"2026-12-12\"}')", {kim.id});
    arrived = stream.waitFor("goals:updated", 500);
  }
  ASSERT_TRUE(arrived) << stream.received();
  EXPECT_NE(stream.received().find("event: goals:updated\ndata: {\"kind\":\"goals:updated\",\"payload\":{\"date\":"
                                   "\"2026-12-12\"}}\n\n"),
            std::string::npos)
      << stream.received();
  EXPECT_EQ(stream.received().find("group:message"), std::string::npos) << "another user's event leaked";
  EXPECT_TRUE(stream.waitFor(": heartbeat", 3000));
  // Stopping ends open streams instead of waiting for them.
  EXPECT_EQ(second.shutdown(), 0);
}

// What changes in the database is published to whoever sees it: a collection changed by another
// user, an import that ended, preferences saved from another window (named by its id).
TEST(NotificationStream, DataChangesArePublishedToTheirReaders) {
  static Account owner = gameUser("Stream Owner");
  static Account editor = gameUser("Stream Editor");
  static Account stranger = gameUser("Stream Stranger");
  const std::string shared = makeCollection(owner, "Shared");
  grant(shared, editor, "editor");
  const std::string foreign = makeCollection(stranger, "Foreign");
  auto made = call("POST", api("/notifications/ticket"), nullptr, owner.token);
  ASSERT_EQ(made.status, 200) << made.body;
  EventStreamClient stream(sharedCloud().server.port(),
                           "/api/notifications/stream?ticket=" + std::string(made.json.at("ticket").as_string()));
  ASSERT_TRUE(stream.waitFor(": connected", 5000)) << stream.received();
  const std::string pgn = "[White \"A\"]\n[Black \"B\"]\n\n1. e4 e5 *\n";
  // The stranger's change commits first: had it leaked, it would be there before the events awaited.
  ASSERT_EQ(call("POST", api("/collections/" + foreign + "/import-one"), object{{"pgn", pgn}}, stranger.token).status, 200);
  ASSERT_EQ(call("POST", api("/collections/" + shared + "/import-one"), object{{"pgn", pgn}}, editor.token).status, 200);
  EXPECT_TRUE(stream.waitFor("event: collection:changed\ndata: {\"kind\":\"collection:changed\",\"payload\":{"
                             "\"collectionId\":\"" + shared + "\"}}",
                             5000))
      << stream.received();

  auto saved = callRaw("PATCH", api("/auth/preferences"), "{\"boardTheme\":\"green\"}",
                       {{"Authorization", "Bearer " + owner.token}, {"Content-Type", "application/json"},
                        {"X-Client-Id", "window-7"}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_TRUE(stream.waitFor("\"kind\":\"prefs:changed\",\"payload\":{\"origin\":\"window-7\"}", 5000))
      << stream.received();
  EXPECT_EQ(stream.received().find("\"collectionId\":\"" + foreign + "\""), std::string::npos) << stream.received();
}

}  // namespace
}  // namespace vesklar::test
