#include "games/node_json.h"

#include "http/message.h"
#include "vesklar/chess/json_text.h"
#include "vesklar/chess/sha256.h"

namespace vesklar::games {

namespace json = boost::json;

namespace {

std::optional<std::string> textOrNull(const json::value& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) throw http::ApiError(400, "invalid");
  return std::string(v.as_string());
}

std::optional<int> intOrNull(const json::value& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_int64()) return static_cast<int>(v.as_int64());
  if (v.is_uint64()) return static_cast<int>(v.as_uint64());
  if (v.is_double() && v.as_double() == static_cast<int>(v.as_double())) return static_cast<int>(v.as_double());
  throw http::ApiError(400, "invalid");
}

std::string square(const json::value& v) {
  if (!v.is_string()) throw http::ApiError(400, "invalid");
  return std::string(v.as_string());
}

}  // namespace

json::value cbAnnotationsJson(const std::optional<chess::CbAnnotations>& cb) {
  if (!cb) return nullptr;
  json::object o;
  if (cb->clk) o["clk"] = *cb->clk;
  if (cb->nag3) o["nag3"] = *cb->nag3;
  if (cb->eval) o["eval"] = json::object{{cb->eval->mate ? "mate" : "cp", cb->eval->value}};
  if (cb->arrows) {
    json::array a;
    for (const auto& x : *cb->arrows) a.push_back(json::object{{"from", x.from}, {"to", x.to}, {"color", x.color}});
    o["arrows"] = std::move(a);
  }
  if (cb->squares) {
    json::array a;
    for (const auto& x : *cb->squares) a.push_back(json::object{{"sq", x.sq}, {"color", x.color}});
    o["squares"] = std::move(a);
  }
  return o;
}

json::value boardAnnotationsJson(const std::optional<chess::BoardAnnotations>& b) {
  if (!b) return nullptr;
  json::object o;
  if (b->arrows) {
    json::array a;
    for (const auto& x : *b->arrows) a.push_back(json::array{json::value(x.from), json::value(x.to), json::value(x.color)});
    o["arrows"] = std::move(a);
  }
  if (b->squares) {
    json::object s;
    for (const auto& [sq, color] : *b->squares) s[sq] = color;
    o["squares"] = std::move(s);
  }
  if (b->hasCommentColors()) {
    json::object c;
    if (b->colorBefore) c["before"] = *b->colorBefore;
    if (b->colorAfter) c["after"] = *b->colorAfter;
    o["commentColors"] = std::move(c);
  }
  return o;
}

namespace {

// `,"name":value` (without the comma for the first member).
void name(std::string& out, std::string_view member) {
  if (out.back() != '{') out.push_back(',');
  chess::appendJsonString(out, member);
  out.push_back(':');
}
void member(std::string& out, std::string_view key, const std::string& text) {
  name(out, key);
  chess::appendJsonString(out, text);
}
void member(std::string& out, std::string_view key, const std::optional<std::string>& text) {
  name(out, key);
  if (text)
    chess::appendJsonString(out, *text);
  else
    out += "null";
}
void member(std::string& out, std::string_view key, const std::optional<int>& value) {
  name(out, key);
  out += value ? std::to_string(*value) : "null";
}
void member(std::string& out, std::string_view key, int value) { member(out, key, std::optional<int>(value)); }
void member(std::string& out, std::string_view key, bool value) {
  name(out, key);
  out += value ? "true" : "false";
}
// Annotations are rare: made as values and serialised.
void member(std::string& out, std::string_view key, const json::value& value) {
  name(out, key);
  out += json::serialize(value);
}

void appendNode(std::string& out, const chess::Node& n, const std::vector<MoveTag>* tags) {
  out.push_back('{');
  member(out, "id", n.id);
  member(out, "parentId", n.parentId);
  member(out, "fen", n.fen);
  // Trees read from storage leave it empty: an edit needs no hash of every node.
  member(out, "fenHash", n.fenHash.empty() ? chess::fenHash(n.fen) : n.fenHash);
  member(out, "moveSan", n.moveSan);
  member(out, "moveUci", n.moveUci);
  member(out, "moveNumber", n.moveNumber);
  member(out, "isWhiteMove", n.isWhiteMove);
  member(out, "isMainLine", n.isMainLine);
  member(out, "orderIndex", n.orderIndex);
  member(out, "nag", n.nag);
  member(out, "nag2", n.nag2);
  member(out, "commentBefore", n.commentBefore);
  member(out, "commentAfter", n.commentAfter);
  member(out, "cbAnnotations", cbAnnotationsJson(n.cbAnnotations));
  member(out, "boardAnnotations", boardAnnotationsJson(n.boardAnnotations));
  name(out, "tags");
  out.push_back('[');
  if (tags)
    for (const auto& t : *tags) {
      if (out.back() != '[') out.push_back(',');
      out.push_back('{');
      member(out, "id", t.id);
      member(out, "name", t.name);
      member(out, "color", t.color);
      out.push_back('}');
    }
  out += "]}";
}

}  // namespace

std::string nodesJsonText(const chess::NodeList& nodes, const NodeTags& tags) {
  std::string out = "[";
  out.reserve(nodes.size() * 320);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i) out.push_back(',');
    auto it = tags.find(nodes[i].id);
    appendNode(out, nodes[i], it == tags.end() ? nullptr : &it->second);
  }
  out.push_back(']');
  return out;
}

json::object nodeJson(const chess::Node& n, const std::vector<MoveTag>* tags) {
  std::string text;
  appendNode(text, n, tags);
  return json::parse(text).as_object();
}

json::array nodesJson(const chess::NodeList& nodes, const NodeTags& tags) {
  return json::parse(nodesJsonText(nodes, tags)).as_array();
}

chess::AnnotatePatch annotatePatchFromJson(const json::object& body) {
  chess::AnnotatePatch p;
  if (auto* v = body.if_contains("nag")) p.nag = intOrNull(*v);
  if (auto* v = body.if_contains("nag2")) p.nag2 = intOrNull(*v);
  if (auto* v = body.if_contains("nag3")) p.nag3 = intOrNull(*v);
  if (auto* v = body.if_contains("commentBefore")) p.commentBefore = textOrNull(*v);
  if (auto* v = body.if_contains("commentAfter")) p.commentAfter = textOrNull(*v);
  if (auto* v = body.if_contains("clk")) {
    if (v->is_null())
      p.clk = std::optional<double>();
    else if (v->is_number() && v->to_number<double>() >= 0)
      p.clk = v->to_number<double>();
    else
      throw http::ApiError(400, "invalid");
  }
  if (auto* v = body.if_contains("commentColors")) {
    if (!v->is_object()) throw http::ApiError(400, "invalid");
    chess::CommentColorsPatch c;
    if (auto* x = v->as_object().if_contains("before")) c.before = textOrNull(*x);
    if (auto* x = v->as_object().if_contains("after")) c.after = textOrNull(*x);
    p.commentColors = c;
  }
  if (auto* v = body.if_contains("boardAnnotations")) {
    if (v->is_null()) {
      p.boardAnnotations = std::optional<chess::BoardAnnotations>();
    } else {
      if (!v->is_object()) throw http::ApiError(400, "invalid");
      const auto& o = v->as_object();
      chess::BoardAnnotations b;
      if (auto* a = o.if_contains("arrows"); a && !a->is_null()) {
        if (!a->is_array()) throw http::ApiError(400, "invalid");
        b.arrows.emplace();
        for (const auto& x : a->as_array()) {
          if (!x.is_array() || x.as_array().size() < 3) throw http::ApiError(400, "invalid");
          const auto& t = x.as_array();
          b.arrows->push_back({square(t[0]), square(t[1]), square(t[2])});
        }
      }
      if (auto* s = o.if_contains("squares"); s && !s->is_null()) {
        if (!s->is_object()) throw http::ApiError(400, "invalid");
        b.squares.emplace();
        for (const auto& [sq, color] : s->as_object()) b.squares->emplace_back(std::string(sq), square(color));
      }
      p.boardAnnotations = b;
    }
  }
  return p;
}

}  // namespace vesklar::games
