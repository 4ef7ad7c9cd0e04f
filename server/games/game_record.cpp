/*
 * Turns a parsed PGN game into the column values of a game row, and derives its counters and its
 * duplicate hash from the node list. headersFromPgn reads most tags through value(), which trims
 * them and drops placeholders. It then narrows ratings, dates, results, ECO codes and time
 * controls to fixed forms and keeps every other tag as a JSON array. treeStats counts main-line
 * plies and off-line nodes. contentHash builds a parent-to-main-child lookup, walks the main line
 * from its root node, and hashes the moves together with the players, date, result and starting
 * position.
 */
#include "games/game_record.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>
#include <vector>

#include "db/values.h"
#include "games/sorted_lookup.h"
#include "vesklar/chess/sha256.h"

namespace vesklar::games {

namespace {

// Empty and placeholder values ("?", "-") count as missing.
std::optional<std::string> value(const chess::PgnGame& game, std::string_view tag) {
  const std::string* v = game.header(tag);
  if (!v) return std::nullopt;
  std::string t = db::trim(*v);
  if (t.empty() || t == "?" || t == "-" || t == "??") return std::nullopt;
  return t;
}

std::optional<int> rating(const chess::PgnGame& game, std::string_view tag) {
  auto v = value(game, tag);
  // At most five digits and nothing else, so std::stoi cannot overflow, and signs, spaces or
  // decimals make the rating unknown.
  if (!v || v->size() > 5 || !std::all_of(v->begin(), v->end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int r = std::stoi(*v);
  // "0" (or "00000") counts as no rating.
  if (r <= 0) return std::nullopt;
  return r;
}

std::optional<std::string> normaliseDate(std::string text) {
  std::replace(text.begin(), text.end(), '-', '.');
  std::replace(text.begin(), text.end(), '/', '.');
  std::string parts[3] = {"????", "??", "??"};
  std::size_t start = 0;
  // The `start <= size` test lets a trailing dot ("2024.") read one empty part, which stays
  // unknown.
  for (int i = 0; i < 3 && start <= text.size(); ++i) {
    const auto dot = text.find('.', start);
    std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    const std::size_t width = i == 0 ? 4 : 2;
    const bool digits = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits && part.size() <= width) parts[i] = std::string(width - part.size(), '0') + part;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts[0] == "????") return std::nullopt;
  // A month or day written as 0 is unknown, not a value.
  if (parts[1] == "00") parts[1] = "??";
  if (parts[2] == "00") parts[2] = "??";
  return parts[0] + "." + parts[1] + "." + parts[2];
}

// Lower-cases the name and collapses each run of whitespace to one space, dropping leading and
// trailing runs: "  Smith,   A " becomes "smith, a". A pending space is only written before the
// next visible character.
std::string normaliseName(std::string_view name) {
  std::string out;
  bool space = false;
  for (char c : name) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

}  // namespace

std::optional<std::string> speedOfTimeControl(const std::string& timeControl) {
  // "1/259200": one move per so many seconds (days) is correspondence play.
  if (timeControl.starts_with("1/")) return "correspondence";
  // The first period decides: "40/7200:3600" -> 7200 s; "600+5" -> 600 + 40 * 5 s (40 moves).
  std::string first = timeControl.substr(0, timeControl.find(':'));
  // A moves-per-period prefix ("40/") is dropped so the seconds remain: "40/7200" becomes "7200".
  if (const auto slash = first.find('/'); slash != std::string::npos) first = first.substr(slash + 1);
  const auto plus = first.find('+');
  const std::string base = first.substr(0, plus);
  const std::string increment = plus == std::string::npos ? "0" : first.substr(plus + 1);
  auto number = [](const std::string& t) -> std::optional<double> {
    // Only digits and dots, up to nine characters. If std::stod still fails (for example on "."),
    // no speed is given.
    if (t.empty() || t.size() > 9 || !std::all_of(t.begin(), t.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
      return std::nullopt;
    try {
      return std::stod(t);
    } catch (...) {
      return std::nullopt;
    }
  };
  const auto b = number(base), inc = number(increment);
  if (!b || !inc) return std::nullopt;
  // Thresholds in seconds: "600+5" gives 600 + 200 = 800, so rapid. "180" gives exactly 180, which
  // is blitz, because bullet is strictly below 180.
  const double total = *b + 40 * *inc;
  if (total < 180) return "bullet";
  if (total < 480) return "blitz";
  if (total < 1500) return "rapid";
  return "classical";
}

GameHeaders headersFromPgn(const chess::PgnGame& game) {
  // Used only as a set: the listed tags are left out of extraHeadersJson. The mapped ints are not
  // read.
  static const std::map<std::string, int, std::less<>> kColumnTags = {
      {"White", 0}, {"Black", 0}, {"WhiteElo", 0}, {"BlackElo", 0}, {"WhiteFideId", 0}, {"BlackFideId", 0},
      {"Event", 0}, {"Site", 0}, {"Round", 0}, {"Date", 0}, {"Result", 0}, {"ECO", 0}, {"Opening", 0},
      {"Variation", 0}, {"Annotator", 0}, {"TimeControl", 0}, {"FEN", 0}, {"SetUp", 0}};
  GameHeaders h;
  if (auto v = value(game, "White")) h.white = *v;
  if (auto v = value(game, "Black")) h.black = *v;
  h.whiteElo = rating(game, "WhiteElo");
  h.blackElo = rating(game, "BlackElo");
  h.whiteFideId = value(game, "WhiteFideId");
  h.blackFideId = value(game, "BlackFideId");
  h.event = value(game, "Event");
  h.site = value(game, "Site");
  h.round = value(game, "Round");
  // Date is read raw rather than through value(), so a placeholder such as "?" reaches
  // normaliseDate and yields no date there.
  if (const std::string* d = game.header("Date")) h.gameDate = normaliseDate(db::trim(*d));
  // Any other result text leaves the default "*".
  if (auto v = value(game, "Result"); v && (*v == "1-0" || *v == "0-1" || *v == "1/2-1/2" || *v == "*")) h.result = *v;
  // Only the length and the letter A–E are checked; the two following characters are not.
  if (auto v = value(game, "ECO"); v && v->size() == 3 && (*v)[0] >= 'A' && (*v)[0] <= 'E') h.eco = *v;
  h.opening = value(game, "Opening");
  h.variation = value(game, "Variation");
  h.annotator = value(game, "Annotator");
  h.timeControl = value(game, "TimeControl");
  if (h.timeControl) h.gameType = speedOfTimeControl(*h.timeControl);
  h.startingFen = chess::gameStartingFen(game.startingFen);
  h.startingComment = game.startingComment;
  boost::json::array extra;
  // Extra tags keep the order of game.headers and their untrimmed values.
  for (const auto& [name, v] : game.headers)
    if (!kColumnTags.contains(name)) extra.push_back(boost::json::object{{"name", name}, {"value", v}});
  h.extraHeadersJson = boost::json::serialize(extra);
  return h;
}

TreeStats treeStats(const chess::NodeList& nodes, const std::optional<std::string>& startingComment) {
  TreeStats s;
  int main = 0;
  auto nonEmpty = [](const std::optional<std::string>& t) { return t && !db::trim(*t).empty(); };
  s.hasComments = nonEmpty(startingComment);
  for (const auto& n : nodes) {
    if (n.isMainLine)
      ++main;
    else
      ++s.variantMoveCount;
    if (nonEmpty(n.commentBefore) || nonEmpty(n.commentAfter)) s.hasComments = true;
  }
  // Full moves from main-line plies, rounded up: 5 plies give 3, 4 give 2.
  s.moveCount = (main + 1) / 2;
  return s;
}

std::string contentHash(const GameHeaders& headers, const chess::NodeList& nodes) {
  std::string text = "v1\n" + normaliseName(headers.white) + "\n" + normaliseName(headers.black) + "\n" +
                     headers.gameDate.value_or("") + "\n" + headers.result + "\n" +
                     headers.startingFen.value_or("") + "\n";
  // The main line from the first move, following the main-line child at each step (whatever the
  // order of the list). Imports hash every game: a map node per move was a tenth of the reading
  // thread's time. Of two main-line children of one parent (a malformed list) the first is followed.
  const chess::Node* first = nullptr;
  std::vector<std::pair<std::string_view, const chess::Node*>> mainChildren;
  mainChildren.reserve(nodes.size());
  for (const auto& n : nodes) {
    if (!n.isMainLine) continue;
    // The parentless main-line node is the first move; if there are several, the first in list
    // order wins.
    if (!n.parentId) {
      if (!first) first = &n;
    } else {
      mainChildren.emplace_back(*n.parentId, &n);
    }
  }
  const SortedLookup<std::string_view, const chess::Node*> mainChild(std::move(mainChildren));
  std::size_t steps = 0;
  // Capping the steps at the node count plus one ends the walk if a malformed list links the main
  // line into a cycle.
  for (const chess::Node* n = first; n && steps <= nodes.size(); ++steps) {
    text += n->moveUci;
    text.push_back(' ');
    const auto* next = mainChild.find(n->id);
    n = next ? *next : nullptr;
  }
  return chess::sha256Hex(text);
}

}  // namespace vesklar::games
