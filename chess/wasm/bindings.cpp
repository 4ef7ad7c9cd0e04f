#include <emscripten/bind.h>

#include <string>

#include "vesklar/chess/fen.h"

namespace {
std::string startFen() { return std::string(vesklar::chess::START_FEN); }
}  // namespace

EMSCRIPTEN_BINDINGS(vesklar_chess) { emscripten::function("startFen", &startFen); }
