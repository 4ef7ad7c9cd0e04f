/*
 * Parses a PGN text into one game and stores it in the test database under the given collection
 * through games::insertGame, returning the new game's id.
 */
#include "stored_games.h"

#include <stdexcept>

#include "game_fixtures.h"
#include "games/game_record.h"
#include "games/tree_store.h"
#include "vesklar/chess/pgn_reader.h"

namespace vesklar::test {

std::string storeGame(const std::string& collectionId, const std::string& pgn) {
  const auto game = chess::readPgnGame(pgn);
  if (!game) throw std::runtime_error("storeGame: not a PGN game");
  return games::insertGame(database(), collectionId, games::headersFromPgn(*game), chess::pgnNodesToList(*game)).gameId;
}

}  // namespace vesklar::test
