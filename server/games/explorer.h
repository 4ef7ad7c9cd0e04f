#pragma once

// The opening explorer's answers: what was played from a position in a body of games (the moves
// table) and the games themselves, counted from the position index. The counting rules are written
// down in docs/games.md ("Explorer").

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "http/message.h"

namespace vesklar::games {

// A query value that cannot mean anything: 400 `invalid_parameter` naming it (or 400 invalid_fen).
struct ParameterError : http::ApiError {
  explicit ParameterError(std::string name, std::string code = "invalid_parameter")
      : http::ApiError(400, std::move(code)), parameter(std::move(name)) {}
  std::string parameter;
};

// Speed classes: classical takes classical, correspondence and unknown (old PGNs have no time
// control); rapidBlitz takes rapid, blitz and bullet.
enum class SpeedClass { Classical = 0, RapidBlitz = 1 };

enum class GameSort { Date, White, Black, WhiteElo, BlackElo, Result, Event };

struct ExplorerQuery {
  std::string fen;  // as asked (moves are written in SAN from it)
  std::string key;  // its position key
  // Scope, one of these (none: the reference database).
  bool referenceOnly = false, myGames = false;
  std::vector<std::string> databaseIds;
  std::vector<std::string> players;             // any of them; with playerColor their side
  std::optional<std::string> playerColor;       // "white" / "black"
  std::optional<int> sinceYear, minElo;
  std::optional<SpeedClass> speed;              // none: all games
  std::vector<int> speedCodes;                  // the index's speed codes kept (none: all)
  bool anyLine = false;                         // positions reached in variations count too
  std::optional<std::string> playerSearch;      // folded, LIKE wildcards escaped
  std::optional<std::string> playerSearchColor;
  // Game lists.
  std::optional<int> move;  // the index's move code: the games that played it here
  long long offset = 0, limit = 25;
  bool meta = false;
  GameSort sort = GameSort::Date;
  bool ascending = false;
};

inline constexpr std::size_t kMaxScopeIds = 50;
inline constexpr std::size_t kMaxPlayers = 20;
inline constexpr long long kGamesCap = 10000;

// Every value of a query parameter given several times (`player=a&player=b`), decoded.
std::vector<std::string> repeatedParam(const http::Request& req, std::string_view name);

// Reads and checks the query string of /positions/stats (gameList false) or /positions/games;
// throws ParameterError.
ExplorerQuery parseExplorerQuery(const http::Request& req, bool gameList);

// The collections a query reads for this user: the ids asked for (reader role on each, else 404
// collection_not_found), the active collections used as own games, or the shared archive and the
// active reference collections.
std::vector<std::string> scopeCollections(db::Connection& conn, const ExplorerQuery& q, const std::string& userId);

// The moves table: {found, total, white, draws, black, partial, nextMoves}. A collection's stored
// counts of the position answer for it when it has them; else position_index does, and when that read
// more than `storeThreshold` rows the position is stored for the collections holding most of them.
boost::json::object explorerStats(db::Connection& conn, const ExplorerQuery& q,
                                  const std::vector<std::string>& collections, long long storeThreshold);

// Keeps the stored counts exact (see position_moves_apply in the schema): after writing index rows of
// live games (sign 1) or before removing them (sign -1), in the same transaction. `gameIds` none:
// every game of `source`.
void applyToStoredMoves(db::Connection& conn, const std::vector<std::string>& collections,
                        const std::optional<std::vector<std::string>>& gameIds, int sign,
                        const std::string& source = "position_index");

// The games at the position (or that played `move` there), a page in the asked order: a list, or
// {games, total, partial, cap} with meta.
boost::json::value explorerGames(db::Connection& conn, const ExplorerQuery& q,
                                 const std::vector<std::string>& collections);

// The user's active repertoire and model collections whose games reach the position in any line:
// [{id, name, shortName, isRepertoireWhite, isRepertoireBlack, isModel, gameCount, games}], each game
// with the move it played there (`moveSan`, null where it ends).
boost::json::array explorerRepertoire(db::Connection& conn, const std::string& fen, const std::string& userId);

// The SAN of an index move in the position of `fen`; an en-passant capture is found although the
// key (and so a FEN written from another game) may lack the square. "" when it is not legal there.
std::string sanOfMoveCode(const std::string& fen, int code);

}  // namespace vesklar::games
