#pragma once

// PGN files into a collection. A file import runs in the background on its own database connection,
// reading the file in chunks (memory stays at one game plus one batch whatever the file size),
// skipping broken games and games already in the collection (same content hash), writing games,
// trees and position index with COPY, and keeping its import log current as it goes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "db/connection.h"
#include "games/tree_store.h"
#include "vesklar/chess/pgn_reader.h"

namespace vesklar::games {

struct ImportJob {
  std::string conninfo;
  std::string importLogId, collectionId;
  std::string fileName;
  std::string path;  // the file to read; removed when the import ends
  std::uint64_t offset = 0, length = 0;  // the PGN bytes within the file
  bool keepPartial = false;  // a game with an illegal move keeps the moves before it (else: an error)
  // Positions the file gives more index rows than this get their explorer counts stored before the
  // import commits (as a read over that many rows would); 0: none.
  long long storeRows = 0;
  // Checks the games as they are stored, in their batches' transactions (the repertoire check of the
  // user who imports); answers the tasks it made, which the log reports.
  BatchHook checkGames;
  // Imports of downloaded games: writes `path` first, under the import's lock, telling the log what it
  // does through `note`; answers the bytes written (`offset` 0). A throw fails the import with its text.
  std::function<std::uint64_t(const std::function<void(const std::string&)>& note)> download;
  // Called once the import ended, on its connection, in the transaction that marks its log "ok" or
  // "error" (automatic imports move on from the newest game only when the games are in).
  std::function<void(db::Connection& conn, const std::string& importLogId, const std::string& status)> finished;
};

// Starts the import on a thread of its own and returns at once.
void startImport(ImportJob job);

// Marks imports that stopped without finishing (the server was killed) as failed: running imports
// write their log at least every few seconds and hold a lock while they run. A log younger than a few
// seconds may belong to an import whose job has not taken its lock yet, unless `noneStarted` (a
// server that owns its database, at start-up: nothing of its own can be running).
void failAbandonedImports(db::Connection& conn, bool noneStarted = false);

// Text with neither tags nor moves (stray words, a binary file's bytes) is no game, though the
// tolerant reader hands it over as one: it is refused, or counted as an error in a file.
bool isGame(const chess::PgnGame& game);

// One game: a new game in the collection, or the game already there with the same content.
struct OneGame {
  std::string gameId;
  bool duplicate = false;
};
OneGame importOneGame(db::Connection& conn, const std::string& collectionId, const chess::PgnGame& game,
                      const std::optional<std::string>& sourceFile);

// SHA-256 (hex) of `length` bytes of a file from `offset`, read in slices: the same-file check.
std::string sha256OfFile(const std::string& path, std::uint64_t offset, std::uint64_t length);

}  // namespace vesklar::games
