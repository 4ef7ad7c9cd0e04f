#include <emscripten/bind.h>

#include <string>

#include "vesklar/chess/core.h"

namespace {
std::string startFen() { return std::string(vesklar::chess::startFen()); }
}  // namespace

EMSCRIPTEN_BINDINGS(vesklar_chess) { emscripten::function("startFen", &startFen); }
