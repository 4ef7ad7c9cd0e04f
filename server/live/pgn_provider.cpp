// A broadcast round given as the address of its PGN file.

#include "http/client.h"
#include "live/provider.h"

namespace vesklar::live {

namespace {

// Reads the round from the address an administrator gave; the roundId argument is unused.
class PgnProvider final : public RoundProvider {
 public:
  explicit PgnProvider(std::chrono::milliseconds timeout) : timeout_(timeout) {}
  std::string_view name() const override { return "pgn"; }

  RoundFetch fetchGames(const std::string&, const std::string& url, const std::string& etag) const override {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!etag.empty()) headers.emplace_back("If-None-Match", etag);
    http::ClientResponse res;
    try {
      // A transport failure or timeout becomes a FeedError, the one failure the reader expects.
      res = http::fetch("GET", url, headers, "", timeout_);
    } catch (const http::TransportError& e) {
      throw FeedError(e.what());
    }
    if (res.status == 304) return {true, "", etag};
    // Any status other than 200 or 304, a 404 included, throws with that status.
    if (res.status != 200) throw FeedError("the feed answered " + std::to_string(res.status));
    if (res.body.size() > MAX_FEED_BYTES) throw FeedError("the feed is larger than 16 MB");
    // When the server sends no ETag this is "", and the next read then asks without If-None-Match,
    // fetching the whole file again.
    return {false, std::move(res.body), res.header("ETag")};
  }

  // A PGN file carries no standings: they are counted from its games.
  std::optional<TournamentStandings> standings(const std::string&) const override { return std::nullopt; }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<RoundProvider> pgnProvider(std::chrono::milliseconds timeout) {
  return std::make_unique<PgnProvider>(timeout);
}

}  // namespace vesklar::live
