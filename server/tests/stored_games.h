#pragma once

// Games with moves for the collection and game-action tests, stored the way imports store them
// (tree, counters, content hash, position index) from a PGN text.

#include <string>

namespace vesklar::test {

std::string storeGame(const std::string& collectionId, const std::string& pgn);

}  // namespace vesklar::test
