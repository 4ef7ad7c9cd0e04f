/*
 * Turns a parsed PGN game into the JSON object the viewing answers send, without storing anything.
 * Each node becomes a record keyed by its temporary id and its parent's, with a position hash
 * computed here from fenAfter. The common headers are lifted into named fields, and every header
 * is also copied as it stands under `headers`. Optional values are answered as JSON null rather
 * than left out, so every record has the same members.
 */
#include "games/opened_game.h"

#include "games/node_json.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/sha256.h"

namespace vesklar::games {

namespace json = boost::json;

json::value pgnTagOrNull(const chess::PgnGame& game, std::string_view tag) {
  const std::string* v = game.header(tag);
  return v ? json::value(*v) : json::value(nullptr);
}

namespace {
// A rating becomes a number only when its header is one to eight decimal digits: "2750" gives
// 2750, while "", "2750?" or "-" give null. Eight digits at most keep std::stoi within int range,
// so it never throws here.
json::value eloOf(const chess::PgnGame& game, std::string_view tag) {
  const std::string* v = game.header(tag);
  if (!v || v->empty() || v->size() > 8 || v->find_first_not_of("0123456789") != std::string::npos) return nullptr;
  return std::stoi(*v);
}

}  // namespace

json::object openedGameJson(const chess::PgnGame& game) {
  json::array nodes;
  for (const auto& n : game.nodes) {
    // A parentTempId below zero marks a node with no parent, such as a game's first move, and is
    // answered as null.
    json::object o{{"tempId", n.tempId},
                   {"parentTempId", n.parentTempId < 0 ? json::value(nullptr) : json::value(n.parentTempId)},
                   {"san", n.san},
                   {"uci", n.uci},
                   {"fenAfter", n.fenAfter},
                   {"fenHash", chess::fenHash(n.fenAfter)},
                   {"moveNumber", n.moveNumber},
                   {"isWhiteMove", n.isWhiteMove},
                   {"isMainLine", n.isMainLine},
                   {"orderIndex", n.orderIndex},
                   {"nag", n.nag ? json::value(*n.nag) : json::value(nullptr)},
                   {"nag2", n.nag2 ? json::value(*n.nag2) : json::value(nullptr)},
                   {"commentBefore", n.commentBefore ? json::value(*n.commentBefore) : json::value(nullptr)},
                   {"commentAfter", n.commentAfter ? json::value(*n.commentAfter) : json::value(nullptr)},
                   {"cbAnnotations", games::cbAnnotationsJson(n.cbAnnotations)}};
    nodes.push_back(std::move(o));
  }
  json::object headers;
  // A name met twice keeps the last value, since operator[] overwrites.
  for (const auto& [name, value] : game.headers) headers[name] = value;
  return {{"rootFen", chess::normaliseStartFen(chess::completeFen(game.startingFen))},
          {"white", pgnTagOrNull(game, "White")},
          {"black", pgnTagOrNull(game, "Black")},
          {"whiteElo", eloOf(game, "WhiteElo")},
          {"blackElo", eloOf(game, "BlackElo")},
          {"event", pgnTagOrNull(game, "Event")},
          {"site", pgnTagOrNull(game, "Site")},
          {"gameDate", pgnTagOrNull(game, "Date")},
          {"round", pgnTagOrNull(game, "Round")},
          {"result", pgnTagOrNull(game, "Result")},
          {"eco", pgnTagOrNull(game, "ECO")},
          {"opening", pgnTagOrNull(game, "Opening")},
          {"timeControl", pgnTagOrNull(game, "TimeControl")},
          {"startingComment", game.startingComment ? json::value(*game.startingComment) : json::value(nullptr)},
          {"headers", std::move(headers)},
          {"nodes", std::move(nodes)}};
}

}  // namespace vesklar::games
