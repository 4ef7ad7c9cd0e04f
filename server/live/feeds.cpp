/*
 * Follows live broadcast rounds, from PGN files or Lichess. A reader thread polls every round each
 * poll_ interval or when woken. With a database, a round is read only by the instance that holds
 * its advisory lock; that instance stores changed games in broadcast_games and announces them on
 * vesklar_live, and the other instances load the named rows in onNotify. Either way changes reach
 * viewers through sendChanges, which replaces each viewer's pending board frame. Query methods
 * such as boards, recent, players and gamesOf build JSON from the in-memory rounds under mutex_.
 * Rounds are held by shared_ptr so the reader can work on a copy of the list while rounds are
 * removed.
 */
#include "live/feeds.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "games/opened_game.h"
#include "http/client.h"
#include "notifications/hub.h"
#include "players/fide_list.h"
#include "security/crypto.h"
#include "vesklar/chess/fen.h"

namespace vesklar::live {

namespace json = boost::json;

namespace {

// Milliseconds since the Unix epoch on the system clock, as used for serverNow and move times.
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
  // The second byte of a two-byte sequence starting 0xC3. A byte below 0x80 wraps to a large
  // unsigned value and fails the bound; table entries of '\0' give 0.
  unsigned i = second - 0x80u;
  return i < 64 ? table[i] : 0;
}

// An absent header gives an empty string, so callers cannot tell it from an empty tag.
std::string tag(const chess::PgnGame& g, std::string_view name) {
  const std::string* v = g.header(name);
  return v ? *v : std::string();
}

// Only 1 to 12 ASCII digits count, so std::stoll cannot throw; anything else is nullopt.
std::optional<std::int64_t> fideIdOf(const chess::PgnGame& g, std::string_view name) {
  std::string v = tag(g, name);
  if (v.empty() || v.size() > 12 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(v);
}

bool containsAll(const std::vector<std::string>& have, const std::vector<std::string>& wanted) {
  // An entry with no words matches no one, rather than everyone.
  if (wanted.empty()) return false;
  for (const auto& w : wanted)
    if (std::find(have.begin(), have.end(), w) == have.end()) return false;
  return true;
}

// Which side a followed entry plays in a game: 'w', 'b', or 0 when neither. A FIDE id follows the id
// tags, a text every folded word of it in a player's name.
char sideOf(const FollowedEntry& entry, const std::vector<std::string>& wanted, const chess::PgnGame& g) {
  // A nullopt id from fideIdOf never equals the entry's id. White is tested first, so a player on
  // both sides reads as White.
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
  // "*" and any other value give the empty mark of an unfinished game.
  return "";
}

double pointsOf(const std::string& mark) { return mark == "1" ? 1 : mark == "½" ? 0.5 : 0; }

json::value orNull(const std::optional<double>& v) { return v ? json::value(*v) : json::value(nullptr); }

// A tile of the mosaic: where the game stands now.
json::object tileOf(std::string_view provider, const std::string& roundId, const RoundGame& g) {
  // ply counts main-line nodes and last ends on the final one; with no moves the FEN comes from
  // the starting position.
  const chess::PgnNode* last = nullptr;
  int ply = 0;
  for (const auto& n : g.game.nodes)
    if (n.isMainLine) {
      last = &n;
      ++ply;
    }
  std::string fen = last ? chess::completeFen(last->fenAfter) : chess::normaliseStartFen(chess::completeFen(g.game.startingFen));
  // The side to move is read from the FEN's active-colour field.
  const bool whiteToMove = fen.find(" w ") != std::string::npos;
  const SideClocks clocks = lastClocks(g.game);
  json::object ref{{"provider", provider}, {"roundId", roundId}, {"gameIndex", g.index}};
  json::object opened = games::openedGameJson(g.game);
  // provider:round:index, the same form recent() uses for its game ids.
  return {{"boardId", std::string(provider) + ":" + roundId + ":" + std::to_string(g.index)},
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
    // "?" is a placeholder name and yields no player.
    if (p.name.empty() || p.name == "?") continue;
    // 0 stands for no id; store() and the player search keep only ids above 0.
    p.fideId = fideIdOf(game, side + "FideId").value_or(0);
    const std::string elo = tag(game, side + "Elo");
    // Up to four digits, so std::stoi cannot throw.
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
  // version goes out with the game and as the board frame's event id.
  game["version"] = g.version;
  return game;
}

const std::string kGoneFrame = "event: gone\ndata: {}\n\n";

// A viewer needs only a game's newest state: a frame not yet written is replaced by a newer one, so a
// slow reader holds one pending board whatever the pace of the round.
constexpr const char* kBoardKey = "board";

// A second orNull overload for the optional ints of standings.
json::value orNull(const std::optional<int>& v) { return v ? json::value(*v) : json::value(nullptr); }

// Standings as stored in broadcast_standings and read back by the other instances.
json::object standingsJson(const TournamentStandings& t) {
  json::array players;
  for (const auto& p : t.players)
    players.push_back(json::object{{"name", p.name},
                                   {"fideId", p.fideId ? json::value(p.fideId) : json::value(nullptr)},
                                   {"rank", orNull(p.rank)},
                                   {"points", p.points},
                                   {"played", p.played},
                                   {"rating", orNull(p.rating)},
                                   {"performance", orNull(p.performance)}});
  return {{"tournament", t.tournament}, {"url", t.url}, {"totalRounds", orNull(t.totalRounds)},
          {"players", std::move(players)}};
}

std::optional<int> storedInt(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  // Only int64 values are read; a missing key or another type gives nullopt.
  return v && v->is_int64() ? std::optional<int>(int(v->as_int64())) : std::nullopt;
}

// nullopt only when the text is not a JSON object; missing or mistyped fields keep their defaults
// and the rest is read.
std::optional<TournamentStandings> standingsFromJson(const std::string& text) {
  boost::system::error_code ec;
  const json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  const json::object& o = v.as_object();
  TournamentStandings t;
  if (const json::value* s = o.if_contains("tournament"); s && s->is_string()) t.tournament = s->as_string();
  if (const json::value* s = o.if_contains("url"); s && s->is_string()) t.url = s->as_string();
  t.totalRounds = storedInt(o, "totalRounds");
  if (const json::value* list = o.if_contains("players"); list && list->is_array())
    for (const auto& each : list->as_array()) {
      if (!each.is_object()) continue;
      const json::object& p = each.as_object();
      Standing s;
      if (const json::value* n = p.if_contains("name"); n && n->is_string()) s.name = n->as_string();
      s.fideId = storedInt(p, "fideId").value_or(0);
      s.rank = storedInt(p, "rank");
      if (const json::value* n = p.if_contains("points"); n && n->is_number()) s.points = n->to_number<double>();
      s.played = storedInt(p, "played").value_or(0);
      s.rating = storedInt(p, "rating");
      s.performance = storedInt(p, "performance");
      t.players.push_back(std::move(s));
    }
  return t;
}

// The results of a read's changed games, to see whether the standings may have moved.
bool anyResultChanged(const BroadcastRound& state, const std::vector<int>& changed,
                      const std::map<int, std::string>& resultsBefore) {
  for (int index : changed) {
    const RoundGame* g = state.game(index);
    // A game missing on either side counts as an empty result. Example: a game first seen with
    // Result "*" compares "" with "*" and counts as changed.
    const std::string now = g ? tag(g->game, "Result") : "";
    auto before = resultsBefore.find(index);
    if ((before == resultsBefore.end() ? "" : before->second) != now) return true;
  }
  return false;
}

std::string boardFrame(const RoundGame& g) {
  // A gone game's frame carries no game, just the gone event.
  if (g.gone) return kGoneFrame;
  return "event: board\nid: " + std::to_string(g.version) + "\ndata: " +
         json::serialize(json::object{{"game", boardGame(g)}, {"serverNow", nowMs()}}) + "\n\n";
}

}  // namespace

// ASCII letters and digits are lowercased into words, and every other ASCII byte ends a word. A
// byte 0xC3 followed by a byte latinBase maps becomes that one letter. Any other non-ASCII byte is
// kept as it is, so letters of other scripts stay inside their words. Example: "Anand, V." gives
// anand and v.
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

std::string roundKey(std::string_view provider, const std::string& roundId) {
  // An invalid round id or an unknown provider gives an empty key.
  if (!server::validRoundId(roundId)) return "";
  if (provider == "pgn") return roundId;
  if (provider == "lichess") return "lichess:" + roundId;
  return "";
}

// Rounds from the command line are marked fixed; both providers get a 10-second timeout.
BroadcastFeeds::BroadcastFeeds(std::vector<server::Options::BroadcastFeed> feeds, std::chrono::milliseconds poll,
                               std::string lichessUrl)
    : pgn_(pgnProvider(std::chrono::seconds(10))),
      lichess_(lichessProvider(std::move(lichessUrl), std::chrono::seconds(10))),
      poll_(poll),
      instance_(security::randomHex(8)) {
  for (auto& f : feeds) {
    auto r = makeRound(f.roundId, f.url);
    r->fixed = true;
    rounds_.push_back(std::move(r));
  }
}

// The provider follows from the key: "lichess:<id>" is Lichess's round <id>, anything else a PGN file.
std::shared_ptr<BroadcastFeeds::Round> BroadcastFeeds::makeRound(const std::string& key, const std::string& url) const {
  auto r = std::make_shared<Round>();
  r->roundId = key;
  r->url = url;
  if (key.starts_with("lichess:")) {
    r->provider = lichess_.get();
    // Drops the eight characters of "lichess:" to leave Lichess's round id.
    r->sourceId = key.substr(8);
  } else {
    r->provider = pgn_.get();
    r->sourceId = key;
  }
  return r;
}

BroadcastFeeds::~BroadcastFeeds() { stop(); }

void BroadcastFeeds::start(db::Pool* pool) {
  // A second start() does nothing.
  if (thread_.joinable()) return;
  if (!pool_) pool_ = pool;  // attach() set it already when other instances are followed
  // restore() runs before the thread starts, so the first read begins from the stored games.
  if (pool_) restore();
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      // Read without the mutex; readAll and readOne lock it only around shared state.
      readAll();
      lock.lock();
      wake_.wait_for(lock, poll_, [this] { return stopping_ || readNow_; });
      // Cleared after each wait, so one readNow_ request causes one extra read.
      readNow_ = false;
    }
  });
}

void BroadcastFeeds::attach(notifications::NotificationHub& hub, db::Pool& pool) {
  pool_ = &pool;
  // Only sets pool_ and the listener; start() keeps this pool and restores from it.
  hub.listenOn("vesklar_live", [this](const std::string& payload) { onNotify(payload); });
}

void BroadcastFeeds::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Closing the lock connection gives up every advisory lock this instance held, since PostgreSQL
  // releases session locks with the session.
  locks_.reset();  // another instance takes the rounds at its next poll
}

// The rounds administrators added, and what earlier runs knew of each round's games.
void BroadcastFeeds::restore() {
  // All three queries run before mutex_ is taken, so readers are not held up by the database.
  auto conn = pool_->acquire();
  const db::Result added = conn->query("SELECT round_id, url FROM broadcast_feeds ORDER BY added_at, round_id");
  const db::Result games = conn->query(
      "SELECT round_id, game_index, identity, ply, last_move_at, gone, pgn, version FROM broadcast_games");
  const db::Result standings = conn->query("SELECT round_id, standings::text FROM broadcast_standings");
  std::lock_guard lock(mutex_);
  for (int i = 0; i < added.rows(); ++i) {
    const std::string roundId = added.text(i, 0);
    // round() reads rounds_ and needs mutex_, held here.
    if (round(roundId)) continue;  // also given on the command line: that one stands
    rounds_.push_back(makeRound(roundId, added.text(i, 1)));
  }
  for (int i = 0; i < standings.rows(); ++i)
    for (auto& r : rounds_)
      if (r->roundId == standings.text(i, 0)) r->standings = standingsFromJson(standings.text(i, 1));
  // A game stored with its text is shown as it was published; an older row without one waits for the
  // first read.
  for (int i = 0; i < games.rows(); ++i) {
    for (auto& r : rounds_) {
      if (r->roundId != games.text(i, 0)) continue;
      const std::int64_t lastMoveAt = games.isNull(i, 4) ? 0 : games.integer(i, 4);
      // A row without PGN text carries only its identity, ply and time, kept until a read supplies
      // the game; a row with text is adopted as published.
      if (games.isNull(i, 6))
        r->state.restore(int(games.integer(i, 1)), games.text(i, 2), int(games.integer(i, 3)), lastMoveAt,
                         games.boolean(i, 5));
      else
        r->state.adopt(int(games.integer(i, 1)), games.text(i, 2), games.text(i, 6), games.integer(i, 7), lastMoveAt,
                       games.boolean(i, 5));
    }
  }
}

// Also makes the round's players known to the player search: a player of the rating list keeps the
// list's record, one seen only in broadcasts takes the broadcast's.
void BroadcastFeeds::store(const std::string& roundId, const std::vector<StoredGame>& games,
                           const std::vector<BroadcastPlayer>& players,
                           const std::optional<TournamentStandings>& standings, const std::string& note) {
  // Nothing to write or announce: no database round trip at all.
  if (!pool_ || (games.empty() && note.empty() && !standings)) return;
  try {
    auto conn = pool_->acquire();
    db::transaction(*conn, [&] {
      // ON CONFLICT ... WHERE NOT in_list leaves players of the rating list untouched; NULLIF and
      // COALESCE keep earlier federation, title and rating over empty ones.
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
      // A lastMoveAt of 0 is stored as NULL, and restore() and onNotify read NULL back as 0.
      for (const auto& g : games)
        conn->query(
            "INSERT INTO broadcast_games (round_id, game_index, identity, ply, last_move_at, gone, pgn, version) "
            "VALUES ($1, $2::int, $3, $4::int, NULLIF($5::bigint, 0), $6::boolean, $7, $8::bigint) "
            "ON CONFLICT (round_id, game_index) DO UPDATE SET identity = EXCLUDED.identity, ply = EXCLUDED.ply, "
            "last_move_at = EXCLUDED.last_move_at, gone = EXCLUDED.gone, pgn = EXCLUDED.pgn, "
            "version = EXCLUDED.version",
            {roundId, std::to_string(g.index), g.identity, std::to_string(g.ply), std::to_string(g.lastMoveAt),
             g.gone ? "true" : "false", g.text, std::to_string(g.version)});
      if (standings)
        conn->query(
            "INSERT INTO broadcast_standings (round_id, standings) VALUES ($1, $2::jsonb) "
            "ON CONFLICT (round_id) DO UPDATE SET standings = EXCLUDED.standings, read_at = now()",
            {roundId, json::serialize(standingsJson(*standings))});
      // Delivered at commit, so the other instances find the rows written.
      if (!note.empty()) conn->query("SELECT pg_notify('vesklar_live', $1)", {note});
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
    // Only games shown to viewers are counted.
    for (const auto& [index, g] : r->state.games()) games += g.shown() ? 1 : 0;
    out.push_back({r->sourceId, std::string(r->provider->name()), r->url, r->fixed, r->state.everRead(), r->degraded,
                   games, r->reading, r->reads});
  }
  return out;
}

bool BroadcastFeeds::addRound(const std::string& roundId, const std::string& url) {
  // A round already followed gives false and tells no other instance.
  if (!addLocally(roundId, url)) return false;
  publish(json::object{{"round", roundId}, {"added", url}});
  return true;
}

bool BroadcastFeeds::addLocally(const std::string& roundId, const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    if (round(roundId)) return false;
    rounds_.push_back(makeRound(roundId, url));
    // readNow_ plus the notify cut the reader's wait short.
    readNow_ = true;  // read it now rather than at the end of the poll
  }
  wake_.notify_all();
  return true;
}

bool BroadcastFeeds::removeRound(const std::string& roundId) {
  // The removal is announced even when the round is unknown here, since other instances may follow
  // it.
  const bool known = removeLocally(roundId);
  publish(json::object{{"round", roundId}, {"removed", true}});
  return known;
}

bool BroadcastFeeds::removeLocally(const std::string& roundId) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(rounds_.begin(), rounds_.end(), [&](const auto& r) { return r->roundId == roundId; });
  if (it == rounds_.end()) return false;
  (*it)->removed = true;  // a read in flight publishes nothing more
  // Only the reader thread touches locks_, so a lock held for the round is queued in toUnlock_ for
  // it to release.
  if ((*it)->reading) toUnlock_.push_back(roundId);
  for (auto& [index, list] : (*it)->viewers)
    for (const auto& w : list)
      if (auto s = w.lock()) s->replace(kBoardKey, kGoneFrame);
  // readAll may still hold a shared_ptr to the round; removed tells that copy to publish nothing.
  rounds_.erase(it);
  return true;
}

void BroadcastFeeds::readAll() {
  std::vector<std::shared_ptr<Round>> rounds;
  {
    std::lock_guard lock(mutex_);
    // A copy of the list, so reads run without mutex_ and removals do not invalidate it.
    rounds = rounds_;
  }
  for (auto& r : rounds)
    if (mayRead(*r)) readOne(*r);
}

// Reader thread. Without a database this instance is alone and reads everything; with one it reads the
// rounds whose advisory lock it holds or can take now. A lost connection loses the locks: every round
// must be taken again.
bool BroadcastFeeds::mayRead(Round& round) {
  if (!pool_) {
    std::lock_guard lock(mutex_);
    // Alone, every round is read; the assignment marks it as read here and returns true.
    return round.reading = true;
  }
  // The first key, 1818850917 ("live"), keeps these apart from other advisory locks.
  try {
    if (!locks_ || !locks_->healthy()) {
      {
        std::lock_guard lock(mutex_);
        // A new connection holds no locks, so every round must be taken again.
        for (auto& r : rounds_) r->reading = false;
        toUnlock_.clear();
      }
      locks_ = std::make_unique<db::Connection>(pool_->conninfo());
    }
    std::vector<std::string> unlock;
    {
      std::lock_guard lock(mutex_);
      unlock.swap(toUnlock_);
    }
    for (const auto& id : unlock)
      locks_->query("SELECT pg_advisory_unlock(1818850917, hashtext($1))", {id});
    {
      std::lock_guard lock(mutex_);
      // A round already held is read unless removed meanwhile; a removed one is never locked
      // again.
      if (round.reading || round.removed) return round.reading && !round.removed;
    }
    // pg_try_advisory_lock does not wait: a round held by another instance is skipped this poll.
    const bool taken =
        locks_->query("SELECT pg_try_advisory_lock(1818850917, hashtext($1))", {round.roundId}).boolean(0, 0);
    std::lock_guard lock(mutex_);
    // Locked just as it was removed: the lock is queued for release at the next mayRead.
    if (taken && round.removed) toUnlock_.push_back(round.roundId);
    round.reading = taken && !round.removed;
    return round.reading;
  } catch (const std::exception& e) {
    locks_.reset();
    std::fprintf(stderr, "vesklar-server: broadcast round %s: no lock to read it: %s\n", round.roundId.c_str(),
                 e.what());
    return false;
  }
}

void BroadcastFeeds::readOne(Round& round) {
  std::string etag;
  bool wasDegraded = false, wasRead = false;
  {
    std::lock_guard lock(mutex_);
    etag = round.etag;
    wasDegraded = round.degraded;
    wasRead = round.state.everRead();
    // reads counts every attempt, whatever the outcome.
    ++round.reads;
  }
  std::vector<StoredGame> changed;
  std::vector<BroadcastPlayer> players;
  std::optional<TournamentStandings> standings;  // read now, to be stored and announced
  // What the other instances must hear: changed games or standings, or the round's state (read,
  // degraded) changing.
  auto finish = [&] {
    std::string note;
    {
      std::lock_guard lock(mutex_);
      if (round.removed) return;
      if (!changed.empty() || standings || round.degraded != wasDegraded || round.state.everRead() != wasRead)
        note = readNote(round, changed, standings.has_value());
    }
    store(round.roundId, changed, players, standings, note);
  };
  std::string problem;
  bool standingsDue = false;
  try {
    // The network request runs without mutex_; the old etag lets the provider answer unchanged.
    RoundFetch fetched = round.provider->fetchGames(round.sourceId, round.url, etag);
    // An unchanged round is still a read: a held takeback is confirmed by it, a missing game counts it.
    // Only then is the kept text read again; otherwise it costs nothing.
    if (fetched.unchanged) {
      bool again = false;
      {
        std::lock_guard lock(mutex_);
        round.degraded = false;
        again = round.state.awaitingNextRead();
        standingsDue = round.standingsDue;
      }
      // Nothing held back and no standings due: the unchanged read ends here, with the degraded
      // flag cleared.
      if (!again && !standingsDue) return finish();
    }
    {
      std::lock_guard lock(mutex_);
      if (round.removed) return;
      // An unchanged reply reuses lastText, so apply() sees the same text again.
      if (!fetched.unchanged) round.lastText = std::move(fetched.text);
      std::map<int, std::string> resultsBefore;
      // Results before apply(), for anyResultChanged below.
      for (const auto& [index, g] : round.state.games()) resultsBefore[index] = tag(g.game, "Result");
      ReadOutcome outcome = round.state.apply(round.lastText, nowMs());
      if (outcome.readable) {
        round.degraded = false;
        // The etag advances only with readable text, so an unreadable one is fetched in full
        // again.
        if (!fetched.unchanged) round.etag = fetched.etag;
        sendChanges(round, outcome.changed);
        for (int index : outcome.changed)
          if (const RoundGame* g = round.state.game(index)) {
            changed.push_back({index, g->identity, g->mainLine(), g->lastMoveAt, g->gone, g->text, g->version});
            for (auto& p : playersOf(g->game))
              if (p.fideId > 0) players.push_back(std::move(p));
          }
        // The standings move with results: read them again when a result changed.
        if (anyResultChanged(round.state, outcome.changed, resultsBefore)) round.standingsDue = true;
        standingsDue = round.standingsDue;
      } else {
        // Cleared so an unchanged reply cannot bring back the unreadable text.
        round.lastText.clear();
        problem = "the feed holds no game that can be read";
      }
    }
    if (problem.empty() && standingsDue) {
      // Outside the lock: three requests to the provider. A failure keeps the standings last read and
      // tries again at the next read; the games read stand.
      try {
        standings = round.provider->standings(round.sourceId);
        std::lock_guard lock(mutex_);
        round.standingsDue = false;
        if (standings) round.standings = standings;
      } catch (const FeedError& e) {
        std::lock_guard lock(mutex_);
        // standingsDue stays true, so the next read tries again.
        if (round.standingsDue && !round.degraded)
          std::fprintf(stderr, "vesklar-server: broadcast round %s: its standings could not be read: %s\n",
                       round.roundId.c_str(), e.what());
      }
    }
    // Games stored and announced; the degraded path below is skipped.
    if (problem.empty()) return finish();
  } catch (const std::exception& e) {
    // Fetch or provider errors mark the round degraded; its games stay as they were.
    problem = e.what();
  }
  {
    std::lock_guard lock(mutex_);
    if (round.removed) return;
    // One line when the feed starts failing, not one a poll.
    if (!round.degraded)
      std::fprintf(stderr, "vesklar-server: broadcast round %s (%s): %s; its last state is kept\n",
                   round.roundId.c_str(), round.url.empty() ? std::string(round.provider->name()).c_str() : round.url.c_str(),
                   problem.c_str());
    round.degraded = true;
  }
  // finish() still runs, so a change into degraded is stored and announced.
  finish();
}

// Under the lock. A long list of games would not fit a notification (8000 bytes): the others then
// load the whole round.
std::string BroadcastFeeds::readNote(const Round& round, const std::vector<StoredGame>& games, bool standings) const {
  json::object note{{"instance", instance_}, {"round", round.roundId}, {"degraded", round.degraded},
                    {"read", round.state.everRead()}};
  if (standings) note["standings"] = true;
  if (games.size() <= 500) {
    json::array indexes;
    for (const auto& g : games) indexes.push_back(g.index);
    note["games"] = std::move(indexes);
  } else {
    note["all"] = true;
  }
  return json::serialize(note);
}

void BroadcastFeeds::publish(const json::object& note) {
  if (!pool_) return;
  json::object withInstance = note;
  // The instance id lets onNotify on this instance ignore its own notes.
  withInstance["instance"] = instance_;
  try {
    auto conn = pool_->acquire();
    conn->query("SELECT pg_notify('vesklar_live', $1)", {json::serialize(withInstance)});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vesklar-server: broadcast rounds: other instances not told: %s\n", e.what());
  }
}

// Another instance read a round (or an administrator there added or removed one). The games it names
// are loaded from broadcast_games and go to this instance's viewers as they would from a read here.
void BroadcastFeeds::onNotify(const std::string& payload) {
  boost::system::error_code ec;
  const json::value parsed = json::parse(payload, ec);
  if (ec || !parsed.is_object()) return;
  const json::object& note = parsed.as_object();
  const json::value* instance = note.if_contains("instance");
  const json::value* roundValue = note.if_contains("round");
  // A note without a round, or from this instance, is ignored.
  if (!roundValue || !roundValue->is_string() || (instance && instance->is_string() && instance->as_string() == instance_))
    return;
  const std::string roundId(roundValue->as_string());
  if (const json::value* url = note.if_contains("added"); url && url->is_string()) {
    addLocally(roundId, std::string(url->as_string()));
    return;
  }
  if (note.contains("removed")) {
    removeLocally(roundId);
    return;
  }
  std::string wanted;
  // The indexes become a PostgreSQL array literal; example: 3, 7, 12 give "{3,7,12}".
  if (const json::value* games = note.if_contains("games"); games && games->is_array()) {
    for (const auto& index : games->as_array())
      if (index.is_int64()) wanted += (wanted.empty() ? "" : ",") + std::to_string(index.as_int64());
  } else if (!note.contains("all")) {
    // Neither games nor all: no game rows to load.
    return;
  }
  try {
    if (!pool_) return;
    db::Result rows(nullptr);
    std::optional<TournamentStandings> standings;
    {
      auto conn = pool_->acquire();
      rows = conn->query(
          "SELECT game_index, identity, pgn, version, last_move_at, gone FROM broadcast_games "
          "WHERE round_id = $1 AND pgn IS NOT NULL AND ($2::boolean OR game_index = ANY($3::int[]))",
          {roundId, note.contains("all") ? "true" : "false", "{" + wanted + "}"});
      if (note.contains("standings")) {
        const db::Result stored =
            conn->query("SELECT standings::text FROM broadcast_standings WHERE round_id = $1", {roundId});
        if (!stored.empty()) standings = standingsFromJson(stored.text(0, 0));
      }
    }
    std::lock_guard lock(mutex_);
    Round* r = nullptr;
    for (auto& each : rounds_)
      if (each->roundId == roundId) r = each.get();
    // A round this instance reads itself is not overwritten from the notes of another.
    if (!r || r->reading) return;  // not followed here, or this instance has since taken it
    if (standings) r->standings = std::move(standings);
    if (const json::value* degraded = note.if_contains("degraded"); degraded && degraded->is_bool())
      r->degraded = degraded->as_bool();
    std::vector<int> changed;
    for (int i = 0; i < rows.rows(); ++i) {
      const int index = int(rows.integer(i, 0));
      const std::int64_t version = rows.integer(i, 3);
      const RoundGame* known = r->state.game(index);
      // Skipped when storedPly is below zero and the held version is at least the stored one;
      // every other row, including games restored without text, is adopted.
      if (known && known->storedPly < 0 && known->version >= version) continue;  // already shown
      r->state.adopt(index, rows.text(i, 1), rows.text(i, 2), version, rows.isNull(i, 4) ? 0 : rows.integer(i, 4),
                     rows.boolean(i, 5));
      changed.push_back(index);
    }
    if (const json::value* read = note.if_contains("read"); read && read->is_bool() && read->as_bool())
      r->state.markRead();
    sendChanges(*r, changed);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vesklar-server: broadcast round %s: changes from another instance not loaded: %s\n",
                 roundId.c_str(), e.what());
  }
}

// Under the lock. Each changed game's frame is written once and handed to each of its viewers.
void BroadcastFeeds::sendChanges(Round& round, const std::vector<int>& changed) {
  for (int index : changed) {
    auto viewers = round.viewers.find(index);
    const RoundGame* g = round.state.game(index);
    if (viewers == round.viewers.end() || !g) continue;
    const std::string frame = boardFrame(*g);
    auto& list = viewers->second;
    // Viewers gone or closed are pruned; a game left with none loses its entry.
    std::erase_if(list, [](const std::weak_ptr<http::EventStream>& w) {
      auto s = w.lock();
      return !s || s->closed();
    });
    for (const auto& w : list)
      if (auto s = w.lock()) s->replace(kBoardKey, frame);
    if (list.empty()) round.viewers.erase(viewers);
  }
}

bool BroadcastFeeds::watch(const std::string& roundId, int gameIndex, const std::shared_ptr<http::EventStream>& stream) {
  std::lock_guard lock(mutex_);
  Round* r = nullptr;
  for (auto& each : rounds_)
    if (each->roundId == roundId) r = each.get();
  const RoundGame* g = r ? r->state.game(gameIndex) : nullptr;
  // Unknown or unshown games give false and register no viewer.
  if (!g || !g->shown()) return false;
  // The current board is queued at once, so a new viewer does not wait for the next change.
  stream->replace(kBoardKey, boardFrame(*g));
  r->viewers[gameIndex].push_back(stream);
  return true;
}

// Callers hold mutex_.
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
    // A FIDE id matches by the id tags alone, so no words are needed.
    const std::vector<std::string> wanted = entry.fideId ? std::vector<std::string>{} : foldedWords(entry.text);
    json::array tiles;
    for (const auto& r : rounds_) {
      for (const auto& [index, g] : r->state.games()) {
        if (g.shown() && sideOf(entry, wanted, g.game)) tiles.push_back(tileOf(r->provider->name(), r->sourceId, g));
      }
    }
    out.push_back(json::object{{"player", entry.key}, {"boards", std::move(tiles)}});
  }
  int pending = 0;
  json::array degradedSources;
  for (const auto& r : rounds_) {
    if (!r->state.everRead()) ++pending;
    if (!r->degraded) continue;
    // A PGN feed by its round; Lichess once, whatever the number of its rounds failing.
    const json::value source = r->provider == pgn_.get() ? json::value("pgn:" + r->roundId) : json::value(r->provider->name());
    if (std::find(degradedSources.begin(), degradedSources.end(), source) == degradedSources.end())
      degradedSources.push_back(source);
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
          // Per FIDE id, the record with the highest Elo wins; names without an id keep the first
          // seen.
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
        found.emplace_back(g.lastMoveAt, tileOf(r->provider->name(), r->sourceId, g));
  // Newest move first; stable_sort keeps scan order for equal times.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  json::array out;
  for (auto& [at, tile] : found) out.push_back(std::move(tile));
  return out;
}

// A followed player's card from the rounds read: their latest finished games, and the tournament of
// their newest game with its rounds and standings: those its provider reports (Lichess), else counted
// from every game of that tournament read here (a PGN file carries none).
json::object BroadcastFeeds::recent(const std::vector<FollowedEntry>& entries) const {
  std::lock_guard lock(mutex_);
  struct Found {
    const RoundGame* game;
    char side;
    const Round* round;
  };
  // A provider that names the round's tournament groups its rounds by that name; a PGN file by Event.
  auto tournamentOf = [](const Round& r, const RoundGame& g) {
    return r.standings && !r.standings->tournament.empty() ? r.standings->tournament : tag(g.game, "Event");
  };
  json::array out;
  for (const auto& entry : entries) {
    const std::vector<std::string> wanted = entry.fideId ? std::vector<std::string>{} : foldedWords(entry.text);
    std::vector<Found> found;
    for (const auto& r : rounds_)
      for (const auto& [index, g] : r->state.games())
        if (g.shown())
          if (char side = sideOf(entry, wanted, g.game)) found.push_back({&g, side, r.get()});
    // Newest first, so found.front() is the player's latest game.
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
      // The card's details come from the newest game's player on the matched side.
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
      // Only finished games are listed; a mark other than 1 or 0 reads as a draw.
      if (!f.game->finished()) continue;
      const auto& g = f.game->game;
      const std::string mark = resultFor(tag(g, "Result"), f.side);
      json::object opened = games::openedGameJson(g);
      games.push_back(json::object{{"id", std::string(f.round->provider->name()) + ":" + f.round->sourceId + ":" +
                                              std::to_string(f.game->index)},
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
      const Found& newest = found.front();
      const std::string name = tournamentOf(*newest.round, *newest.game);
      // Every game of that tournament read here: the player's rounds and everyone's points.
      struct Counted {
        double points = 0;
        int played = 0;
      };
      std::map<std::string, Counted> counted;
      bool ongoing = false;
      std::vector<Found> mine;
      // Points go to every name seen in the tournament; played counts only finished games.
      for (const auto& r : rounds_)
        for (const auto& [index, g] : r->state.games()) {
          if (!g.shown() || tournamentOf(*r, g) != name) continue;
          ongoing = ongoing || !g.finished();
          const std::string result = tag(g.game, "Result");
          for (char s : {'w', 'b'}) {
            Counted& c = counted[tag(g.game, s == 'w' ? "White" : "Black")];
            c.points += pointsOf(resultFor(result, s));
            c.played += g.finished() ? 1 : 0;
          }
          for (const auto& f : found)
            if (f.game == &g) mine.push_back(f);
        }
      // Rounds are ordered by the Round tag compared as text.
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
      json::object e{{"tournament", name}, {"ongoing", ongoing}, {"rounds", std::move(rounds)}};
      json::array table;
      if (const TournamentStandings* reported = newest.round->standings ? &*newest.round->standings : nullptr) {
        // The player's line: by FIDE id, else by the words of the name.
        const std::int64_t id = entry.fideId ? entry.fideId
                                             : fideIdOf(newest.game->game, newest.side == 'w' ? "WhiteFideId" : "BlackFideId")
                                                   .value_or(0);
        const Standing* line = nullptr;
        for (const auto& p : reported->players)
          if (!line && id && p.fideId == id) line = &p;
        // Without an id match, the player's line is the one whose folded words equal those of the
        // name last played under.
        for (const auto& p : reported->players)
          if (!line && foldedWords(p.name) == foldedWords(me)) line = &p;
        // Without a matching line, the points counted from the player's rounds stand.
        e["points"] = line ? line->points : score;
        e["rank"] = line ? orNull(line->rank) : json::value(nullptr);
        e["players"] = reported->players.size();
        e["performance"] = line ? orNull(line->performance) : json::value(nullptr);
        e["totalRounds"] = orNull(reported->totalRounds);
        e["url"] = reported->url.empty() ? json::value(nullptr) : json::value(reported->url);
        e["standingsSource"] = newest.round->provider->name();
        for (const auto& p : reported->players)
          table.push_back(json::object{{"rank", orNull(p.rank)},
                                       {"name", p.name},
                                       {"fideId", p.fideId ? json::value(p.fideId) : json::value(nullptr)},
                                       {"points", p.points},
                                       {"played", p.played},
                                       {"rating", orNull(p.rating)},
                                       {"performance", orNull(p.performance)},
                                       {"me", &p == line}});
      } else {
        // Highest points first; stable_sort keeps equal totals in name order.
        std::vector<std::pair<std::string, Counted>> order(counted.begin(), counted.end());
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& a, const auto& b) { return a.second.points > b.second.points; });
        // Equal points share a rank.
        auto rankOf = [&](double points) {
          int rank = 1;
          for (const auto& [who, c] : counted) rank += c.points > points ? 1 : 0;
          return rank;
        };
        e["points"] = score;
        e["rank"] = rankOf(score);
        e["players"] = counted.size();
        e["performance"] = nullptr;
        e["totalRounds"] = nullptr;
        e["url"] = nullptr;
        e["standingsSource"] = "counted";
        for (const auto& [who, c] : order)
          table.push_back(json::object{{"rank", rankOf(c.points)},
                                       {"name", who},
                                       {"fideId", nullptr},
                                       {"points", c.points},
                                       {"played", c.played},
                                       {"rating", nullptr},
                                       {"performance", nullptr},
                                       {"me", who == me}});
      }
      e["standings"] = std::move(table);
      event = std::move(e);
    }
    player["games"] = std::move(games);
    player["event"] = std::move(event);
    player["eventLoading"] = false;
    out.push_back(std::move(player));
  }
  return {{"players", std::move(out)}};
}

}  // namespace vesklar::live
