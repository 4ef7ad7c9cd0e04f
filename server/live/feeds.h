#pragma once

// Broadcast rounds read as PGN over HTTP. One reader thread reads every round once per poll,
// whatever the number of viewers, asking with If-None-Match so that an unchanged file costs a 304.
// Viewers read snapshots under the lock; nothing they do reaches the feed.
//
// Several instances on one database read each round once in all: the instance holding the round's
// advisory lock reads it, stores each changed game (broadcast_games) and says so with
// NOTIFY vesklar_live; the others load those games and hand the same frames to their own viewers.
// When the reader stops, its lock goes with its connection and another instance takes the round at its
// next poll.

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
#include "db/pool.h"
#include "http/message.h"
#include "live/provider.h"
#include "live/round.h"

namespace vesklar::notifications {
class NotificationHub;
}

namespace vesklar::live {

// How a round is known inside the server (and in broadcast_feeds, broadcast_games, the advisory lock
// and vesklar_live notes): a PGN round by its id, another provider's as "<provider>:<id>" (a PGN round
// id holds no colon). "" for an unknown provider or a malformed id.
std::string roundKey(std::string_view provider, const std::string& roundId);

// A followed player: by FIDE id, or by the words of a name.
struct FollowedEntry {
  std::string key;  // "fide:<id>" or the text
  std::int64_t fideId = 0;
  std::string text;
};

// A player named in a followed round's tags, with the FIDE id the broadcast gives.
struct BroadcastPlayer {
  std::int64_t fideId = 0;
  std::string name;
  std::optional<int> elo;
  std::string title;
  std::string federation;
};

// A round being read: where from, and whether it came from the command line (fixed) or from an
// administrator (stored in broadcast_feeds).
struct FeedInfo {
  std::string roundId;  // the provider's id of the round
  std::string provider;
  std::string url;
  bool fixed = false;
  bool everRead = false;
  bool degraded = false;
  int games = 0;
  bool reading = false;  // this instance reads the feed (the others follow what it publishes)
  int reads = 0;         // feed requests this instance made for the round
};

class BroadcastFeeds {
 public:
  // Rounds given as "lichess:<id>" are read from Lichess's broadcast API at `lichessUrl`.
  BroadcastFeeds(std::vector<server::Options::BroadcastFeed> feeds, std::chrono::milliseconds poll,
                 std::string lichessUrl = "https://lichess.org");
  ~BroadcastFeeds();
  // With a pool, the rounds administrators added and what earlier runs knew of each game (places,
  // last move times, games gone) are read back first, and every change is written there.
  void start(db::Pool* pool = nullptr);
  void stop();
  // Follows what other instances publish on vesklar_live (loading their games from `pool`); before
  // the hub starts, and start() once it listens.
  void attach(notifications::NotificationHub& hub, db::Pool& pool);
  // The hub's thread: a round another instance read, added or removed.
  void onNotify(const std::string& payload);

  std::vector<FeedInfo> feeds() const;
  // False when the round key is taken. The round is read at the next poll.
  bool addRound(const std::string& roundKey, const std::string& url);
  // Its viewers are told the games have gone. False for an unknown round; a fixed one is refused
  // by the caller before.
  bool removeRound(const std::string& roundId);
  // The players of every round read, each FIDE id once (the highest rating seen), then names without one.
  std::vector<BroadcastPlayer> players() const;
  // The games (as mosaic tiles) a FIDE id played in the followed rounds, newest first.
  boost::json::array gamesOf(std::int64_t fideId) const;

  // Rounds are named by their key (roundKey) from here on.
  // The board endpoint's `game` (headers, rootFen, nodes, lastMoveAt, clocks), or nothing for an
  // unknown round or game (a game gone included).
  std::optional<boost::json::object> board(const std::string& roundId, int gameIndex) const;
  std::optional<std::string> boardPgn(const std::string& roundId, int gameIndex) const;
  // The followed players' cards: latest finished games and their current or last tournament, with the
  // standings its provider reports, else counted from the tournament's games read here.
  boost::json::object recent(const std::vector<FollowedEntry>& entries) const;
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
    std::string roundId;  // its key (roundKey)
    const RoundProvider* provider = nullptr;
    std::string sourceId;  // the provider's id of the round
    std::string url;
    bool fixed = false;
    bool removed = false;
    std::string etag;
    std::string lastText;  // the file as last read, read again when a 304 must still count as a read
    BroadcastRound state;
    bool degraded = false;
    bool reading = false;  // holds the round's advisory lock (always, without a database)
    int reads = 0;
    std::optional<TournamentStandings> standings;  // as its provider last reported them
    bool standingsDue = true;                      // read them with the next read of the games
    std::map<int, std::vector<std::weak_ptr<http::EventStream>>> viewers;
  };
  // What is written to broadcast_games after a read.
  struct StoredGame {
    int index;
    std::string identity;
    int ply;
    std::int64_t lastMoveAt;
    bool gone;
    std::string text;
    std::int64_t version;
  };
  std::unique_ptr<RoundProvider> pgn_, lichess_;
  std::vector<std::shared_ptr<Round>> rounds_;
  std::chrono::milliseconds poll_;
  db::Pool* pool_ = nullptr;
  mutable std::mutex mutex_;  // guards rounds_ and every Round's members
  std::condition_variable wake_;
  bool stopping_ = false;
  bool readNow_ = false;  // a round was added: read without waiting for the poll
  std::thread thread_;
  std::string instance_;  // names this instance's own notes, which it skips
  std::unique_ptr<db::Connection> locks_;  // the reader thread's: holds the advisory locks of the rounds read here
  std::vector<std::string> toUnlock_;      // rounds removed while read here; released by the reader thread

  const Round* round(const std::string& roundId) const;
  std::shared_ptr<Round> makeRound(const std::string& roundKey, const std::string& url) const;
  void restore();
  bool addLocally(const std::string& roundId, const std::string& url);
  bool removeLocally(const std::string& roundId);
  bool mayRead(Round& round);
  void readOne(Round& round);
  void store(const std::string& roundId, const std::vector<StoredGame>& games,
             const std::vector<BroadcastPlayer>& players, const std::optional<TournamentStandings>& standings,
             const std::string& note);
  void publish(const boost::json::object& note);
  std::string readNote(const Round& round, const std::vector<StoredGame>& games, bool standings) const;
  void sendChanges(Round& round, const std::vector<int>& changed);
};

// Lower case words of a name, accents and punctuation dropped ("Carlsen, Magnus" -> carlsen magnus).
std::vector<std::string> foldedWords(const std::string& text);

}  // namespace vesklar::live
