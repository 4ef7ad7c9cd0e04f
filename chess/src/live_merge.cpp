#include "vesklar/chess/live_merge.h"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace vesklar::chess {

namespace {

constexpr int MAX_PATH_STEPS = 2000;

bool setText(const std::optional<std::string>& s) { return s && !s->empty(); }

// Fields a node of the user's own carries: every one that holds something.
unsigned fieldsHeld(const Node& n) {
  unsigned mask = 0;
  if (n.nag) mask |= LIVE_NAG;
  if (n.nag2) mask |= LIVE_NAG2;
  if (setText(n.commentBefore)) mask |= LIVE_COMMENT_BEFORE;
  if (setText(n.commentAfter)) mask |= LIVE_COMMENT_AFTER;
  if (n.boardAnnotations && (n.boardAnnotations->hasDrawings() || n.boardAnnotations->hasCommentColors()))
    mask |= LIVE_BOARD_ANNOTATIONS;
  if (n.cbAnnotations && !n.cbAnnotations->empty()) mask |= LIVE_CB_ANNOTATIONS;
  return mask;
}

void copyFields(Node& to, const Node& from, unsigned mask) {
  if (mask & LIVE_NAG) to.nag = from.nag;
  if (mask & LIVE_NAG2) to.nag2 = from.nag2;
  if (mask & LIVE_COMMENT_BEFORE) to.commentBefore = from.commentBefore;
  if (mask & LIVE_COMMENT_AFTER) to.commentAfter = from.commentAfter;
  if (mask & LIVE_BOARD_ANNOTATIONS) to.boardAnnotations = from.boardAnnotations;
  if (mask & LIVE_CB_ANNOTATIONS) to.cbAnnotations = from.cbAnnotations;
}

int depthOf(const std::string& key) { return int(std::count(key.begin(), key.end(), '/')); }

}  // namespace

bool isLiveUserId(std::string_view id) { return !id.empty() && id[0] == 'u'; }

std::vector<std::string> livePathKeys(const NodeList& nodes) {
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < nodes.size(); ++i) index.emplace(nodes[i].id, i);
  std::vector<std::string> keys(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    std::vector<const std::string*> sans;
    const Node* n = &nodes[i];
    bool whole = false;
    for (int steps = 0; steps < MAX_PATH_STEPS; ++steps) {
      sans.push_back(&n->moveSan);
      if (!n->parentId) {
        whole = true;
        break;
      }
      auto it = index.find(*n->parentId);
      if (it == index.end()) break;
      n = &nodes[it->second];
    }
    if (!whole) continue;
    std::string key;
    for (auto it = sans.rbegin(); it != sans.rend(); ++it) key += "/" + **it;
    keys[i] = std::move(key);
  }
  return keys;
}

LiveMergeResult mergeLiveNodes(const NodeList& buffer, const LiveEdited& edited, const NodeList& fresh,
                               const IdSource& newUserId) {
  LiveMergeResult out;
  const std::vector<std::string> freshKeys = livePathKeys(fresh);
  const std::vector<std::string> bufferKeys = livePathKeys(buffer);
  const int base = int(fresh.size());

  // The buffer's broadcast nodes by key (the first one where a key repeats).
  std::unordered_map<std::string, size_t> broadcastAt;
  for (size_t i = 0; i < buffer.size(); ++i)
    if (!isLiveUserId(buffer[i].id) && !bufferKeys[i].empty()) broadcastAt.emplace(bufferKeys[i], i);
  std::unordered_map<std::string, size_t> freshAt;
  for (size_t i = 0; i < fresh.size(); ++i)
    if (!freshKeys[i].empty()) freshAt.emplace(freshKeys[i], i);

  // Where each buffer id lives now; a user node whose parent has no entry has lost its branch.
  std::unordered_map<std::string, std::string> resolved;
  std::vector<std::string> resultKeys;
  for (size_t i = 0; i < fresh.size(); ++i) {
    Node n = fresh[i];
    n.origin = int(i);
    auto b = freshKeys[i].empty() ? broadcastAt.end() : broadcastAt.find(freshKeys[i]);
    if (b != broadcastAt.end()) {
      const Node& old = buffer[b->second];
      auto e = edited.find(freshKeys[i]);
      if (e != edited.end()) copyFields(n, old, e->second);
      resolved[old.id] = n.id;
      if (old.id != n.id) out.renamed.emplace_back(old.id, n.id);
    }
    out.nodes.push_back(std::move(n));
    resultKeys.push_back(freshKeys[i]);
  }
  std::unordered_map<std::string, size_t> resultIndex;
  for (size_t i = 0; i < out.nodes.size(); ++i) resultIndex.emplace(out.nodes[i].id, i);

  // Withdrawn broadcast moves (taken back or corrected) that the user worked on, or that lead to
  // the user's nodes, stay as the user's own.
  std::unordered_map<std::string, size_t> bufferIndex;
  for (size_t i = 0; i < buffer.size(); ++i) bufferIndex.emplace(buffer[i].id, i);
  auto withdrawn = [&](size_t i) {
    return !isLiveUserId(buffer[i].id) && !bufferKeys[i].empty() && !freshAt.count(bufferKeys[i]);
  };
  std::vector<bool> keep(buffer.size(), false);
  for (size_t i = 0; i < buffer.size(); ++i) {
    bool wanted = isLiveUserId(buffer[i].id) || (withdrawn(i) && edited.count(bufferKeys[i]));
    if (!wanted) continue;
    keep[i] = true;
    // Every withdrawn move above it is needed to reach it.
    const Node* n = &buffer[i];
    for (int steps = 0; n->parentId && steps < MAX_PATH_STEPS; ++steps) {
      auto p = bufferIndex.find(*n->parentId);
      if (p == bufferIndex.end() || !withdrawn(p->second)) break;
      keep[p->second] = true;
      n = &buffer[p->second];
    }
  }

  // The user's nodes, shallowest first, each attached to where its parent went.
  std::vector<size_t> own;
  for (size_t i = 0; i < buffer.size(); ++i)
    if (keep[i]) own.push_back(i);
  std::stable_sort(own.begin(), own.end(),
                   [&](size_t a, size_t b) { return depthOf(bufferKeys[a]) < depthOf(bufferKeys[b]); });
  std::set<size_t> absorbedInto;  // result nodes that already took a user's node
  LiveEdited nextEdited = edited;
  std::vector<size_t> added;
  for (size_t i : own) {
    const Node& u = buffer[i];
    std::optional<std::string> parent;
    if (u.parentId) {
      auto p = resolved.find(*u.parentId);
      if (p == resolved.end()) continue;  // its branch no longer exists
      parent = p->second;
    }
    const bool userNode = isLiveUserId(u.id);
    // A move the broadcast newly played at this very place absorbs the user's.
    const std::string& key = bufferKeys[i];
    auto f = key.empty() ? freshAt.end() : freshAt.find(key);
    if (f != freshAt.end() && !broadcastAt.count(key) && !absorbedInto.count(f->second) &&
        out.nodes[f->second].parentId == parent) {
      auto e = edited.find(key);
      unsigned mask = e != edited.end() ? e->second : fieldsHeld(u);
      copyFields(out.nodes[f->second], u, mask);
      if (mask) nextEdited[key] |= mask;
      else nextEdited.erase(key);
      absorbedInto.insert(f->second);
      resolved[u.id] = out.nodes[f->second].id;
      out.renamed.emplace_back(u.id, out.nodes[f->second].id);
      continue;
    }
    Node n = u;
    n.origin = base + int(i);
    n.parentId = parent;
    n.isMainLine = false;
    if (!userNode) {
      n.id = newUserId();
      out.renamed.emplace_back(u.id, n.id);
      nextEdited.try_emplace(key, 0u);  // a withdrawn move: none of its fields are the user's yet
    }
    resolved[u.id] = n.id;
    resultIndex.emplace(n.id, out.nodes.size());
    added.push_back(out.nodes.size());
    out.nodes.push_back(std::move(n));
    resultKeys.push_back(key);
  }

  // Broadcast children keep their order; the user's follow, in the order they had.
  std::map<std::optional<std::string>, int> highest;
  for (size_t i = 0; i < fresh.size(); ++i) {
    auto& h = highest.try_emplace(out.nodes[i].parentId, -1).first->second;
    h = std::max(h, out.nodes[i].orderIndex);
  }
  std::stable_sort(added.begin(), added.end(),
                   [&](size_t a, size_t b) { return out.nodes[a].orderIndex < out.nodes[b].orderIndex; });
  for (size_t i : added) {
    auto& h = highest.try_emplace(out.nodes[i].parentId, -1).first->second;
    out.nodes[i].orderIndex = ++h;
  }

  // Keys still in the tree; a withdrawn move's empty entry only while it is the user's node.
  std::set<std::string> present(resultKeys.begin(), resultKeys.end());
  std::set<std::string> ownKeys;
  for (size_t i = fresh.size(); i < out.nodes.size(); ++i) ownKeys.insert(resultKeys[i]);
  for (auto& [key, mask] : nextEdited)
    if (present.count(key) && (mask || ownKeys.count(key))) out.edited.emplace(key, mask);
  return out;
}

unsigned liveFieldsOf(const AnnotatePatch& patch) {
  unsigned mask = 0;
  if (patch.nag) mask |= LIVE_NAG;
  if (patch.nag2) mask |= LIVE_NAG2;
  if (patch.commentBefore) mask |= LIVE_COMMENT_BEFORE;
  if (patch.commentAfter) mask |= LIVE_COMMENT_AFTER;
  if (patch.boardAnnotations || patch.commentColors) mask |= LIVE_BOARD_ANNOTATIONS;
  if (patch.nag3 || patch.clk) mask |= LIVE_CB_ANNOTATIONS;
  return mask;
}

unsigned liveFieldsChanged(const Node& a, const Node& b) {
  unsigned mask = 0;
  if (a.nag != b.nag) mask |= LIVE_NAG;
  if (a.nag2 != b.nag2) mask |= LIVE_NAG2;
  if (a.commentBefore != b.commentBefore) mask |= LIVE_COMMENT_BEFORE;
  if (a.commentAfter != b.commentAfter) mask |= LIVE_COMMENT_AFTER;
  if (a.boardAnnotations != b.boardAnnotations) mask |= LIVE_BOARD_ANNOTATIONS;
  if (a.cbAnnotations != b.cbAnnotations) mask |= LIVE_CB_ANNOTATIONS;
  return mask;
}

}  // namespace vesklar::chess
