#pragma once

// The user's rules for repertoire tasks, read from the stored preferences the way the interface
// cleans them, and who the user is in a game (their names as configured). No I/O.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesklar::training {

enum class Colour { White, Black };

// Game types in their canonical order; a game's stored type is read into one of them.
inline constexpr std::array<std::string_view, 5> kGameTypes = {"classical", "rapid", "blitz", "bullet", "unknown"};
// Correspondence games count as classical, games without a speed as unknown.
int gameTypeIndex(const std::optional<std::string>& storedType);

struct TaskRules {
  double depthMoves = 10;  // repMoveDepth: fractions are kept (12.5 moves = 25 plies)
  int minElo = 0;          // 0: every game
  bool myColourOnly = false;
  std::array<bool, 5> reviewTypes{true, true, true, true, true};
  bool reviewImport = true, deviationMine = false, deviationTheirs = false;
  int deviationMaxMove = 20;  // 0: no limit
  std::array<bool, 5> deviationTypes{true, true, true, true, true};
  std::vector<std::string> names;  // folded, each also as "First Surname" when written "Surname, First"

  int depthPlies() const { return static_cast<int>(depthMoves * 2); }
  bool deviationsOn() const { return deviationMine || deviationTheirs; }
  // Whether a game's Elos pass the minimum; `colour` is the side whose player must reach it when
  // myColourOnly, else the higher of the two counts.
  bool eloPasses(std::optional<int> whiteElo, std::optional<int> blackElo, Colour colour) const;
};

// The rules of a preferences record's text; the defaults for members that are missing or refused.
TaskRules taskRulesOfPreferences(std::string_view recordText);

// A name compared without case, accents, punctuation or repeated spaces: "Núñez, José" -> "nunez jose".
std::string foldName(std::string_view name);
// The folded forms of a name: itself, and "First Surname" when written "Surname, First".
std::vector<std::string> nameForms(std::string_view name);

// The colour the user played, when exactly one of the players carries one of `names` (folded forms).
std::optional<Colour> userColour(const std::vector<std::string>& names, std::string_view white, std::string_view black);

}  // namespace vesklar::training
