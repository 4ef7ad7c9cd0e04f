// Offline work: a collection's games with their trees, page by page, for a client that keeps a copy;
// and the writes such a client sends back, one by one or a game's tree edits several at once. A write
// may come twice (a replay cut after its send, an answer lost on the way): with an edit id its first
// answer is kept and given again, the edit applied once. A replayed write (X-Offline-Replay: 1) never
// lands on a game in the recycle bin.

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <optional>

#include "api/offline.h"

#include "api/context.h"
#include "api/paging.h"
#include "db/sql_text.h"
#include "games/access.h"
#include "games/game_json.h"
#include "games/node_json.h"
#include "games/tree_codec.h"

namespace vesklar::api {

namespace json = boost::json;

namespace {

constexpr int kDefaultPage = 50;  // up to 200, as every list
constexpr std::size_t kBatchEdits = 200;

// 16 to 64 letters, digits, '_' or '-': random enough not to meet another write of the same user,
// short enough to keep.
bool isEditId(std::string_view id) {
  if (id.size() < 16 || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

// Takes the edit id in the open transaction. An id held by a first send still running waits for its
// end: false once it committed (its answer is kept), true if it rolled back. The user's ids past 90
// days go on the way.
bool claimEditId(db::Connection& conn, const std::string& userId, const std::string& editId) {
  return !conn
              .query("WITH expired AS (DELETE FROM client_edits WHERE user_id = $1::bigint "
                     "                   AND created_at < now() - interval '90 days' AND edit_id <> $2) "
                     "INSERT INTO client_edits (user_id, edit_id) VALUES ($1::bigint, $2) "
                     "ON CONFLICT DO NOTHING RETURNING 1",
                     {userId, editId})
              .empty();
}

std::optional<http::Response> keptAnswer(db::Connection& conn, const std::string& userId, const std::string& editId) {
  auto rows = conn.query(
      "SELECT status, content_type, body FROM client_edits WHERE user_id = $1::bigint AND edit_id = $2 "
      "AND status IS NOT NULL",
      {userId, editId});
  if (rows.empty()) return std::nullopt;
  http::Response res;
  res.status = static_cast<int>(rows.integer(0, 0));
  res.contentType = rows.text(0, 1);
  res.body = rows.text(0, 2);
  return res;
}

void keepAnswer(db::Connection& conn, const std::string& userId, const std::string& editId, const http::Response& res) {
  conn.query("UPDATE client_edits SET status = $3::int, content_type = $4, body = $5 "
             "WHERE user_id = $1::bigint AND edit_id = $2",
             {userId, editId, std::to_string(res.status), res.contentType, res.body});
}

// 409 game_deleted when the write names a game in the recycle bin: offline, the user edited a game
// that someone deleted meanwhile, and chooses between restoring it and keeping their version apart.
// A game deleted for good stays 404 (requireGameRole).
void requireNotInBin(Call& call, EditSubject subject) {
  if (subject == EditSubject::Game) {
    const auto access = games::requireGameRole(call.conn, call.req.params.at(0), call.user.id, games::Role::Reader);
    if (access.deleted) throw http::ApiError(409, "game_deleted");
    return;
  }
  const std::string& collectionId = call.req.params.at(0);
  games::requireCollectionRole(call.conn, collectionId, call.user.id, games::Role::Reader);
  const auto ids = idList(call.body(), "gameIds", "invalid_game_ids");
  if (!call.conn
           .query("SELECT 1 FROM games WHERE collection_id = $1::bigint AND id = ANY($2::bigint[]) "
                  "AND deleted_at IS NOT NULL LIMIT 1",
                  {collectionId, db::arrayLiteral(ids)})
           .empty())
    throw http::ApiError(409, "game_deleted");
}

// The write as one transaction that also holds its edit id: a refusal (thrown or answered) rolls all
// of it back, the id too, so the same id may be sent again once the cause is gone.
http::Response runEdit(Call& call, CallFn fn, EditSubject subject, const std::string& editId, bool replay) {
  db::Connection& conn = call.conn;
  const std::string& userId = call.user.id;
  // A kept answer whose row went between the two statements (past 90 days) is taken for a new edit.
  for (int attempt = 0;; ++attempt) {
    conn.query("BEGIN");
    try {
      if (!editId.empty() && !claimEditId(conn, userId, editId)) {
        conn.query("ROLLBACK");
        if (auto kept = keptAnswer(conn, userId, editId)) return std::move(*kept);
        if (attempt == 0) continue;
        throw http::ApiError(500, "internal_error");
      }
      if (replay) requireNotInBin(call, subject);
      http::Response res = fn(call);
      if (res.status >= 400) {
        conn.query("ROLLBACK");
        return res;
      }
      if (!editId.empty()) keepAnswer(conn, userId, editId, res);
      conn.query("COMMIT");
      return res;
    } catch (...) {
      try {
        conn.query("ROLLBACK");
      } catch (...) {
      }
      throw;
    }
  }
}

// GET /offline/collections/{id}/games?limit=&afterId=: the games in id order (those in the recycle bin
// too, with their deletedAt), each as {detail, moves} (the answers of GET /games/{id} and of its
// /moves), the collection's count, and the id to continue after while more remain.
http::Response collectionGames(Call& call) {
  const std::string& collectionId = call.req.params.at(0);
  const long long limit = std::stoll(readListPage(call.req, kDefaultPage).limit);
  const std::string afterId = call.req.queryParam("afterId").value_or("0");
  if (!games::isId(afterId)) throw http::ApiError(400, "invalid_parameter");

  // The tree and its tags first, the record after them.
  static const std::string sql = "SELECT t.nodes, " + games::nodeTagsColumn(1) + ", " + games::gameRecordColumns(1) +
                                 " FROM " + games::kGameRecordJoins +
                                 " LEFT JOIN game_trees t ON t.game_id = g.id "
                                 "WHERE g.collection_id = $2::bigint AND g.id > $3::bigint ORDER BY g.id LIMIT $4::int";
  // One more than asked says whether another page follows.
  auto rows = call.conn.query(sql, {call.user.id, collectionId, afterId, std::to_string(limit + 1)});
  const int count = static_cast<int>(std::min<long long>(rows.rows(), limit));

  std::string out = "{\"games\":[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    out += "{\"detail\":";
    out += json::serialize(games::gameRecordJson(rows, i, 2));
    out += ",\"moves\":";
    const chess::NodeList nodes = rows.isNull(i, 0) ? chess::NodeList{} : games::decodeTree(rows.bytes(i, 0));
    out += games::nodesJsonText(nodes, games::nodeTagsFromColumn(rows.optText(i, 1)));
    out += '}';
  }
  const auto total = call.conn.query("SELECT count(*) FROM games WHERE collection_id = $1::bigint", {collectionId});
  out += "],\"total\":" + total.text(0, 0) + ",\"nextAfterId\":";
  out += rows.rows() > limit ? "\"" + rows.text(count - 1, 2) + "\"" : std::string("null");
  out += '}';
  http::Response res;
  res.body = std::move(out);
  return res;
}


// ---- several tree edits of one game in one request ----

// One edit of a batch as sent: the single route's method, path and body, its edit id, and the
// temporary id of the node it makes (when it adds one), which later edits of the batch may name.
struct BatchEdit {
  std::string editId, method;
  std::string node;  // the path's {node}: a server id or a temporary id of an earlier edit; "" for none
  std::string tail;  // what follows /games/{id} (after /nodes/{node} when there is a node)
  std::optional<std::string> tempId;
  std::optional<json::object> body;
};

bool isNodeRef(std::string_view s) {
  const std::string_view digits = s.starts_with('-') ? s.substr(1) : s;
  return !digits.empty() && digits.size() <= 40 &&
         digits.find_first_not_of("0123456789") == std::string_view::npos && digits.front() != '0';
}

// Only the tree edits the game page (and so an offline client) makes; the path must name the
// batch's game.
void readEditPath(BatchEdit& edit, std::string_view path, const std::string& gameId) {
  const std::string prefix = "/games/" + gameId;
  if (!path.starts_with(prefix)) throw http::ApiError(400, "invalid_edit_batch");
  std::string_view rest = path.substr(prefix.size());
  const bool post = edit.method == "POST";
  if (rest == "/nodes" || rest == "/merge-pgn") {
    if (!post) throw http::ApiError(400, "invalid_edit_batch");
    edit.tail = rest;
    return;
  }
  if (!rest.starts_with("/nodes/")) throw http::ApiError(400, "invalid_edit_batch");
  rest.remove_prefix(7);
  const std::size_t slash = rest.find('/');
  edit.node = rest.substr(0, slash);
  edit.tail = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
  if (!isNodeRef(edit.node)) throw http::ApiError(400, "invalid_edit_batch");
  const bool known = edit.tail.empty() ? edit.method == "PATCH" || edit.method == "DELETE"
                                       : post && (edit.tail == "/promote" || edit.tail == "/truncate" ||
                                                  edit.tail == "/truncate-before" || edit.tail == "/replace");
  if (!known) throw http::ApiError(400, "invalid_edit_batch");
}

// The whole batch is read before anything is applied: a malformed one changes nothing.
std::vector<BatchEdit> readBatch(const json::object& body, const std::string& gameId) {
  const auto* list = body.if_contains("edits");
  if (!list || !list->is_array()) throw http::ApiError(400, "invalid_edit_batch");
  if (list->as_array().size() > kBatchEdits) throw http::ApiError(400, "too_many_edits");
  std::vector<BatchEdit> out;
  for (const auto& item : list->as_array()) {
    if (!item.is_object()) throw http::ApiError(400, "invalid_edit_batch");
    const json::object& o = item.as_object();
    BatchEdit edit;
    const auto* editId = o.if_contains("editId");
    if (!editId || !editId->is_string() || !isEditId(editId->as_string())) throw http::ApiError(400, "invalid_edit_id");
    edit.editId = editId->as_string();
    const auto* method = o.if_contains("method");
    const auto* path = o.if_contains("path");
    if (!method || !method->is_string() || !path || !path->is_string()) throw http::ApiError(400, "invalid_edit_batch");
    edit.method = method->as_string();
    readEditPath(edit, path->as_string(), gameId);
    if (const auto* temp = o.if_contains("tempId"); temp && !temp->is_null()) {
      if (!temp->is_string() || !temp->as_string().starts_with("-") || !isNodeRef(temp->as_string()))
        throw http::ApiError(400, "invalid_edit_batch");
      edit.tempId = std::string(temp->as_string());
    }
    if (const auto* b = o.if_contains("body"); b && !b->is_null()) {
      if (!b->is_object()) throw http::ApiError(400, "invalid_edit_batch");
      edit.body = b->as_object();
    }
    out.push_back(std::move(edit));
  }
  return out;
}

// The node ids an edit names that are temporary ids of earlier edits of the batch, replaced by the
// ids their answers gave. False when one of them has no answer's id (the edit cannot be sent).
bool resolveTemporaryIds(BatchEdit& edit, const std::map<std::string, std::optional<std::string>>& made) {
  auto resolve = [&made](std::string& id) {
    const auto it = made.find(id);
    if (it == made.end()) return true;
    if (!it->second) return false;
    id = *it->second;
    return true;
  };
  if (!resolve(edit.node)) return false;
  if (edit.body)
    for (const char* member : {"parentId", "anchorNodeId", "nodeId"}) {
      auto* v = edit.body->if_contains(member);
      if (!v || !v->is_string()) continue;
      std::string id(v->as_string());
      if (!resolve(id)) return false;
      *v = id;
    }
  return true;
}

std::optional<std::string> answeredNodeId(const http::Response& res) {
  if (res.status >= 300) return std::nullopt;
  boost::system::error_code ec;
  const json::value answer = json::parse(res.body, ec);
  if (ec || !answer.is_object()) return std::nullopt;
  const auto* id = answer.as_object().if_contains("id");
  if (id && id->is_string()) return std::string(id->as_string());
  if (id && id->is_int64()) return std::to_string(id->as_int64());
  return std::nullopt;
}

// POST /offline/games/{id}/edits {edits: [{editId, method, path, body?, tempId?}]}: each edit goes, in
// order, through its own route exactly as if sent alone (its edit id, its transaction, its kept
// answer), so a lost answer is given again the same way whether it comes back alone or in a batch.
// The answer lists each edit's status and body; after the first refusal the rest are not applied
// (notApplied), so the client keeps them queued.
http::Response editBatch(Context& ctx, const http::Router& router, http::Request& req) {
  const std::string gameId = req.params.at(0);
  std::vector<BatchEdit> edits;
  {
    auto conn = ctx.pool.acquire();
    const AuthUser user = requireUser(ctx, *conn, req);
    if (!games::isId(gameId)) throw http::ApiError(404, "game_not_found");
    Call call{ctx, *conn, user, req};
    edits = readBatch(call.body(), gameId);
    // A known first edit is answered before the game is looked at, as it would be alone.
    if (edits.empty() || !keptAnswer(*conn, user.id, edits.front().editId))
      games::requireGameRole(*conn, gameId, user.id, games::Role::Editor);
  }  // each edit takes a connection of its own

  std::map<std::string, std::optional<std::string>> made;  // temporary id -> the id its answer gave
  std::string out = "{\"results\":[";
  bool stopped = false;
  for (std::size_t i = 0; i < edits.size(); ++i) {
    BatchEdit& edit = edits[i];
    if (i) out += ',';
    out += "{\"editId\":" + json::serialize(json::value(edit.editId));
    if (stopped || !resolveTemporaryIds(edit, made)) {
      stopped = true;
      out += ",\"notApplied\":true}";
      continue;
    }
    http::Request single;
    single.method = edit.method;
    single.path = "/api/games/" + gameId + (edit.node.empty() ? edit.tail : "/nodes/" + edit.node + edit.tail);
    single.headers = {{"authorization", req.header("authorization")}, {"x-client-edit-id", edit.editId}};
    if (req.header("x-offline-replay") == "1") single.headers.emplace_back("x-offline-replay", "1");
    if (edit.body) single.body = json::serialize(*edit.body);
    single.peerAddress = req.peerAddress;
    single.language = req.language;
    single.languageSent = req.languageSent;
    const http::Response res = router.dispatch(single);
    if (edit.tempId) made[*edit.tempId] = answeredNodeId(res);
    out += ",\"status\":" + std::to_string(res.status) + ",\"body\":";
    if (res.body.empty())
      out += "null";
    else if (res.contentType.starts_with("application/json"))
      out += res.body;
    else
      out += json::serialize(json::value(res.body));
    out += '}';
    if (res.status >= 300) stopped = true;
  }
  out += "]}";
  http::Response res;
  res.body = std::move(out);
  return res;
}

}  // namespace

http::Handler clientEdit(Context& ctx, CallFn fn, EditSubject subject) {
  return [&ctx, fn, subject](http::Request& req) {
    auto conn = ctx.pool.acquire();
    const AuthUser user = requireUser(ctx, *conn, req);
    Call call{ctx, *conn, user, req};
    const std::string editId = req.header("x-client-edit-id");
    const bool replay = req.header("x-offline-replay") == "1";
    if (editId.empty() && !replay) return fn(call);
    if (!editId.empty() && !isEditId(editId)) throw http::ApiError(400, "invalid_edit_id");
    return runEdit(call, fn, subject, editId, replay);
  };
}

void registerOfflineRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/offline/collections/{id}/games", onCollection(ctx, games::Role::Reader, collectionGames));
  router.add("POST", "/api/offline/games/{id}/edits",
             [&ctx, &router](http::Request& req) { return editBatch(ctx, router, req); });
}

}  // namespace vesklar::api
