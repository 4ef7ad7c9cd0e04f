#pragma once

// The shared reference archive: a collection no user owns (collections.system_kind 'archive', made by
// its migration), filled by system administrators' imports and read by everyone's reference explorer.
// Its games are named `orvel:{id}` outside the server.

#include <optional>
#include <string>

#include "db/connection.h"

namespace vesklar::games {

// The archive's collection id.
std::string archiveCollection(db::Connection& conn);

// Its games outside the recycle bin.
long long archiveGameCount(db::Connection& conn);

// Does the id name a live game of the archive (not in the recycle bin)?
bool isArchiveGame(db::Connection& conn, const std::string& gameId);

// The PGN text of one of its games; nothing when the id names no live game of the archive.
std::optional<std::string> archiveGamePgn(db::Connection& conn, const std::string& gameId);

}  // namespace vesklar::games
