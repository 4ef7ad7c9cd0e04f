#pragma once
// The object forms of the core's records, as the interface and the server exchange them: member
// names, their order and which members may be missing. Written once for any object model, so that
// the WebAssembly binding (JavaScript objects) and the command-line tool (its JSON values) cannot
// drift apart.
//
// An object model M is a struct of static functions over its value type:
//   using Value = ...;
//   Value object(), array(), null();
//   Value of(const std::string&), of(int), of(double), of(bool);
//   void set(Value& object, key, Value member);        // key: a literal or a std::string
//   void put(Value& array, size_t index, Value item);  // index: the items so far
// A node form is the caller's (const Node&) -> Value: it alone knows the input records a node keeps.

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesklar/chess/mate_search.h"
#include "vesklar/chess/node.h"
#include "vesklar/chess/merge_pgn.h"
#include "vesklar/chess/pgn_writer.h"
#include "vesklar/chess/scratch_tree.h"
#include "vesklar/chess/tree.h"

namespace vesklar::chess::forms {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// A member's value: a text, number or flag; an optional one, null when empty; or one already built.
template <class M, class T>
typename M::Value valueOf(T&& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, typename M::Value>) return std::forward<T>(v);
  else if constexpr (IsOptional<U>::value) return v ? valueOf<M>(*v) : M::null();
  else return M::of(v);
}

// Members given as key, value, key, value... in the order the form has them. A model that writes
// text may take a text, number or flag straight (setPlain), without a value in between.
template <class M>
void setMembers(typename M::Value&) {}
template <class M, class T, class... More>
void setMembers(typename M::Value& o, const char* key, T&& value, More&&... more) {
  if constexpr (requires { M::setPlain(o, key, value); }) M::setPlain(o, key, value);
  else M::set(o, key, valueOf<M>(std::forward<T>(value)));
  setMembers<M>(o, std::forward<More>(more)...);
}
template <class M, class... Members>
typename M::Value objectOf(Members&&... members) {
  typename M::Value o = M::object();
  setMembers<M>(o, std::forward<Members>(members)...);
  return o;
}

template <class M, class T, class Form>
typename M::Value listOf(const std::vector<T>& items, const Form& form) {
  typename M::Value a = M::array();
  for (size_t i = 0; i < items.size(); ++i) M::put(a, i, form(items[i]));
  return a;
}

template <class M>
typename M::Value cbAnnotations(const std::optional<CbAnnotations>& cb) {
  if (!cb) return M::null();
  typename M::Value o = M::object();
  if (cb->clk) M::set(o, "clk", M::of(*cb->clk));
  if (cb->nag3) M::set(o, "nag3", M::of(*cb->nag3));
  if (cb->eval) M::set(o, "eval", objectOf<M>(cb->eval->mate ? "mate" : "cp", cb->eval->value));
  if (cb->arrows)
    M::set(o, "arrows", listOf<M>(*cb->arrows, [](const CbArrow& a) {
             return objectOf<M>("from", a.from, "to", a.to, "color", a.color);
           }));
  if (cb->squares)
    M::set(o, "squares",
           listOf<M>(*cb->squares, [](const CbSquare& s) { return objectOf<M>("sq", s.sq, "color", s.color); }));
  return o;
}

// Drawn arrows as [from, to, colour] triples, squares as one object square -> colour.
template <class M>
typename M::Value boardAnnotations(const std::optional<BoardAnnotations>& b) {
  if (!b) return M::null();
  typename M::Value o = M::object();
  if (b->arrows)
    M::set(o, "arrows", listOf<M>(*b->arrows, [](const BoardArrow& a) {
             return listOf<M>(std::vector<std::string>{a.from, a.to, a.color}, [](const std::string& s) { return M::of(s); });
           }));
  if (b->squares) {
    typename M::Value s = M::object();
    for (const auto& [square, colour] : *b->squares) M::set(s, square, M::of(colour));
    M::set(o, "squares", std::move(s));
  }
  if (b->hasCommentColors()) {
    typename M::Value c = M::object();
    if (b->colorBefore) M::set(c, "before", M::of(*b->colorBefore));
    if (b->colorAfter) M::set(c, "after", M::of(*b->colorAfter));
    M::set(o, "commentColors", std::move(c));
  }
  return o;
}

// The members a stored node and a move read from PGN (PgnNode) both have, in their order.
template <class M, class Move>
void setMoveFields(typename M::Value& o, const Move& n) {
  setMembers<M>(o, "moveNumber", n.moveNumber, "isWhiteMove", n.isWhiteMove, "isMainLine", n.isMainLine,
                "orderIndex", n.orderIndex, "nag", n.nag, "nag2", n.nag2, "commentBefore", n.commentBefore,
                "commentAfter", n.commentAfter, "cbAnnotations", cbAnnotations<M>(n.cbAnnotations));
}

// Over the members of the input record the node came from, which the caller has already copied.
// `fenHash`: the node's, or one the caller worked out where the node has none.
template <class M>
void setNodeFields(typename M::Value& o, const Node& n, const std::string& fenHash) {
  setMembers<M>(o, "id", n.id, "parentId", n.parentId, "fen", n.fen, "fenHash", fenHash, "moveSan", n.moveSan,
                "moveUci", n.moveUci);
  setMoveFields<M>(o, n);
  M::set(o, "boardAnnotations", boardAnnotations<M>(n.boardAnnotations));
  // scratch trees only
  if (n.fromSquare) M::set(o, "fromSquare", M::of(*n.fromSquare));
  if (n.toSquare) M::set(o, "toSquare", M::of(*n.toSquare));
  if (n.promotion) M::set(o, "promotion", M::of(*n.promotion));
}
template <class M>
void setNodeFields(typename M::Value& o, const Node& n) {
  setNodeFields<M>(o, n, n.fenHash);
}

template <class M>
typename M::Value createdNodes(const std::vector<CreatedNode>& created) {
  return listOf<M>(created, [](const CreatedNode& c) {
    return objectOf<M>("tempId", c.tempId, "parentId", c.parentId, "fen", c.fen);
  });
}

// An illegal move in PGN text: the move as written, the position it was tried in and where it
// stands in the text, so that the reader can be told which move to mend.
template <class M>
typename M::Value illegalMove(const PgnIllegalMove& m) {
  return objectOf<M>("move", m.token, "moveNumber", m.moveNumber, "whiteMove", m.white, "inVariation", m.inVariation,
                     "line", m.line, "column", m.column, "movesBefore", static_cast<int>(m.nodesBefore));
}

// { error: { code, message, siblingId?, illegalMove? } }
template <class M>
typename M::Value treeError(const TreeError& e) {
  typename M::Value err = objectOf<M>("code", std::string(e.code()), "message", std::string(e.message()));
  if (!e.siblingId.empty()) M::set(err, "siblingId", M::of(e.siblingId));
  if (e.illegalMove) M::set(err, "illegalMove", illegalMove<M>(*e.illegalMove));
  return objectOf<M>("error", std::move(err));
}

// --- what each tree operation answers besides its node list ------------------------------------

// The node addMove made or found, and whether it made it.
template <class M, class NodeForm>
typename M::Value addedNode(const AddMoveOutcome& r, const NodeForm& nodeForm) {
  typename M::Value node = nodeForm(r.node);
  M::set(node, "created", M::of(r.created));
  return node;
}

template <class M>
void setMergeCounts(typename M::Value& o, const MergeOutcome& r) {
  setMembers<M>(o, "created", r.created, "updated", r.updated, "matched", r.matched);
}

template <class M, class Outcome, class NodeForm>
void setOutcomeFields(typename M::Value& o, const Outcome& r, const NodeForm& nodeForm) {
  if constexpr (std::is_same_v<Outcome, AddMoveOutcome>) {
    M::set(o, "node", addedNode<M>(r, nodeForm));
  } else if constexpr (std::is_same_v<Outcome, AnnotateOutcome>) {
    setMembers<M>(o, "id", r.id);
  } else if constexpr (std::is_same_v<Outcome, DeleteOutcome>) {
    setMembers<M>(o, "ok", true, "parentId", r.parentId);
  } else if constexpr (std::is_same_v<Outcome, PromoteOutcome>) {
    M::set(o, "ok", M::of(true));
    if (r.alreadyMain) M::set(o, "alreadyMain", M::of(true));
  } else if constexpr (std::is_same_v<Outcome, TruncateOutcome>) {
    setMembers<M>(o, "ok", true, "deleted", r.deleted, "comment", r.comment, "commentMoved", r.commentMoved);
  } else if constexpr (std::is_same_v<Outcome, TruncateBeforeOutcome>) {
    setMembers<M>(o, "ok", true, "deleted", r.deleted, "commentMoved", r.commentMoved, "startingFen", r.startingFen);
  } else if constexpr (std::is_same_v<Outcome, ReplaceOutcome>) {
    setMembers<M>(o, "ok", true, "nodeId", r.nodeId, "removed", r.removed, "kept", r.kept);
    if (r.unchanged) M::set(o, "unchanged", M::of(true));
  } else if constexpr (std::is_same_v<Outcome, ScratchMergeOutcome>) {
    setMembers<M>(o, "created", r.created, "updated", r.updated);
  } else {
    static_assert(std::is_same_v<Outcome, MergeOutcome>, "an outcome without a form");
    setMergeCounts<M>(o, r);
    setMembers<M>(o, "createdNodes", createdNodes<M>(r.createdNodes), "startingFen", r.startingFen, "startingComment",
                  r.startingComment);
  }
}

// A forced-mate answer: { result, moves, san, uci, visited } (the move members only for a mate), or
// { error } for a question that was not searched.
template <class M>
typename M::Value mateAnswer(const MateReply& r) {
  if (r.error) return objectOf<M>("error", *r.error);
  typename M::Value o = objectOf<M>("result", std::string(mateAnswerName(r.result.answer)));
  if (r.result.answer == MateAnswer::Mate) setMembers<M>(o, "moves", r.result.moves, "san", r.san, "uci", r.uci);
  setMembers<M>(o, "visited", double(r.result.visited));
  return o;
}

inline const NodeList& nodesOf(const NodeList& nodes) { return nodes; }
template <class Outcome>
const NodeList& nodesOf(const Outcome& r) {
  return r.nodes;
}

// A tree operation's answer: its error, or { nodes, ...what setFields(object, outcome) adds }.
template <class M, class Outcome, class NodeForm, class Fields>
typename M::Value treeAnswer(const TreeResult<Outcome>& res, const NodeForm& nodeForm, const Fields& setFields) {
  if (!res.ok()) return treeError<M>(res.error);
  typename M::Value o = M::object();
  M::set(o, "nodes", listOf<M>(nodesOf(*res.value), nodeForm));
  setFields(o, *res.value);
  return o;
}
template <class M, class Outcome, class NodeForm>
typename M::Value treeAnswer(const TreeResult<Outcome>& res, const NodeForm& nodeForm) {
  return treeAnswer<M>(res, nodeForm, [&nodeForm](typename M::Value& o, const Outcome& r) {
    setOutcomeFields<M>(o, r, nodeForm);
  });
}

// --- reading ---------------------------------------------------------------------------------------
//
// A model that reads offers, over its Ref (a member as given, perhaps missing or of another kind):
//   Ref member(const Ref& record, const char* key);
//   bool isRecord(const Ref&), isList(const Ref&);  // what it reads as an object, as a list
//   size_t size(const Ref& list);  Ref at(const Ref& list, size_t i);  std::string textAt(list, i);
//   std::string text(record, key);  // "" when missing
//   std::optional<std::string> optText(record, key), optId(record, key);  // ids may come as numbers
//   std::optional<int> optInt(record, key);  std::optional<double> optNumber(record, key);
//   bool flag(record, key, bool fallback);
//   std::optional<std::vector<std::pair<std::string, std::string>>> textMembers(const Ref& record);
//   bool has(record, key);  bool isNull(const Ref&);  // a member given, perhaps as null
//   void wrongKind();  // a member of the wrong kind was met
// Each side keeps its own leniency with input of the wrong kind (the server refuses it from
// wrongKind and its readers; the binding and the tool read it as missing); the members read are the
// same.

// A JSON number as an int: whole numbers in the int range only (2.0 is 2; 1e40, 2.5 and NaN are
// none), so an out-of-range member is refused rather than wrapped to another value.
inline std::optional<int> wholeInt(double v) {
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) return std::nullopt;
  const int i = static_cast<int>(v);
  return static_cast<double>(i) == v ? std::optional<int>(i) : std::nullopt;
}

// A clock reading in seconds: finite, not below zero and not beyond a century of thinking time, so
// that no reader stores a value the JSON and PGN writers cannot write back.
inline std::optional<double> clockSeconds(std::optional<double> v) {
  constexpr double kLongestClock = 100.0 * 365 * 24 * 3600;
  if (!v || !std::isfinite(*v) || *v < 0 || *v > kLongestClock) return std::nullopt;
  return v;
}

template <class M, class Item>
auto listFrom(const typename M::Ref& list, const Item& item) -> std::optional<std::vector<decltype(item(list))>> {
  if (!M::isList(list)) return std::nullopt;
  std::vector<decltype(item(list))> out;
  for (size_t i = 0, n = M::size(list); i < n; ++i) out.push_back(item(M::at(list, i)));
  return out;
}

template <class M>
std::optional<Eval> evalFrom(const typename M::Ref& e) {
  if (!M::isRecord(e)) return std::nullopt;
  if (auto mate = M::optInt(e, "mate")) return Eval{true, *mate};
  if (auto cp = M::optInt(e, "cp")) return Eval{false, *cp};
  return std::nullopt;
}

template <class M>
std::optional<CbAnnotations> cbAnnotationsFrom(const typename M::Ref& v) {
  using Ref = typename M::Ref;
  if (!M::isRecord(v)) return std::nullopt;
  return CbAnnotations{
      .clk = clockSeconds(M::optNumber(v, "clk")),
      .nag3 = M::optInt(v, "nag3"),
      .eval = evalFrom<M>(M::member(v, "eval")),
      .arrows = listFrom<M>(M::member(v, "arrows"),
                            [](const Ref& a) { return CbArrow{M::text(a, "from"), M::text(a, "to"), M::text(a, "color")}; }),
      .squares = listFrom<M>(M::member(v, "squares"),
                             [](const Ref& s) { return CbSquare{M::text(s, "sq"), M::text(s, "color")}; })};
}

template <class M>
std::optional<BoardAnnotations> boardAnnotationsFrom(const typename M::Ref& v) {
  if (!M::isRecord(v)) return std::nullopt;
  using Ref = typename M::Ref;
  BoardAnnotations b;
  if (Ref arrows = M::member(v, "arrows"); M::isList(arrows)) {
    b.arrows.emplace();
    for (size_t i = 0, n = M::size(arrows); i < n; ++i) {
      Ref t = M::at(arrows, i);
      // shorter triples are dropped
      if (M::isList(t) && M::size(t) >= 3) b.arrows->push_back(BoardArrow{M::textAt(t, 0), M::textAt(t, 1), M::textAt(t, 2)});
      else M::wrongKind();
    }
  } else if (!M::isNull(arrows)) {
    M::wrongKind();
  }
  Ref squares = M::member(v, "squares");
  if (!M::isNull(squares) && !M::isRecord(squares)) M::wrongKind();
  b.squares = M::textMembers(squares);
  if (Ref colors = M::member(v, "commentColors"); M::isRecord(colors)) {
    b.colorBefore = M::optText(colors, "before");
    b.colorAfter = M::optText(colors, "after");
  }
  return b;
}

// An annotation patch: only the members given change; null clears one.
template <class M>
AnnotatePatch annotatePatchFrom(const typename M::Ref& body) {
  using Ref = typename M::Ref;
  AnnotatePatch p;
  auto given = [&body](const char* key) { return M::has(body, key); };
  auto isNull = [&body](const char* key) { return M::isNull(M::member(body, key)); };
  auto number = [&](const char* key, std::optional<std::optional<int>>& target) {
    if (!given(key)) return;
    target = M::optInt(body, key);
    if (!*target && !isNull(key)) M::wrongKind();
  };
  auto words = [&](const Ref& record, const char* key, std::optional<std::optional<std::string>>& target) {
    if (!M::has(record, key)) return;
    target = M::optText(record, key);
    if (!*target && !M::isNull(M::member(record, key))) M::wrongKind();
  };
  number("nag", p.nag);
  number("nag2", p.nag2);
  number("nag3", p.nag3);
  words(body, "commentBefore", p.commentBefore);
  words(body, "commentAfter", p.commentAfter);
  if (given("clk")) {
    p.clk = clockSeconds(M::optNumber(body, "clk"));
    if (!*p.clk && !isNull("clk")) M::wrongKind();
  }
  if (given("commentColors")) {
    Ref colors = M::member(body, "commentColors");
    if (M::isRecord(colors)) {
      CommentColorsPatch c;
      words(colors, "before", c.before);
      words(colors, "after", c.after);
      p.commentColors = c;
    } else {
      M::wrongKind();
    }
  }
  if (given("boardAnnotations")) {
    Ref board = M::member(body, "boardAnnotations");
    if (!M::isNull(board) && !M::isRecord(board)) M::wrongKind();
    p.boardAnnotations = boardAnnotationsFrom<M>(board);
  }
  return p;
}

// The node list of input records; each node's origin is the index of its record.
template <class M>
NodeList nodesFrom(const typename M::Ref& records) {
  NodeList out;
  const size_t count = M::size(records);
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const typename M::Ref o = M::at(records, i);
    out.push_back(Node{.id = M::text(o, "id"),
                       .parentId = M::optId(o, "parentId"),
                       .fen = M::text(o, "fen"),
                       .fenHash = M::text(o, "fenHash"),
                       .moveSan = M::text(o, "moveSan"),
                       .moveUci = M::text(o, "moveUci"),
                       .moveNumber = M::optInt(o, "moveNumber").value_or(1),
                       .isWhiteMove = M::flag(o, "isWhiteMove", true),
                       .isMainLine = M::flag(o, "isMainLine", false),
                       .orderIndex = M::optInt(o, "orderIndex").value_or(0),
                       .nag = M::optInt(o, "nag"),
                       .nag2 = M::optInt(o, "nag2"),
                       .commentBefore = M::optText(o, "commentBefore"),
                       .commentAfter = M::optText(o, "commentAfter"),
                       .cbAnnotations = cbAnnotationsFrom<M>(M::member(o, "cbAnnotations")),
                       .boardAnnotations = boardAnnotationsFrom<M>(M::member(o, "boardAnnotations")),
                       .fromSquare = M::optText(o, "fromSquare"),
                       .toSquare = M::optText(o, "toSquare"),
                       .promotion = M::optText(o, "promotion"),
                       .origin = int(i)});
  }
  return out;
}

// A read game as /open-pgn answers it (rootFen) or as readPgn reads it (startingFen): its start and
// its nodes, for merging into a board.
template <class M>
PgnGame pgnGameFrom(const typename M::Ref& g) {
  PgnGame game;
  game.startingFen = M::text(g, "rootFen");
  if (game.startingFen.empty()) game.startingFen = M::text(g, "startingFen");
  const typename M::Ref list = M::member(g, "nodes");
  for (size_t i = 0, count = M::size(list); i < count; ++i) {
    const typename M::Ref o = M::at(list, i);
    PgnNode n;
    n.tempId = M::optInt(o, "tempId").value_or(int(i));
    n.parentTempId = M::optInt(o, "parentTempId").value_or(-1);
    n.san = M::text(o, "san");
    n.uci = M::text(o, "uci");
    n.fenAfter = M::text(o, "fenAfter");
    n.moveNumber = M::optInt(o, "moveNumber").value_or(1);
    n.isWhiteMove = M::flag(o, "isWhiteMove", true);
    n.isMainLine = M::flag(o, "isMainLine", false);
    n.orderIndex = M::optInt(o, "orderIndex").value_or(0);
    n.nag = M::optInt(o, "nag");
    n.nag2 = M::optInt(o, "nag2");
    n.commentBefore = M::optText(o, "commentBefore");
    n.commentAfter = M::optText(o, "commentAfter");
    n.cbAnnotations = cbAnnotationsFrom<M>(M::member(o, "cbAnnotations"));
    game.nodes.push_back(std::move(n));
  }
  return game;
}

// The PGN headers of a game record; field(key) reads one optional text member. The record keeps the
// Date tag as gameDate; older ones have date.
template <class Field>
PgnHeaders pgnHeaders(const Field& field) {
  using Member = std::optional<std::string> PgnHeaders::*;
  static constexpr std::pair<const char*, Member> members[] = {
      {"event", &PgnHeaders::event}, {"site", &PgnHeaders::site}, {"gameDate", &PgnHeaders::date},
      {"round", &PgnHeaders::round}, {"white", &PgnHeaders::white}, {"black", &PgnHeaders::black},
      {"result", &PgnHeaders::result}, {"eco", &PgnHeaders::eco}, {"opening", &PgnHeaders::opening},
      {"whiteElo", &PgnHeaders::whiteElo}, {"blackElo", &PgnHeaders::blackElo},
      {"annotator", &PgnHeaders::annotator}, {"timeControl", &PgnHeaders::timeControl},
      {"startingFen", &PgnHeaders::startingFen}, {"startingComment", &PgnHeaders::startingComment}};
  PgnHeaders h;
  for (const auto& [key, member] : members) h.*member = field(key);
  if (!h.date) h.date = field("date");
  return h;
}

}  // namespace vesklar::chess::forms
