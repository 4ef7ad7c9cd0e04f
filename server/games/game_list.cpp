/*
 * Parses game-list and game-search query strings into GameListQuery and GameSearch, turns them
 * into one SQL WHERE clause, and answers a page of games. listGames and searchGames each put their
 * collection scope first. addListFilters then appends the shared filters to the same Conditions,
 * so placeholders stay numbered in the order parameters are added. gamesPage counts the games,
 * clamps the page, fetches the rows and attaches the caller's move tags. The repertoire filter
 * runs outside SQL: it queries with the conditions built so far, decodes each candidate's main
 * line and feeds the matching ids back as an id-list condition. gameOrder turns sortBy into ORDER
 * BY text taken only from kSortFields, with g.id as the tie-break.
 */
#include "games/game_list.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"
#include "games/collection_kind.h"
#include "games/game_json.h"
#include "games/position_index.h"
#include "games/tree_codec.h"
#include "games/tree_store.h"
#include "training/repertoire_match.h"
#include "vesklar/chess/fen.h"

namespace vesklar::games {

namespace {

// parseGameListQuery clamps limit into 1..1000.
constexpr long long kMaxLimit = 1000;
// Words past the twelfth in a search or player text are dropped.
constexpr std::size_t kMaxSearchWords = 12;
// repMoveDepth is capped at 50 full moves, which means at most 100 plies are decoded per candidate
// game.
constexpr int kMaxRepMoveDepth = 50;
// This is the most distinct collection ids one search accepts.
constexpr std::size_t kMaxSearchCollections = 100;

// Maps a sortBy name to its ORDER BY expression. Only names found in kSortFields are accepted, so
// ORDER BY text only ever comes from this table.
struct SortField {
  const char* name;
  const char* expression;  // over the games alias g
};
// Text columns sort without regard to case; importOrder is the order the games were stored in.
constexpr SortField kSortFields[] = {
    {"white", "lower(g.white)"},       {"black", "lower(g.black)"},   {"event", "lower(g.event)"},
    {"gameDate", "g.game_date"},       {"result", "g.result"},        {"eco", "g.eco"},
    {"moveCount", "g.move_count"},     {"whiteElo", "g.white_elo"},   {"blackElo", "g.black_elo"},
    {"importOrder", "g.id"},
};

// The whole text must be an integer: "25" gives 25, while "2.5" stops after one character and
// gives nothing. Overflow makes stoll throw, which is caught here. Absent, empty and bad values
// all give nullopt, so callers fall back to their default.
std::optional<long long> integerParam(const http::Request& req, std::string_view name) {
  auto text = req.queryParam(name);
  if (!text || text->empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    long long value = std::stoll(*text, &used);
    if (used != text->size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// An empty value is treated as absent.
std::optional<std::string> textParam(const http::Request& req, std::string_view name) {
  auto text = req.queryParam(name);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Only "1" or "true" turn the switch on; "TRUE", "yes" and every other value leave it off.
bool switchOn(const http::Request& req, std::string_view name) {
  auto text = req.queryParam(name);
  return text && (*text == "1" || *text == "true");
}

std::string upper(std::string text) {
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A full ECO code is a letter A–E followed by two digits, such as "B12".
bool isEcoCode(const std::string& code) {
  return code.size() == 3 && code[0] >= 'A' && code[0] <= 'E' && std::isdigit(static_cast<unsigned char>(code[1])) &&
         std::isdigit(static_cast<unsigned char>(code[2]));
}

// A prefix is a letter A–E followed by zero to two digits, such as "B", "B1" or "B12". It is later
// matched with LIKE 'prefix%'.
bool isEcoPrefix(const std::string& code) {
  if (code.empty() || code.size() > 3 || code[0] < 'A' || code[0] > 'E') return false;
  return std::all_of(code.begin() + 1, code.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Builds "WHERE ..." with numbered parameters.
struct Conditions {
  std::vector<std::string> parts;
  std::vector<db::Param> params;
  // The placeholder number is the parameter count after the push, so the SQL text and params stay
  // aligned only if each value is added where its placeholder is used. A returned placeholder may
  // be used twice, as minElo does.
  std::string add(db::Param value) {
    params.push_back(std::move(value));
    return "$" + std::to_string(params.size());
  }
  // With no parts this returns "", so "FROM games g" + where selects every game.
  std::string where() const {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " AND " : " WHERE ") + parts[i];
    return out;
  }
};

// Games whose main line, for its first `depth` full moves (or to its end), never leaves the positions
// of the repertoire collection (read as the repertoire tasks read it: training/repertoire_match.h).
std::vector<std::string> gamesFollowingRepertoire(db::Connection& conn, const std::string& scopeSql,
                                                  const std::vector<db::Param>& scopeParams,
                                                  const std::string& repId, int depth) {
  std::vector<std::string> matching;
  const auto repertoire = training::RepertoireMap::load(conn, repId);
  // An empty repertoire matches nothing. The caller then adds `g.id = ANY('{}')`, which lists no
  // games.
  if (repertoire.empty()) return matching;
  // scopeSql is the WHERE built so far, so only games passing the earlier filters are decoded, and
  // it reuses their parameter numbering.
  auto candidates = conn.query(
      "SELECT g.id, g.starting_fen, t.nodes FROM games g JOIN game_trees t ON t.game_id = g.id" + scopeSql, scopeParams);
  for (int i = 0; i < candidates.rows(); ++i) {
    // The filter looks at the first `depth` moves only (a game with no move at all is left out).
    const auto nodes = decodeMainLine(candidates.bytes(i, 2), static_cast<std::size_t>(std::max(1, depth * 2)));
    if (nodes.empty()) continue;
    // The starting FEN is passed along for games that do not begin from the standard position, and
    // the check covers the same depth*2 plies.
    if (training::followsPositions(repertoire, training::mainLineOf(nodes, candidates.optText(i, 1)), depth * 2))
      matching.push_back(candidates.text(i, 0));
  }
  return matching;
}

// The filters of a game list after its scope (recycle bin, words, ECO, result, speed, Elo, move tag,
// position, repertoire); answers the number of the parameter holding the position's key (0: none).
int addListFilters(db::Connection& conn, Conditions& c, const GameListQuery& query, const std::string& userId) {
  // The repertoire filter must stay last, because it reads c.where() and c.params at that point
  // and so sees only the filters added before it.
  int positionParam = 0;
  // DeletedFilter::All adds no condition, so live and deleted games both pass.
  if (query.deleted == DeletedFilter::Hide) c.parts.push_back("g.deleted_at IS NULL");
  if (query.deleted == DeletedFilter::Only) c.parts.push_back("g.deleted_at IS NOT NULL");
  for (const auto& word : query.searchWords)
    c.parts.push_back("g.search_text LIKE '%' || vesklar_fold(" + c.add(word) + ") || '%'");
  if (query.eco) {
    // "B20-B99" becomes an inclusive BETWEEN over the two codes, and "B1" becomes LIKE 'B1%'.
    // parseGameListQuery has already upper-cased and checked the value.
    const auto dash = query.eco->find('-');
    if (dash != std::string::npos)
      c.parts.push_back("g.eco BETWEEN " + c.add(query.eco->substr(0, dash)) + " AND " + c.add(query.eco->substr(dash + 1)));
    else
      c.parts.push_back("g.eco LIKE " + c.add(*query.eco + "%"));
  }
  if (query.result) c.parts.push_back("g.result = " + c.add(*query.result));
  if (query.gameType) c.parts.push_back("g.game_type = " + c.add(*query.gameType));
  if (query.minElo) {
    const std::string p = c.add(std::to_string(*query.minElo));
    // Both ratings must reach the bound. A NULL Elo makes the comparison unknown, so such games
    // are excluded.
    c.parts.push_back("g.white_elo >= " + p + "::integer AND g.black_elo >= " + p + "::integer");
  }
  // Move tags are private: another user's tag finds nothing.
  if (query.tagId)
    c.parts.push_back("EXISTS (SELECT 1 FROM node_tags nt JOIN move_tags m ON m.id = nt.tag_id WHERE nt.game_id = g.id "
                      "AND nt.tag_id = " + c.add(*query.tagId) + "::bigint AND m.user_id = " + c.add(userId) + "::bigint)");
  if (query.fen) {
    const auto key = positionKeyOfFen(*query.fen);
    if (!key) throw http::ApiError(400, "invalid_fen");
    c.add(*key);
    // The position key's parameter number is kept so listGames can reuse the same placeholder in
    // its count query.
    positionParam = static_cast<int>(c.params.size());
    c.parts.push_back(fenFilterCondition("g", positionParam));
  }
  if (query.repId) {
    // The reader check comes before the repertoire's positions are loaded.
    requireCollectionRole(conn, *query.repId, userId, Role::Reader);
    const auto matching = gamesFollowingRepertoire(conn, c.where(), c.params, *query.repId, query.repMoveDepth);
    c.parts.push_back("g.id = ANY(" + c.add(db::arrayLiteral(matching)) + "::bigint[])");
  }
  return positionParam;
}

// A page of the games `where` selects, in `order`: {total, page, limit, pages, games}.
boost::json::object gamesPage(db::Connection& conn, const std::string& countSql, const std::string& where,
                              const std::vector<db::Param>& whereParams, const std::string& order,
                              const std::string& userId, const GameListQuery& query) {
  // countSql uses the same parameters as the WHERE clause, so both see the same numbering.
  const long long total = conn.queryPlannedForValues(countSql, whereParams).integer(0, 0);
  // There is always at least one page, even when total is 0. For example, 120 games at limit 50
  // give (120+49)/50 = 3 pages.
  const long long pages = std::max(1LL, (total + query.limit - 1) / query.limit);
  // An out-of-range page is clamped: page 9 of 3 shows page 3 rather than an empty list.
  const long long page = std::clamp(query.page, 1LL, pages);

  // The user, limit and offset are appended after the WHERE parameters so their numbers continue
  // the sequence. The offset is (page-1)*limit, so page 3 at limit 50 starts at 100.
  auto params = whereParams;
  params.emplace_back(userId);
  const int userParam = static_cast<int>(params.size());
  params.emplace_back(std::to_string(query.limit));
  const std::string limitParam = "$" + std::to_string(params.size());
  params.emplace_back(std::to_string((page - 1) * query.limit));
  const std::string offsetParam = "$" + std::to_string(params.size());
  // The LEFT JOINs keep games that have no version or player-index row. Columns 18 and 19 hold the
  // player ids, and the snapshot columns start at 20.
  auto rows = conn.queryPlannedForValues(
      "SELECT g.id, g.white, g.black, g.white_elo, g.black_elo, g.result, g.event, g.round, g.game_date, g.eco, "
      "       g.opening, g.game_type, g.move_count, g.variant_move_count, g.has_comments, " +
          db::isoTime("g.deleted_at") + ", g.collection_id, g.site, pg.white_id, pg.black_id, " +
          "       " + snapshotColumns(userParam) + " "
          "FROM games g LEFT JOIN game_versions v ON v.copy_id = g.id LEFT JOIN player_games pg ON pg.game_id = g.id" +
          where + " ORDER BY " + order + " LIMIT " + limitParam + "::bigint OFFSET " + offsetParam + "::bigint",
      params);

  std::vector<std::string> pageIds;
  for (int i = 0; i < rows.rows(); ++i) pageIds.push_back(rows.text(i, 0));
  std::map<std::string, boost::json::array> tagsByGame;
  // All of the page's tags come from one query and include only the caller's tags. DISTINCT lists
  // a tag once per game even when it marks several nodes, and tags are ordered by name.
  if (!pageIds.empty()) {
    auto tags = conn.query(
        "SELECT DISTINCT nt.game_id, t.id, t.name, t.color FROM node_tags nt JOIN move_tags t ON t.id = nt.tag_id "
        "WHERE nt.game_id = ANY($1::bigint[]) AND t.user_id = $2::bigint ORDER BY nt.game_id, t.name",
        {db::arrayLiteral(pageIds), userId});
    for (int i = 0; i < tags.rows(); ++i)
      tagsByGame[tags.text(i, 0)].push_back(
          boost::json::object{{"id", tags.text(i, 1)}, {"name", tags.text(i, 2)}, {"color", tags.text(i, 3)}});
  }

  boost::json::array games;
  // tagsByGame[...] below creates an empty array for an untagged game, so `tags` is always an
  // array.
  for (int i = 0; i < rows.rows(); ++i) {
    boost::json::object game{
        {"id", rows.text(i, 0)},
        {"white", rows.text(i, 1)},
        {"black", rows.text(i, 2)},
        {"whiteElo", db::integerOrNull(rows, i, 3)},
        {"blackElo", db::integerOrNull(rows, i, 4)},
        // The player index's entries (the cloud's games; none on a desktop's server).
        {"whitePlayerId", db::textOrNull(rows, i, 18)},
        {"blackPlayerId", db::textOrNull(rows, i, 19)},
        {"result", rows.text(i, 5)},
        {"event", db::textOrNull(rows, i, 6)},
        {"round", db::textOrNull(rows, i, 7)},
        {"gameDate", db::textOrNull(rows, i, 8)},
        {"eco", db::textOrNull(rows, i, 9)},
        {"opening", db::textOrNull(rows, i, 10)},
        {"gameType", db::textOrNull(rows, i, 11)},
        {"moveCount", rows.integer(i, 12)},
        {"variantMoveCount", rows.integer(i, 13)},
        {"hasComments", rows.boolean(i, 14)},
        {"tags", std::move(tagsByGame[rows.text(i, 0)])},
        {"deletedAt", db::textOrNull(rows, i, 15)},
        {"databaseId", rows.text(i, 16)},
        {"site", db::textOrNull(rows, i, 17)},
    };
    // The snapshot key is added only when a version row exists. Unlike gameRecordJson, a game
    // without a snapshot has no key at all instead of a null one.
    if (!rows.isNull(i, 20)) game["snapshot"] = snapshotJson(rows, i, 20);
    games.push_back(std::move(game));
  }
  return boost::json::object{{"total", total}, {"page", page}, {"limit", query.limit}, {"pages", pages},
                             {"games", std::move(games)}};
}

}  // namespace

bool isGameSortField(const std::string& field) {
  return std::any_of(std::begin(kSortFields), std::end(kSortFields), [&](const SortField& f) { return field == f.name; });
}

// Splits on whitespace, so "  Carlsen   Nepo " gives two words. Each word is cut to 100 bytes and
// LIKE-escaped, and at most 12 words are kept.
std::vector<std::string> searchWords(const std::string& text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < text.size() && words.size() < kMaxSearchWords) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    std::size_t end = pos;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (end > pos) {
      words.push_back(db::likeEscaped(std::string_view(text).substr(pos, std::min<std::size_t>(end - pos, 100))));
    }
    pos = end;
  }
  return words;
}

GameListQuery parseGameListQuery(const http::Request& req) {
  GameListQuery q;
  // A missing or bad page gives 1, and so does page 0 or a negative page. limit defaults to 50 and
  // is clamped to 1..1000.
  q.page = std::max(1LL, integerParam(req, "page").value_or(1));
  q.limit = std::clamp(integerParam(req, "limit").value_or(50), 1LL, kMaxLimit);
  if (auto search = req.queryParam("search")) q.searchWords = searchWords(*search);
  if (auto eco = textParam(req, "eco")) {
    std::string code = upper(*eco);
    const auto dash = code.find('-');
    // A range needs two full codes, as in "b20-b99" once upper-cased. "B2-B9" is neither a range
    // nor a prefix, because of the dash, so it is refused.
    const bool range = dash != std::string::npos && isEcoCode(code.substr(0, dash)) && isEcoCode(code.substr(dash + 1));
    if (!range && !isEcoPrefix(code)) throw http::ApiError(400, "invalid_eco");
    q.eco = code;
  }
  if (auto result = textParam(req, "result")) {
    if (*result != "1-0" && *result != "0-1" && *result != "1/2-1/2" && *result != "*")
      throw http::ApiError(400, "invalid_filter");
    q.result = result;
  }
  if (auto type = textParam(req, "gameType")) {
    if (*type != "classical" && *type != "rapid" && *type != "blitz" && *type != "bullet" && *type != "correspondence")
      throw http::ApiError(400, "invalid_filter");
    q.gameType = type;
  }
  // A present but non-integer minElo gives 400. A value of 0 is accepted but sets no filter.
  if (textParam(req, "minElo")) {
    auto elo = integerParam(req, "minElo");
    if (!elo || *elo < 0 || *elo > 4000) throw http::ApiError(400, "invalid_filter");
    if (*elo > 0) q.minElo = static_cast<int>(*elo);
  }
  if (auto sortBy = textParam(req, "sortBy")) {
    if (!isGameSortField(*sortBy)) throw http::ApiError(400, "invalid_sort");
    q.sortBy = sortBy;
  }
  if (auto sortDir = textParam(req, "sortDir")) {
    if (*sortDir != "asc" && *sortDir != "desc") throw http::ApiError(400, "invalid_sort");
    q.sortDir = sortDir;
  }
  if (auto repId = textParam(req, "repId")) {
    // A malformed repId answers 404, the same as an unknown collection.
    if (!isId(*repId)) throw http::ApiError(404, "collection_not_found");
    q.repId = repId;
    // Fractions are allowed by the client's preference; whole moves are what a line has.
    if (auto depth = textParam(req, "repMoveDepth")) {
      double value = 0;
      try {
        value = std::stod(*depth);
      } catch (const std::exception&) {
        throw http::ApiError(400, "invalid_filter");
      }
      // The negated test also refuses NaN. As an example, "12.7" passes and is truncated to 12
      // below, while values above 50 are capped to 50.
      if (!(value >= 1)) throw http::ApiError(400, "invalid_filter");
      q.repMoveDepth = static_cast<int>(std::min<double>(value, kMaxRepMoveDepth));
    }
  }
  if (auto tag = textParam(req, "tagId")) {
    if (!isId(*tag)) throw http::ApiError(400, "invalid_filter");
    q.tagId = tag;
  }
  if (auto fen = textParam(req, "fen")) q.fen = fen;
  // Any other value leaves the query's default deleted filter.
  if (auto deleted = textParam(req, "showDeleted")) {
    if (*deleted == "only") q.deleted = DeletedFilter::Only;
    else if (*deleted == "all") q.deleted = DeletedFilter::All;
  }
  q.analysis = switchOn(req, "analysis");
  q.model = switchOn(req, "model");
  return q;
}

// The order asked for, else the collection's stored one, else date descending.
std::string gameOrder(db::Connection& conn, const std::string& collectionId, std::optional<std::string> sortBy,
                      const std::optional<std::string>& askedDir) {
  // When a field is asked for without a direction the sort is ascending; the default date sort is
  // descending.
  std::string sortDir = askedDir.value_or(sortBy ? "asc" : "desc");
  // With no sortBy, the collection's stored sort is used. searchGames passes "" as the collection
  // id, but only together with a sortBy, so this lookup is skipped there.
  if (!sortBy) {
    auto stored = conn.query("SELECT sort_by, sort_dir FROM collections WHERE id = $1::bigint", {collectionId});
    if (!stored.empty() && !stored.isNull(0, 0) && isGameSortField(stored.text(0, 0))) {
      sortBy = stored.text(0, 0);
      sortDir = askedDir.value_or(stored.optText(0, 1).value_or("asc"));
    }
  }
  // Anything other than "asc" sorts descending.
  const std::string dir = sortDir == "asc" ? " ASC" : " DESC";
  if (sortBy)
    for (const auto& f : kSortFields)
      if (*sortBy == f.name) return std::string(f.expression) + dir + " NULLS LAST, g.id" + dir;
  // This fallback is also reached when no sort field was asked for and no valid one is stored.
  return "g.game_date" + dir + " NULLS LAST, g.id" + dir;
}

boost::json::object listGames(db::Connection& conn, const std::string& collectionId, const std::string& userId,
                              const GameListQuery& query) {
  // A repertoire lists its linked model games too when asked (model=1); its own games, the analyses,
  // unless only the model games were asked for.
  std::optional<std::string> linkedModelId;
  const auto kind = collectionKind(conn, collectionId, userId);
  if (kind.isRepertoire()) {
    auto linked = conn.query("SELECT model_collection_id FROM collections WHERE id = $1::bigint", {collectionId});
    if (!linked.empty() && !linked.isNull(0, 0)) {
      // requireCollectionRole throws when the user cannot read the model collection; the catch
      // below swallows that, so the list still answers without model games.
      try {
        requireCollectionRole(conn, linked.text(0, 0), userId, Role::Reader);
        linkedModelId = linked.text(0, 0);
      } catch (const http::ApiError&) {
        // A model collection the user cannot read is not listed.
      }
    }
  }
  std::vector<std::string> scope;
  // Own games are left out only when a model is linked, model=1 is set and analysis is not.
  // model=1 alone lists only the model games, model=1&analysis=1 lists both, and neither switch
  // lists only the collection's own games.
  const bool ownGames = !(linkedModelId && query.model && !query.analysis);
  if (ownGames) scope.push_back(collectionId);
  if (linkedModelId && query.model) scope.push_back(*linkedModelId);

  Conditions c;
  // One collection as an equality, so that the (collection, date) index gives the default order.
  std::string collectionParam;
  // With two collections, collectionParam stays empty; positionOnly below requires one collection,
  // so the count query never uses it empty.
  if (scope.size() == 1) {
    collectionParam = c.add(scope[0]);
    c.parts.push_back("g.collection_id = " + collectionParam + "::bigint");
  } else {
    c.parts.push_back("g.collection_id = ANY(" + c.add(db::arrayLiteral(scope)) + "::bigint[])");
  }
  const int positionParam = addListFilters(conn, c, query, userId);
  const std::string where = c.where();

  // A position as the only filter of one collection: its games counted from the position index alone,
  // less those in the recycle bin, instead of checking every live game of the collection against it.
  const bool positionOnly = query.fen && scope.size() == 1 && query.deleted == DeletedFilter::Hide &&
                            query.searchWords.empty() && !query.eco && !query.result && !query.gameType &&
                            !query.minElo && !query.tagId && !query.repId;
  // For example, 40 distinct games indexed at the key, 3 of them in the recycle bin, gives 37.
  // positionOnly guarantees both that positionParam is set and that collectionParam is set.
  const std::string countSql =
      positionOnly ? "SELECT (SELECT count(DISTINCT p.game_id) FROM position_index p WHERE p.position_key = $" +
                         std::to_string(positionParam) + "::bigint AND p.collection_id = " + collectionParam +
                         "::bigint) - (SELECT count(*) FROM games g WHERE g.collection_id = " + collectionParam +
                         "::bigint AND g.deleted_at IS NOT NULL AND " + fenFilterCondition("g", positionParam) + ")"
                   : "SELECT count(*) FROM games g" + where;
  // The order always uses the listed collection's stored sort, even when model games are included.
  const std::string order = gameOrder(conn, collectionId, query.sortBy, query.sortDir);
  boost::json::object answer = gamesPage(conn, countSql, where, c.params, order, userId, query);
  // linkedModelId is reported whenever a readable model is linked, even if its games were not
  // asked for.
  answer["linkedModelId"] = linkedModelId ? boost::json::value(*linkedModelId) : nullptr;
  return answer;
}

GameSearch parseGameSearch(const http::Request& req) {
  GameSearch q;
  q.list = parseGameListQuery(req);
  // Repertoire, recycle-bin, model and analysis filters are refused in a search.
  if (q.list.repId || q.list.deleted != DeletedFilter::Hide || q.list.model || q.list.analysis)
    throw http::ApiError(400, "invalid_filter");
  if (auto player = textParam(req, "player")) {
    // A player value made only of whitespace yields no words and is refused.
    q.playerWords = searchWords(*player);
    if (q.playerWords.empty()) throw http::ApiError(400, "invalid_filter");
  }
  if (auto color = textParam(req, "color")) {
    if (*color != "white" && *color != "black" && *color != "any") throw http::ApiError(400, "invalid_filter");
    q.color = *color;
  }
  // A date as far as it is known: 2024, 2024.05 or 2024.05.10 (with -, / or . between).
  auto date = [&](std::string_view name) -> std::optional<std::string> {
    auto text = textParam(req, name);
    if (!text) return std::nullopt;
    std::string d = *text;
    // "2024-05" and "2024/05" both become "2024.05". Lengths 4, 7 and 10 are the only shapes
    // allowed, and dots may appear only at positions 4 and 7, so "2024.5" is refused.
    for (auto& ch : d)
      if (ch == '-' || ch == '/') ch = '.';
    const bool shaped = (d.size() == 4 || d.size() == 7 || d.size() == 10) &&
                        std::all_of(d.begin(), d.end(), [&](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) || ch == '.'; });
    for (std::size_t i = 0; shaped && i < d.size(); ++i)
      if ((i == 4 || i == 7) != (d[i] == '.')) throw http::ApiError(400, "invalid_date");
    if (!shaped) throw http::ApiError(400, "invalid_date");
    return d;
  };
  q.dateFrom = date("dateFrom");
  q.dateTo = date("dateTo");
  if (auto ids = textParam(req, "collectionIds")) {
    std::set<std::string> seen;
    std::size_t start = 0;
    // Ids are split on commas, and a repeated id is kept once, at its first place. A list with
    // more than 100 distinct ids is refused after the loop.
    while (start <= ids->size()) {
      std::size_t comma = ids->find(',', start);
      if (comma == std::string::npos) comma = ids->size();
      const std::string id = ids->substr(start, comma - start);
      if (!isId(id)) throw http::ApiError(400, "invalid_filter");
      if (seen.insert(id).second) q.collectionIds.push_back(id);
      start = comma + 1;
    }
    if (q.collectionIds.size() > kMaxSearchCollections) throw http::ApiError(400, "invalid_filter");
  }
  return q;
}

boost::json::object searchGames(db::Connection& conn, const std::string& userId, const GameSearch& query) {
  std::vector<std::string> scope = query.collectionIds;
  // By default the scope is every collection the user owns or holds a role on. A user with none
  // gets an empty array, which matches no games.
  if (scope.empty()) {
    // Every collection the user reads, but not the shared archive nor the yearly History ones.
    const db::Result rows = conn.query(
        "SELECT c.id FROM collections c WHERE c.history_year IS NULL AND c.owner_id IS NOT NULL AND (c.owner_id = $1::bigint "
        "OR c.id IN (SELECT collection_id FROM collection_roles WHERE user_id = $1::bigint)) ORDER BY c.id",
        {userId});
    for (int i = 0; i < rows.rows(); ++i) scope.push_back(rows.text(i, 0));
  } else {
    // Each asked-for collection is checked, and one unreadable collection fails the whole search.
    for (const auto& id : scope) requireCollectionRole(conn, id, userId, Role::Reader);
  }
  Conditions c;
  c.parts.push_back("g.collection_id = ANY(" + c.add(db::arrayLiteral(scope)) + "::bigint[])");
  // The position parameter number is not needed here, because the count is a plain count(*).
  addListFilters(conn, c, query.list, userId);
  if (!query.playerWords.empty()) {
    // All words must occur in the same player column. With color any, "magnus carlsen" matches
    // when both words are in white or both are in black.
    auto allIn = [&](const char* column) {
      std::string all;
      for (const auto& word : query.playerWords)
        all += std::string(all.empty() ? "" : " AND ") + "vesklar_fold(g." + column + ") LIKE '%' || vesklar_fold(" +
               c.add(word) + ") || '%'";
      return "(" + all + ")";
    };
    if (query.color == "white") c.parts.push_back(allIn("white"));
    else if (query.color == "black") c.parts.push_back(allIn("black"));
    else c.parts.push_back("(" + allIn("white") + " OR " + allIn("black") + ")");
  }
  // Compared as far as the bound is given: 2024 takes every date of 2024.
  if (query.dateFrom)
    c.parts.push_back("left(g.game_date, " + std::to_string(query.dateFrom->size()) + ") >= " + c.add(*query.dateFrom));
  if (query.dateTo)
    c.parts.push_back("left(g.game_date, " + std::to_string(query.dateTo->size()) + ") <= " + c.add(*query.dateTo));
  const std::string where = c.where();
  // Without sortBy a search uses date descending; it never consults a stored collection sort.
  const std::string order = query.list.sortBy ? gameOrder(conn, "", query.list.sortBy, query.list.sortDir)
                                              : "g.game_date DESC NULLS LAST, g.id DESC";
  const std::string countSql = "SELECT count(*) FROM games g" + where;
  boost::json::object answer = gamesPage(conn, countSql, where, c.params, order, userId, query.list);
  // Each game names its collection, as a list over several collections must.
  std::vector<std::string> shown;
  // The names of the shown games' collections come from one query. An id that is not found maps to
  // an empty name through names[...].
  for (const auto& g : answer["games"].as_array()) shown.emplace_back(g.at("databaseId").as_string());
  std::map<std::string, std::string> names;
  if (!shown.empty()) {
    const db::Result rows = conn.query("SELECT id, name FROM collections WHERE id = ANY($1::bigint[])", {db::arrayLiteral(shown)});
    for (int i = 0; i < rows.rows(); ++i) names[rows.text(i, 0)] = rows.text(i, 1);
  }
  for (auto& g : answer["games"].as_array()) g.as_object()["collectionName"] = names[std::string(g.at("databaseId").as_string())];
  return answer;
}

std::optional<std::string> gameStartingAt(db::Connection& conn, const std::string& collectionId,
                                          const std::string& fen) {
  // The FEN is completed before it is validated, and a FEN that fails validation answers 400.
  if (!chess::validateFen(chess::completeFen(fen)).ok) throw http::ApiError(400, "invalid_fen");
  auto rows = conn.query(
      "SELECT id, starting_fen FROM games WHERE collection_id = $1::bigint AND deleted_at IS NULL "
      "AND starting_fen IS NOT NULL ORDER BY id",
      {collectionId});
  // Live games with a starting FEN are compared in id order with samePosition, so the lowest
  // matching id wins; no match gives nullopt.
  for (int i = 0; i < rows.rows(); ++i)
    if (chess::samePosition(rows.text(i, 1), fen)) return rows.text(i, 0);
  return std::nullopt;
}

}  // namespace vesklar::games
