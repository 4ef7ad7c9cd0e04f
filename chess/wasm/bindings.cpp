// The chess core for the interface: embind functions that build JavaScript objects directly.
// Records cross as the interface's camelCase objects; failures come back as { error } objects that
// the TypeScript wrapper (ui/core/chess) turns into thrown errors.

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cmath>
#include <string>
#include <vector>

#include "vesklar/chess/fen.h"
#include "vesklar/chess/game.h"
#include "vesklar/chess/live_merge.h"
#include "vesklar/chess/mate_search.h"
#include "vesklar/chess/merge_pgn.h"
#include "vesklar/chess/pgn_reader.h"
#include "vesklar/chess/pgn_text.h"
#include "vesklar/chess/pgn_writer.h"
#include "vesklar/chess/record_forms.h"
#include "vesklar/chess/scratch_tree.h"
#include "vesklar/chess/sha256.h"
#include "vesklar/chess/uci_option.h"
#include "vesklar/chess/tree.h"

using emscripten::val;
using namespace vesklar::chess;

namespace {

// --- reading JavaScript values -------------------------------------------------------------------

bool present(const val& v) { return !v.isUndefined() && !v.isNull(); }
// Only the object's own properties count, so members inherited from its prototype read as absent.
bool has(const val& o, const char* key) { return present(o) && o.hasOwnProperty(key); }
// Strings pass through and numbers go through JavaScript's String, so 3 gives "3" and 2.5 gives
// "2.5". A boolean, object, null or missing member, or a missing object, gives the fallback.
std::string text(const val& o, const char* key, const std::string& fallback = "") {
  if (!present(o)) return fallback;
  val v = o[key];
  if (v.isString()) return v.as<std::string>();
  if (v.isNumber()) return val::global("String")(v).as<std::string>();
  return fallback;
}
// Same conversions as text, but a missing or unusable member gives nothing, so callers can tell it
// apart from an empty string.
std::optional<std::string> optText(const val& o, const char* key) {
  if (!present(o)) return std::nullopt;
  val v = o[key];
  if (v.isString()) return v.as<std::string>();
  if (v.isNumber()) return val::global("String")(v).as<std::string>();
  return std::nullopt;
}
// Truncation goes toward zero, so -2.7 reads as -2 before wholeInt sees it; anything that is not a
// number reads as missing.
std::optional<int> optInt(const val& o, const char* key) {
  if (!present(o)) return std::nullopt;
  val v = o[key];
  if (!v.isNumber()) return std::nullopt;
  return forms::wholeInt(std::trunc(v.as<double>()));  // leniently: 2.5 reads as 2
}
// Only the boolean true counts; 1 or the string "true" read as false.
bool flag(const val& o, const char* key) { return present(o) && o[key].isTrue(); }
// A null or undefined list reads as empty, so loops over optional arrays need no separate check.
unsigned length(const val& a) { return present(a) ? a["length"].as<unsigned>() : 0; }

// --- the records' forms over JavaScript values ---------------------------------------------------

// JavaScript values as the object model the records' forms are built with and read from.
struct JsModel {
  using Value = val;
  // The building half: the forms code creates objects, arrays and scalars through these, then
  // fills objects with set and arrays with put.
  static val object() { return val::object(); }
  static val array() { return val::array(); }
  static val null() { return val::null(); }
  static val of(const std::string& s) { return val(s); }
  static val of(int n) { return val(n); }
  static val of(double n) { return val(n); }
  static val of(bool b) { return val(b); }
  template <class Key>
  static void set(val& o, const Key& key, const val& member) { o.set(key, member); }
  static void put(val& a, size_t index, const val& item) { a.set(index, item); }

  using Ref = val;
  // The reading half. A member of null or undefined reads as undefined, so nested reads of missing
  // records do not throw.
  static val member(const val& o, const char* key) { return present(o) ? o[key] : val::undefined(); }
  static bool has(const val& o, const char* key) { return ::has(o, key); }
  static bool isNull(const val& v) { return !present(v); }
  static void wrongKind() {}  // read as missing
  // typeof is "object" for arrays as well, so an array also counts as a record.
  static bool isRecord(const val& v) { return present(v) && v.typeOf().as<std::string>() == "object"; }
  static bool isList(const val& v) { return present(v); }  // anything given, read by its length
  static size_t size(const val& list) { return length(list); }
  static val at(const val& list, size_t i) { return list[i]; }
  static std::string textAt(const val& list, size_t i) { return list[i].as<std::string>(); }
  static std::string text(const val& o, const char* key) { return ::text(o, key); }
  static std::optional<std::string> optText(const val& o, const char* key) { return ::optText(o, key); }
  // Ids are read like texts, so a numeric id 7 becomes "7".
  static std::optional<std::string> optId(const val& o, const char* key) { return ::optText(o, key); }
  static std::optional<int> optInt(const val& o, const char* key) { return ::optInt(o, key); }
  static std::optional<double> optNumber(const val& o, const char* key) {
    val v = member(o, key);
    return v.isNumber() ? std::optional<double>(v.as<double>()) : std::nullopt;
  }
  // A missing member takes the fallback; a given one counts only when it is true.
  static bool flag(const val& o, const char* key, bool fallback) {
    // Examples: fallback true with the member absent gives true; fallback true with the member set
    // to false gives false; fallback false with the member absent gives false.
    if (fallback && !has(o, key)) return true;
    return ::flag(o, key);
  }
  // Keys come from Object.keys, so only own enumerable members are listed. Each value goes through
  // ::text, so a boolean or object value becomes an empty string. Null or undefined gives nothing,
  // which differs from an empty object.
  static std::optional<std::vector<std::pair<std::string, std::string>>> textMembers(const val& o) {
    if (!present(o)) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> out;
    val keys = val::global("Object").call<val>("keys", o);
    for (unsigned i = 0; i < length(keys); ++i) {
      std::string k = keys[i].as<std::string>();
      out.emplace_back(k, ::text(o, k.c_str()));
    }
    return out;
  }
};

// Turns the interface's array of node records into the core's NodeList through JsModel.
NodeList nodesFrom(const val& records) { return forms::nodesFrom<JsModel>(records); }

template <class T>
val opt(const std::optional<T>& v) { return forms::valueOf<JsModel>(v); }

// A node keeps the members of its input record that the core does not know (tags, server fields).
val nodeTo(const Node& n, const val& inputs) {
  // Object.assign copies the input record's members first, and setNodeFields then writes the
  // core's fields over them. The core's values win while unknown members survive. The copy is
  // shallow, so nested values such as tags stay shared with the input record. A negative or
  // out-of-range origin gets a fresh empty tags array instead.
  val o = val::object();
  if (n.origin >= 0 && unsigned(n.origin) < length(inputs)) {
    val::global("Object").call<void>("assign", o, inputs[n.origin]);
  } else {
    o.set("tags", val::array());
  }
  forms::setNodeFields<JsModel>(o, n);
  return o;
}

// The node form of a tree operation's answers.
auto nodeFormOf(const val& inputs) {
  // The lambda keeps a reference to inputs, so it is only valid while that value lives; every
  // caller uses it within the same call.
  return [&inputs](const Node& n) { return nodeTo(n, inputs); };
}
val nodesTo(const NodeList& nodes, const val& inputs) { return forms::listOf<JsModel>(nodes, nodeFormOf(inputs)); }

template <class Outcome>
val answerTo(const TreeResult<Outcome>& res, const val& inputs) {
  return forms::treeAnswer<JsModel>(res, nodeFormOf(inputs));
}
// This overload passes setFields through, so an operation can add members from its outcome to the
// answer object.
template <class Outcome, class Fields>
val answerTo(const TreeResult<Outcome>& res, const val& inputs, const Fields& setFields) {
  return forms::treeAnswer<JsModel>(res, nodeFormOf(inputs), setFields);
}

// Only the first character is kept, so "queen" gives 'q'; an empty or missing member gives 0,
// meaning no promotion.
char promotionOf(const val& o, const char* key = "promotion") {
  std::string p = text(o, key);
  return p.empty() ? 0 : p[0];
}

// Only a string counts as a starting FEN; null, undefined or a number give nothing.
std::optional<std::string> startOf(const val& v) { return v.isString() ? std::optional<std::string>(v.as<std::string>()) : std::nullopt; }

// The JavaScript function is copied into the lambda, which keeps it alive; each call to the source
// calls it once and reads its answer as a string.
IdSource idSource(const val& fn) {
  return [fn]() { return fn().as<std::string>(); };
}

// --- rules -----------------------------------------------------------------------------------------

val validateFenJs(std::string fen) {
  // The error member is set only when the FEN is refused.
  FenCheck c = validateFen(fen);
  val o = val::object();
  o.set("ok", c.ok);
  if (!c.ok) o.set("error", c.error);
  return o;
}

// -1 marks an unreadable FEN. The count crosses as a double because JavaScript numbers are
// doubles, so counts above 2^53 lose precision.
double perftJs(std::string fen, int depth) {
  Position pos;
  if (!pos.setFen(fen)) return -1;
  return double(perft(pos, depth));
}

// Numbers as given (a wrong kind reads as NaN and is refused); the budget defaults to the drills'.
val forcedMateJs(std::string fen, val maxMoves, val budget, val firstMove) {
  // maxMoves always becomes a number, NaN when not given as one. A null or undefined budget leaves
  // MateQuestion's own default; firstMove is used only when it is a string.
  MateQuestion q;
  q.fen = fen;
  q.maxMoves = maxMoves.isNumber() ? maxMoves.as<double>() : std::nan("");
  if (present(budget)) q.budget = budget.isNumber() ? budget.as<double>() : std::nan("");
  if (firstMove.isString()) q.firstMove = firstMove.as<std::string>();
  return forms::mateAnswer<JsModel>(answerMateQuestion(q));
}

val nullMovePositionJs(std::string fen) {
  auto p = nullMovePosition(fen);
  // Null when the core gives no position for this FEN.
  return p ? val(*p) : val::null();
}

// A null move gives empty from and to. captured and promotion are left out entirely when there is
// none, rather than set to empty strings.
val moveRecordTo(const MoveRecord& r) {
  val o = val::object();
  o.set("color", std::string(r.color == WHITE ? "w" : "b"));
  o.set("from", r.move.isNull() ? std::string("") : squareName(r.from));
  o.set("to", r.move.isNull() ? std::string("") : squareName(r.to));
  o.set("piece", r.piece == NO_PIECE_TYPE ? std::string("") : std::string(1, pieceTypeLetter(r.piece)));
  if (r.captured != NO_PIECE_TYPE) o.set("captured", std::string(1, pieceTypeLetter(r.captured)));
  if (r.promotion != NO_PIECE_TYPE) o.set("promotion", std::string(1, pieceTypeLetter(r.promotion)));
  o.set("flags", r.flags);
  o.set("san", r.san);
  o.set("lan", r.lan);
  o.set("before", r.before);
  o.set("after", r.after);
  return o;
}

// The { error } form that the TypeScript wrapper turns into a thrown error.
val failure(const std::string& message) {
  val o = val::object();
  o.set("error", message);
  return o;
}

// The game object of boards and trainers. Held by the TypeScript wrapper, which frees it.
class GameHandle {
 public:
  // Success is an empty object and failure the { error } form, so the wrapper checks for error
  // rather than a value.
  val load(std::string fen) {
    std::string error;
    if (!game_.load(fen, &error)) return failure(error);
    return val::object();
  }
  std::string fen() const { return game_.fen(); }
  std::string turn() const { return game_.turn() == WHITE ? "w" : "b"; }
  int moveNumber() const { return game_.moveNumber(); }
  // When either square does not parse, the core's message is replaced by one naming both given
  // texts, e.g. from "z9" to "e4" gives Invalid move: {"from":"z9","to":"e4"}.
  val moveSquares(std::string from, std::string to, std::string promotion) {
    std::string error;
    auto r = game_.move(parseSquare(from), parseSquare(to), promotion.empty() ? NO_PIECE_TYPE : pieceTypeFromLetter(promotion[0]), &error);
    if (!r) {
      if (parseSquare(from) == SQ_NONE || parseSquare(to) == SQ_NONE)
        error = "Invalid move: {\"from\":\"" + from + "\",\"to\":\"" + to + "\"}";
      return failure(error);
    }
    return moveRecordTo(*r);
  }
  val moveSan(std::string san, bool strict) {
    std::string error;
    auto r = game_.move(san, strict, &error);
    if (!r) return failure(error);
    return moveRecordTo(*r);
  }
  // An empty square is passed as SQ_NONE to mean no filter. A non-empty square that does not parse
  // also yields SQ_NONE, so the check below returns an empty array instead of every move.
  val moves(std::string square, std::string piece, bool verbose) const {
    auto list = game_.moves(square.empty() ? SQ_NONE : parseSquare(square), piece.empty() ? NO_PIECE_TYPE : pieceTypeFromLetter(piece[0]));
    val a = val::array();
    if (!square.empty() && parseSquare(square) == SQ_NONE) return a;
    for (size_t i = 0; i < list.size(); ++i) a.set(i, verbose ? moveRecordTo(list[i]) : val(list[i].san));
    return a;
  }
  // verbose gives full move records; otherwise each entry is the move's SAN string.
  val history(bool verbose) const {
    auto list = game_.history();
    val a = val::array();
    for (size_t i = 0; i < list.size(); ++i) a.set(i, verbose ? moveRecordTo(list[i]) : val(list[i].san));
    return a;
  }
  bool undo() { return game_.undo(); }
  void reset() { game_.reset(); }
  void clear() { game_.clear(); }
  // Null both for a square that does not parse and for an empty square.
  val get(std::string square) const {
    Square s = parseSquare(square);
    if (s == SQ_NONE || game_.get(s) == NO_PIECE) return val::null();
    Piece p = game_.get(s);
    val o = val::object();
    o.set("type", std::string(1, pieceTypeLetter(typeOf(p))));
    o.set("color", std::string(colorOf(p) == WHITE ? "w" : "b"));
    return o;
  }
  // type must be exactly one known piece letter and color exactly "w" or "b"; parsing the square
  // and refusing it are left to game_.put.
  bool put(std::string type, std::string color, std::string square) {
    if (type.size() != 1 || (color != "w" && color != "b")) return false;
    PieceType t = pieceTypeFromLetter(type[0]);
    if (t == NO_PIECE_TYPE) return false;
    return game_.put(parseSquare(square), makePiece(color == "w" ? WHITE : BLACK, t));
  }
  // Answers with the removed piece, or null when the square does not parse or was empty.
  val remove(std::string square) {
    Square s = parseSquare(square);
    if (s == SQ_NONE) return val::null();
    Piece p = game_.remove(s);
    if (p == NO_PIECE) return val::null();
    val o = val::object();
    o.set("type", std::string(1, pieceTypeLetter(typeOf(p))));
    o.set("color", std::string(colorOf(p) == WHITE ? "w" : "b"));
    return o;
  }
  bool inCheck() const { return game_.inCheck(); }
  bool isCheckmate() const { return game_.isCheckmate(); }
  bool isStalemate() const { return game_.isStalemate(); }
  bool isInsufficientMaterial() const { return game_.isInsufficientMaterial(); }
  bool isThreefoldRepetition() const { return game_.isThreefoldRepetition(); }
  bool isDrawByFiftyMoves() const { return game_.isDrawByFiftyMoves(); }
  bool isDraw() const { return game_.isDraw(); }
  bool isGameOver() const { return game_.isGameOver(); }
  void setHeader(std::string name, std::string value) { game_.setHeader(name, value); }
  void removeHeader(std::string name) { game_.removeHeader(name); }
  val headers() const {
    val o = val::object();
    for (const auto& [k, v] : game_.headers()) o.set(k, v);
    return o;
  }
  // Line width and line break are passed through to the game's writer unchanged.
  std::string pgn(int maxWidth, std::string newline) const { return game_.pgn(maxWidth, newline); }

 private:
  Game game_;
};

// --- tree operations -----------------------------------------------------------------------------

val addMoveJs(val nodes, val startingFen, val req, std::string newId) {
  // The request's flags count only when given as true. newId comes from the caller, and the
  // answer's nodes keep the members of the input records they came from.
  AddMoveRequest r;
  r.parentId = optText(req, "parentId");
  r.from = text(req, "from");
  r.to = text(req, "to");
  r.promotion = promotionOf(req);
  r.duplicate = flag(req, "duplicate");
  r.asAnalysis = flag(req, "asAnalysis");
  return answerTo(addMove(nodesFrom(nodes), startOf(startingFen), r, newId), nodes);
}

val annotateNodeJs(val nodes, std::string id, val patch) {
  return answerTo(annotateNode(nodesFrom(nodes), id, forms::annotatePatchFrom<JsModel>(patch)), nodes);
}

// Each tree operation reads the records into a NodeList, runs the core operation and writes the
// answer back with the input records' extra members kept.
val deleteNodeJs(val nodes, std::string id) { return answerTo(deleteNode(nodesFrom(nodes), id), nodes); }
val promoteNodeJs(val nodes, std::string id) { return answerTo(promoteNode(nodesFrom(nodes), id), nodes); }
val truncateNodeJs(val nodes, std::string id) { return answerTo(truncateNode(nodesFrom(nodes), id), nodes); }
val truncateNodeBeforeJs(val nodes, std::string id) {
  return answerTo(truncateNodeBefore(nodesFrom(nodes), id), nodes);
}

val replaceMoveJs(val nodes, val startingFen, std::string id, val move) {
  auto res = replaceMove(nodesFrom(nodes), startOf(startingFen), id, text(move, "from"), text(move, "to"), promotionOf(move));
  return answerTo(res, nodes);
}

// freshId is called for every new id. The copies get a new empty tags array, so they neither carry
// the originals' tags nor share their arrays through the shallow copy in nodeTo.
val copyNodesJs(val nodes, val freshId) {
  auto res = copyNodes(nodesFrom(nodes), idSource(freshId));
  val o = val::object();
  val list = nodesTo(res.nodes, nodes);
  for (unsigned i = 0; i < length(list); ++i) list[i].set("tags", val::array());
  o.set("nodes", list);
  o.set("created", forms::createdNodes<JsModel>(res.created));
  return o;
}

// created holds records with tempId, parentId and fen; known is an object mapping ids to ids, read
// through textMembers. The answer is a plain object mapping each matched temporary id to its id.
val matchCreatedNodesJs(val created, val serverNodes, val known) {
  std::vector<CreatedNode> list;
  for (unsigned i = 0; i < length(created); ++i)
    list.push_back(CreatedNode{text(created[i], "tempId"), optText(created[i], "parentId"), text(created[i], "fen")});
  std::map<std::string, std::string> knownIds;
  if (auto members = JsModel::textMembers(known))
    for (auto& [k, v] : *members) knownIds[k] = std::move(v);
  auto map = matchCreatedNodes(list, nodesFrom(serverNodes), knownIds);
  val o = val::object();
  for (const auto& [k, v] : map) o.set(k, v);
  return o;
}

val mergePgnJs(val nodes, val startingFen, std::string pgn, val anchor, val freshId) {
  // The anchor has three states. Undefined leaves anchorId empty, meaning no anchor given. A
  // string anchors at that id. Anything else, null included, gives an anchor of none.
  std::optional<std::optional<std::string>> anchorId;
  if (!anchor.isUndefined()) anchorId = anchor.isString() ? std::optional<std::string>(anchor.as<std::string>()) : std::nullopt;
  return answerTo(mergePgn(nodesFrom(nodes), startOf(startingFen), pgn, anchorId, idSource(freshId)), nodes);
}

// --- relayed live games ----------------------------------------------------------------------------

val liveFieldNames(unsigned mask) {
  // Bit i stands for LIVE_FIELD_NAMES[i]; mask 0b101 gives the names at indices 0 and 2, in bit
  // order. Bits beyond the table are ignored.
  val a = val::array();
  unsigned n = 0;
  for (unsigned bit = 0; bit < std::size(LIVE_FIELD_NAMES); ++bit)
    if (mask & (1u << bit)) a.set(n++, std::string(LIVE_FIELD_NAMES[bit]));
  return a;
}

// Field names in; an unknown name counts for nothing.
unsigned liveFieldMask(const val& names) {
  // Non-string entries are skipped, and a repeated name sets the same bit again, so duplicates
  // change nothing.
  unsigned mask = 0;
  for (unsigned i = 0; i < length(names); ++i) {
    if (!names[i].isString()) continue;
    std::string name = names[i].as<std::string>();
    for (unsigned bit = 0; bit < std::size(LIVE_FIELD_NAMES); ++bit)
      if (name == LIVE_FIELD_NAMES[bit]) mask |= 1u << bit;
  }
  return mask;
}

// `edited` is {pathKey: [field names]}; result nodes keep the members of the record they came from.
val mergeLiveJs(val buffer, val edited, val fresh, val freshId) {
  // Each pathKey's name list becomes a bit mask; a null or undefined edited object leaves no
  // marks.
  LiveEdited marks;
  if (present(edited)) {
    val keys = val::global("Object").call<val>("keys", edited);
    for (unsigned i = 0; i < length(keys); ++i) {
      std::string key = keys[i].as<std::string>();
      marks[key] = liveFieldMask(edited[key]);
    }
  }
  LiveMergeResult r = mergeLiveNodes(nodesFrom(buffer), marks, nodesFrom(fresh), idSource(freshId));
  // nodeTo reads each result node's origin against this list, with the fresh records first and the
  // buffer's after them.
  val inputs = fresh.call<val>("concat", buffer);
  val o = val::object();
  o.set("nodes", nodesTo(r.nodes, inputs));
  val outEdited = val::object();
  // The masks go back out as name lists, and renamed maps each old key or id to its new one.
  for (const auto& [key, mask] : r.edited) outEdited.set(key, liveFieldNames(mask));
  o.set("edited", outEdited);
  val renamed = val::object();
  for (const auto& [from, to] : r.renamed) renamed.set(from, to);
  o.set("renamed", renamed);
  return o;
}

val livePathKeysJs(val nodes) {
  auto keys = livePathKeys(nodesFrom(nodes));
  return forms::listOf<JsModel>(keys, [](const std::string& k) { return val(k); });
}

val liveFieldsOfJs(val patch) { return liveFieldNames(liveFieldsOf(forms::annotatePatchFrom<JsModel>(patch))); }

val liveFieldsChangedJs(val before, val after) {
  val pair = val::array();
  pair.set(0, before);
  pair.set(1, after);
  // Both records go through one nodesFrom call as a two-item array, so they are read exactly as
  // list members are.
  NodeList both = nodesFrom(pair);
  return liveFieldNames(liveFieldsChanged(both[0], both[1]));
}

val scratchAddMoveJs(val nodes, std::string startFen, val req, std::string newId) {
  // The scratch board's request carries only the parent, the squares and the promotion letter.
  ScratchAddRequest r{optText(req, "parentId"), text(req, "from"), text(req, "to"), promotionOf(req)};
  return answerTo(scratchAddMove(nodesFrom(nodes), startFen, r, newId), nodes);
}

// The scratch board's answers add at most one member of their own to the list.
val scratchPromoteJs(val nodes, std::string id) {
  return answerTo(scratchPromote(nodesFrom(nodes), id), nodes, [](val&, const NodeList&) {});
}
val scratchTrimFromJs(val nodes, std::string id) {
  return answerTo(scratchTrimFrom(nodesFrom(nodes), id), nodes, [](val&, const NodeList&) {});
}
val scratchDeleteJs(val nodes, std::string id) {
  // The delete answer adds parentId, null when the outcome has none.
  return answerTo(scratchDelete(nodesFrom(nodes), id), nodes,
                  [](val& o, const DeleteOutcome& r) { o.set("parentId", opt(r.parentId)); });
}
val scratchTrimBeforeJs(val nodes, std::string startFen, std::string id) {
  // The trim-before answer adds the scratch board's new starting FEN.
  return answerTo(scratchTrimBefore(nodesFrom(nodes), startFen, id), nodes,
                  [](val& o, const ScratchTrimBeforeOutcome& r) { o.set("startFen", r.startFen); });
}

val scratchMergeJs(val nodes, std::string startFen, val anchorId, val game, val freshId) {
  return answerTo(scratchMerge(nodesFrom(nodes), startFen, startOf(anchorId), forms::pgnGameFrom<JsModel>(game),
                               idSource(freshId)),
                  nodes);
}

// --- PGN ---------------------------------------------------------------------------------------------

val readPgnJs(std::string pgn) {
  // Null when the text cannot be read as a game. A negative parentTempId marks a root move and
  // crosses as null.
  auto game = readPgnGame(pgn);
  if (!game) return val::null();
  val o = val::object();
  val headers = val::object();
  for (const auto& [k, v] : game->headers) headers.set(k, v);
  o.set("headers", headers);
  o.set("startingFen", game->startingFen);
  o.set("startingComment", opt(game->startingComment));
  o.set("nodes", forms::listOf<JsModel>(game->nodes, [](const PgnNode& n) {
    val x = val::object();
    x.set("tempId", n.tempId);
    x.set("parentTempId", n.parentTempId < 0 ? val::null() : val(n.parentTempId));
    x.set("san", n.san);
    x.set("uci", n.uci);
    x.set("fenAfter", n.fenAfter);
    forms::setMoveFields<JsModel>(x, n);
    return x;
  }));
  return o;
}

std::string writePgnJs(val game, val nodes) {
  // Each header is looked up by key on the game object; only string or number members count.
  return writePgn(forms::pgnHeaders([&game](const char* key) { return optText(game, key); }), nodesFrom(nodes));
}

// Lines cross as one text (moves split by spaces, lines by line breaks): one string conversion
// instead of one per move.
val engineLinesToPgnJs(std::string fen, std::string lines) {
  // The loop runs while i equals the size as well, so a trailing line break gives a final empty
  // line: "a\n" gives [["a"], []]. Runs of spaces are skipped because empty pieces are not kept.
  // Each space search is capped at the line's end.
  std::vector<std::vector<std::string>> list;
  size_t i = 0;
  while (i <= lines.size()) {
    size_t end = lines.find('\n', i);
    if (end == std::string::npos) end = lines.size();
    list.emplace_back();
    for (size_t k = i; k < end;) {
      size_t sp = lines.find(' ', k);
      if (sp == std::string::npos || sp > end) sp = end;
      if (sp > k) list.back().push_back(lines.substr(k, sp - k));
      k = sp + 1;
    }
    i = end + 1;
  }
  // Empty input would otherwise give one empty line; it must give no lines.
  if (lines.empty()) list.clear();
  auto pgn = engineLinesToPgn(fen, list);
  return pgn ? val(*pgn) : val::null();
}

std::string decodePgnJs(val bytes) {
  std::string raw;
  const unsigned n = length(bytes);
  raw.resize(n);
  // A typed memory view over the string's own buffer lets one set call copy every byte instead of
  // one read per byte. The view is used at once, because growth of wasm memory would invalidate
  // it.
  val view = val(emscripten::typed_memory_view(n, reinterpret_cast<std::uint8_t*>(raw.data())));
  view.call<void>("set", bytes);
  return decodePgnBytes(raw);
}

std::string fenHashJs(std::string fen) { return fenHash(fen); }

val parseUciOptionJs(std::string line) {
  // default, min and max are set only when present. vars is set for every combo, even an empty
  // one, and for any other type that has vars.
  auto option = parseOptionLine(line);
  if (!option) return val::null();
  val o = val::object();
  o.set("name", option->name);
  o.set("type", option->type);
  if (option->defaultValue) o.set("default", *option->defaultValue);
  if (option->min) o.set("min", *option->min);
  if (option->max) o.set("max", *option->max);
  if (option->type == "combo" || !option->vars.empty())
    o.set("vars", forms::listOf<JsModel>(option->vars, [](const std::string& v) { return val(v); }));
  return o;
}

// A stored option value and the option as parseUciOption gives it (or none) -> the setoption text.
val uciOptionValueJs(val value, val option) {
  // Booleans are tested before numbers, so true stays a flag. Another present value goes through
  // String, e.g. an object becomes "[object Object]". Null or undefined stays monostate.
  UciValue stored;
  if (value.isString()) stored = value.as<std::string>();
  else if (value.isTrue() || value.isFalse()) stored = value.isTrue();
  else if (value.isNumber()) stored = value.as<double>();
  else if (present(value)) stored = val::global("String")(value).as<std::string>();
  std::optional<UciOption> announced;
  // The option is rebuilt from parseUciOption's answer: min and max only when numbers, and vars
  // read as strings.
  if (present(option)) {
    UciOption o;
    o.name = text(option, "name");
    o.type = text(option, "type");
    if (option["min"].isNumber()) o.min = option["min"].as<double>();
    if (option["max"].isNumber()) o.max = option["max"].as<double>();
    for (unsigned i = 0; i < length(option["vars"]); ++i) o.vars.push_back(option["vars"][i].as<std::string>());
    announced = std::move(o);
  }
  // A missing option becomes nullptr, which uciOptionValue reads as an option the engine did not
  // announce.
  const auto out = uciOptionValue(stored, announced ? &*announced : nullptr);
  return out ? val(*out) : val::null();
}

}  // namespace

// The names given here are the ones the interface calls. A unary + turns each capture-less lambda
// into a plain function pointer for emscripten::function.
EMSCRIPTEN_BINDINGS(vesklar_chess) {
  using emscripten::function;
  function("startFen", +[]() { return std::string(START_FEN); });
  function("validateFen", &validateFenJs);
  function("completeFen", +[](std::string f) { return completeFen(f); });
  function("normaliseStartFen", +[](std::string f) { return normaliseStartFen(f); });
  function("fenFourFields", +[](std::string f) { return fenFourFields(f); });
  function("fenFullmove", +[](std::string f) { return fenFullmove(f); });
  function("parseUciOption", &parseUciOptionJs);
  function("uciOptionValue", &uciOptionValueJs);
  function("samePosition", +[](std::string a, std::string b) { return samePosition(a, b); });
  function("nullMovePosition", &nullMovePositionJs);
  function("fenHash", &fenHashJs);
  function("perft", &perftJs);
  function("sanEquivalent", +[](std::string p, std::string e) { return sanEquivalent(p, e); });
  function("forcedMate", &forcedMateJs);

  // Only the default constructor is bound, so every handle starts from the Game's own default
  // state.
  emscripten::class_<GameHandle>("GameHandle")
      .constructor<>()
      .function("load", &GameHandle::load)
      .function("fen", &GameHandle::fen)
      .function("turn", &GameHandle::turn)
      .function("moveNumber", &GameHandle::moveNumber)
      .function("moveSquares", &GameHandle::moveSquares)
      .function("moveSan", &GameHandle::moveSan)
      .function("moves", &GameHandle::moves)
      .function("history", &GameHandle::history)
      .function("undo", &GameHandle::undo)
      .function("reset", &GameHandle::reset)
      .function("clear", &GameHandle::clear)
      .function("get", &GameHandle::get)
      .function("put", &GameHandle::put)
      .function("remove", &GameHandle::remove)
      .function("inCheck", &GameHandle::inCheck)
      .function("isCheckmate", &GameHandle::isCheckmate)
      .function("isStalemate", &GameHandle::isStalemate)
      .function("isInsufficientMaterial", &GameHandle::isInsufficientMaterial)
      .function("isThreefoldRepetition", &GameHandle::isThreefoldRepetition)
      .function("isDrawByFiftyMoves", &GameHandle::isDrawByFiftyMoves)
      .function("isDraw", &GameHandle::isDraw)
      .function("isGameOver", &GameHandle::isGameOver)
      .function("setHeader", &GameHandle::setHeader)
      .function("removeHeader", &GameHandle::removeHeader)
      .function("headers", &GameHandle::headers)
      .function("pgn", &GameHandle::pgn);

  function("addMove", &addMoveJs);
  function("annotateNode", &annotateNodeJs);
  function("deleteNode", &deleteNodeJs);
  function("promoteNode", &promoteNodeJs);
  function("truncateNode", &truncateNodeJs);
  function("truncateNodeBefore", &truncateNodeBeforeJs);
  function("replaceMove", &replaceMoveJs);
  function("copyNodes", &copyNodesJs);
  function("matchCreatedNodes", &matchCreatedNodesJs);
  function("mergePgn", &mergePgnJs);
  function("mergeLive", &mergeLiveJs);
  function("livePathKeys", &livePathKeysJs);
  function("liveFieldsOf", &liveFieldsOfJs);
  function("liveFieldsChanged", &liveFieldsChangedJs);
  function("scratchAddMove", &scratchAddMoveJs);
  function("scratchPromote", &scratchPromoteJs);
  function("scratchDelete", &scratchDeleteJs);
  function("scratchTrimFrom", &scratchTrimFromJs);
  function("scratchTrimBefore", &scratchTrimBeforeJs);
  function("scratchMerge", &scratchMergeJs);

  function("readPgn", &readPgnJs);
  function("writePgn", &writePgnJs);
  function("engineLinesToPgn", &engineLinesToPgnJs);
  function("looksLikePgn", +[](std::string t) { return looksLikePgn(t); });
  function("decodePgn", &decodePgnJs);
  function("downloadName", +[](std::string b, std::string f) { return downloadName(b, f); });
  function("clockAsText", +[](double s, std::string letter) { return clockAsText(s, letter); });
  function("formatClock", +[](double s) { return formatClock(s); });
}
