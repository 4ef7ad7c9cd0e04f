// vesklar-packs-mine: finds the exercises of the packs in real games. Every main-line position of the
// games is searched briefly; a position with a forced mate in 1 to 3, or one good move only, becomes
// an exercise of the pack it fits once its whole solution passes the same check the tests run again.
//
//   vesklar-packs-mine <engine> <output folder> <file.pgn>...
//
// Writes <output folder>/<pack>.pgn as it goes, each exercise a game with its source game's headers, the
// position (FEN), the solution, and [SourceFile] and [SourcePly] naming where it was found.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engines/search.h"
#include "packs/catalogue.h"
#include "packs/exercises.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/movegen.h"
#include "vesklar/chess/pgn_reader.h"
#include "vesklar/chess/position.h"
#include "vesklar/chess/san.h"

namespace {

using namespace vesklar;

constexpr int kScanDepth = 8;
constexpr std::size_t kPerPack = 100;  // a run stops once every pack has this many
constexpr int kPerGamePerPack = 1;   // exercises one game may give to each pack
constexpr int kFirstPly = 12;        // openings are theory, not exercises
constexpr int kMaxSolverMoves = 3;

const char* const kPacks[] = {"mate-in-1", "mate-in-2", "mate-in-3", "material", "calculation", "endgames"};

int pieceValue(chess::Piece p) {
  switch (p % 8) {
    case chess::PAWN: return 1;
    case chess::KNIGHT:
    case chess::BISHOP: return 3;
    case chess::ROOK: return 5;
    case chess::QUEEN: return 9;
    default: return 0;
  }
}

// Material of `side` minus the other's, in pawns.
int materialBalance(const chess::Position& pos, chess::Color side) {
  int total = 0;
  for (int s = 0; s < 64; ++s) {
    const chess::Piece p = pos.pieceOn(s);
    if (p == chess::NO_PIECE) continue;
    total += (chess::colorOf(p) == side ? 1 : -1) * pieceValue(p);
  }
  return total;
}

// Knights, bishops, rooks and queens on the board, both sides.
int officers(const chess::Position& pos) {
  int n = 0;
  for (int s = 0; s < 64; ++s) {
    const chess::Piece p = pos.pieceOn(s);
    if (p != chess::NO_PIECE && pieceValue(p) >= 3) ++n;
  }
  return n;
}

int value(const engines::SearchInfo& line) {
  if (line.mate) return *line.mate > 0 ? 100000 - *line.mate : -100000 - *line.mate;
  return line.cp.value_or(0);
}

std::vector<engines::SearchInfo> search(engines::UciProcess& engine, const std::string& fen, int depth) {
  auto lines = engines::searchToDepth(engine, {fen, depth, 2, {}}, [] { return true; });
  return lines ? *lines : std::vector<engines::SearchInfo>{};
}

bool onlyGoodMove(const std::vector<engines::SearchInfo>& lines) {
  return lines.size() == 2 && !lines[0].mate && value(lines[0]) - value(lines[1]) >= packs::kOnlyMoveMarginCp;
}

// The solver's only good moves from `pos` with the engine's replies between them, as long as each
// next solver move is the only good one too (at most kMaxSolverMoves).
std::vector<std::string> onlyMoveLine(engines::UciProcess& engine, chess::Position pos) {
  std::vector<std::string> line;
  for (int solverMove = 0; solverMove < kMaxSolverMoves; ++solverMove) {
    const auto lines = search(engine, pos.fen(), packs::kCheckDepth);
    if (!onlyGoodMove(lines)) break;
    if (lines[0].pv.size() < 2 && solverMove + 1 < kMaxSolverMoves) {
      line.push_back(lines[0].pv[0]);
      break;
    }
    line.push_back(lines[0].pv[0]);
    pos.doMove(chess::parseUci(pos, lines[0].pv[0]));
    if (lines[0].pv.size() < 2) break;
    const chess::Move reply = chess::parseUci(pos, lines[0].pv[1]);
    if (reply == chess::Move::none()) break;
    line.push_back(lines[0].pv[1]);
    pos.doMove(reply);
  }
  if (line.size() % 2 == 0 && !line.empty()) line.pop_back();  // end on the solver's move
  return line;
}

std::string headerOr(const chess::PgnGame& game, const char* name, const char* fallback) {
  const std::string* value = game.header(name);
  return value && !value->empty() ? *value : fallback;
}

// One exercise as a PGN game: the source's headers, the position and the solution in SAN.
std::string exercisePgn(const chess::PgnGame& source, const std::string& file, int ply, const packs::Exercise& ex) {
  std::ostringstream out;
  for (const char* tag : {"Event", "Site", "Date", "Round", "White", "Black", "Result"})
    out << packs::pgnTag(tag, headerOr(source, tag, "?"));
  out << packs::pgnTag("SetUp", "1") << packs::pgnTag("FEN", ex.fen) << packs::pgnTag("SourceFile", file)
      << packs::pgnTag("SourcePly", std::to_string(ply)) << "\n";
  chess::Position pos;
  pos.setFen(ex.fen);
  std::string moves;
  for (std::size_t i = 0; i < ex.solution.size(); ++i) {
    const chess::Move m = chess::parseUci(pos, ex.solution[i]);
    if (pos.sideToMove() == chess::WHITE) moves += std::to_string(pos.fullmoveNumber()) + ". ";
    else if (i == 0) moves += std::to_string(pos.fullmoveNumber()) + "... ";
    moves += chess::moveToSan(pos, m) + " ";
    pos.doMove(m);
  }
  out << moves << "*\n\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: vesklar-packs-mine <engine> <output folder> <file.pgn>...\n");
    return 2;
  }
  engines::UciProcess engine({argv[1]});
  std::filesystem::create_directories(argv[2]);
  for (const char* pack : kPacks) std::ofstream(std::filesystem::path(argv[2]) / (std::string(pack) + ".pgn"), std::ios::binary);
  std::map<std::string, std::size_t> counts;
  auto full = [&](const std::string& pack) { return counts[pack] >= kPerPack; };
  auto allFull = [&] {
    for (const char* p : kPacks)
      if (!full(p)) return false;
    return true;
  };
  std::size_t scanned = 0;
  for (int f = 3; f < argc && !allFull(); ++f) {
    const std::string file = std::filesystem::path(argv[f]).filename().string();
    std::ifstream in(argv[f], std::ios::binary);
    chess::PgnStreamReader reader(
        {}, chess::PgnEncoding::Auto, [&](chess::PgnGame& game) {
          if (game.startingFen != chess::START_FEN) return !allFull();
          std::map<std::string, int> taken;  // by pack
          chess::Position pos;
          int ply = 0;
          for (const auto& node : game.nodes) {
            if (!node.isMainLine) continue;
            if (ply >= kFirstPly) {
              ++scanned;
              const auto scan = search(engine, pos.fen(), kScanDepth);
              const bool mate = scan.size() == 2 && scan[0].mate && *scan[0].mate > 0 && *scan[0].mate <= 3;
              std::string pack;
              packs::Exercise ex{pos.fen(), {}, mate};
              if (mate && !full("mate-in-" + std::to_string(*scan[0].mate))) {
                const auto deep = search(engine, pos.fen(), packs::kCheckDepth);
                if (!deep.empty() && deep[0].mate && *deep[0].mate > 0 && *deep[0].mate <= 3 &&
                    static_cast<int>(deep[0].pv.size()) >= 2 * *deep[0].mate - 1) {
                  pack = "mate-in-" + std::to_string(*deep[0].mate);
                  ex.solution.assign(deep[0].pv.begin(), deep[0].pv.begin() + 2 * *deep[0].mate - 1);
                }
              } else if (!mate && onlyGoodMove(scan)) {
                ex.solution = onlyMoveLine(engine, pos);
                chess::Position end = pos;
                for (const auto& m : ex.solution) end.doMove(chess::parseUci(end, m));
                const int gained = materialBalance(end, pos.sideToMove()) - materialBalance(pos, pos.sideToMove());
                if (ex.solution.empty()) pack.clear();
                else if (officers(pos) <= 4) pack = "endgames";
                else if (gained >= 2) pack = "material";
                else if (ex.solution.size() >= 3) pack = "calculation";
              }
              if (!pack.empty() && !full(pack) && taken[pack] < kPerGamePerPack) {
                if (auto problem = packs::checkExercise(engine, ex)) {
                  std::fprintf(stderr, "%s ply %d: %s\n", file.c_str(), ply, problem->c_str());
                } else {
                  // Written as found, so a run stopped early keeps what it found.
                  std::ofstream(std::filesystem::path(argv[2]) / (pack + ".pgn"), std::ios::binary | std::ios::app)
                      << exercisePgn(game, file, ply, ex);
                  ++counts[pack];
                  ++taken[pack];
                  std::fprintf(stderr, "%s ply %d: %s (%zu)\n", file.c_str(), ply, pack.c_str(), counts[pack]);
                }
              }
            }
            const chess::Move m = chess::parseUci(pos, node.uci);
            if (m == chess::Move::none()) break;
            pos.doMove(m);
            ++ply;
          }
          return !allFull();
        });
    char buffer[1 << 16];
    while (in && !allFull()) {
      in.read(buffer, sizeof buffer);
      if (in.gcount() > 0) reader.feed(buffer, static_cast<std::size_t>(in.gcount()));
      if (reader.stopped()) break;
    }
    reader.finish();
  }
  std::size_t total = 0;
  for (const char* pack : kPacks) {
    total += counts[pack];
    std::printf("%-12s %zu\n", pack, counts[pack]);
  }
  std::printf("%zu exercises from %zu positions searched\n", total, scanned);
  return 0;
}
