// A group's chat (messages and the cards the server writes), its homework with each work's progress,
// the collections shared with it, and its members' pictures. Cloud only.

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>

#include "api/coaching.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"
#include "vesklar/chess/fen.h"

namespace vesklar::api {

namespace {

using boost::json::object;
using http::ApiError;

// Caps a message body and a position card's prompt. postMessage measures the body in code points
// after trimming, so surrounding whitespace does not count toward the limit.
constexpr std::size_t kBodyChars = 500;
// The page query asks for one row more than this. If that extra row comes back, older messages
// remain.
constexpr long long kPageSize = 50;
// More messages than this from one member in kBurstSeconds is someone typing too fast (or a script).
constexpr long long kBurstMessages = 5;
constexpr int kBurstSeconds = 5;

// Shared SELECT prefix, built once as a function-local static. Callers append a WHERE clause right
// after its trailing space. Columns come out as id, author id, author name (the display name, or
// the username when the display name is empty or null), body, payload as text and creation time,
// matching messageJson's indices 0 to 5. The LEFT JOIN keeps messages whose user_id matches no
// user, with author fields null.
const std::string& messageSelect() {
  static const std::string sql =
      "SELECT x.id::text, x.user_id::text, coalesce(nullif(u.display_name, ''), u.username), x.body, x.payload::text, " +
      db::isoTime("x.created_at") + " FROM group_messages x LEFT JOIN users u ON u.id = x.user_id ";
  return sql;
}

// Converts row i of a messageSelect result. The payload comes back from SQL as JSON text and is
// parsed again, so clients get an object rather than a string, and a null payload stays null.
object messageJson(const db::Result& r, int i) {
  return object{{"id", r.text(i, 0)},
                {"userId", db::textOrNull(r, i, 1)},
                {"authorName", db::textOrNull(r, i, 2)},
                {"body", r.text(i, 3)},
                {"payload", r.isNull(i, 4) ? boost::json::value(nullptr) : boost::json::parse(r.text(i, 4))},
                {"createdAt", r.text(i, 5)}};
}

// GET /groups/{id}/messages?before={messageId}: a page of 50, oldest first; reading the newest page
// marks the chat read.
http::Response messages(Call& call) {
  const std::string& id = call.req.params.at(0);
  requireGroupRole(call.conn, id, call.user.id, GroupRole::Reader);
  const std::string before = call.req.queryParam("before").value_or("");
  // The cursor is checked as an id before it reaches SQL, so a non-numeric value gives 400 rather
  // than a failing ::bigint cast.
  if (!before.empty() && !games::isId(before)) throw ApiError(400, "invalid_parameter");
  // The inner query takes the newest kPageSize+1 messages below the cursor, newest first. When
  // before is empty, $2 = '' matches every row. The outer query reorders them oldest first.
  // Example: with ids 1 to 120 and no cursor, the inner query returns 120 down to 70 (51 rows) and
  // the outer one lists 70 to 120.
  auto rows = call.conn.query(
      "SELECT * FROM (" + messageSelect() +
          "WHERE x.group_id = $1::bigint AND ($2 = '' OR x.id < $2::bigint) ORDER BY x.id DESC LIMIT $3::bigint) page "
          "ORDER BY id::bigint",
      {id, before, std::to_string(kPageSize + 1)});
  // Getting 51 rows means the first (oldest) row belongs to the next page. The loop starts at
  // index 1 and returns 50 rows, and the oldest returned id is the cursor for the following page.
  const bool hasMore = rows.rows() > kPageSize;
  boost::json::array out;
  for (int i = hasMore ? 1 : 0; i < rows.rows(); ++i) out.push_back(messageJson(rows, i));
  // Only the newest page marks the chat read. last_read_message moves to the group's highest
  // message id, greatest keeps it from moving backwards, and coalesce to 0 covers a group with no
  // messages. Older pages leave the marker alone.
  if (before.empty())
    call.conn.query(
        "UPDATE group_members SET last_read_message = greatest(last_read_message, "
        "  coalesce((SELECT max(id) FROM group_messages WHERE group_id = $1::bigint), 0)) "
        "WHERE group_id = $1::bigint AND user_id = $2::bigint",
        {id, call.user.id});
  return http::Response::json(200, object{{"messages", out}, {"hasMore", hasMore}});
}

// A path inside the application: one leading slash, plain characters, no way up and no scheme, so a
// card can never send anyone elsewhere.
bool inAppPath(const std::string& path) {
  // Rejects anything under two or over 300 characters, anything not starting with exactly one
  // slash (a leading "//" can name another host), and any "..". Example: "/games/12" passes, while
  // "//x" and "/a/../b" fail.
  if (path.size() < 2 || path.size() > 300 || path[0] != '/' || path[1] == '/' || path.find("..") != std::string::npos)
    return false;
  // Only letters, digits and /-_.?=&% are allowed, so no colon and hence no scheme can appear.
  // isalnum gets an unsigned char, since passing negative char values is undefined.
  return std::all_of(path.begin(), path.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("/-_.?=&%").find(c) != std::string_view::npos;
  });
}

// The cards members may post: a position, a link inside the application, a live class.
object payloadOf(const boost::json::value& value) {
  // A missing or unknown kind falls through every branch to the final 400 invalid_message.
  if (!value.is_object()) throw ApiError(400, "invalid_message");
  const object& in = value.as_object();
  const std::string kind = optionalString(in, "kind", "invalid_message").value_or("");
  // Reads an optional string member capped at chars. A missing member becomes the empty string, so
  // every check below treats absent and empty alike.
  auto text = [&](std::string_view key, std::size_t chars) {
    return textMember(in, key, chars, "invalid_message").value_or("");
  };
  if (kind == "position") {
    const std::string fen = text("fen", 100);
    // A position card needs a FEN that chess::validateFen accepts. Orientation must be white or
    // black and defaults to white; the prompt is stored only when non-empty.
    if (fen.empty() || !chess::validateFen(fen).ok) throw ApiError(400, "invalid_fen");
    const std::string orientation = text("orientation", 5);
    if (!orientation.empty() && orientation != "white" && orientation != "black") throw ApiError(400, "invalid_message");
    object out{{"kind", kind}, {"fen", fen}, {"orientation", orientation.empty() ? "white" : orientation}};
    if (const std::string prompt = text("prompt", kBodyChars); !prompt.empty()) out["prompt"] = prompt;
    return out;
  }
  if (kind == "link") {
    // A link card needs an in-app path and a linkKind of game, lesson or video. Its title may be
    // empty.
    const std::string path = text("path", 300), linkKind = text("linkKind", 10);
    if (!inAppPath(path) || (linkKind != "game" && linkKind != "lesson" && linkKind != "video"))
      throw ApiError(400, "invalid_message");
    return object{{"kind", kind}, {"path", path}, {"title", text("title", 200)}, {"linkKind", linkKind}};
  }
  if (kind == "class") {
    const std::string code = text("code", 16);
    // A class code needs at least four characters, all uppercase letters or digits. An empty or
    // missing code fails the size check.
    const bool plain = code.size() >= 4 && std::all_of(code.begin(), code.end(), [](char c) {
      return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c));
    });
    if (!plain) throw ApiError(400, "invalid_message");
    return object{{"kind", kind}, {"code", code}};
  }
  throw ApiError(400, "invalid_message");
}

// POST /groups/{id}/messages {body, payload}: editors and admins post; requireGroupRole refuses
// readers.
http::Response postMessage(Call& call) {
  const std::string& id = call.req.params.at(0);
  requireGroupRole(call.conn, id, call.user.id, GroupRole::Editor);
  const object in = call.body();
  const auto body = optionalString(in, "body", "invalid_message").value_or("");
  // The body is trimmed before the length check and before storage.
  const std::string trimmed = db::trim(body);
  if (db::codePoints(trimmed) > kBodyChars) throw ApiError(400, "message_too_long");
  std::optional<std::string> payload;
  // A payload of JSON null counts as absent. Any other payload goes through payloadOf and is
  // stored re-serialised from the validated object, not as sent.
  if (const auto* p = in.if_contains("payload"); p && !p->is_null()) payload = boost::json::serialize(payloadOf(*p));
  // A message needs non-blank text, a card, or both; a card with no text is allowed.
  if (trimmed.empty() && !payload) throw ApiError(400, "invalid_message");
  // The rate check, insert, read marker and notifications share one transaction. A refused or
  // failing message leaves no row and sends no notification.
  const std::string made = db::transaction(call.conn, [&] {
    // Serialised per member, so a burst sent at once is counted whole.
    call.conn.query("SELECT 1 FROM group_members WHERE group_id = $1::bigint AND user_id = $2::bigint FOR UPDATE",
                    {id, call.user.id});
    auto recent = call.conn.query(
        "SELECT count(*) FROM group_messages WHERE group_id = $1::bigint AND user_id = $2::bigint "
        "AND created_at > now() - make_interval(secs => $3::int)",
        {id, call.user.id, std::to_string(kBurstSeconds)});
    // The count covers the caller's messages created within the last kBurstSeconds, and five or
    // more refuses the request. Example: with five messages sent in the past five seconds, the
    // next one gets 429 rate_limited.
    if (recent.integer(0, 0) >= kBurstMessages) throw ApiError(429, "rate_limited");
    auto row = call.conn.query(
        "INSERT INTO group_messages (group_id, user_id, body, payload) VALUES ($1::bigint, $2::bigint, $3, $4::jsonb) "
        "RETURNING id::text",
        {id, call.user.id, trimmed, payload});
    // The author's read marker moves to their own new message.
    call.conn.query(
        "UPDATE group_members SET last_read_message = $3::bigint WHERE group_id = $1::bigint AND user_id = $2::bigint",
        {id, call.user.id, row.text(0, 0)});
    // Sends one notification per accepted, unmuted member other than the author; pending invitees
    // and muted members get none. The SELECT runs only for vesklar_notify's effect.
    call.conn.query(
        "SELECT vesklar_notify(m.user_id, 'group:message', json_build_object('groupId', $1::text, 'messageId', $3::text)::jsonb) "
        "FROM group_members m WHERE m.group_id = $1::bigint AND m.status = 'accepted' AND NOT m.muted "
        "AND m.user_id <> $2::bigint",
        {id, call.user.id, row.text(0, 0)});
    return row.text(0, 0);
  });
  // Read after commit through messageSelect, so the reply has the same shape as the list, author
  // name included.
  auto rows = call.conn.query(messageSelect() + "WHERE x.id = $1::bigint", {made});
  return http::Response::json(201, messageJson(rows, 0));
}

// GET /groups/{id}/assignments: each work sent to the group with how many did it ("{done} of {total}",
// cancelled ones left out) and the caller's own assignment of it.
http::Response homework(Call& call) {
  const std::string& id = call.req.params.at(0);
  requireGroupRole(call.conn, id, call.user.id, GroupRole::Reader);
  // Subquery g gathers the group's assignments by group_work. first is the lowest assignment id,
  // and its row w supplies title, kind, due date, coach and target. done counts status 'done';
  // total counts every status except 'cancelled'. Example: four assignments of one work, one
  // cancelled and two done, give done 2 and total 3. Rows without group_work are left out. The
  // LEFT JOIN on mine adds the caller's own assignment of that work, or nulls. Newest works come
  // first, and ties go to the higher group_work.
  auto rows = call.conn.query(
      "SELECT w.group_work::text, w.kind, w.title, w.due_date::text, coalesce(nullif(co.display_name, ''), co.username), "
      "w.collection_id::text, c.name, w.game_id::text, w.fen, w.lesson_slug, g.done, g.total, mine.id::text, mine.status, " +
          db::isoTime("w.created_at") +
          " FROM (SELECT group_work, min(id) AS first, min(created_at) AS created_at, "
          "  count(*) FILTER (WHERE status = 'done') AS done, count(*) FILTER (WHERE status <> 'cancelled') AS total "
          "  FROM assignments WHERE group_id = $1::bigint AND group_work IS NOT NULL GROUP BY group_work) g "
          "JOIN assignments w ON w.id = g.first JOIN users co ON co.id = w.coach_id "
          "LEFT JOIN collections c ON c.id = w.collection_id "
          "LEFT JOIN assignments mine ON mine.group_work = w.group_work AND mine.student_id = $2::bigint "
          "ORDER BY g.created_at DESC, w.group_work DESC",
      {id, call.user.id});
  boost::json::array items;
  for (int i = 0; i < rows.rows(); ++i) {
    // The fixed indices follow the SELECT list; columns 5 to 7 and 12 to 13 become nested objects
    // below.
    object item{{"groupWork", rows.text(i, 0)},        {"kind", rows.text(i, 1)},
                {"title", rows.text(i, 2)},            {"dueDate", db::textOrNull(rows, i, 3)},
                {"coachName", rows.text(i, 4)},        {"fen", db::textOrNull(rows, i, 8)},
                {"lessonSlug", db::textOrNull(rows, i, 9)}, {"done", rows.integer(i, 10)},
                {"total", rows.integer(i, 11)},        {"createdAt", rows.text(i, 14)}};
    // collection, game and mine are null when their id column is null, otherwise objects built
    // from the same row.
    item["collection"] = rows.isNull(i, 5) ? boost::json::value(nullptr)
                                           : boost::json::value(object{{"id", rows.text(i, 5)}, {"name", rows.text(i, 6)}});
    item["game"] = rows.isNull(i, 7) ? boost::json::value(nullptr) : boost::json::value(object{{"id", rows.text(i, 7)}});
    item["mine"] = rows.isNull(i, 12) ? boost::json::value(nullptr)
                                      : boost::json::value(object{{"id", rows.text(i, 12)}, {"status", rows.text(i, 13)}});
    items.push_back(std::move(item));
  }
  return http::Response::json(200, object{{"items", items}});
}

// Collections shared with the group, sorted by name ignoring case. The sharer is joined with LEFT
// JOIN, so sharedBy and sharedByName can be null. The share and unshare handlers reuse this to
// return the updated list.
boost::json::array sharedList(Call& call, const std::string& id) {
  auto rows = call.conn.query(
      "SELECT gc.collection_id::text, c.name, gc.shared_by::text, coalesce(nullif(u.display_name, ''), u.username), " +
          db::isoTime("gc.created_at") +
          " FROM group_collections gc JOIN collections c ON c.id = gc.collection_id "
          "LEFT JOIN users u ON u.id = gc.shared_by WHERE gc.group_id = $1::bigint ORDER BY lower(c.name)",
      {id});
  return jsonRows(rows, [](const db::Result& r, int i) {
    return object{{"collectionId", r.text(i, 0)}, {"name", r.text(i, 1)}, {"sharedBy", db::textOrNull(r, i, 2)},
                  {"sharedByName", db::textOrNull(r, i, 3)}, {"createdAt", r.text(i, 4)}};
  });
}

http::Response shared(Call& call) {
  const std::string& id = call.req.params.at(0);
  requireGroupRole(call.conn, id, call.user.id, GroupRole::Reader);
  return http::Response::json(200, object{{"collections", sharedList(call, id)}});
}

// POST /groups/{id}/collections {collectionId}: a group admin shares a collection they administer;
// every member reads it while in the group.
http::Response shareCollection(Call& call) {
  const std::string& id = call.req.params.at(0);
  // The caller must be admin of the group and, below, admin of the collection too.
  requireGroupRole(call.conn, id, call.user.id, GroupRole::Admin);
  const std::string collection = idMember(call.body(), "collectionId", "invalid_target");
  games::requireCollectionRole(call.conn, collection, call.user.id, games::Role::Admin);
  db::transaction(call.conn, [&] {
    // ON CONFLICT DO NOTHING turns a repeated share into a no-op: no row returns, no card is
    // posted and the reply is still 200 with the list. A new share's RETURNING subselect fetches
    // the collection's name for the card, in the same transaction as the insert.
    auto added = call.conn.query(
        "INSERT INTO group_collections (group_id, collection_id, shared_by) VALUES ($1::bigint, $2::bigint, $3::bigint) "
        "ON CONFLICT DO NOTHING RETURNING (SELECT name FROM collections WHERE id = $2::bigint)",
        {id, collection, call.user.id});
    if (!added.empty())
      postGroupCard(call.conn, id, call.user.id,
                    object{{"kind", "collection"}, {"collectionId", collection}, {"name", added.text(0, 0)}});
  });
  return http::Response::json(200, object{{"collections", sharedList(call, id)}});
}

// A group admin, or whoever shared it, takes a collection back; direct access is not touched.
http::Response unshareCollection(Call& call) {
  const std::string& id = call.req.params.at(0);
  const std::string& collection = call.req.params.at(1);
  // Any member may call; the admin-or-sharer rule is applied after the lookup. The isId check
  // keeps non-numeric ids out of the ::bigint cast.
  const GroupRole role = requireGroupRole(call.conn, id, call.user.id, GroupRole::Reader);
  if (!games::isId(collection)) throw ApiError(404, "collection_not_found");
  // The only column is true when the caller is the one who shared it. Admins may remove any share,
  // other members only their own, else 403.
  auto rows = call.conn.query(
      "SELECT shared_by = $3::bigint FROM group_collections WHERE group_id = $1::bigint AND collection_id = $2::bigint",
      {id, collection, call.user.id});
  if (rows.empty()) throw ApiError(404, "collection_not_found");
  if (role != GroupRole::Admin && !rows.boolean(0, 0)) throw ApiError(403, "group_admin_required");
  // Only the group_collections row goes; the collection itself is left as it is.
  call.conn.query("DELETE FROM group_collections WHERE group_id = $1::bigint AND collection_id = $2::bigint",
                  {id, collection});
  return http::Response::json(200, object{{"collections", sharedList(call, id)}});
}

// A member's picture, for the other members.
http::Response avatar(Call& call) {
  const std::string& id = call.req.params.at(0);
  const std::string& member = call.req.params.at(1);
  requireGroupRole(call.conn, id, call.user.id, GroupRole::Reader);
  if (!games::isId(member)) throw ApiError(404, "not_found");
  // The target needs a group_members row in this group (status is not filtered) and a stored
  // avatar; otherwise 404, the same answer as for an invalid id.
  auto rows = call.conn.query(
      "SELECT u.avatar, u.avatar_type FROM group_members m JOIN users u ON u.id = m.user_id "
      "WHERE m.group_id = $1::bigint AND m.user_id = $2::bigint AND u.avatar IS NOT NULL",
      {id, member});
  if (rows.empty()) throw ApiError(404, "not_found");
  http::Response res;
  // The stored avatar_type becomes the Content-Type and the raw bytes the body. The private cache
  // may reuse the reply for 300 seconds.
  res.contentType = rows.text(0, 1);
  res.body = rows.bytes(0, 0);
  res.headers.emplace_back("Cache-Control", "private, max-age=300");
  return res;
}

}  // namespace

// Handlers read {id} as params.at(0) and the second placeholder, where present, as params.at(1).
void registerGroupChatRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/groups/{id}/messages", cloudFeature(ctx, messages));
  router.add("POST", "/api/groups/{id}/messages", cloudFeature(ctx, postMessage));
  router.add("GET", "/api/groups/{id}/assignments", cloudFeature(ctx, homework));
  router.add("GET", "/api/groups/{id}/shared", cloudFeature(ctx, shared));
  router.add("POST", "/api/groups/{id}/collections", cloudFeature(ctx, shareCollection));
  router.add("DELETE", "/api/groups/{id}/collections/{collectionId}", cloudFeature(ctx, unshareCollection));
  router.add("GET", "/api/groups/{id}/avatar/{userId}", cloudFeature(ctx, avatar));
}

}  // namespace vesklar::api
