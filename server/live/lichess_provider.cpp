// Broadcast rounds relayed by Lichess. A round (its 8-character id) is read as its PGN export, asked
// with If-None-Match like any PGN file; the tournament it belongs to and that tournament's standings
// come from the broadcast API's JSON:
//   GET /api/broadcast/round/{roundId}.pgn   the round's games
//   GET /api/broadcast/-/-/{roundId}          {round, tour: {id, name, url}}
//   GET /api/broadcast/{tourId}               {tour, rounds: [...]}
//   GET /broadcast/{tourId}/players           [{name, fideId, rating, score, played, performance, rank}]

#include <boost/json.hpp>

#include <cmath>

#include "http/client.h"
#include "live/provider.h"

namespace vesklar::live {

namespace json = boost::json;

namespace {

// Standings are small: a larger answer is not what it claims to be.
constexpr std::size_t MAX_JSON_BYTES = 4u << 20;

// Reads an integer field, or nothing when the key is absent, not an integer, or of magnitude
// 100000000 or more. The bound keeps the int conversion in range: a rating of 2850 passes, while
// 1e12 gives nothing. A value written as a double, such as 2850.0, also gives nothing.
std::optional<int> intOf(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_int64() && std::abs(v->as_int64()) < 100000000) return int(v->as_int64());
  if (v->is_uint64() && v->as_uint64() < 100000000) return int(v->as_uint64());
  return std::nullopt;
}

// A missing or non-string field reads as "", which the callers treat as absent: a standing line
// without a name is skipped, and an empty tour id is refused.
std::string textOf(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

class LichessProvider final : public RoundProvider {
 public:
  LichessProvider(std::string baseUrl, std::chrono::milliseconds timeout) : base_(std::move(baseUrl)), timeout_(timeout) {
    while (base_.ends_with('/')) base_.pop_back();
  }
  std::string_view name() const override { return "lichess"; }

  // The url argument is unused because the round is addressed by its id alone. A 404 is reported
  // as an unknown round; any other status but 200 or 304 throws with the status.
  RoundFetch fetchGames(const std::string& roundId, const std::string&, const std::string& etag) const override {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!etag.empty()) headers.emplace_back("If-None-Match", etag);
    http::ClientResponse res = get("/api/broadcast/round/" + roundId + ".pgn", headers);
    // On 304 the caller's etag is handed back, so the next poll asks with it again.
    if (res.status == 304) return {true, "", etag};
    if (res.status == 404) throw FeedError("Lichess knows no round " + roundId);
    if (res.status != 200) throw FeedError("Lichess answered " + std::to_string(res.status));
    if (res.body.size() > MAX_FEED_BYTES) throw FeedError("the round's PGN is larger than 16 MB");
    return {false, std::move(res.body), res.header("ETag")};
  }

  // Three requests are made in order: the round names its tournament, the tournament lists its
  // rounds, and the players page gives the standings. A failed request or a non-object answer
  // throws, so no partial standings are returned.
  std::optional<TournamentStandings> standings(const std::string& roundId) const override {
    const json::object round = object("/api/broadcast/-/-/" + roundId);
    const json::value* tourValue = round.if_contains("tour");
    if (!tourValue || !tourValue->is_object()) throw FeedError("Lichess's round " + roundId + " names no tournament");
    const json::object& tour = tourValue->as_object();
    const std::string tourId = textOf(tour, "id");
    // The tour id is spliced into the next two paths, so only ASCII letters and digits are
    // accepted; an id like "a/../b" is refused.
    if (tourId.empty() || tourId.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") !=
                              std::string::npos)
      throw FeedError("Lichess's round " + roundId + " names no tournament");
    TournamentStandings out;
    out.tournament = textOf(tour, "name");
    out.url = textOf(tour, "url");
    const json::object tourAnswer = object("/api/broadcast/" + tourId);
    // A tournament answer without a rounds array leaves totalRounds empty rather than failing.
    if (const json::value* rounds = tourAnswer.if_contains("rounds"); rounds && rounds->is_array())
      out.totalRounds = int(rounds->as_array().size());
    const json::value players = body("/broadcast/" + tourId + "/players");
    if (!players.is_array()) throw FeedError("Lichess's players of " + tourId + " are not a list");
    // Entries that are not objects or have no name are skipped; the rest keep the source's order.
    for (const auto& p : players.as_array()) {
      if (!p.is_object()) continue;
      const json::object& line = p.as_object();
      Standing s;
      s.name = textOf(line, "name");
      if (s.name.empty()) continue;
      // An absent id, or one outside intOf's range, becomes 0.
      s.fideId = intOf(line, "fideId").value_or(0);
      s.rank = intOf(line, "rank");
      // The score can be fractional (5.5 points), so it is read as a double rather than through
      // intOf.
      if (const json::value* score = line.if_contains("score"); score && score->is_number())
        s.points = score->to_number<double>();
      s.played = intOf(line, "played").value_or(0);
      s.rating = intOf(line, "rating");
      s.performance = intOf(line, "performance");
      out.players.push_back(std::move(s));
    }
    return out;
  }

 private:
  std::string base_;
  std::chrono::milliseconds timeout_;

  // Transport failures, such as an unreachable host or no answer within timeout_, are rethrown as
  // FeedError. Callers then see a single failure type.
  http::ClientResponse get(const std::string& path, const std::vector<std::pair<std::string, std::string>>& headers) const {
    try {
      return http::fetch("GET", base_ + path, headers, "", timeout_);
    } catch (const http::TransportError& e) {
      throw FeedError(e.what());
    }
  }

  // The status and size are checked before parsing. A parse failure comes back through ec rather
  // than as an exception and becomes a FeedError.
  json::value body(const std::string& path) const {
    http::ClientResponse res = get(path, {{"Accept", "application/json"}});
    if (res.status == 404) throw FeedError("Lichess knows no " + path);
    if (res.status != 200) throw FeedError("Lichess answered " + std::to_string(res.status) + " for " + path);
    if (res.body.size() > MAX_JSON_BYTES) throw FeedError("Lichess's " + path + " is larger than 4 MB");
    boost::system::error_code ec;
    json::value parsed = json::parse(res.body, ec);
    if (ec) throw FeedError("Lichess's " + path + " is not JSON");
    return parsed;
  }

  json::object object(const std::string& path) const {
    json::value v = body(path);
    if (!v.is_object()) throw FeedError("Lichess's " + path + " is not an object");
    return std::move(v.as_object());
  }
};

}  // namespace

std::unique_ptr<RoundProvider> lichessProvider(std::string baseUrl, std::chrono::milliseconds timeout) {
  return std::make_unique<LichessProvider>(std::move(baseUrl), timeout);
}

}  // namespace vesklar::live
