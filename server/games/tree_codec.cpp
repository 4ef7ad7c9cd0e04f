// Layout, integers as LEB128 varints, signed ones zigzagged, texts as length + bytes:
//   count, then per node: id, parent position + 1 (0: a first move), orderIndex, moveNumber,
//   flags (white, main, nag, nag2, commentBefore, commentAfter, cbAnnotations, boardAnnotations),
//   san, uci, fen, then the optional members in that order. Parents are positions in the record
//   rather than ids, which keeps the record small and makes a dangling parent impossible to store.
// Version 1 is that layout as it stands. Version 2 starts with the bytes 0 and 2 (a version 1 record
// starting with 0 is the one-byte empty tree) and writes three members more tightly:
// - a FEN as what changed from its parent's: 0 then the whole FEN, or 1 + a mask of the fields ('/'
//   and ' ' separate them) that differ from the parent's FEN, then those fields in order. A move
//   changes one or two ranks and the side to move, so a FEN takes about 15 bytes instead of 55
//   (FENs were four fifths of a stored tree);
// - an id as the zigzagged step from the previous node's id (ids are handed out in runs);
// - a clock as whole milliseconds + 1, or 0 and the double when it is not a whole millisecond.
// The sync layout (encodeSyncTree) starts with the bytes 0 and 'S', then count, and per node, parents
// first: parent position + 1, orderIndex, flags (nag, nag2, commentBefore, commentAfter, cbAnnotations,
// boardAnnotations, as above), uci, then the optional members as above.

#include "games/tree_codec.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "games/sorted_lookup.h"

namespace vesklar::games {

namespace {

enum NodeFlag : std::uint8_t {
  kWhite = 1, kMain = 2, kNag = 4, kNag2 = 8, kBefore = 16, kAfter = 32, kCb = 64, kBoard = 128
};
enum CbFlag : std::uint8_t { kClk = 1, kNag3 = 2, kEval = 4, kCbArrows = 8, kCbSquares = 16 };
enum BoardFlag : std::uint8_t { kArrows = 1, kSquares = 2, kColorBefore = 4, kColorAfter = 8 };

class Writer {
 public:
  std::string out;
  void u(std::uint64_t v) {
    while (v >= 0x80) {
      out.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<char>(v));
  }
  void s(std::int64_t v) { u((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63)); }
  void str(std::string_view t) {
    u(t.size());
    out.append(t);
  }
  void byte(std::uint8_t b) { out.push_back(static_cast<char>(b)); }
  void dbl(double d) {
    char raw[8];
    std::memcpy(raw, &d, 8);
    out.append(raw, 8);
  }
};

// Throws on a record that ends too soon, unless made to read a record's first bytes only (`cutShort`):
// then running out of bytes marks it `cut` and reads zeros and empty texts from there on.
class Reader {
 public:
  explicit Reader(std::string_view in, std::size_t from = 0, bool cutShort = false)
      : in_(in), pos_(from), cutShort_(cutShort) {}
  std::size_t at() const { return pos_; }
  bool cut() const { return cut_; }
  std::uint64_t u() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const std::uint8_t b = byte();
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    throw std::runtime_error("tree record: bad number");
  }
  std::int64_t s() {
    const std::uint64_t v = u();
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
  }
  int i() { return static_cast<int>(s()); }
  std::string str() { return std::string(view()); }
  std::string_view view() {
    const std::uint64_t n = u();
    if (n > in_.size() - pos_) return ranOut("tree record: truncated text"), std::string_view();
    const std::string_view t = in_.substr(pos_, n);
    pos_ += n;
    return t;
  }
  std::uint8_t byte() {
    if (pos_ >= in_.size()) return ranOut("tree record: truncated"), 0;
    return static_cast<std::uint8_t>(in_[pos_++]);
  }
  double dbl() {
    if (in_.size() - pos_ < 8) return ranOut("tree record: truncated"), 0.0;
    double d;
    std::memcpy(&d, in_.data() + pos_, 8);
    pos_ += 8;
    return d;
  }
  bool done() const { return pos_ == in_.size(); }

 private:
  void ranOut(const char* what) {
    if (!cutShort_) throw std::runtime_error(what);
    cut_ = true;
    pos_ = in_.size();
  }
  std::string_view in_;
  std::size_t pos_ = 0;
  bool cutShort_ = false, cut_ = false;
};

std::uint64_t decimalId(const std::string& id) {
  if (id.empty() || id.size() > 18) throw std::invalid_argument("node id is not a server id: " + id);
  std::uint64_t v = 0;
  for (char c : id) {
    if (c < '0' || c > '9') throw std::invalid_argument("node id is not a server id: " + id);
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// A clock in whole milliseconds (nearly all of them) as a varint of ms + 1; any other value as 0 and
// the double itself, so that every clock reads back exactly.
void writeClock(Writer& w, double seconds) {
  const double ms = seconds * 1000.0;
  const bool castable = ms >= 0 && ms < 9.0e15;  // not NaN, negative or huge
  const std::uint64_t whole = castable ? static_cast<std::uint64_t>(ms) : 0;
  if (castable && static_cast<double>(whole) / 1000.0 == seconds) {
    w.u(whole + 1);
  } else {
    w.u(0);
    w.dbl(seconds);
  }
}

double readClock(Reader& r) {
  const std::uint64_t ms = r.u();
  return ms == 0 ? r.dbl() : static_cast<double>(ms - 1) / 1000.0;
}

void writeCb(Writer& w, const chess::CbAnnotations& cb) {
  w.byte(static_cast<std::uint8_t>((cb.clk ? kClk : 0) | (cb.nag3 ? kNag3 : 0) | (cb.eval ? kEval : 0) |
                                   (cb.arrows ? kCbArrows : 0) | (cb.squares ? kCbSquares : 0)));
  if (cb.clk) writeClock(w, *cb.clk);
  if (cb.nag3) w.s(*cb.nag3);
  if (cb.eval) {
    w.byte(cb.eval->mate ? 1 : 0);
    w.s(cb.eval->value);
  }
  if (cb.arrows) {
    w.u(cb.arrows->size());
    for (const auto& a : *cb.arrows) {
      w.str(a.from);
      w.str(a.to);
      w.str(a.color);
    }
  }
  if (cb.squares) {
    w.u(cb.squares->size());
    for (const auto& q : *cb.squares) {
      w.str(q.sq);
      w.str(q.color);
    }
  }
}

chess::CbAnnotations readCb(Reader& r, int version) {
  chess::CbAnnotations cb;
  const std::uint8_t f = r.byte();
  if (f & kClk) cb.clk = version == 1 ? r.dbl() : readClock(r);
  if (f & kNag3) cb.nag3 = r.i();
  if (f & kEval) {
    chess::Eval e;
    e.mate = r.byte() != 0;
    e.value = r.i();
    cb.eval = e;
  }
  if (f & kCbArrows) {
    cb.arrows.emplace();
    for (std::uint64_t n = r.u(); n > 0; --n) {
      chess::CbArrow a;
      a.from = r.str();
      a.to = r.str();
      a.color = r.str();
      cb.arrows->push_back(std::move(a));
    }
  }
  if (f & kCbSquares) {
    cb.squares.emplace();
    for (std::uint64_t n = r.u(); n > 0; --n) {
      chess::CbSquare q;
      q.sq = r.str();
      q.color = r.str();
      cb.squares->push_back(std::move(q));
    }
  }
  return cb;
}

void writeBoard(Writer& w, const chess::BoardAnnotations& b) {
  w.byte(static_cast<std::uint8_t>((b.arrows ? kArrows : 0) | (b.squares ? kSquares : 0) |
                                   (b.colorBefore ? kColorBefore : 0) | (b.colorAfter ? kColorAfter : 0)));
  if (b.arrows) {
    w.u(b.arrows->size());
    for (const auto& a : *b.arrows) {
      w.str(a.from);
      w.str(a.to);
      w.str(a.color);
    }
  }
  if (b.squares) {
    w.u(b.squares->size());
    for (const auto& [sq, color] : *b.squares) {
      w.str(sq);
      w.str(color);
    }
  }
  if (b.colorBefore) w.str(*b.colorBefore);
  if (b.colorAfter) w.str(*b.colorAfter);
}

chess::BoardAnnotations readBoard(Reader& r) {
  chess::BoardAnnotations b;
  const std::uint8_t f = r.byte();
  if (f & kArrows) {
    b.arrows.emplace();
    for (std::uint64_t n = r.u(); n > 0; --n) {
      chess::BoardArrow a;
      a.from = r.str();
      a.to = r.str();
      a.color = r.str();
      b.arrows->push_back(std::move(a));
    }
  }
  if (f & kSquares) {
    b.squares.emplace();
    for (std::uint64_t n = r.u(); n > 0; --n) {
      std::string sq = r.str();
      b.squares->emplace_back(std::move(sq), r.str());
    }
  }
  if (f & kColorBefore) b.colorBefore = r.str();
  if (f & kColorAfter) b.colorAfter = r.str();
  return b;
}

constexpr int kMaxFenFields = 16;

// The end of the FEN field that starts at `from`: the next '/' or ' ', or the end of the text.
std::size_t fieldEnd(std::string_view fen, std::size_t from) {
  while (from < fen.size() && fen[from] != '/' && fen[from] != ' ') ++from;
  return from;
}

// Both FENs are walked field by field once; false when they are not cut alike (other separators,
// another number of fields, more than kMaxFenFields).
bool writeFenChange(Writer& w, std::string_view fen, std::string_view parent) {
  std::array<std::string_view, kMaxFenFields> changed;
  std::uint32_t mask = 0;
  int changedCount = 0;
  for (std::size_t i = 0, j = 0, k = 0;; ++k) {
    if (k == kMaxFenFields) return false;
    const std::size_t a = fieldEnd(fen, i), b = fieldEnd(parent, j);
    const std::string_view mine = fen.substr(i, a - i);
    if (mine != parent.substr(j, b - j)) {
      mask |= 1u << k;
      changed[changedCount++] = mine;
    }
    const bool lastOfMine = a == fen.size(), lastOfParent = b == parent.size();
    if (lastOfMine || lastOfParent) {
      if (lastOfMine != lastOfParent) return false;
      break;
    }
    if (fen[a] != parent[b]) return false;
    i = a + 1;
    j = b + 1;
  }
  w.u(std::uint64_t{mask} + 1);
  for (int m = 0; m < changedCount; ++m) w.str(changed[m]);
  return true;
}

void writeFen(Writer& w, const std::string& fen, const std::string* parentFen) {
  if (parentFen && writeFenChange(w, fen, *parentFen)) return;
  w.u(0);
  w.str(fen);
}

std::string readFen(Reader& r, const std::string* parentFen) {
  const std::uint64_t mode = r.u();
  if (mode == 0) return r.str();
  // A record cut short may end inside the change: what was read is dropped, nothing is wrong.
  if (r.cut()) return {};
  if (!parentFen) throw std::runtime_error("tree record: a FEN change without a parent");
  const std::uint64_t mask = mode - 1;
  const std::string_view parent = *parentFen;
  std::string fen;
  fen.reserve(parent.size() + 8);
  for (std::size_t j = 0, k = 0;; ++k) {
    if (k == kMaxFenFields) throw std::runtime_error("tree record: bad FEN change");
    const std::size_t b = fieldEnd(parent, j);
    if (mask & (1u << k))
      fen.append(r.view());
    else
      fen.append(parent.substr(j, b - j));
    if (b == parent.size()) {
      if (mask >> (k + 1) && !r.cut()) throw std::runtime_error("tree record: bad FEN change");
      return fen;
    }
    fen.push_back(parent[b]);
    j = b + 1;
  }
}

// The flags of the optional members, and the members themselves, alike in both layouts.
std::uint8_t annotationFlags(const chess::Node& n) {
  return static_cast<std::uint8_t>((n.nag ? kNag : 0) | (n.nag2 ? kNag2 : 0) | (n.commentBefore ? kBefore : 0) |
                                   (n.commentAfter ? kAfter : 0) | (n.cbAnnotations ? kCb : 0) |
                                   (n.boardAnnotations ? kBoard : 0));
}

void writeAnnotations(Writer& w, const chess::Node& n) {
  if (n.nag) w.s(*n.nag);
  if (n.nag2) w.s(*n.nag2);
  if (n.commentBefore) w.str(*n.commentBefore);
  if (n.commentAfter) w.str(*n.commentAfter);
  if (n.cbAnnotations) writeCb(w, *n.cbAnnotations);
  if (n.boardAnnotations) writeBoard(w, *n.boardAnnotations);
}

void readAnnotations(Reader& r, std::uint8_t flags, int version, chess::Node& n) {
  if (flags & kNag) n.nag = r.i();
  if (flags & kNag2) n.nag2 = r.i();
  if (flags & kBefore) n.commentBefore = r.str();
  if (flags & kAfter) n.commentAfter = r.str();
  if (flags & kCb) n.cbAnnotations = readCb(r, version);
  if (flags & kBoard) n.boardAnnotations = readBoard(r);
}

// Steps over a FEN of either layout without building it.
void skipFen(Reader& r, int version) {
  const std::uint64_t mode = version == 1 ? 0 : r.u();
  if (mode == 0) {
    r.view();
    return;
  }
  for (std::uint64_t mask = mode - 1; mask; mask &= mask - 1) r.view();
}

// Steps over a node's optional members without building them.
void skipAnnotations(Reader& r, std::uint8_t flags, int version) {
  if (flags & kNag) r.s();
  if (flags & kNag2) r.s();
  if (flags & kBefore) r.view();
  if (flags & kAfter) r.view();
  auto texts = [&r](std::uint64_t each) {
    for (std::uint64_t n = r.u() * each; n > 0 && !r.cut(); --n) r.view();
  };
  if (flags & kCb) {
    const std::uint8_t f = r.byte();
    if ((f & kClk) && (version == 1 || r.u() == 0)) r.dbl();  // else whole milliseconds + 1
    if (f & kNag3) r.s();
    if (f & kEval) {
      r.byte();
      r.s();
    }
    if (f & kCbArrows) texts(3);
    if (f & kCbSquares) texts(2);
  }
  if (flags & kBoard) {
    const std::uint8_t f = r.byte();
    if (f & kArrows) texts(3);
    if (f & kSquares) texts(2);
    if (f & kColorBefore) r.view();
    if (f & kColorAfter) r.view();
  }
}

int readVersion(Reader& r, std::string_view bytes) {
  if (bytes.size() > 1 && bytes[0] == 0) {
    r.byte();
    const int version = r.byte();
    if (version != kTreeFormat) throw std::runtime_error("tree record: unknown version " + std::to_string(version));
    return version;
  }
  return 1;
}

}  // namespace

std::string encodeTree(const chess::NodeList& nodes) {
  // Parents found by numeric id (the runs of fresh ids of an import come sorted already).
  std::vector<std::uint64_t> ids(nodes.size());
  std::vector<std::pair<std::uint64_t, std::size_t>> places(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) places[i] = {ids[i] = decimalId(nodes[i].id), i};
  const SortedLookup<std::uint64_t, std::size_t> placeOfId(std::move(places));
  Writer w;
  w.out.reserve(nodes.size() * 32 + 8);
  w.byte(0);
  w.byte(static_cast<std::uint8_t>(kTreeFormat));
  w.u(nodes.size());
  std::uint64_t previousId = 0;  // ids as the step from the previous node's: mostly one byte
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& n = nodes[i];
    w.s(static_cast<std::int64_t>(ids[i] - previousId));
    previousId = ids[i];
    std::uint64_t parent = 0;  // position + 1
    if (n.parentId) {
      const std::size_t* place = placeOfId.find(decimalId(*n.parentId));
      if (!place) throw std::invalid_argument("node " + n.id + " has an unknown parent");
      parent = *place + 1;
    }
    w.u(parent);
    w.s(n.orderIndex);
    w.s(n.moveNumber);
    w.byte(static_cast<std::uint8_t>((n.isWhiteMove ? kWhite : 0) | (n.isMainLine ? kMain : 0) | annotationFlags(n)));
    w.str(n.moveSan);
    w.str(n.moveUci);
    // A parent written earlier in the record: its FEN is read back before this one.
    const bool parentBefore = parent != 0 && parent - 1 < i;
    writeFen(w, n.fen, parentBefore ? &nodes[parent - 1].fen : nullptr);
    writeAnnotations(w, n);
  }
  return std::move(w.out);
}

chess::NodeList decodeTree(std::string_view bytes) {
  Reader r(bytes);
  const int version = readVersion(r, bytes);
  const std::uint64_t count = r.u();
  std::uint64_t previousId = 0;
  if (count > bytes.size()) throw std::runtime_error("tree record: bad count");
  chess::NodeList nodes(count);
  std::vector<std::uint64_t> parents(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    auto& n = nodes[i];
    if (version == 1) {
      n.id = std::to_string(r.u());
    } else {
      previousId += static_cast<std::uint64_t>(r.s());
      n.id = std::to_string(previousId);
    }
    parents[i] = r.u();
    if (parents[i] > count) throw std::runtime_error("tree record: bad parent");
    n.orderIndex = r.i();
    n.moveNumber = r.i();
    const std::uint8_t f = r.byte();
    n.isWhiteMove = f & kWhite;
    n.isMainLine = f & kMain;
    n.moveSan = r.str();
    n.moveUci = r.str();
    if (version == 1)
      n.fen = r.str();
    else
      n.fen = readFen(r, parents[i] != 0 && parents[i] - 1 < i ? &nodes[parents[i] - 1].fen : nullptr);
    readAnnotations(r, f, version, n);
  }
  if (!r.done()) throw std::runtime_error("tree record: trailing bytes");
  for (std::uint64_t i = 0; i < count; ++i)
    if (parents[i]) nodes[i].parentId = nodes[parents[i] - 1].id;
  return nodes;
}

namespace {

constexpr char kSyncMark = 'S';

// The list's places in an order where every parent comes before its children: the list's own when it
// already is (stored trees are), else a walk from the first moves down.
std::vector<std::size_t> parentsFirst(const chess::NodeList& nodes) {
  std::unordered_map<std::string_view, std::size_t> placeOf;
  placeOf.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (!placeOf.emplace(nodes[i].id, i).second) throw std::invalid_argument("node id repeated: " + nodes[i].id);
  std::vector<std::size_t> order(nodes.size());
  bool inOrder = true;
  std::vector<std::vector<std::size_t>> children(nodes.size() + 1);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    order[i] = i;
    std::size_t slot = 0;
    if (nodes[i].parentId) {
      const auto it = placeOf.find(*nodes[i].parentId);
      if (it == placeOf.end()) throw std::invalid_argument("node " + nodes[i].id + " has an unknown parent");
      if (it->second >= i) inOrder = false;
      slot = it->second + 1;
    }
    children[slot].push_back(i);
  }
  if (inOrder) return order;
  order.clear();
  std::vector<std::size_t> todo(children[0].rbegin(), children[0].rend());
  while (!todo.empty()) {
    const std::size_t i = todo.back();
    todo.pop_back();
    order.push_back(i);
    todo.insert(todo.end(), children[i + 1].rbegin(), children[i + 1].rend());
  }
  if (order.size() != nodes.size()) throw std::invalid_argument("the nodes' parents form a cycle");
  return order;
}

}  // namespace

std::string encodeSyncTree(const chess::NodeList& nodes) {
  const std::vector<std::size_t> order = parentsFirst(nodes);
  std::unordered_map<std::string_view, std::size_t> written;  // id -> place in the record
  written.reserve(nodes.size());
  Writer w;
  w.out.reserve(nodes.size() * 8 + 8);
  w.byte(0);
  w.byte(static_cast<std::uint8_t>(kSyncMark));
  w.u(nodes.size());
  for (std::size_t place = 0; place < order.size(); ++place) {
    const auto& n = nodes[order[place]];
    written.emplace(n.id, place);
    w.u(n.parentId ? written.at(*n.parentId) + 1 : 0);
    w.s(n.orderIndex);
    w.byte(annotationFlags(n));
    w.str(n.moveUci);
    writeAnnotations(w, n);
  }
  return std::move(w.out);
}

chess::NodeList decodeSyncTree(std::string_view bytes) {
  Reader r(bytes);
  if (r.byte() != 0 || r.byte() != static_cast<std::uint8_t>(kSyncMark))
    throw std::runtime_error("tree record: not a sync record");
  const std::uint64_t count = r.u();
  if (count > bytes.size()) throw std::runtime_error("tree record: bad count");
  chess::NodeList nodes(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    auto& n = nodes[i];
    n.id = std::to_string(i + 1);
    const std::uint64_t parent = r.u();
    if (parent > i) throw std::runtime_error("tree record: bad parent");
    if (parent) n.parentId = std::to_string(parent);
    n.orderIndex = r.i();
    const std::uint8_t f = r.byte();
    if (f & (kWhite | kMain)) throw std::runtime_error("tree record: bad flags");
    n.moveUci = r.str();
    readAnnotations(r, f, kTreeFormat, n);
  }
  if (!r.done()) throw std::runtime_error("tree record: trailing bytes");
  return nodes;
}

chess::NodeList decodeMainLine(std::string_view bytes, std::size_t maxPlies) {
  Reader r(bytes);
  const int version = readVersion(r, bytes);
  const std::uint64_t count = r.u();
  if (count > bytes.size()) throw std::runtime_error("tree record: bad count");
  // One pass over every node keeps what picks the line (parent, order, main-line flag) and where the
  // node's texts start; only the line's own nodes are read in full afterwards.
  struct Skeleton {
    std::uint64_t id = 0, parent = 0;
    int orderIndex = 0, moveNumber = 0;
    std::uint8_t flags = 0;
    std::size_t texts = 0;  // the offset of its SAN
  };
  std::vector<Skeleton> skeleton(count);
  // Each parent's continuation (index 0: the start, else position + 1), as node position + 1.
  std::vector<std::uint64_t> next(count + 1, 0);
  std::uint64_t previousId = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    Skeleton& n = skeleton[i];
    n.id = version == 1 ? r.u() : (previousId += static_cast<std::uint64_t>(r.s()));
    n.parent = r.u();
    if (n.parent > count) throw std::runtime_error("tree record: bad parent");
    n.orderIndex = r.i();
    n.moveNumber = r.i();
    n.flags = r.byte();
    n.texts = r.at();
    r.view();
    r.view();
    skipFen(r, version);
    skipAnnotations(r, n.flags, version);
    std::uint64_t& best = next[n.parent];
    if (best == 0) {
      best = i + 1;
    } else {
      const Skeleton& b = skeleton[best - 1];
      const bool main = n.flags & kMain, bestMain = b.flags & kMain;
      if ((main && !bestMain) || (main == bestMain && n.orderIndex < b.orderIndex)) best = i + 1;
    }
  }
  if (!r.done()) throw std::runtime_error("tree record: trailing bytes");

  chess::NodeList line;
  std::vector<bool> taken(count, false);  // a damaged record may loop
  for (std::uint64_t at = next[0]; at != 0 && line.size() < maxPlies && !taken[at - 1]; at = next[at]) {
    taken[at - 1] = true;
    const Skeleton& s = skeleton[at - 1];
    chess::Node& n = line.emplace_back();
    n.id = std::to_string(s.id);
    if (line.size() > 1) n.parentId = line[line.size() - 2].id;  // the start's children have none
    n.orderIndex = s.orderIndex;
    n.moveNumber = s.moveNumber;
    n.isWhiteMove = s.flags & kWhite;
    n.isMainLine = s.flags & kMain;
    Reader texts(bytes, s.texts);
    n.moveSan = texts.str();
    n.moveUci = texts.str();
    // A change is written against a parent earlier in the record, which on this line is the node before.
    const bool parentBefore = line.size() > 1 && s.parent < at;
    n.fen = version == 1 ? texts.str() : readFen(texts, parentBefore ? &line[line.size() - 2].fen : nullptr);
  }
  return line;
}

MainLineStart decodeMainLineStart(std::string_view bytes, std::size_t recordSize, std::size_t maxPlies) {
  MainLineStart start;
  if (bytes.size() >= recordSize) {
    start.nodes = decodeMainLine(bytes, maxPlies);
    return start;
  }
  start.cut = true;
  Reader r(bytes, 0, true);
  const int version = bytes.size() < 2 ? 0 : readVersion(r, bytes);
  const std::uint64_t count = version ? r.u() : 0;
  if (!version || r.cut()) {
    start.unsure = true;
    return start;
  }
  if (count > recordSize) throw std::runtime_error("tree record: bad count");
  // Nodes come in the record's order, parents first; the line's next node is the main-line child of
  // its last one. A main-line node anywhere else means the record does not keep that shape.
  std::uint64_t previousId = 0, last = 0;  // last: the line's last node's place + 1 (0: the start)
  for (std::uint64_t i = 0; i < count && start.nodes.size() < maxPlies; ++i) {
    const std::uint64_t id = version == 1 ? r.u() : (previousId += static_cast<std::uint64_t>(r.s()));
    const std::uint64_t parent = r.u();
    const int orderIndex = r.i(), moveNumber = r.i();
    const std::uint8_t flags = r.byte();
    if (r.cut()) break;
    if (parent > count) throw std::runtime_error("tree record: bad parent");
    if (!(flags & kMain)) {
      r.view();
      r.view();
      skipFen(r, version);
      skipAnnotations(r, flags, version);
      continue;
    }
    if (parent != last) {
      start.unsure = true;
      return start;
    }
    chess::Node n;
    n.id = std::to_string(id);
    if (last) n.parentId = start.nodes.back().id;
    n.orderIndex = orderIndex;
    n.moveNumber = moveNumber;
    n.isWhiteMove = flags & kWhite;
    n.isMainLine = true;
    n.moveSan = r.str();
    n.moveUci = r.str();
    n.fen = version == 1 ? r.str() : readFen(r, last ? &start.nodes.back().fen : nullptr);
    skipAnnotations(r, flags, version);
    if (r.cut()) break;
    start.nodes.push_back(std::move(n));
    last = i + 1;
  }
  return start;
}

}  // namespace vesklar::games
