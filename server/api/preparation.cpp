// Preparation against an opponent (cloud), over the shared archive and the collections the caller
// reads: who can be prepared, the opponent's games, a summary by colour, the explorer's moves table
// of a position for the opponent's games, and the opponent's lines against the caller's first moves
// (or reply), each marked as covered by the caller's active repertoire or not. The opponent is named by
// `player` names, each standing for the player index's entries with the same words (see opponentOf).

#include <boost/json.hpp>

#include <algorithm>
#include <map>

#include "api/context.h"
#include "api/endpoint.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "games/explorer.h"
#include "games/position_index.h"
#include "players/fide_list.h"
#include "players/player_index.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/position.h"
#include "vesklar/chess/san.h"

namespace vesklar::api {

namespace json = boost::json;
using http::ApiError;

namespace {

constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
constexpr std::size_t kMaxFirstMoves = 10;
constexpr int kMaxOpenings = 20;

struct PrepFilter {
  std::vector<std::string> players;
  std::vector<int> speedCodes;  // the index's codes (0 unknown, 1 bullet ... 5 correspondence)
  std::optional<int> sinceYear;
};

int intParam(const http::Request& req, const char* name, int fallback, int min, int max) {
  const auto v = req.queryParam(name);
  if (!v || v->empty()) return fallback;
  if (v->size() > 9 || v->find_first_not_of("0123456789") != std::string::npos) throw ApiError(400, "invalid_parameter");
  const int n = std::stoi(*v);
  if (n < min || n > max) throw ApiError(400, "invalid_parameter");
  return n;
}

PrepFilter prepFilter(const http::Request& req) {
  PrepFilter f;
  for (auto name : games::repeatedParam(req, "player")) {
    name = db::trim(name);
    if (name.empty()) continue;
    if (db::codePoints(name) > 200) throw ApiError(400, "invalid_parameter");
    f.players.push_back(name);
  }
  if (f.players.empty() || f.players.size() > games::kMaxPlayers) throw ApiError(400, "invalid_parameter");
  if (auto types = req.queryParam("gameTypes"); types && !types->empty()) {
    static const std::map<std::string, int> codes{{"unknown", 0}, {"bullet", 1}, {"blitz", 2}, {"rapid", 3},
                                                  {"classical", 4}, {"correspondence", 5}};
    std::size_t start = 0;
    while (start <= types->size()) {
      std::size_t comma = types->find(',', start);
      if (comma == std::string::npos) comma = types->size();
      auto code = codes.find(types->substr(start, comma - start));
      if (code == codes.end()) throw ApiError(400, "invalid_parameter");
      f.speedCodes.push_back(code->second);
      start = comma + 1;
    }
  }
  if (req.queryParam("sinceYear") && !req.queryParam("sinceYear")->empty())
    f.sinceYear = intParam(req, "sinceYear", 0, 0, 9999);
  return f;
}

std::optional<std::string> colourParam(const http::Request& req, const char* name) {
  auto c = req.queryParam(name);
  if (!c || c->empty() || *c == "any" || *c == "both") return std::nullopt;
  if (*c != "white" && *c != "black") throw ApiError(400, "invalid_parameter");
  return *c;
}

std::vector<std::string> scope(Call& call) {
  const db::Result rows = call.conn.query("SELECT readable_collections($1::bigint) ORDER BY 1", {call.user.id});
  std::vector<std::string> ids;
  for (int i = 0; i < rows.rows(); ++i) ids.push_back(rows.text(i, 0));
  return ids;
}

// The opponent's games as rows (`side`, the colour they had) over `games g`: $1 the user, $2 the
// opponent's entries in the player index, $3 the speed codes, $4 the first year. Found through the
// index's games of each entry, never by reading every game's names: the ids are gathered first, so
// that the games are read by their key even where the planner would rather scan a small table.
std::string opponentGamesSql(const char* column) {
  return std::string("SELECT '") + column + "' AS side, g.* FROM games g WHERE g.id = ANY(ARRAY(SELECT pg.game_id "
         "FROM player_games pg WHERE pg." + column + "_id = ANY($2::bigint[]))) AND g.deleted_at IS NULL "
         "AND g.collection_id IN (SELECT readable_collections($1::bigint)) "
         "AND (cardinality($3::smallint[]) = 0 OR position_speed_code(g.game_type) = ANY($3::smallint[])) "
         "AND ($4::int IS NULL OR position_year(g.game_date) >= $4::int)";
}

// Whom the names given stand for: every entry of the player index whose name has the same words
// ("Roca, Pau", "Pau Roca" and "ROCÀ, pau" are one), an entry merged away leading to the one it went
// into, with the entries the caller's own aliases of them name; and every spelling the games give
// those entries, which the explorer's statistics match.
struct Opponent {
  std::vector<std::string> entries;
  std::vector<std::string> spellings;
};

Opponent opponentOf(Call& call, const PrepFilter& f) {
  players::catchUp(call.conn);
  std::vector<std::string> folded;
  for (const auto& name : f.players) folded.push_back(players::foldedName(name));
  const db::Result entries = call.conn.query(
      "WITH named AS (SELECT DISTINCT coalesce(merged_into, id) AS id FROM player_index "
      "  WHERE words_key = ANY(ARRAY(SELECT player_words_key(n) FROM unnest($1::text[]) n))) "
      "SELECT id FROM named UNION SELECT i.id FROM player_aliases a JOIN player_index i ON i.folded = a.folded "
      "AND i.merged_into IS NULL WHERE a.user_id = $2::bigint AND a.player_id IN (SELECT id FROM named) ORDER BY 1",
      {db::arrayLiteral(folded), call.user.id});
  Opponent o;
  for (int i = 0; i < entries.rows(); ++i) o.entries.push_back(entries.text(i, 0));
  // The names as given come first, so that they are asked even past the explorer's limit.
  o.spellings = f.players;
  const db::Result spellings = call.conn.query(
      "SELECT DISTINCT name FROM player_spellings WHERE player_id = ANY($1::bigint[]) ORDER BY name",
      {db::arrayLiteral(o.entries)});
  for (int i = 0; i < spellings.rows() && o.spellings.size() < games::kMaxPlayers; ++i) {
    const std::string name = spellings.text(i, 0);
    if (std::find(o.spellings.begin(), o.spellings.end(), name) == o.spellings.end()) o.spellings.push_back(name);
  }
  return o;
}

std::vector<db::Param> opponentParams(Call& call, const PrepFilter& f, const Opponent& o) {
  std::vector<std::string> codes;
  for (int c : f.speedCodes) codes.push_back(std::to_string(c));
  return {call.user.id, db::arrayLiteral(o.entries), db::arrayLiteral(codes),
          f.sinceYear ? db::Param(std::to_string(*f.sinceYear)) : db::Param()};
}

std::string opponentGames(const std::optional<std::string>& colour) {
  if (colour) return opponentGamesSql(colour->c_str());
  return opponentGamesSql("white") + " UNION ALL " + opponentGamesSql("black");
}

// The opponent's points and the number of decided games, over rows of opponentGames.
const std::string kPointsAndDecided =
    "sum(CASE WHEN result = '1/2-1/2' THEN 0.5 WHEN (result = '1-0') = (side = 'white') AND result IN ('1-0', '0-1') "
    "THEN 1 ELSE 0 END), count(*) FILTER (WHERE result IN ('1-0', '0-1', '1/2-1/2'))";

// By colour: the games, the opponent's score, the range of their Elo, their openings (by ECO) and the
// speeds they were played at.
http::Response summary(Call& call) {
  const PrepFilter f = prepFilter(call.req);
  const auto params = opponentParams(call, f, opponentOf(call, f));
  // One pass over the opponent's games: the totals by colour (kind 3), by opening (kind 1) and by speed
  // (kind 2), each ordered by games.
  const std::string sql = "WITH o AS (" + opponentGames(std::nullopt) + ") "
      "SELECT side, coalesce(eco, ''), coalesce(game_type, 'unknown'), "
      "  GROUPING(coalesce(eco, ''), coalesce(game_type, 'unknown')), count(*), " + kPointsAndDecided + ", "
      "  min(CASE WHEN side = 'white' THEN white_elo ELSE black_elo END), "
      "  max(CASE WHEN side = 'white' THEN white_elo ELSE black_elo END), mode() WITHIN GROUP (ORDER BY opening) "
      "FROM o GROUP BY GROUPING SETS ((side), (side, coalesce(eco, '')), (side, coalesce(game_type, 'unknown'))) "
      "ORDER BY side, count(*) DESC, 2, 3";
  const db::Result rows = call.conn.query(sql, params);
  enum Kind { kByOpening = 1, kBySpeed = 2, kTotal = 3 };
  auto score = [&](int i) -> json::value {
    const long long n = rows.integer(i, 6);
    return n ? json::value(std::stod(rows.text(i, 5)) / double(n)) : json::value(nullptr);
  };
  json::object answer;
  for (const char* side : {"white", "black"}) {
    json::object s{{"games", 0}, {"score", nullptr}, {"minElo", nullptr}, {"maxElo", nullptr}};
    json::array ecos, types;
    for (int i = 0; i < rows.rows(); ++i) {
      if (rows.text(i, 0) != side) continue;
      switch (rows.integer(i, 3)) {
        case kTotal:
          s = {{"games", rows.integer(i, 4)}, {"score", score(i)},
               {"minElo", db::integerOrNull(rows, i, 7)}, {"maxElo", db::integerOrNull(rows, i, 8)}};
          break;
        case kByOpening:
          if (ecos.size() < kMaxOpenings)
            ecos.push_back(json::object{{"eco", rows.text(i, 1).empty() ? json::value(nullptr) : json::value(rows.text(i, 1))},
                                        {"opening", db::textOrNull(rows, i, 9)},
                                        {"games", rows.integer(i, 4)},
                                        {"score", score(i)}});
          break;
        case kBySpeed:
          types.push_back(json::object{{"gameType", rows.text(i, 2)}, {"games", rows.integer(i, 4)}});
          break;
      }
    }
    s["openings"] = std::move(ecos);
    s["speeds"] = std::move(types);
    answer[side] = std::move(s);
  }
  return http::Response::json(200, json::object{{"players", json::value_from(f.players)}, {"byColor", std::move(answer)}});
}

// The explorer's query for the opponent's games at `fen`, with them on `colour` when given.
games::ExplorerQuery explorerQuery(const std::string& fen, const PrepFilter& f, const Opponent& o,
                                   const std::optional<std::string>& colour) {
  games::ExplorerQuery q;
  const auto key = games::positionKeyOfFen(fen);
  if (!key) throw ApiError(400, "invalid_fen");
  q.fen = chess::completeFen(fen);
  q.key = *key;
  q.players = o.spellings;
  q.playerColor = colour;
  q.sinceYear = f.sinceYear;
  q.speedCodes = f.speedCodes;
  return q;
}

http::Response position(Call& call) {
  const auto fen = call.req.queryParam("fen");
  if (!fen || fen->empty()) throw ApiError(400, "invalid_fen");
  const PrepFilter f = prepFilter(call.req);
  auto q = explorerQuery(*fen, f, opponentOf(call, f), colourParam(call.req, "color"));
  q.limit = intParam(call.req, "limit", 50, 1, 100);
  q.meta = true;
  const auto collections = scope(call);
  json::object answer = games::explorerStats(call.conn, q, collections, call.ctx.options.explorerStoreRows);
  answer["games"] = games::explorerGames(call.conn, q, collections);
  return http::Response::json(200, answer);
}

// The user's active repertoire collections for a colour.
std::vector<std::string> repertoires(Call& call, const std::string& colour) {
  const db::Result rows = call.conn.query(
      "SELECT c.id FROM collections c "
      "LEFT JOIN collection_roles a ON a.collection_id = c.id AND a.user_id = $1::bigint "
      "LEFT JOIN collection_user_state s ON s.collection_id = c.id AND s.user_id = $1::bigint "
      "WHERE (c.owner_id = $1::bigint OR a.user_id IS NOT NULL) AND coalesce(s.is_active, true) "
      "  AND $2::text = ANY(CASE WHEN cardinality(coalesce(s.my_uses, '{}')) > 0 THEN s.my_uses ELSE c.uses END) ORDER BY 1",
      {call.user.id, colour == "white" ? "repertoire_white" : "repertoire_black"});
  std::vector<std::string> ids;
  for (int i = 0; i < rows.rows(); ++i) ids.push_back(rows.text(i, 0));
  return ids;
}

bool covered(Call& call, const std::vector<std::string>& repertoire, const std::string& fen) {
  if (repertoire.empty()) return false;
  const auto key = games::positionKeyOfFen(fen);
  return key && call.conn.query(
                       "SELECT EXISTS (SELECT 1 FROM position_index p WHERE p.position_key = $1::bigint "
                       "AND p.collection_id = ANY($2::bigint[]) AND p.game_id NOT IN (SELECT id FROM games "
                       "WHERE collection_id = ANY($2::bigint[]) AND deleted_at IS NOT NULL))",
                       {*key, db::arrayLiteral(repertoire)})
                    .boolean(0, 0);
}

// A SAN move played from `fen`: the FEN after it, or 400 invalid_move.
std::string play(const std::string& fen, const std::string& san) {
  chess::Position pos;
  if (!pos.setFen(fen)) throw ApiError(400, "invalid_fen");
  const chess::Move m = chess::parseSan(pos, san);
  if (m == chess::Move::none()) throw ApiError(400, "invalid_move");
  pos.doMove(m);
  return pos.fen();
}

// White: the opponent's replies (as Black) to each of my first moves. Black: the opponent's first moves
// (as White) and, with `reply`, their second moves after it. Each line with its games and result, and
// whether my active repertoire of that colour reaches its last position.
http::Response coverage(Call& call) {
  const auto myColour = colourParam(call.req, "myColor");
  if (!myColour) throw ApiError(400, "invalid_parameter");
  const PrepFilter f = prepFilter(call.req);
  const Opponent o = opponentOf(call, f);
  const std::string opponent = *myColour == "white" ? "black" : "white";
  const auto collections = scope(call);
  const auto repertoire = repertoires(call, *myColour);
  json::array lines;
  auto addReplies = [&](const std::vector<std::string>& before, const std::string& fen) {
    const auto stats = games::explorerStats(call.conn, explorerQuery(fen, f, o, opponent), collections, call.ctx.options.explorerStoreRows);
    for (const auto& m : stats.at("nextMoves").as_array()) {
      const std::string san(m.at("san").as_string());
      if (san.empty()) continue;
      json::array moves(before.begin(), before.end());
      moves.push_back(json::value(san));
      const std::string after = play(fen, san);
      lines.push_back(json::object{{"moves", std::move(moves)}, {"fen", after}, {"games", m.at("count")},
                                   {"white", m.at("white")}, {"draws", m.at("draws")}, {"black", m.at("black")},
                                   {"covered", covered(call, repertoire, after)}});
    }
  };
  if (*myColour == "white") {
    const auto first = call.req.queryParam("first");
    if (!first || first->empty()) throw ApiError(400, "invalid_parameter");
    std::vector<std::string> moves;
    std::size_t start = 0;
    while (start <= first->size()) {
      std::size_t comma = first->find(',', start);
      if (comma == std::string::npos) comma = first->size();
      moves.push_back(db::trim(first->substr(start, comma - start)));
      start = comma + 1;
    }
    if (moves.size() > kMaxFirstMoves) throw ApiError(400, "invalid_parameter");
    for (const auto& m : moves) addReplies({m}, play(kStart, m));
  } else if (const auto reply = call.req.queryParam("reply"); reply && !reply->empty()) {
    if (reply->size() > 7 || reply->find_first_not_of("abcdefghKQRBNO12345678x=+#-") != std::string::npos)
      throw ApiError(400, "invalid_move");
    // The opponent's first moves after which my reply is legal, and their moves after it.
    const auto stats = games::explorerStats(call.conn, explorerQuery(kStart, f, o, opponent), collections, call.ctx.options.explorerStoreRows);
    for (const auto& m : stats.at("nextMoves").as_array()) {
      const std::string san(m.at("san").as_string());
      if (san.empty()) continue;
      std::string afterReply;
      try {
        afterReply = play(play(kStart, san), *reply);
      } catch (const ApiError&) {
        continue;
      }
      addReplies({san, *reply}, afterReply);
    }
  } else {
    addReplies({}, kStart);
  }
  return http::Response::json(200, json::object{{"myColor", *myColour}, {"repertoires", repertoire.size()}, {"lines", std::move(lines)}});
}

// The opponent's games, newest first, a page at a time.
http::Response gameList(Call& call) {
  const PrepFilter f = prepFilter(call.req);
  const auto colour = colourParam(call.req, "color");
  const int limit = intParam(call.req, "limit", 50, 1, 200);
  const int page = intParam(call.req, "page", 1, 1, 100000);
  auto params = opponentParams(call, f, opponentOf(call, f));
  const std::string from = opponentGames(colour);
  const std::string sql = "SELECT count(*) FROM (" + from + ") o";
  const long long total = call.conn.query(sql, params).integer(0, 0);
  params.push_back(std::to_string(limit));
  params.push_back(std::to_string((page - 1) * limit));
  const db::Result rows = call.conn.query(
      "SELECT o.side, o.id, o.white, o.black, o.white_elo, o.black_elo, o.result, o.game_date, o.event, o.eco, o.game_type, "
      "c.system_kind IS NOT NULL, c.name FROM (" + from + ") o JOIN collections c ON c.id = o.collection_id "
      "ORDER BY o.game_date DESC NULLS LAST, o.id DESC LIMIT $5::int OFFSET $6::int",
      params);
  return http::Response::json(200, json::object{
      {"total", total}, {"page", page}, {"limit", limit}, {"pages", std::max<long long>(1, (total + limit - 1) / limit)},
      {"games", jsonRows(rows, [](const db::Result& r, int i) {
         return json::object{{"id", (r.boolean(i, 11) ? "orvel:" : "") + r.text(i, 1)},
                             {"color", r.text(i, 0)},       {"white", r.text(i, 2)},
                             {"black", r.text(i, 3)},       {"whiteElo", db::integerOrNull(r, i, 4)},
                             {"blackElo", db::integerOrNull(r, i, 5)}, {"result", r.text(i, 6)},
                             {"gameDate", db::textOrNull(r, i, 7)}, {"event", db::textOrNull(r, i, 8)},
                             {"eco", db::textOrNull(r, i, 9)}, {"gameType", db::textOrNull(r, i, 10)},
                             {"collectionName", r.text(i, 12)}};
       })}});
}

}  // namespace

void registerPreparationRoutes(http::Router& router, Context& ctx) {
  const char* local = "cloud_session";
  router.add("GET", "/api/preparation/summary", cloudOnly(ctx, local, summary));
  router.add("GET", "/api/preparation/position", cloudOnly(ctx, local, position));
  router.add("GET", "/api/preparation/coverage", cloudOnly(ctx, local, coverage));
  router.add("GET", "/api/preparation/games", cloudOnly(ctx, local, gameList));
}

}  // namespace vesklar::api
