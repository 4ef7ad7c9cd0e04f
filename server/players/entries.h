#pragma once

// Entries of the player index as the player routes read them: an id resolved to the entry it now is
// (merged entries lead to the one they went into), the entries a user counts as one player (the
// entry and those their own aliases name), and the games of those entries a user may read.

#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace vesklar::players {

// An entry id as sent: 1 to 18 digits. 400 invalid_parameter otherwise.
std::string entryIdText(std::string_view text);

// The live entry an id names (following a merge); nothing when there is none.
std::optional<std::string> liveEntry(db::Connection& conn, const std::string& id);
// The same, 404 player_not_found when there is none.
std::string requireEntry(db::Connection& conn, const std::string& id);

// SQL of a set of entry ids, `$<player>` the entry and `$<user>` the user: the entry and every live
// entry whose folded name is one of the user's aliases of it.
std::string entrySetSql(int playerParam, int userParam);

// A FROM clause (with its WHERE) of the games of the entry set above that the user may read
// (readable_collections), live games only: `x` (game_id, color 'white' or 'black', opponent_id), the
// game `g` and its collection `c`.
std::string entryGamesSql(int playerParam, int userParam);

}  // namespace vesklar::players
