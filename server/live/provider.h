#pragma once

// Where a broadcast round's games come from. Every source hands the reader the round's games as one
// PGN text; what the text then does to the round (new versions, takebacks, games gone) is the same
// for all of them (live/round.h). Each source has one owner file: pgn_provider.cpp (a PGN file over
// HTTP) and lichess_provider.cpp (Lichess's broadcast API).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vesklar::live {

// A read that failed: an error status, an unreachable or silent host, a body too large or that does
// not say what it should. The round keeps its last state and is marked degraded.
struct FeedError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct RoundFetch {
  bool unchanged = false;  // the source says nothing changed since the etag given
  std::string text;        // the round's games as PGN, when changed
  std::string etag;        // names this version at the next read ("" when the source gives none)
};

// One player's line in a tournament's standings, as the source reports it.
struct Standing {
  std::string name;
  std::int64_t fideId = 0;
  std::optional<int> rank;
  double points = 0;
  int played = 0;
  std::optional<int> rating;
  std::optional<int> performance;
};

// The tournament a round belongs to, with the standings its source publishes.
struct TournamentStandings {
  std::string tournament;
  std::string url;  // the tournament's page at the source
  std::optional<int> totalRounds;
  std::vector<Standing> players;  // in the source's order
};

class RoundProvider {
 public:
  virtual ~RoundProvider() = default;
  // The provider's name in board references ("pgn", "lichess").
  virtual std::string_view name() const = 0;
  // The round's games. `url` is the address an administrator gave (PGN rounds); `roundId` the id the
  // source knows the round by. Throws FeedError.
  virtual RoundFetch fetchGames(const std::string& roundId, const std::string& url, const std::string& etag) const = 0;
  // The standings of the round's tournament as the source reports them; nothing when it publishes none.
  // Throws FeedError.
  virtual std::optional<TournamentStandings> standings(const std::string& roundId) const = 0;
};

// A round's PGN file at an address, asked with If-None-Match (never If-Modified-Since, whose one-second
// dates miss changes).
std::unique_ptr<RoundProvider> pgnProvider(std::chrono::milliseconds timeout);
// Lichess's broadcast API at `baseUrl` (--lichess-url).
std::unique_ptr<RoundProvider> lichessProvider(std::string baseUrl, std::chrono::milliseconds timeout);

// A feed larger than this is not read: the last state stays.
inline constexpr std::size_t MAX_FEED_BYTES = 16u << 20;

}  // namespace vesklar::live
