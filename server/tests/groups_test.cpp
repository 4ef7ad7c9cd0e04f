// Training groups through HTTP on the shared cloud: invitations and roles (an admin always stays),
// the chat with its cards, pages and pace and who hears of it, group homework (one assignment per
// member, late joiners get the open work), and collections shared with the group while one belongs to it.

#include <gtest/gtest.h>

#include <memory>

#include "game_fixtures.h"
#include "account_calls.h"
#include "support.h"

namespace vesklar::test {
namespace {

namespace json = boost::json;
using json::object;

// Any value that is not a JSON string, such as null, becomes the empty string instead of throwing
// from as_string.
std::string str(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : ""; }

// Uses EXPECT and not ASSERT because gtest's ASSERT macros can only be used in functions returning
// void. A failed creation therefore goes on to read "id" from whatever came back.
std::string newGroup(const Account& admin, const std::string& name) {
  auto made = send(admin, "POST", "/groups", object{{"name", name}, {"description", "Thursdays"}});
  EXPECT_EQ(made.status, 201) << made.body;
  return str(made.json.at("id"));
}

// Invites and accepts; the member's role as given.
void join(const Account& admin, const std::string& group, const Account& member, const std::string& role) {
  // The invitation must come before the accept; accepting without one answers 404 no_invitation,
  // as the first test shows.
  auto invited = send(admin, "POST", "/groups/" + group + "/members", object{{"userId", member.id}, {"role", role}});
  EXPECT_EQ(invited.status, 201) << invited.body;
  EXPECT_EQ(send(member, "POST", "/groups/" + group + "/accept").status, 200);
}

// The count covers waiting invitations and unread chat messages alike. After one invite it is 1,
// after three unread messages it is 3, and groups the user muted add nothing.
long long pendingOf(const Account& who) { return send(who, "GET", "/groups/pending-count").json.at("count").as_int64(); }

TEST(Groups, NobodyIsAMemberUntilTheyAcceptAndAnAdminAlwaysStays) {
  const Account admin = gameUser("Gina Group"), invitee = gameUser("Ivan Invitee"), stranger = gameUser("Gus Stranger");
  const std::string g = newGroup(admin, "Juniors"), members = "/groups/" + g + "/members";

  auto invited = send(admin, "POST", members, object{{"emailOrNick", invitee.email}});
  ASSERT_EQ(invited.status, 201) << invited.body;
  EXPECT_EQ(pendingOf(invitee), 1);
  // A pending invitee gets 403 with its own code, while a stranger gets 404, so the group's
  // existence is shown only to people who were invited.
  EXPECT_EQ(said(send(invitee, "GET", "/groups/" + g)), "403 group_invite_pending");
  EXPECT_EQ(said(send(invitee, "GET", "/groups/" + g + "/messages")), "403 group_invite_pending");
  EXPECT_EQ(said(send(stranger, "GET", "/groups/" + g)), "404 group_not_found");
  auto waiting = send(invitee, "GET", "/groups/invites");
  ASSERT_EQ(waiting.json.as_array().size(), 1u);
  EXPECT_EQ(str(waiting.json.at(0).at("role")), "editor");  // the role unless another is chosen

  struct Case {
    const char* what;
    object body;
    const char* expected;
  };
  // The cases run in order against the one pending invitation. "Same role" must conflict before
  // "another role" changes it to reader, which is the role the accept then reports.
  const std::vector<Case> cases = {
      {"the same person with the same role", {{"userId", invitee.id}, {"role", "editor"}}, "409 already_member"},
      {"someone without an account", {{"emailOrNick", "no-such-player@example.com"}}, "404 user_not_found"},
      {"oneself", {{"userId", admin.id}}, "400 invite_self"},
      {"a role that does not exist", {{"userId", invitee.id}, {"role", "owner"}}, "400 invalid_role"},
      {"the same person with another role", {{"userId", invitee.id}, {"role", "reader"}}, "200 "},
  };
  // said joins status and code, so "200 " is a success whose answer carries no error code.
  for (const auto& c : cases) EXPECT_EQ(said(send(admin, "POST", members, c.body)), c.expected) << c.what;
  EXPECT_EQ(said(send(stranger, "POST", "/groups/" + g + "/accept")), "404 no_invitation");
  auto accepted = send(invitee, "POST", "/groups/" + g + "/accept");
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  EXPECT_EQ(str(accepted.json.at("role")), "reader");
  // Having accepted as reader, the invitee cannot invite anyone, since inviting needs the admin
  // role.
  EXPECT_EQ(said(send(invitee, "POST", members, object{{"userId", stranger.id}})), "403 group_admin_required");

  // The only admin can neither step down nor leave; once another admin exists they can.
  EXPECT_EQ(said(send(admin, "PATCH", members + "/" + admin.id, object{{"role", "editor"}})), "409 last_group_admin");
  EXPECT_EQ(said(send(admin, "DELETE", members + "/" + admin.id)), "409 last_group_admin");
  // Promoting the invitee first makes a second admin, which is what lets the original admin leave
  // next.
  EXPECT_EQ(send(admin, "PATCH", members + "/" + invitee.id, object{{"role", "admin"}}).status, 200);
  EXPECT_EQ(send(admin, "DELETE", members + "/" + admin.id).status, 204);
  // After leaving, the former admin is treated like a stranger and no longer sees the group at
  // all.
  EXPECT_EQ(said(send(admin, "GET", "/groups/" + g)), "404 group_not_found");
  // The invitee is now the group's one admin, so the same rule stops them leaving.
  EXPECT_EQ(said(send(invitee, "DELETE", members + "/" + invitee.id)), "409 last_group_admin");

  // A declined invitation leaves nothing behind.
  const std::string other = newGroup(admin, "Seniors");
  ASSERT_EQ(send(admin, "POST", "/groups/" + other + "/members", object{{"userId", stranger.id}}).status, 201);
  // Declining removes the invitation, so a later accept finds none.
  EXPECT_EQ(send(stranger, "POST", "/groups/" + other + "/decline").status, 204);
  EXPECT_EQ(said(send(stranger, "POST", "/groups/" + other + "/accept")), "404 no_invitation");
}

TEST(Groups, ChatTakesCardsInsideTheApplicationAndPagesBackwards) {
  const Account admin = gameUser("Chat Admin"), writer = gameUser("Chat Writer"), lurker = gameUser("Chat Reader");
  const std::string g = newGroup(admin, "Chatters"), chat = "/groups/" + g + "/messages";
  join(admin, g, writer, "editor");
  join(admin, g, lurker, "reader");

  struct Case {
    const char* what;
    object body;
    const char* expected;
  };
  // Only the three "201" cases store a message, which gives the three unread messages counted
  // below. Bodies are trimmed before storing, "  Hello all  " comes back as "Hello all", and 500
  // characters is the largest body that passes.
  const std::vector<Case> cases = {
      {"words", {{"body", "  Hello all  "}}, "201 "},
      {"a position with a prompt",
       {{"payload", object{{"kind", "position"}, {"fen", "8/8/8/4k3/8/8/4P3/4K3 w - - 0 1"}, {"prompt", "White to play"}}}},
       "201 "},
      {"a link to a game", {{"payload", object{{"kind", "link"}, {"path", "/games/42?node=7"}, {"linkKind", "game"}}}},
       "201 "},
      {"nothing", {{"body", "   "}}, "400 invalid_message"},
      {"501 characters", {{"body", std::string(501, 'x')}}, "400 message_too_long"},
      {"a link out of the application",
       {{"payload", object{{"kind", "link"}, {"path", "https://example.com/x"}, {"linkKind", "game"}}}},
       "400 invalid_message"},
      {"a link to another host", {{"payload", object{{"kind", "link"}, {"path", "//example.com/x"}, {"linkKind", "game"}}}},
       "400 invalid_message"},
      {"a link with a script", {{"payload", object{{"kind", "link"}, {"path", "/x\"><script>"}, {"linkKind", "video"}}}},
       "400 invalid_message"},
      {"a position that cannot be", {{"payload", object{{"kind", "position"}, {"fen", "8/8/8/8/8/8/8/8 w - - 0 1"}}}},
       "400 invalid_fen"},
      {"a card only the server writes", {{"payload", object{{"kind", "collection"}, {"collectionId", "1"}}}},
       "400 invalid_message"},
  };
  for (const auto& c : cases) EXPECT_EQ(said(send(writer, "POST", chat, c.body)), c.expected) << c.what;
  // Readers may read the chat but not write in it, so this refusal adds no fourth message.
  EXPECT_EQ(said(send(lurker, "POST", chat, object{{"body", "Me too"}})), "403 group_read_only");
  EXPECT_EQ(pendingOf(lurker), 3);  // three unread messages
  // Reading the chat marks its messages read, which brings the reader's pending count back to
  // zero.
  auto read = send(lurker, "GET", chat);
  ASSERT_EQ(read.json.at("messages").as_array().size(), 3u);
  EXPECT_EQ(str(read.json.at("messages").at(0).at("body")), "Hello all");
  EXPECT_EQ(pendingOf(lurker), 0);

  // Too fast: the sixth message in a few seconds is refused.
  int refused = 0;
  // Six posts sent back to back by one member: the first five are stored and exactly one is
  // refused with 429. Those five are the 5 in the total counted further down.
  for (int i = 0; i < 6; ++i) refused += send(admin, "POST", chat, object{{"body", "Quick " + std::to_string(i)}}).status == 429;
  EXPECT_EQ(refused, 1);

  // Older pages, oldest first within a page.
  database().query("INSERT INTO group_messages (group_id, user_id, body) "
                   "SELECT $1::bigint, $2::bigint, 'Old ' || n FROM generate_series(1, 100) n",
                   {g, admin.id});
  // The first page without a cursor holds the 50 newest messages, ordered oldest first. Its last
  // entry is therefore the newest insert, "Old 100".
  auto newest = send(writer, "GET", chat);
  const auto& page = newest.json.at("messages").as_array();
  ASSERT_EQ(page.size(), 50u);
  EXPECT_TRUE(newest.json.at("hasMore").as_bool());
  EXPECT_EQ(str(page.back().at("body")), "Old 100");
  // Paging walks backwards: each request asks for messages before the id of the oldest message
  // already seen, taken from the front of the page.
  long long seen = 50;
  std::string before = str(page.front().at("id"));
  for (bool more = true; more;) {
    auto older = send(writer, "GET", chat + "?before=" + before);
    ASSERT_EQ(older.status, 200) << older.body;
    const auto& msgs = older.json.at("messages").as_array();
    seen += static_cast<long long>(msgs.size());
    more = older.json.at("hasMore").as_bool();
    // An empty page keeps the old cursor; hasMore alone ends the loop.
    if (!msgs.empty()) before = str(msgs.front().at("id"));
    // Stops the test if hasMore never turns false, instead of paging forever.
    ASSERT_LT(seen, 200);
  }
  EXPECT_EQ(seen, 108);  // 3 + 5 + 100
  // The cursor must be a number; text is refused as a bad parameter, not treated as "from the
  // newest".
  EXPECT_EQ(said(send(writer, "GET", chat + "?before=abc")), "400 invalid_parameter");
}

TEST(Groups, MutedMembersAreNotToldOfMessages) {
  const Account admin = gameUser("Mute Admin"), loud = gameUser("Loud Member"), quiet = gameUser("Quiet Member");
  const std::string g = newGroup(admin, "Muted");
  join(admin, g, loud, "editor");
  join(admin, g, quiet, "editor");
  // The mute call answers with the flag now in force, so true here confirms the change was stored.
  ASSERT_TRUE(send(quiet, "POST", "/groups/" + g + "/mute", object{{"muted", true}}).json.at("muted").as_bool());
  // Only a JSON boolean is accepted as the flag; the string "yes" is refused.
  EXPECT_EQ(said(send(quiet, "POST", "/groups/" + g + "/mute", object{{"muted", "yes"}})), "400 invalid_flag");
  // Each member gets a ticket from an authenticated call, then opens the event stream with it as a
  // query parameter instead of a bearer token.
  auto streamOf = [&](const Account& who) {
    auto ticket = send(who, "POST", "/notifications/ticket");
    return std::make_unique<EventStreamClient>(sharedCloud().server.port(),
                                               "/api/notifications/stream?ticket=" + str(ticket.json.at("ticket")));
  };
  auto loudStream = streamOf(loud), quietStream = streamOf(quiet);
  // Both listening before the message goes out: a stream still connecting would miss it.
  ASSERT_TRUE(loudStream->waitFor(": connected", 5000)) << loudStream->received();
  ASSERT_TRUE(quietStream->waitFor(": connected", 5000)) << quietStream->received();
  // The message goes out from the admin, so only the two members' streams can report it.
  ASSERT_EQ(send(admin, "POST", "/groups/" + g + "/messages", object{{"body", "Tonight at 8"}}).status, 201);
  EXPECT_TRUE(loudStream->waitFor("group:message", 5000));
  // An absent event can only be shown by waiting; the shorter 1 second wait passes by timing out.
  EXPECT_FALSE(quietStream->waitFor("group:message", 1000)) << quietStream->received();
  EXPECT_EQ(pendingOf(quiet), 0);  // muted groups are not counted
}

TEST(Groups, HomeworkIsOneAssignmentPerMemberAndLateJoinersGetTheOpenWork) {
  const Account coach = gameUser("Homework Coach"), ana = gameUser("Ana Member"), ben = gameUser("Ben Member"),
                late = gameUser("Late Member");
  const std::string g = newGroup(coach, "Homework");
  join(coach, g, ana, "editor");
  join(coach, g, ben, "reader");
  // Returns the "created" array, one entry per assignment made for a member of the group.
  auto work = [&](const std::string& title) {
    auto made = send(coach, "POST", "/assignments", object{{"groupId", g}, {"kind", "free"}, {"title", title}});
    EXPECT_EQ(made.status, 201) << made.body;
    return made.json.at("created").as_array();
  };
  const auto open = work("Read chapter 3");
  ASSERT_EQ(open.size(), 2u);  // the sender gets none
  // These two assignments are made overdue and cancelled straight in the database, so that "Read
  // chapter 3" is the only work still open for a later joiner.
  work("Past due");
  work("Cancelled");
  database().query("UPDATE assignments SET due_date = current_date - 1 WHERE group_id = $1::bigint AND title = 'Past due'",
                   {g});
  database().query("UPDATE assignments SET status = 'cancelled' WHERE group_id = $1::bigint AND title = 'Cancelled'", {g});
  // Ana is an editor, and only group admins may set homework.
  EXPECT_EQ(said(send(ana, "POST", "/assignments", object{{"groupId", g}, {"kind", "free"}, {"title", "x"}})),
            "403 group_admin_required");

  // Ana's assignment is picked by studentId, because nothing here fixes the order of the created
  // entries.
  const std::string anasId = str((str(open.at(0).at("studentId")) == ana.id ? open.at(0) : open.at(1)).at("id"));
  ASSERT_EQ(send(ana, "POST", "/assignments/" + anasId + "/complete", object{{"note", nullptr}}).status, 200);
  // Ben still has 2 open items: "Read chapter 3" and "Past due". His cancelled one does not count,
  // and Ana's completion touched only her own assignment.
  EXPECT_EQ(send(ben, "GET", "/assignments/pending-count").json.at("count").as_int64(), 2) << "Ana's done left Ben's";

  // Joining after the homework was set, the late member is given only the work still open. Overdue
  // and cancelled assignments are left out, which leaves one item.
  join(coach, g, late, "editor");
  auto lateWork = send(late, "GET", "/assignments?role=student");
  ASSERT_EQ(lateWork.json.as_array().size(), 1u) << lateWork.body;
  EXPECT_EQ(str(lateWork.json.at(0).at("title")), "Read chapter 3");

  auto items = send(ben, "GET", "/groups/" + g + "/assignments").json.at("items").as_array();
  ASSERT_EQ(items.size(), 3u);
  for (const auto& item : items) {
    if (str(item.at("title")) != "Read chapter 3") continue;
    // On "Read chapter 3", done counts Ana alone, and total counts Ana, Ben and the late joiner,
    // who each have an assignment.
    EXPECT_EQ(item.at("done").as_int64(), 1);
    EXPECT_EQ(item.at("total").as_int64(), 3);
    EXPECT_EQ(str(item.at("mine").at("status")), "open");
  }
}

TEST(Groups, MembersReadSharedCollectionsWhileTheyBelong) {
  const Account admin = gameUser("Share Admin"), member = gameUser("Share Member");
  const std::string g = newGroup(admin, "Sharing");
  join(admin, g, member, "editor");
  // One collection reaches the member only through the group; the other is also granted to them
  // directly as editor.
  const std::string shared = makeCollection(admin, "Group openings"), direct = makeCollection(admin, "Given directly");
  grant(direct, member, "editor");
  const std::string path = "/groups/" + g + "/collections";
  // Sharing a collection with the group needs the group admin role; an editor member is refused.
  EXPECT_EQ(said(send(member, "POST", path, object{{"collectionId", shared}})), "403 group_admin_required");
  for (const auto& c : {shared, direct}) ASSERT_EQ(send(admin, "POST", path, object{{"collectionId", c}}).status, 200);
  auto listed = send(member, "GET", "/groups/" + g + "/shared").json.at("collections").as_array();
  EXPECT_EQ(listed.size(), 2u);
  // An empty role stands for any answer other than 200, that is, no access at all.
  auto roleOn = [&](const std::string& c) {
    auto a = send(member, "GET", "/collections/" + c);
    return a.status == 200 ? str(a.json.at("role")) : "";
  };
  // Sharing through the group gives reader rights. The direct editor grant on the other collection
  // is kept, and is not lowered to the group's reader role.
  EXPECT_EQ(roleOn(shared), "reader");
  EXPECT_EQ(roleOn(direct), "editor");
  // Sharing posts a chat card whose payload names the collection, which the server writes itself;
  // members cannot send such cards.
  bool card = false;
  const auto chat = send(member, "GET", "/groups/" + g + "/messages");
  for (const auto& m : chat.json.at("messages").as_array())
    card = card || (m.at("payload").is_object() && str(m.at("payload").at("collectionId")) == shared);
  EXPECT_TRUE(card) << "no card for the shared collection in the chat";

  EXPECT_EQ(send(member, "DELETE", "/groups/" + g + "/members/" + member.id).status, 204);
  // Leaving the group takes away only the access that came through it.
  EXPECT_EQ(roleOn(shared), "");
  EXPECT_EQ(roleOn(direct), "editor") << "leaving the group took away access given directly";
}

}  // namespace
}  // namespace vesklar::test
