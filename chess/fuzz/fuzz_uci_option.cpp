// The option announcements of engines: any line. What reads as an option has a name and one of
// the five types, bounds only on spins, and finite numbers.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "vesklar/chess/uci_option.h"

using namespace vesklar::chess;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto n = uciNumber(text)) FUZZ_CHECK(std::isfinite(*n));
  auto option = parseOptionLine(text);
  if (!option) return 0;
  FUZZ_CHECK(!option->name.empty());
  const std::string& t = option->type;
  FUZZ_CHECK(t == "check" || t == "spin" || t == "combo" || t == "button" || t == "string");
  if (t != "spin") FUZZ_CHECK(!option->min && !option->max);
  if (option->min) FUZZ_CHECK(std::isfinite(*option->min));
  if (option->max) FUZZ_CHECK(std::isfinite(*option->max));
  return 0;
}
