#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vesklar/chess/game.h"

using namespace vesklar::chess;

int main(int argc, char** argv) {
  if (argc >= 3 && (std::strcmp(argv[1], "perft") == 0)) {
    Position p;
    if (argc >= 4 && !p.setFen(argv[3])) return 2;
    std::printf("%llu\n", (unsigned long long)perft(p, std::atoi(argv[2])));
    return 0;
  }
  return 2;
}
