/*
 * Downloads a player's games from Lichess or chess.com and writes them as PGN to a stream,
 * reporting progress through an optional callback. Every request goes through patientGet, which
 * waits out 429 answers and maps transport failures to ArchiveError. Lichess games arrive as one
 * PGN stream written straight through while StartTimes picks out the newest start time; chess.com
 * games come month by month from an archive list, filtered by rules, speed and time range and
 * written newest first up to query.max. Both paths return the bytes written and the newest game
 * time in epoch milliseconds.
 */
#include "online/game_archives.h"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "http/client.h"

namespace vesklar::online {

namespace json = boost::json;

namespace {

using Clock = std::chrono::steady_clock;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Counts requests, not waits: the fourth 429 in a row throws, so at most three waits happen.
constexpr int kMaxWaits = 4;
// Lichess asks for a full minute after a 429 when it says nothing more; longer waits are cut short so
// that an import never looks abandoned.
constexpr int kDefaultWaitSeconds = 60;
constexpr int kLongestWaitSeconds = 90;
// 256 MiB: the largest body accepted for one chess.com month.
constexpr std::uint64_t kMonthBytes = 256ULL << 20;

std::string lower(std::string text) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  // Counting the year from March puts the leap day at the end of a year. Trace of 1970-01-01: y
  // becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Rounds the era down for negative years, since integer division truncates toward zero; 146097
  // is the number of days in 400 Gregorian years.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

constexpr long long kDayMs = 24LL * 3600 * 1000;

// A GET that waits out 429 answers; transport failures are the provider being unreachable.
http::ClientResponse patientGet(const std::string& url, const Headers& headers,
                                const std::function<void(const char*, std::size_t)>& sink,
                                const std::function<void(const std::string&)>& progress,
                                std::uint64_t maxBytes = 1ULL << 36) {
  // The default maxBytes of 2^36 leaves the Lichess stream practically unbounded; readWhole passes
  // tighter caps.
  http::StreamOptions options;
  options.maxBytes = maxBytes;
  options.maxRedirects = 2;
  for (int attempt = 0;; ++attempt) {
    http::ClientResponse res;
    try {
      res = http::fetchStream(url, headers, sink, options);
    } catch (const http::TransportError& e) {
      throw ArchiveError(502, "provider_unreachable", e.what());
    }
    if (res.status != 429) return res;
    if (attempt + 1 >= kMaxWaits) throw ArchiveError(502, "provider_unreachable", "still asked to wait after " + std::to_string(kMaxWaits) + " tries");
    int wait = kDefaultWaitSeconds;
    const std::string after = res.header("Retry-After");
    // Only a plain number of seconds under six digits is used, which keeps stoi from overflowing;
    // the HTTP-date form and junk fall back to 60 s.
    if (!after.empty() && std::all_of(after.begin(), after.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        after.size() < 6)
      wait = std::stoi(after);
    // "0" becomes 1 s and anything above 90 becomes 90 s.
    wait = std::clamp(wait, 1, kLongestWaitSeconds);
    if (progress) progress("The server asked to wait " + std::to_string(wait) + " s before asking again");
    std::this_thread::sleep_for(std::chrono::seconds(wait));
  }
}

[[noreturn]] void unexpected(const http::ClientResponse& res, const std::string& what) {
  throw ArchiveError(502, "provider_unreachable", what + " answered " + std::to_string(res.status));
}

http::ClientResponse readWhole(const std::string& url, std::string& body,
                               const std::function<void(const std::string&)>& progress,
                               std::uint64_t maxBytes = 1 << 20) {
  return patientGet(url, {{"Accept", "application/json"}}, [&](const char* data, std::size_t size) { body.append(data, size); },
                    progress, maxBytes);
}

// --- Lichess ------------------------------------------------------------------------------------------

// Finds the UTCDate and UTCTime tags in the PGN as it streams past, whatever the chunks' borders.
class StartTimes {
 public:
  void feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] != '\n') {
        // Bytes past 200 in one line are dropped; tag lines stay recognizable by their start, and
        // long move text cannot grow the buffer.
        if (line_.size() < 200) line_.push_back(data[i]);
        continue;
      }
      tagLine();
      line_.clear();
    }
  }
  std::optional<long long> newest;

 private:
  void tagLine() {
    auto value = [&](std::string_view tag) -> std::optional<std::string_view> {
      std::string_view l(line_);
      if (!l.starts_with(tag)) return std::nullopt;
      l.remove_prefix(tag.size());
      const auto end = l.find('"');
      return end == std::string_view::npos ? std::nullopt : std::optional(l.substr(0, end));
    };
    // The date is remembered so that the UTCTime tag that follows it in the same game can be
    // paired with it.
    if (auto d = value("[UTCDate \"")) date_ = std::string(*d);
    else if (auto t = value("[UTCTime \"")) {
      // value_or(*ms) makes the first time found its own maximum.
      if (auto ms = pgnUtcMs(date_, *t)) newest = std::max(newest.value_or(*ms), *ms);
    }
  }
  std::string line_, date_;
};

void requireLichessAccount(const std::string& base, const std::string& username) {
  std::string body;
  const auto res = readWhole(base + "/api/user/" + username, body, nullptr);
  if (res.status == 404) throw ArchiveError(404, "online_user_not_found", "no Lichess account " + username);
  if (res.status != 200) unexpected(res, "Lichess");
}

Written writeLichessGames(const std::string& base, const GameQuery& query, std::ostream& out,
                          const std::function<void(const std::string&)>& progress) {
  // perfType takes the speeds comma-joined, e.g. "perfType=blitz,rapid" for query.speeds {"blitz",
  // "rapid"}.
  std::string url = base + "/api/games/user/" + query.username + "?clocks=true&opening=true&perfType=";
  const auto& speeds = query.speeds.empty() ? speedsOf(Provider::Lichess) : query.speeds;
  for (std::size_t i = 0; i < speeds.size(); ++i) url += (i ? "," : "") + speeds[i];
  if (query.sinceMs) url += "&since=" + std::to_string(*query.sinceMs);
  if (query.untilMs) url += "&until=" + std::to_string(*query.untilMs);
  if (query.max) url += "&max=" + std::to_string(*query.max);
  Written written;
  StartTimes times;
  auto lastNote = Clock::now();
  const auto res = patientGet(url, {{"Accept", "application/x-chess-pgn"}}, [&](const char* data, std::size_t size) {
    out.write(data, static_cast<std::streamsize>(size));
    // Throws runtime_error rather than ArchiveError, so a full disk is told apart from a provider
    // problem.
    if (!out) throw std::runtime_error("the downloaded games cannot be written to disk");
    times.feed(data, size);
    written.bytes += size;
    // Progress is reported at most about every 2 s however many chunks arrive.
    if (progress && Clock::now() - lastNote > std::chrono::seconds(2)) {
      lastNote = Clock::now();
      char text[64];
      std::snprintf(text, sizeof text, "%.1f MB downloaded", static_cast<double>(written.bytes) / (1 << 20));
      progress(text);
    }
  }, progress);
  if (res.status == 404) throw ArchiveError(404, "online_user_not_found", "no Lichess account " + query.username);
  if (res.status != 200) unexpected(res, "Lichess");
  // The status is only known once the stream has ended.
  times.feed("\n", 1);
  // A final newline flushes the last line, which may lack its own line break.
  written.newestMs = times.newest;
  return written;
}

// --- chess.com ----------------------------------------------------------------------------------------

struct Month {
  std::string url;
  // Epoch milliseconds of the first instant of the month and of the next month.
  long long startMs = 0, endMs = 0;  // [start, end)
};

// ".../games/2024/03" -> March 2024.
std::optional<Month> archiveMonth(const std::string& url) {
  int year = 0, month = 0;
  const auto games = url.rfind("/games/");
  // Example: ".../games/2024/03" gives year 2024 and month 3; a path without two numbers there or
  // with a month outside 1 to 12 yields nothing.
  if (games == std::string::npos || std::sscanf(url.c_str() + games, "/games/%4d/%2d", &year, &month) != 2 ||
      month < 1 || month > 12)
    return std::nullopt;
  // December rolls over to January of the next year, so 2024/12 ends at 2025-01-01.
  const int nextYear = month == 12 ? year + 1 : year;
  const unsigned nextMonth = month == 12 ? 1 : static_cast<unsigned>(month + 1);
  return Month{url, daysFromCivil(year, static_cast<unsigned>(month), 1) * kDayMs,
               daysFromCivil(nextYear, nextMonth, 1) * kDayMs};
}

std::vector<Month> chesscomMonths(const std::string& base, const std::string& username,
                                  const std::function<void(const std::string&)>& progress) {
  std::string body;
  // The username is lowercased for the archive URL.
  const auto res = readWhole(base + "/pub/player/" + lower(username) + "/games/archives", body, progress);
  // Both 404 and 410 are reported as a missing account.
  if (res.status == 404 || res.status == 410)
    throw ArchiveError(404, "online_user_not_found", "no chess.com account " + username);
  if (res.status != 200) unexpected(res, "chess.com");
  std::vector<Month> months;
  try {
    const json::value doc = json::parse(body);
    // Only months on the provider's own server are read: the list's addresses come from outside.
    for (const auto& v : doc.at("archives").as_array())
      if (v.is_string() && std::string_view(v.as_string()).starts_with(base + "/"))
        if (auto m = archiveMonth(std::string(v.as_string()))) months.push_back(std::move(*m));
  } catch (const std::exception&) {
    // Also catches a missing or non-array "archives" member, which at() and as_array() throw on.
    throw ArchiveError(502, "provider_unreachable", "chess.com sent an archive list that cannot be read");
  }
  // Newest month first; writeChesscomGames stops at the first month that is too old and relies on
  // this order.
  std::sort(months.begin(), months.end(), [](const Month& a, const Month& b) { return a.startMs > b.startMs; });
  return months;
}

std::string memberText(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

Written writeChesscomGames(const std::string& base, const GameQuery& query, std::ostream& out,
                           const std::function<void(const std::string&)>& progress) {
  const auto& speeds = query.speeds.empty() ? speedsOf(Provider::Chesscom) : query.speeds;
  Written written;
  long long count = 0;
  for (const Month& month : chesscomMonths(base, query.username, progress)) {
    // A month ending at or before sinceMs holds nothing new, and every later month in the list is
    // older.
    if (query.sinceMs && month.endMs <= *query.sinceMs) break;  // newest first: the rest are older still
    // Months starting after untilMs are skipped rather than ending the loop, because older months
    // follow.
    if (query.untilMs && month.startMs > *query.untilMs) continue;
    std::string body;
    const auto res = readWhole(month.url, body, progress, kMonthBytes);
    if (res.status != 200) unexpected(res, "chess.com");
    json::value doc;
    try {
      doc = json::parse(body);
    } catch (const std::exception&) {
      throw ArchiveError(502, "provider_unreachable", "chess.com sent a month that cannot be read");
    }
    // The raw text is released once the parsed document exists, since both can be as large as
    // kMonthBytes.
    body.clear();
    struct Game {
      long long endMs;
      std::string pgn;
    };
    std::vector<Game> picked;
    if (const auto* list = doc.is_object() ? doc.as_object().if_contains("games") : nullptr; list && list->is_array())
      for (const auto& v : list->as_array()) {
        if (!v.is_object()) continue;
        const auto& g = v.as_object();
        const auto* end = g.if_contains("end_time");
        if (!end || !end->is_number() || memberText(g, "rules") != "chess") continue;  // variants stay out
        if (std::find(speeds.begin(), speeds.end(), memberText(g, "time_class")) == speeds.end()) continue;
        // end_time is in seconds, and its bounds are inclusive at both ends.
        const long long endMs = end->to_number<long long>() * 1000;
        if ((query.sinceMs && endMs < *query.sinceMs) || (query.untilMs && endMs > *query.untilMs)) continue;
        std::string pgn = memberText(g, "pgn");
        // Games without PGN text are left out and do not count toward max.
        if (!pgn.empty()) picked.push_back({endMs, std::move(pgn)});
      }
    // Stable, so games with the same end time keep the order the month listed them in.
    std::stable_sort(picked.begin(), picked.end(), [](const Game& a, const Game& b) { return a.endMs > b.endMs; });
    for (auto& game : picked) {
      // count runs across months, so max caps the whole download, not each month.
      if (query.max && count >= *query.max) break;
      out << game.pgn << "\n\n";
      if (!out) throw std::runtime_error("the downloaded games cannot be written to disk");
      // The 2 accounts for the blank line written after each game.
      written.bytes += game.pgn.size() + 2;
      written.newestMs = std::max(written.newestMs.value_or(game.endMs), game.endMs);
      ++count;
    }
    // The text after "/games/" is the month part, e.g. "2024/03".
    if (progress) progress(std::to_string(count) + " games read, up to " + month.url.substr(month.url.rfind("/games/") + 7));
    if (query.max && count >= *query.max) break;
  }
  return written;
}

}  // namespace

std::optional<Provider> providerNamed(std::string_view name) {
  if (name == "lichess") return Provider::Lichess;
  if (name == "chesscom") return Provider::Chesscom;
  return std::nullopt;
}

// Anything other than Lichess is named "chesscom".
const char* providerName(Provider provider) { return provider == Provider::Lichess ? "lichess" : "chesscom"; }

const std::vector<std::string>& speedsOf(Provider provider) {
  static const std::vector<std::string> lichess{"bullet", "blitz", "rapid", "classical", "correspondence"};
  static const std::vector<std::string> chesscom{"bullet", "blitz", "rapid", "daily"};
  return provider == Provider::Lichess ? lichess : chesscom;
}

bool validUsername(std::string_view name) {
  // Accepts 1 to 50 ASCII letters, digits, underscores and hyphens, nothing else.
  return !name.empty() && name.size() <= 50 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

void requireAccount(const std::string& baseUrl, Provider provider, const std::string& username) {
  if (provider == Provider::Lichess) requireLichessAccount(baseUrl, username);
  else chesscomMonths(baseUrl, username, nullptr);
}

Written writeGames(const std::string& baseUrl, Provider provider, const GameQuery& query, std::ostream& out,
                   const std::function<void(const std::string&)>& progress) {
  return provider == Provider::Lichess ? writeLichessGames(baseUrl, query, out, progress)
                                       : writeChesscomGames(baseUrl, query, out, progress);
}

std::optional<long long> pgnUtcMs(std::string_view date, std::string_view time) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  const std::string dt(date), tt(time);
  if (std::sscanf(dt.c_str(), "%4d.%2d.%2d", &y, &mo, &d) != 3 || std::sscanf(tt.c_str(), "%2d:%2d:%2d", &h, &mi, &s) != 3)
    return std::nullopt;
  // February allows 29 so that the leap check below decides; second 60 allows a leap second.
  static const int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kMonthDays[mo - 1] || h > 23 || mi > 59 || s > 60 || h < 0 || mi < 0 || s < 0)
    return std::nullopt;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return std::nullopt;
  // Example: 2024.03.05 and 12:30:00 give daysFromCivil(2024, 3, 5) * kDayMs + 45000 * 1000.
  return daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * kDayMs + (h * 3600LL + mi * 60 + s) * 1000;
}

}  // namespace vesklar::online
