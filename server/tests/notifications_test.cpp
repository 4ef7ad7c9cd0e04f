// Events published in the database reach the stream held by another cloud instance.

#include <gtest/gtest.h>

#include "db/connection.h"
#include "support.h"

namespace vesklar::test {
namespace {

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

  auto refused = call("GET", second.base() + "/api/notifications/stream?token=forged");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.code(), "invalid_session");

  EventStreamClient stream(second.port(), "/api/notifications/stream?token=" + kim.token);
  ASSERT_TRUE(stream.waitFor(": connected", 5000)) << stream.received();
  EXPECT_NE(stream.received().find("Content-Type: text/event-stream"), std::string::npos);

  db::Connection publisher(sharedCloud().conninfo());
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

}  // namespace
}  // namespace vesklar::test
