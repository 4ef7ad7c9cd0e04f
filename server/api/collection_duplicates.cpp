// The duplicate finders of a collection: the same game twice in it, the same game from two sources,
// and the games another collection already holds. Listing needs reading, removing needs editing.
#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "api/context.h"
#include "api/endpoint.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"
#include "games/game_copy.h"
#include "games/tree_codec.h"

namespace vesklar::api {

using games::Role;

namespace {

constexpr std::size_t kDuplicateSample = 50;
// Across sources only the moves, date and result are compared: shorter games repeat too often.
constexpr std::size_t kCrossSourceMinPlies = 20;

struct GameFacts {
  std::string id, white, black, event, gameDate, result, whiteFide, blackFide, startingFen;
  long long moveCount = 0, nodeCount = 0;
  std::string mainLine;  // UCI moves of the main line
  std::size_t plies = 0;
};

// A folded name without spaces and punctuation: "Karpov,  A" and "karpov, a" are one player.
std::string compactName(const std::string& folded) {
  std::string out;
  for (char c : folded)
    if (static_cast<unsigned char>(c) >= 0x80 || std::isalnum(static_cast<unsigned char>(c))) out.push_back(c);
  return out;
}

// The live games of a collection with what the duplicate rules compare; names folded as the search is.
std::vector<GameFacts> gameFacts(db::Connection& conn, const std::string& collectionId) {
  auto rows = conn.query(
      "SELECT g.id, vesklar_fold(g.white), vesklar_fold(g.black), coalesce(g.event, ''), coalesce(g.game_date, ''), "
      "       g.result, coalesce(g.white_fide_id, ''), coalesce(g.black_fide_id, ''), coalesce(g.starting_fen, ''), "
      "       g.move_count, g.move_count + g.variant_move_count, t.nodes "
      "FROM games g LEFT JOIN game_trees t ON t.game_id = g.id "
      "WHERE g.collection_id = $1::bigint AND g.deleted_at IS NULL ORDER BY g.id",
      {collectionId});
  std::vector<GameFacts> out;
  out.reserve(rows.rows());
  for (int i = 0; i < rows.rows(); ++i) {
    GameFacts f{rows.text(i, 0), compactName(rows.text(i, 1)), compactName(rows.text(i, 2)), rows.text(i, 3), rows.text(i, 4), rows.text(i, 5),
                rows.text(i, 6), rows.text(i, 7), rows.text(i, 8), rows.integer(i, 9), rows.integer(i, 10), {}, 0};
    if (!rows.isNull(i, 11)) {
      auto nodes = games::decodeTree(rows.bytes(i, 11));
      std::vector<const chess::Node*> line;
      for (const auto& n : nodes)
        if (n.isMainLine) line.push_back(&n);
      std::sort(line.begin(), line.end(), [](const chess::Node* a, const chess::Node* b) {
        return a->moveNumber != b->moveNumber ? a->moveNumber < b->moveNumber : a->isWhiteMove > b->isWhiteMove;
      });
      for (const auto* n : line) f.mainLine += n->moveUci + " ";
      f.plies = line.size();
    }
    out.push_back(std::move(f));
  }
  return out;
}

struct DuplicatePair {
  const GameFacts* keep;
  const GameFacts* remove;
};

// The game with more moves (variations included) is kept; among equals the older one.
bool keepsBefore(const GameFacts& a, const GameFacts& b) {
  if (a.nodeCount != b.nodeCount) return a.nodeCount > b.nodeCount;
  return std::stoll(a.id) < std::stoll(b.id);
}

// Groups games by a key (empty: not compared) and pairs every other game of a group with the best one.
template <class KeyFn>
std::vector<DuplicatePair> pairByKey(const std::vector<GameFacts>& facts, KeyFn key) {
  std::map<std::string, std::vector<const GameFacts*>> groups;
  for (const auto& f : facts)
    if (auto k = key(f); !k.empty()) groups[k].push_back(&f);
  std::vector<DuplicatePair> pairs;
  for (auto& [k, group] : groups) {
    if (group.size() < 2) continue;
    std::sort(group.begin(), group.end(), [](const GameFacts* a, const GameFacts* b) { return keepsBefore(*a, *b); });
    for (std::size_t i = 1; i < group.size(); ++i) pairs.push_back({group[0], group[i]});
  }
  return pairs;
}

boost::json::object pairSide(const GameFacts& f, db::Connection& conn) {
  auto rows = conn.query("SELECT white, black, event, game_date FROM games WHERE id = $1::bigint", {f.id});
  return {{"id", f.id},
          {"white", rows.text(0, 0)},
          {"black", rows.text(0, 1)},
          {"moveCount", f.moveCount},
          {"event", db::textOrNull(rows, 0, 2)},
          {"gameDate", db::textOrNull(rows, 0, 3)}};
}

// Dry run: the pairs (all of them, or a sample) and their number; applied: the removed games go to
// the recycle bin. Nothing here refreshes statistics in the background.
http::Response duplicateAnswer(db::Connection& conn, const std::vector<DuplicatePair>& pairs, bool apply,
                               const char* listKey, std::size_t listLimit) {
  if (apply) {
    std::vector<std::string> ids;
    for (const auto& p : pairs) ids.push_back(p.remove->id);
    auto rows = conn.query("UPDATE games SET deleted_at = now() WHERE id = ANY($1::bigint[]) AND deleted_at IS NULL "
                           "RETURNING id",
                           {db::arrayLiteral(ids)});
    return http::Response::json(200, boost::json::object{{"removed", rows.rows()}, {"refreshing", false}});
  }
  boost::json::array list;
  for (std::size_t i = 0; i < pairs.size() && i < listLimit; ++i)
    list.push_back(boost::json::object{{"keep", pairSide(*pairs[i].keep, conn)}, {"remove", pairSide(*pairs[i].remove, conn)}});
  return http::Response::json(200, boost::json::object{{listKey, std::move(list)}, {"duplicates", pairs.size()}});
}

std::string sameGameKey(const GameFacts& f) {
  if (f.plies == 0) return {};
  return f.white + '\n' + f.black + '\n' + f.startingFen + '\n' + f.mainLine;
}

// A duplicate tool over the collection's games: listing the pairs needs reading, removing needs editing.
template <class FindPairs>
http::Response duplicateTool(Call& call, const char* listKey, std::size_t listLimit,
                             FindPairs findPairs) {
  const auto body = call.optionalBody();
  const bool apply = flagMember(body, "apply");
  games::requireCollectionRole(call.conn, call.req.params[0], call.user.id, apply ? Role::Editor : Role::Reader);
  const auto facts = gameFacts(call.conn, call.req.params[0]);  // the pairs point into it
  return duplicateAnswer(call.conn, findPairs(facts), apply, listKey, listLimit);
}

http::Response checkDuplicates(Call& call) {
  return duplicateTool(call, "pairs", SIZE_MAX,
                       [](const std::vector<GameFacts>& facts) { return pairByKey(facts, sameGameKey); });
}

bool fideCompatible(const std::string& a, const std::string& b) { return a.empty() || b.empty() || a == b; }

// The same game from two sources: same moves, same complete date, same result, and FIDE ids that do
// not contradict each other; names may be spelled differently.
http::Response dedupeCrossSource(Call& call) {
  return duplicateTool(call, "sample", kDuplicateSample, [](const std::vector<GameFacts>& facts) {
    auto candidates = pairByKey(facts, [](const GameFacts& f) {
      if (f.plies < kCrossSourceMinPlies || f.gameDate.size() != 10 || f.gameDate.find('?') != std::string::npos)
        return std::string();
      return f.gameDate + '\n' + f.result + '\n' + f.startingFen + '\n' + f.mainLine;
    });
    std::vector<DuplicatePair> pairs;
    for (const auto& p : candidates)
      if (fideCompatible(p.keep->whiteFide, p.remove->whiteFide) && fideCompatible(p.keep->blackFide, p.remove->blackFide))
        pairs.push_back(p);
    return pairs;
  });
}

// The games of this collection that the other one also holds (same players and moves) are removed
// here; the other collection's copy is always kept.
http::Response dedupeAgainst(Call& call) {
  const auto body = call.body();
  const bool apply = flagMember(body, "apply");
  const std::string& id = call.req.params[0];
  games::requireCollectionRole(call.conn, id, call.user.id, apply ? Role::Editor : Role::Reader);
  const std::string other = idMember(body, "otherId", "invalid_target");
  if (other == id) throw http::ApiError(400, "same_collection");
  games::requireCollectionRole(call.conn, other, call.user.id, Role::Reader);
  const auto theirs = gameFacts(call.conn, other);
  std::map<std::string, const GameFacts*> kept;
  for (const auto& f : theirs)
    if (auto k = sameGameKey(f); !k.empty()) kept.emplace(k, &f);
  const auto mine = gameFacts(call.conn, id);
  std::vector<DuplicatePair> pairs;
  for (const auto& f : mine)
    if (auto found = kept.find(sameGameKey(f)); found != kept.end() && !sameGameKey(f).empty())
      pairs.push_back({found->second, &f});
  return duplicateAnswer(call.conn, pairs, apply, "sample", kDuplicateSample);
}

}  // namespace

void registerCollectionDuplicateRoutes(http::Router& router, Context& ctx) {
  router.add("POST", "/api/collections/{id}/check-duplicates", signedIn(ctx, checkDuplicates));
  router.add("POST", "/api/collections/{id}/dedupe-cross-source", signedIn(ctx, dedupeCrossSource));
  router.add("POST", "/api/collections/{id}/dedupe-against", signedIn(ctx, dedupeAgainst));
}

}  // namespace vesklar::api
