// The review of a collection's games against a repertoire (`POST /coverage/repertoire-review`): how far
// each game followed it, and where the user or the opponent left it.

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "api/context.h"
#include "api/endpoint.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"
#include "games/collection_kind.h"
#include "training/task_check.h"
#include "training/repertoire_match.h"
#include "training/task_rules.h"

namespace vesklar::api {

namespace json = boost::json;
using games::Role;
using training::Colour;

namespace {

// Caps only the per-game list in the answer; games past this many are still counted in the summary
// and in the deviation tally, because the callback updates those before it checks the cap.
constexpr std::size_t kGameRows = 1000;
// How many of the most frequent departures go into topDeviations.
constexpr std::size_t kTopDeviations = 10;
// Measured in code points with db::codePoints, not bytes, so a name of 200 multi-byte characters
// still passes.
constexpr std::size_t kMaxNameChars = 200;

// One tally per distinct departure: the count of games that reached it, with the played move and
// the expected moves copied from the first game that did.
struct DeviationCount {
  long long count = 0;
  std::string played;
  json::array expected;
};

// Copies the SAN strings into a JSON array in their given order.
json::array sanList(const std::vector<std::string>& sans) {
  json::array out;
  for (const auto& s : sans) out.emplace_back(s);
  return out;
}

// Checks both ids and reader access to both collections, and refuses a collection that is not a
// repertoire. It then settles whose games these are, walks every live game of the review
// collection through the repertoire, and answers with the summary, the top departures and a capped
// per-game list.
http::Response repertoireReview(Call& call) {
  const auto body = call.body();
  const std::string repertoireId = idMember(body, "repertoireId", "not_repertoire");
  const std::string reviewId = idMember(body, "reviewCollectionId", "collection_not_found");
  const auto playerName = optionalString(body, "playerName", "invalid_player_name");
  // The length check comes before any access check, so an over-long name answers 400 even for a
  // collection the caller cannot read.
  if (playerName && db::codePoints(*playerName) > kMaxNameChars) throw http::ApiError(400, "invalid_player_name");
  games::requireCollectionRole(call.conn, repertoireId, call.user.id, Role::Reader);
  const auto kind = games::collectionKind(call.conn, repertoireId, call.user.id);
  if (!kind.isRepertoire()) throw http::ApiError(400, "not_repertoire");
  games::requireCollectionRole(call.conn, reviewId, call.user.id, Role::Reader);

  // Whose games they are: the name given, else the user's configured names, else the repertoire's colour.
  std::vector<std::string> names;
  // A name made only of spaces falls back to the preferences, as if none were given.
  if (playerName && !db::trim(*playerName).empty()) {
    names = training::nameForms(db::trim(*playerName));
  } else {
    auto prefs = call.conn.query("SELECT record FROM preferences WHERE user_id = $1::bigint", {call.user.id});
    // With no preferences row, "{}" is read, so the names come from the empty record.
    names = training::taskRulesOfPreferences(prefs.empty() ? "{}" : prefs.text(0, 0)).names;
  }
  const auto repertoire = training::RepertoireMap::load(call.conn, repertoireId);

  long long analyzed = 0, followedFully = 0, userDeviated = 0, followedPlies = 0;
  // Keyed by who left, the walk's key for the departure and the played move in UCI, so the same
  // move played by the same side at the same departure is counted once. The map's key order is
  // kept among equal counts later on.
  std::map<std::tuple<bool, std::int64_t, std::string>, DeviationCount> deviations;
  json::array rowsOut;
  training::forEachPlayedGame(
      call.conn, "g.collection_id = $1::bigint AND g.deleted_at IS NULL", "g.game_date DESC NULLS LAST, g.id DESC",
      {reviewId}, {&repertoire}, [&](const training::PlayedGame& played, const std::string& result) {
    ++analyzed;
    const auto walk = training::walkRepertoire(repertoire, played.line);
    const Colour view = training::viewpoint(training::userColour(names, played.white, played.black),
                                            kind.isRepertoireWhite, kind.isRepertoireBlack, walk);
    followedPlies += walk.followedPlies;
    // The user left when the leaving move's colour is the viewpoint colour: with view Black, a
    // departure on a black move (whiteMove false) is the user's, and one on a white move is the
    // opponent's.
    const bool userLeft = walk.left && walk.left->whiteMove == (view == Colour::White);
    if (walk.left) {
      const auto& l = *walk.left;
      if (userLeft) ++userDeviated;
      auto& d = deviations[{userLeft, l.key, l.playedUci}];
      // Only the first game to reach a tally sets its played and expected moves, using the comma
      // operator; later games only raise the count.
      if (d.count++ == 0) d.played = l.playedSan, d.expected = sanList(l.expectedSan);
    } else if (walk.followedPlies > 0) {
      ++followedFully;
    }
    // Returning here skips only the row for this game; its counts are already in.
    if (rowsOut.size() >= kGameRows) return;
    json::object game{{"gameId", played.id}, {"white", played.white}, {"black", played.black}, {"result", result},
                      {"followedPlies", walk.followedPlies}};
    if (walk.left) {
      const auto& l = *walk.left;
      game["playedSan"] = l.playedSan;
      game["expectedSan"] = sanList(l.expectedSan);
      // Counted from the move's own number, so a game from a set-up position counts right too.
      game["deviationPly"] = (l.moveNumber - 1) * 2 + (l.whiteMove ? 1 : 2);
    } else {
      game["playedSan"] = nullptr;
      game["expectedSan"] = json::array{};
      game["deviationPly"] = nullptr;
    }
    game["whoLeft"] = !walk.left ? "none" : userLeft ? "user" : "opponent";
    rowsOut.push_back(std::move(game));
  });
  std::vector<std::pair<std::tuple<bool, std::int64_t, std::string>, DeviationCount>> ranked(deviations.begin(),
                                                                                          deviations.end());
  // Orders by count, most frequent first. The sort is stable, so equal counts keep the map order:
  // opponent departures (false) before the user's, then by key, then by move.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
  json::array top;
  for (std::size_t i = 0; i < ranked.size() && i < kTopDeviations; ++i)
    top.push_back(json::object{{"count", ranked[i].second.count},
                               {"whoLeft", std::get<0>(ranked[i].first) ? "user" : "opponent"},
                               {"played", ranked[i].second.played},
                               {"expected", ranked[i].second.expected}});
  // The mean is rounded to one decimal: 23 plies over 3 games gives round(76.67)/10 = 7.7. With no
  // games it is 0.0, so there is no division by zero.
  const double average = analyzed ? std::round(10.0 * static_cast<double>(followedPlies) / static_cast<double>(analyzed)) / 10.0 : 0.0;
  // analyzed and summary.totalGames carry the same number.
  return http::Response::json(
      200, json::object{{"analyzed", analyzed},
                        {"summary", json::object{{"totalGames", analyzed},
                                                 {"followedFully", followedFully},
                                                 {"userDeviated", userDeviated},
                                                 {"avgFollowedPlies", average}}},
                        {"topDeviations", std::move(top)},
                        {"games", std::move(rowsOut)}});
}

}  // namespace

void registerCoverageRoutes(http::Router& router, Context& ctx) {
  // Needs only a signed-in user; the reader checks on both collections are made inside the
  // endpoint, because both ids come from the body.
  router.add("POST", "/api/coverage/repertoire-review", signedIn(ctx, repertoireReview));
}

}  // namespace vesklar::api
