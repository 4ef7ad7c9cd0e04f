// Live games of followed players: the mosaic's boards, one board's state and its PGN, read from the
// broadcast rounds this server follows (live/feeds.h).

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "api/administrators.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "db/values.h"
#include "api/identity.h"
#include "cloud/board_relay.h"
#include "cloud/client.h"
#include "http/client.h"
#include "live/feeds.h"

namespace vesklar::api {

namespace json = boost::json;

namespace {

constexpr std::size_t MAX_ENTRIES = 200;
constexpr std::size_t MAX_NAME_CHARS = 80;

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct BoardRef {
  std::string provider;
  std::string sourceId;  // the provider's id of the round
  std::string roundId;   // the round's key among the feeds (live::roundKey)
  int gameIndex = 0;
};

// provider (pgn or lichess), roundId, gameIndex from the path.
BoardRef boardRef(const http::Request& req) {
  const std::string& provider = req.params.at(0);
  const std::string& roundId = req.params.at(1);
  const std::string& index = req.params.at(2);
  const std::string key = live::roundKey(provider, roundId);
  if (key.empty() || index.empty() || index.size() > 9 || index.find_first_not_of("0123456789") != std::string::npos)
    throw http::ApiError(400, "invalid_board_ref");
  return {provider, roundId, key, std::stoi(index)};
}

std::size_t codePoints(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// `players`: names of at most 80 characters; `followed`: {fideId > 0}; 200 entries in all.
std::vector<live::FollowedEntry> followedEntries(const json::object& body) {
  std::vector<live::FollowedEntry> out;
  auto list = [&body](const char* key) -> const json::array* {
    const json::value* v = body.if_contains(key);
    if (!v || v->is_null()) return nullptr;
    if (!v->is_array()) throw http::ApiError(400, "invalid_parameter");
    return &v->as_array();
  };
  if (const json::array* players = list("players")) {
    for (const auto& p : *players) {
      if (!p.is_string() || p.as_string().empty() || codePoints(std::string(p.as_string())) > MAX_NAME_CHARS)
        throw http::ApiError(400, "invalid_parameter");
      std::string text(p.as_string());
      out.push_back({text, 0, text});
    }
  }
  if (const json::array* followed = list("followed")) {
    for (const auto& f : *followed) {
      const json::value* id = f.is_object() ? f.as_object().if_contains("fideId") : nullptr;
      std::int64_t fideId = 0;
      if (id && id->is_int64()) fideId = id->as_int64();
      else if (id && id->is_uint64() && id->as_uint64() < (1ull << 62)) fideId = std::int64_t(id->as_uint64());
      if (fideId <= 0) throw http::ApiError(400, "invalid_parameter");
      out.push_back({"fide:" + std::to_string(fideId), fideId, ""});
    }
  }
  if (out.size() > MAX_ENTRIES) throw http::ApiError(400, "invalid_parameter");
  return out;
}

http::Response boards(Call& call) {
  auto entries = followedEntries(call.optionalBody());
  return http::Response::json(200, call.ctx.feeds.boards(entries, nowMs()));
}

http::Response recent(Call& call) {
  auto entries = followedEntries(call.optionalBody());
  return http::Response::json(200, call.ctx.feeds.recent(entries));
}

http::Response board(Call& call) {
  BoardRef ref = boardRef(call.req);
  auto game = call.ctx.feeds.board(ref.roundId, ref.gameIndex);
  if (!game) throw http::ApiError(404, "board_not_found");
  return http::Response::json(200, json::object{{"game", std::move(*game)}, {"serverNow", nowMs()}});
}

http::Response boardPgn(Call& call) {
  BoardRef ref = boardRef(call.req);
  auto pgn = call.ctx.feeds.boardPgn(ref.roundId, ref.gameIndex);
  if (!pgn) throw http::ApiError(404, "board_not_found");
  return http::Response::json(200, json::object{{"pgn", std::move(*pgn)}});
}

// The stream's address carries the session token (an EventSource sends no headers); it holds no
// connection while it is open.
void authenticateStream(Context& ctx, http::Request& req) {
  const auto token = req.queryParam("token");
  if (!token || token->empty()) throw http::ApiError(401, "missing_token");
  auto conn = ctx.pool.acquire();
  authenticateToken(ctx, *conn, req, *token);
}

http::Response boardStream(Context& ctx, http::Request& req) {
  BoardRef ref = boardRef(req);
  authenticateStream(ctx, req);
  http::Response res;
  res.events = std::make_shared<http::EventStream>();
  if (!ctx.feeds.watch(ref.roundId, ref.gameIndex, res.events)) throw http::ApiError(404, "board_not_found");
  return res;
}

// Players of the followed rounds whose names hold every word of `name` (folded, as the mosaic follows).
http::Response searchPlayers(Call& call) {
  const std::string name = db::trim(call.req.queryParam("name").value_or(""));
  if (codePoints(name) < 2 || codePoints(name) > MAX_NAME_CHARS) throw http::ApiError(400, "invalid_parameter");
  const auto wanted = live::foldedWords(name);
  json::array players;
  for (const auto& p : call.ctx.feeds.players()) {
    const auto words = live::foldedWords(p.name);
    bool all = !wanted.empty();
    for (const auto& w : wanted)
      all = all && std::find(words.begin(), words.end(), w) != words.end();
    if (!all) continue;
    players.push_back(json::object{{"name", p.name},
                                   {"fideId", p.fideId ? json::value(p.fideId) : nullptr},
                                   {"elo", p.elo ? json::value(*p.elo) : nullptr},
                                   {"title", p.title.empty() ? json::value(nullptr) : json::value(p.title)},
                                   {"federation", p.federation.empty() ? json::value(nullptr) : json::value(p.federation)}});
  }
  return http::Response::json(200, json::object{{"players", std::move(players)}});
}

// On a desktop the followed players' games are the cloud's: the local server asks the cloud with the
// cloud session the interface adds (X-Cloud-Token). Without one, or refused by the cloud, the answer is
// 403 (a 401 would end the local session); a cloud away or failing is 503.
http::Response relayedToCloud(Call& call, const std::string& path, const std::optional<json::object>& body) {
  const std::string cloudToken = call.req.header("x-cloud-token");
  if (cloudToken.empty()) throw http::ApiError(403, "cloud_session");
  cloud::CloudAnswer answer;
  try {
    const cloud::CloudClient client;
    answer = body ? client.post(call.ctx.options.cloudUrl, path, *body, cloudToken)
                  : client.get(call.ctx.options.cloudUrl, path, cloudToken);
  } catch (const http::TransportError&) {
    throw http::ApiError(503, "cloud_unreachable");
  }
  if (answer.status == 401) throw http::ApiError(403, "cloud_auth");
  if (answer.unavailable() || answer.body.is_null()) throw http::ApiError(503, "cloud_unreachable");
  return http::Response::json(answer.status, answer.body);
}

// The same route on a desktop: checked here as the cloud checks it, then asked of the cloud.
http::Response relayedBoards(Call& call) {
  const json::object body = call.optionalBody();
  followedEntries(body);
  return relayedToCloud(call, "/directe/boards", body);
}

http::Response relayedRecent(Call& call) {
  const json::object body = call.optionalBody();
  followedEntries(body);
  return relayedToCloud(call, "/directe/recent", body);
}

std::string boardPath(const char* what, const http::Request& req) {
  const BoardRef ref = boardRef(req);
  return std::string("/directe/") + what + "/" + ref.provider + "/" + ref.sourceId + "/" + std::to_string(ref.gameIndex);
}

http::Response relayedBoard(Call& call) { return relayedToCloud(call, boardPath("board", call.req), std::nullopt); }

http::Response relayedBoardPgn(Call& call) {
  return relayedToCloud(call, boardPath("board-pgn", call.req), std::nullopt);
}

// A query value as a URL carries it: unreserved characters as they are, every other byte as %XX.
std::string escapedForUrl(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else out += {'%', kHex[c >> 4], kHex[c & 15]};
  }
  return out;
}

http::Response relayedSearch(Call& call) {
  const std::string name = db::trim(call.req.queryParam("name").value_or(""));
  if (codePoints(name) < 2 || codePoints(name) > MAX_NAME_CHARS) throw http::ApiError(400, "invalid_parameter");
  return relayedToCloud(call, "/directe/search?name=" + escapedForUrl(name), std::nullopt);
}

// A desktop's viewers of a board share one stream from the cloud (cloud/board_relay.h), opened with the
// cloud session the interface adds as `cloudToken`; refusals as for the other relayed routes.
http::Response relayedBoardStream(Context& ctx, cloud::BoardRelay& relay, http::Request& req) {
  const std::string path = boardPath("board-stream", req);
  authenticateStream(ctx, req);
  const std::string cloudToken = req.queryParam("cloudToken").value_or("");
  if (cloudToken.empty()) throw http::ApiError(403, "cloud_session");
  std::string base = ctx.options.cloudUrl;
  while (base.ends_with('/')) base.pop_back();
  if (base.empty()) throw http::ApiError(503, "cloud_unreachable");
  http::Response res;
  res.events = std::make_shared<http::EventStream>();
  const auto opening = relay.watch(base + "/api" + path + "?token=" + escapedForUrl(cloudToken), res.events);
  if (opening.status == 200) return res;
  if (opening.status == 401) throw http::ApiError(403, "cloud_auth");
  if (opening.status == 0 || opening.status >= 500 || opening.code.empty())
    throw http::ApiError(503, "cloud_unreachable");
  throw http::ApiError(opening.status, opening.code);
}

// The rounds this server reads. Administrators add and remove them; those given on the command line
// stay as long as the server runs.
void requireAdmin(Call& call) {
  if (!isSystemAdmin(call.conn, call.user.id)) throw http::ApiError(403, "system_admin_required");
}

json::object feedJson(const live::FeedInfo& f) {
  return {{"roundId", f.roundId},   {"provider", f.provider}, {"url", f.url.empty() ? json::value(nullptr) : json::value(f.url)},
          {"fixed", f.fixed},       {"read", f.everRead},     {"degraded", f.degraded},
          {"games", f.games},       {"reading", f.reading},   {"reads", f.reads}};
}

// `provider` of a feed route: pgn (a file at `url`, the default) or lichess (a round named by its id).
std::string feedProvider(const json::value* given) {
  if (!given || given->is_null()) return "pgn";
  if (given->is_string() && (given->as_string() == "pgn" || given->as_string() == "lichess"))
    return std::string(given->as_string());
  throw http::ApiError(400, "invalid_feed_provider");
}

http::Response listFeeds(Call& call) {
  requireAdmin(call);
  json::array feeds;
  for (const auto& f : call.ctx.feeds.feeds()) feeds.push_back(feedJson(f));
  return http::Response::json(200, json::object{{"feeds", std::move(feeds)}});
}

bool validFeedUrl(const std::string& url) {
  if (url.size() > 2000 || !(url.starts_with("http://") || url.starts_with("https://"))) return false;
  const std::size_t host = url.find("://") + 3;
  if (host >= url.size() || url[host] == '/' || url[host] == ':') return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

http::Response addFeed(Call& call) {
  requireAdmin(call);
  const json::object body = call.body();
  const std::string provider = feedProvider(body.if_contains("provider"));
  const json::value* roundId = body.if_contains("roundId");
  const json::value* url = body.if_contains("url");
  if (!roundId || !roundId->is_string() || !server::validRoundId(std::string(roundId->as_string())))
    throw http::ApiError(400, "invalid_round_id");
  // A Lichess round is read from --lichess-url: an address of its own would be ignored, so it is refused.
  if (provider == "lichess" ? url && !url->is_null()
                            : !url || !url->is_string() || !validFeedUrl(std::string(url->as_string())))
    throw http::ApiError(400, "invalid_feed_url");
  const std::string sourceId(roundId->as_string());
  const std::string id = live::roundKey(provider, sourceId);
  const std::string address = provider == "pgn" ? std::string(url->as_string()) : std::string();
  // The row first: a round id taken by another instance's administrator is refused here too.
  const db::Result inserted = call.conn.query(
      "INSERT INTO broadcast_feeds (round_id, url, added_by) VALUES ($1, $2, $3::bigint) "
      "ON CONFLICT (round_id) DO NOTHING RETURNING round_id",
      {id, address, call.user.id});
  if (inserted.empty()) throw http::ApiError(409, "feed_taken");
  if (!call.ctx.feeds.addRound(id, address)) {
    call.conn.query("DELETE FROM broadcast_feeds WHERE round_id = $1", {id});
    throw http::ApiError(409, "feed_taken");
  }
  return http::Response::json(201, feedJson({sourceId, provider, address, false, false, false, 0, false, 0}));
}

http::Response removeFeed(Call& call) {
  requireAdmin(call);
  const std::string provider = [&] {
    const auto given = call.req.queryParam("provider");
    const json::value v = given ? json::value(*given) : json::value(nullptr);
    return feedProvider(&v);
  }();
  const std::string& sourceId = call.req.params.at(0);
  if (!server::validRoundId(sourceId)) throw http::ApiError(400, "invalid_round_id");
  const std::string id = live::roundKey(provider, sourceId);
  for (const auto& f : call.ctx.feeds.feeds())
    if (f.roundId == sourceId && f.provider == provider && f.fixed) throw http::ApiError(409, "feed_fixed");
  const bool stored = !call.conn.query("DELETE FROM broadcast_feeds WHERE round_id = $1 RETURNING round_id", {id}).empty();
  call.conn.query("DELETE FROM broadcast_games WHERE round_id = $1", {id});
  call.conn.query("DELETE FROM broadcast_standings WHERE round_id = $1", {id});
  const bool read = call.ctx.feeds.removeRound(id);
  if (!stored && !read) throw http::ApiError(404, "feed_not_found");
  return http::Response::noContent();
}

}  // namespace

void registerLiveRoutes(http::Router& router, Context& ctx) {
  const bool desktop = ctx.options.mode == server::Mode::Local;
  router.add("POST", "/api/directe/boards", signedIn(ctx, desktop ? relayedBoards : boards));
  router.add("POST", "/api/directe/recent", signedIn(ctx, desktop ? relayedRecent : recent));
  router.add("GET", "/api/directe/board/{provider}/{roundId}/{gameIndex}", signedIn(ctx, desktop ? relayedBoard : board));
  router.add("GET", "/api/directe/board-pgn/{provider}/{roundId}/{gameIndex}",
             signedIn(ctx, desktop ? relayedBoardPgn : boardPgn));
  router.add("GET", "/api/directe/board-stream/{provider}/{roundId}/{gameIndex}",
             [&ctx, relay = desktop ? std::make_shared<cloud::BoardRelay>() : nullptr](http::Request& req) {
               // The relay lives as long as the route: its readers end when the server's routes go.
               return relay ? relayedBoardStream(ctx, *relay, req) : boardStream(ctx, req);
             });
  router.add("GET", "/api/directe/search", signedIn(ctx, desktop ? relayedSearch : searchPlayers));
  router.add("GET", "/api/directe/feeds", signedIn(ctx, listFeeds));
  router.add("POST", "/api/directe/feeds", signedIn(ctx, addFeed));
  router.add("DELETE", "/api/directe/feeds/{roundId}", signedIn(ctx, removeFeed));
}

}  // namespace vesklar::api
