#include "games/eco.h"

#include <sstream>
#include <unordered_map>

#include "vesklar/chess/fen.h"
#include "vesklar/chess/position.h"
#include "vesklar/chess/san.h"

namespace vesklar::games {

extern const std::pair<const char*, const char*> kEcoTables[];
extern const std::size_t kEcoTablesCount;

namespace {

// ECO lines are at most a few dozen plies long; deeper positions never match.
constexpr int kMaxPlies = 40;

struct Table {
  std::unordered_map<chess::Key, EcoOpening> byKey;
  std::unordered_map<std::string, std::string> movesByName;  // "<code> <name>" -> SAN moves
  std::size_t lines = 0;
  std::vector<std::string> problems;  // lines that could not be read; the table's test expects none
};

// Each line: code, name and SAN moves from the start, separated by tabs. A later line for the same
// position replaces an earlier one, so the file lists general lines before their refinements.
Table load() {
  Table table;
  for (std::size_t t = 0; t < kEcoTablesCount; ++t) {
    std::istringstream in(kEcoTables[t].second);
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
      ++lineNumber;
      if (line.empty() || line[0] == '#') continue;
      const auto tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
      if (tab1 == std::string::npos || tab2 == std::string::npos) {
        table.problems.push_back("line " + std::to_string(lineNumber) + ": three fields expected");
        continue;
      }
      chess::Position pos;
      std::istringstream moves(line.substr(tab2 + 1));
      std::string san;
      bool legal = true;
      while (legal && moves >> san) {
        if (san.find('.') != std::string::npos) san = san.substr(san.rfind('.') + 1);
        if (san.empty()) continue;
        const chess::Move m = chess::parseSan(pos, san);
        if (m.isNone()) {
          table.problems.push_back("line " + std::to_string(lineNumber) + ": illegal move " + san);
          legal = false;
        } else {
          pos.doMove(m);
        }
      }
      if (!legal) continue;
      table.byKey[pos.key()] = EcoOpening{line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1)};
      table.movesByName[line.substr(0, tab1) + " " + line.substr(tab1 + 1, tab2 - tab1 - 1)] = line.substr(tab2 + 1);
      ++table.lines;
    }
  }
  return table;
}

const Table& table() {
  static const Table t = load();
  return t;
}

}  // namespace

std::optional<std::string> ecoLineMoves(const std::string& codeAndName) {
  const auto& byName = table().movesByName;
  const auto found = byName.find(codeAndName);
  if (found == byName.end()) return std::nullopt;
  return found->second;
}

std::size_t ecoTableSize() { return table().lines; }

const std::vector<std::string>& ecoTableProblems() { return table().problems; }

std::optional<EcoOpening> classifyEco(const chess::NodeList& nodes, const std::optional<std::string>& startingFen) {
  if (startingFen && chess::fenFourFields(*startingFen) != "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -")
    return std::nullopt;
  const auto& byKey = table().byKey;
  // The main line in order: the main-line child of each main-line node.
  std::unordered_map<std::string_view, const chess::Node*> mainChild;
  const chess::Node* first = nullptr;
  for (const auto& n : nodes) {
    if (!n.isMainLine) continue;
    if (!n.parentId)
      first = &n;
    else
      mainChild[*n.parentId] = &n;
  }
  std::optional<EcoOpening> found;
  int plies = 0;
  for (const chess::Node* n = first; n && plies < kMaxPlies; ++plies) {
    chess::Key key = n->positionKey;
    if (!key) {
      chess::Position pos;
      if (!pos.setFen(chess::completeFen(n->fen))) break;
      key = pos.key();
    }
    if (auto it = byKey.find(key); it != byKey.end()) found = it->second;
    auto next = mainChild.find(n->id);
    n = next == mainChild.end() ? nullptr : next->second;
  }
  return found;
}

}  // namespace vesklar::games
