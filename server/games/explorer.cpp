/*
 * Turns explorer requests into an ExplorerQuery, finds the collections a user may read, and
 * answers position statistics, a paged game list and a repertoire listing as boost::json values.
 * Callers parse with parseExplorerQuery, resolve scope with scopeCollections, then pass both to
 * explorerStats or explorerGames; explorerRepertoire checks its FEN itself and finds its own
 * collections. Statistics merge per-collection stored counts (position_moves) with live
 * aggregation over position_index, and may store a position once it has been read often enough.
 * Each SQL filter comes from indexFilter, whose placeholders $1 and $2 are always the position key
 * and the collection array. Move codes from the index become SAN or UCI text against the queried
 * FEN.
 */
#include "games/explorer.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"
#include "games/position_index.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/position.h"
#include "vesklar/chess/san.h"

namespace vesklar::games {

namespace json = boost::json;

namespace {

// Candidates per move and speed class for the three strongest distinct players (as many as the
// stored counts keep: both answer alike).
constexpr std::size_t kPlayerCandidates = 12;
// Number of distinct player names each list shows, and how many candidates per list are read by id
// in the first batch.
constexpr std::size_t kTopPlayers = 3;
// Featured games kept per move, both in the SQL ranking and after merging.
constexpr int kTopGames = 5;
// Length checks multiply this by four and compare bytes, so a player name or search text over 320
// bytes is refused.
constexpr std::size_t kMaxPlayerChars = 80;
// Games listed per collection in the repertoire answer (gameCount has them all).
constexpr int kRepertoireGames = 100;

// An empty value counts as absent, so "name=" behaves as if the parameter were not sent.
std::optional<std::string> nonEmpty(const http::Request& req, std::string_view name) {
  auto text = req.queryParam(name);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// The parameter must be present, because the optional is dereferenced unchecked; callers go
// through optionalInteger. Only digits and '-' are allowed, at most 12 characters. For example
// "1-2" makes stoll stop after "1", so used is 1, not 3, and the value is refused. A lone "-"
// makes stoll throw, and that becomes a ParameterError too.
long long integerParam(const http::Request& req, std::string_view name, long long low, long long high) {
  const auto text = *req.queryParam(name);
  if (text.empty() || text.size() > 12 || text.find_first_not_of("-0123456789") != std::string::npos)
    throw ParameterError(std::string(name));
  long long value = 0;
  try {
    std::size_t used = 0;
    value = std::stoll(text, &used);
    if (used != text.size()) throw ParameterError(std::string(name));
  } catch (const std::logic_error&) {
    throw ParameterError(std::string(name));
  }
  // Bounds are inclusive at both ends.
  if (value < low || value > high) throw ParameterError(std::string(name));
  return value;
}

std::optional<long long> optionalInteger(const http::Request& req, std::string_view name, long long low,
                                         long long high) {
  // The nonEmpty check is what makes the unchecked dereference in integerParam sound.
  if (!nonEmpty(req, name)) return std::nullopt;
  return integerParam(req, name, low, high);
}

bool flagParam(const http::Request& req, std::string_view name) {
  auto text = req.queryParam(name);
  // Absent, empty, "false" and "0" all give false; "true" and "1" give true; any other text, such
  // as "yes", is an error.
  if (!text || text->empty() || *text == "false" || *text == "0") return false;
  if (*text == "true" || *text == "1") return true;
  throw ParameterError(std::string(name));
}

// The parameter must be present; both callers test nonEmpty first.
std::string colourParam(const http::Request& req, std::string_view name) {
  auto text = *req.queryParam(name);
  if (text != "white" && text != "black") throw ParameterError(std::string(name));
  return text;
}

}  // namespace

// http::Request reads the first value only.
std::vector<std::string> repeatedParam(const http::Request& req, std::string_view name) {
  // Walks the raw query string pair by pair, split at '&' and then at the first '='. Both halves
  // are percent-decoded, so "player=a&player=b%20c" gives {"a", "b c"}. A pair without '=', such
  // as an empty one between "&&", is skipped.
  std::vector<std::string> values;
  std::string_view rest = req.query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    // With no '&' left, rest becomes empty and the loop ends after this pair.
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && http::percentDecode(pair.substr(0, eq)) == name)
      values.push_back(http::percentDecode(pair.substr(eq + 1)));
  }
  return values;
}

namespace {

// Without the white space around it.
std::string trimmed(const std::string& text) {
  // Empty or all-whitespace text gives an empty string.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Maps a public sort name to its GameSort and to the fixed SQL expression placed in ORDER BY. Name
// columns go through lower() so their order ignores case.
struct SortColumn {
  const char* name;
  GameSort sort;
  const char* expression;  // over games g
};
constexpr SortColumn kSorts[] = {
    {"date", GameSort::Date, "g.game_date"},          {"white", GameSort::White, "lower(g.white)"},
    {"black", GameSort::Black, "lower(g.black)"},     {"whiteElo", GameSort::WhiteElo, "g.white_elo"},
    {"blackElo", GameSort::BlackElo, "g.black_elo"},  {"result", GameSort::Result, "g.result"},
    {"event", GameSort::Event, "lower(g.event)"},
};

// Any sort missing from kSorts falls back to the date column.
const char* sortExpression(GameSort sort) {
  for (const auto& s : kSorts)
    if (s.sort == sort) return s.expression;
  return "g.game_date";
}

}  // namespace

// With gameList false, only the shared filters are read, and move, paging, meta and sort keep
// their defaults. The FEN must yield a position key; the completed FEN is what later SAN
// conversion and side-to-move checks use.
ExplorerQuery parseExplorerQuery(const http::Request& req, bool gameList) {
  ExplorerQuery q;
  const auto fen = nonEmpty(req, "fen");
  if (!fen) throw ParameterError("fen", "invalid_fen");
  const auto key = positionKeyOfFen(*fen);
  if (!key) throw ParameterError("fen", "invalid_fen");
  q.fen = chess::completeFen(*fen);
  q.key = *key;

  q.referenceOnly = flagParam(req, "referenceOnly");
  q.myGames = flagParam(req, "myGames");
  // Comma-separated ids are trimmed, and empty or repeated ones dropped in first-seen order, so
  // "5, 7,,5" gives {"5", "7"}. A list that ends up empty, such as ",", or longer than
  // kMaxScopeIds is refused.
  if (auto ids = nonEmpty(req, "databaseIds")) {
    std::set<std::string> seen;
    std::size_t start = 0;
    // Using <= lets the segment after the last comma be read; start becomes size()+1 and the loop
    // stops.
    while (start <= ids->size()) {
      auto comma = ids->find(',', start);
      if (comma == std::string::npos) comma = ids->size();
      const std::string id = trimmed(ids->substr(start, comma - start));
      if (!id.empty() && seen.insert(id).second) q.databaseIds.push_back(id);
      start = comma + 1;
    }
    if (q.databaseIds.empty() || q.databaseIds.size() > kMaxScopeIds) throw ParameterError("databaseIds");
  }
  // At most one scope choice is allowed among referenceOnly, myGames and explicit ids; a conflict
  // is reported under databaseIds.
  if (int(q.referenceOnly) + int(q.myGames) + int(!q.databaseIds.empty()) > 1) throw ParameterError("databaseIds");

  // Blank names are skipped, and the count limit is checked only after all names are collected.
  for (auto& name : repeatedParam(req, "player")) {
    name = trimmed(name);
    if (name.empty()) continue;
    if (name.size() > kMaxPlayerChars * 4) throw ParameterError("player");
    q.players.push_back(name);
  }
  if (q.players.size() > kMaxPlayers) throw ParameterError("player");
  if (nonEmpty(req, "playerColor")) q.playerColor = colourParam(req, "playerColor");
  // minElo 0 is accepted but sets no filter, the same as leaving it out.
  if (auto year = optionalInteger(req, "sinceYear", 0, 9999)) q.sinceYear = static_cast<int>(*year);
  if (auto elo = optionalInteger(req, "minElo", 0, 4000); elo && *elo > 0) q.minElo = static_cast<int>(*elo);

  // Only "classical" and the two orders of "rapid,blitz" are accepted.
  if (auto type = nonEmpty(req, "gameType")) {
    if (*type == "classical") q.speed = SpeedClass::Classical;
    else if (*type == "rapid,blitz" || *type == "blitz,rapid") q.speed = SpeedClass::RapidBlitz;
    else throw ParameterError("gameType");
  }
  q.anyLine = flagParam(req, "anyLine");
  if (auto search = nonEmpty(req, "playerSearch")) {
    std::string text = trimmed(*search);
    if (text.size() > kMaxPlayerChars * 4) throw ParameterError("playerSearch");
    // The text is stored after db::likeEscaped; indexFilter later wraps it in '%' for a substring
    // match.
    if (!text.empty()) q.playerSearch = db::likeEscaped(text);
  }
  if (nonEmpty(req, "playerSearchColor")) q.playerSearchColor = colourParam(req, "playerSearchColor");

  // Statistics requests stop here.
  if (!gameList) return q;
  if (auto move = nonEmpty(req, "move")) {
    // Text longer than five characters is refused before indexMoveCode sees it; "e7e8q" is the
    // longest UCI form.
    auto code = move->size() <= 5 ? indexMoveCode(*move) : std::nullopt;
    if (!code) throw ParameterError("move");
    q.move = *code;
  }
  // offset may equal kGamesCap; explorerGames then clips the limit to zero.
  if (auto offset = optionalInteger(req, "offset", 0, kGamesCap)) q.offset = *offset;
  if (auto limit = optionalInteger(req, "limit", 1, 100)) q.limit = *limit;
  q.meta = flagParam(req, "meta");
  if (auto sort = nonEmpty(req, "sort")) {
    // Sort names match exactly and are case-sensitive.
    const auto* found = std::find_if(std::begin(kSorts), std::end(kSorts), [&](const SortColumn& s) { return *sort == s.name; });
    if (found == std::end(kSorts)) throw ParameterError("sort");
    q.sort = found->sort;
  }
  if (auto dir = nonEmpty(req, "dir")) {
    if (*dir != "asc" && *dir != "desc") throw ParameterError("dir");
    q.ascending = *dir == "asc";
  }
  return q;
}

// Explicit ids are each checked by requireCollectionRole for Reader and then returned in request
// order. Otherwise the statement below picks the user's collections.
std::vector<std::string> scopeCollections(db::Connection& conn, const ExplorerQuery& q, const std::string& userId) {
  if (!q.databaseIds.empty()) {
    for (const auto& id : q.databaseIds) requireCollectionRole(conn, id, userId, Role::Reader);
    return q.databaseIds;
  }
  // The user's active collections (the active zone) with the use asked for, own uses before defined ones;
  // the reference scope reads the shared archive too (games/archive.h), in the same statement.
  const std::string use = q.myGames ? "my_games" : "reference";
  // A collection counts if the user owns it or has a role row. It drops out only when a state row
  // sets is_active false. A non-empty personal my_uses list replaces the collection's own uses.
  // UNION removes duplicate ids and sorts the result by its single column.
  auto rows = conn.query(
      "SELECT c.id FROM collections c "
      "LEFT JOIN collection_roles a ON a.collection_id = c.id AND a.user_id = $1::bigint "
      "LEFT JOIN collection_user_state s ON s.collection_id = c.id AND s.user_id = $1::bigint "
      "WHERE (c.owner_id = $1::bigint OR a.user_id IS NOT NULL) AND coalesce(s.is_active, true) "
      "  AND $2::text = ANY(CASE WHEN cardinality(coalesce(s.my_uses, '{}')) > 0 THEN s.my_uses ELSE c.uses END) "
      "UNION SELECT id FROM collections WHERE $2::text = 'reference' AND system_kind = 'archive' "
      "ORDER BY 1",
      {userId, use});
  std::vector<std::string> ids;
  for (int i = 0; i < rows.rows(); ++i) ids.push_back(rows.text(i, 0));
  return ids;
}

// Gives an empty string when the FEN does not load or the move cannot be applied. Code 0 gives
// "--", or an empty string when the side to move is in check.
std::string sanOfMoveCode(const std::string& fen, int code) {
  chess::Position pos;
  if (!pos.setFen(chess::completeFen(fen))) return {};
  const std::string uci = indexMoveUci(code);
  if (code == 0) return pos.inCheck() ? std::string() : "--";
  chess::Move m = chess::parseUci(pos, uci);
  // The key's FEN has no en passant square, so a capture like e5d6 fails until field 3 is set to
  // the target square "d6" and the move is parsed again.
  if (m == chess::Move::none()) {
    // A pawn taking diagonally onto an empty square: en passant, the square left out of the key.
    const std::string full = chess::completeFen(fen);
    const auto fields = chess::splitFenFields(full);
    // At least four FEN fields are needed to replace the en passant field.
    if (fields.size() < 4) return {};
    std::string withEp;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) withEp += ' ';
      withEp += i == 3 ? uci.substr(2, 2) : std::string(fields[i]);
    }
    if (!pos.setFen(withEp)) return {};
    m = chess::parseUci(pos, uci);
    if (m == chess::Move::none()) return {};
  }
  return chess::moveToSan(pos, m);
}

namespace {

// The WHERE clause over `position_index p` (joined with `games g` when a name is filtered on) and its
// parameters: $1 the position key, $2 the collections.
struct IndexFilter {
  // from and where are joined into SQL by the callers; params holds values in placeholder order.
  std::string from, where;
  std::vector<db::Param> params;
  // Appends a value and returns its placeholder. Because $1 and $2 are set first, the first add
  // gives "$3", and the text must be built in the same order as the calls.
  std::string add(db::Param value) {
    params.push_back(std::move(value));
    return "$" + std::to_string(params.size());
  }
};

// withMove adds the next_move condition, which only the game list uses. Optional filters each add
// their own placeholders through add.
IndexFilter indexFilter(const ExplorerQuery& q, const std::vector<std::string>& collections, bool withMove) {
  IndexFilter f;
  // Assigned directly so the key and collection array are always $1 and $2.
  f.params = {q.key, db::arrayLiteral(collections)};
  f.from = "position_index p";
  f.where =
      "p.position_key = $1::bigint AND p.collection_id = ANY($2::bigint[]) "
      // The recycle bin counts nowhere; it is small, so its ids are read once into a hashed set.
      "AND p.game_id NOT IN (SELECT d.id FROM games d WHERE d.collection_id = ANY($2::bigint[]) "
      "  AND d.deleted_at IS NOT NULL)";
  // Without anyLine, only rows on a game's main line count.
  if (!q.anyLine) f.where += " AND p.is_main_line";
  // The two speed classes are the code sets (0, 4, 5) and (1, 2, 3); speedCodes below can narrow
  // them further.
  if (q.speed) f.where += *q.speed == SpeedClass::Classical ? " AND p.speed IN (0, 4, 5)" : " AND p.speed IN (1, 2, 3)";
  if (!q.speedCodes.empty()) {
    std::vector<std::string> codes;
    for (int code : q.speedCodes) codes.push_back(std::to_string(code));
    f.where += " AND p.speed = ANY(" + f.add(db::arrayLiteral(codes)) + "::smallint[])";
  }
  if (q.sinceYear) f.where += " AND p.year >= " + f.add(std::to_string(*q.sinceYear)) + "::smallint";
  // One placeholder serves both sides, so both ratings must reach the minimum; a NULL rating fails
  // the comparison.
  if (q.minElo) {
    const auto elo = f.add(std::to_string(*q.minElo));
    f.where += " AND p.white_elo >= " + elo + "::smallint AND p.black_elo >= " + elo + "::smallint";
  }
  if (withMove && q.move) f.where += " AND p.next_move = " + f.add(std::to_string(*q.move)) + "::smallint";
  // games is joined only when a name filter needs its white and black columns.
  if (!q.players.empty() || q.playerSearch) {
    f.from += " JOIN games g ON g.id = p.game_id";
    if (!q.players.empty()) {
      // Both the stored names and the requested ones pass through vesklar_fold before comparison.
      // playerColor picks a side, and an empty colour accepts either side.
      const auto list = f.add(db::arrayLiteral(q.players));
      const std::string white = "vesklar_fold(g.white) = ANY(ARRAY(SELECT vesklar_fold(n) FROM unnest(" + list +
                                "::text[]) n))";
      const std::string black = "vesklar_fold(g.black) = ANY(ARRAY(SELECT vesklar_fold(n) FROM unnest(" + list +
                                "::text[]) n))";
      if (q.playerColor == "white") f.where += " AND " + white;
      else if (q.playerColor == "black") f.where += " AND " + black;
      else f.where += " AND (" + white + " OR " + black + ")";
    }
    if (q.playerSearch) {
      // The escaped text is wrapped in '%' on both sides, so it matches anywhere in the folded
      // name.
      const auto pattern = f.add("%" + *q.playerSearch + "%");
      const std::string white = "vesklar_fold(g.white) LIKE vesklar_fold(" + pattern + ")";
      const std::string black = "vesklar_fold(g.black) LIKE vesklar_fold(" + pattern + ")";
      if (q.playerSearchColor == "white") f.where += " AND " + white;
      else if (q.playerSearchColor == "black") f.where += " AND " + black;
      else f.where += " AND (" + white + " OR " + black + ")";
    }
  }
  return f;
}

// One game as the explorer lists it: the shared archive's games by their outside name, `orvel:{id}`.
struct GameSummary {
  // SQL NULL ratings and dates stay empty optionals; a NULL event becomes an empty string in
  // summaryAt.
  std::string id, white, black, result, event, collection;
  std::optional<std::string> date;
  std::optional<int> whiteElo, blackElo;
  bool hasComments = false;
};

// The column order must match the offsets in summaryAt and kSummaryColumnCount; the last column is
// true for any collection with a system_kind.
constexpr const char* kSummaryColumns =
    "g.id, g.white, g.black, g.white_elo, g.black_elo, g.result, g.game_date, g.event, c.name, g.has_comments, "
    "c.system_kind IS NOT NULL";
constexpr int kSummaryColumnCount = 11;

// Reads from column offset first. The game list relies on the column right after these 11 holding
// the next move.
GameSummary summaryAt(const db::Result& rows, int i, int first) {
  GameSummary s;
  // A game with id 42 in a system collection becomes "orvel:42"; any other game keeps "42".
  s.id = (rows.boolean(i, first + 10) ? "orvel:" : "") + rows.text(i, first);
  s.white = rows.text(i, first + 1);
  s.black = rows.text(i, first + 2);
  if (!rows.isNull(i, first + 3)) s.whiteElo = static_cast<int>(rows.integer(i, first + 3));
  if (!rows.isNull(i, first + 4)) s.blackElo = static_cast<int>(rows.integer(i, first + 4));
  s.result = rows.text(i, first + 5);
  s.date = rows.optText(i, first + 6);
  s.event = rows.optText(i, first + 7).value_or("");
  s.collection = rows.text(i, first + 8);
  s.hasComments = rows.boolean(i, first + 9);
  return s;
}

json::value optionalInt(const std::optional<int>& v) { return v ? json::value(*v) : json::value(nullptr); }

std::optional<int> yearOf(const std::optional<std::string>& date) {
  if (!date || date->size() < 4 || !std::all_of(date->begin(), date->begin() + 4, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return std::stoi(date->substr(0, 4));
}

// Featured games report only the year of their date.
json::object featuredGameJson(const GameSummary& s) {
  return {{"gameId", s.id},           {"white", s.white},
          {"black", s.black},         {"whiteElo", optionalInt(s.whiteElo)},
          {"blackElo", optionalInt(s.blackElo)}, {"result", s.result},
          {"year", optionalInt(yearOf(s.date))}, {"event", s.event},
          {"collection", s.collection}, {"hasComments", s.hasComments}};
}

// What a move (or, as `total`, the position) adds up to over the collections read, with the
// candidates for its strongest players per speed class and its featured games, each with its rating.
struct Tally {
  // players[0] holds classical candidates and players[1] rapid/blitz ones, as (mover rating, game
  // id). featured holds (sum of both ratings, game id).
  long long games = 0, white = 0, draws = 0, black = 0;
  std::optional<int> firstYear, lastYear;
  std::vector<std::pair<int, std::string>> players[2];
  std::vector<std::pair<int, std::string>> featured;
  // Counts add up across collections and sources; the year range only widens, and missing years
  // leave it unchanged.
  void add(long long g, long long w, long long d, long long b, std::optional<int> first, std::optional<int> last) {
    games += g, white += w, draws += d, black += b;
    if (first && (!firstYear || *first < *firstYear)) firstYear = first;
    if (last && (!lastYear || *last > *lastYear)) lastYear = last;
  }
};

// moves is ordered by move code, so moves with equal counts keep code order after the later stable
// sort.
struct Tallies {
  Tally total;
  std::map<int, Tally> moves;
};

std::optional<int> optionalColumn(const db::Result& rows, int i, int col) {
  if (rows.isNull(i, col)) return std::nullopt;
  return static_cast<int>(rows.integer(i, col));
}

// A FEN with no side field counts as white to move.
bool whiteToMove(const std::string& fen) {
  const auto fields = chess::splitFenFields(fen);
  return fields.size() < 2 || fields[1] != "b";
}

// Counts from position_index: a game counts once per move it played here, and once in the total.
// Answers how many index groups it read (to decide on storing the position).
long long readIndex(db::Connection& conn, const ExplorerQuery& q, const std::vector<std::string>& collections,
                    Tallies& out) {
  // Without withMove, so every next move at the position is read.
  const IndexFilter f = indexFilter(q, collections, false);
  // r keeps one row per game and next move, so a game reaching the position twice with the same
  // move counts once. The min() values are taken over that group's rows.
  const std::string perGameMove =
      "WITH r AS (SELECT p.game_id, p.next_move, min(p.result) AS result, min(p.year) AS year, min(p.speed) AS speed, "
      "  min(p.white_elo)::integer AS we, min(p.black_elo)::integer AS be FROM " + f.from + " WHERE " + f.where +
      " GROUP BY p.game_id, p.next_move) ";
  // Result code 1 feeds the white column, 3 the draws and 2 the black. The UNION ALL branch,
  // marked by a NULL move, counts each game once for the total, including games whose next move is
  // NULL; those appear in no move row.
  auto counts = conn.queryPlannedForValues(
      perGameMove +
          "SELECT next_move, count(*), count(*) FILTER (WHERE result = 1), count(*) FILTER (WHERE result = 3), "
          "  count(*) FILTER (WHERE result = 2), min(year), max(year) FROM r WHERE next_move IS NOT NULL "
          "GROUP BY next_move "
          "UNION ALL SELECT NULL, count(*), count(*) FILTER (WHERE result = 1), count(*) FILTER (WHERE result = 3), "
          "  count(*) FILTER (WHERE result = 2), NULL, NULL FROM (SELECT game_id, min(result) AS result FROM r "
          "  GROUP BY game_id) t",
      f.params);
  long long groups = 0;
  for (int i = 0; i < counts.rows(); ++i) {
    Tally& t = counts.isNull(i, 0) ? out.total : out.moves[static_cast<int>(counts.integer(i, 0))];
    t.add(counts.integer(i, 1), counts.integer(i, 2), counts.integer(i, 3), counts.integer(i, 4),
          optionalColumn(counts, i, 5), optionalColumn(counts, i, 6));
    // The total row is included in the sum, so ten games each playing one move here give 10 + 10 =
    // 20 groups.
    groups += counts.integer(i, 1);
  }
  // Nothing matched, so the ranking query is skipped.
  if (groups == 0) return 0;
  // The strongest movers per speed class and the best-rated games per move.
  const std::string mover = whiteToMove(q.fen) ? "we" : "be";
  // Speeds 1, 2 and 3 map to class 1; all other codes, NULL included, map to class 0.
  const std::string cls = "CASE WHEN speed IN (1, 2, 3) THEN 1 ELSE 0 END";
  const std::string candidates = std::to_string(kPlayerCandidates), featured = std::to_string(kTopGames);
  // pr ranks each move's games within a class by the mover's rating, and gr ranks them by the two
  // ratings' sum. Ties go to the higher game_id, and NULL ratings rank last. The CASE columns stay
  // NULL outside their rank, so a row can feed either list or both. A NULL in either rating makes
  // the sum NULL, which keeps the game out of the featured list.
  auto ranked = conn.queryPlannedForValues(
      perGameMove + ", ranked AS (SELECT game_id, next_move, " + cls + " AS cls, " + mover +
          " AS mover_elo, we + be AS pair_elo, "
          "  row_number() OVER (PARTITION BY next_move, " + cls + " ORDER BY " + mover +
          " DESC NULLS LAST, game_id DESC) AS pr, "
          "  row_number() OVER (PARTITION BY next_move ORDER BY we + be DESC NULLS LAST, game_id DESC) AS gr "
          "  FROM r WHERE next_move IS NOT NULL) "
          "SELECT next_move, cls, game_id, CASE WHEN pr <= " + candidates + " THEN mover_elo END, "
          "  CASE WHEN gr <= " + featured + " THEN pair_elo END "
          "FROM ranked WHERE (pr <= " + candidates + " AND mover_elo IS NOT NULL) OR (gr <= " + featured +
          " AND pair_elo IS NOT NULL)",
      f.params);
  for (int i = 0; i < ranked.rows(); ++i) {
    Tally& t = out.moves[static_cast<int>(ranked.integer(i, 0))];
    const std::string id = ranked.text(i, 2);
    if (!ranked.isNull(i, 3)) t.players[ranked.integer(i, 1) == 1 ? 1 : 0].emplace_back(ranked.integer(i, 3), id);
    if (!ranked.isNull(i, 4)) t.featured.emplace_back(ranked.integer(i, 4), id);
  }
  return groups;
}

// Zips two parallel arrays; entries past the end of the shorter one are dropped, and ratings are
// read with std::stoi.
std::vector<std::pair<int, std::string>> rankedList(const std::string& ids, const std::string& elos) {
  const auto idList = db::parseArray(ids), eloList = db::parseArray(elos);
  std::vector<std::pair<int, std::string>> out;
  for (std::size_t i = 0; i < idList.size() && i < eloList.size(); ++i) out.emplace_back(std::stoi(eloList[i]), idList[i]);
  return out;
}

// Counts from the stored positions of the collections; answers the collections that had theirs.
std::set<std::string> readStored(db::Connection& conn, const ExplorerQuery& q,
                                 const std::vector<std::string>& collections, Tallies& out) {
  // The filter sits in the join condition, so a stored position with no matching rows still yields
  // one row with NULL move columns.
  std::string rowFilter = "m.games > 0";
  // Stored rows carry only a two-way speed class; finer speedCodes make a query non-storable in
  // explorerStats.
  if (q.speed) rowFilter += *q.speed == SpeedClass::Classical ? " AND m.speed_class = 0" : " AND m.speed_class = 1";
  if (!q.anyLine) rowFilter += " AND NOT m.variations_only";
  // One statement: a position forgotten meanwhile takes its rows with it.
  auto rows = conn.query(
      "SELECT s.collection_id, m.next_move, m.games, m.white, m.draws, m.black, m.first_year, m.last_year, "
      "  m.speed_class, m.top_ids, m.top_elos, m.featured_ids, m.featured_elos "
      "FROM position_moves_stored s LEFT JOIN position_moves m ON m.collection_id = s.collection_id "
      "  AND m.position_key = s.position_key AND " + rowFilter +
          " WHERE s.position_key = $1::bigint AND s.collection_id = ANY($2::bigint[])",
      {q.key, db::arrayLiteral(collections)});
  std::set<std::string> stored;
  for (int i = 0; i < rows.rows(); ++i) {
    // A collection counts as stored even when none of its rows pass the filter, so the index is
    // not read for it.
    stored.insert(rows.text(i, 0));
    if (rows.isNull(i, 1)) continue;
    const int move = static_cast<int>(rows.integer(i, 1));
    // A negative move code marks the position total row, which has no player or featured lists.
    Tally& t = move < 0 ? out.total : out.moves[move];
    t.add(rows.integer(i, 2), rows.integer(i, 3), rows.integer(i, 4), rows.integer(i, 5), optionalColumn(rows, i, 6),
          optionalColumn(rows, i, 7));
    if (move < 0) continue;
    for (auto& c : rankedList(rows.text(i, 9), rows.text(i, 10))) t.players[rows.integer(i, 8) == 1 ? 1 : 0].push_back(c);
    for (auto& c : rankedList(rows.text(i, 11), rows.text(i, 12))) t.featured.push_back(c);
  }
  return stored;
}

// Stores the position for the collections where the index holds more than `threshold` of its rows.
void storeFrequent(db::Connection& conn, const ExplorerQuery& q, const std::vector<std::string>& collections,
                   long long threshold) {
  // Counts raw index rows per collection, not per-game groups, against the threshold.
  auto sizes = conn.query(
      "SELECT collection_id FROM position_index WHERE position_key = $1::bigint AND collection_id = ANY($2::bigint[]) "
      "GROUP BY collection_id HAVING count(*) > $3::bigint",
      {q.key, db::arrayLiteral(collections), std::to_string(threshold)});
  for (int i = 0; i < sizes.rows(); ++i)
    db::transaction(conn, [&] {
      conn.query("SELECT position_moves_store($1::bigint, $2::bigint, $3::boolean)",
                 {sizes.text(i, 0), q.key, whiteToMove(q.fen) ? "true" : "false"});
    });
}

// Best first; the game id breaks ties as the stored lists do.
void rankBestFirst(std::vector<std::pair<int, std::string>>& list) {
  // Higher rating first, then higher numeric game id, matching game_id DESC in the SQL; ids must
  // parse as integers.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : std::stoll(a.second) > std::stoll(b.second);
  });
}

}  // namespace

void applyToStoredMoves(db::Connection& conn, const std::vector<std::string>& collections,
                        const std::optional<std::vector<std::string>>& gameIds, int sign, const std::string& source) {
  // A missing gameIds list is sent as a default db::Param; sign is sent as an integer and source
  // as a regclass name.
  conn.query("SELECT position_moves_apply($1::bigint[], $2::bigint[], $3::integer, $4::regclass)",
             {db::arrayLiteral(collections), gameIds ? db::Param(db::arrayLiteral(*gameIds)) : db::Param(),
              std::to_string(sign), source});
}

json::object explorerStats(db::Connection& conn, const ExplorerQuery& q, const std::vector<std::string>& collections,
                           long long storeThreshold) {
  // "partial" stays false in every answer built here; an empty scope returns these zero defaults.
  json::object answer{{"found", false}, {"total", 0}, {"white", 0}, {"draws", 0}, {"black", 0}, {"partial", false},
                      {"nextMoves", json::array{}}};
  if (collections.empty()) return answer;
  Tallies tallies;
  // Stored counts hold every game of a collection at the position; a filter on names, ratings or
  // years reads the index.
  const bool storable = q.players.empty() && !q.sinceYear && !q.minElo && !q.playerSearch && q.speedCodes.empty();
  std::vector<std::string> fromIndex = collections;
  if (storable) {
    const auto stored = readStored(conn, q, collections, tallies);
    // Only collections without a stored position are left for the index.
    fromIndex.clear();
    for (const auto& c : collections)
      if (!stored.count(c)) fromIndex.push_back(c);
  }
  if (!fromIndex.empty()) {
    const long long groups = readIndex(conn, q, fromIndex, tallies);
    // Storing is tried only for index-read collections, and only when the query had no filters
    // that stored counts lack.
    if (storable && groups > storeThreshold) storeFrequent(conn, q, fromIndex, storeThreshold);
  }
  answer["found"] = tallies.total.games > 0;
  answer["total"] = tallies.total.games;
  answer["white"] = tallies.total.white;
  answer["draws"] = tallies.total.draws;
  answer["black"] = tallies.total.black;
  // The totals can be positive with no moves, when every matching game ends at this position.
  if (tallies.moves.empty()) return answer;

  // The games the answer names are read by id, most of its cost at a position with many moves: the
  // featured ones and the first kTopPlayers candidates of each player list first, the further
  // candidates only for the lists whose first ones repeat a name.
  const bool white = whiteToMove(q.fen);
  std::map<std::string, GameSummary> summaries;
  // One query per batch; emplace keeps the first summary read for each id.
  const auto readSummaries = [&](const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    auto rows = conn.query(std::string("SELECT ") + kSummaryColumns +
                               " FROM games g JOIN collections c ON c.id = g.collection_id WHERE g.id = ANY($1::bigint[])",
                           {db::arrayLiteral(ids)});
    for (int i = 0; i < rows.rows(); ++i) summaries.emplace(rows.text(i, 0), summaryAt(rows, i, 0));  // by plain id
  };
  std::vector<std::string> ids;
  // Lists from several collections and both sources arrive unordered, so each is re-sorted. It is
  // then cut to 12 candidates, and only its first three are read now, along with up to five
  // featured games.
  for (auto& [code, t] : tallies.moves) {
    for (auto& list : t.players) {
      rankBestFirst(list);
      if (list.size() > kPlayerCandidates) list.resize(kPlayerCandidates);
      for (std::size_t i = 0; i < list.size() && i < kTopPlayers; ++i) ids.push_back(list[i].second);
    }
    rankBestFirst(t.featured);
    if (t.featured.size() > static_cast<std::size_t>(kTopGames)) t.featured.resize(kTopGames);
    for (const auto& c : t.featured) ids.push_back(c.second);
  }
  readSummaries(ids);
  ids.clear();
  // A list with more than three candidates whose first three do not show three distinct names has
  // its other candidates read. If one player made all three top games, names has size 1 and
  // candidates 4 to 12 are fetched.
  for (const auto& [code, t] : tallies.moves)
    for (const auto& list : t.players) {
      if (list.size() <= kTopPlayers) continue;
      std::set<std::string> names;
      for (std::size_t i = 0; i < kTopPlayers; ++i)
        if (auto s = summaries.find(list[i].second); s != summaries.end())
          names.insert(white ? s->second.white : s->second.black);
      if (names.size() == kTopPlayers) continue;
      for (std::size_t i = kTopPlayers; i < list.size(); ++i)
        if (!summaries.count(list[i].second)) ids.push_back(list[i].second);
    }
  readSummaries(ids);

  // Moves with zero games are dropped; the stable sort orders by count descending and keeps code
  // order among equal counts.
  std::vector<std::pair<int, const Tally*>> order;
  for (const auto& [code, t] : tallies.moves)
    if (t.games > 0) order.emplace_back(code, &t);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second->games > b.second->games; });
  json::array next;
  for (const auto& [code, t] : order) {
    json::array players[2];
    for (int cls = 0; cls < 2; ++cls) {
      // Ranked by the mover's rating: the same player's games can follow each other, hence distinct.
      std::set<std::string> seen;
      // Candidates whose summary was not read are skipped.
      for (const auto& [elo, id] : t->players[cls]) {
        auto s = summaries.find(id);
        if (s == summaries.end()) continue;
        const auto& name = white ? s->second.white : s->second.black;
        if (!seen.insert(name).second) continue;
        players[cls].push_back(json::object{{"name", name}, {"elo", elo}});
        if (players[cls].size() == kTopPlayers) break;
      }
    }
    json::array featured;
    for (const auto& [elo, id] : t->featured)
      if (auto s = summaries.find(id); s != summaries.end()) featured.push_back(featuredGameJson(s->second));
    // san can be an empty string when sanOfMoveCode cannot render the code.
    next.push_back(json::object{{"san", sanOfMoveCode(q.fen, code)},
                                {"uci", indexMoveUci(code)},
                                {"count", t->games},
                                {"white", t->white},
                                {"draws", t->draws},
                                {"black", t->black},
                                {"topClassical", std::move(players[0])},
                                {"topRapidBlitz", std::move(players[1])},
                                {"firstYear", optionalInt(t->firstYear)},
                                {"lastYear", optionalInt(t->lastYear)},
                                {"topGames", std::move(featured)}});
  }
  answer["nextMoves"] = std::move(next);
  return answer;
}

// With meta, answers an object carrying the capped total; otherwise only the array of games.
json::value explorerGames(db::Connection& conn, const ExplorerQuery& q, const std::vector<std::string>& collections) {
  json::array list;
  long long total = 0;
  if (!collections.empty()) {
    // withMove is true, so a requested move restricts the list to games playing it here.
    IndexFilter f = indexFilter(q, collections, true);
    // The move a game played next here: on its main line when it has one there.
    const std::string perGame =
        "WITH r AS (SELECT p.game_id, (array_agg(p.next_move ORDER BY p.is_main_line DESC, p.next_move IS NULL, "
        "  p.next_move))[1] AS next_move FROM " + f.from + " WHERE " + f.where + " GROUP BY p.game_id) ";
    if (q.meta) {
      // The inner LIMIT stops counting at kGamesCap, so total never exceeds the cap.
      auto count = conn.queryPlannedForValues(
          perGame + "SELECT count(*) FROM (SELECT 1 FROM r LIMIT " + std::to_string(kGamesCap) + ") t", f.params);
      total = count.integer(0, 0);
    }
    const std::string dir = q.ascending ? " ASC" : " DESC";
    // Offset and limit are added after the filter values, so their placeholders follow the
    // filter's.
    const auto offset = f.add(std::to_string(q.offset));
    // The limit is clipped so offset plus limit stays within kGamesCap; for an offset of kGamesCap
    // minus 30 and a limit of 100, only 30 rows are asked for.
    const auto limit = f.add(std::to_string(std::min(q.limit, kGamesCap - q.offset)));
    // The direction applies to both the sort expression and the g.id tiebreak, and NULL sort
    // values come last either way, which keeps paging stable.
    auto rows = conn.queryPlannedForValues(
        perGame + "SELECT " + kSummaryColumns + ", r.next_move FROM r JOIN games g ON g.id = r.game_id "
                  "JOIN collections c ON c.id = g.collection_id ORDER BY " + sortExpression(q.sort) + dir +
                  " NULLS LAST, g.id" + dir + " OFFSET " + offset + "::bigint LIMIT " + limit + "::bigint",
        f.params);
    for (int i = 0; i < rows.rows(); ++i) {
      const GameSummary s = summaryAt(rows, i, 0);
      // The next move is the first column after the 11 summary columns.
      const int next = kSummaryColumnCount;
      const std::string san =
          rows.isNull(i, next) ? std::string() : sanOfMoveCode(q.fen, static_cast<int>(rows.integer(i, next)));
      list.push_back(json::object{{"gameId", s.id},
                                  {"white", s.white},
                                  {"black", s.black},
                                  {"whiteElo", optionalInt(s.whiteElo)},
                                  {"blackElo", optionalInt(s.blackElo)},
                                  {"result", s.result},
                                  {"gameDate", s.date ? json::value(*s.date) : json::value(nullptr)},
                                  {"event", s.event},
                                  {"collection", s.collection},
                                  {"nextSan", san.empty() ? json::value(nullptr) : json::value(san)},
                                  {"hasComments", s.hasComments}});
    }
  }
  if (!q.meta) return list;
  return json::object{{"games", std::move(list)}, {"total", total}, {"partial", false}, {"cap", kGamesCap}};
}

// Reads collections whose effective uses overlap the two repertoire uses or model. After grouping,
// the window functions number each collection's games by id and count them, so gameCount covers
// every game while at most kRepertoireGames rows per collection come back. Recycled games are left
// out, as in indexFilter.
json::array explorerRepertoire(db::Connection& conn, const std::string& fen, const std::string& userId) {
  const auto key = positionKeyOfFen(fen);
  if (!key) throw ParameterError("fen", "invalid_fen");
  // The user's active repertoire and model collections, each with its games that reach the position in
  // any line and the move each played there (its main line's when it has one).
  auto rows = conn.queryPlannedForValues(
      "WITH cols AS (SELECT c.id, c.name, c.short_name, "
      "    CASE WHEN cardinality(coalesce(s.my_uses, '{}')) > 0 THEN s.my_uses ELSE c.uses END AS uses "
      "  FROM collections c "
      "  LEFT JOIN collection_roles a ON a.collection_id = c.id AND a.user_id = $1::bigint "
      "  LEFT JOIN collection_user_state s ON s.collection_id = c.id AND s.user_id = $1::bigint "
      "  WHERE (c.owner_id = $1::bigint OR a.user_id IS NOT NULL) AND coalesce(s.is_active, true)), "
      "rep AS (SELECT * FROM cols WHERE uses && '{repertoire_white,repertoire_black,model}'::text[]), "
      "hits AS (SELECT p.collection_id, p.game_id, (array_agg(p.next_move ORDER BY p.is_main_line DESC, "
      "    p.next_move IS NULL, p.next_move))[1] AS next_move, "
      "    row_number() OVER (PARTITION BY p.collection_id ORDER BY p.game_id) AS n, "
      "    count(*) OVER (PARTITION BY p.collection_id) AS games "
      "  FROM position_index p WHERE p.position_key = $2::bigint AND p.collection_id IN (SELECT id FROM rep) "
      "    AND p.game_id NOT IN (SELECT d.id FROM games d WHERE d.collection_id IN (SELECT id FROM rep) "
      "      AND d.deleted_at IS NOT NULL) "
      "  GROUP BY p.collection_id, p.game_id) "
      "SELECT r.id, r.name, r.short_name, 'repertoire_white' = ANY(r.uses), 'repertoire_black' = ANY(r.uses), "
      "  'model' = ANY(r.uses), h.games, g.id, h.next_move, g.white, g.black, g.white_elo, g.black_elo, "
      "  g.game_date, g.event, g.result "
      "FROM hits h JOIN rep r ON r.id = h.collection_id JOIN games g ON g.id = h.game_id "
      "WHERE h.n <= " + std::to_string(kRepertoireGames) + " ORDER BY lower(r.name), r.id, g.id",
      {userId, *key});
  json::array out;
  std::string current;
  for (int i = 0; i < rows.rows(); ++i) {
    // Rows arrive ordered by lower(name) and then id, so each collection's rows are contiguous; a
    // new object starts whenever the id changes, and the empty initial current guarantees one at
    // the first row.
    if (rows.text(i, 0) != current) {
      current = rows.text(i, 0);
      out.push_back(json::object{{"id", current},
                                 {"name", rows.text(i, 1)},
                                 {"shortName", rows.isNull(i, 2) ? json::value(nullptr) : json::value(rows.text(i, 2))},
                                 {"isRepertoireWhite", rows.boolean(i, 3)},
                                 {"isRepertoireBlack", rows.boolean(i, 4)},
                                 {"isModel", rows.boolean(i, 5)},
                                 {"gameCount", rows.integer(i, 6)},
                                 {"games", json::array{}}});
    }
    // A game with no next move here, or one that cannot be rendered, gets a null moveSan.
    const std::string san = rows.isNull(i, 8) ? std::string() : sanOfMoveCode(fen, static_cast<int>(rows.integer(i, 8)));
    out.back().as_object().at("games").as_array().push_back(json::object{
        {"gameId", rows.text(i, 7)},
        {"moveSan", san.empty() ? json::value(nullptr) : json::value(san)},
        {"white", rows.text(i, 9)},
        {"black", rows.text(i, 10)},
        {"whiteElo", optionalInt(optionalColumn(rows, i, 11))},
        {"blackElo", optionalInt(optionalColumn(rows, i, 12))},
        {"year", optionalInt(yearOf(rows.optText(i, 13)))},
        {"event", rows.optText(i, 14).value_or("")},
        {"result", rows.text(i, 15)}});
  }
  return out;
}

}  // namespace vesklar::games
