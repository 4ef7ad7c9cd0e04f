/*
 * Links played games to the repertoire task tables. forEachPlayedGame streams games a block at a
 * time and decodes only as much of each main line as a repertoire walk may need. RepertoireCheck
 * holds the user's rules and active repertoires and judges a game into at most one task plan,
 * which writeTaskPlans hands to a database function in chunks. importCheck loads one check lazily
 * and reuses it across an import's batches.
 */
#include "training/task_check.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "db/cursor.h"
#include "db/sql_text.h"
#include "games/tree_codec.h"
#include "vesklar/chess/fen.h"

namespace vesklar::training {

namespace json = boost::json;

namespace {

bool covers(const Repertoire& r, Colour c) { return c == Colour::White ? r.white : r.black; }

json::object movePayload(const chess::Node& node, const std::string& fen) {
  return {{"moveNumber", node.moveNumber}, {"isWhiteMove", node.isWhiteMove}, {"moveSan", node.moveSan}, {"fen", fen}};
}

}  // namespace

void forEachPlayedGame(db::Connection& conn, const std::string& where, const std::string& order,
                       const std::vector<db::Param>& params, const std::vector<const RepertoireMap*>& against,
                       const std::function<void(const PlayedGame&, const std::string& result)>& fn) {
  // A block of games at a time through a cursor, each record's first bytes only: a walk rarely goes
  // past a dozen moves, which take a few hundred bytes of a record of thousands.
  constexpr int kBlock = 1000;
  constexpr int kPrefixBytes = 1024;
  // The games in order, narrow rows (sorting them with their records would spill to disk); each
  // block's records by id.
  const std::string sql =
      "SELECT g.id, g.white, g.black, g.white_elo, g.black_elo, g.game_type, g.starting_fen, g.result "
      "FROM games g WHERE " + where + " ORDER BY " + order;
  // The record's full length goes to decodeMainLineStart beside the prefix.
  const std::string starts =
      "SELECT game_id, octet_length(nodes), substring(nodes FROM 1 FOR $2::int) FROM game_trees "
      "WHERE game_id = ANY($1::bigint[])";
  auto text = [](const db::BinaryRows& rows, int i, int col) { return std::string(rows.bytes(i, col)); };
  auto optionalText = [&](const db::BinaryRows& rows, int i, int col) {
    return rows.isNull(i, col) ? std::nullopt : std::optional<std::string>(text(rows, i, col));
  };
  auto optionalInt = [](const db::BinaryRows& rows, int i, int col) {
    return rows.isNull(i, col) ? std::nullopt : std::optional<int>(rows.int4(i, col));
  };
  // Plies read at first; a game still inside a repertoire past them is read again whole, and the
  // following games twice as far, so that deep repertoires settle on their own depth.
  std::size_t plies = 16;
  auto read = [&] {
    db::Cursor cursor(conn, sql, params);
    for (;;) {
      const db::BinaryRows rows = cursor.fetch(kBlock);
      if (rows.rows() == 0) break;
      std::vector<std::string> blockIds;
      for (int i = 0; i < rows.rows(); ++i) blockIds.push_back(std::to_string(rows.int8(i, 0)));
      const auto firstBytes = db::queryBinary(conn, starts, {db::arrayLiteral(blockIds), std::to_string(kPrefixBytes)});
      // Game id to its row in firstBytes; a game with no tree row keeps an empty node list.
      std::unordered_map<std::int64_t, int> startOf;
      for (int r = 0; r < firstBytes.rows(); ++r) startOf.emplace(firstBytes.int8(r, 0), r);
      std::vector<chess::NodeList> nodes(static_cast<std::size_t>(rows.rows()));
      // Each line points into its node list, so nodes is sized once per block and a line is
      // rebuilt after every replacement of its nodes.
      std::vector<MainLine> lines(nodes.size());
      std::vector<std::size_t> readWhole;
      for (int i = 0; i < rows.rows(); ++i) {
        const auto at = static_cast<std::size_t>(i);
        const auto startingFen = optionalText(rows, i, 6);
        const auto record = startOf.find(rows.int8(i, 0));
        if (record == startOf.end()) {
          lines[at] = mainLineOf(nodes[at], startingFen);
          continue;
        }
        auto start = games::decodeMainLineStart(firstBytes.bytes(record->second, 2),
                                                static_cast<std::size_t>(firstBytes.int4(record->second, 1)), plies);
        nodes[at] = std::move(start.nodes);
        lines[at] = mainLineOf(nodes[at], startingFen);
        // full means the decoder stopped at the ply limit, so the line may go on past what was
        // read.
        const bool full = nodes[at].size() == plies;
        // Read again whole when the decoder was unsure, or when it stopped early and some
        // repertoire walk still goes past the decoded plies. Only a stop at the limit doubles
        // plies, e.g. 16 to 32, for every later game of the walk.
        if (start.unsure || ((start.cut || full) &&
                             std::any_of(against.begin(), against.end(),
                                         [&](const RepertoireMap* m) { return walkGoesPast(*m, lines[at]); }))) {
          readWhole.push_back(at);
          if (full) plies *= 2;
        }
      }
      if (!readWhole.empty()) {
        std::vector<std::string> ids;
        for (const std::size_t at : readWhole) ids.push_back(blockIds[at]);
        const auto records = db::queryBinary(
            conn, "SELECT game_id, nodes FROM game_trees WHERE game_id = ANY($1::bigint[])", {db::arrayLiteral(ids)});
        std::unordered_map<std::int64_t, int> recordOf;
        for (int r = 0; r < records.rows(); ++r) recordOf.emplace(records.int8(r, 0), r);
        for (const std::size_t at : readWhole) {
          const auto record = recordOf.find(rows.int8(static_cast<int>(at), 0));
          // No row found gives an empty node list; SIZE_MAX decodes without a ply limit.
          nodes[at] = record == recordOf.end() ? chess::NodeList{}
                                               : games::decodeMainLine(records.bytes(record->second, 1), SIZE_MAX);
          lines[at] = mainLineOf(nodes[at], optionalText(rows, static_cast<int>(at), 6));
        }
      }
      // Games are handed over only once the whole block is settled, in cursor order; lines are
      // moved out, so each is used once.
      for (int i = 0; i < rows.rows(); ++i) {
        const PlayedGame game{std::to_string(rows.int8(i, 0)), text(rows, i, 1), text(rows, i, 2),
                              optionalInt(rows, i, 3), optionalInt(rows, i, 4), optionalText(rows, i, 5),
                              std::move(lines[static_cast<std::size_t>(i)])};
        fn(game, text(rows, i, 7));
      }
    }
  };
  // A cursor lives in a transaction: the caller's, else one of its own.
  if (db::inTransaction(conn))
    read();
  else
    db::transaction(conn, read);
}

// A collection counts when the user owns it or has a role in it, their state does not mark it
// inactive (no state row counts as active), it has no history_year, and its uses in force include
// a repertoire side: the user's own uses when non-empty, else the collection's. The white and
// black flags come from those same uses.
std::vector<Repertoire> activeRepertoires(db::Connection& conn, const std::string& userId, const std::string& except) {
  // An empty except becomes 0 so the bigint parameter still parses.
  auto rows = conn.query(
      "SELECT c.id::text, 'repertoire_white' = ANY(u.uses), 'repertoire_black' = ANY(u.uses) FROM collections c "
      "LEFT JOIN collection_roles a ON a.collection_id = c.id AND a.user_id = $1::bigint "
      "LEFT JOIN collection_user_state s ON s.collection_id = c.id AND s.user_id = $1::bigint "
      "CROSS JOIN LATERAL (SELECT CASE WHEN cardinality(coalesce(s.my_uses, '{}')) > 0 THEN s.my_uses "
      "  ELSE c.uses END AS uses) u "
      "WHERE (c.owner_id = $1::bigint OR a.user_id IS NOT NULL) AND coalesce(s.is_active, true) "
      "  AND c.history_year IS NULL AND c.id <> $2::bigint "
      "  AND u.uses && ARRAY['repertoire_white', 'repertoire_black'] ORDER BY c.id",
      {userId, except.empty() ? std::string("0") : except});
  std::vector<Repertoire> out;
  for (int i = 0; i < rows.rows(); ++i) {
    // One map load per collection; collections with an empty map are dropped, so hasRepertoires
    // counts only maps that can match.
    Repertoire r{rows.text(i, 0), rows.boolean(i, 1), rows.boolean(i, 2), RepertoireMap::load(conn, rows.text(i, 0))};
    if (!r.map.empty()) out.push_back(std::move(r));
  }
  return out;
}

RepertoireCheck RepertoireCheck::load(db::Connection& conn, const std::string& userId,
                                      const std::string& checkedCollection) {
  // With no preferences row the rules parse from "{}", which gives every default.
  auto prefs = conn.query("SELECT record FROM preferences WHERE user_id = $1::bigint", {userId});
  return RepertoireCheck(taskRulesOfPreferences(prefs.empty() ? "{}" : prefs.text(0, 0)),
                         activeRepertoires(conn, userId, checkedCollection));
}

// Pointers into repertoires_, valid only while this check lives.
std::vector<const RepertoireMap*> RepertoireCheck::maps() const {
  std::vector<const RepertoireMap*> out;
  for (const auto& r : repertoires_) out.push_back(&r.map);
  return out;
}

Verdict RepertoireCheck::judge(const PlayedGame& game) const {
  Verdict verdict;
  // Known only when exactly one player carries a configured name; otherwise repertoires of both
  // colours are tried.
  const auto user = userColour(rules_.names, game.white, game.black);
  const Repertoire* best = nullptr;
  Walk walk;
  for (const auto& r : repertoires_) {
    if (user && !covers(r, *user)) continue;
    Walk w = walkRepertoire(r.map, game.line);
    // Only walks that reached a repertoire compete, and a tie keeps the earlier one, so the id
    // order of activeRepertoires breaks ties.
    if (w.reached && (!best || w.followedPlies > walk.followedPlies)) {
      best = &r;
      walk = std::move(w);
    }
  }
  if (!best) return verdict;
  verdict.matches = walk.followedPlies > 0;
  const Colour view = viewpoint(user, best->white, best->black, walk);
  const int type = gameTypeIndex(game.gameType);

  // A deviation needs the user's colour, since mine or theirs is decided by whose move left the
  // repertoire.
  if (walk.left && user) {
    const Leaving& l = *walk.left;
    const bool mine = l.whiteMove == (*user == Colour::White);
    const bool on = mine ? rules_.deviationMine : rules_.deviationTheirs;
    // deviationMaxMove 0 lifts the limit; with 20, leaving at move 21 gives no deviation and falls
    // through to the review check.
    const bool inRange = rules_.deviationMaxMove == 0 || l.moveNumber <= rules_.deviationMaxMove;
    if (on && inRange && rules_.deviationTypes[static_cast<std::size_t>(type)] &&
        rules_.eloPasses(game.whiteElo, game.blackElo, view)) {
      verdict.deviation = true;
      json::object payload = movePayload(*game.line.plies[static_cast<std::size_t>(l.ply)].node, l.fen);
      json::array expected;
      for (const auto& san : l.expectedSan) expected.emplace_back(san);
      payload["expectedSan"] = std::move(expected);
      payload["count"] = 1;
      payload["repGameId"] = l.repGameId;
      verdict.plan = TaskPlan{game.id, mine ? "deviation-mine" : "deviation-theirs", best->id, std::move(payload),
                              std::to_string(l.key) + " " + l.playedUci};
      return verdict;
    }
  }
  if (rules_.reviewImport && walk.followedPlies > 0 && rules_.reviewTypes[static_cast<std::size_t>(type)] &&
      rules_.eloPasses(game.whiteElo, game.blackElo, view)) {
    // The review sits at the last followed ply within the depth, at least the first: depthMoves 10
    // gives 20 plies, so 25 followed plies give index 19 and 7 give index 6.
    const int last = std::min(walk.followedPlies, std::max(1, rules_.depthPlies())) - 1;
    const chess::Node& node = *game.line.plies[static_cast<std::size_t>(last)].node;
    verdict.plan = TaskPlan{game.id, "review-import", best->id, movePayload(node, chess::fenFourFields(node.fen)), {}};
  }
  return verdict;
}

TaskCounts writeTaskPlans(db::Connection& conn, const std::string& userId, const std::vector<TaskPlan>& plans) {
  // A search writes up to 5,000 plans: calls of at most 1,000 keep each statement's text and memory
  // bounded. Calls in order in one transaction come out as one call would.
  constexpr std::size_t kPlansPerCall = 1000;
  TaskCounts counts;
  for (std::size_t start = 0; start < plans.size(); start += kPlansPerCall) {
    json::array rows;
    for (std::size_t i = start; i < std::min(plans.size(), start + kPlansPerCall); ++i) {
      const auto& p = plans[i];
      rows.push_back(json::object{{"game_id", p.gameId},
                                  {"kind", p.kind},
                                  {"repertoire_id", p.repertoireId.empty() ? json::value(nullptr) : json::value(p.repertoireId)},
                                  {"payload", p.payload},
                                  {"deviation_key", p.deviationKey ? json::value(*p.deviationKey) : json::value(nullptr)}});
    }
    // Each chunk goes as one jsonb array; the function answers one row whose first three columns
    // are summed into the counts. With no plans no call is made and all counts stay zero.
    auto r = conn.query("SELECT * FROM repertoire_tasks_add($1::bigint, $2::jsonb)", {userId, json::serialize(rows)});
    counts.created += r.integer(0, 0);
    counts.deviationsCreated += r.integer(0, 1);
    counts.deviationsBumped += r.integer(0, 2);
  }
  return counts;
}

games::BatchHook importCheck(const std::string& userId, const std::string& collectionId) {
  // The shared_ptr lets every copy of the hook share one check; an empty optional means not yet
  // loaded.
  auto check = std::make_shared<std::optional<RepertoireCheck>>();
  return [userId, collectionId, check](db::Connection& conn, const std::vector<games::BatchGame>& batch) -> long long {
    if (!*check) *check = RepertoireCheck::load(conn, userId, collectionId);
    // With no repertoires each batch answers 0 at once, since the empty check stays loaded.
    if (!(*check)->hasRepertoires()) return 0;
    std::vector<TaskPlan> plans;
    for (const auto& g : batch) {
      PlayedGame game{g.gameId, g.headers.white, g.headers.black, g.headers.whiteElo, g.headers.blackElo,
                      g.headers.gameType, mainLineOf(g.nodes, g.headers.startingFen)};
      if (auto verdict = (*check)->judge(game); verdict.plan) plans.push_back(std::move(*verdict.plan));
    }
    const auto counts = writeTaskPlans(conn, userId, plans);
    return counts.created + counts.deviationsCreated + counts.deviationsBumped;
  };
}

void recordFailedLines(db::Connection& conn, const std::string& userId, const std::string& gameId,
                       const json::array& failedLeaves) {
  if (failedLeaves.empty()) return;
  json::array ids, lines;
  for (const auto& leaf : failedLeaves) {
    // Each leaf must be an object with id and line; a throw here comes before anything is written.
    ids.push_back(leaf.as_object().at("id"));
    lines.push_back(leaf.as_object().at("line"));
  }
  conn.query("SELECT repertoire_tasks_failed($1::bigint, $2::bigint, $3::jsonb, $4::jsonb)",
             {userId, gameId, json::serialize(ids), json::serialize(lines)});
}

}  // namespace vesklar::training
