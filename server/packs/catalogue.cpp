/*
 * Serves the starter repertoires and exercise packs from JSON and PGN texts linked into the
 * program as name/text pairs. The first call to either list accessor parses the text named
 * "catalogue" once into a static Catalogue, and each exercise pack's PGN is the linked text stored
 * under the pack's own key. starterPgn turns a repertoire's opening-table lines into PGN games
 * built with pgnTag, and titleIn picks a title by language.
 */
#include "packs/catalogue.h"

#include <boost/json.hpp>

#include <stdexcept>

#include "games/eco.h"

namespace vesklar::packs {

extern const std::pair<const char*, const char*> kPackFiles[];
extern const std::size_t kPackFilesCount;

namespace {

namespace json = boost::json;

// Linear search over the linked table; a name it lacks throws, so a pack key without its own text
// makes the first catalogue() call fail.
std::string fileText(const std::string& name) {
  for (std::size_t i = 0; i < kPackFilesCount; ++i)
    if (name == kPackFiles[i].first) return kPackFiles[i].second;
  throw std::runtime_error("data/packs lacks " + name);
}

// Every value must be a JSON string, since as_string throws otherwise; a repeated language keeps
// the last one read.
std::map<std::string, std::string> titlesOf(const json::value& v) {
  std::map<std::string, std::string> out;
  for (const auto& [lang, text] : v.as_object()) out[std::string(lang)] = std::string(text.as_string());
  return out;
}

std::vector<std::string> textsOf(const json::value& v) {
  std::vector<std::string> out;
  for (const auto& t : v.as_array()) out.emplace_back(t.as_string());
  return out;
}

struct Catalogue {
  std::vector<StarterRepertoire> starters;
  std::vector<ExercisePack> packs;
};

const Catalogue& catalogue() {
  // Built once, with thread-safe C++ static initialisation; a JSON error or missing key (at,
  // as_object and as_string throw) escapes from the first call, and a later call attempts the
  // initialisation again.
  static const Catalogue c = [] {
    Catalogue out;
    const auto root = json::parse(fileText("catalogue")).as_object();
    for (const auto& v : root.at("starterRepertoires").as_array()) {
      const auto& o = v.as_object();
      out.starters.push_back({std::string(o.at("key").as_string()), std::string(o.at("side").as_string()),
                              std::string(o.at("level").as_string()), titlesOf(o.at("title")), textsOf(o.at("lines"))});
    }
    for (const auto& v : root.at("exercisePacks").as_array()) {
      const auto& o = v.as_object();
      const std::string key(o.at("key").as_string());
      out.packs.push_back({key, textsOf(o.at("uses")), titlesOf(o.at("title")), fileText(key)});
    }
    return out;
  }();
  return c;
}

}  // namespace

// For example the name Event with the value a"b gives [Event "a\"b"] followed by a newline.
std::string pgnTag(const std::string& name, const std::string& value) {
  std::string out = "[" + name + " \"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"]\n";
}

const std::vector<StarterRepertoire>& starterRepertoires() { return catalogue().starters; }
const std::vector<ExercisePack>& exercisePacks() { return catalogue().packs; }

// Falls back from `lang` to "ca", then to the alphabetically first language because the map is
// ordered; the result is empty only when there are no titles at all.
std::string titleIn(const std::map<std::string, std::string>& titles, const std::string& lang) {
  if (auto found = titles.find(lang); found != titles.end()) return found->second;
  if (auto found = titles.find("ca"); found != titles.end()) return found->second;
  return titles.empty() ? std::string() : titles.begin()->second;
}

std::string starterPgn(const StarterRepertoire& repertoire) {
  std::string out;
  for (const auto& line : repertoire.lines) {
    const auto moves = games::ecoLineMoves(line);
    if (!moves) throw std::runtime_error("the opening table has no line " + line);
    // The code before the first space goes into the ECO tag and the rest into Event.
    const auto space = line.find(' ');
    out += pgnTag("Event", line.substr(space + 1)) + pgnTag("ECO", line.substr(0, space)) + pgnTag("Result", "*") + "\n";
    // Move numbers in front of White's moves.
    int ply = 0;
    std::size_t at = 0;
    // Tokens are split on single spaces and empty ones are skipped; "e4 e5 Nf3" becomes "1. e4 e5
    // 2. Nf3 ", and the game then ends with the * result.
    while (at < moves->size()) {
      auto end = moves->find(' ', at);
      if (end == std::string::npos) end = moves->size();
      if (end > at) {
        if (ply % 2 == 0) out += std::to_string(ply / 2 + 1) + ". ";
        out += moves->substr(at, end - at) + " ";
        ++ply;
      }
      at = end + 1;
    }
    out += "*\n\n";
  }
  return out;
}

}  // namespace vesklar::packs
