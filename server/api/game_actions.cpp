// Actions on a game as a whole: its headers, the recycle bin, kept versions, copies into other
// collections, the position sent to a collection, exercises made from a position, and the
// self-review checklist.

#include <algorithm>
#include <cctype>

#include "api/collections.h"
#include "api/context.h"
#include "api/endpoint.h"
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

namespace vesklar::api {

using games::Role;

namespace {

constexpr std::size_t kHeaderChars = 200;
constexpr std::size_t kStartingCommentChars = 20000;
constexpr std::size_t kSelfReviewBytes = 64 * 1024;
constexpr std::size_t kExerciseMaxPlies = 40;

boost::json::object gameRecord(db::Connection& conn, const std::string& userId, const std::string& gameId) {
  auto record = games::loadGameRecord(conn, userId, gameId);
  if (!record) throw http::ApiError(404, "game_not_found");
  return *record;
}

std::vector<std::string> splitDate(const std::string& text) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (c == '.' || c == '-' || c == '/' || std::isspace(static_cast<unsigned char>(c))) {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

bool allQuestionMarks(const std::string& s) { return s.find_first_not_of('?') == std::string::npos; }

// "" for an unknown part, the two-digit text for a number in range, nothing when invalid.
std::optional<std::string> datePart(const std::string& part, int max) {
  if (part.empty() || allQuestionMarks(part)) return std::string("??");
  if (!allDigits(part) || part.size() > 2) return std::nullopt;
  const int value = std::stoi(part);
  if (value < 1 || value > max) return std::nullopt;
  return std::string(value < 10 ? "0" : "") + std::to_string(value);
}

}  // namespace

// A typed date as YYYY.MM.DD with ?? for unknown parts: day-first input is turned around, the month
// and day are checked, a day without a month is refused. "" for an empty text; nothing when invalid.
std::optional<std::string> readGameDate(const std::string& typed) {
  auto parts = splitDate(typed);
  if (parts.empty()) return std::string();
  if (parts.size() > 3) return std::nullopt;
  if (parts.size() >= 2 && parts.back().size() == 4 && allDigits(parts.back()) &&
      !(parts.front().size() == 4 && allDigits(parts.front())))
    std::reverse(parts.begin(), parts.end());
  if (parts[0].size() != 4 || !allDigits(parts[0])) return std::nullopt;
  const std::string month = parts.size() > 1 ? parts[1] : "";
  const std::string day = parts.size() > 2 ? parts[2] : "";
  const auto mm = datePart(month, 12);
  const auto dd = datePart(day, 31);
  if (!mm || !dd) return std::nullopt;
  if (*mm == "??" && *dd != "??") return std::nullopt;
  return parts[0] + "." + *mm + "." + *dd;
}

namespace {

// --- headers -----------------------------------------------------------------------------------------

struct HeaderColumn {
  const char* key;
  const char* column;
  enum Kind { Text, Player, Elo, Result, Date, Eco, Speed, Comment } kind;
};
constexpr HeaderColumn kHeaderColumns[] = {
    {"white", "white", HeaderColumn::Player},         {"black", "black", HeaderColumn::Player},
    {"whiteElo", "white_elo", HeaderColumn::Elo},     {"blackElo", "black_elo", HeaderColumn::Elo},
    {"whiteFideId", "white_fide_id", HeaderColumn::Text}, {"blackFideId", "black_fide_id", HeaderColumn::Text},
    {"event", "event", HeaderColumn::Text},           {"site", "site", HeaderColumn::Text},
    {"round", "round", HeaderColumn::Text},           {"result", "result", HeaderColumn::Result},
    {"gameDate", "game_date", HeaderColumn::Date},    {"eco", "eco", HeaderColumn::Eco},
    {"opening", "opening", HeaderColumn::Text},       {"variation", "variation", HeaderColumn::Text},
    {"annotator", "annotator", HeaderColumn::Text},   {"timeControl", "time_control", HeaderColumn::Text},
    {"gameType", "game_type", HeaderColumn::Speed},   {"startingComment", "starting_comment", HeaderColumn::Comment},
};

// The value to store for one header member of a PATCH body (null clears); 400 with a clear code for
// values that do not fit the column.
db::Param headerValue(const boost::json::object& body, const HeaderColumn& h) {
  const auto& v = body.at(h.key);
  switch (h.kind) {
    case HeaderColumn::Elo: {
      if (v.is_null()) return std::nullopt;
      long long elo = -1;
      if (v.is_int64()) elo = v.as_int64();
      else if (v.is_uint64()) elo = static_cast<long long>(std::min<std::uint64_t>(v.as_uint64(), 99999));
      else if (v.is_double() && v.as_double() == static_cast<double>(static_cast<long long>(v.as_double())))
        elo = static_cast<long long>(v.as_double());
      else if (v.is_string() && allDigits(std::string(v.as_string())) && v.as_string().size() <= 4)
        elo = std::stoll(std::string(v.as_string()));
      else if (v.is_string() && v.as_string().empty())
        return std::nullopt;
      if (elo < 0 || elo > 4000) throw http::ApiError(400, "invalid_elo");
      return std::to_string(elo);
    }
    case HeaderColumn::Comment: {
      auto text = textMember(body, h.key, kStartingCommentChars, "invalid_header");
      return text->empty() ? db::Param() : db::Param(*text);
    }
    default: break;
  }
  auto text = textMember(body, h.key, kHeaderChars, "invalid_header");
  switch (h.kind) {
    case HeaderColumn::Player: return text->empty() ? std::string("?") : *text;
    case HeaderColumn::Result:
      if (text->empty()) return std::string("*");
      if (*text != "1-0" && *text != "0-1" && *text != "1/2-1/2" && *text != "*") throw http::ApiError(400, "invalid_result");
      return *text;
    case HeaderColumn::Date: {
      const auto date = readGameDate(*text);
      if (!date) throw http::ApiError(400, "invalid_date");
      return date->empty() ? db::Param() : db::Param(*date);
    }
    case HeaderColumn::Eco: {
      std::string eco = *text;
      for (auto& c : eco) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (eco.empty()) return std::nullopt;
      if (eco.size() != 3 || eco[0] < 'A' || eco[0] > 'E' || !allDigits(eco.substr(1))) throw http::ApiError(400, "invalid_eco");
      return eco;
    }
    case HeaderColumn::Speed:
      if (text->empty()) return std::nullopt;
      if (*text != "classical" && *text != "rapid" && *text != "blitz" && *text != "bullet" && *text != "correspondence")
        throw http::ApiError(400, "invalid_game_type");
      return *text;
    default: return text->empty() ? db::Param() : db::Param(*text);
  }
}

// Only the members sent are written: a speed (or anything else) the client did not send stays.
http::Response updateHeaders(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const auto access = games::requireGameRole(*conn, req.params[0], user.id, Role::Editor);
  const auto body = parseBody(req);
  std::vector<std::string> sets;
  std::vector<db::Param> params{access.gameId};
  for (const auto& h : kHeaderColumns) {
    if (!body.contains(h.key)) continue;
    params.push_back(headerValue(body, h));
    sets.push_back(std::string(h.column) + " = $" + std::to_string(params.size()) +
                   (h.kind == HeaderColumn::Elo ? "::integer" : ""));
  }
  if (!sets.empty()) {
    db::transaction(*conn, [&] {
      const auto locked = games::lockGame(*conn, access.gameId);
      games::keepVersion(*conn, access.gameId, user.id, games::VersionKind::Daily, &locked);
      std::string sql = "UPDATE games SET updated_at = now()";
      for (const auto& s : sets) sql += ", " + s;
      conn->query(sql + " WHERE id = $1::bigint", params);
      // Players, date and result are part of the game's identity; the starting comment counts as a comment.
      const auto headers = games::loadHeaders(*conn, access.gameId);
      conn->query("UPDATE games SET content_hash = $2, has_comments = $3::boolean WHERE id = $1::bigint",
                  {access.gameId, games::contentHash(headers, locked.nodes),
                   games::treeStats(locked.nodes, headers.startingComment).hasComments ? "true" : "false"});
    });
  }
  return http::Response::json(200, gameRecord(*conn, user.id, access.gameId));
}

// --- recycle bin ---------------------------------------------------------------------------------------

http::Response deleteGame(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  // Kept copies may be removed from a History collection; they cannot be edited.
  const auto access = games::requireGameRole(*conn, req.params[0], user.id, Role::Reader);
  if (access.role < Role::Editor) throw http::ApiError(403, "read_only");
  const bool hard = req.queryParam("hard").value_or("") == "1";
  if (hard)
    conn->query("DELETE FROM games WHERE id = $1::bigint", {access.gameId});
  else
    conn->query("UPDATE games SET deleted_at = coalesce(deleted_at, now()) WHERE id = $1::bigint", {access.gameId});
  return http::Response::json(200, boost::json::object{{"ok", true}, {"hard", hard}});
}

http::Response restoreGame(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const auto access = games::requireGameRole(*conn, req.params[0], user.id, Role::Reader);
  if (access.role < Role::Editor) throw http::ApiError(403, "read_only");
  conn->query("UPDATE games SET deleted_at = NULL WHERE id = $1::bigint", {access.gameId});
  return http::Response::json(200, boost::json::object{{"ok", true}});
}

// --- versions --------------------------------------------------------------------------------------------

http::Response history(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const auto access = games::requireGameRole(*conn, req.params[0], user.id, Role::Reader);
  auto rows = conn->query("SELECT id, copy_id, " + db::isoTime("state_at") +
                              ", kind, ply_count FROM game_versions "
                              "WHERE game_id = $1::bigint AND user_id = $2::bigint ORDER BY created_at DESC, id DESC",
                          {access.gameId, user.id});
  boost::json::array out;
  for (int i = 0; i < rows.rows(); ++i)
    out.push_back(boost::json::object{{"id", rows.text(i, 0)},
                                      {"copyId", rows.text(i, 1)},
                                      {"stateAt", rows.text(i, 2)},
                                      {"kind", rows.text(i, 3)},
                                      {"moveCount", rows.integer(i, 4)}});
  return http::Response::json(200, out);
}

http::Response restoreVersion(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const auto access = games::requireGameRole(*conn, req.params[0], user.id, Role::Editor);
  if (!games::isId(req.params[1])) throw http::ApiError(404, "version_not_found");
  db::transaction(*conn, [&] { games::restoreVersion(*conn, access.gameId, req.params[1], user.id); });
  return http::Response::json(200, gameRecord(*conn, user.id, access.gameId));
}

// --- copies ------------------------------------------------------------------------------------------------

struct CopyAnswer {
  std::string gameId;
  bool already = false;
};

CopyAnswer copyInto(db::Connection& conn, const std::string& gameId, const std::string& target, bool skipDuplicate) {
  if (skipDuplicate)
    if (auto same = games::sameGameIn(conn, gameId, target)) return {*same, true};
  return {db::transaction(conn, [&] { return games::copyGame(conn, gameId, target); }), false};
}

// The routes /games/{id}/…/{collection}: a game the caller may read, into a collection the caller edits.
struct GameIntoCollection {
  AuthUser user;
  games::GameAccess access;
  std::string target;
};

GameIntoCollection requireGameIntoCollection(Context& ctx, db::Connection& conn, http::Request& req) {
  AuthUser user = requireUser(ctx, conn, req);
  auto access = games::requireGameRole(conn, req.params[0], user.id, Role::Reader);
  games::requireCollectionRole(conn, req.params[1], user.id, Role::Editor);
  return {std::move(user), std::move(access), req.params[1]};
}

http::Response copyTo(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const auto [user, access, target] = requireGameIntoCollection(ctx, *conn, req);
  const bool skipDuplicate = req.body.empty() ? false : flagMember(parseBody(req), "skipDuplicate");
  const auto copy = copyInto(*conn, access.gameId, target, skipDuplicate);
  return http::Response::json(200, boost::json::object{{"gameId", copy.gameId},
                                                       {"already", copy.already},
                                                       {"targetId", target},
                                                       {"targetName", collectionName(*conn, target)}});
}

http::Response duplicate(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const auto access = games::requireGameRole(*conn, req.params[0], user.id, Role::Editor);
  const auto copy = copyInto(*conn, access.gameId, access.collectionId, false);
  return http::Response::json(200, boost::json::object{{"gameId", copy.gameId}, {"targetId", access.collectionId}});
}

// Keeps the game among a repertoire's model games: the repertoire given (else the game's own
// collection) names its linked model-games collection, made and linked when it has none.
http::Response saveToModel(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const auto access = games::requireGameRole(*conn, req.params[0], user.id, Role::Reader);
  const auto body = req.body.empty() ? boost::json::object{} : parseBody(req);
  const std::string repertoire =
      body.contains("collectionId") && !body.at("collectionId").is_null() ? idMember(body, "collectionId", "invalid_target")
                                                                          : access.collectionId;
  const auto [target, created] = modelGamesOf(*conn, repertoire, user.id);
  const auto copy = copyInto(*conn, access.gameId, target, true);
  return http::Response::json(200, boost::json::object{{"already", copy.already},
                                                       {"created", created},
                                                       {"targetName", collectionName(*conn, target)},
                                                       {"gameId", copy.gameId},
                                                       {"targetId", target}});
}

// The position of a move (or the start) and the moves entered from there, as a new game.
http::Response sendTo(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const auto [user, access, target] = requireGameIntoCollection(ctx, *conn, req);
  const auto body = parseBody(req);
  const auto nodeId = optionalString(body, "nodeId", "node_not_found");
  games::GameHeaders headers = games::loadHeaders(*conn, access.gameId);
  chess::NodeList nodes = games::loadTree(*conn, access.gameId);
  if (nodeId && !nodeId->empty()) {
    auto node = std::find_if(nodes.begin(), nodes.end(), [&](const chess::Node& n) { return n.id == *nodeId; });
    if (node == nodes.end()) throw http::ApiError(404, "node_not_found");
    const int nextMove = node->isWhiteMove ? node->moveNumber : node->moveNumber + 1;
    const std::string start = chess::fenFourFields(node->fen) + " 0 " + std::to_string(nextMove);
    // The node's continuations become the first moves; their numbers already follow the new start.
    chess::NodeList kept;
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
    chess::recomputeMainLine(kept, std::nullopt, true, false);
    nodes = std::move(kept);
    headers.startingFen = start;
    headers.startingComment.reset();
    headers.result = "*";
  }
  const auto made = db::transaction(*conn, [&] { return games::insertGame(*conn, target, headers, nodes); });
  return http::Response::json(200, boost::json::object{{"gameId", made.gameId}, {"targetId", target}});
}

// --- tournament table --------------------------------------------------------------------------------------

// The table of the game's event: the games of that event in the game's collection.
http::Response tournament(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const auto access = games::requireGameRole(*conn, req.params[0], user.id, Role::Reader);
  auto event = conn->query("SELECT btrim(event), site FROM games WHERE id = $1::bigint", {access.gameId});
  if (event.isNull(0, 0) || event.text(0, 0).empty() || event.text(0, 0) == "?") throw http::ApiError(400, "no_event");
  auto rows = conn->query(
      "SELECT id::text, white, black, result, white_elo, black_elo, round FROM games "
      "WHERE collection_id = $1::bigint AND deleted_at IS NULL AND btrim(event) = $2 "
      "ORDER BY game_date NULLS LAST, NULLIF(substring(round FROM '^[0-9]+'), '')::bigint NULLS LAST, round, id",
      {access.collectionId, event.text(0, 0)});
  std::vector<games::TournamentGame> played;
  const auto optInt = [&](int i, int c) { return rows.isNull(i, c) ? std::nullopt : std::optional<int>(rows.integer(i, c)); };
  for (int i = 0; i < rows.rows(); ++i)
    played.push_back({rows.text(i, 0), rows.text(i, 1), rows.text(i, 2), rows.text(i, 3), optInt(i, 4), optInt(i, 5),
                      rows.optText(i, 6)});
  boost::json::array players;
  for (const auto& p : games::tournamentTable(played)) {
    boost::json::array results;
    for (const auto& r : p.results)
      results.push_back(boost::json::object{
          {"opponent", r.opponent},
          {"color", r.white ? "white" : "black"},
          {"score", r.score ? boost::json::value(*r.score) : boost::json::value(nullptr)},
          {"gameId", r.gameId},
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
  return http::Response::json(200, boost::json::object{
                                       {"event", event.text(0, 0)},
                                       {"site", event.isNull(0, 1) ? boost::json::value(nullptr) : boost::json::value(event.text(0, 1))},
                                       {"collectionId", access.collectionId},
                                       {"games", rows.rows()},
                                       {"players", std::move(players)}});
}

// --- exercises --------------------------------------------------------------------------------------------

// The solution's UCI moves from the position as a main line of node records.
chess::NodeList solutionLine(const std::string& fen, const boost::json::array& moves) {
  chess::NodeList nodes;
  std::optional<std::string> parent;
  for (const auto& m : moves) {
    if (!m.is_string() || m.as_string().size() < 4 || m.as_string().size() > 5) throw http::ApiError(400, "invalid_moves");
    const std::string uci(m.as_string());
    auto added = chess::addMove(nodes, fen,
                                chess::AddMoveRequest{parent, uci.substr(0, 2), uci.substr(2, 2),
                                                      uci.size() == 5 ? uci[4] : char(0), false, false},
                                std::to_string(nodes.size() + 1));
    if (!added.ok() || !added.value->created) throw http::ApiError(400, "invalid_moves");
    parent = added.value->node.id;
    nodes = std::move(added.value->nodes);
  }
  return nodes;
}

const std::vector<std::string> kExerciseCategories = {"tactics", "calculation", "strategy", "endgames"};

http::Response toExercise(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const auto body = parseBody(req);
  std::string fen;
  games::GameHeaders headers;
  if (req.params[0] == "position") {
    fen = optionalString(body, "fen", "invalid_fen").value_or("");
  } else {
    const auto access = games::requireGameRole(*conn, req.params[0], user.id, Role::Reader);
    const auto nodeId = optionalString(body, "nodeId", "node_not_found");
    const auto source = games::loadHeaders(*conn, access.gameId);
    headers.white = source.white;
    headers.black = source.black;
    headers.event = source.event;
    headers.gameDate = source.gameDate;
    if (nodeId && !nodeId->empty()) {
      const auto nodes = games::loadTree(*conn, access.gameId);
      auto node = std::find_if(nodes.begin(), nodes.end(), [&](const chess::Node& n) { return n.id == *nodeId; });
      if (node == nodes.end()) throw http::ApiError(404, "node_not_found");
      fen = chess::fenFourFields(node->fen) + " 0 " + std::to_string(node->isWhiteMove ? node->moveNumber : node->moveNumber + 1);
    } else {
      fen = source.startingFen.value_or(std::string(chess::START_FEN));
    }
  }
  fen = chess::normaliseStartFen(chess::completeFen(fen));
  if (fen.empty() || !chess::validateFen(fen).ok) throw http::ApiError(400, "invalid_fen");
  const auto* moves = body.if_contains("moves");
  if (!moves || !moves->is_array() || moves->as_array().empty() || moves->as_array().size() > kExerciseMaxPlies)
    throw http::ApiError(400, "invalid_moves");
  chess::NodeList line = solutionLine(fen, moves->as_array());
  if (auto comment = textMember(body, "comment", 2000, "invalid_header"); comment && !comment->empty())
    line.front().commentBefore = *comment;
  if (auto annotator = textMember(body, "annotator", kHeaderChars, "invalid_header"); annotator && !annotator->empty())
    headers.annotator = *annotator;
  headers.startingFen = fen;

  const std::string& targetParam = req.params[1];
  std::string target;
  bool createdCollection = false;
  if (targetParam == "new") {
    const auto* fresh = body.if_contains("newCollection");
    if (!fresh || !fresh->is_object()) throw http::ApiError(400, "invalid_collection_name");
    const std::string name = collectionNameMember(fresh->as_object(), "name");
    const std::string category = optionalString(fresh->as_object(), "category", "invalid_category").value_or("tactics");
    if (std::find(kExerciseCategories.begin(), kExerciseCategories.end(), category) == kExerciseCategories.end())
      throw http::ApiError(400, "invalid_category");
    target = db::transaction(*conn, [&] { return createCollection(*conn, user.id, name, {category}); });
    createdCollection = true;
  } else {
    games::requireCollectionRole(*conn, targetParam, user.id, Role::Editor);
    if (!games::collectionKind(*conn, targetParam, user.id).category) throw http::ApiError(400, "not_exercise_collection");
    target = targetParam;
  }
  std::string gameId;
  bool already = false;
  if (auto existing = games::gameStartingAt(*conn, target, fen)) {
    gameId = *existing;
    already = true;
  } else {
    gameId = db::transaction(*conn, [&] { return games::insertGame(*conn, target, headers, line).gameId; });
  }
  return http::Response::json(200, boost::json::object{{"gameId", gameId},
                                                       {"targetId", target},
                                                       {"targetName", collectionName(*conn, target)},
                                                       {"createdCollection", createdCollection},
                                                       {"already", already}});
}

// --- self-review --------------------------------------------------------------------------------------------

// Empty members and empty answers are dropped, so the stored record is the one the client shows.
boost::json::object cleanAnswers(const boost::json::value& value) {
  if (!value.is_object()) throw http::ApiError(400, "invalid_self_review");
  boost::json::object out;
  for (const auto& [item, answer] : value.as_object()) {
    if (item.size() > 80 || !answer.is_object()) throw http::ApiError(400, "invalid_self_review");
    boost::json::object kept;
    for (const auto& [key, member] : answer.as_object()) {
      if (key == "text" || key == "choice") {
        if (!member.is_string()) throw http::ApiError(400, "invalid_self_review");
        if (!member.as_string().empty()) kept[key] = member;
      } else if (key == "done") {
        if (!member.is_bool()) throw http::ApiError(400, "invalid_self_review");
        if (member.as_bool()) kept[key] = true;
      } else if (key == "choices") {
        if (!member.is_array()) throw http::ApiError(400, "invalid_self_review");
        for (const auto& c : member.as_array())
          if (!c.is_string()) throw http::ApiError(400, "invalid_self_review");
        if (!member.as_array().empty()) kept[key] = member;
      } else {
        throw http::ApiError(400, "invalid_self_review");
      }
    }
    if (!kept.empty()) out[item] = std::move(kept);
  }
  return out;
}

boost::json::object selfReviewJson(db::Connection& conn, const std::string& gameId, const std::string& userId) {
  auto rows = conn.query("SELECT answers::text, " + db::isoTime("completed_at") +
                             " FROM self_reviews WHERE game_id = $1::bigint AND user_id = $2::bigint",
                         {gameId, userId});
  if (rows.empty()) return {{"answers", boost::json::object{}}, {"completedAt", nullptr}};
  return {{"answers", boost::json::parse(rows.text(0, 0))},
          {"completedAt", rows.isNull(0, 1) ? boost::json::value(nullptr) : boost::json::value(rows.text(0, 1))}};
}

http::Response getSelfReview(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const auto access = games::requireGameRole(*conn, req.params[0], user.id, Role::Reader);
  return http::Response::json(200, selfReviewJson(*conn, access.gameId, user.id));
}

// The review is the user's own reflection, so reading the game is enough to keep one.
http::Response saveSelfReview(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const auto access = games::requireGameRole(*conn, req.params[0], user.id, Role::Reader);
  if (access.inHistory) throw http::ApiError(403, "snapshot_read_only");
  if (req.body.size() > kSelfReviewBytes) throw http::ApiError(413, "payload_too_large");
  const auto body = parseBody(req);
  const auto answers = cleanAnswers(body.contains("answers") ? body.at("answers") : boost::json::value(boost::json::object{}));
  const bool completed = flagMember(body, "completed");
  conn->query(
      "INSERT INTO self_reviews (game_id, user_id, answers, completed_at) "
      "VALUES ($1::bigint, $2::bigint, $3::jsonb, CASE WHEN $4::boolean THEN now() END) "
      "ON CONFLICT (game_id, user_id) DO UPDATE SET answers = EXCLUDED.answers, updated_at = now(), "
      " completed_at = CASE WHEN $4::boolean THEN coalesce(self_reviews.completed_at, now()) END",
      {access.gameId, user.id, boost::json::serialize(answers), completed ? "true" : "false"});
  return http::Response::json(200, selfReviewJson(*conn, access.gameId, user.id));
}

}  // namespace

void registerGameActionRoutes(http::Router& router, Context& ctx) {
  router.add("PATCH", "/api/games/{id}", endpoint(ctx, updateHeaders));
  router.add("DELETE", "/api/games/{id}", endpoint(ctx, deleteGame));
  router.add("POST", "/api/games/{id}/restore", endpoint(ctx, restoreGame));
  router.add("GET", "/api/games/{id}/history", endpoint(ctx, history));
  router.add("POST", "/api/games/{id}/history/{version}/restore", endpoint(ctx, restoreVersion));
  router.add("POST", "/api/games/{id}/copy-to/{target}", endpoint(ctx, copyTo));
  router.add("POST", "/api/games/{id}/duplicate", endpoint(ctx, duplicate));
  router.add("POST", "/api/games/{id}/save-to-model", endpoint(ctx, saveToModel));
  router.add("GET", "/api/games/{id}/tournament", endpoint(ctx, tournament));
  router.add("POST", "/api/games/{id}/send-to/{target}", endpoint(ctx, sendTo));
  router.add("POST", "/api/games/{id}/to-exercise/{target}", endpoint(ctx, toExercise));
  router.add("GET", "/api/games/{id}/self-review", endpoint(ctx, getSelfReview));
  router.add("PUT", "/api/games/{id}/self-review", endpoint(ctx, saveSelfReview));
}

}  // namespace vesklar::api
