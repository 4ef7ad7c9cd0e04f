// Actions on a game as a whole: the recycle bin, kept versions, its tournament table and the
// self-review checklist. Headers: game_headers.cpp; games made from it: game_copies.cpp.
#include <algorithm>
#include <cctype>

#include "api/collections.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "api/training.h"
#include "db/values.h"
#include "games/collection_kind.h"
#include "db/sql_text.h"
#include "games/access.h"
#include "games/game_copy.h"
#include "games/game_json.h"
#include "games/game_list.h"
#include "games/self_review.h"
#include "games/tournament.h"
#include "games/tree_store.h"
#include "games/versions.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/tree.h"

#include "api/game_headers.h"
#include "api/tournament.h"

namespace vesklar::api {

using games::Role;

namespace {

// Cap on the raw body of a self-review save, 64 KiB. It is checked before the body is parsed.
constexpr std::size_t kSelfReviewBytes = 64 * 1024;

// --- recycle bin ---------------------------------------------------------------------------------------

http::Response deleteGame(Call& call) {
  // Kept copies may be removed from a History collection; they cannot be edited.
  const auto access = games::requireGameRole(call.conn, call.req.params[0], call.user.id, Role::Reader);
  // Access is looked up at Reader level so that an existing game the caller can read gets 403
  // read_only here, rather than failing in requireGameRole.
  if (access.role < Role::Editor) throw http::ApiError(403, "read_only");
  // Only the exact value "1" deletes the row. Any other value puts the game in the recycle bin,
  // and coalesce keeps the first deletion time when a game is deleted twice.
  const bool hard = call.req.queryParam("hard").value_or("") == "1";
  if (hard)
    call.conn.query("DELETE FROM games WHERE id = $1::bigint", {access.gameId});
  else
    call.conn.query("UPDATE games SET deleted_at = coalesce(deleted_at, now()) WHERE id = $1::bigint", {access.gameId});
  return http::Response::json(200, boost::json::object{{"ok", true}, {"hard", hard}});
}

// Clears deleted_at, which also succeeds on a game that is not in the recycle bin.
http::Response restoreGame(Call& call) {
  const auto access = games::requireGameRole(call.conn, call.req.params[0], call.user.id, Role::Reader);
  if (access.role < Role::Editor) throw http::ApiError(403, "read_only");
  call.conn.query("UPDATE games SET deleted_at = NULL WHERE id = $1::bigint", {access.gameId});
  return http::Response::json(200, boost::json::object{{"ok", true}});
}

// --- versions --------------------------------------------------------------------------------------------

http::Response history(Call& call) {
  // Lists only the versions kept for this user, newest first. The id breaks ties between versions
  // created at the same moment.
  const auto access = games::requireGameRole(call.conn, call.req.params[0], call.user.id, Role::Reader);
  auto rows = call.conn.query("SELECT id, copy_id, " + db::isoTime("state_at") +
                              ", kind, ply_count FROM game_versions "
                              "WHERE game_id = $1::bigint AND user_id = $2::bigint ORDER BY created_at DESC, id DESC",
                          {access.gameId, call.user.id});
  boost::json::array out;
  // "moveCount" is taken from the ply_count column as it stands.
  for (int i = 0; i < rows.rows(); ++i)
    out.push_back(boost::json::object{{"id", rows.text(i, 0)},
                                      {"copyId", rows.text(i, 1)},
                                      {"stateAt", rows.text(i, 2)},
                                      {"kind", rows.text(i, 3)},
                                      {"moveCount", rows.integer(i, 4)}});
  return http::Response::json(200, out);
}

// A malformed version id gets 404 before any query. The restore runs in one transaction, and the
// answer is the game record as read after the restore.
http::Response restoreVersion(Call& call) {
  const auto access = games::requireGameRole(call.conn, call.req.params[0], call.user.id, Role::Editor);
  if (!games::isId(call.req.params[1])) throw http::ApiError(404, "version_not_found");
  db::transaction(call.conn, [&] { games::restoreVersion(call.conn, access.gameId, call.req.params[1], call.user.id); });
  return http::Response::json(200, gameRecord(call.conn, call.user.id, access.gameId));
}

// --- tournament table --------------------------------------------------------------------------------------

http::Response tournament(Call& call) {
  // Passes empty TournamentNames, so game ids go out unprefixed and the collection id comes from
  // the game's own access record.
  const auto access = games::requireGameRole(call.conn, call.req.params[0], call.user.id, Role::Reader);
  return http::Response::json(200, tournamentAnswer(call.conn, access.gameId, access.collectionId, {}));
}

// --- self-review --------------------------------------------------------------------------------------------

boost::json::object selfReviewJson(db::Connection& conn, const std::string& gameId, const std::string& userId) {
  // answers is read as text and parsed back into JSON. With no row yet, the answer is an empty
  // answers object and a null completedAt.
  auto rows = conn.query("SELECT answers::text, " + db::isoTime("completed_at") +
                             " FROM self_reviews WHERE game_id = $1::bigint AND user_id = $2::bigint",
                         {gameId, userId});
  if (rows.empty()) return {{"answers", boost::json::object{}}, {"completedAt", nullptr}};
  return {{"answers", boost::json::parse(rows.text(0, 0))},
          {"completedAt", db::textOrNull(rows, 0, 1)}};
}

http::Response getSelfReview(Call& call) {
  const auto access = games::requireGameRole(call.conn, call.req.params[0], call.user.id, Role::Reader);
  return http::Response::json(200, selfReviewJson(call.conn, access.gameId, call.user.id));
}

// The review is the user's own reflection, so reading the game is enough to keep one.
http::Response saveSelfReview(Call& call) {
  // Reader level is enough, but games in a History collection are refused.
  const auto access = games::requireGameRole(call.conn, call.req.params[0], call.user.id, Role::Reader);
  if (access.inHistory) throw http::ApiError(403, "snapshot_read_only");
  // The size limit is applied to the raw body, before call.body() parses it.
  if (call.req.body.size() > kSelfReviewBytes) throw http::ApiError(413, "payload_too_large");
  const auto body = call.body();
  // A missing "answers" is passed on as an empty object. Whatever is sent goes through
  // cleanSelfReviewAnswers before it is stored.
  const auto answers = games::cleanSelfReviewAnswers(body.contains("answers") ? body.at("answers")
                                                                          : boost::json::value(boost::json::object{}));
  const bool completed = flagMember(body, "completed");
  // An upsert on (game_id, user_id). With completed true, the first completion time is kept
  // because of coalesce. With completed false, the CASE has no ELSE and so yields NULL, which
  // clears an earlier completion.
  call.conn.query(
      "INSERT INTO self_reviews (game_id, user_id, answers, completed_at) "
      "VALUES ($1::bigint, $2::bigint, $3::jsonb, CASE WHEN $4::boolean THEN now() END) "
      "ON CONFLICT (game_id, user_id) DO UPDATE SET answers = EXCLUDED.answers, updated_at = now(), "
      " completed_at = CASE WHEN $4::boolean THEN coalesce(self_reviews.completed_at, now()) END",
      {access.gameId, call.user.id, boost::json::serialize(answers), completed ? "true" : "false"});
  // countGameAnalysis runs on every save, whether or not the review was completed.
  countGameAnalysis(call, access.gameId);
  return http::Response::json(200, selfReviewJson(call.conn, access.gameId, call.user.id));
}

}  // namespace

// The event is compared after btrim, so " Open " and "Open" count as one tournament. An event that
// is NULL, empty or "?" gives 400 no_event.
boost::json::object tournamentAnswer(db::Connection& conn, const std::string& gameId, const std::string& collectionId,
                                     const TournamentNames& names) {
  auto event = conn.query("SELECT btrim(event), site FROM games WHERE id = $1::bigint", {gameId});
  if (event.isNull(0, 0) || event.text(0, 0).empty() || event.text(0, 0) == "?") throw http::ApiError(400, "no_event");
  // Only games of the same collection that are not deleted are used. They are ordered by date,
  // then by the leading digits of round, so round "2" comes before "10" and rounds with no leading
  // digits come after them. Then the round text and the id break ties.
  auto rows = conn.query(
      "SELECT id::text, white, black, result, white_elo, black_elo, round FROM games "
      "WHERE collection_id = $1::bigint AND deleted_at IS NULL AND btrim(event) = $2 "
      "ORDER BY game_date NULLS LAST, NULLIF(substring(round FROM '^[0-9]+'), '')::bigint NULLS LAST, round, id",
      {collectionId, event.text(0, 0)});
  std::vector<games::TournamentGame> played;
  // A NULL rating becomes nullopt, so it is sent as null and not as 0.
  const auto optInt = [&](int i, int c) { return rows.isNull(i, c) ? std::nullopt : std::optional<int>(rows.integer(i, c)); };
  for (int i = 0; i < rows.rows(); ++i)
    played.push_back({rows.text(i, 0), rows.text(i, 1), rows.text(i, 2), rows.text(i, 3), optInt(i, 4), optInt(i, 5),
                      rows.optText(i, 6)});
  boost::json::array players;
  // The ranks, points and tie-break values all come from tournamentTable. This function only
  // converts them to JSON.
  for (const auto& p : games::tournamentTable(played)) {
    boost::json::array results;
    for (const auto& r : p.results)
      results.push_back(boost::json::object{
          {"opponent", r.opponent},
          {"color", r.white ? "white" : "black"},
          {"score", r.score ? boost::json::value(*r.score) : boost::json::value(nullptr)},
          {"gameId", names.gameIdPrefix + r.gameId},
          {"round", r.round ? boost::json::value(*r.round) : boost::json::value(nullptr)}});
    players.push_back(boost::json::object{{"rank", p.rank},
                                          {"name", p.name},
                                          {"elo", p.elo ? boost::json::value(*p.elo) : boost::json::value(nullptr)},
                                          {"points", p.points},
                                          {"sonnebornBerger", p.sonnebornBerger},
                                          {"played", p.played},
                                          {"wins", p.wins},
                                          {"draws", p.draws},
                                          {"losses", p.losses},
                                          {"results", std::move(results)}});
  }
  // A non-empty names.collectionId replaces the real collection id in the answer. "games" is the
  // number of games that were selected, including any that tournamentTable might not place.
  return boost::json::object{{"event", event.text(0, 0)},
                             {"site", db::textOrNull(event, 0, 1)},
                             {"collectionId", names.collectionId.empty() ? collectionId : names.collectionId},
                             {"games", rows.rows()},
                             {"players", std::move(players)}};
}

// Every route requires sign-in only. The role each action needs is checked inside its handler.
void registerGameActionRoutes(http::Router& router, Context& ctx) {
  router.add("DELETE", "/api/games/{id}", signedIn(ctx, deleteGame));
  router.add("POST", "/api/games/{id}/restore", signedIn(ctx, restoreGame));
  router.add("GET", "/api/games/{id}/history", signedIn(ctx, history));
  router.add("POST", "/api/games/{id}/history/{version}/restore", signedIn(ctx, restoreVersion));
  router.add("GET", "/api/games/{id}/tournament", signedIn(ctx, tournament));
  router.add("GET", "/api/games/{id}/self-review", signedIn(ctx, getSelfReview));
  router.add("PUT", "/api/games/{id}/self-review", signedIn(ctx, saveSelfReview));
}

}  // namespace vesklar::api
