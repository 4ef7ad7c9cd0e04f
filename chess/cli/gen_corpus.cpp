/*
 * Generates a reproducible stream of synthetic PGN games from one seed. Each game starts with part
 * of a weighted-random book opening and continues with random legal moves, decorated with clocks,
 * glyphs, comments and short side lines. Rng is the only source of randomness and is passed
 * through pickOpening, pickMove and Writer, so the number and order of its calls fixes the output
 * for a seed. Writer collects the movetext while the position advances, and the headers and the
 * 80-column wrapped body are printed once the game ends.
 */
#include "gen_corpus.h"

#include <string>
#include <vector>

#include "vesklar/chess/game.h"
#include "vesklar/chess/pgn_text.h"

namespace vesklar::cli {

using namespace vesklar::chess;

namespace {

// Each call adds a fixed constant to the state and scrambles the sum with shift-xor and multiply
// steps, so equal seeds give equal sequences.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Value in [0, n) by modulo; n must be positive, since 0 would divide by zero.
  int below(int n) { return int(next() % std::uint64_t(n)); }
  bool chance(int percent) { return below(100) < percent; }
};

// Popular openings first: picked with weights falling off like real databases.
const char* const OPENINGS[][2] = {
    {"B90", "e4 c5 Nf3 d6 d4 cxd4 Nxd4 Nf6 Nc3 a6"},
    {"C65", "e4 e5 Nf3 Nc6 Bb5 Nf6 O-O Nxe4 d4 Nd6"},
    {"D37", "d4 Nf6 c4 e6 Nf3 d5 Nc3 Be7 Bf4 O-O"},
    {"E60", "d4 Nf6 c4 g6 Nc3 Bg7 e4 d6 Nf3 O-O"},
    {"C11", "e4 e6 d4 d5 Nc3 Nf6 e5 Nfd7 f4 c5"},
    {"B12", "e4 c6 d4 d5 e5 Bf5 Nf3 e6 Be2 c5"},
    {"A30", "c4 c5 Nf3 Nf6 Nc3 Nc6 g3 g6 Bg2 Bg7"},
    {"D02", "d4 d5 Nf3 Nf6 Bf4 e6 e3 c5 c3 Nc6"},
    {"C42", "e4 e5 Nf3 Nf6 Nxe5 d6 Nf3 Nxe4 d4 d5"},
    {"A45", "d4 Nf6 Bg5 e6 e4 h6 Bxf6 Qxf6 Nc3 d6"},
    {"B01", "e4 d5 exd5 Qxd5 Nc3 Qa5 d4 Nf6 Nf3 c6"},
    {"C50", "e4 e5 Nf3 Nc6 Bc4 Bc5 c3 Nf6 d3 d6"},
};
const char* const PLAYERS[] = {"Aronian, L", "Bacrot, E", "Caruana, F", "Ding, L", "Eljanov, P", "Firouzja, A",
                               "Giri, A", "Harikrishna, P", "Ivanchuk, V", "Jobava, B", "Karjakin, S", "Leko, P",
                               "Mamedyarov, S", "Nepomniachtchi, I", "Oparin, G", "Praggnanandhaa, R", "Rapport, R",
                               "So, W", "Topalov, V", "Vachier-Lagrave, M", "Wei, Y", "Xiong, J", "Yu, Y", "Zhigalko, S",
                               "Mu\xC3\xB1oz, J", "S\xC3\xB8rensen, K"};
const char* const EVENTS[] = {"Club Championship", "Open", "Rapid Cup", "Team League", "Masters", "Memorial"};
const char* const COMMENTS[] = {"A well-known idea.", "The critical test.", "Safer was to castle first.",
                                "White keeps a small edge.", "Black equalises comfortably.", "A typical pawn break.",
                                "Threatening the knight.", "Time trouble was approaching.", "The only move.",
                                "Too ambitious: the king stays in the centre."};

int pickOpening(Rng& rng) {
  // weights 1/(k+1): the first openings dominate
  double total = 0;
  const int n = int(sizeof OPENINGS / sizeof OPENINGS[0]);
  for (int k = 0; k < n; ++k) total += 1.0 / (k + 1);
  // With twelve openings the total is about 3.10, so r lands in the first slice about 32% of the
  // time and in the last under 3%.
  double r = double(rng.next() % 1000000) / 1000000.0 * total;
  for (int k = 0; k < n; ++k) {
    r -= 1.0 / (k + 1);
    // Subtract each weight in turn; the first k that brings r to zero or below is the slice r fell
    // in.
    if (r <= 0) return k;
  }
  return 0;
}

// A plausible move: captures and checks a little more often than quiet moves.
Move pickMove(Rng& rng, const Position& pos, const MoveList& legal) {
  // A capture is accepted at once, and a quiet move only on passing the 60% test; the third draw
  // is taken whatever it is. legal must not be empty.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Move m = legal[rng.below(legal.size())];
    if (pos.isCapture(m) || attempt == 2 || rng.chance(60)) return m;
  }
  return legal[0];
}

// clockW and clockB hold each side's remaining seconds across moves and change only while clocks
// is set.
struct Writer {
  std::string text;
  int clockW = 0, clockB = 0;
  bool clocks = false;

  // Must be called before m is played, because the number, the SAN and the clock that moves all
  // come from pos; next is a copy, so the caller's position is untouched. Black gets "N..." only
  // when numberBlack is set.
  void move(const Position& pos, Move m, const MoveList& legal, bool numberBlack, Rng& rng, bool annotate) {
    if (pos.sideToMove() == WHITE) text += std::to_string(pos.fullmoveNumber()) + ". ";
    else if (numberBlack) text += std::to_string(pos.fullmoveNumber()) + "... ";
    Position next = pos;
    next.doMove(m);
    text += moveToSanNoSuffix(pos, m, legal) + checkSuffix(next);
    if (annotate && rng.chance(4)) text += rng.chance(50) ? "!" : "?!";
    text += ' ';
    if (annotate && rng.chance(2)) text += "$" + std::to_string(rng.chance(50) ? 14 : 16) + " ";
    std::string block;
    if (clocks) {
      int& c = pos.sideToMove() == WHITE ? clockW : clockB;
      // The clock moves by 10 minus 0..39, so by +10 to -29 seconds per move, and never drops
      // below 5.
      c = std::max(5, c - rng.below(40) + 10);
      block = "[%clk " + formatClock(c) + "]";
    }
    // A comment shares the clock's braces when both are present.
    if (annotate && rng.chance(3)) block += std::string(block.empty() ? "" : " ") + COMMENTS[rng.below(10)];
    if (!block.empty()) text += "{ " + block + " } ";
  }
};

}  // namespace

void generateCorpus(std::FILE* out, long count, std::uint64_t seed) {
  Rng rng{seed};
  // All games draw from one Rng, so each game also depends on every game before it.
  for (long g = 0; g < count; ++g) {
    Writer w;
    w.clocks = rng.chance(50);
    w.clockW = w.clockB = 5400;
    const int opening = pickOpening(rng);
    Position pos;
    MoveList legal;
    std::vector<std::string> book;
    {
      std::string line = OPENINGS[opening][1];
      size_t i = 0;
      while (i < line.size()) {
        size_t j = line.find(' ', i);
        book.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) break;
        i = j + 1;
      }
    }
    // With ten book tokens, below(9) gives 0..8, so 2 to 10 book plies are played before random
    // moves; 20 to 119 further plies follow.
    const int bookPlies = 2 + rng.below(int(book.size()) - 1);
    const int plies = bookPlies + 20 + rng.below(100);
    std::string result = "*";
    bool numberBlack = false;
    for (int ply = 0; ply < plies; ++ply) {
      generateLegal(pos, legal);
      if (legal.size() == 0) {
        result = pos.inCheck() ? (pos.sideToMove() == WHITE ? "0-1" : "1-0") : "1/2-1/2";
        break;
      }
      // A book token that fails strict parsing yields none, and the next line substitutes a random
      // move.
      Move m = ply < bookPlies ? parseSan(pos, book[size_t(ply)], SanReading::Strict, legal) : pickMove(rng, pos, legal);
      if (m.isNone()) m = pickMove(rng, pos, legal);
      const bool annotate = ply >= bookPlies;
      w.move(pos, m, legal, numberBlack, rng, annotate);
      // After a comment block, which ends in "} ", the next Black move needs its own number.
      numberBlack = w.text.back() == ' ' && w.text.size() >= 2 && w.text[w.text.size() - 2] == '}';
      // now and then an alternative line of a few moves
      if (annotate && legal.size() > 1 && rng.chance(6)) {
        Move alt = pickMove(rng, pos, legal);
        if (alt != m) {
          w.text += "(";
          Position vp = pos;
          MoveList vl = legal;
          int len = 1 + rng.below(6);
          bool first = true;
          bool saved = w.clocks;
          w.clocks = false;
          for (int k = 0; k < len && vl.size(); ++k) {
            Move vm = first ? alt : pickMove(rng, vp, vl);
            w.move(vp, vm, vl, first, rng, true);
            first = false;
            vp.doMove(vm);
            generateLegal(vp, vl);
          }
          w.clocks = saved;
          if (w.text.back() == ' ') w.text.pop_back();
          w.text += ") ";
          numberBlack = true;
        }
      }
      pos.doMove(m);
    }
    // The loop tests for mate or stalemate only before each move, so the final position is checked
    // here.
    generateLegal(pos, legal);
    if (legal.size() == 0) result = pos.inCheck() ? (pos.sideToMove() == WHITE ? "0-1" : "1-0") : "1/2-1/2";
    if (result == "*") {
      int r = rng.below(10);
      // Values 0-3 give 1-0, 4-6 a draw, 7-8 0-1 and 9 "*": 40/30/20/10 percent.
      result = r < 4 ? "1-0" : r < 7 ? "1/2-1/2" : r < 9 ? "0-1" : "*";
    }
    // The offset 1..25 modulo 26 keeps the players distinct, e.g. white 25 plus 1 gives black 0.
    const int white = rng.below(26), black = (white + 1 + rng.below(25)) % 26;
    std::fprintf(out,
                 "[Event \"%s %d\"]\n[Site \"Barcelona ESP\"]\n[Date \"%d.%02d.%02d\"]\n[Round \"%d\"]\n"
                 "[White \"%s\"]\n[Black \"%s\"]\n[Result \"%s\"]\n[WhiteElo \"%d\"]\n[BlackElo \"%d\"]\n"
                 "[ECO \"%s\"]\n[TimeControl \"5400+30\"]\n\n",
                 EVENTS[rng.below(6)], 1990 + rng.below(35), 1990 + rng.below(35), 1 + rng.below(12), 1 + rng.below(28),
                 1 + rng.below(9), PLAYERS[white], PLAYERS[black], result.c_str(), 2200 + rng.below(600),
                 2200 + rng.below(600), OPENINGS[opening][0]);
    // wrap the movetext at 80 columns like most exporters
    std::string& t = w.text;
    // Greedy wrap: a newline replaces the space whenever the next word would pass column 80, and a
    // longer word sits alone. Comments split at their spaces too.
    size_t col = 0, start = 0;
    std::string wrapped;
    while (start < t.size()) {
      size_t sp = t.find(' ', start);
      std::string word = t.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
      start = sp == std::string::npos ? t.size() : sp + 1;
      if (word.empty()) continue;
      if (col && col + 1 + word.size() > 80) {
        wrapped += '\n';
        col = 0;
      } else if (col) {
        wrapped += ' ';
        ++col;
      }
      wrapped += word;
      col += word.size();
    }
    // The result follows the last line after a space and is not counted against the width.
    std::fprintf(out, "%s %s\n\n", wrapped.c_str(), result.c_str());
  }
}

}  // namespace vesklar::cli
