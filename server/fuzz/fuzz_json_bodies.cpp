// The JSON bodies of node edits: any bytes as the body of PATCH .../nodes/{id}. A body that is not
// an object of the right members is refused with a 4xx; one that is read edits a small tree, which
// keeps its shape and writes as JSON that reads back.

#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "games/node_json.h"
#include "http/message.h"
#include "tree_invariants.h"
#include "vesklar/chess/movegen.h"
#include "vesklar/chess/san.h"

using namespace vesklar;

namespace {

// 1. e4 e5 (1... c5) 2. Nf3, made through the tree operations.
const chess::NodeList& smallTree() {
  static const chess::NodeList nodes = [] {
    chess::NodeList list;
    int id = 1;
    auto add = [&](std::optional<std::string> parent, const char* from, const char* to) {
      chess::AddMoveRequest req;
      req.parentId = parent;
      req.from = from;
      req.to = to;
      auto r = chess::addMove(list, std::nullopt, req, std::to_string(id++));
      FUZZ_CHECK(r.ok());
      list = r.value->nodes;
      return r.value->node.id;
    };
    std::string e4 = add(std::nullopt, "e2", "e4");
    std::string e5 = add(e4, "e7", "e5");
    add(e4, "c7", "c5");
    add(e5, "g1", "f3");
    return list;
  }();
  return nodes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  boost::json::error_code ec;
  boost::json::value body = boost::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), ec);
  if (ec || !body.is_object()) return 0;
  chess::AnnotatePatch patch;
  try {
    patch = games::annotatePatchFromJson(body.as_object());
  } catch (const http::ApiError& e) {
    FUZZ_CHECK(e.status >= 400 && e.status < 500);
    return 0;
  }
  const chess::NodeList& tree = smallTree();
  auto r = chess::annotateNode(tree, tree[size % tree.size()].id, patch);
  FUZZ_CHECK(r.ok());
  chess::fuzz::checkTreeShape(r.value->nodes, std::nullopt);
  std::string text = games::nodesJsonText(r.value->nodes);
  boost::json::value back = boost::json::parse(text, ec);
  FUZZ_CHECK(!ec && back.is_array() && back.as_array().size() == tree.size());
  return 0;
}
