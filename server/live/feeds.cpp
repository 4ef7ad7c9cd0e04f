#include "live/feeds.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "games/opened_game.h"
#include "http/client.h"
#include "players/fide_list.h"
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

// Which side a followed entry plays in a game: 'w', 'b', or 0 when neither. A FIDE id follows the id
// tags, a text every folded word of it in a player's name.
char sideOf(const FollowedEntry& entry, const std::vector<std::string>& wanted, const chess::PgnGame& g) {
  if (entry.fideId) {
    if (fideIdOf(g, "WhiteFideId") == entry.fideId) return 'w';
    if (fideIdOf(g, "BlackFideId") == entry.fideId) return 'b';
    return 0;
  }
  if (containsAll(foldedWords(tag(g, "White")), wanted)) return 'w';
  if (containsAll(foldedWords(tag(g, "Black")), wanted)) return 'b';
  return 0;
}

// The result from one side's view as a round's mark: 1, 0, ½, or empty while unfinished.
std::string resultFor(const std::string& result, char side) {
  if (result == "1/2-1/2") return "½";
  if (result == "1-0") return side == 'w' ? "1" : "0";
  if (result == "0-1") return side == 'b' ? "1" : "0";
  return "";
}

double pointsOf(const std::string& mark) { return mark == "1" ? 1 : mark == "½" ? 0.5 : 0; }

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

// White's and Black's names and what the tags say of them.
std::vector<BroadcastPlayer> playersOf(const chess::PgnGame& game) {
  std::vector<BroadcastPlayer> out;
  for (const std::string side : {"White", "Black"}) {
    BroadcastPlayer p;
    p.name = tag(game, side);
    if (p.name.empty() || p.name == "?") continue;
    p.fideId = fideIdOf(game, side + "FideId").value_or(0);
    const std::string elo = tag(game, side + "Elo");
    if (!elo.empty() && elo.size() <= 4 && elo.find_first_not_of("0123456789") == std::string::npos)
      p.elo = std::stoi(elo);
    p.title = tag(game, side + "Title");
    p.federation = tag(game, side + "Fed");
    out.push_back(std::move(p));
  }
  return out;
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
    auto r = std::make_shared<Round>();
    r->roundId = f.roundId;
    r->url = f.url;
    r->fixed = true;
    rounds_.push_back(std::move(r));
  }
}

BroadcastFeeds::~BroadcastFeeds() { stop(); }

void BroadcastFeeds::start(db::Pool* pool) {
  if (thread_.joinable()) return;
  pool_ = pool;
  if (pool_) restore();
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
  std::vector<std::shared_ptr<Round>> rounds;
  {
    std::lock_guard lock(mutex_);
    rounds = rounds_;
  }
  for (auto& r : rounds) readOne(*r);
}

// The rounds administrators added, and what earlier runs knew of each round's games.
void BroadcastFeeds::restore() {
  auto conn = pool_->acquire();
  const db::Result added = conn->query("SELECT round_id, url FROM broadcast_feeds ORDER BY added_at, round_id");
  const db::Result games =
      conn->query("SELECT round_id, game_index, identity, ply, last_move_at, gone FROM broadcast_games");
  std::lock_guard lock(mutex_);
  for (int i = 0; i < added.rows(); ++i) {
    const std::string roundId = added.text(i, 0);
    if (round(roundId)) continue;  // also given on the command line: that one stands
    auto r = std::make_shared<Round>();
    r->roundId = roundId;
    r->url = added.text(i, 1);
    rounds_.push_back(std::move(r));
  }
  for (int i = 0; i < games.rows(); ++i) {
    for (auto& r : rounds_)
      if (r->roundId == games.text(i, 0))
        r->state.restore(int(games.integer(i, 1)), games.text(i, 2), int(games.integer(i, 3)),
                         games.isNull(i, 4) ? 0 : games.integer(i, 4), games.boolean(i, 5));
  }
}

// Also makes the round's players known to the player search: a player of the rating list keeps the
// list's record, one seen only in broadcasts takes the broadcast's.
void BroadcastFeeds::store(const std::string& roundId, const std::vector<StoredGame>& games,
                           const std::vector<BroadcastPlayer>& players) {
  if (!pool_ || games.empty()) return;
  try {
    auto conn = pool_->acquire();
    db::transaction(*conn, [&] {
      for (const auto& p : players)
        conn->query(
            "INSERT INTO fide_players (fide_id, name, folded, federation, title, rating) "
            "VALUES ($1::bigint, $2, $3, NULLIF($4, ''), NULLIF($5, ''), $6::int) "
            "ON CONFLICT (fide_id) DO UPDATE SET name = EXCLUDED.name, folded = EXCLUDED.folded, "
            "federation = COALESCE(EXCLUDED.federation, fide_players.federation), "
            "title = COALESCE(EXCLUDED.title, fide_players.title), "
            "rating = COALESCE(EXCLUDED.rating, fide_players.rating), updated_at = now() "
            "WHERE NOT fide_players.in_list",
            {std::to_string(p.fideId), p.name, players::foldedName(p.name), p.federation, p.title,
             p.elo ? db::Param(std::to_string(*p.elo)) : std::nullopt});
      for (const auto& g : games)
        conn->query(
            "INSERT INTO broadcast_games (round_id, game_index, identity, ply, last_move_at, gone) "
            "VALUES ($1, $2::int, $3, $4::int, NULLIF($5::bigint, 0), $6::boolean) "
            "ON CONFLICT (round_id, game_index) DO UPDATE SET identity = EXCLUDED.identity, ply = EXCLUDED.ply, "
            "last_move_at = EXCLUDED.last_move_at, gone = EXCLUDED.gone",
            {roundId, std::to_string(g.index), g.identity, std::to_string(g.ply), std::to_string(g.lastMoveAt),
             g.gone ? "true" : "false"});
    });
  } catch (const std::exception& e) {
    // The round goes on in memory; only a restart would lose these moves' times.
    std::fprintf(stderr, "vesklar-server: broadcast round %s: its games could not be stored: %s\n", roundId.c_str(),
                 e.what());
  }
}

std::vector<FeedInfo> BroadcastFeeds::feeds() const {
  std::lock_guard lock(mutex_);
  std::vector<FeedInfo> out;
  for (const auto& r : rounds_) {
    int games = 0;
    for (const auto& [index, g] : r->state.games()) games += g.shown() ? 1 : 0;
    out.push_back({r->roundId, r->url, r->fixed, r->state.everRead(), r->degraded, games});
  }
  return out;
}

bool BroadcastFeeds::addRound(const std::string& roundId, const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    if (round(roundId)) return false;
    auto r = std::make_shared<Round>();
    r->roundId = roundId;
    r->url = url;
    rounds_.push_back(std::move(r));
  }
  wake_.notify_all();  // read it now rather than at the end of the poll
  return true;
}

bool BroadcastFeeds::removeRound(const std::string& roundId) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(rounds_.begin(), rounds_.end(), [&](const auto& r) { return r->roundId == roundId; });
  if (it == rounds_.end()) return false;
  (*it)->removed = true;  // a read in flight publishes nothing more
  for (auto& [index, list] : (*it)->viewers)
    for (const auto& w : list)
      if (auto s = w.lock()) s->push("event: gone\ndata: {}\n\n");
  rounds_.erase(it);
  return true;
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
    // An unchanged file is still a read: a held takeback is confirmed by it, a missing game counts it.
    // Only then is the kept text read again; otherwise a 304 costs nothing.
    const bool unchanged = res.status == 304;
    if (unchanged) {
      std::lock_guard lock(mutex_);
      round.degraded = false;
      if (!round.state.awaitingNextRead()) return;
    } else if (res.status != 200) {
      problem = "the feed answered " + std::to_string(res.status);
    } else if (res.body.size() > MAX_FEED_BYTES) {
      problem = "the feed is larger than 16 MB";
    }
    if (problem.empty()) {
      std::vector<StoredGame> changed;
      std::vector<BroadcastPlayer> players;
      {
        std::lock_guard lock(mutex_);
        if (round.removed) return;
        if (!unchanged) round.lastText = std::move(res.body);
        ReadOutcome outcome = round.state.apply(round.lastText, nowMs());
        if (outcome.readable) {
          round.degraded = false;
          if (!unchanged) round.etag = res.header("ETag");
          sendChanges(round, outcome.changed);
          for (int index : outcome.changed)
            if (const RoundGame* g = round.state.game(index)) {
              changed.push_back({index, g->identity, g->mainLine(), g->lastMoveAt, g->gone});
              for (auto& p : playersOf(g->game))
                if (p.fideId > 0) players.push_back(std::move(p));
            }
        } else {
          round.lastText.clear();
          problem = "the feed holds no game that can be read";
        }
      }
      if (problem.empty()) {
        store(round.roundId, changed, players);
        return;
      }
    }
  } catch (const std::exception& e) {
    problem = e.what();
  }
  std::lock_guard lock(mutex_);
  if (round.removed) return;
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
  if (!g || !g->shown()) return false;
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
  if (!g || !g->shown()) return std::nullopt;
  return boardGame(*g);
}

std::optional<std::string> BroadcastFeeds::boardPgn(const std::string& roundId, int gameIndex) const {
  std::lock_guard lock(mutex_);
  const Round* r = round(roundId);
  const RoundGame* g = r ? r->state.game(gameIndex) : nullptr;
  if (!g || !g->shown()) return std::nullopt;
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
        if (g.shown() && sideOf(entry, wanted, g.game)) tiles.push_back(tileOf(r->roundId, g));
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

std::vector<BroadcastPlayer> BroadcastFeeds::players() const {
  std::lock_guard lock(mutex_);
  std::map<std::int64_t, BroadcastPlayer> byId;
  std::map<std::string, BroadcastPlayer> byName;
  for (const auto& r : rounds_)
    for (const auto& [index, g] : r->state.games()) {
      if (!g.shown()) continue;
      for (auto& p : playersOf(g.game)) {
        if (p.fideId > 0) {
          auto [it, added] = byId.emplace(p.fideId, p);
          if (!added && p.elo.value_or(0) > it->second.elo.value_or(0)) it->second = p;
        } else {
          byName.emplace(p.name, p);
        }
      }
    }
  std::vector<BroadcastPlayer> out;
  for (auto& [id, p] : byId) out.push_back(std::move(p));
  for (auto& [name, p] : byName) out.push_back(std::move(p));
  return out;
}

json::array BroadcastFeeds::gamesOf(std::int64_t fideId) const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::int64_t, json::object>> found;
  for (const auto& r : rounds_)
    for (const auto& [index, g] : r->state.games())
      if (g.shown() && (fideIdOf(g.game, "WhiteFideId") == fideId || fideIdOf(g.game, "BlackFideId") == fideId))
        found.emplace_back(g.lastMoveAt, tileOf(r->roundId, g));
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  json::array out;
  for (auto& [at, tile] : found) out.push_back(std::move(tile));
  return out;
}

// A followed player's card from the rounds read: their latest finished games, and the tournament of
// their newest game with its rounds and a standing counted from every game of that tournament read
// here (the broadcast gives no standings of its own).
json::object BroadcastFeeds::recent(const std::vector<FollowedEntry>& entries) const {
  std::lock_guard lock(mutex_);
  struct Found {
    const RoundGame* game;
    char side;
    const std::string* roundId;
  };
  json::array out;
  for (const auto& entry : entries) {
    const std::vector<std::string> wanted = entry.fideId ? std::vector<std::string>{} : foldedWords(entry.text);
    std::vector<Found> found;
    for (const auto& r : rounds_)
      for (const auto& [index, g] : r->state.games())
        if (g.shown())
          if (char side = sideOf(entry, wanted, g.game)) found.push_back({&g, side, &r->roundId});
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.game->lastMoveAt > b.game->lastMoveAt; });
    json::object player{{"player", entry.key}, {"fideId", entry.fideId ? json::value(entry.fideId) : nullptr}};
    player["name"] = entry.fideId ? json::value(nullptr) : json::value(entry.text);
    player["title"] = nullptr;
    player["elo"] = nullptr;
    player["federation"] = nullptr;
    if (!found.empty()) {
      const auto& newest = *found.front().game;
      const std::string side = found.front().side == 'w' ? "White" : "Black";
      for (const auto& p : playersOf(newest.game))
        if (p.name == tag(newest.game, side)) {
          player["name"] = p.name;
          player["title"] = p.title.empty() ? json::value(nullptr) : json::value(p.title);
          player["elo"] = p.elo ? json::value(*p.elo) : json::value(nullptr);
          player["federation"] = p.federation.empty() ? json::value(nullptr) : json::value(p.federation);
        }
    }
    json::array games;
    for (const auto& f : found) {
      if (!f.game->finished()) continue;
      const auto& g = f.game->game;
      const std::string mark = resultFor(tag(g, "Result"), f.side);
      json::object opened = games::openedGameJson(g);
      games.push_back(json::object{{"id", "pgn:" + *f.roundId + ":" + std::to_string(f.game->index)},
                                   {"white", opened["white"]},
                                   {"black", opened["black"]},
                                   {"whiteElo", opened["whiteElo"]},
                                   {"blackElo", opened["blackElo"]},
                                   {"result", tag(g, "Result")},
                                   {"gameDate", opened["gameDate"]},
                                   {"event", opened["event"]},
                                   {"asWhite", f.side == 'w'},
                                   {"outcome", mark == "1" ? "win" : mark == "0" ? "loss" : "draw"}});
    }
    json::value event = nullptr;
    if (!found.empty()) {
      const std::string name = tag(found.front().game->game, "Event");
      // Every game of that tournament read here: the player's rounds and everyone's points.
      std::map<std::string, double> points;
      bool ongoing = false;
      std::vector<Found> mine;
      for (const auto& r : rounds_)
        for (const auto& [index, g] : r->state.games()) {
          if (!g.shown() || tag(g.game, "Event") != name) continue;
          ongoing = ongoing || !g.finished();
          const std::string result = tag(g.game, "Result");
          points[tag(g.game, "White")] += pointsOf(resultFor(result, 'w'));
          points[tag(g.game, "Black")] += pointsOf(resultFor(result, 'b'));
          for (const auto& f : found)
            if (f.game == &g) mine.push_back(f);
        }
      std::stable_sort(mine.begin(), mine.end(), [](const Found& a, const Found& b) {
        return tag(a.game->game, "Round") < tag(b.game->game, "Round");
      });
      json::array rounds;
      double score = 0;
      std::string me;
      for (const auto& f : mine) {
        const auto& g = f.game->game;
        const std::string mark = resultFor(tag(g, "Result"), f.side);
        score += pointsOf(mark);
        me = tag(g, f.side == 'w' ? "White" : "Black");
        const std::string opponentElo = tag(g, f.side == 'w' ? "BlackElo" : "WhiteElo");
        rounds.push_back(json::object{
            {"round", tag(g, "Round")},
            {"opponent", tag(g, f.side == 'w' ? "Black" : "White")},
            {"opponentElo", !opponentElo.empty() && opponentElo.size() <= 4 &&
                                    opponentElo.find_first_not_of("0123456789") == std::string::npos
                                ? json::value(std::stoi(opponentElo))
                                : json::value(nullptr)},
            {"result", mark}});
      }
      int rank = 1;
      for (const auto& [who, p] : points)
        if (who != me && p > score) ++rank;
      event = json::object{{"tournament", name},         {"url", nullptr},
                           {"ongoing", ongoing},         {"points", score},
                           {"rank", rank},               {"players", points.size()},
                           {"performance", nullptr},     {"totalRounds", nullptr},
                           {"rounds", std::move(rounds)}};
    }
    player["games"] = std::move(games);
    player["event"] = std::move(event);
    player["eventLoading"] = false;
    out.push_back(std::move(player));
  }
  return {{"players", std::move(out)}};
}

}  // namespace vesklar::live
