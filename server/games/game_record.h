#pragma once

// The columns of a game row that come from PGN headers, and what is derived from a game's content:
// its counters and the content hash that finds duplicates.

#include <optional>
#include <string>

#include "vesklar/chess/node.h"
#include "vesklar/chess/pgn_reader.h"

namespace vesklar::games {

struct GameHeaders {
  std::string white = "?", black = "?";
  std::optional<int> whiteElo, blackElo;
  std::optional<std::string> whiteFideId, blackFideId, event, site, round, gameDate;
  std::string result = "*";
  std::optional<std::string> eco, opening, variation, annotator, timeControl, gameType;
  std::string extraHeadersJson = "[]";  // [{"name", "value"}] of the tags without a column, in order
  std::optional<std::string> startingFen, startingComment;  // startingFen null for the standard start
  std::optional<std::string> sourceFile;
  std::optional<std::string> importedAt;  // timestamptz text; kept when a game is copied
};

// Tags to columns: dates as YYYY.MM.DD with ?? for unknown parts, ratings as positive integers,
// the speed from TimeControl, results outside the five allowed values as "*".
GameHeaders headersFromPgn(const chess::PgnGame& game);

// The speed of a TimeControl tag ("600+5", "40/7200:3600", "1/259200"), or nothing when unknown.
std::optional<std::string> speedOfTimeControl(const std::string& timeControl);

struct TreeStats {
  int moveCount = 0;         // main-line full moves, rounded up
  int variantMoveCount = 0;  // nodes off the main line
  bool hasComments = false;  // any comment, the starting one included
};
TreeStats treeStats(const chess::NodeList& nodes, const std::optional<std::string>& startingComment);

// The duplicate rule: SHA-256 (hex) of the players (case and spacing ignored), the date, the result,
// the starting position and the main line's moves. Comments, variations, events and ratings do not
// count: the same game from two sources is one game.
std::string contentHash(const GameHeaders& headers, const chess::NodeList& nodes);

}  // namespace vesklar::games
