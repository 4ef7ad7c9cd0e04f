#pragma once

// Keys looked up by binary search in one sorted array: what a tree's per-move lookups (node by id,
// main-line child by parent) use instead of a hash map, which cost an allocation per move on every
// imported game.

#include <algorithm>
#include <utility>
#include <vector>

namespace vesklar::games {

template <class Key, class Value>
class SortedLookup {
 public:
  // Of equal keys the first in `entries` is the one found.
  explicit SortedLookup(std::vector<std::pair<Key, Value>> entries) : entries_(std::move(entries)) {
    if (!std::is_sorted(entries_.begin(), entries_.end(), keyLess))
      std::stable_sort(entries_.begin(), entries_.end(), keyLess);
  }

  // The value of `key`, or null.
  const Value* find(const Key& key) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const std::pair<Key, Value>& entry, const Key& k) { return entry.first < k; });
    return it == entries_.end() || it->first != key ? nullptr : &it->second;
  }

  // In key order.
  const std::vector<std::pair<Key, Value>>& entries() const { return entries_; }

 private:
  static bool keyLess(const std::pair<Key, Value>& a, const std::pair<Key, Value>& b) { return a.first < b.first; }
  std::vector<std::pair<Key, Value>> entries_;
};

}  // namespace vesklar::games
