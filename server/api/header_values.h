#pragma once

// The members of a game's header body (PATCH /games/{id}) and the typed date, read and checked
// without the database: shared by the families that write headers, and fuzzed alone.

#include <boost/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "games/game_record.h"

namespace vesklar::api {

// The longest text of a header.
inline constexpr std::size_t kHeaderChars = 200;
inline constexpr std::size_t kStartingCommentChars = 20000;

// A typed date as YYYY.MM.DD with ?? for unknown parts: day-first input is turned around, the month
// and day are checked, a day without a month is refused. "" for an empty text; nothing when invalid.
std::optional<std::string> readGameDate(const std::string& typed);

// A header member of the body and the column it is stored in.
struct HeaderColumn {
  const char* key;
  const char* column;
  enum Kind { Text, Player, Elo, Result, Date, Eco, Speed, Comment } kind;
};
inline constexpr HeaderColumn kHeaderColumns[] = {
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

// The value to store for the member of `h` in the body, which holds it (null clears); 400 with a clear
// code for values that do not fit the column.
db::Param headerValue(const boost::json::object& body, const HeaderColumn& h);

// The header members of a body under the one set of rules that editing a game's headers and creating
// a game share: for each member given, its column and the value to store (null clears; players
// default to "?", the result to "*"; a speed of "unknown" is none). 400 with a clear code
// (invalid_header, invalid_elo, invalid_result, invalid_date, invalid_eco, invalid_game_type) for a
// value that does not fit.
struct HeaderSetting {
  const char* key;
  const char* column;
  db::Param value;
  bool integer = false;  // an Elo: bind as ::integer
};
std::vector<HeaderSetting> headerSettings(const boost::json::object& body);
// The same settings on the headers of a game about to be made.
void applyHeaderSettings(games::GameHeaders& headers, const std::vector<HeaderSetting>& settings);

}  // namespace vesklar::api
