#include "live/round.h"

#include <set>
#include <utility>

#include "vesklar/chess/fen.h"
#include "vesklar/chess/pgn_writer.h"

namespace vesklar::live {

namespace {

std::string headerOr(const chess::PgnGame& g, std::string_view name) {
  const std::string* v = g.header(name);
  return v ? *v : std::string();
}

// Whether the main line of `shorter` is a strict prefix of `longer`'s, and nothing else changed
// there: a takeback, or a file caught while it was being written.
bool isShorterPrefix(const chess::PgnGame& shorter, const chess::PgnGame& longer) {
  std::vector<const chess::PgnNode*> a, b;
  for (const auto& n : shorter.nodes)
    if (n.isMainLine) a.push_back(&n);
  for (const auto& n : longer.nodes)
    if (n.isMainLine) b.push_back(&n);
  if (a.size() >= b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i]->san != b[i]->san) return false;
  return true;
}

}  // namespace

std::string gamePgn(const chess::PgnGame& game) {
  using Member = std::optional<std::string> chess::PgnHeaders::*;
  static constexpr std::pair<Member, std::string_view> tags[] = {
      {&chess::PgnHeaders::event, "Event"},         {&chess::PgnHeaders::site, "Site"},
      {&chess::PgnHeaders::date, "Date"},           {&chess::PgnHeaders::round, "Round"},
      {&chess::PgnHeaders::white, "White"},         {&chess::PgnHeaders::black, "Black"},
      {&chess::PgnHeaders::result, "Result"},       {&chess::PgnHeaders::eco, "ECO"},
      {&chess::PgnHeaders::opening, "Opening"},     {&chess::PgnHeaders::whiteElo, "WhiteElo"},
      {&chess::PgnHeaders::blackElo, "BlackElo"},   {&chess::PgnHeaders::annotator, "Annotator"},
      {&chess::PgnHeaders::timeControl, "TimeControl"}};
  chess::PgnHeaders h;
  for (const auto& [member, name] : tags) {
    const std::string* v = game.header(name);
    if (v && !v->empty()) h.*member = *v;
  }
  h.startingFen = chess::gameStartingFen(game.startingFen);
  h.startingComment = game.startingComment;
  std::string text = chess::writePgn(h, chess::pgnNodesToList(game));
  // The players' ids, titles and federations are not game record fields, but they follow a player
  // (FIDE-followed players are found by them): kept in the text that other instances and restarts read.
  std::string players;
  for (const char* name : {"WhiteFideId", "BlackFideId", "WhiteTitle", "BlackTitle", "WhiteFed", "BlackFed"}) {
    const std::string* v = game.header(name);
    if (!v || v->empty()) continue;
    std::string escaped;
    for (char c : *v) {
      if (c == '\\' || c == '"') escaped += '\\';
      if (c != '\n' && c != '\r') escaped += c;
    }
    players += "[" + std::string(name) + " \"" + escaped + "\"]\n";
  }
  const std::size_t tagsEnd = text.find("\n\n");
  if (!players.empty() && tagsEnd != std::string::npos) text.insert(tagsEnd + 1, players);
  return text;
}

int RoundGame::mainLine() const {
  int n = 0;
  for (const auto& node : game.nodes) n += node.isMainLine ? 1 : 0;
  return n;
}

bool RoundGame::finished() const {
  const std::string* r = game.header("Result");
  return r && (*r == "1-0" || *r == "0-1" || *r == "1/2-1/2");
}

const RoundGame* BroadcastRound::game(int index) const {
  auto it = games_.find(index);
  return it == games_.end() ? nullptr : &it->second;
}

bool BroadcastRound::awaitingNextRead() const {
  for (const auto& [index, g] : games_)
    if (g.heldShorter || (g.missedReads > 0 && !g.gone)) return true;
  return false;
}

void BroadcastRound::restore(int index, std::string identity, int ply, std::int64_t lastMoveAt, bool gone) {
  RoundGame g;
  g.index = index;
  g.identity = std::move(identity);
  g.storedPly = ply;
  g.lastMoveAt = lastMoveAt;
  g.gone = gone;
  games_[index] = std::move(g);
}

void BroadcastRound::adopt(int index, std::string identity, std::string_view text, std::int64_t version,
                           std::int64_t lastMoveAt, bool gone) {
  RoundGame g;
  chess::PgnStreamReader reader({}, chess::PgnEncoding::Auto, [&g](chess::PgnGame& read) {
    g.game = std::move(read);
    return false;
  });
  reader.feed(text.data(), text.size());
  reader.finish();
  g.index = index;
  g.identity = std::move(identity);
  g.text = std::string(text);  // as the reader wrote it: its next read compares with this
  g.version = version;
  g.lastMoveAt = lastMoveAt;
  g.gone = gone;
  games_[index] = std::move(g);
  everRead_ = true;
}

ReadOutcome BroadcastRound::apply(std::string_view pgnText, std::int64_t nowMs) {
  ReadOutcome out;
  std::vector<chess::PgnGame> read;
  chess::PgnStreamReader reader({}, chess::PgnEncoding::Auto, [&read](chess::PgnGame& g) {
    // Text with neither a tag nor a move (an error page from a proxy) is no game.
    if (!g.headers.empty() || !g.nodes.empty()) read.push_back(std::move(g));
    return true;
  });
  reader.feed(pgnText.data(), pgnText.size());
  reader.finish();
  if (read.empty()) {
    // An empty round is a round without games; text that holds none is garbage.
    out.readable = pgnText.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (!out.readable) return out;
  }
  everRead_ = true;

  std::map<std::string, int> byIdentity;
  for (const auto& [index, g] : games_) byIdentity.emplace(g.identity, index);
  std::set<int> seen;
  std::map<std::string, int> repeats;  // the same pairing twice in one file: told apart by order
  for (size_t place = 0; place < read.size(); ++place) {
    chess::PgnGame& game = read[place];
    std::string identity = headerOr(game, "White") + "\n" + headerOr(game, "Black") + "\n" + headerOr(game, "Round");
    identity += "\n" + std::to_string(repeats[identity]++);
    std::string text = gamePgn(game);

    auto known = byIdentity.find(identity);
    if (known == byIdentity.end()) {
      int index = int(place);
      while (games_.count(index)) ++index;
      RoundGame g;
      g.index = index;
      g.identity = identity;
      g.text = std::move(text);
      g.game = std::move(game);
      g.version = 1;
      if (g.mainLine() > 0) g.lastMoveAt = nowMs;
      games_.emplace(index, std::move(g));
      byIdentity.emplace(identity, index);
      seen.insert(index);
      out.changed.push_back(index);
      continue;
    }
    RoundGame& g = games_.at(known->second);
    seen.insert(g.index);
    g.missedReads = 0;
    const bool wasGone = g.gone;
    g.gone = false;
    if (text == g.text) {
      g.heldShorter.reset();
      if (wasGone) {
        ++g.version;
        out.changed.push_back(g.index);
      }
      continue;
    }
    // Fewer moves than published: shown only once a second read says the same.
    if (isShorterPrefix(game, g.game) && g.heldShorter != text) {
      g.heldShorter = std::move(text);
      if (wasGone) {
        ++g.version;
        out.changed.push_back(g.index);
      }
      continue;
    }
    const int before = g.storedPly >= 0 ? g.storedPly : g.mainLine();
    g.storedPly = -1;
    g.heldShorter.reset();
    g.text = std::move(text);
    g.game = std::move(game);
    if (g.mainLine() > before) g.lastMoveAt = nowMs;
    ++g.version;
    out.changed.push_back(g.index);
  }

  // A game missing from two reads in a row has gone.
  for (auto& [index, g] : games_) {
    if (seen.count(index) || g.gone) continue;
    if (++g.missedReads >= 2) {
      g.gone = true;
      ++g.version;
      out.changed.push_back(index);
    }
  }
  return out;
}

SideClocks lastClocks(const chess::PgnGame& game) {
  SideClocks c;
  for (const auto& n : game.nodes) {
    if (!n.isMainLine || !n.cbAnnotations || !n.cbAnnotations->clk) continue;
    (n.isWhiteMove ? c.white : c.black) = *n.cbAnnotations->clk;
  }
  return c;
}

}  // namespace vesklar::live
