#include <cstdio>
#include <cstring>

#include "vesklar/chess/core.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "start-fen") == 0) {
    const auto fen = vesklar::chess::startFen();
    std::printf("%.*s\n", static_cast<int>(fen.size()), fen.data());
    return 0;
  }
  std::fprintf(stderr, "usage: vesklar-chess start-fen\n");
  return 2;
}
