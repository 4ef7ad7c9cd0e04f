#pragma once

// Earlier versions of games, kept as read-only copies in the acting user's yearly History collection
// ("History 2026"). Every change to a game's headers or moves calls keepVersion first, inside the
// change's transaction, with the game row locked:
// - Daily: kept when no version of the game was kept since midnight (UTC): how it was before the
//   first change of the day.
// - BeforeDelete: before moves are deleted (delete, trim), always.
// - BeforeRestore: before another version is restored into the game, always.
// - SyncConflict: this server's state before a merge with another device's edits let values of it
//   lose, always.
// A copy is not taken twice of the same state (the game unchanged since its last kept copy), nor of
// a game without moves, nor of a game that is itself a kept copy.

#include <optional>
#include <string>

#include "db/connection.h"
#include "vesklar/chess/node.h"

namespace vesklar::games {

enum class VersionKind { Daily, BeforeDelete, BeforeRestore, SyncConflict };

struct LockedGame;

// What keepVersion decides by, read by lockGame with the game's lock (an edit asks once).
struct VersionCheck {
  bool never = true;  // a game without moves, or itself a kept copy
  bool keptToday = false, stateKept = false;
  std::string updatedAt;
};
// The columns of VersionCheck over `games g JOIN collections c ON c.id = g.collection_id`, and their reading.
extern const char* const kVersionCheckColumns;
VersionCheck versionCheckFrom(const db::Result& rows, int firstColumn);

// Answers the new version's id when a copy was kept. `locked`, what lockGame read in this transaction,
// spares reading the game and its tree again.
std::optional<std::string> keepVersion(db::Connection& conn, const std::string& gameId, const std::string& userId,
                                       VersionKind kind, const LockedGame* locked = nullptr);

// Puts a kept version back into its game (headers and tree), keeping the current state first
// (BeforeRestore). 404 version_not_found unless the version is one of this user's copies of the game.
void restoreVersion(db::Connection& conn, const std::string& gameId, const std::string& versionId,
                    const std::string& userId);

}  // namespace vesklar::games
