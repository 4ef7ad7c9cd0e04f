#include "live/feeds.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "games/opened_game.h"
#include "http/client.h"
#include "vesklar/chess/fen.h"

namespace vesklar::live {

namespace json = boost::json;

namespace {

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Two-byte UTF-8 letters of Latin-1 (U+00C0 to U+00FF) without their accents; 0 for the others.
char latinBase(unsigned char second) {
  static const char* const table =  // U+00C0 .. U+00FF
      "aaaaaaaceeeeiiii"
      "dnooooo\0ouuuuy\0s"
      "aaaaaaaceeeeiiii"
      "dnooooo\0ouuuuy\0y";
  unsigned i = second - 0x80u;
  return i < 64 ? table[i] : 0;
}

std::string tag(const chess::PgnGame& g, std::string_view name) {
  const std::string* v = g.header(name);
  return v ? *v : std::string();
}

std::optional<std::int64_t> fideIdOf(const chess::PgnGame& g, std::string_view name) {
  std::string v = tag(g, name);
  if (v.empty() || v.size() > 12 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(v);
}

bool containsAll(const std::vector<std::string>& have, const std::vector<std::string>& wanted) {
  if (wanted.empty()) return false;
  for (const auto& w : wanted)
    if (std::find(have.begin(), have.end(), w) == have.end()) return false;
  return true;
}

json::value orNull(const std::optional<double>& v) { return v ? json::value(*v) : json::value(nullptr); }

// A tile of the mosaic: where the game stands now.
json::object tileOf(const std::string& roundId, const RoundGame& g) {
  const chess::PgnNode* last = nullptr;
  int ply = 0;
  for (const auto& n : g.game.nodes)
    if (n.isMainLine) {
      last = &n;
      ++ply;
    }
  std::string fen = last ? chess::completeFen(last->fenAfter) : chess::normaliseStartFen(chess::completeFen(g.game.startingFen));
  const bool whiteToMove = fen.find(" w ") != std::string::npos;
  const SideClocks clocks = lastClocks(g.game);
  json::object ref{{"provider", "pgn"}, {"roundId", roundId}, {"gameIndex", g.index}};
  json::object opened = games::openedGameJson(g.game);
  return {{"boardId", "pgn:" + roundId + ":" + std::to_string(g.index)},
          {"ref", std::move(ref)},
          {"white", opened["white"]},
          {"black", opened["black"]},
          {"whiteElo", opened["whiteElo"]},
          {"blackElo", opened["blackElo"]},
          {"tournament", opened["event"]},
          {"round", opened["round"]},
          {"fen", fen},
          {"ply", ply},
          {"sideToMove", whiteToMove ? "w" : "b"},
          {"lastMoveSan", last ? json::value(last->san) : json::value(nullptr)},
          {"lastMoveUci", last ? json::value(last->uci) : json::value(nullptr)},
          {"lastMoveAt", g.lastMoveAt ? json::value(g.lastMoveAt) : json::value(nullptr)},
          {"whiteClock", orNull(clocks.white)},
          {"blackClock", orNull(clocks.black)},
          {"finished", g.finished()},
          {"result", opened["result"]}};
}

json::object boardGame(const RoundGame& g) {
  json::object game = games::openedGameJson(g.game);
  const SideClocks clocks = lastClocks(g.game);
  game["lastMoveAt"] = g.lastMoveAt ? json::value(g.lastMoveAt) : json::value(nullptr);
  game["whiteClock"] = orNull(clocks.white);
  game["blackClock"] = orNull(clocks.black);
  game["finished"] = g.finished();
  game["version"] = g.version;
  return game;
}

std::string boardFrame(const RoundGame& g) {
  if (g.gone) return "event: gone\ndata: {}\n\n";
  return "event: board\nid: " + std::to_string(g.version) + "\ndata: " +
         json::serialize(json::object{{"game", boardGame(g)}, {"serverNow", nowMs()}}) + "\n\n";
}

}  // namespace

std::vector<std::string> foldedWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (std::isalnum(c)) word += static_cast<char>(std::tolower(c));
      else flush();
    } else if (c == 0xC3 && i + 1 < text.size() && latinBase(static_cast<unsigned char>(text[i + 1]))) {
      word += latinBase(static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      word += static_cast<char>(c);  // other scripts as they are
    }
  }
  flush();
  return words;
}

BroadcastFeeds::BroadcastFeeds(std::vector<server::Options::BroadcastFeed> feeds, std::chrono::milliseconds poll)
    : poll_(poll) {
  for (auto& f : feeds) {
    auto r = std::make_unique<Round>();
    r->roundId = f.roundId;
    r->url = f.url;
    rounds_.push_back(std::move(r));
  }
}

BroadcastFeeds::~BroadcastFeeds() { stop(); }

void BroadcastFeeds::start() {
  if (rounds_.empty() || thread_.joinable()) return;
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      readAll();
      lock.lock();
      wake_.wait_for(lock, poll_, [this] { return stopping_; });
    }
  });
}

void BroadcastFeeds::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BroadcastFeeds::readAll() {
  for (auto& r : rounds_) readOne(*r);
}

void BroadcastFeeds::readOne(Round& round) {
  std::string etag;
  {
    std::lock_guard lock(mutex_);
    etag = round.etag;
  }
  std::string problem;
  try {
    std::vector<std::pair<std::string, std::string>> headers;
    // Never If-Modified-Since: its one-second dates miss changes within a second.
    if (!etag.empty()) headers.emplace_back("If-None-Match", etag);
    http::ClientResponse res = http::fetch("GET", round.url, headers, "", std::chrono::seconds(10));
    if (res.status == 304) {
      std::lock_guard lock(mutex_);
      round.degraded = false;
      return;
    }
    if (res.status != 200) problem = "the feed answered " + std::to_string(res.status);
    else if (res.body.size() > MAX_FEED_BYTES) problem = "the feed is larger than 16 MB";
    else {
      std::lock_guard lock(mutex_);
      ReadOutcome outcome = round.state.apply(res.body, nowMs());
      if (outcome.readable) {
        round.degraded = false;
        round.etag = res.header("ETag");
        sendChanges(round, outcome.changed);
        return;
      }
      problem = "the feed holds no game that can be read";
    }
  } catch (const std::exception& e) {
    problem = e.what();
  }
  std::lock_guard lock(mutex_);
  // One line when the feed starts failing, not one a poll.
  if (!round.degraded)
    std::fprintf(stderr, "vesklar-server: broadcast round %s (%s): %s; its last state is kept\n",
                 round.roundId.c_str(), round.url.c_str(), problem.c_str());
  round.degraded = true;
}

// Under the lock. Each changed game's frame is written once and handed to each of its viewers.
void BroadcastFeeds::sendChanges(Round& round, const std::vector<int>& changed) {
  for (int index : changed) {
    auto viewers = round.viewers.find(index);
    const RoundGame* g = round.state.game(index);
    if (viewers == round.viewers.end() || !g) continue;
    const std::string frame = boardFrame(*g);
    auto& list = viewers->second;
    std::erase_if(list, [](const std::weak_ptr<http::EventStream>& w) {
      auto s = w.lock();
      return !s || s->closed();
    });
    for (const auto& w : list)
      if (auto s = w.lock()) s->push(frame);
    if (list.empty()) round.viewers.erase(viewers);
  }
}

bool BroadcastFeeds::watch(const std::string& roundId, int gameIndex, const std::shared_ptr<http::EventStream>& stream) {
  std::lock_guard lock(mutex_);
  Round* r = nullptr;
  for (auto& each : rounds_)
    if (each->roundId == roundId) r = each.get();
  const RoundGame* g = r ? r->state.game(gameIndex) : nullptr;
  if (!g || g->gone) return false;
  stream->push(boardFrame(*g));
  r->viewers[gameIndex].push_back(stream);
  return true;
}

const BroadcastFeeds::Round* BroadcastFeeds::round(const std::string& roundId) const {
  for (const auto& r : rounds_)
    if (r->roundId == roundId) return r.get();
  return nullptr;
}

std::optional<json::object> BroadcastFeeds::board(const std::string& roundId, int gameIndex) const {
  std::lock_guard lock(mutex_);
  const Round* r = round(roundId);
  const RoundGame* g = r ? r->state.game(gameIndex) : nullptr;
  if (!g || g->gone) return std::nullopt;
  return boardGame(*g);
}

std::optional<std::string> BroadcastFeeds::boardPgn(const std::string& roundId, int gameIndex) const {
  std::lock_guard lock(mutex_);
  const Round* r = round(roundId);
  const RoundGame* g = r ? r->state.game(gameIndex) : nullptr;
  if (!g || g->gone) return std::nullopt;
  return g->text;
}

json::object BroadcastFeeds::boards(const std::vector<FollowedEntry>& entries, std::int64_t now) const {
  std::lock_guard lock(mutex_);
  json::array out;
  for (const auto& entry : entries) {
    const std::vector<std::string> wanted = entry.fideId ? std::vector<std::string>{} : foldedWords(entry.text);
    json::array tiles;
    for (const auto& r : rounds_) {
      for (const auto& [index, g] : r->state.games()) {
        if (g.gone) continue;
        bool match = entry.fideId
                         ? fideIdOf(g.game, "WhiteFideId") == entry.fideId || fideIdOf(g.game, "BlackFideId") == entry.fideId
                         : containsAll(foldedWords(tag(g.game, "White")), wanted) ||
                               containsAll(foldedWords(tag(g.game, "Black")), wanted);
        if (match) tiles.push_back(tileOf(r->roundId, g));
      }
    }
    out.push_back(json::object{{"player", entry.key}, {"boards", std::move(tiles)}});
  }
  int pending = 0;
  json::array degradedSources;
  for (const auto& r : rounds_) {
    if (!r->state.everRead()) ++pending;
    if (r->degraded) degradedSources.push_back(json::value("pgn:" + r->roundId));
  }
  const bool degraded = !degradedSources.empty();
  return {{"boards", std::move(out)},
          {"indexing", json::object{{"total", int(rounds_.size())}, {"pending", pending}}},
          {"degraded", degraded},
          {"degradedSources", std::move(degradedSources)},
          {"fetchedAt", now}};
}

}  // namespace vesklar::live
