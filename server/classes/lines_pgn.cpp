#include "classes/lines_pgn.h"

#include <memory>

#include "vesklar/chess/fen.h"

namespace vesklar::classes {

namespace {

struct Branch {
  std::string san;
  std::vector<std::unique_ptr<Branch>> children;  // in the order first seen: the first is the main line
};

Branch* childOf(Branch& node, const std::string& san) {
  for (auto& c : node.children)
    if (c->san == san) return c.get();
  node.children.push_back(std::make_unique<Branch>(Branch{san, {}}));
  return node.children.back().get();
}

// `ply` counts from 0 at a White move of move number 1.
void writeMove(std::string& out, const std::string& san, int ply, bool numberBlack) {
  if (!out.empty() && out.back() != '(') out += ' ';
  const int number = ply / 2 + 1;
  if (ply % 2 == 0) out += std::to_string(number) + ". ";
  else if (numberBlack) out += std::to_string(number) + "... ";
  out += san;
}

// Writes the line from `node`'s children on: the main child, its siblings as variations, then on.
void writeFrom(std::string& out, const Branch& node, int ply, bool numberBlack) {
  const Branch* current = &node;
  while (!current->children.empty()) {
    const auto& children = current->children;
    writeMove(out, children[0]->san, ply, numberBlack);
    for (std::size_t i = 1; i < children.size(); ++i) {
      out += " (";
      writeMove(out, children[i]->san, ply, true);
      writeFrom(out, *children[i], ply + 1, false);
      out += ")";
    }
    numberBlack = children.size() > 1;
    current = children[0].get();
    ++ply;
  }
}

}  // namespace

std::string linesMovetext(const std::optional<std::string>& startFen, const std::vector<std::vector<std::string>>& lines) {
  Branch root;
  for (const auto& line : lines) {
    Branch* at = &root;
    for (const auto& san : line) at = childOf(*at, san);
  }
  int ply = 0;
  if (startFen) {
    const auto fields = chess::splitFenFields(*startFen);
    ply = (chess::fenFullmove(*startFen) - 1) * 2 + (fields.size() > 1 && fields[1] == "b" ? 1 : 0);
  }
  std::string out;
  writeFrom(out, root, ply, true);
  return out;
}

std::string commentText(std::string text) {
  for (auto& c : text)
    if (c == '}') c = ')';
  return text;
}

}  // namespace vesklar::classes
