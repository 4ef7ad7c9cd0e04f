// Games made from a game: copies into other collections and the model games, the position sent to a
// collection with the moves entered from there, and exercises made from a position.
#include <algorithm>
#include <cctype>

#include "api/collections.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "api/offline.h"
#include "db/values.h"
#include "games/collection_kind.h"
#include "db/sql_text.h"
#include "games/access.h"
#include "games/game_copy.h"
#include "games/game_json.h"
#include "games/game_list.h"
#include "games/tournament.h"
#include "games/tree_store.h"
#include "games/versions.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/tree.h"

#include "api/game_headers.h"

namespace vesklar::api {

using games::Role;

namespace {

// Most moves accepted in an exercise's solution. The moves array must hold from 1 to 40 entries.
constexpr std::size_t kExerciseMaxPlies = 40;

// --- copies ------------------------------------------------------------------------------------------------

struct CopyAnswer {
  // Id of the new copy, or of the identical game found in the target collection.
  std::string gameId;
  // True when an existing identical game was returned instead of a new copy being made.
  bool already = false;
};

// With skipDuplicate, a game that sameGameIn finds in the target is returned and nothing is
// copied. Otherwise copyGame runs inside editTransaction.
CopyAnswer copyInto(db::Connection& conn, const std::string& gameId, const std::string& target, bool skipDuplicate) {
  if (skipDuplicate)
    if (auto same = games::sameGameIn(conn, gameId, target)) return {*same, true};
  return {editTransaction(conn, [&] { return games::copyGame(conn, gameId, target); }), false};
}

// The routes /games/{id}/…/{collection}: a game the caller may read, into a collection the caller edits.
struct GameIntoCollection {
  // Access record of the source game, which params[0] names.
  games::GameAccess access;
  // The target collection id, taken from params[1].
  std::string target;
};

// Throws unless the caller can read the game and edit the target collection. Both checks run
// before anything is loaded.
GameIntoCollection requireGameIntoCollection(const Call& call) {
  auto access = games::requireGameRole(call.conn, call.req.params[0], call.user.id, Role::Reader);
  games::requireCollectionRole(call.conn, call.req.params[1], call.user.id, Role::Editor);
  return {std::move(access), call.req.params[1]};
}

http::Response copyTo(Call& call) {
  // optionalBody lets the request come without a body, in which case skipDuplicate is false.
  const auto [access, target] = requireGameIntoCollection(call);
  const bool skipDuplicate = flagMember(call.optionalBody(), "skipDuplicate");
  const auto copy = copyInto(call.conn, access.gameId, target, skipDuplicate);
  return http::Response::json(200, boost::json::object{{"gameId", copy.gameId},
                                                       {"already", copy.already},
                                                       {"targetId", target},
                                                       {"targetName", collectionName(call.conn, target)}});
}

http::Response duplicate(Call& call) {
  // Needs Editor on the game, and it always makes a new copy in the game's own collection, even
  // when an identical game is already there.
  const auto access = games::requireGameRole(call.conn, call.req.params[0], call.user.id, Role::Editor);
  const auto copy = copyInto(call.conn, access.gameId, access.collectionId, false);
  return http::Response::json(200, boost::json::object{{"gameId", copy.gameId}, {"targetId", access.collectionId}});
}

http::Response saveToModel(Call& call) {
  const auto access = games::requireGameRole(call.conn, call.req.params[0], call.user.id, Role::Reader);
  const auto body = call.optionalBody();
  // A missing or null collectionId falls back to the game's own collection. Otherwise the value
  // must pass idMember or the request fails with invalid_target.
  const std::string repertoire =
      body.contains("collectionId") && !body.at("collectionId").is_null() ? idMember(body, "collectionId", "invalid_target")
                                                                          : access.collectionId;
  return http::Response::json(200, saveGameToModel(call.conn, call.user.id, access.gameId, repertoire));
}

// The position of a move (or the start) and the moves entered from there, as a new game.
http::Response sendTo(Call& call) {
  const auto [access, target] = requireGameIntoCollection(call);
  const auto body = call.body();
  const auto nodeId = optionalString(body, "nodeId", "node_not_found");
  games::GameHeaders headers = games::loadHeaders(call.conn, access.gameId);
  chess::NodeList nodes = games::loadTree(call.conn, access.gameId);
  // A missing or empty nodeId sends the whole game with its headers unchanged.
  if (nodeId && !nodeId->empty()) {
    auto node = std::find_if(nodes.begin(), nodes.end(), [&](const chess::Node& n) { return n.id == *nodeId; });
    if (node == nodes.end()) throw http::ApiError(404, "node_not_found");
    // The fullmove number of the position after the node. For example, a white move numbered 12
    // leaves 12 with Black to move, while a black move numbered 12 gives 13.
    const int nextMove = node->isWhiteMove ? node->moveNumber : node->moveNumber + 1;
    // Only the first four FEN fields are kept. The halfmove clock restarts at 0.
    const std::string start = chess::fenFourFields(node->fen) + " 0 " + std::to_string(nextMove);
    // The node's continuations become the first moves; their numbers already follow the new start.
    chess::NodeList kept;
    // A depth-first walk from the node that collects every descendant but not the node itself.
    // Each direct child loses its parent, so it becomes a first move of the new game.
    std::vector<std::string> frontier{*nodeId};
    while (!frontier.empty()) {
      const std::string parent = frontier.back();
      frontier.pop_back();
      for (const auto& n : nodes)
        if (n.parentId == parent) {
          kept.push_back(n);
          if (parent == *nodeId) kept.back().parentId.reset();
          frontier.push_back(n.id);
        }
    }
    // The main line is worked out again for the trimmed tree, because the old root is gone.
    chess::recomputeMainLine(kept, std::nullopt, true, false);
    nodes = std::move(kept);
    // The new game starts at the node's position, loses the original starting comment, and gets
    // the result "*".
    headers.startingFen = start;
    headers.startingComment.reset();
    headers.result = "*";
  }
  // The binding goes in by an init-capture: clang before 16 cannot capture a structured binding.
  const auto made = db::transaction(call.conn, [&, &into = target] { return games::insertGame(call.conn, into, headers, nodes); });
  return http::Response::json(200, boost::json::object{{"gameId", made.gameId}, {"targetId", target}});
}

// --- exercises --------------------------------------------------------------------------------------------

// The solution's UCI moves from the position as a main line of node records.
chess::NodeList solutionLine(const std::string& fen, const boost::json::array& moves) {
  // Turns each UCI string into a node, chaining each one to the previous node. For example "e7e8q"
  // gives from e7, to e8 and promotion 'q', while four-character moves pass char(0). Node ids are
  // "1", "2" and so on in order.
  chess::NodeList nodes;
  std::optional<std::string> parent;
  for (const auto& m : moves) {
    if (!m.is_string() || m.as_string().size() < 4 || m.as_string().size() > 5) throw http::ApiError(400, "invalid_moves");
    const std::string uci(m.as_string());
    auto added = chess::addMove(nodes, fen,
                                chess::AddMoveRequest{parent, uci.substr(0, 2), uci.substr(2, 2),
                                                      uci.size() == 5 ? uci[4] : char(0), false, false},
                                std::to_string(nodes.size() + 1));
    // A move that is illegal, or that does not create a new node, rejects the whole solution with
    // invalid_moves.
    if (!added.ok() || !added.value->created) throw http::ApiError(400, "invalid_moves");
    parent = added.value->node.id;
    nodes = std::move(added.value->nodes);
  }
  return nodes;
}

// The categories allowed for a collection created together with an exercise. An omitted category
// becomes "tactics".
const std::vector<std::string> kExerciseCategories = {"tactics", "calculation", "strategy", "endgames"};

http::Response toExercise(Call& call) {
  const auto body = call.body();
  std::string fen;
  games::GameHeaders headers;
  // The source "position" takes the FEN from the body with no game. Any other value must be a game
  // the caller can read.
  if (call.req.params[0] == "position") {
    fen = optionalString(body, "fen", "invalid_fen").value_or("");
  } else {
    const auto access = games::requireGameRole(call.conn, call.req.params[0], call.user.id, Role::Reader);
    const auto nodeId = optionalString(body, "nodeId", "node_not_found");
    const auto source = games::loadHeaders(call.conn, access.gameId);
    // Only the players, the event and the date are taken from the source game's headers.
    headers.white = source.white;
    headers.black = source.black;
    headers.event = source.event;
    headers.gameDate = source.gameDate;
    if (nodeId && !nodeId->empty()) {
      const auto nodes = games::loadTree(call.conn, access.gameId);
      auto node = std::find_if(nodes.begin(), nodes.end(), [&](const chess::Node& n) { return n.id == *nodeId; });
      if (node == nodes.end()) throw http::ApiError(404, "node_not_found");
      fen = chess::fenFourFields(node->fen) + " 0 " + std::to_string(node->isWhiteMove ? node->moveNumber : node->moveNumber + 1);
    } else {
      // Without a nodeId, the exercise starts from the game's starting FEN, or from the standard
      // start.
      fen = source.startingFen.value_or(std::string(chess::START_FEN));
    }
  }
  // The FEN is completed and normalised before validation. An empty or invalid result gives 400
  // invalid_fen.
  fen = chess::normaliseStartFen(chess::completeFen(fen));
  if (fen.empty() || !chess::validateFen(fen).ok) throw http::ApiError(400, "invalid_fen");
  const auto* moves = body.if_contains("moves");
  if (!moves || !moves->is_array() || moves->as_array().empty() || moves->as_array().size() > kExerciseMaxPlies)
    throw http::ApiError(400, "invalid_moves");
  chess::NodeList line = solutionLine(fen, moves->as_array());
  // The comment, of at most 2000 characters, goes before the first solution move. front() is safe
  // here because a non-empty moves array always yields at least one node.
  if (auto comment = textMember(body, "comment", 2000, "invalid_header"); comment && !comment->empty())
    line.front().commentBefore = *comment;
  if (auto annotator = textMember(body, "annotator", kHeaderChars, "invalid_header"); annotator && !annotator->empty())
    headers.annotator = *annotator;
  headers.startingFen = fen;

  // A new collection and its first exercise are made together: a failure leaves neither behind.
  const std::string& targetParam = call.req.params[1];
  std::optional<std::pair<std::string, std::string>> newCollection;  // name, category
  // The target "new" requires a newCollection object with a valid name and an allowed category.
  // Any other target must be a collection the caller edits that has a category.
  if (targetParam == "new") {
    const auto* fresh = body.if_contains("newCollection");
    if (!fresh || !fresh->is_object()) throw http::ApiError(400, "invalid_collection_name");
    const std::string name = collectionNameMember(fresh->as_object(), "name");
    const std::string category = optionalString(fresh->as_object(), "category", "invalid_category").value_or("tactics");
    if (std::find(kExerciseCategories.begin(), kExerciseCategories.end(), category) == kExerciseCategories.end())
      throw http::ApiError(400, "invalid_category");
    newCollection.emplace(name, category);
  } else {
    games::requireCollectionRole(call.conn, targetParam, call.user.id, Role::Editor);
    if (!games::collectionKind(call.conn, targetParam, call.user.id).category) throw http::ApiError(400, "not_exercise_collection");
  }
  std::string target = targetParam;
  std::string gameId;
  bool already = false;
  // For an existing collection, a game that already starts at the same FEN is returned with
  // already true and nothing is inserted. A collection made here is never searched for such a
  // game.
  db::transaction(call.conn, [&] {
    if (newCollection) {
      target = createCollection(call.conn, call.user.id, newCollection->first, {newCollection->second});
    } else if (auto existing = games::gameStartingAt(call.conn, target, fen)) {
      gameId = *existing;
      already = true;
      return;
    }
    gameId = games::insertGame(call.conn, target, headers, line).gameId;
  });
  const bool createdCollection = newCollection.has_value();
  return http::Response::json(200, boost::json::object{{"gameId", gameId},
                                                       {"targetId", target},
                                                       {"targetName", collectionName(call.conn, target)},
                                                       {"createdCollection", createdCollection},
                                                       {"already", already}});
}

}  // namespace

// modelGamesOf gives the model games collection of the repertoire and tells whether it was just
// created. Because the copy skips duplicates, saving the same game twice reports already true.
boost::json::object saveGameToModel(db::Connection& conn, const std::string& userId, const std::string& gameId,
                                    const std::string& repertoireId) {
  const auto [target, created] = modelGamesOf(conn, repertoireId, userId);
  const auto copy = copyInto(conn, gameId, target, true);
  return {{"already", copy.already},
          {"created", created},
          {"targetName", collectionName(conn, target)},
          {"gameId", copy.gameId},
          {"targetId", target}};
}

// Copying and duplicating go through clientEdit. The other routes need sign-in only and check
// roles in their handlers.
void registerGameCopyRoutes(http::Router& router, Context& ctx) {
  router.add("POST", "/api/games/{id}/copy-to/{target}", clientEdit(ctx, copyTo));
  router.add("POST", "/api/games/{id}/duplicate", clientEdit(ctx, duplicate));
  router.add("POST", "/api/games/{id}/save-to-model", signedIn(ctx, saveToModel));
  router.add("POST", "/api/games/{id}/send-to/{target}", signedIn(ctx, sendTo));
  router.add("POST", "/api/games/{id}/to-exercise/{target}", signedIn(ctx, toExercise));
}

}  // namespace vesklar::api
