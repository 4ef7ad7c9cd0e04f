#include "records.h"

#include <cmath>

#include "vesklar/chess/fen.h"
#include "vesklar/chess/game.h"
#include "vesklar/chess/json_text.h"
#include "vesklar/chess/pgn_text.h"
#include "vesklar/chess/sha256.h"

namespace vesklar::cli {

using namespace vesklar::chess;

namespace {

std::optional<std::string> optString(const Json& o, std::string_view key) {
  const Json* v = o.get(key);
  if (!v || v->type != Json::String) return std::nullopt;
  return v->string;
}
std::optional<int> optInt(const Json& o, std::string_view key) {
  const Json* v = o.get(key);
  if (!v || v->type != Json::Number) return std::nullopt;
  return int(v->number);
}
int intOr(const Json& o, std::string_view key, int fallback) { return optInt(o, key).value_or(fallback); }
bool boolOr(const Json& o, std::string_view key, bool fallback) {
  const Json* v = o.get(key);
  return v && v->type == Json::Bool ? v->boolean : fallback;
}
Json optJson(const std::optional<std::string>& s) { return s ? Json::of(*s) : Json(); }
Json optJson(const std::optional<int>& n) { return n ? Json::of(*n) : Json(); }

std::optional<CbAnnotations> cbFromJson(const Json* v) {
  if (!v || v->type != Json::Object) return std::nullopt;
  CbAnnotations cb;
  if (const Json* c = v->get("clk"); c && c->type == Json::Number) cb.clk = c->number;
  if (auto n = optInt(*v, "nag3")) cb.nag3 = n;
  if (const Json* e = v->get("eval"); e && e->type == Json::Object) {
    if (auto m = optInt(*e, "mate")) cb.eval = Eval{true, *m};
    else if (auto cp = optInt(*e, "cp")) cb.eval = Eval{false, *cp};
  }
  if (const Json* a = v->get("arrows"); a && a->type == Json::Array) {
    cb.arrows.emplace();
    for (const auto& x : a->array) cb.arrows->push_back(CbArrow{str(x, "from"), str(x, "to"), str(x, "color")});
  }
  if (const Json* s = v->get("squares"); s && s->type == Json::Array) {
    cb.squares.emplace();
    for (const auto& x : s->array) cb.squares->push_back(CbSquare{str(x, "sq"), str(x, "color")});
  }
  return cb;
}

std::optional<BoardAnnotations> boardFromJson(const Json* v) {
  if (!v || v->type != Json::Object) return std::nullopt;
  BoardAnnotations b;
  if (const Json* a = v->get("arrows"); a && a->type == Json::Array) {
    b.arrows.emplace();
    for (const auto& x : a->array)
      if (x.type == Json::Array && x.array.size() >= 3)
        b.arrows->push_back(BoardArrow{x.array[0].string, x.array[1].string, x.array[2].string});
  }
  if (const Json* s = v->get("squares"); s && s->type == Json::Object) {
    b.squares.emplace();
    for (const auto& [k, x] : s->object) b.squares->emplace_back(k, x.string);
  }
  if (const Json* c = v->get("commentColors"); c && c->type == Json::Object) {
    b.colorBefore = optString(*c, "before");
    b.colorAfter = optString(*c, "after");
  }
  return b;
}

Json boardToJson(const std::optional<BoardAnnotations>& b) {
  if (!b) return Json();
  Json o = Json::obj();
  if (b->arrows) {
    Json a = Json::arr();
    for (const auto& x : *b->arrows) {
      Json t = Json::arr();
      t.push(Json::of(x.from));
      t.push(Json::of(x.to));
      t.push(Json::of(x.color));
      a.push(std::move(t));
    }
    o.set("arrows", std::move(a));
  }
  if (b->squares) {
    Json s = Json::obj();
    for (const auto& [k, c] : *b->squares) s.set(k, Json::of(c));
    o.set("squares", std::move(s));
  }
  if (b->hasCommentColors()) {
    Json c = Json::obj();
    if (b->colorBefore) c.set("before", Json::of(*b->colorBefore));
    if (b->colorAfter) c.set("after", Json::of(*b->colorAfter));
    o.set("commentColors", std::move(c));
  }
  return o;
}

Json errorJson(const TreeError& e) {
  Json err = Json::obj();
  err.set("status", Json::of(e.status));
  err.set("code", Json::of(e.code));
  err.set("message", Json::of(e.message));
  if (!e.siblingId.empty()) err.set("siblingId", Json::of(e.siblingId));
  Json out = Json::obj();
  out.set("error", std::move(err));
  return out;
}

char promotionOf(const Json& r) {
  auto p = optString(r, "promotion");
  return p && !p->empty() ? (*p)[0] : 0;
}

}  // namespace

Json cbToJson(const std::optional<CbAnnotations>& cb) {
  if (!cb) return Json();
  Json o = Json::obj();
  if (cb->clk) o.set("clk", Json::of(*cb->clk));
  if (cb->nag3) o.set("nag3", Json::of(*cb->nag3));
  if (cb->eval) {
    Json e = Json::obj();
    e.set(cb->eval->mate ? "mate" : "cp", Json::of(cb->eval->value));
    o.set("eval", std::move(e));
  }
  if (cb->arrows) {
    Json a = Json::arr();
    for (const auto& x : *cb->arrows) {
      Json t = Json::obj();
      t.set("from", Json::of(x.from));
      t.set("to", Json::of(x.to));
      t.set("color", Json::of(x.color));
      a.push(std::move(t));
    }
    o.set("arrows", std::move(a));
  }
  if (cb->squares) {
    Json a = Json::arr();
    for (const auto& x : *cb->squares) {
      Json t = Json::obj();
      t.set("sq", Json::of(x.sq));
      t.set("color", Json::of(x.color));
      a.push(std::move(t));
    }
    o.set("squares", std::move(a));
  }
  return o;
}

NodeList nodesFromJson(const Json& array) {
  NodeList out;
  for (size_t i = 0; i < array.array.size(); ++i) {
    const Json& o = array.array[i];
    Node n;
    n.id = str(o, "id");
    n.parentId = optString(o, "parentId");
    if (!n.parentId && o.get("parentId") && o.get("parentId")->type == Json::Number) n.parentId = str(o, "parentId");
    n.fen = str(o, "fen");
    n.fenHash = str(o, "fenHash");
    n.moveSan = str(o, "moveSan");
    n.moveUci = str(o, "moveUci");
    n.moveNumber = intOr(o, "moveNumber", 1);
    n.isWhiteMove = boolOr(o, "isWhiteMove", true);
    n.isMainLine = boolOr(o, "isMainLine", false);
    n.orderIndex = intOr(o, "orderIndex", 0);
    n.nag = optInt(o, "nag");
    n.nag2 = optInt(o, "nag2");
    n.commentBefore = optString(o, "commentBefore");
    n.commentAfter = optString(o, "commentAfter");
    n.cbAnnotations = cbFromJson(o.get("cbAnnotations"));
    n.boardAnnotations = boardFromJson(o.get("boardAnnotations"));
    n.fromSquare = optString(o, "fromSquare");
    n.toSquare = optString(o, "toSquare");
    n.promotion = optString(o, "promotion");
    n.origin = int(i);
    out.push_back(std::move(n));
  }
  return out;
}

Json nodeToJson(const Node& n, const Json& origins) {
  Json o;
  if (n.origin >= 0 && size_t(n.origin) < origins.array.size() && origins.array[size_t(n.origin)].type == Json::Object)
    o = origins.array[size_t(n.origin)];
  else {
    o = Json::obj();
    o.set("tags", Json::arr());
  }
  o.set("id", Json::of(n.id));
  o.set("parentId", optJson(n.parentId));
  o.set("fen", Json::of(n.fen));
  o.set("fenHash", Json::of(n.fenHash));
  o.set("moveSan", Json::of(n.moveSan));
  o.set("moveUci", Json::of(n.moveUci));
  o.set("moveNumber", Json::of(n.moveNumber));
  o.set("isWhiteMove", Json::of(n.isWhiteMove));
  o.set("isMainLine", Json::of(n.isMainLine));
  o.set("orderIndex", Json::of(n.orderIndex));
  o.set("nag", optJson(n.nag));
  o.set("nag2", optJson(n.nag2));
  o.set("commentBefore", optJson(n.commentBefore));
  o.set("commentAfter", optJson(n.commentAfter));
  o.set("cbAnnotations", cbToJson(n.cbAnnotations));
  o.set("boardAnnotations", boardToJson(n.boardAnnotations));
  if (n.fromSquare) o.set("fromSquare", Json::of(*n.fromSquare));
  if (n.toSquare) o.set("toSquare", Json::of(*n.toSquare));
  if (n.promotion) o.set("promotion", Json::of(*n.promotion));
  return o;
}

Json nodesToJson(const NodeList& nodes, const Json& origins) {
  Json a = Json::arr();
  for (const auto& n : nodes) a.push(nodeToJson(n, origins));
  return a;
}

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
    bool digits = v && !v->empty() && v->find_first_not_of("0123456789") == std::string::npos && v->size() < 9;
    out += digits ? std::to_string(std::stoi(*v)) : "null";
    out += ',';
  };
  out += '{';
  field("rootFen");
  chess::appendJsonString(out, normaliseStartFen(completeFen(game.startingFen)));
  out += ',';
  text("white", game.header("White"));
  text("black", game.header("Black"));
  elo("whiteElo", game.header("WhiteElo"));
  elo("blackElo", game.header("BlackElo"));
  text("event", game.header("Event"));
  text("site", game.header("Site"));
  text("gameDate", game.header("Date"));
  text("round", game.header("Round"));
  text("result", game.header("Result"));
  text("eco", game.header("ECO"));
  text("opening", game.header("Opening"));
  text("timeControl", game.header("TimeControl"));
  text("startingComment", game.startingComment ? &*game.startingComment : nullptr);
  field("headers");
  out += '{';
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
    out += n.parentTempId < 0 ? std::string("null") : std::to_string(n.parentTempId);
    out += ",\"san\":";
    chess::appendJsonString(out, n.san);
    out += ",\"uci\":\"";
    out += n.uci;
    out += "\",\"fenAfter\":\"";
    out += n.fenAfter;
    out += "\",\"fenHash\":\"";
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
    text("commentAfter", n.commentAfter ? &*n.commentAfter : nullptr);
    field("cbAnnotations");
    writeJson(cbToJson(n.cbAnnotations), out);
    out += '}';
  }
  out += "]}";
}

PgnHeaders headersFromJson(const Json& g) {
  PgnHeaders h;
  auto s = [&g](const char* key) -> std::optional<std::string> {
    const Json* v = g.get(key);
    if (!v || v->isNull()) return std::nullopt;
    return str(g, key);
  };
  h.event = s("event");
  h.site = s("site");
  h.date = s("gameDate");
  if (!h.date) h.date = s("date");
  h.round = s("round");
  h.white = s("white");
  h.black = s("black");
  h.result = s("result");
  h.eco = s("eco");
  h.opening = s("opening");
  h.whiteElo = s("whiteElo");
  h.blackElo = s("blackElo");
  h.annotator = s("annotator");
  h.timeControl = s("timeControl");
  h.startingFen = s("startingFen");
  h.startingComment = s("startingComment");
  return h;
}

Json runOperation(const Json& r) {
  const std::string op = str(r, "op");
  const Json emptyArray = Json::arr();
  const Json& nodesJson = r.get("nodes") && r.get("nodes")->type == Json::Array ? *r.get("nodes") : emptyArray;
  const NodeList nodes = nodesFromJson(nodesJson);
  const std::optional<std::string> startingFen = optString(r, "startingFen");
  const std::string id = str(r, "id");
  Json out = Json::obj();
  auto withNodes = [&](const NodeList& list) { out.set("nodes", nodesToJson(list, nodesJson)); };

  if (op == "addMove") {
    AddMoveRequest q;
    q.parentId = optString(r, "parentId");
    q.from = str(r, "from");
    q.to = str(r, "to");
    q.promotion = promotionOf(r);
    q.duplicate = boolOr(r, "duplicate", false);
    q.asAnalysis = boolOr(r, "asAnalysis", false);
    auto res = addMove(nodes, startingFen, q, str(r, "newId"));
    if (!res.ok()) return errorJson(res.error);
    withNodes(res.value->nodes);
    Json node = nodeToJson(res.value->node, nodesJson);
    node.set("created", Json::of(res.value->created));
    out.set("node", std::move(node));
    return out;
  }
  if (op == "annotateNode") {
    AnnotatePatch p;
    const Json& b = r.get("patch") ? *r.get("patch") : Json::obj();
    auto optIntPatch = [&b](const char* key, std::optional<std::optional<int>>& target) {
      if (const Json* v = b.get(key)) target = v->type == Json::Number ? std::optional<int>(int(v->number)) : std::nullopt;
    };
    auto optStrPatch = [&b](const char* key, std::optional<std::optional<std::string>>& target) {
      if (const Json* v = b.get(key)) target = v->type == Json::String ? std::optional<std::string>(v->string) : std::nullopt;
    };
    optIntPatch("nag", p.nag);
    optIntPatch("nag2", p.nag2);
    optIntPatch("nag3", p.nag3);
    optStrPatch("commentBefore", p.commentBefore);
    optStrPatch("commentAfter", p.commentAfter);
    if (const Json* v = b.get("boardAnnotations")) p.boardAnnotations = boardFromJson(v);
    if (const Json* v = b.get("commentColors"); v && v->type == Json::Object) {
      CommentColorsPatch c;
      if (const Json* x = v->get("before")) c.before = x->type == Json::String ? std::optional<std::string>(x->string) : std::nullopt;
      if (const Json* x = v->get("after")) c.after = x->type == Json::String ? std::optional<std::string>(x->string) : std::nullopt;
      p.commentColors = c;
    }
    if (const Json* v = b.get("clk")) p.clk = v->type == Json::Number ? std::optional<double>(v->number) : std::nullopt;
    auto res = annotateNode(nodes, id, p);
    if (!res.ok()) return errorJson(res.error);
    withNodes(res.value->nodes);
    out.set("id", Json::of(res.value->id));
    return out;
  }
  if (op == "deleteNode") {
    auto res = deleteNode(nodes, id);
    if (!res.ok()) return errorJson(res.error);
    withNodes(res.value->nodes);
    out.set("ok", Json::of(true));
    out.set("parentId", optJson(res.value->parentId));
    return out;
  }
  if (op == "promoteNode") {
    auto res = promoteNode(nodes, id);
    if (!res.ok()) return errorJson(res.error);
    withNodes(res.value->nodes);
    out.set("ok", Json::of(true));
    if (res.value->alreadyMain) out.set("alreadyMain", Json::of(true));
    return out;
  }
  if (op == "truncateNode") {
    auto res = truncateNode(nodes, id);
    if (!res.ok()) return errorJson(res.error);
    withNodes(res.value->nodes);
    out.set("ok", Json::of(true));
    out.set("deleted", Json::of(res.value->deleted));
    out.set("comment", optJson(res.value->comment));
    out.set("commentMoved", Json::of(res.value->commentMoved));
    return out;
  }
  if (op == "truncateNodeBefore") {
    auto res = truncateNodeBefore(nodes, id);
    if (!res.ok()) return errorJson(res.error);
    withNodes(res.value->nodes);
    out.set("ok", Json::of(true));
    out.set("deleted", Json::of(res.value->deleted));
    out.set("commentMoved", Json::of(res.value->commentMoved));
    out.set("startingFen", optJson(res.value->startingFen));
    return out;
  }
  if (op == "replaceMove") {
    auto res = replaceMove(nodes, startingFen, id, str(r, "from"), str(r, "to"), promotionOf(r));
    if (!res.ok()) return errorJson(res.error);
    withNodes(res.value->nodes);
    out.set("ok", Json::of(true));
    out.set("nodeId", Json::of(res.value->nodeId));
    out.set("removed", Json::of(res.value->removed));
    out.set("kept", Json::of(res.value->kept));
    if (res.value->unchanged) out.set("unchanged", Json::of(true));
    return out;
  }
  if (op == "mergePgn") {
    int counter = 0;
    const std::string prefix = str(r, "idPrefix", "m");
    std::optional<std::optional<std::string>> anchor;
    if (const Json* a = r.get("anchorNodeId")) anchor = a->type == Json::String ? std::optional<std::string>(a->string) : std::nullopt;
    auto res = mergePgn(nodes, startingFen, str(r, "pgn"), anchor, [&] { return prefix + std::to_string(++counter); });
    if (!res.ok()) return errorJson(res.error);
    withNodes(res.value->nodes);
    out.set("created", Json::of(res.value->created));
    out.set("updated", Json::of(res.value->updated));
    out.set("matched", Json::of(res.value->matched));
    Json created = Json::arr();
    for (const auto& c : res.value->createdNodes) {
      Json o = Json::obj();
      o.set("tempId", Json::of(c.tempId));
      o.set("parentId", optJson(c.parentId));
      o.set("fen", Json::of(c.fen));
      created.push(std::move(o));
    }
    out.set("createdNodes", std::move(created));
    out.set("startingFen", optJson(res.value->startingFen));
    out.set("startingComment", optJson(res.value->startingComment));
    return out;
  }
  if (op == "writePgn") {
    const Json& game = r.get("game") ? *r.get("game") : Json::obj();
    out.set("pgn", Json::of(writePgn(headersFromJson(game), nodes)));
    return out;
  }
  if (op == "readPgn") {
    auto game = readPgnGame(str(r, "pgn"));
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
  if (op == "fenHash") {
    out.set("hash", Json::of(fenHash(str(r, "fen"))));
    return out;
  }
  if (op == "perft") {
    Position pos;
    if (!pos.setFen(str(r, "fen", std::string(START_FEN)))) return Json();
    out.set("nodes", Json::of(double(perft(pos, intOr(r, "depth", 1)))));
    return out;
  }
  Json err = Json::obj();
  err.set("error", Json::of("unknown op " + op));
  return err;
}

}  // namespace vesklar::cli
