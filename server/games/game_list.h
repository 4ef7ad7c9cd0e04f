#pragma once

// The game list of a collection: the query's filters, its order and paging, and the page of game
// summaries. The rules are written down in docs/collections.md.

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "http/message.h"

namespace vesklar::games {

enum class DeletedFilter { Hide, Only, All };

struct GameListQuery {
  long long page = 1;
  long long limit = 50;
  std::vector<std::string> searchWords;
  std::optional<std::string> eco, result, gameType, sortBy, sortDir, repId, tagId, fen;
  std::optional<int> minElo;
  int repMoveDepth = 10;
  DeletedFilter deleted = DeletedFilter::Hide;
  bool analysis = false, model = false;
};

// Reads the query string; 400 with a clear code for values that cannot mean anything.
GameListQuery parseGameListQuery(const http::Request& req);

bool isGameSortField(const std::string& field);

// The ORDER BY terms over `games g`: the order asked for, else the collection's stored one (PATCH
// /sort), else date descending; the game id breaks ties. The game list and the PGN export use it.
std::string gameOrder(db::Connection& conn, const std::string& collectionId, std::optional<std::string> sortBy = {},
                      const std::optional<std::string>& sortDir = {});

// The answer {total, page, limit, pages, games, linkedModelId} for a collection the caller may read.
boost::json::object listGames(db::Connection& conn, const std::string& collectionId, const std::string& userId,
                              const GameListQuery& query);

// A search over several collections: the game list's filters (but the recycle bin, repertoire and
// model switches), the words of a player's name with `color` (`white`, `black`, `any`), dates from and
// to (as far as given: 2024, 2024.05, 2024.05.10) and the collections (none: every one the user reads
// but the shared archive and the History ones).
struct GameSearch {
  GameListQuery list;
  std::vector<std::string> playerWords;
  std::string color = "any";
  std::optional<std::string> dateFrom, dateTo;
  std::vector<std::string> collectionIds;
};
GameSearch parseGameSearch(const http::Request& req);

// The game list's answer over the searched collections (without linkedModelId), each game with its
// `collectionName`; 404 collection_not_found for a named collection the user cannot read.
boost::json::object searchGames(db::Connection& conn, const std::string& userId, const GameSearch& query);

// The first live game of the collection that starts from the position of `fen`, if any.
std::optional<std::string> gameStartingAt(db::Connection& conn, const std::string& collectionId,
                                          const std::string& fen);

// The words of a search text, each folded as the search column is, with LIKE's wildcards escaped:
// exposed for the tests of the rule.
std::vector<std::string> searchWords(const std::string& text);

}  // namespace vesklar::games
