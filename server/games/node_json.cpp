/*
 * Converts game-tree nodes and edit outcomes to and from the record shapes of chess::forms. Those
 * templates are instantiated with two object models: ValueModel builds and reads Boost.JSON
 * values, and TextModel appends straight to JSON text for large node lists. The file also builds
 * the SQL subquery that fetches a game's move tags and parses its result into NodeTags. It diffs
 * two node lists into added, changed and removed records. Client node records are checked member
 * by member before forms::nodesFrom reads them, so a failure can name the offending record in a
 * MalformedNode.
 */
#include "games/node_json.h"

#include <string_view>
#include <tuple>
#include <unordered_map>

#include "http/message.h"
#include "vesklar/chess/json_text.h"
#include "vesklar/chess/record_forms.h"
#include "vesklar/chess/sha256.h"

namespace vesklar::games {

namespace json = boost::json;
namespace forms = chess::forms;

namespace {

// Reading a request body: members of the wrong kind are refused.
[[noreturn]] void refuse() { throw http::ApiError(400, "invalid"); }

// Null when `o` is null, is not an object, or lacks the key.
const json::value* memberOf(const json::value* o, const char* key) {
  return o && o->is_object() ? o->as_object().if_contains(key) : nullptr;
}

// A non-string value refuses the request with 400 "invalid".
std::string textOf(const json::value& v) {
  if (!v.is_string()) refuse();
  return std::string(v.as_string());
}

// Boost.JSON values as the object model the records' forms are built with and read from.
struct ValueModel {
  using Value = json::value;
  static json::value object() { return json::object(); }
  static json::value array() { return json::array(); }
  static json::value null() { return nullptr; }
  static json::value of(const std::string& s) { return json::value(s); }
  static json::value of(int n) { return n; }
  static json::value of(double n) { return n; }
  static json::value of(bool b) { return b; }
  static void set(json::value& o, std::string_view key, json::value member) { o.as_object()[key] = std::move(member); }
  static void put(json::value& a, std::size_t, json::value item) { a.as_array().push_back(std::move(item)); }

  using Ref = const json::value*;
  static Ref member(Ref o, const char* key) { return memberOf(o, key); }
  static bool has(Ref o, const char* key) { return memberOf(o, key) != nullptr; }
  // An absent member counts as null.
  static bool isNull(Ref v) { return !v || v->is_null(); }
  static bool isRecord(Ref v) { return v && v->is_object(); }
  static bool isList(Ref v) { return v && v->is_array(); }
  // A missing or non-list value has size 0, so loops over it read nothing.
  static std::size_t size(Ref list) { return isList(list) ? list->as_array().size() : 0; }
  static Ref at(Ref list, std::size_t i) { return &list->as_array()[i]; }
  static std::string textAt(Ref list, std::size_t i) { return textOf(list->as_array()[i]); }
  // A missing or non-string member gives an empty string rather than a refusal.
  static std::string text(Ref o, const char* key) { return optText(o, key).value_or(std::string()); }
  static std::optional<std::string> optText(Ref o, const char* key) {
    const auto* v = memberOf(o, key);
    return v && v->is_string() ? std::optional<std::string>(v->as_string()) : std::nullopt;
  }
  static std::optional<std::string> optId(Ref o, const char* key) { return optText(o, key); }
  // Whole numbers only, also when written as 2.0.
  static std::optional<int> optInt(Ref o, const char* key) {
    const auto* v = memberOf(o, key);
    if (!v) return std::nullopt;
    // Integer kinds are first turned into double so every number goes through the same wholeness
    // check in forms::wholeInt.
    if (v->is_int64()) return forms::wholeInt(double(v->as_int64()));
    if (v->is_uint64()) return forms::wholeInt(double(v->as_uint64()));
    if (v->is_double()) return forms::wholeInt(v->as_double());
    return std::nullopt;
  }
  static std::optional<double> optNumber(Ref o, const char* key) {
    const auto* v = memberOf(o, key);
    return v && v->is_number() ? std::optional<double>(v->to_number<double>()) : std::nullopt;
  }
  static bool flag(Ref o, const char* key, bool fallback) {
    const auto* v = memberOf(o, key);
    return v && v->is_bool() ? v->as_bool() : fallback;
  }
  // A non-object gives nothing, but one non-string member value refuses the whole body with 400.
  static std::optional<std::vector<std::pair<std::string, std::string>>> textMembers(Ref o) {
    if (!isRecord(o)) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [key, value] : o->as_object()) out.emplace_back(std::string(key), textOf(value));
    return out;
  }
  [[noreturn]] static void wrongKind() { refuse(); }
};

// JSON text as the object model: a node list is the game page's most frequent answer, thousands of
// values that would otherwise be built only to be serialised. An object or a list is its text,
// closed, and a member goes in before the closing bracket.
struct JsonText {
  std::string text;
};
struct TextModel {
  using Value = JsonText;
  // Every value is complete JSON text, so an object always ends in '}' and name() can pop it.
  static JsonText object() { return {"{}"}; }
  static JsonText array() { return {"[]"}; }
  static JsonText null() { return {"null"}; }
  static JsonText of(const std::string& s) {
    JsonText out;
    chess::appendJsonString(out.text, s);
    return out;
  }
  static JsonText of(int n) { return {std::to_string(n)}; }
  // The number is formatted by Boost.JSON, as ValueModel's values are when serialised.
  static JsonText of(double n) { return {json::serialize(json::value(n))}; }
  static JsonText of(bool b) { return {b ? "true" : "false"}; }
  static void set(JsonText& o, std::string_view key, const JsonText& member) {
    name(o, key) += member.text;
    close(o);
  }
  // Texts, numbers and flags go straight in: a node list has thousands of them.
  static void setPlain(JsonText& o, std::string_view key, const std::string& v) { chess::appendJsonString(name(o, key), v); close(o); }
  static void setPlain(JsonText& o, std::string_view key, const std::optional<std::string>& v) {
    if (v) chess::appendJsonString(name(o, key), *v);
    else name(o, key) += "null";
    close(o);
  }
  static void setPlain(JsonText& o, std::string_view key, int v) { name(o, key) += std::to_string(v); close(o); }
  static void setPlain(JsonText& o, std::string_view key, const std::optional<int>& v) {
    name(o, key) += v ? std::to_string(*v) : std::string("null");
    close(o);
  }
  static void setPlain(JsonText& o, std::string_view key, bool v) { name(o, key) += v ? "true" : "false"; close(o); }
  // `"key":` after the members so far; close() puts the bracket back.
  static std::string& name(JsonText& o, std::string_view key) {
    o.text.pop_back();
    if (o.text.size() > 1) o.text.push_back(',');
    chess::appendJsonString(o.text, key);
    o.text.push_back(':');
    return o.text;
  }
  static void close(JsonText& o) { o.text.push_back('}'); }
  // The comma depends on `index`, not on the text, so the first item must be put with index 0 into
  // a text ending in ']'.
  static void put(JsonText& a, std::size_t index, const JsonText& item) {
    a.text.pop_back();
    if (index) a.text.push_back(',');
    a.text += item.text;
    a.text.push_back(']');
  }
};

// The members of a node's record after those `o` has.
template <class M>
void setNodeRecord(typename M::Value& o, const chess::Node& n, const std::vector<MoveTag>* tags) {
  // Trees read from storage leave it empty: an edit needs no hash of every node.
  forms::setNodeFields<M>(o, n, n.fenHash.empty() ? chess::fenHash(n.fen) : n.fenHash);
  // A node without tags still gets "tags": [].
  static const std::vector<MoveTag> none;
  M::set(o, "tags", forms::listOf<M>(tags ? *tags : none, [](const MoveTag& t) {
           return forms::objectOf<M>("id", t.id, "name", t.name, "color", t.color);
         }));
}

template <class M>
typename M::Value nodeRecord(const chess::Node& n, const std::vector<MoveTag>* tags) {
  typename M::Value o = M::object();
  setNodeRecord<M>(o, n, tags);
  return o;
}

// Null when the node has no tags; the record then gets an empty tag list.
const std::vector<MoveTag>* tagsOf(const NodeTags& tags, const std::string& id) {
  auto it = tags.find(id);
  return it == tags.end() ? nullptr : &it->second;
}

}  // namespace

json::value cbAnnotationsJson(const std::optional<chess::CbAnnotations>& cb) {
  return forms::cbAnnotations<ValueModel>(cb);
}

json::object illegalMoveJson(const chess::PgnIllegalMove& move) {
  return std::move(forms::illegalMove<ValueModel>(move).as_object());
}

// A correlated subquery over the row alias `g`. Each element is [node id, tag id, name, color],
// ordered by tag name, limited to tags owned by the user bound to placeholder $userParam.
// PostgreSQL's json_agg gives NULL when the game has no tagged nodes.
std::string nodeTagsColumn(int userParam) {
  return "(SELECT json_agg(json_build_array(nt.node_id::text, m.id::text, m.name, m.color) ORDER BY m.name) "
         "   FROM node_tags nt JOIN move_tags m ON m.id = nt.tag_id "
         "  WHERE nt.game_id = g.id AND m.user_id = $" + std::to_string(userParam) + "::bigint)";
}

NodeTags nodeTagsFromColumn(const std::optional<std::string>& text) {
  NodeTags tags;
  if (!text) return tags;
  // Expects exactly the shape nodeTagsColumn produces; the as_array and as_string calls throw on
  // any other shape. Each node's tags keep the query's name order.
  const json::value rows = json::parse(*text);
  for (const auto& tag : rows.as_array()) {
    const auto& t = tag.as_array();
    tags[std::string(t[0].as_string())].push_back(
        {std::string(t[1].as_string()), std::string(t[2].as_string()), std::string(t[3].as_string())});
  }
  return tags;
}

std::string nodesJsonText(const chess::NodeList& nodes, const NodeTags& tags) {
  std::string out = "[";
  out.reserve(nodes.size() * 320);
  // Reset to "{}" before each node so every record starts as an empty object.
  JsonText node;  // one buffer for every record
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    node.text = "{}";
    setNodeRecord<TextModel>(node, nodes[i], tagsOf(tags, nodes[i].id));
    if (i) out.push_back(',');
    out += node.text;
  }
  out.push_back(']');
  return out;
}

json::object nodeJson(const chess::Node& n, const std::vector<MoveTag>* tags) {
  return nodeRecord<ValueModel>(n, tags).as_object();
}

json::array nodesJson(const chess::NodeList& nodes, const NodeTags& tags) {
  json::array out;
  for (const auto& n : nodes) out.push_back(nodeRecord<ValueModel>(n, tagsOf(tags, n.id)));
  return out;
}

template <class Outcome>
json::object outcomeJson(const Outcome& outcome) {
  json::value o = json::object();
  // Nodes inside outcomes are written without tags (nullptr gives an empty list).
  forms::setOutcomeFields<ValueModel>(o, outcome, [](const chess::Node& n) { return nodeRecord<ValueModel>(n, nullptr); });
  return std::move(o.as_object());
}
// The template is defined here, so only these six outcome types can be used from other files.
template json::object outcomeJson(const chess::AnnotateOutcome&);
template json::object outcomeJson(const chess::DeleteOutcome&);
template json::object outcomeJson(const chess::PromoteOutcome&);
template json::object outcomeJson(const chess::TruncateOutcome&);
template json::object outcomeJson(const chess::TruncateBeforeOutcome&);
template json::object outcomeJson(const chess::ReplaceOutcome&);

// Unlike outcomeJson, the added node carries the tags passed in.
json::object addedNodeJson(const chess::AddMoveOutcome& outcome, const std::vector<MoveTag>* tags) {
  return std::move(
      forms::addedNode<ValueModel>(outcome, [tags](const chess::Node& n) { return nodeRecord<ValueModel>(n, tags); })
          .as_object());
}

json::object mergeCountsJson(const chess::MergeOutcome& outcome) {
  json::value o = json::object();
  forms::setMergeCounts<ValueModel>(o, outcome);
  return std::move(o.as_object());
}

namespace {

// The members a node's record is written from (its fenHash follows from its fen).
bool sameRecord(const chess::Node& a, const chess::Node& b) {
  // The id and fenHash are left out: the id is the matching key and fenHash follows from fen.
  const auto members = [](const chess::Node& n) {
    return std::tie(n.parentId, n.fen, n.moveSan, n.moveUci, n.moveNumber, n.isWhiteMove, n.isMainLine, n.orderIndex,
                    n.nag, n.nag2, n.commentBefore, n.commentAfter, n.cbAnnotations, n.boardAnnotations, n.fromSquare,
                    n.toSquare, n.promotion);
  };
  return members(a) == members(b);
}

}  // namespace

TreeChanges treeChanges(const chess::NodeList& before, const chess::NodeList& after) {
  // Keys are views of the ids in `before`, and the result's pointers point into `after`, so both
  // lists must outlive their use.
  std::unordered_map<std::string_view, const chess::Node*> old;
  old.reserve(before.size());
  for (const auto& n : before) old.emplace(n.id, &n);
  TreeChanges out;
  for (const auto& n : after) {
    const auto it = old.find(n.id);
    if (it == old.end()) {
      out.added.push_back(&n);
      continue;
    }
    if (!sameRecord(*it->second, n)) out.changed.push_back(&n);
    // Erasing each match leaves only the ids missing from `after`. A second node in `after` with
    // an id already matched is reported as added.
    old.erase(it);
  }
  // What is left was removed; in the order of the list before.
  for (const auto& n : before)
    if (old.contains(n.id)) out.removed.push_back(n.id);
  return out;
}

json::object treeChangesJson(const TreeChanges& changes, const NodeTags& tags) {
  const auto records = [&tags](const std::vector<const chess::Node*>& nodes) {
    json::array out;
    for (const auto* n : nodes) out.push_back(nodeRecord<ValueModel>(*n, tagsOf(tags, n->id)));
    return out;
  };
  json::array removed;
  for (const auto& id : changes.removed) removed.emplace_back(id);
  return {{"added", records(changes.added)}, {"changed", records(changes.changed)}, {"removed", std::move(removed)}};
}

chess::NodeList clientNodesFromJson(const json::value& records) {
  static constexpr const char* kTexts[] = {"parentId",   "fen",        "moveSan",       "moveUci",     "fromSquare",
                                           "toSquare",   "promotion",  "commentBefore", "commentAfter"};
  static constexpr const char* kWholes[] = {"nag", "nag2", "orderIndex", "moveNumber"};
  static constexpr const char* kObjects[] = {"cbAnnotations", "boardAnnotations"};
  // The body must be a JSON array; as_array throws otherwise.
  const auto& list = records.as_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json::value& record = list[i];
    const auto* o = record.if_object();
    const auto* id = o ? o->if_contains("id") : nullptr;
    // A record with no string id is reported with an empty id and its index.
    if (!id || !id->is_string()) throw MalformedNode{"", int(i)};
    const MalformedNode named{std::string(id->as_string()), int(i)};
    // Null members count as absent, so any member may be sent as null.
    auto given = [o](const char* key) {
      const auto* v = o->if_contains(key);
      return v && !v->is_null() ? v : nullptr;
    };
    for (const char* key : kTexts)
      if (const auto* v = given(key); v && !v->is_string()) throw named;
    for (const char* key : kWholes)
      if (given(key) && !ValueModel::optInt(&record, key)) throw named;
    for (const char* key : kObjects)
      if (const auto* v = given(key); v && !v->is_object()) throw named;
  }
  // The checks above only cover member kinds; forms::nodesFrom may still refuse the contents of
  // members.
  try {
    return forms::nodesFrom<ValueModel>(&records);
  } catch (const http::ApiError&) {
    // Drawings of another shape: find whose, one record at a time.
    for (std::size_t i = 0; i < list.size(); ++i) {
      const json::value one(json::array{list[i]});
      try {
        forms::nodesFrom<ValueModel>(&one);
      } catch (const http::ApiError&) {
        // The first pass guaranteed every record is an object with a string id, so at("id") cannot
        // fail here.
        throw MalformedNode{std::string(list[i].as_object().at("id").as_string()), int(i)};
      }
    }
    // When no single record fails alone, the original error is rethrown unchanged.
    throw;
  }
}

chess::AnnotatePatch annotatePatchFromJson(const json::object& body) {
  // Copied into a json::value because the forms read through ValueModel's pointer to a value.
  const json::value value(body);
  return forms::annotatePatchFrom<ValueModel>(&value);
}

}  // namespace vesklar::games
