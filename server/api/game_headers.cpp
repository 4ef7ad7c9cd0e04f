// A game's headers: the tags, the date as typed, the starting comment.
#include "api/game_headers.h"

#include <algorithm>
#include <cctype>

#include "api/collections.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "api/training.h"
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

namespace vesklar::api {

using games::Role;

boost::json::object gameRecord(db::Connection& conn, const std::string& userId, const std::string& gameId) {
  auto record = games::loadGameRecord(conn, userId, gameId);
  if (!record) throw http::ApiError(404, "game_not_found");
  return *record;
}

namespace {

constexpr std::size_t kStartingCommentChars = 20000;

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
http::Response updateHeaders(Call& call) {
  const auto access = games::requireGameRole(call.conn, call.req.params[0], call.user.id, Role::Editor);
  const auto body = call.body();
  std::vector<std::string> sets;
  std::vector<db::Param> params{access.gameId};
  for (const auto& h : kHeaderColumns) {
    if (!body.contains(h.key)) continue;
    params.push_back(headerValue(body, h));
    sets.push_back(std::string(h.column) + " = $" + std::to_string(params.size()) +
                   (h.kind == HeaderColumn::Elo ? "::integer" : ""));
  }
  if (!sets.empty()) {
    db::transaction(call.conn, [&] {
      const auto locked = games::lockGame(call.conn, access.gameId);
      games::keepVersion(call.conn, access.gameId, call.user.id, games::VersionKind::Daily, &locked);
      std::string sql = "UPDATE games SET updated_at = now()";
      for (const auto& s : sets) sql += ", " + s;
      call.conn.query(sql + " WHERE id = $1::bigint", params);
      // Players, date and result are part of the game's identity; the starting comment counts as a comment.
      const auto headers = games::loadHeaders(call.conn, access.gameId);
      call.conn.query("UPDATE games SET content_hash = $2, has_comments = $3::boolean WHERE id = $1::bigint",
                  {access.gameId, games::contentHash(headers, locked.nodes),
                   games::treeStats(locked.nodes, headers.startingComment).hasComments ? "true" : "false"});
      countGameAnalysis(call, access.gameId);
    });
  }
  return http::Response::json(200, gameRecord(call.conn, call.user.id, access.gameId));
}

}  // namespace

void registerGameHeaderRoutes(http::Router& router, Context& ctx) {
  router.add("PATCH", "/api/games/{id}", signedIn(ctx, updateHeaders));
}

}  // namespace vesklar::api
