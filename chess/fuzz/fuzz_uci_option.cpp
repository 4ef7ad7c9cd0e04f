// The option announcements of engines: the first line. What reads as an option has a name and one
// of the five types, bounds only on spins, and finite numbers. The rest of the input is a value
// stored for it: what is sent for it (as text, flag or number) is one line.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "vesklar/chess/uci_option.h"

using namespace vesklar::chess;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  const auto eol = input.find('\n');
  const std::string text = input.substr(0, eol);
  const std::string stored = eol == std::string::npos ? std::string() : input.substr(eol + 1);
  auto sent = [](const std::optional<std::string>& command) {
    FUZZ_CHECK(!command || command->find_first_of("\r\n") == std::string::npos);
  };
  if (auto n = uciNumber(text)) FUZZ_CHECK(std::isfinite(*n));
  auto option = parseOptionLine(text);
  const double number = uciNumber(stored).value_or(0.0);
  sent(uciOptionValue(stored, nullptr));
  if (!option) return 0;
  for (const UciValue& value : {UciValue(stored), UciValue(number), UciValue(stored == "true"), UciValue()})
    sent(uciOptionValue(value, &*option));
  FUZZ_CHECK(!option->name.empty());
  const std::string& t = option->type;
  FUZZ_CHECK(t == "check" || t == "spin" || t == "combo" || t == "button" || t == "string");
  if (t != "spin") FUZZ_CHECK(!option->min && !option->max);
  if (option->min) FUZZ_CHECK(std::isfinite(*option->min));
  if (option->max) FUZZ_CHECK(std::isfinite(*option->max));
  return 0;
}
