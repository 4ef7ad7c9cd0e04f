/*
 * Connects the tool's Json values to the chess core's game-record operations. Small readers pull
 * optional fields from request objects, and JsonModel adapts Json so the templated forms builders
 * and readers can create and read records through it. runOperation dispatches one request on its
 * "op" string: it converts the nodes in, calls the core, and converts results back with
 * nodeToJson, which keeps each incoming node object as a base. writeOpenPgnGame turns an imported
 * PGN game straight into JSON text, and readPgn reuses it by parsing that text back.
 */
#include "records.h"

#include <cmath>

#include "vesklar/chess/fen.h"
#include "vesklar/chess/game.h"
#include "vesklar/chess/json_text.h"
#include "vesklar/chess/mate_search.h"
#include "vesklar/chess/pgn_text.h"
#include "vesklar/chess/record_forms.h"
#include "vesklar/chess/sha256.h"

namespace vesklar::cli {

using namespace vesklar::chess;

namespace {

// Only string members count; numbers and other kinds read as absent.
std::optional<std::string> optString(const Json& o, std::string_view key) {
  const Json* v = o.get(key);
  if (!v || v->type != Json::String) return std::nullopt;
  return v->string;
}
// Only numbers count; truncation is toward zero, so -2.5 reads as -2 before wholeInt.
std::optional<int> optInt(const Json& o, std::string_view key) {
  const Json* v = o.get(key);
  if (!v || v->type != Json::Number) return std::nullopt;
  return forms::wholeInt(std::trunc(v->number));  // leniently: 2.5 reads as 2
}
double numberOr(const Json& o, std::string_view key, double fallback) {
  const Json* v = o.get(key);
  if (!v) return fallback;
  return v->type == Json::Number ? v->number : std::nan("");  // present but not a number: refused
}
int intOr(const Json& o, std::string_view key, int fallback) { return optInt(o, key).value_or(fallback); }
// Members that are not booleans, such as the string "true", read as the fallback.
bool boolOr(const Json& o, std::string_view key, bool fallback) {
  const Json* v = o.get(key);
  return v && v->type == Json::Bool ? v->boolean : fallback;
}
// The tool's JSON values as the object model the records' forms are built with and read from.
struct JsonModel {
  using Value = Json;
  // Builder half: forms code creates values through these.
  static Json object() { return Json::obj(); }
  static Json array() { return Json::arr(); }
  static Json null() { return Json(); }
  static Json of(const std::string& s) { return Json::of(s); }
  static Json of(int n) { return Json::of(n); }
  static Json of(double n) { return Json::of(n); }
  static Json of(bool b) { return Json::of(b); }
  static void set(Json& o, std::string key, Json member) { o.set(std::move(key), std::move(member)); }
  // The index is ignored and items are appended, so they must be put in index order.
  static void put(Json& a, size_t, Json item) { a.push(std::move(item)); }

  using Ref = const Json*;
  // Reader half: a Ref is a pointer that may be null, and each reader below treats null as an
  // absent record.
  static const Json* member(const Json* o, const char* key) { return o ? o->get(key) : nullptr; }
  static bool has(const Json* o, const char* key) { return member(o, key) != nullptr; }
  static bool isNull(const Json* v) { return !v || v->isNull(); }
  // A no-op, so a member of the wrong kind is handled like a missing one.
  static void wrongKind() {}  // read as missing
  static bool isRecord(const Json* v) { return v && v->type == Json::Object; }
  static bool isList(const Json* v) { return v && v->type == Json::Array; }
  static size_t size(const Json* list) { return isList(list) ? list->array.size() : 0; }
  // No bounds or kind check: i must stay below size(list), which is 0 for non-lists.
  static const Json* at(const Json* list, size_t i) { return &list->array[i]; }
  // Non-string items read as an empty string.
  static std::string textAt(const Json* list, size_t i) { return list->array[i].string; }
  // Goes through str, so a numeric member becomes its text, e.g. 3 gives "3".
  static std::string text(const Json* o, const char* key) { return o ? str(*o, key) : std::string(); }
  static std::optional<std::string> optText(const Json* o, const char* key) {
    return o ? optString(*o, key) : std::nullopt;
  }
  // Ids may come as numbers (server rows).
  static std::optional<std::string> optId(const Json* o, const char* key) {
    const Json* v = member(o, key);
    // A numeric id goes through %.15g, so 17 reads as "17"; booleans, null and containers read as
    // absent.
    if (!v || (v->type != Json::String && v->type != Json::Number)) return std::nullopt;
    return str(*o, key);
  }
  static std::optional<int> optInt(const Json* o, const char* key) { return o ? cli::optInt(*o, key) : std::nullopt; }
  static std::optional<double> optNumber(const Json* o, const char* key) {
    const Json* v = member(o, key);
    return v && v->type == Json::Number ? std::optional<double>(v->number) : std::nullopt;
  }
  static bool flag(const Json* o, const char* key, bool fallback) { return o ? boolOr(*o, key, fallback) : fallback; }
  static std::optional<std::vector<std::pair<std::string, std::string>>> textMembers(const Json* o) {
    if (!isRecord(o)) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> out;
    // Every member is kept with its string field, so non-string members give empty text.
    for (const auto& [k, x] : o->object) out.emplace_back(k, x.string);
    return out;
  }
};

// First character of "promotion": "q" and "queen" both give 'q', and absent or empty gives 0.
char promotionOf(const Json& r) {
  auto p = optString(r, "promotion");
  return p && !p->empty() ? (*p)[0] : 0;
}

}  // namespace

NodeList nodesFromJson(const Json& array) { return forms::nodesFrom<JsonModel>(&array); }

// When n.origin indexes an object in origins, that object is copied, so members the forms code
// does not set pass through unchanged. Otherwise a fresh object with an empty "tags" array is
// used. setNodeFields then writes the node's own fields over it.
Json nodeToJson(const Node& n, const Json& origins) {
  Json o;
  if (n.origin >= 0 && size_t(n.origin) < origins.array.size() && origins.array[size_t(n.origin)].type == Json::Object)
    o = origins.array[size_t(n.origin)];
  else {
    o = Json::obj();
    o.set("tags", Json::arr());
  }
  forms::setNodeFields<JsonModel>(o, n);
  return o;
}

// Writes JSON text directly rather than building a Json tree. Key order is fixed: rootFen, the
// tag-derived members, startingComment, headers, nodes.
void writeOpenPgnGame(const PgnGame& game, std::string& out) {
  auto field = [&out](const char* name) {
    out += '"';
    out += name;
    out += "\":";
  };
  auto text = [&](const char* name, const std::string* v, bool comma = true) {
    field(name);
    if (v) chess::appendJsonString(out, *v);
    else out += "null";
    if (comma) out += ',';
  };
  auto elo = [&](const char* name, const std::string* v) {
    field(name);
    // Only all-digit strings shorter than 9 characters become numbers, which keeps stoi within
    // int: "2750" gives 2750, "0123" gives 123, and "", "?" or "2750?" give null.
    bool digits = v && !v->empty() && v->find_first_not_of("0123456789") == std::string::npos && v->size() < 9;
    out += digits ? std::to_string(std::stoi(*v)) : "null";
    out += ',';
  };
  out += '{';
  field("rootFen");
  chess::appendJsonString(out, normaliseStartFen(completeFen(game.startingFen)));
  out += ',';
  // the record's members that come from tags; ratings as numbers
  static constexpr struct {
    const char* key;
    const char* tag;
    bool rating;
  } fromTags[] = {{"white", "White", false},      {"black", "Black", false}, {"whiteElo", "WhiteElo", true},
                  {"blackElo", "BlackElo", true}, {"event", "Event", false}, {"site", "Site", false},
                  {"gameDate", "Date", false},    {"round", "Round", false}, {"result", "Result", false},
                  {"eco", "ECO", false},          {"opening", "Opening", false},
                  {"timeControl", "TimeControl", false}};
  // A missing tag gives null; rating tags go through elo.
  for (const auto& m : fromTags) {
    if (m.rating) elo(m.key, game.header(m.tag));
    else text(m.key, game.header(m.tag));
  }
  text("startingComment", game.startingComment ? &*game.startingComment : nullptr);
  field("headers");
  out += '{';
  // headers holds every tag of the game in stored order, including those already mapped above.
  for (size_t i = 0; i < game.headers.size(); ++i) {
    if (i) out += ',';
    chess::appendJsonString(out, game.headers[i].first);
    out += ':';
    chess::appendJsonString(out, game.headers[i].second);
  }
  out += "},";
  field("nodes");
  out += '[';
  for (size_t i = 0; i < game.nodes.size(); ++i) {
    const PgnNode& n = game.nodes[i];
    if (i) out += ',';
    // appended piece by piece: this runs for every move of every imported game
    out += "{\"tempId\":";
    out += std::to_string(n.tempId);
    out += ",\"parentTempId\":";
    // A negative parentTempId, meaning no parent, is written as null.
    out += n.parentTempId < 0 ? std::string("null") : std::to_string(n.parentTempId);
    out += ",\"san\":";
    chess::appendJsonString(out, n.san);
    out += ",\"uci\":\"";
    out += n.uci;
    out += "\",\"fenAfter\":\"";
    out += n.fenAfter;
    out += "\",\"fenHash\":\"";
    // fenHash is the SHA-256 hex digest of fenAfter.
    out += sha256Hex(n.fenAfter);
    out += "\",\"moveNumber\":";
    out += std::to_string(n.moveNumber);
    out += n.isWhiteMove ? ",\"isWhiteMove\":true" : ",\"isWhiteMove\":false";
    out += n.isMainLine ? ",\"isMainLine\":true" : ",\"isMainLine\":false";
    out += ",\"orderIndex\":";
    out += std::to_string(n.orderIndex);
    out += ",\"nag\":";
    out += n.nag ? std::to_string(*n.nag) : std::string("null");
    out += ",\"nag2\":";
    out += n.nag2 ? std::to_string(*n.nag2) : std::string("null");
    out += ',';
    text("commentBefore", n.commentBefore ? &*n.commentBefore : nullptr);
    // commentAfter keeps its trailing comma because cbAnnotations follows.
    text("commentAfter", n.commentAfter ? &*n.commentAfter : nullptr);
    field("cbAnnotations");
    writeJson(forms::cbAnnotations<JsonModel>(n.cbAnnotations), out);
    out += '}';
  }
  out += "]}";
}

// A missing or null key gives nullopt, and numbers are passed on as their text.
PgnHeaders headersFromJson(const Json& g) {
  return forms::pgnHeaders([&g](const char* key) -> std::optional<std::string> {
    const Json* v = g.get(key);
    if (!v || v->isNull()) return std::nullopt;
    return str(g, key);
  });
}

Json runOperation(const Json& r) {
  const std::string op = str(r, "op");
  const Json emptyArray = Json::arr();
  // Every op reads the same common fields first. A missing or non-array "nodes" is treated as
  // empty, and nodesJson is kept so answer can rebuild each result node from its incoming object.
  const Json& nodesJson = r.get("nodes") && r.get("nodes")->type == Json::Array ? *r.get("nodes") : emptyArray;
  const NodeList nodes = nodesFromJson(nodesJson);
  const std::optional<std::string> startingFen = optString(r, "startingFen");
  const std::string id = str(r, "id");
  Json out = Json::obj();
  // Wraps a tree result with forms::treeAnswer, converting each node through nodeToJson against
  // the request's nodes.
  auto answer = [&nodesJson](const auto& res) {
    return forms::treeAnswer<JsonModel>(res, [&nodesJson](const Node& n) { return nodeToJson(n, nodesJson); });
  };

  if (op == "addMove") {
    AddMoveRequest q;
    q.parentId = optString(r, "parentId");
    q.from = str(r, "from");
    q.to = str(r, "to");
    q.promotion = promotionOf(r);
    q.duplicate = boolOr(r, "duplicate", false);
    q.asAnalysis = boolOr(r, "asAnalysis", false);
    return answer(addMove(nodes, startingFen, q, str(r, "newId")));
  }
  if (op == "annotateNode") {
    const AnnotatePatch p = forms::annotatePatchFrom<JsonModel>(r.get("patch"));
    return answer(annotateNode(nodes, id, p));
  }
  if (op == "deleteNode") return answer(deleteNode(nodes, id));
  if (op == "promoteNode") return answer(promoteNode(nodes, id));
  if (op == "truncateNode") return answer(truncateNode(nodes, id));
  if (op == "truncateNodeBefore") return answer(truncateNodeBefore(nodes, id));
  if (op == "replaceMove") return answer(replaceMove(nodes, startingFen, id, str(r, "from"), str(r, "to"), promotionOf(r)));
  if (op == "mergePgn") {
    int counter = 0;
    const std::string prefix = str(r, "idPrefix", "m");
    std::optional<std::optional<std::string>> anchor;
    // anchor has three states: an absent key leaves it empty, a string gives that id, and any
    // other value, such as null, gives a present anchor with no id.
    if (const Json* a = r.get("anchorNodeId")) anchor = a->type == Json::String ? std::optional<std::string>(a->string) : std::nullopt;
    // New ids are the prefix plus a counter starting at 1, e.g. "m1", "m2" with the default
    // prefix.
    return answer(mergePgn(nodes, startingFen, str(r, "pgn"), anchor, [&] { return prefix + std::to_string(++counter); }));
  }
  if (op == "scratchAddMove") {
    const ScratchAddRequest q{optString(r, "parentId"), str(r, "from"), str(r, "to"), promotionOf(r)};
    return answer(scratchAddMove(nodes, str(r, "startFen"), q, str(r, "newId")));
  }
  if (op == "scratchMerge") {
    int counter = 0;
    // With the default prefix, the new ids are "loc-1", "loc-2" and so on.
    const std::string prefix = str(r, "idPrefix", "loc-");
    return answer(scratchMerge(nodes, str(r, "startFen"), optString(r, "anchorId"),
                               forms::pgnGameFrom<JsonModel>(r.get("game")), [&] { return prefix + std::to_string(++counter); }));
  }
  if (op == "writePgn") {
    const Json& game = r.get("game") ? *r.get("game") : Json::obj();
    out.set("pgn", Json::of(writePgn(headersFromJson(game), nodes)));
    return out;
  }
  if (op == "readPgn") {
    auto game = readPgnGame(str(r, "pgn"));
    // A PGN that does not read gives a null result. Otherwise the game is written as text and
    // parsed back, so the shape matches pgn-read's output.
    if (!game) return Json();
    std::string text;
    writeOpenPgnGame(*game, text);
    Json parsed;
    parseJson(text, parsed, nullptr);
    return parsed;
  }
  if (op == "engineLinesToPgn") {
    std::vector<std::vector<std::string>> lines;
    if (const Json* ls = r.get("lines"))
      for (const auto& l : ls->array) {
        lines.emplace_back();
        // Moves that are not strings become empty strings.
        for (const auto& m : l.array) lines.back().push_back(m.string);
      }
    auto pgn = engineLinesToPgn(str(r, "fen"), lines);
    out.set("pgn", pgn ? Json::of(*pgn) : Json());
    return out;
  }
  if (op == "validateFen") {
    FenCheck c = validateFen(str(r, "fen"));
    out.set("ok", Json::of(c.ok));
    if (!c.ok) out.set("error", Json::of(c.error));
    return out;
  }
  if (op == "legalMoves") {
    Position pos;
    // An unreadable FEN gives a null result rather than an error object.
    if (!pos.setFen(str(r, "fen"))) return Json();
    MoveList legal;
    generateLegal(pos, legal);
    Json a = Json::arr();
    for (Move m : legal) a.push(Json::of(moveToSan(pos, m, legal)));
    out.set("moves", std::move(a));
    return out;
  }
  if (op == "nullMovePosition") {
    auto p = nullMovePosition(str(r, "fen"));
    out.set("fen", p ? Json::of(*p) : Json());
    return out;
  }
  if (op == "sanEquivalent") {
    out.set("match", Json::of(sanEquivalent(str(r, "played"), str(r, "expected"))));
    return out;
  }
  if (op == "forcedMate") {
    MateQuestion q;
    q.fen = str(r, "fen");
    // An absent maxMoves means 0 and an absent budget the core default; a present non-number
    // becomes NaN through numberOr.
    q.maxMoves = numberOr(r, "maxMoves", 0);
    q.budget = numberOr(r, "budget", double(MATE_SEARCH_BUDGET));
    q.firstMove = str(r, "firstMove");
    return forms::mateAnswer<JsonModel>(answerMateQuestion(q));
  }
  if (op == "fenHash") {
    out.set("hash", Json::of(fenHash(str(r, "fen"))));
    return out;
  }
  if (op == "perft") {
    Position pos;
    // Defaults are the starting position and depth 1; the count is stored as a double, exact up to
    // 2^53.
    if (!pos.setFen(str(r, "fen", std::string(START_FEN)))) return Json();
    out.set("nodes", Json::of(double(perft(pos, intOr(r, "depth", 1)))));
    return out;
  }
  Json err = Json::obj();
  err.set("error", Json::of("unknown op " + op));
  return err;
}

}  // namespace vesklar::cli
