#pragma once

// The games of a player's online account (Lichess, chess.com) read from the provider's public archive
// as one PGN stream: Lichess's user export streams PGN, chess.com gives one JSON document a month.
// Nothing here touches the database; the caller hands the written file to the PGN import.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vesklar::online {

enum class Provider { Lichess, Chesscom };

std::optional<Provider> providerNamed(std::string_view name);  // "lichess", "chesscom"
const char* providerName(Provider provider);
// The speeds a provider's games are filtered by, in its own names.
const std::vector<std::string>& speedsOf(Provider provider);

// Which games: times are milliseconds since 1970 (UTC), both ends included; a game counts by the time it
// started (Lichess) or ended (chess.com), as each archive keeps them.
struct GameQuery {
  std::string username;
  std::vector<std::string> speeds;  // empty: every speed the provider offers
  std::optional<long long> sinceMs, untilMs;
  std::optional<long long> max;  // the newest this many
};

// A failure with the answer the route gives for it (404 online_user_not_found, 502 provider_unreachable).
struct ArchiveError : std::runtime_error {
  ArchiveError(int status, std::string code, const std::string& detail)
      : std::runtime_error(detail), status(status), code(std::move(code)) {}
  int status;
  std::string code;
};

// True for a name both providers could have: letters, digits, '_' and '-', 1 to 50 of them.
bool validUsername(std::string_view name);

// Throws ArchiveError when the account does not exist or the provider cannot be reached. A 429 answer
// is waited out (Retry-After) before asking again, here and in writeGames.
void requireAccount(const std::string& baseUrl, Provider provider, const std::string& username);

struct Written {
  std::uint64_t bytes = 0;
  std::optional<long long> newestMs;  // the time the query counts by, of the newest game written
};
// Writes the query's games as PGN, newest first. `progress` hears a line now and then (at least every
// few seconds while data comes in).
Written writeGames(const std::string& baseUrl, Provider provider, const GameQuery& query, std::ostream& out,
                   const std::function<void(const std::string&)>& progress);

// "YYYY.MM.DD" and "HH:MM:SS" (PGN's UTCDate and UTCTime) as milliseconds; nothing when unreadable.
std::optional<long long> pgnUtcMs(std::string_view date, std::string_view time);

}  // namespace vesklar::online
