#pragma once

// Broadcast rounds read as PGN over HTTP. One reader thread reads every round once per poll,
// whatever the number of viewers, asking with If-None-Match so that an unchanged file costs a 304.
// Viewers read snapshots under the lock; nothing they do reaches the feed.

#include <boost/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/options.h"
#include "http/message.h"
#include "live/round.h"

namespace vesklar::live {

// A feed larger than this is not read: the last state stays.
inline constexpr std::size_t MAX_FEED_BYTES = 16u << 20;

// A followed player: by FIDE id, or by the words of a name.
struct FollowedEntry {
  std::string key;  // "fide:<id>" or the text
  std::int64_t fideId = 0;
  std::string text;
};

class BroadcastFeeds {
 public:
  using Clock = std::function<std::int64_t()>;  // ms since the epoch
  BroadcastFeeds(std::vector<server::Options::BroadcastFeed> feeds, std::chrono::milliseconds poll);
  ~BroadcastFeeds();
  void start();
  void stop();

  // The board endpoint's `game` (headers, rootFen, nodes, lastMoveAt, clocks), or nothing for an
  // unknown round or game (a game gone included).
  std::optional<boost::json::object> board(const std::string& roundId, int gameIndex) const;
  std::optional<std::string> boardPgn(const std::string& roundId, int gameIndex) const;
  // The mosaic's answer for the followed players.
  boost::json::object boards(const std::vector<FollowedEntry>& entries, std::int64_t nowMs) const;

  // Adds a viewer's stream to a game: it gets the game's state at once (`event: board`, `id:` its
  // version), then one frame per change, serialised once for all of the game's viewers, and
  // `event: gone` when the game leaves the round. False for an unknown round or game.
  bool watch(const std::string& roundId, int gameIndex, const std::shared_ptr<http::EventStream>& stream);

  // Reads every round once now (the reader thread does this every poll).
  void readAll();

 private:
  struct Round {
    std::string roundId;
    std::string url;
    std::string etag;
    BroadcastRound state;
    bool degraded = false;
    std::map<int, std::vector<std::weak_ptr<http::EventStream>>> viewers;
  };
  std::vector<std::unique_ptr<Round>> rounds_;
  std::chrono::milliseconds poll_;
  mutable std::mutex mutex_;  // guards every Round's state, etag and degraded
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;

  const Round* round(const std::string& roundId) const;
  void readOne(Round& round);
  void sendChanges(Round& round, const std::vector<int>& changed);
};

// Lower case words of a name, accents and punctuation dropped ("Carlsen, Magnus" -> carlsen magnus).
std::vector<std::string> foldedWords(const std::string& text);

}  // namespace vesklar::live
