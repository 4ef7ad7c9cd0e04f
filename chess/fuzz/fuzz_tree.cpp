// The tree operations driven by a stream of operations: each byte picks an operation, the next
// bytes its node, move and flags. After every operation that succeeds the tree keeps its shape
// (see tree_invariants.h); copies keep it too.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tree_invariants.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/movegen.h"
#include "vesklar/chess/san.h"
#include "vesklar/chess/tree.h"

using namespace vesklar::chess;

namespace {

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  std::string text(std::size_t most) {
    // The length is the next byte modulo most + 1, so with most 16 a byte of 40 asks for 6
    // characters.
    std::size_t n = std::min<std::size_t>(next() % (most + 1), size_ - std::min(at_, size_));
    std::string s(reinterpret_cast<const char*>(data_) + at_, n);
    at_ += n;
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The null first entry leaves the tree on the standard start; the other entries are starting FENs
// a tree can begin from.
constexpr std::array<const char*, 4> kStarts = {
    nullptr,
    "r3k2r/pPppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 30",
    "8/P6k/8/8/8/8/6Kp/8 w - - 0 60",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
};

// Holds what a caller of the tree operations keeps between calls: the node list, the optional
// starting FEN and a counter for new node ids.
struct FuzzTree {
  NodeList nodes;
  std::optional<std::string> start;
  int nextId = 1;

  // Null for the first moves, else a node of the tree.
  std::optional<std::string> pickParent(std::uint8_t b) const {
    // A byte divisible by 4 yields no parent, so new first moves are still made once the tree has
    // nodes.
    if (nodes.empty() || b % 4 == 0) return std::nullopt;
    return nodes[b % nodes.size()].id;
  }
  std::string pickNode(std::uint8_t b) const {
    // Now and then a node that is not there.
    if (nodes.empty() || b == 255) return "999999";
    return nodes[b % nodes.size()].id;
  }
  Position positionAt(const std::optional<std::string>& id) const {
    Position pos;
    if (!id) {
      if (start) pos.setFen(normaliseStartFen(*start));
      return pos;
    }
    for (const Node& n : nodes)
      if (n.id == *id) pos.setFen(completeFen(n.fen));
    return pos;
  }
  // From, to and promotion of a legal move where `parent` stands, or of a made-up one.
  void pickMove(const std::optional<std::string>& parent, std::uint8_t b, std::string& from, std::string& to,
                char& promotion) const {
    Position pos = positionAt(parent);
    MoveList legal;
    generateLegal(pos, legal);
    // With no legal move, or a byte of 250 or more, the squares come from the byte itself so that
    // requests that should fail are also tried; 251 gives squares 59 and 61.
    if (legal.size() == 0 || b >= 250) {
      from = squareName(Square(b % 64));
      to = squareName(Square((b / 2) % 64));
      promotion = 0;
      return;
    }
    Move m = legal[b % legal.size()];
    std::string uci = moveToUci(m);
    // A UCI text such as e7e8q splits into e7, e8 and the promotion letter q.
    from = uci.substr(0, 2);
    to = uci.substr(2, 2);
    promotion = uci.size() > 4 ? uci[4] : 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  FuzzTree tree;
  if (const char* s = kStarts[in.next() % kStarts.size()]) tree.start = s;
  int ops = 0;
  while (!in.empty() && ops++ < 64) {
    // Cases 0 and 1 both add a move, so adding is twice as likely as any other operation and the
    // tree grows.
    std::uint8_t op = in.next() % 8;
    switch (op) {
      case 0:
      case 1: {
        AddMoveRequest req;
        req.parentId = tree.pickParent(in.next());
        tree.pickMove(req.parentId, in.next(), req.from, req.to, req.promotion);
        std::uint8_t flags = in.next();
        req.duplicate = flags & 1;
        req.asAnalysis = flags & 2;
        // nextId advances even when the add fails, so ids are never reused.
        auto r = addMove(tree.nodes, tree.start, req, std::to_string(tree.nextId++));
        if (r.ok()) {
          tree.nodes = r.value->nodes;
          FUZZ_CHECK(TreeIndex(tree.nodes).find(r.value->node.id) >= 0);
        }
        break;
      }
      case 2: {
        AnnotatePatch patch;
        std::string id = tree.pickNode(in.next());
        std::uint8_t which = in.next();
        if (which & 1) patch.nag = in.next() % 2 ? std::optional<int>(in.next()) : std::nullopt;
        if (which & 2) patch.commentAfter = in.text(16);
        if (which & 4) patch.commentBefore = in.text(16);
        // Clock values are multiples of 7.5 from 0 to 1912.5.
        if (which & 8) patch.clk = double(in.next()) * 7.5;
        auto r = annotateNode(tree.nodes, id, patch);
        if (r.ok()) tree.nodes = r.value->nodes;
        break;
      }
      case 3: {
        auto r = deleteNode(tree.nodes, tree.pickNode(in.next()));
        if (r.ok()) tree.nodes = r.value->nodes;
        break;
      }
      case 4: {
        auto r = promoteNode(tree.nodes, tree.pickNode(in.next()));
        if (r.ok()) tree.nodes = r.value->nodes;
        break;
      }
      case 5: {
        auto r = truncateNode(tree.nodes, tree.pickNode(in.next()));
        if (r.ok()) tree.nodes = r.value->nodes;
        break;
      }
      case 6: {
        auto r = truncateNodeBefore(tree.nodes, tree.pickNode(in.next()));
        if (r.ok()) {
          tree.nodes = r.value->nodes;
          // Truncating before a node can move the game's start; keeping tree.start in step lets
          // later moves and shape checks load the right position.
          if (r.value->startingFen) tree.start = r.value->startingFen;
        }
        break;
      }
      case 7: {
        std::string id = tree.pickNode(in.next());
        // The replacement move is picked where the node's parent stands; for an id not in the list
        // the parent stays null and the start is used.
        std::optional<std::string> parent;
        for (const Node& n : tree.nodes)
          if (n.id == id) parent = n.parentId;
        std::string from, to;
        char promotion = 0;
        tree.pickMove(parent, in.next(), from, to, promotion);
        auto r = replaceMove(tree.nodes, tree.start, id, from, to, promotion);
        if (r.ok()) tree.nodes = r.value->nodes;
        break;
      }
    }
    // Runs after every operation; a failed one leaves tree.nodes as it was.
    fuzz::checkTreeShape(tree.nodes, tree.start);
  }
  // Copy ids start far above any id nextId can reach, so they cannot clash with the source ids.
  int fresh = 1000000;
  CopyOutcome copy = copyNodes(tree.nodes, [&] { return std::to_string(fresh++); });
  FUZZ_CHECK(copy.nodes.size() == tree.nodes.size());
  fuzz::checkTreeShape(copy.nodes, tree.start);
  return 0;
}
