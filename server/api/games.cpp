// A game and its move tree: the game record, the node list, and every tree edit. An edit loads the
// list with the game row locked, runs the chess core's operation (the same one the interface runs
// on its offline copy), stores the new list and answers the operation's own result record.

#include <algorithm>
#include <string_view>

#include <boost/json.hpp>

#include "api/clock_letters.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "api/offline.h"
#include "api/training.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"
#include "games/game_json.h"
#include "games/game_record.h"
#include "games/node_json.h"
#include "games/pgn_export.h"
#include "games/tree_codec.h"
#include "games/tree_store.h"
#include "games/versions.h"
#include "vesklar/chess/merge_pgn.h"
#include "vesklar/chess/pgn_reader.h"
#include "vesklar/chess/pgn_writer.h"
#include "vesklar/chess/sha256.h"
#include "vesklar/chess/tree.h"

namespace vesklar::api {

namespace json = boost::json;
using games::GameAccess;

namespace {

// A failed tree operation, rolled back.
struct TreeFailure {
  chess::TreeError error;
};

// Maps the core's failure kind to an HTTP status: a missing node or anchor gives 404, an existing
// sibling gives 409, and every other failure gives 400.
int treeFailureStatus(chess::TreeFailure failure) {
  switch (failure) {
    case chess::TreeFailure::NodeNotFound:
    case chess::TreeFailure::AnchorNotFound: return 404;
    case chess::TreeFailure::SiblingExists: return 409;
    default: return 400;
  }
}

// The catalogue's text in the caller's language with the failure's code beside it.
http::Response treeFailureResponse(const chess::TreeError& e, std::string_view language) {
  // The error text is looked up by code in the caller's language, and the raw code is sent too so
  // the client can branch on it.
  json::object body{{"error", http::errorText(e.code(), language)}, {"code", e.code()}};
  // The extra members appear only when the error carries them, so most failure bodies have just
  // error and code.
  if (!e.siblingId.empty()) body["siblingId"] = e.siblingId;
  if (e.illegalMove) body["illegalMove"] = games::illegalMoveJson(*e.illegalMove);
  return http::Response::json(treeFailureStatus(e.failure), body);
}

// Turns a core result into its value, or throws TreeFailure so the edit leaves the transaction
// lambda by exception and editTree answers with the failure.
template <class T>
T unwrap(chess::TreeResult<T>&& r) {
  if (!r.ok()) throw TreeFailure{r.error};
  return std::move(*r.value);
}

// What an edit hands back to the common path.
struct EditResult {
  // changed defaults to true, so only edits that can turn out to be no-ops (an existing move, an
  // already-main line, an unchanged replace, no clocks converted) pass it.
  EditResult(chess::NodeList n, json::object a, bool c = true) : nodes(std::move(n)), answer(std::move(a)), changed(c) {}
  chess::NodeList nodes;
  json::object answer;
  std::optional<std::string> newStartingFen;      // set when the game's start changes
  std::optional<std::string> newStartingComment;  // set when the starting comment changes
  bool changed = true;                            // false: nothing to store
};

struct EditInput {
  games::LockedGame& game;
  db::Connection& conn;
  const std::string& gameId;
  const std::string& userId;
  const std::string& nodeId;  // the {node} of the path, empty when none
  const json::object& body;
};

using EditFn = EditResult (*)(EditInput&);

// The caller's move tags on these nodes of a game.
games::NodeTags tagsOfNodes(db::Connection& conn, const std::string& gameId, const std::string& userId,
                            const std::vector<std::string>& nodeIds) {
  // With no ids, this answers an empty map without a query.
  games::NodeTags tags;
  if (nodeIds.empty()) return tags;
  // Only tags owned by userId are read. Rows come sorted by tag name, so each node's list is
  // alphabetical.
  auto rows = conn.query(
      "SELECT nt.node_id::text, t.id::text, t.name, t.color FROM node_tags nt JOIN move_tags t ON t.id = nt.tag_id "
      "WHERE nt.game_id = $1::bigint AND nt.node_id = ANY($2::bigint[]) AND t.user_id = $3::bigint ORDER BY t.name",
      {gameId, db::arrayLiteral(nodeIds), userId});
  for (int i = 0; i < rows.rows(); ++i) tags[rows.text(i, 0)].push_back({rows.text(i, 1), rows.text(i, 2), rows.text(i, 3)});
  return tags;
}

// The answer's "changes": what the edit did to the list, so that a client holding the list before
// can follow without reading it again. Only changed nodes can carry tags (made ones have none yet).
json::object changesJson(EditInput& in, const chess::NodeList& after, const std::optional<std::string>& startingFen) {
  // Diffs the list as loaded under the lock against the edit's new list.
  const games::TreeChanges changes = games::treeChanges(in.game.nodes, after);
  std::vector<std::string> changedIds;
  for (const auto* n : changes.changed) changedIds.push_back(n->id);
  json::object out = games::treeChangesJson(changes, tagsOfNodes(in.conn, in.gameId, in.userId, changedIds));
  // startingFen is present only when the edit moved the game's start, as truncate-before or a
  // merge can.
  if (startingFen) out["startingFen"] = *startingFen;
  return out;
}

// The common path of every tree edit.
http::Response editTree(Call& call, EditFn edit, bool needsBody) {
  // Editor rights are checked and the body is parsed before the transaction, so a refused caller
  // or a malformed body fails without locking the game.
  const GameAccess access = games::requireGameRole(call.conn, call.req.params.at(0), call.user.id, games::Role::Editor);
  const json::object body = needsBody ? call.body() : json::object{};
  // Routes without {node} have a single path parameter, and nodeId is then empty.
  const std::string nodeId = call.req.params.size() > 1 ? call.req.params[1] : std::string();
  try {
    return editTransaction(call.conn, [&] {
      // The game row is locked and its tree loaded inside the transaction, so two edits to one
      // game run one after the other and each sees the other's result.
      games::LockedGame game = games::lockGame(call.conn, access.gameId);
      EditInput input{game, call.conn, access.gameId, call.user.id, nodeId, body};
      EditResult result = edit(input);
      // changes is added even when nothing is stored; a no-op edit still answers with its changes
      // member.
      result.answer["changes"] = changesJson(input, result.nodes, result.newStartingFen);
      if (result.changed) {
        // A version is kept before the new tree is written. If the edit drops any node the version
        // is of the BeforeDelete kind, otherwise Daily.
        games::keepVersion(call.conn, access.gameId, call.user.id,
                           games::dropsNodes(game.nodes, result.nodes) ? games::VersionKind::BeforeDelete
                                                                : games::VersionKind::Daily,
                           &game);
        if (result.newStartingFen)
          call.conn.query("UPDATE games SET starting_fen = $2 WHERE id = $1::bigint", {access.gameId, *result.newStartingFen});
        if (result.newStartingComment) {
          call.conn.query("UPDATE games SET starting_comment = $2 WHERE id = $1::bigint",
                      {access.gameId, *result.newStartingComment});
          // The local copy is updated so that replaceTree below writes the new comment, not the
          // one loaded.
          game.startingComment = result.newStartingComment;
        }
        // The tree and start as loaded describe what is stored now. This is passed to replaceTree
        // only while the start stays the same; after a start change nullptr goes instead.
        const games::StoredTree stored{game.nodes, game.startingFen};
        games::replaceTree(call.conn, access.gameId, result.nodes, game.startingComment,
                           result.newStartingFen ? nullptr : &stored);
        countGameAnalysis(call, access.gameId);
      }
      return http::Response::json(200, result.answer);
    });
  } catch (const TreeFailure& failure) {
    // By this point the exception has already left editTransaction, and the failure is turned into
    // its status and localized body.
    return treeFailureResponse(failure.error, call.req.language);
  }
}

// An absent or empty promotion means none (0). Otherwise it must be exactly one lowercase q, r, b
// or n; for example "Q" or "qq" give 400 invalid_move.
char promotionOf(const json::object& body) {
  const auto promotion = optionalString(body, "promotion", "invalid_move");
  if (!promotion || promotion->empty()) return 0;
  if (promotion->size() != 1 || std::string_view("qrbn").find((*promotion)[0]) == std::string_view::npos)
    throw http::ApiError(400, "invalid_move");
  return (*promotion)[0];
}

// The square is required and must be in a1..h8 form. For example "e4" passes, while "E4", "i1",
// "e9" or a missing key all give 400 invalid_move.
std::string squareOf(const json::object& body, const char* key) {
  const auto sq = optionalString(body, key, "invalid_move");
  if (!sq || sq->size() != 2 || (*sq)[0] < 'a' || (*sq)[0] > 'h' || (*sq)[1] < '1' || (*sq)[1] > '8')
    throw http::ApiError(400, "invalid_move");
  return *sq;
}

// Reads true only for a JSON true. A missing key, false, or a non-boolean such as "true" or 1
// reads false without an error.
bool flag(const json::object& body, const char* key) {
  const auto* v = body.if_contains(key);
  return v && v->is_bool() && v->as_bool();
}

// One fresh id is drawn from the node id sequence and handed to the core for a node it may create.
// If the move already exists, created is false and nothing is stored.
EditResult addMoveEdit(EditInput& in) {
  chess::AddMoveRequest request;
  request.parentId = optionalString(in.body, "parentId", "invalid");
  request.from = squareOf(in.body, "from");
  request.to = squareOf(in.body, "to");
  request.promotion = promotionOf(in.body);
  request.duplicate = flag(in.body, "duplicate");
  request.asAnalysis = flag(in.body, "asAnalysis");
  auto out = unwrap(chess::addMove(in.game.nodes, in.game.startingFen, request, games::nodeIds().next(in.conn)));
  // The existing node comes back with its tags, as GET /moves gives it.
  const games::NodeTags tags = out.created ? games::NodeTags{} : tagsOfNodes(in.conn, in.gameId, in.userId, {out.node.id});
  const auto found = tags.find(out.node.id);
  json::object answer = games::addedNodeJson(out, found == tags.end() ? nullptr : &found->second);
  return {std::move(out.nodes), std::move(answer), out.created};
}

// Annotation always counts as a change, so a version is kept and the tree stored even if the patch
// alters nothing.
EditResult annotateEdit(EditInput& in) {
  auto out = unwrap(chess::annotateNode(in.game.nodes, in.nodeId, games::annotatePatchFromJson(in.body)));
  return {std::move(out.nodes), games::outcomeJson(out)};
}

// Deleting drops nodes, so editTree keeps a BeforeDelete version first.
EditResult deleteEdit(EditInput& in) {
  auto out = unwrap(chess::deleteNode(in.game.nodes, in.nodeId));
  return {std::move(out.nodes), games::outcomeJson(out)};
}

// Promoting a line that is already main stores nothing and keeps no version.
EditResult promoteEdit(EditInput& in) {
  auto out = unwrap(chess::promoteNode(in.game.nodes, in.nodeId));
  return {std::move(out.nodes), games::outcomeJson(out), !out.alreadyMain};
}

// Cutting the tree after the node drops nodes, so editTree keeps a BeforeDelete version.
EditResult truncateEdit(EditInput& in) {
  auto out = unwrap(chess::truncateNode(in.game.nodes, in.nodeId));
  return {std::move(out.nodes), games::outcomeJson(out)};
}

// The start the core reports is passed on. When it is set, editTree writes starting_fen and stops
// replaceTree from relying on the tree as loaded.
EditResult truncateBeforeEdit(EditInput& in) {
  auto out = unwrap(chess::truncateNodeBefore(in.game.nodes, in.nodeId));
  EditResult result{std::move(out.nodes), games::outcomeJson(out)};
  result.newStartingFen = out.startingFen;
  return result;
}

// Both squares are read before the core runs. An unchanged replace stores nothing.
EditResult replaceEdit(EditInput& in) {
  const std::string from = squareOf(in.body, "from"), to = squareOf(in.body, "to");
  auto out = unwrap(chess::replaceMove(in.game.nodes, in.game.startingFen, in.nodeId, from, to, promotionOf(in.body)));
  return {std::move(out.nodes), games::outcomeJson(out), !out.unchanged};
}

// Empty letters fall back to W and B.
EditResult clocksToTextEdit(EditInput& in) {
  games::ClockLetters letters = clockLettersMember(in.body);
  if (letters.white.empty()) letters.white = "W";
  if (letters.black.empty()) letters.black = "B";
  // A copy: the tree as loaded is what the stored index rows were made from.
  chess::NodeList nodes = in.game.nodes;
  const int converted = games::clocksToText(nodes, letters);
  // Only a conversion of at least one clock is stored. With 0 converted the answer is
  // {"converted":0} and no version is kept.
  return {std::move(nodes), json::object{{"converted", converted}}, converted > 0};
}

// A game without moves and without players adopts the pasted game's headers as well as its moves.
bool adoptHeaders(db::Connection& conn, const std::string& gameId, bool hadMoves, std::string_view pgn) {
  // Headers are adopted only when the game had no moves before the merge and both players are
  // still "?".
  if (hadMoves) return false;
  // An empty result means the game row is missing, and that is treated as no adoption.
  auto g = conn.query("SELECT white = '?' AND black = '?' FROM games WHERE id = $1::bigint", {gameId});
  if (g.empty() || !g.boolean(0, 0)) return false;
  auto read = chess::readPgnGame(pgn);
  if (!read) return false;
  const games::GameHeaders h = games::headersFromPgn(*read);
  // A pasted game with "?" for both players and no event brings nothing worth adopting, so the
  // stored headers stay.
  if (h.white == "?" && h.black == "?" && !h.event) return false;
  // ECO and opening keep their stored values when the PGN gives none (COALESCE). Every other
  // listed column is overwritten, with null where the PGN lacks the tag.
  conn.query(
      "UPDATE games SET white = $2, black = $3, white_elo = $4::integer, black_elo = $5::integer, event = $6, "
      "site = $7, round = $8, game_date = $9, result = $10, eco = COALESCE($11, eco), opening = COALESCE($12, opening), "
      "time_control = $13, game_type = $14 WHERE id = $1::bigint",
      {gameId, h.white, h.black, h.whiteElo ? std::optional(std::to_string(*h.whiteElo)) : std::nullopt,
       h.blackElo ? std::optional(std::to_string(*h.blackElo)) : std::nullopt, h.event, h.site, h.round, h.gameDate,
       h.result, h.eco, h.opening, h.timeControl, h.gameType});
  return true;
}

EditResult mergeEdit(EditInput& in) {
  // The pgn member is required and must not be empty.
  const auto pgn = optionalString(in.body, "pgn");
  if (!pgn || pgn->empty()) throw http::ApiError(400, "invalid_pgn");
  // Three states: the outer optional is empty when anchorNodeId is absent, the inner one is empty
  // when it is sent as null, and a string names a node.
  std::optional<std::optional<std::string>> anchor;
  if (const auto* a = in.body.if_contains("anchorNodeId")) {
    if (a->is_null())
      anchor = std::optional<std::string>();
    else if (a->is_string())
      anchor = std::optional<std::string>(std::string(a->as_string()));
    else
      throw http::ApiError(400, "invalid");
  }
  // An illegal move is refused and named, unless the user chose to keep the moves before it.
  const auto* keep = in.body.if_contains("keepPartial");
  // keepPartial may be absent, but when sent it must be a boolean.
  if (keep && !keep->is_bool()) throw http::ApiError(400, "invalid");
  // The id generator lambda draws one id from the sequence each time the merge creates a node.
  auto out = unwrap(chess::mergePgn(in.game.nodes, in.game.startingFen, *pgn, anchor,
                                    [&in] { return games::nodeIds().next(in.conn); }, keep && keep->as_bool()));
  EditResult result{std::move(out.nodes), {}};
  result.newStartingFen = out.startingFen;
  // A starting comment from the PGN is taken only when the game has none; an existing one is kept.
  if (!in.game.startingComment && out.startingComment) result.newStartingComment = out.startingComment;
  // Whether the game had moves is judged on the tree before the merge. The header write runs in
  // the same transaction as the tree.
  const bool adopted = adoptHeaders(in.conn, in.gameId, !in.game.nodes.empty(), *pgn);
  result.answer = games::mergeCountsJson(out);
  result.answer["adoptedHeaders"] = adopted;
  return result;
}

// Reader rights suffice. A record missing after the access check gives 404 not_found.
http::Response getGame(Call& call) {
  const GameAccess access = games::requireGameRole(call.conn, call.req.params.at(0), call.user.id, games::Role::Reader);
  auto record = games::loadGameRecord(call.conn, call.user.id, access.gameId);
  if (!record) throw http::ApiError(404, "not_found");
  return http::Response::json(200, *record);
}

http::Response getMoves(Call& call) {
  // The access check, the tree and the caller's tags on its nodes in one round trip: this is the
  // game page's most frequent read.
  static const std::string columns = "t.nodes, " + games::nodeTagsColumn(2);
  const auto read = games::requireGameRoleReading(call.conn, call.req.params.at(0), call.user.id,
                                                  games::Role::Reader, columns,
                                                  "LEFT JOIN game_trees t ON t.game_id = g.id");
  const db::Result& rows = read.row;
  // With no game_trees row, the LEFT JOIN gives null and the answer is an empty list.
  const chess::NodeList nodes = rows.isNull(0, 4) ? chess::NodeList{} : games::decodeTree(rows.bytes(0, 4));
  http::Response res;
  res.body = games::nodesJsonText(nodes, games::nodeTagsFromColumn(rows.optText(0, 5)));
  return res;
}

// These wrappers differ only in their edit and in whether a JSON body is required. Delete,
// promote, truncate and truncate-before read none.
http::Response addMove(Call& call) { return editTree(call, addMoveEdit, true); }
http::Response annotate(Call& call) { return editTree(call, annotateEdit, true); }
http::Response deleteNode(Call& call) { return editTree(call, deleteEdit, false); }
http::Response promote(Call& call) { return editTree(call, promoteEdit, false); }
http::Response truncate(Call& call) { return editTree(call, truncateEdit, false); }
http::Response truncateBefore(Call& call) { return editTree(call, truncateBeforeEdit, false); }
http::Response replace(Call& call) { return editTree(call, replaceEdit, true); }
http::Response clocksToText(Call& call) { return editTree(call, clocksToTextEdit, true); }

http::Response mergePgn(Call& call) { return editTree(call, mergeEdit, true); }

http::Response gamePgnText(Call& call) {
  // Reader rights suffice. When gamePgn yields nothing the answer is 404 not_found.
  const GameAccess access = games::requireGameRole(call.conn, call.req.params.at(0), call.user.id, games::Role::Reader);
  auto pgn = games::gamePgn(call.conn, access.gameId);
  if (!pgn) throw http::ApiError(404, "not_found");
  http::Response res;
  res.contentType = "application/x-chess-pgn; charset=utf-8";
  res.body = std::move(*pgn);
  return res;
}

// Attaching the caller's own move tags to a node of a game they may edit.
std::string requireTagOwned(db::Connection& conn, const std::string& userId, const std::string& tagId) {
  // A malformed id and a tag owned by someone else both give the same 404, and the malformed id
  // never reaches the query.
  if (!games::isId(tagId) || conn.query("SELECT 1 FROM move_tags WHERE id = $1::bigint AND user_id = $2::bigint", {tagId, userId}).empty())
    throw http::ApiError(404, "not_found");
  return tagId;
}

void requireNode(db::Connection& conn, const std::string& gameId, const std::string& nodeId) {
  // Loads the whole tree and scans it, so only a node present now counts.
  const auto nodes = games::loadTree(conn, gameId);
  for (const auto& n : nodes)
    if (n.id == nodeId) return;
  throw http::ApiError(404, "node_not_found");
}

// The checks run in order: tag owned, node in the tree, then insert. ON CONFLICT DO NOTHING makes
// a repeated attach still answer ok. This runs outside the edit transaction and keeps no version.
http::Response addNodeTag(Call& call) {
  const GameAccess access = games::requireGameRole(call.conn, call.req.params.at(0), call.user.id, games::Role::Editor);
  const json::object body = call.body();
  const auto* tag = body.if_contains("tagId");
  // The tag id is read from the body by db::idText. A missing or unusable tagId gives 400 invalid.
  const auto tagText = tag ? db::idText(*tag) : std::nullopt;
  if (!tagText) throw http::ApiError(400, "invalid");
  const std::string& tagId = *tagText;
  requireTagOwned(call.conn, call.user.id, tagId);
  requireNode(call.conn, access.gameId, call.req.params.at(1));
  call.conn.query("INSERT INTO node_tags (game_id, node_id, tag_id) VALUES ($1::bigint, $2::bigint, $3::bigint) "
              "ON CONFLICT DO NOTHING",
              {access.gameId, call.req.params[1], tagId});
  return http::Response::json(200, json::object{{"ok", true}});
}

http::Response removeNodeTag(Call& call) {
  const GameAccess access = games::requireGameRole(call.conn, call.req.params.at(0), call.user.id, games::Role::Editor);
  requireTagOwned(call.conn, call.user.id, call.req.params.at(2));
  // The node is checked only for id form, not against the tree. Removing a tag that is not
  // attached still answers ok.
  if (!games::isId(call.req.params.at(1))) throw http::ApiError(404, "not_found");
  call.conn.query("DELETE FROM node_tags WHERE game_id = $1::bigint AND node_id = $2::bigint AND tag_id = $3::bigint",
              {access.gameId, call.req.params[1], call.req.params[2]});
  return http::Response::json(200, json::object{{"ok", true}});
}

}  // namespace

void registerGameRoutes(http::Router& router, Context& ctx) {
  // Reads and tag attachment need only a signed-in user, while tree edits go through clientEdit.
  router.add("GET", "/api/games/{id}", signedIn(ctx, getGame));
  router.add("GET", "/api/games/{id}/moves", signedIn(ctx, getMoves));
  router.add("GET", "/api/games/{id}/pgn", signedIn(ctx, gamePgnText));
  router.add("POST", "/api/games/{id}/nodes", clientEdit(ctx, addMove));
  router.add("PATCH", "/api/games/{id}/nodes/{node}", clientEdit(ctx, annotate));
  router.add("DELETE", "/api/games/{id}/nodes/{node}", clientEdit(ctx, deleteNode));
  router.add("POST", "/api/games/{id}/nodes/{node}/replace", clientEdit(ctx, replace));
  router.add("POST", "/api/games/{id}/nodes/{node}/promote", clientEdit(ctx, promote));
  router.add("POST", "/api/games/{id}/nodes/{node}/truncate", clientEdit(ctx, truncate));
  router.add("POST", "/api/games/{id}/nodes/{node}/truncate-before", clientEdit(ctx, truncateBefore));
  router.add("POST", "/api/games/{id}/nodes/{node}/tags", signedIn(ctx, addNodeTag));
  router.add("DELETE", "/api/games/{id}/nodes/{node}/tags/{tag}", signedIn(ctx, removeNodeTag));
  router.add("POST", "/api/games/{id}/merge-pgn", clientEdit(ctx, mergePgn));
  router.add("POST", "/api/games/{id}/clocks-to-text", clientEdit(ctx, clocksToText));
}

}  // namespace vesklar::api
