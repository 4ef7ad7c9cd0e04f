// A game shared by link: its editors make, read and stop the link (GET/POST/DELETE /games/{id}/share),
// and anyone holding it reads the game without signing in (GET /shared/{token}, and the picture of the
// position the link was made at). Links live in the cloud: a desktop's server answers 409 not_in_cloud
// and the interface shares the game's cloud copy instead.

#include "api/game_shares.h"

#include <boost/json.hpp>

#include "api/context.h"
#include "api/endpoint.h"
#include "api/images.h"
#include "games/access.h"
#include "games/game_copy.h"
#include "games/node_json.h"
#include "games/tree_store.h"
#include "security/crypto.h"
#include "vesklar/chess/fen.h"

namespace vesklar::api {

namespace json = boost::json;
using games::Role;

namespace {

constexpr std::size_t kImageMaxBytes = 1 << 20;
constexpr std::size_t kTokenChars = 32;  // 128 random bits in hex

json::object linkJson(const Context& ctx, const std::string& token) {
  return {{"token", token}, {"url", ctx.publicUrl + "/shared/" + token}};
}

// A desktop's server keeps no links: 409 before the user is looked at, as the coaching features do.
http::Handler cloudLink(Context& ctx, CallFn fn) {
  auto inner = signedIn(ctx, fn);
  return [&ctx, inner = std::move(inner)](http::Request& req) {
    if (ctx.options.mode != server::Mode::Cloud) throw http::ApiError(409, "not_in_cloud");
    return inner(req);
  };
}

// Editors of a stored game; a kept earlier version cannot be shared (requireGameRole refuses it).
games::GameAccess requireSharer(const Call& call) {
  return games::requireGameRole(call.conn, call.req.params.at(0), call.user.id, Role::Editor);
}

http::Response getShare(Call& call) {
  const auto access = requireSharer(call);
  auto rows = call.conn.query("SELECT token FROM game_shares WHERE game_id = $1::bigint", {access.gameId});
  if (rows.empty()) return http::Response::json(200, json::object{{"token", nullptr}, {"url", nullptr}});
  return http::Response::json(200, linkJson(call.ctx, rows.text(0, 0)));
}

// Makes the link, or keeps the one there: a link once given goes on working. The picture and the
// position are the ones sent last.
http::Response createShare(Call& call) {
  const auto access = requireSharer(call);
  const auto body = call.optionalBody();
  db::Param image, imageType, fen;
  if (const auto sent = optionalString(body, "image", "invalid_image"); sent && !sent->empty()) {
    const Picture picture = readPictureDataUrl(*sent, kImageMaxBytes);
    if (picture.type != "image/png") throw http::ApiError(400, "invalid_image");
    image = byteaParam(picture.bytes);
    imageType = picture.type;
  }
  if (const auto sent = optionalString(body, "fen", "invalid_fen"); sent && !sent->empty()) {
    const std::string complete = chess::completeFen(*sent);
    if (complete.empty() || !chess::validateFen(complete).ok) throw http::ApiError(400, "invalid_fen");
    fen = complete;
  }
  auto rows = call.conn.query(
      "INSERT INTO game_shares (game_id, token, fen, image, created_by) VALUES ($1::bigint, $2, $3, $4::bytea, $5::bigint) "
      "ON CONFLICT (game_id) DO UPDATE SET fen = EXCLUDED.fen, image = EXCLUDED.image, updated_at = now() "
      "RETURNING token",
      {access.gameId, security::randomHex(16), fen, image, call.user.id});
  return http::Response::json(200, linkJson(call.ctx, rows.text(0, 0)));
}

http::Response removeShare(Call& call) {
  const auto access = requireSharer(call);
  call.conn.query("DELETE FROM game_shares WHERE game_id = $1::bigint", {access.gameId});
  return http::Response::json(200, json::object{{"ok", true}});
}

// The game of a link still given, not in the recycle bin; 404 share_not_found otherwise.
struct SharedGame {
  std::string gameId;
  std::optional<std::string> fen;
};
SharedGame sharedGame(db::Connection& conn, const std::string& token) {
  if (token.size() != kTokenChars || token.find_first_not_of("0123456789abcdef") != std::string::npos)
    throw http::ApiError(404, "share_not_found");
  auto rows = conn.query(
      "SELECT s.game_id::text, s.fen FROM game_shares s JOIN games g ON g.id = s.game_id "
      "WHERE s.token = $1 AND g.deleted_at IS NULL",
      {token});
  if (rows.empty()) throw http::ApiError(404, "share_not_found");
  return {rows.text(0, 0), rows.optText(0, 1)};
}

json::value orNull(const std::optional<std::string>& v) { return v ? json::value(*v) : json::value(nullptr); }
json::value orNull(const std::optional<int>& v) { return v ? json::value(*v) : json::value(nullptr); }

// GET /shared/{token}: {game, nodes, fen}; the game's headers only, no owner or collection.
http::Response shared(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const SharedGame share = sharedGame(*conn, req.params.at(0));
  const games::GameHeaders h = games::loadHeaders(*conn, share.gameId);
  json::object game{{"white", h.white},           {"black", h.black},
                    {"whiteElo", orNull(h.whiteElo)}, {"blackElo", orNull(h.blackElo)},
                    {"event", orNull(h.event)},   {"site", orNull(h.site)},
                    {"round", orNull(h.round)},   {"gameDate", orNull(h.gameDate)},
                    {"result", h.result},         {"eco", orNull(h.eco)},
                    {"opening", orNull(h.opening)}, {"variation", orNull(h.variation)},
                    {"annotator", orNull(h.annotator)}, {"timeControl", orNull(h.timeControl)},
                    {"gameType", orNull(h.gameType)}, {"startingFen", orNull(h.startingFen)},
                    {"startingComment", orNull(h.startingComment)}};
  return http::Response::json(200, json::object{{"game", std::move(game)},
                                                {"nodes", games::nodesJson(games::loadTree(*conn, share.gameId))},
                                                {"fen", orNull(share.fen)}});
}

// GET /shared/{token}/image: the picture of the position the link was made at.
http::Response sharedImage(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const SharedGame share = sharedGame(*conn, req.params.at(0));
  auto rows = conn->query("SELECT image FROM game_shares WHERE game_id = $1::bigint AND image IS NOT NULL",
                          {share.gameId});
  if (rows.empty()) throw http::ApiError(404, "not_found");
  http::Response res;
  res.contentType = "image/png";
  res.body = rows.bytes(0, 0);
  return res;
}

}  // namespace

void registerGameShareRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/games/{id}/share", cloudLink(ctx, getShare));
  router.add("POST", "/api/games/{id}/share", cloudLink(ctx, createShare));
  router.add("DELETE", "/api/games/{id}/share", cloudLink(ctx, removeShare));
  router.add("GET", "/api/shared/{token}", endpoint(ctx, shared));
  router.add("GET", "/api/shared/{token}/image", endpoint(ctx, sharedImage));
}

}  // namespace vesklar::api
