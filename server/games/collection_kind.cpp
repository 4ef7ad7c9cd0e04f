/*
 * Turns a collection's list of use words into a CollectionKind: flags plus at most one exercise
 * category. collectionKind reads the words in force as JSON array text and passes them through
 * usesFromJson and then kindFromUses.
 */
#include "games/collection_kind.h"

#include <boost/json.hpp>

#include <algorithm>

namespace vesklar::games {

namespace {

// The order decides which category wins. For uses {"endgames", "tactics"}, the loop in
// kindFromUses picks "tactics".
const std::vector<std::string> kCategories = {"tactics", "calculation", "strategy", "endgames"};

const std::vector<std::string_view> kUses = {"reference", "repertoire_white", "repertoire_black", "my_games",
                                             "model",     "training",         "calculation",      "tactics",
                                             "strategy",  "endgames",         "lesson"};

}  // namespace

// Checks against the full list of defined uses, independently of which uses kindFromUses maps to
// flags.
bool isKnownUse(std::string_view use) { return std::find(kUses.begin(), kUses.end(), use) != kUses.end(); }

CollectionKind kindFromUses(const std::vector<std::string>& uses) {
  auto has = [&](const char* use) { return std::find(uses.begin(), uses.end(), use) != uses.end(); };
  CollectionKind kind;
  kind.isReference = has("reference");
  kind.isRepertoireWhite = has("repertoire_white");
  kind.isRepertoireBlack = has("repertoire_black");
  kind.isMyGames = has("my_games");
  kind.isModel = has("model");
  for (const auto& category : kCategories)
    if (has(category.c_str())) {
      kind.category = category;
      break;
    }
  return kind;
}

std::vector<std::string> usesFromJson(const std::string& text) {
  // boost::json throws on malformed text, and as_array/as_string throw when the value is not an
  // array of strings.
  const boost::json::value parsed = boost::json::parse(text);
  std::vector<std::string> out;
  for (const auto& v : parsed.as_array()) out.emplace_back(v.as_string());
  return out;
}

CollectionKind collectionKind(db::Connection& conn, const std::string& collectionId, const std::string& userId) {
  auto rows = conn.query(
      "SELECT to_json(CASE WHEN cardinality(coalesce(s.my_uses, '{}')) > 0 THEN s.my_uses ELSE c.uses END)::text "
      "FROM collections c LEFT JOIN collection_user_state s ON s.collection_id = c.id AND s.user_id = $2::bigint "
      "WHERE c.id = $1::bigint",
      {collectionId, userId});
  // An unknown collection yields all flags false and no category.
  if (rows.empty()) return {};
  return kindFromUses(usesFromJson(rows.text(0, 0)));
}

}  // namespace vesklar::games
