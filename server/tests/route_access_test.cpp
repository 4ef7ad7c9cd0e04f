// Every route of the router against callers who have no right to what it names: no token, an expired
// token, a forged or unsigned one, another user, a reader of a shared collection for writing routes, and the
// other server mode. The answers expected are in one table with a row for every route; a route the
// router has and the table lacks fails the test. Every refused call must leave the data as it was.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "game_fixtures.h"
#include "route_table.h"
#include "security/crypto.h"
#include "stored_games.h"
#include "support.h"

namespace vesklar::test {
namespace {

// What a route needs from its caller.
enum class Needs {
  // Rows of this kind are skipped by the call loop, so no token, user or mode call is ever made
  // for them. Their stranger, reader and mode columns are never read; the route only has to be
  // present in both the table and the router.
  Nobody,    // open to anyone (sign-in, health, ...): only its row is checked
  // These rows get only the four token callers, all acting as the owner. The stranger column is
  // never read for them, because the "another user" caller is added only for Resource rows.
  SignedIn,  // a valid token; it names nothing of another user
  // On the cloud these rows also get the "another user" caller. It expects the stranger column, or
  // the mode column when that names a local-only answer.
  Resource,  // a valid token and a right to what its path names
};

// One row per route. The test keys rows by `route` in a map, and a second row with the same text
// fails as a duplicate.
struct Row {
  // The text up to the first space is the method. The rest must begin with "/api", because the
  // call loop drops exactly four characters after the space; placeholders in braces are filled by
  // pathFor.
  const char* route;     // "METHOD /api/pattern" as the router lists it
  Needs needs;
  // Compared as text with answerText, so it must read like "404 collection_not_found". It is only
  // used when the route is on the cloud and `needs` is Resource.
  const char* stranger;  // "status code" for a signed-in user without a right to it ("" unless a Resource)
  // Any non-empty value adds a reader caller on the cloud, whatever `needs` says. That caller uses
  // the reader's own token and path values resolved for the reader.
  const char* reader;    // the same for a reader of the shared collection ("" when not called)
  // A route present in only one mode must fill this. The other mode's answer is compared with it,
  // and answerText never yields "". When it contains "local_only", it is also what a stranger on
  // the cloud is expected to get.
  const char* mode;      // the other mode's answer when the route belongs to one mode ("")
  // A non-empty body has {target}, {collection}, {task} and {student} replaced and is then parsed
  // as JSON, so it must parse after replacement. An empty body is sent as JSON null.
  const char* body;      // sent with the call ("" for none)
};

// Short names so the table's rows fit on a line.
constexpr auto Nobody = Needs::Nobody;
constexpr auto SignedIn = Needs::SignedIn;
constexpr auto Resource = Needs::Resource;

// Expected answers in the status-and-code form answerText prints. They are shared by many rows in
// the stranger, reader and mode columns.
constexpr const char* kNoCollection = "404 collection_not_found";
constexpr const char* kNoGame = "404 game_not_found";
constexpr const char* kNoTask = "404 task_not_found";
constexpr const char* kNoLesson = "404 lesson_not_found";
constexpr const char* kReadOnly = "403 read_only";
// Used in the reader column: a reader of the shared collection asks for something only its
// administrators may do. It is distinct from kAdminsOnly, which the stranger gets on the server
// administrators' routes.
constexpr const char* kAdminOnly = "403 admin_required";
constexpr const char* kNotHere = "404 not_found";  // the route is not in this mode's router
constexpr const char* kAdminsOnly = "403 system_admin_required";
constexpr const char* kCloudSession = "403 cloud_session";  // the local server's accounts are the cloud's
constexpr const char* kCloudFeature = "409 cloud_session";  // coaching: the interface asks for a cloud session
constexpr const char* kNoRelation = "404 relation_not_found";
constexpr const char* kNotStudent = "403 not_your_student";
constexpr const char* kNoNotice = "404 notice_not_found";
constexpr const char* kNoAssignment = "404 assignment_not_found";
constexpr const char* kNoGroup = "404 group_not_found";
constexpr const char* kGroupAdmins = "403 group_admin_required";
constexpr const char* kNoClass = "404 class_not_found";
constexpr const char* kNoSource = "404 import_source_not_found";
constexpr const char* kNoIdea = "404 idea_not_found";
// The body for the class routes that create or replace a class's state. It holds one position
// written as a FEN string.
constexpr const char* kClassState = R"({"state":{"fen":"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"}})";

// Placeholders in a path: {id} after "collections" is the owner's shared collection, after "games"
// the owner's game in it; {node} one of its nodes, {tag} and tags/{id} the owner's move tag,
// collection-tags/{id} the owner's collection tag, imports/{id} the owner's import log, import-sources/{id}
// the owner's import source,
// engine-shares/{id} the owner's engine share, {target} the caller's own collection, {userId} the
// reader, {version} the game's first version, repertoire-tasks/{id} the owner's task, relations/{id} the
// owner's coaching of the reader, assignments/{id} the owner's assignment to the reader, groups/{id} the
// owner's group with the reader as a member who reads, students/{id} the reader, notices/{id} the owner's
// notice to the reader, {collectionId} the shared collection (shared with the
// group too). "{target}" in a body is the caller's {target}, "{collection}" the owner's shared
// collection, "{task}" the owner's task, "{student}" the reader (the owner's student).
// A route that one mode lacks is called on the other one, and the mode that lacks it answers `mode`.
const std::vector<Row> kRows = {
    {"GET /api/health", Nobody, "", "", "", ""},
    {"POST /api/auth/register", Nobody, "", "", "", ""},
    {"POST /api/auth/forgot", Nobody, "", "", "", ""},
    {"POST /api/auth/reset", Nobody, "", "", "", ""},
    {"POST /api/auth/verify-email", Nobody, "", "", "", ""},
    {"POST /api/auth/verify-email/resend", SignedIn, "", "", kNotHere, "{}"},
    {"GET /api/auth/profile", SignedIn, "", "", kNotHere, ""},
    {"PATCH /api/auth/profile", SignedIn, "", "", kNotHere, "{}"},
    {"PUT /api/auth/avatar", SignedIn, "", "", kNotHere, "{}"},
    {"GET /api/auth/avatar", SignedIn, "", "", kNotHere, ""},
    {"DELETE /api/auth/avatar", SignedIn, "", "", kNotHere, ""},
    {"POST /api/auth/password", SignedIn, "", "", kNotHere, "{}"},
    {"DELETE /api/auth/account", SignedIn, "", "", kNotHere, "{}"},
    {"POST /api/auth/login", Nobody, "", "", "", ""},
    {"POST /api/auth/resume", Nobody, "", "", "", ""},
    {"GET /api/auth/me", SignedIn, "", "", "", ""},
    {"POST /api/auth/refresh", SignedIn, "", "", "", "{}"},
    {"POST /api/auth/desktop-link/approve", SignedIn, "", "", "", "{}"},
    {"POST /api/auth/desktop-link/claim", Nobody, "", "", "", ""},
    {"GET /api/auth/oauth/providers", Nobody, "", "", "", ""},
    {"POST /api/auth/oauth/nonce", Nobody, "", "", "", ""},
    {"POST /api/auth/oauth/{provider}", Nobody, "", "", "", ""},
    {"GET /api/auth/identities", SignedIn, "", "", kNotHere, ""},
    {"POST /api/auth/identities/{provider}", SignedIn, "", "", "", "{}"},
    {"DELETE /api/auth/identities/{provider}", SignedIn, "", "", "405 method_not_allowed", ""},
    {"GET /api/auth/preferences", SignedIn, "", "", "", ""},
    {"PATCH /api/auth/preferences", SignedIn, "", "", "", "{}"},
    {"GET /api/onboarding", SignedIn, "", "", "", ""},
    {"POST /api/onboarding/finish", SignedIn, "", "", "", "{}"},
    {"POST /api/onboarding/skip", SignedIn, "", "", "", "{}"},
    {"GET /api/onboarding/fide/{fideId}", Nobody, "", "", "", ""},
    {"POST /api/notifications/ticket", SignedIn, "", "", "", "{}"},
    {"GET /api/notifications/stream", Nobody, "", "", "", ""},  // opened with a one-use ticket

    {"GET /api/collections", SignedIn, "", "", "", ""},
    {"POST /api/collections", SignedIn, "", "", "", "{}"},
    {"GET /api/collections/admin", Resource, kAdminsOnly, "", kCloudSession, ""},
    {"GET /api/orvel/collection", SignedIn, "", "", "", ""},
    {"POST /api/orvel/import", Resource, "403 system_admin_required", "", "403 cloud_session", "{}"},
    {"GET /api/positions/orvel-pgn/{id}", Resource, kNoGame, "", "403 cloud_session", ""},
    {"GET /api/orvel/tournament/{id}", Resource, kNoGame, "", "403 cloud_session", ""},
    {"GET /api/positions/stats", SignedIn, "", "", "", ""},
    {"GET /api/positions/games", SignedIn, "", "", "", ""},
    {"GET /api/positions/repertoire", SignedIn, "", "", "", ""},
    {"GET /api/collections/{id}", Resource, kNoCollection, "", "", ""},
    {"PATCH /api/collections/{id}", Resource, kNoCollection, kReadOnly, "", R"({"name":"Taken"})"},
    {"DELETE /api/collections/{id}", Resource, kNoCollection, kAdminOnly, "", ""},
    {"PATCH /api/collections/{id}/active", Resource, kNoCollection, "", "", R"({"active":false})"},
    {"PATCH /api/collections/{id}/my-uses", Resource, kNoCollection, "", "", R"({"uses":["tactics"]})"},
    {"PUT /api/collections/{id}/tags", Resource, kNoCollection, "", "", R"({"tagIds":[]})"},
    {"PATCH /api/collections/{id}/sort", Resource, kNoCollection, kReadOnly, "", R"({"sortBy":"white"})"},
    {"POST /api/collections/{id}/transfer", Resource, kNoCollection, kReadOnly, "", R"({"mode":"move","targetId":"{target}"})"},
    {"GET /api/collections/{id}/games", Resource, kNoCollection, "", "", ""},
    {"GET /api/collections/{id}/idea-position", Resource, kNoCollection, "", "", ""},
    {"GET /api/collections/{id}/access", Resource, kNoCollection, kAdminOnly, "", ""},
    {"POST /api/collections/{id}/access", Resource, kNoCollection, kAdminOnly, "", R"({"email":"x@example.com","role":"editor"})"},
    {"DELETE /api/collections/{id}/access/{userId}", Resource, kNoCollection, kAdminOnly, "", ""},
    {"POST /api/collections/{id}/check-duplicates", Resource, kNoCollection, kReadOnly, "", R"({"apply":true})"},
    {"POST /api/collections/{id}/dedupe-cross-source", Resource, kNoCollection, kReadOnly, "", R"({"apply":true})"},
    {"POST /api/collections/{id}/dedupe-against", Resource, kNoCollection, kReadOnly, "", R"({"apply":true,"otherId":"{target}"})"},
    {"GET /api/collection-tags", SignedIn, "", "", "", ""},
    {"POST /api/collection-tags", SignedIn, "", "", "", "{}"},
    {"PATCH /api/collection-tags/{id}", Resource, "404 tag_not_found", "", "", R"({"name":"Taken"})"},
    {"DELETE /api/collection-tags/{id}", Resource, "404 tag_not_found", "", "", ""},
    {"POST /api/collections/{id}/games", Resource, kNoCollection, kReadOnly, "", "{}"},
    {"POST /api/collections/{id}/bulk-delete", Resource, kNoCollection, kReadOnly, "", R"({"gameIds":[]})"},
    {"POST /api/collections/{id}/bulk-update", Resource, kNoCollection, kReadOnly, "", R"({"gameIds":[]})"},
    {"POST /api/collections/{id}/bulk-move", Resource, kNoCollection, kReadOnly, "", R"({"gameIds":[]})"},
    {"POST /api/collections/{id}/bulk-copy", Resource, kNoCollection, "", "", R"({"gameIds":[]})"},
    {"POST /api/collections/{id}/split-by-event", Resource, kNoCollection, kReadOnly, "", "{}"},
    {"POST /api/collections/{id}/split-annotations", Resource, kNoCollection, kReadOnly, "", "{}"},
    {"POST /api/collections/{id}/compute-eco", Resource, kNoCollection, kReadOnly, "", "{}"},
    {"POST /api/collections/{id}/normalize-players", Resource, kNoCollection, kReadOnly, "", "{}"},
    {"POST /api/collections/{id}/duck-rebuild", Resource, kNoCollection, kReadOnly, "", "{}"},
    {"POST /api/games/tree", SignedIn, "", "", "", "{}"},
    {"POST /api/collections/{id}/import", Resource, kNoCollection, kReadOnly, "", ""},
    {"GET /api/collections/{id}/imports", Resource, kNoCollection, "", "", ""},
    {"GET /api/imports/{id}", Resource, kNoCollection, "", "", ""},
    {"POST /api/collections/{id}/import-one", Resource, kNoCollection, kReadOnly, "", R"({"pgn":"1. e4 *"})"},
    {"POST /api/collections/{id}/pgn", Resource, kNoCollection, "", "", "{}"},
    {"POST /api/games/save-pgn", SignedIn, "", "", "", "{}"},
    {"POST /api/open-pgn", SignedIn, "", "", "", "{}"},
    {"POST /api/{provider}/import-games", SignedIn, "", "", "", "{}"},
    {"GET /api/online-auto-import", SignedIn, "", "", kCloudSession, ""},
    {"PUT /api/online-auto-import/{provider}", SignedIn, "", "", kCloudSession, "{}"},
    {"DELETE /api/online-auto-import/{provider}", SignedIn, "", "", kCloudSession, ""},
    {"POST /api/online-auto-import/{provider}/check", SignedIn, "", "", kCloudSession, ""},
    {"GET /api/import-sources", SignedIn, "", "", "", ""},
    {"POST /api/import-sources", SignedIn, "", "", "", "{}"},
    {"PATCH /api/import-sources/{id}", Resource, kNoSource, "", "", R"({"name":"Taken"})"},
    {"DELETE /api/import-sources/{id}", Resource, kNoSource, "", "", ""},
    {"POST /api/import-sources/{id}/run", Resource, kNoSource, "", "", ""},
    {"POST /api/open-file", SignedIn, "", "", kNotHere, "{}"},

    {"GET /api/games/{id}", Resource, kNoGame, "", "", ""},
    {"PATCH /api/games/{id}", Resource, kNoGame, kReadOnly, "", R"({"white":"Taken"})"},
    {"DELETE /api/games/{id}", Resource, kNoGame, kReadOnly, "", ""},
    {"GET /api/games/{id}/moves", Resource, kNoGame, "", "", ""},
    {"GET /api/games/{id}/pgn", Resource, kNoGame, "", "", ""},
    {"POST /api/games/{id}/restore", Resource, kNoGame, kReadOnly, "", "{}"},
    {"GET /api/games/{id}/history", Resource, kNoGame, "", "", ""},
    {"POST /api/games/{id}/history/{version}/restore", Resource, kNoGame, kReadOnly, "", "{}"},
    {"GET /api/games/{id}/tournament", Resource, kNoGame, "", "", ""},
    {"GET /api/games/{id}/self-review", Resource, kNoGame, "", "", ""},
    {"PUT /api/games/{id}/self-review", Resource, kNoGame, "", "", R"({"text":"Taken"})"},
    {"POST /api/games/{id}/copy-to/{target}", Resource, kNoGame, kReadOnly, "", "{}"},
    {"POST /api/games/{id}/duplicate", Resource, kNoGame, kReadOnly, "", "{}"},
    {"POST /api/games/{id}/save-to-model", Resource, kNoGame, "", "", "{}"},
    {"POST /api/games/{id}/send-to/{target}", Resource, kNoGame, kReadOnly, "", "{}"},
    {"POST /api/games/{id}/to-exercise/{target}", Resource, kNoGame, kReadOnly, "", R"({"moves":["e2e4"]})"},
    {"POST /api/games/{id}/nodes", Resource, kNoGame, kReadOnly, "", R"({"parentId":null,"san":"d4"})"},
    {"PATCH /api/games/{id}/nodes/{node}", Resource, kNoGame, kReadOnly, "", R"({"commentAfter":"Taken"})"},
    {"DELETE /api/games/{id}/nodes/{node}", Resource, kNoGame, kReadOnly, "", ""},
    {"POST /api/games/{id}/nodes/{node}/replace", Resource, kNoGame, kReadOnly, "", R"({"san":"d4"})"},
    {"POST /api/games/{id}/nodes/{node}/promote", Resource, kNoGame, kReadOnly, "", "{}"},
    {"POST /api/games/{id}/nodes/{node}/truncate", Resource, kNoGame, kReadOnly, "", "{}"},
    {"POST /api/games/{id}/nodes/{node}/truncate-before", Resource, kNoGame, kReadOnly, "", "{}"},
    {"POST /api/games/{id}/nodes/{node}/tags", Resource, kNoGame, kReadOnly, "", "{}"},
    {"DELETE /api/games/{id}/nodes/{node}/tags/{tag}", Resource, kNoGame, kReadOnly, "", ""},
    {"POST /api/games/{id}/merge-pgn", Resource, kNoGame, kReadOnly, "", R"({"pgn":"1. e4 e5 *"})"},
    {"POST /api/games/{id}/clocks-to-text", Resource, kNoGame, kReadOnly, "", "{}"},
    {"GET /api/tags", SignedIn, "", "", "", ""},
    {"POST /api/tags", SignedIn, "", "", "", "{}"},
    {"PATCH /api/tags/{id}", Resource, "404 not_found", "", "", R"({"name":"Taken"})"},
    {"DELETE /api/tags/{id}", Resource, "404 not_found", "", "", ""},

    {"GET /api/training/games/{id}", Resource, kNoGame, "", "", ""},
    {"PATCH /api/training/games/{id}", Resource, kNoGame, "", "", R"({"excluded":true})"},
    {"POST /api/training/games/{id}/attempt", Resource, kNoGame, "", "", R"({"success":false,"correctMoves":1,"wrongMoves":1})"},
    {"POST /api/training/games/{id}/line", Resource, kNoGame, "", "", R"({"success":true,"correctMoves":1,"wrongMoves":0})"},
    {"PUT /api/training/games/{id}/session", Resource, kNoGame, "", "", R"({"state":null})"},
    {"PUT /api/training/games/{id}/learn-session", Resource, kNoGame, "", "", R"({"state":null})"},
    {"GET /api/training/collections/{id}", Resource, kNoCollection, "", "", ""},
    {"GET /api/offline/collections/{id}/games", Resource, kNoCollection, "", "", ""},
    {"POST /api/offline/games/{id}/edits", Resource, kNoGame, kReadOnly, "", R"({"edits":[]})"},
    {"GET /api/training/today", SignedIn, "", "", "", ""},
    {"GET /api/training/activity", SignedIn, "", "", "", ""},
    {"GET /api/training/overview", SignedIn, "", "", "", ""},
    {"GET /api/training/next-due", SignedIn, "", "", "", ""},
    {"POST /api/training/external/{id}", SignedIn, "", "", "", R"({"done":true})"},
    {"GET /api/training/goals/log", SignedIn, "", "", "", ""},
    {"GET /api/repertoire-tasks", SignedIn, "", "", "", ""},
    {"GET /api/repertoire-tasks/count", SignedIn, "", "", "", ""},
    {"PATCH /api/repertoire-tasks/bulk", Resource, kNoTask, "", "", R"({"ids":["{task}"],"status":"dismissed"})"},
    {"POST /api/repertoire-tasks/scan", Resource, kNoCollection, "", "", R"({"collectionId":"{collection}"})"},
    {"GET /api/repertoire-tasks/{id}", Resource, kNoTask, "", "", ""},
    {"PATCH /api/repertoire-tasks/{id}", Resource, kNoTask, "", "", R"({"status":"done"})"},
    {"DELETE /api/repertoire-tasks/{id}", Resource, kNoTask, "", "", ""},
    {"POST /api/repertoire-tasks/{id}/work", Resource, kNoTask, "", "", "{}"},
    {"POST /api/repertoire-tasks/{id}/save-to-model", Resource, kNoTask, "", "", "{}"},
    // Broadcast boards are public; only a signed-in user may ask.
    {"POST /api/directe/boards", SignedIn, "", "", "", "{}"},
    {"POST /api/directe/recent", SignedIn, "", "", "", "{}"},
    {"GET /api/directe/board/{provider}/{roundId}/{gameIndex}", SignedIn, "", "", "", ""},
    {"GET /api/directe/board-pgn/{provider}/{roundId}/{gameIndex}", SignedIn, "", "", "", ""},
    // An EventSource sends no headers: the session token is in its address (checked in its own test).
    {"GET /api/directe/board-stream/{provider}/{roundId}/{gameIndex}", Nobody, "", "", "", ""},
    {"GET /api/directe/search", SignedIn, "", "", "", ""},
    // The rounds a server reads are its administrators' to change.
    {"GET /api/directe/feeds", Resource, kAdminsOnly, "", "", ""},
    {"POST /api/directe/feeds", Resource, kAdminsOnly, "", "", R"({"roundId":"taken-by-nobody","url":"http://127.0.0.1:9/r.pgn"})"},
    {"DELETE /api/directe/feeds/{roundId}", Resource, kAdminsOnly, "", "", ""},
    // The player index lives in the cloud.
    {"GET /api/players/index", SignedIn, "", "", kCloudSession, ""},
    {"GET /api/players/index/status", SignedIn, "", "", kCloudSession, ""},
    {"POST /api/players/index/rebuild", Resource, kAdminsOnly, "", kCloudSession, ""},
    {"GET /api/players/search", SignedIn, "", "", kCloudSession, ""},
    {"GET /api/players/card", SignedIn, "", "", kCloudSession, ""},
    {"GET /api/players/followed", SignedIn, "", "", kCloudSession, ""},
    {"GET /api/players/fide-history/{fideId}", SignedIn, "", "", kCloudSession, ""},
    {"GET /api/players/{id}/games", SignedIn, "", "", kCloudSession, ""},
    // A player's page counts only the games the caller may read; aliases are each user's own.
    {"GET /api/search/games", SignedIn, "", "", "", ""},
    // Preparation reads the archive and the caller's own collections only.
    {"GET /api/preparation/players", SignedIn, "", "", kCloudSession, ""},
    {"GET /api/preparation/summary", SignedIn, "", "", kCloudSession, ""},
    {"GET /api/preparation/position", SignedIn, "", "", kCloudSession, ""},
    {"GET /api/preparation/coverage", SignedIn, "", "", kCloudSession, ""},
    {"GET /api/preparation/games", SignedIn, "", "", kCloudSession, ""},
    {"GET /api/players/{id}", SignedIn, "", "", kCloudSession, ""},
    {"GET /api/players/{id}/report", SignedIn, "", "", kCloudSession, ""},
    {"GET /api/players/head-to-head", SignedIn, "", "", kCloudSession, ""},
    {"POST /api/players/{id}/aliases", SignedIn, "", "", kCloudSession, R"({"alias":"Someone"})"},
    {"DELETE /api/players/aliases/{id}", SignedIn, "", "", kCloudSession, ""},
    {"POST /api/players/{id}/merge", SignedIn, "", "", kCloudSession, R"({"sourceId":"2"})"},
    {"GET /api/players/index/duplicates", Resource, kAdminsOnly, "", kCloudSession, ""},
    {"POST /api/players/index/merge", Resource, kAdminsOnly, "", kCloudSession, R"({"targetId":"1","sourceIds":["2"]})"},
    {"POST /api/players/merge-names", Resource, kAdminsOnly, "", kCloudSession, R"({"names":["A"],"target":"B"})"},
    {"POST /api/coverage/repertoire-review", Resource, kNoCollection, "", "",
     R"({"repertoireId":"{collection}","reviewCollectionId":"{collection}"})"},

    {"GET /api/engine/status", SignedIn, "", "", "", ""},
    {"GET /api/engines", SignedIn, "", "", "", ""},
    {"GET /api/engines/detect", SignedIn, "", "", "403 engines_local_only", ""},
    {"POST /api/engines", SignedIn, "", "", "403 engines_local_only", "{}"},
    {"PATCH /api/engines/{id}", SignedIn, "", "", "403 engines_local_only", "{}"},
    {"DELETE /api/engines/{id}", SignedIn, "", "", "403 engines_local_only", ""},
    {"GET /api/engines/token", SignedIn, "", "", "403 engine_provider_cloud_only", ""},
    {"POST /api/engines/token", SignedIn, "", "", "403 engine_provider_cloud_only", "{}"},
    {"DELETE /api/engines/token", SignedIn, "", "", "403 engine_provider_cloud_only", ""},
    {"GET /api/engines/provider/ws", Nobody, "", "", "", ""},  // a provider computer's link code
    {"GET /api/engines/provider", SignedIn, "", "", "403 engines_local_only", ""},
    {"PUT /api/engines/provider", SignedIn, "", "", "403 engines_local_only", "{}"},
    {"DELETE /api/engines/provider", SignedIn, "", "", "403 engines_local_only", ""},
    {"GET /api/engine/ws", Nobody, "", "", "", ""},  // signed in by its first message
    {"GET /api/engine-shares", SignedIn, "", "", "403 engine_shares_cloud_only", ""},
    {"POST /api/engine-shares", SignedIn, "", "", "403 engine_shares_cloud_only", "{}"},
    {"DELETE /api/engine-shares/{id}", Resource, "404 engine_share_not_found", "", "403 engine_shares_cloud_only", ""},

    // The cloud's administration: a user who is no administrator is refused everything.
    {"GET /api/users", Resource, kAdminsOnly, "", kCloudSession, ""},
    {"POST /api/users", Resource, kAdminsOnly, "", kCloudSession, R"({"email":"taken@example.com","name":"Taken"})"},
    {"DELETE /api/users/{id}", Resource, kAdminsOnly, "", kCloudSession, ""},
    {"PATCH /api/users/{id}/suspend", Resource, kAdminsOnly, "", kCloudSession, R"({"suspended":true})"},
    {"PATCH /api/users/{id}/admin", Resource, kAdminsOnly, "", kCloudSession, R"({"isSystemAdmin":true})"},
    {"PATCH /api/users/{id}/permissions", Resource, kAdminsOnly, "", kCloudSession, R"({"permission":"engineLc0","enabled":true})"},
    {"PATCH /api/users/{id}/password", Resource, kAdminsOnly, "", kCloudSession, R"({"newPassword":"taken over now"})"},
    {"POST /api/users/{id}/reset-password", Resource, kAdminsOnly, "", kCloudSession, "{}"},
    {"GET /api/admin/stats", Resource, kAdminsOnly, "", kCloudSession, ""},
    {"GET /api/admin/actions", Resource, kAdminsOnly, "", kCloudSession, ""},
    {"GET /api/moderation/reports", Resource, kAdminsOnly, "", kCloudSession, ""},
    {"PATCH /api/moderation/reports/{id}", Resource, kAdminsOnly, "", kCloudSession, R"({"status":"dismissed"})"},
    {"POST /api/moderation/report", SignedIn, "", "", kCloudSession, R"({"userId":"1","reason":"spam"})"},
    {"GET /api/moderation/blocks", SignedIn, "", "", kCloudSession, ""},
    {"POST /api/moderation/blocks", SignedIn, "", "", kCloudSession, R"({"userId":"1"})"},
    {"DELETE /api/moderation/blocks/{userId}", SignedIn, "", "", kCloudSession, ""},
    // Ideas are the cloud's; ideas/{id} is the owner's finished idea.
    {"GET /api/ideas", SignedIn, "", "", kCloudSession, ""},
    {"POST /api/ideas", SignedIn, "", "", kCloudSession, R"({"moves":"e2e4"})"},
    {"GET /api/ideas/options", SignedIn, "", "", kCloudSession, ""},
    {"DELETE /api/ideas/{id}", Resource, kNoIdea, "", kCloudSession, ""},
    {"POST /api/ideas/{id}/cancel", Resource, kNoIdea, "", kCloudSession, ""},
    {"POST /api/ideas/{id}/retry", Resource, kNoIdea, "", kCloudSession, ""},
    // The packs' catalogue is the cloud's; a repertoire from games names a collection in its body.
    {"GET /api/starter-repertoires", SignedIn, "", "", kCloudSession, ""},
    {"POST /api/starter-repertoires/add", SignedIn, "", "", kCloudSession, R"({"keys":["white-beginner-london"]})"},
    {"POST /api/starter-repertoires/from-games", Resource, kNoCollection, "", "",
     R"({"collectionId":"{collection}","side":"white","myPlayerNames":["A"]})"},
    {"GET /api/exercise-packs", SignedIn, "", "", kCloudSession, ""},
    {"POST /api/exercise-packs/add", SignedIn, "", "", kCloudSession, R"({"keys":["endgames"]})"},
    {"POST /api/exercise-packs/remove", SignedIn, "", "", kCloudSession, R"({"key":"endgames"})"},

    // Lessons live in the cloud; the shared collection holds the owner's lesson.
    {"GET /api/lessons", SignedIn, "", "", kCloudSession, ""},  // without a collection: the ones given to the caller
    {"POST /api/lessons", Resource, kNoCollection, kReadOnly, kCloudSession,
     R"({"collectionId":"{collection}","slug":"taken","title":"Taken"})"},
    {"GET /api/lessons/{id}", Resource, kNoLesson, "", kCloudSession, ""},
    {"PATCH /api/lessons/{id}", Resource, kNoLesson, kReadOnly, kCloudSession, R"({"title":"Taken"})"},
    {"DELETE /api/lessons/{id}", Resource, kNoLesson, kReadOnly, kCloudSession, ""},
    {"GET /api/lessons/{id}/audio", Resource, kNoLesson, "", kCloudSession, ""},
    {"GET /api/lessons/{id}/cover", Resource, kNoLesson, "", kCloudSession, ""},
    {"PUT /api/lessons/{id}/progress", Resource, kNoLesson, "", kCloudSession, R"({"position":1000})"},
    {"POST /api/lessons/{id}/share", Resource, kNoLesson, kReadOnly, kCloudSession, "{}"},
    {"DELETE /api/lessons/{id}/share", Resource, kNoLesson, kReadOnly, kCloudSession, ""},
    {"GET /api/lessons/{id}/access", Resource, kNoLesson, kReadOnly, kCloudSession, ""},
    {"POST /api/lessons/{id}/access", Resource, kNoLesson, kReadOnly, kCloudSession,
     R"({"username":"nobody-here","role":"reader"})"},
    {"DELETE /api/lessons/{id}/access/{username}", Resource, kNoLesson, kReadOnly, kCloudSession, ""},
    // Help videos are files of the cloud's help media; a link names one of them.
    {"POST /api/help-videos/{id}/share", SignedIn, "", "", kCloudSession, R"({"title":"Taken"})"},
    {"DELETE /api/help-videos/{id}/share", SignedIn, "", "", kCloudSession, ""},
    {"GET /api/shared/video/{token}", Nobody, "", "", "", ""},
    {"GET /api/shared/lesson/{token}", Nobody, "", "", "", ""},  // the link is the right
    {"GET /api/shared/lesson/{token}/data", Nobody, "", "", "", ""},
    {"GET /api/shared/lesson/{token}/audio", Nobody, "", "", "", ""},
    {"GET /api/games/{id}/share", Resource, kNoGame, kReadOnly, "409 not_in_cloud", ""},
    {"POST /api/games/{id}/share", Resource, kNoGame, kReadOnly, "409 not_in_cloud", "{}"},
    {"DELETE /api/games/{id}/share", Resource, kNoGame, kReadOnly, "409 not_in_cloud", ""},
    {"GET /api/shared/{token}", Nobody, "", "", "", ""},  // the link is the right
    {"GET /api/shared/{token}/image", Nobody, "", "", "", ""},
    // The collections a pull or push names are checked record by record (sync_test).
    {"POST /api/sync/pull", SignedIn, "", "", kCloudSession, R"({"collections":[]})"},
    {"POST /api/sync/push", SignedIn, "", "", kCloudSession, "{}"},
    {"POST /api/sync/personal/pull", SignedIn, "", "", kCloudSession, R"({"collections":[]})"},
    {"POST /api/sync/personal/push", SignedIn, "", "", kCloudSession, "{}"},
    {"POST /api/sync/ids", SignedIn, "", "", "", R"({"games":["1"]})"},
    {"POST /api/sync/resolve", SignedIn, "", "", "", R"({"games":[]})"},
    {"POST /api/sync/run", SignedIn, "", "", "403 sync_local_only", R"({"collectionSyncIds":[]})"},
    {"POST /api/sync/personal/run", SignedIn, "", "", "403 sync_local_only", "{}"},
    {"POST /api/sync/cloud-list", SignedIn, "", "", "403 sync_local_only", "{}"},
    {"POST /api/sync/unlink", SignedIn, "", "", "403 sync_local_only", "{}"},
    {"POST /api/sync/forget", SignedIn, "", "", "403 sync_local_only", "{}"},
    // Coaching lives in the cloud: a local server sends its callers there before looking at them.
    {"GET /api/coaching/relations", SignedIn, "", "", kCloudFeature, ""},
    {"POST /api/coaching/students", SignedIn, "", "", kCloudFeature, R"({"emailOrNick":"nobody@example.com"})"},
    {"POST /api/coaching/relations/{id}/accept", Resource, kNoRelation, "", kCloudFeature, "{}"},
    {"DELETE /api/coaching/relations/{id}", Resource, kNoRelation, "", kCloudFeature, ""},
    {"GET /api/coaching/relations/{id}/shared", Resource, kNoRelation, "", kCloudFeature, ""},
    {"POST /api/coaching/relations/{id}/share", Resource, kNoRelation, kAdminOnly, kCloudFeature,
     R"({"collectionId":"{collection}","role":"admin"})"},
    {"DELETE /api/coaching/relations/{id}/share/{collectionId}", Resource, kNoRelation, "", kCloudFeature, ""},
    {"GET /api/coaching/shared-collections", SignedIn, "", "", kCloudFeature, ""},
    {"GET /api/coaching/shareable-collections", SignedIn, "", "", kCloudFeature, ""},
    {"GET /api/coaching/pending-count", SignedIn, "", "", kCloudFeature, ""},
    {"GET /api/coaching/student-defaults", SignedIn, "", "", kCloudFeature, ""},
    {"PUT /api/coaching/student-defaults", SignedIn, "", "", kCloudFeature, R"({"daily":5})"},
    {"GET /api/coaching/invite-code", SignedIn, "", "", kCloudFeature, ""},
    {"POST /api/coaching/invite-code", SignedIn, "", "", kCloudFeature, "{}"},
    {"DELETE /api/coaching/invite-code", SignedIn, "", "", kCloudFeature, ""},
    {"GET /api/coaching/invites/{code}", SignedIn, "", "", kCloudFeature, ""},
    {"POST /api/coaching/invites/{code}/accept", SignedIn, "", "", kCloudFeature, "{}"},
    {"GET /api/coaching/students/{id}/progress", Resource, kNotStudent, kNotStudent, kCloudFeature, ""},
    {"GET /api/coaching/students/{id}/activity", Resource, kNotStudent, kNotStudent, kCloudFeature, ""},
    {"GET /api/coaching/students/{id}/goals", Resource, kNotStudent, kNotStudent, kCloudFeature, ""},
    {"PATCH /api/coaching/students/{id}/goals", Resource, kNotStudent, kNotStudent, kCloudFeature, R"({"daily":5})"},
    {"GET /api/coaching/students/{id}/goals/log", Resource, kNotStudent, kNotStudent, kCloudFeature, ""},
    {"GET /api/coaching/students/{id}/self-reviews", Resource, kNotStudent, kNotStudent, kCloudFeature, ""},
    {"GET /api/coaching/students/{id}/self-reviews/{reviewId}", Resource, kNotStudent, kNotStudent, kCloudFeature, ""},
    {"GET /api/coaching/notices", SignedIn, "", "", kCloudFeature, ""},
    {"POST /api/coaching/notices", SignedIn, "", "", kCloudFeature, R"({"title":"Taken"})"},
    {"GET /api/coaching/notices/inbox", SignedIn, "", "", kCloudFeature, ""},
    {"PATCH /api/coaching/notices/{id}", Resource, kNoNotice, kNoNotice, kCloudFeature, R"({"title":"Taken"})"},
    {"DELETE /api/coaching/notices/{id}", Resource, kNoNotice, kNoNotice, kCloudFeature, ""},
    {"POST /api/coaching/notices/{id}/seen", Resource, kNoNotice, "", kCloudFeature, "{}"},
    {"GET /api/assignments", SignedIn, "", "", kCloudFeature, ""},
    {"POST /api/assignments", Resource, "403 not_your_student", "403 not_your_student", kCloudFeature,
     R"({"kind":"free","title":"Taken","studentIds":["{student}"]})"},
    {"GET /api/assignments/pending-count", SignedIn, "", "", kCloudFeature, ""},
    {"PATCH /api/assignments/{id}", Resource, kNoAssignment, "403 coach_only", kCloudFeature, R"({"title":"Taken"})"},
    {"DELETE /api/assignments/{id}", Resource, kNoAssignment, "403 coach_only", kCloudFeature, ""},
    {"POST /api/assignments/{id}/complete", Resource, kNoAssignment, "", kCloudFeature, R"({"note":null})"},
    {"POST /api/assignments/{id}/reopen", Resource, kNoAssignment, "", kCloudFeature, "{}"},
    {"GET /api/groups", SignedIn, "", "", kCloudFeature, ""},
    {"POST /api/groups", SignedIn, "", "", kCloudFeature, R"({"name":"Taken"})"},
    {"GET /api/groups/pending-count", SignedIn, "", "", kCloudFeature, ""},
    {"GET /api/groups/invites", SignedIn, "", "", kCloudFeature, ""},
    {"GET /api/groups/{id}", Resource, kNoGroup, "", kCloudFeature, ""},
    {"PATCH /api/groups/{id}", Resource, kNoGroup, kGroupAdmins, kCloudFeature, R"({"name":"Taken"})"},
    {"DELETE /api/groups/{id}", Resource, kNoGroup, kGroupAdmins, kCloudFeature, ""},
    {"POST /api/groups/{id}/mute", Resource, kNoGroup, "", kCloudFeature, R"({"muted":true})"},
    {"GET /api/groups/{id}/candidates", Resource, kNoGroup, kGroupAdmins, kCloudFeature, ""},
    {"POST /api/groups/{id}/members", Resource, kNoGroup, kGroupAdmins, kCloudFeature,
     R"({"userId":"{student}","role":"admin"})"},
    {"PATCH /api/groups/{id}/members/{userId}", Resource, kNoGroup, kGroupAdmins, kCloudFeature, R"({"role":"admin"})"},
    {"DELETE /api/groups/{id}/members/{userId}", Resource, kNoGroup, "", kCloudFeature, ""},
    {"POST /api/groups/{id}/accept", Resource, "404 no_invitation", "404 no_invitation", kCloudFeature, "{}"},
    {"POST /api/groups/{id}/decline", Resource, "404 no_invitation", "404 no_invitation", kCloudFeature, "{}"},
    {"GET /api/groups/{id}/messages", Resource, kNoGroup, "", kCloudFeature, ""},
    {"POST /api/groups/{id}/messages", Resource, kNoGroup, "403 group_read_only", kCloudFeature, R"({"body":"Taken"})"},
    {"GET /api/groups/{id}/assignments", Resource, kNoGroup, "", kCloudFeature, ""},
    {"GET /api/groups/{id}/shared", Resource, kNoGroup, "", kCloudFeature, ""},
    {"POST /api/groups/{id}/collections", Resource, kNoGroup, kGroupAdmins, kCloudFeature,
     R"({"collectionId":"{collection}"})"},
    {"DELETE /api/groups/{id}/collections/{collectionId}", Resource, kNoGroup, kGroupAdmins, kCloudFeature, ""},
    {"GET /api/groups/{id}/avatar/{userId}", Resource, kNoGroup, "", kCloudFeature, ""},
    // Live classes: people in a class act with their seat's credential, not a session.
    {"POST /api/class", SignedIn, "", "", kCloudFeature, kClassState},
    {"GET /api/class/{code}", Nobody, "", "", "", ""},
    {"PUT /api/class/{code}", Resource, kNoClass, "", kCloudFeature, kClassState},
    {"DELETE /api/class/{code}", Resource, kNoClass, "", kCloudFeature, ""},
    {"GET /api/class/{code}/stream", Nobody, "", "", "", ""},
    {"POST /api/class/{code}/seat", Nobody, "", "", "", ""},
    {"POST /api/class/{code}/hand", Nobody, "", "", "", ""},
    {"POST /api/class/{code}/driver", Resource, kNoClass, "", kCloudFeature, R"({"seatId":"1"})"},
    {"POST /api/class/{code}/drive", Nobody, "", "", "", ""},
    {"PUT /api/class/{code}/settings", Resource, kNoClass, "", kCloudFeature, R"({"showNotation":false})"},
    {"POST /api/class/{code}/kick", Resource, kNoClass, "", kCloudFeature, R"({"seatId":"1"})"},
    {"POST /api/class/{code}/chat", Nobody, "", "", "", ""},
    {"POST /api/class/{code}/quiz", Resource, kNoClass, "", kCloudFeature, R"({"prompt":""})"},
    {"DELETE /api/class/{code}/quiz", Resource, kNoClass, "", kCloudFeature, ""},
    {"POST /api/class/{code}/quiz/answer", Nobody, "", "", "", ""},
    {"POST /api/class/{code}/quiz/reveal", Resource, kNoClass, "", kCloudFeature, "{}"},
    {"GET /api/class/{code}/history", Resource, kNoClass, "", kCloudFeature, ""},
    {"POST /api/class/{code}/save", Resource, kNoClass, "", kCloudFeature, R"({"newName":"Taken"})"},
    {"POST /api/class/{code}/video", Nobody, "", "", "", ""},
    {"POST /api/class/{code}/video/mute", Resource, kNoClass, "", kCloudFeature, R"({"identity":"*","source":"camera"})"},
    {"GET /api/class/{code}/qr", Nobody, "", "", "", ""},
};

// For example, status 404 with code "game_not_found" becomes "404 game_not_found". That single
// string is what every expected value in kRows and Caller::expected is matched against.
std::string answerText(const Answer& a) { return std::to_string(a.status) + " " + a.code(); }

// Ids of everything the test stores, kept as the text the queries return. pathFor and the body
// replacement read them to turn placeholders into real ids for each caller.
struct World {
  // The owner holds every named thing. The reader is granted reader on the owner's collection and
  // is the owner's accepted student, a reader member of the owner's group and the receiver of the
  // notice, assignment and engine share. The stranger owns only strangerCollection.
  Account owner, reader, stranger;
  // strangerCollection stands in for {target} when the stranger calls. That way a transfer, copy
  // or dedupe names a destination the stranger does own, and only the owner's {id} can be what is
  // refused.
  std::string collection, game, node, moveTag, collectionTag, importLog, engineShare, strangerCollection, task, lesson;
  std::string importSource;
  std::string relation, assignment, group, notice, idea;
};

// The pattern comes without "/api", for example "/games/{id}/nodes/{node}". Its segments are
// games, {id}, nodes and {node}, which give "/games/<w.game>/nodes/<w.node>". The caller only
// matters for {target}. Placeholders not handled below, such as {code}, {roundId} or {token}, are
// sent as written, braces included.
std::string pathFor(const std::string& pattern, const World& w, const Account& caller) {
  // Dropping the leading '/' keeps getline from yielding an empty first segment. The pattern must
  // therefore start with '/'.
  std::stringstream in(pattern.substr(1));
  std::string out, previous;
  // `previous` is set to the raw segment after each pass. The word before {id} is therefore always
  // the literal path word, never an id substituted on the previous pass.
  for (std::string seg; std::getline(in, seg, '/'); previous = seg) {
    std::string value = seg;
    // {id} is resolved by the word in front of it. Words with no branch below, such as "users",
    // "players", "aliases", "help-videos" or "external", get "1". "/training/games/{id}" still
    // gets the game, because only the preceding word counts.
    if (seg == "{id}") {
      // "collections" also covers the offline and training paths that end in collections/{id}.
      // "collection-tags" is a different word and takes its own branch.
      if (previous == "collections") value = w.collection;
      else if (previous == "games") value = w.game;
      else if (previous == "tags") value = w.moveTag;
      else if (previous == "collection-tags") value = w.collectionTag;
      else if (previous == "imports") value = w.importLog;
      else if (previous == "import-sources") value = w.importSource;
      else if (previous == "engine-shares") value = w.engineShare;
      else if (previous == "repertoire-tasks") value = w.task;
      else if (previous == "lessons") value = w.lesson;
      else if (previous == "relations") value = w.relation;
      else if (previous == "assignments") value = w.assignment;
      else if (previous == "groups") value = w.group;
      else if (previous == "students") value = w.reader.id;
      else if (previous == "notices") value = w.notice;
      else if (previous == "ideas") value = w.idea;
      else value = "1";
    } else if (seg == "{node}") value = w.node;
    else if (seg == "{tag}") value = w.moveTag;
    else if (seg == "{target}") value = &caller == &w.stranger ? w.strangerCollection : w.collection;
    else if (seg == "{userId}") value = w.reader.id;
    else if (seg == "{collectionId}") value = w.collection;
    else if (seg == "{version}") value = "1";
    else if (seg == "{provider}") value = "google";
    // Every segment, including the first, gets a leading '/'. The result can be appended directly
    // after base + "/api".
    out += "/" + value;
  }
  return out;
}

// For example, replaceAll("{target}-{target}", "{target}", "7") gives "7-7". `text` is taken by
// value, so the caller's string is untouched.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes just past the inserted text. A replacement that itself contains `from` is
  // therefore not replaced again, and the loop ends.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// First the table and both routers must list the same routes. Then one owner, reader and stranger
// world is stored, tokens of each kind are made, and a local server is started next to the shared
// cloud. Every non-open row is called with each caller it needs and in the other mode. Finally the
// stored data must still match its digest from before the calls.
TEST(RouteAccess, EveryRouteRefusesCallersWithoutARight) {
  // The pointers are into kRows, a global vector that is never changed, so they stay valid for the
  // whole test.
  std::map<std::string, const Row*> rows;
  // emplace returns false in `second` when the route text is already a key. This is how a second
  // row for one route is reported.
  for (const auto& row : kRows) EXPECT_TRUE(rows.emplace(row.route, &row).second) << row.route << " has two rows";
  // inLocal and inCloud later decide where each row is called; routed is their union, used for the
  // table comparison. routesOf must list routes in the same "METHOD /api/pattern" form as
  // Row::route, or every comparison fails.
  std::set<std::string> inLocal, inCloud, routed;
  for (const auto& r : routesOf(server::Mode::Local)) inLocal.insert(r), routed.insert(r);
  for (const auto& r : routesOf(server::Mode::Cloud)) inCloud.insert(r), routed.insert(r);
  // A router route with no row fails here. Its refusals would otherwise never be checked.
  for (const auto& r : routed)
    EXPECT_TRUE(rows.count(r)) << r << ": a route without its row in kRows; add what each caller must be answered";
  // A row whose route neither router has fails here as well. That keeps the table from holding
  // routes that no longer exist.
  for (const auto& [r, row] : rows) EXPECT_TRUE(routed.count(r)) << r << ": a row for a route the router lacks";

  World w;
  w.owner = gameUser("Olga Owner");
  w.reader = gameUser("Rita Reader");
  w.stranger = gameUser("Sven Stranger");
  // The owner's collection is the one {id} after "collections" and {collection} in bodies name. It
  // is also {target} for every caller except the stranger.
  w.collection = makeCollection(w.owner, "Owned");
  // The reader role gives the reader the reader column's calls. Writing routes should answer
  // read_only, and administration routes admin_required.
  grant(w.collection, w.reader, "reader");
  w.strangerCollection = makeCollection(w.stranger, "Stranger's own");
  // The game has a side line, so it has nodes beyond the main line. Routes that replace, promote
  // or truncate a node have a real tree to refuse touching.
  w.game = storeGame(w.collection, "[White \"A\"]\n[Black \"B\"]\n\n1. e4 e5 2. Nf3 (2. f4 exf4) Nc6 *");
  // The id of the first entry of the owner's move list is used for {node}. at(0) throws if the
  // stored game came back with no moves.
  w.node = std::string(moves(w.owner, w.game).at(0).at("id").as_string());
  auto& db = database();
  // text(0, 0) is the first column of the first returned row, here the new id from RETURNING.
  w.moveTag = db.query("INSERT INTO move_tags (user_id, name) VALUES ($1::bigint, 'Mine') RETURNING id", {w.owner.id})
                  .text(0, 0);
  // Linking the tag to the node means DELETE .../nodes/{node}/tags/{tag} names a link that
  // actually exists.
  db.query("INSERT INTO node_tags (game_id, node_id, tag_id) VALUES ($1::bigint, $2::bigint, $3::bigint)",
           {w.game, w.node, w.moveTag});
  w.collectionTag =
      db.query("INSERT INTO collection_tags (user_id, name) VALUES ($1::bigint, 'Mine') RETURNING id", {w.owner.id})
          .text(0, 0);
  // The import log belongs to the owner and to the owner's collection. The stranger's GET
  // /api/imports/{id} is expected to answer collection_not_found.
  w.importLog = db.query("INSERT INTO import_logs (collection_id, user_id, file_name, file_hash, status) "
                         "VALUES ($1::bigint, $2::bigint, 'a.pgn', 'x', 'ok') RETURNING id",
                         {w.collection, w.owner.id})
                    .text(0, 0);
  // The source's location is a loopback address, and it feeds the owner's collection.
  w.importSource = db.query("INSERT INTO import_sources (user_id, kind, location, collection_id) "
                            "VALUES ($1::bigint, 'url', 'http://127.0.0.1:9/a.pgn', $2::bigint) RETURNING id",
                            {w.owner.id, w.collection})
                       .text(0, 0);
  // The task points at the owner's game and collection. It serves repertoire-tasks/{id} and the
  // "{task}" in the bulk body.
  w.task = db.query("INSERT INTO repertoire_tasks (user_id, kind, game_id, repertoire_id, payload) "
                    "VALUES ($1::bigint, 'review-import', $2::bigint, $3::bigint, '{}') RETURNING id",
                    {w.owner.id, w.game, w.collection})
               .text(0, 0);
  // The collection's uses are set to just lesson before a lesson is stored in it. Every lesson row
  // and the POST /api/lessons body name this collection.
  db.query("UPDATE collections SET uses = '{lesson}' WHERE id = $1::bigint", {w.collection});
  w.lesson = db.query("INSERT INTO lessons (collection_id, slug, title, created_by) "
                      "VALUES ($1::bigint, 'owned-lesson', 'Owned', $2::bigint) RETURNING id",
                      {w.collection, w.owner.id})
                 .text(0, 0);
  // An accepted coaching of the reader by the owner makes students/{id} (the reader) the owner's
  // student. The stranger is expected to get not_your_student for the same path.
  w.relation = db.query("INSERT INTO coaching_relations (coach_id, student_id, status) "
                         "VALUES ($1::bigint, $2::bigint, 'accepted') RETURNING id",
                         {w.owner.id, w.reader.id})
                   .text(0, 0);
  // The relation shares the owner's collection with the reader as reader. This is what
  // relations/{id}/shared and the share routes look at.
  db.query("INSERT INTO coaching_shares (relation_id, collection_id, user_id, shared_by, role) "
           "VALUES ($1::bigint, $2::bigint, $3::bigint, $4::bigint, 'reader')",
           {w.relation, w.collection, w.reader.id, w.owner.id});
  // The assignment goes from the owner to the reader. The reader is expected to be refused with
  // coach_only on editing and deleting it.
  w.assignment = db.query("INSERT INTO assignments (coach_id, student_id, kind, title) "
                          "VALUES ($1::bigint, $2::bigint, 'free', 'Mine') RETURNING id",
                          {w.owner.id, w.reader.id})
                     .text(0, 0);
  // The notice is sent to the reader. The reader column expects notice_not_found for editing or
  // deleting it, but not for marking it seen.
  w.notice = db.query("INSERT INTO coaching_notices (coach_id, student_id, title) VALUES ($1::bigint, $2::bigint, "
                       "'For the reader') RETURNING id",
                       {w.owner.id, w.reader.id})
                 .text(0, 0);
  // The group is owned by the owner. The members and collections stored next give the reader a
  // reader's place in it.
  w.group = db.query("INSERT INTO training_groups (owner_id, name) VALUES ($1::bigint, 'Owned') RETURNING id",
                      {w.owner.id})
                .text(0, 0);
  // The owner is an accepted admin member and the reader an accepted reader member. This is why
  // the reader column expects group_admin_required on the group's administration routes.
  db.query("INSERT INTO group_members (group_id, user_id, role, status) VALUES ($1::bigint, $2::bigint, 'admin', "
           "'accepted'), ($1::bigint, $3::bigint, 'reader', 'accepted')",
           {w.group, w.owner.id, w.reader.id});
  // The group shares the owner's collection. {collectionId} in the group paths is filled with the
  // same collection.
  db.query("INSERT INTO group_collections (group_id, collection_id, shared_by) VALUES ($1::bigint, $2::bigint, $3::bigint)",
           {w.group, w.collection, w.owner.id});
  // The idea belongs to the owner and is stored as done. Its start position and resulting position
  // are both bound to the same FEN.
  w.idea = db.query("INSERT INTO ideas (user_id, start_fen, moves, fen, move_uci, move_san, engine, depth, status) "
                    "VALUES ($1::bigint, $2, 'e2e4', $2, 'e2e4', 'e4', 'sf', 16, 'done') RETURNING id",
                    {w.owner.id, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"})
               .text(0, 0);
  // The engine share goes from the owner to the reader. The stranger is expected to get
  // engine_share_not_found.
  w.engineShare = db.query("INSERT INTO engine_shares (owner_id, user_id) VALUES ($1::bigint, $2::bigint) RETURNING id",
                           {w.owner.id, w.reader.id})
                      .text(0, 0);

  // Tokens of the servers' own kind: expired ones signed with their secrets, forged ones with another.
  const long long now = static_cast<long long>(time(nullptr));
  // 91 days is 91 × 24 × 3600 = 7,862,400 seconds before now. A token issued then is expected to
  // be answered "401 session_expired".
  const long long longAgo = now - 91LL * 24 * 3600;
  // The cloud's signing secret is read from its database. Tokens made here then carry a valid
  // signature and fail only for the reason each caller is meant to test.
  const std::string cloudSecret = db.query("SELECT value FROM server_secrets WHERE name = 'token'").text(0, 0);
  // A freshly issued owner token must be accepted by /auth/me. If not, every expected 401 below
  // could pass for the wrong reason, so the test stops here.
  ASSERT_EQ(call("GET", api("/auth/me"), nullptr, security::signToken(cloudSecret, {w.owner.id, now, 0})).status, 200)
      << "the tokens made here are not the server's kind";
  TempDir localDir;
  // Port 0 leaves the choice of port to the system. The data directory lives under a temporary
  // directory owned by this test.
  ServerProcess local({"--api-port", "0", "--data-dir", localDir.path + "/pg"});
  // waitReady returning 0 means the server never became ready. Its output is shown to explain why.
  ASSERT_NE(local.waitReady(), 0u) << local.output();
  // The local server's secret is read from the key file in its data directory. Trailing newlines
  // are stripped next, so the bytes match the secret the server signs with.
  std::string localSecret = readFile(localDir.path + "/pg/vesklar-token.key");
  while (!localSecret.empty() && localSecret.back() == '\n') localSecret.pop_back();
  // The token has the right shape and the owner's id but is signed with another secret. It must be
  // answered invalid_session, not session_expired.
  const std::string forged = security::signToken("not the server's secret", {w.owner.id, now, 0});
  // The header declares no algorithm, the payload carries the owner's id with the same fields as
  // signed tokens, and the signature after the final dot is empty. Both servers are expected to
  // refuse it as invalid_session.
  const std::string unsigned_ = security::base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." +
                                security::base64UrlEncode(R"({"userId":")" + w.owner.id +
                                                          R"(","iat":)" + std::to_string(now) + R"(,"ver":0})") +
                                ".";

  // The digest of all stored data, taken once before any call. Each row is checked against it
  // after its calls.
  const std::string before = storedDataDigest();
  for (const auto& row : kRows) {
    if (row.needs == Nobody) continue;
    const std::string text = row.route;
    const auto space = text.find(' ');
    const std::string method = text.substr(0, space);
    // Skips the space and the four characters of "/api". For example, "PATCH /api/games/{id}"
    // gives method "PATCH" and pattern "/games/{id}".
    const std::string pattern = text.substr(space + 1 + 4);  // without "/api"
    // A route of one mode only is called there; the local server's users are not made here, so its
    // routes get the token checks (the user checks of routes in both modes run on the cloud).
    const bool onCloud = inCloud.count(text) > 0;
    const std::string base = onCloud ? sharedCloud().base() : local.base();
    // Builds the body and path for caller `as`, sends them with `token` to `at`, and returns the
    // answer as answerText prints it.
    auto send = [&](const std::string& at, const Account& as, const std::string& token) {
      // Kept in step with pathFor's {target}, so the body and the path name the same collection
      // for each caller.
      const std::string target = &as == &w.stranger ? w.strangerCollection : w.collection;
      // The replacements run {target}, {collection}, {task}, then {student}. For the transfer row
      // called by the stranger, "{target}" becomes the stranger's own collection id. parse throws
      // if a row's body is not valid JSON after replacement.
      const boost::json::value body =
          *row.body ? boost::json::parse(replaceAll(
                          replaceAll(replaceAll(replaceAll(row.body, "{target}", target), "{collection}", w.collection),
                                     "{task}", w.task),
                          "{student}", w.reader.id))
                    : boost::json::value(nullptr);
      return answerText(call(method, at + "/api" + pathFor(pattern, w, as), body, token));
    };
    // One way of calling the row: the account whose ids fill the path, the token sent and the
    // exact answer expected.
    struct Caller {
      const char* who;
      const Account* as;
      std::string token;
      std::string expected;
    };
    // It is signed with the secret of the server it goes to, so only its age is wrong. On the
    // local server the user id is "1", because its users are not made by this test.
    const std::string expired =
        security::signToken(onCloud ? cloudSecret : localSecret, {onCloud ? w.owner.id : "1", longAgo, 0});
    // All four act as the owner. With a valid token these paths would name things the owner may
    // use, so only the token can be what each call is refused for.
    std::vector<Caller> callers = {{"no token", &w.owner, "", "401 unauthorized"},
                                   {"an expired token", &w.owner, expired, "401 session_expired"},
                                   {"a forged token", &w.owner, forged, "401 invalid_session"},
                                   {"an unsigned token", &w.owner, unsigned_, "401 invalid_session"}};
    // For example, "403 engines_local_only". Such a route is answered that way on the cloud even
    // by a signed-in user, so the stranger expects the mode column instead of the stranger column.
    const bool localOnly = std::string(row.mode).find("local_only") != std::string::npos;
    // User checks run only on the cloud, where the reader and stranger exist.
    if (onCloud && row.needs == Resource)
      callers.push_back({"another user", &w.stranger, w.stranger.token, localOnly ? row.mode : row.stranger});
    if (onCloud && *row.reader) callers.push_back({"a reader", &w.reader, w.reader.token, row.reader});
    for (const auto& c : callers)
      EXPECT_EQ(send(base, *c.as, c.token), c.expected) << row.route << " called with " << c.who;

    // Route missing from the local router: the local server, called with no token, must give the
    // mode answer. Route on the local server only, or marked local_only: the cloud must refuse
    // even the owner's valid token with the mode answer. Route in both with a mode: the local
    // server must give the mode answer with no token, before any session check.
    if (!inLocal.count(text)) {
      EXPECT_EQ(send(local.base(), w.owner, ""), row.mode) << row.route << " on the local server";
    } else if (!onCloud || localOnly) {
      EXPECT_EQ(send(sharedCloud().base(), w.owner, w.owner.token), row.mode) << row.route << " on the cloud server";
    } else if (*row.mode) {
      EXPECT_EQ(send(local.base(), w.owner, ""), row.mode) << row.route << " on the local server";
    }
    // Checked after each row rather than once at the end, so a failure names the route whose
    // refused calls changed something.
    EXPECT_EQ(storedDataDigest(), before) << row.route << " changed data on a refused call";
  }
  // The local server must stop with exit status 0.
  EXPECT_EQ(local.shutdown(), 0);
}

}  // namespace
}  // namespace vesklar::test
