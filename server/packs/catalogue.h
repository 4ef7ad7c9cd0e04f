#pragma once

// The catalogue of starter repertoires and exercise packs, compiled in from data/packs/: the
// repertoires name lines of the opening table (data/eco/eco.tsv); each exercise pack is a PGN file of
// positions mined from real games (scripts/packs/mine).

#include <map>
#include <string>
#include <vector>

namespace vesklar::packs {

struct StarterRepertoire {
  std::string key;
  std::string side;   // "white" / "black"
  std::string level;  // "beginner" / "intermediate" / "advanced"
  std::map<std::string, std::string> titles;  // by language
  std::vector<std::string> lines;             // "<code> <name>" of the opening table
};

struct ExercisePack {
  std::string key;
  std::vector<std::string> uses;  // of the collection it becomes
  std::map<std::string, std::string> titles;
  std::string pgn;  // the exercises
};

const std::vector<StarterRepertoire>& starterRepertoires();
const std::vector<ExercisePack>& exercisePacks();

// The title in `lang`, else in Catalan (the catalogue's reference language).
std::string titleIn(const std::map<std::string, std::string>& titles, const std::string& lang);

// One PGN tag pair with its line end, quotes and backslashes of the value escaped.
std::string pgnTag(const std::string& name, const std::string& value);

// A repertoire's lines as PGN games, one per line with the opening's name; throws std::runtime_error
// for a line the opening table lacks.
std::string starterPgn(const StarterRepertoire& repertoire);

}  // namespace vesklar::packs
