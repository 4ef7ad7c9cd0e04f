#pragma once

// What a collection is for (reference, repertoire, own games, model, exercise category), read from
// its uses: the user's own uses when they set some, else the defined ones.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace vesklar::games {

struct CollectionKind {
  bool isReference = false, isRepertoireWhite = false, isRepertoireBlack = false, isMyGames = false,
       isModel = false;
  std::optional<std::string> category;  // tactics, calculation, strategy, endgames
  bool isRepertoire() const { return isRepertoireWhite || isRepertoireBlack; }
};

// One of the defined uses: reference, repertoire_white, repertoire_black, my_games, model, training,
// calculation, tactics, strategy, endgames, lesson.
bool isKnownUse(std::string_view use);

CollectionKind kindFromUses(const std::vector<std::string>& uses);
// The uses as a JSON array text (to_json(uses)) into words.
std::vector<std::string> usesFromJson(const std::string& text);
// The uses in force for a user.
CollectionKind collectionKind(db::Connection& conn, const std::string& collectionId, const std::string& userId);

}  // namespace vesklar::games
