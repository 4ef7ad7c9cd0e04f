#include "games/node_json.h"

#include "http/message.h"

namespace vesklar::games {

namespace json = boost::json;

namespace {

json::value optText(const std::optional<std::string>& v) { return v ? json::value(*v) : json::value(nullptr); }
json::value optInt(const std::optional<int>& v) { return v ? json::value(*v) : json::value(nullptr); }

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

json::object nodeJson(const chess::Node& n, const std::vector<MoveTag>* tags, json::storage_ptr storage) {
  json::array tagList(storage);
  if (tags)
    for (const auto& t : *tags)
      tagList.push_back(json::object({{"id", t.id}, {"name", t.name}, {"color", t.color}}, storage));
  return json::object({{"id", n.id},
                      {"parentId", optText(n.parentId)},
                      {"fen", n.fen},
                      {"fenHash", n.fenHash},
                      {"moveSan", n.moveSan},
                      {"moveUci", n.moveUci},
                      {"moveNumber", n.moveNumber},
                      {"isWhiteMove", n.isWhiteMove},
                      {"isMainLine", n.isMainLine},
                      {"orderIndex", n.orderIndex},
                      {"nag", optInt(n.nag)},
                      {"nag2", optInt(n.nag2)},
                      {"commentBefore", optText(n.commentBefore)},
                      {"commentAfter", optText(n.commentAfter)},
                      {"cbAnnotations", cbAnnotationsJson(n.cbAnnotations)},
                      {"boardAnnotations", boardAnnotationsJson(n.boardAnnotations)},
                      {"tags", std::move(tagList)}},
                      storage);
}

json::array nodesJson(const chess::NodeList& nodes, const NodeTags& tags, json::storage_ptr storage) {
  json::array out(storage);
  out.reserve(nodes.size());
  for (const auto& n : nodes) {
    auto it = tags.find(n.id);
    out.push_back(nodeJson(n, it == tags.end() ? nullptr : &it->second, storage));
  }
  return out;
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
