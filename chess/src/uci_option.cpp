/*
 * Turns option values into the text of a UCI setoption command and reads an engine's "option name
 * … type …" lines into a UciOption. textOf prints any value, and optionValueText shapes it by the
 * option's type. A button gives no value, a check gives true/false, a spin is rounded and clamped,
 * and a combo must be one of its vars. uciOptionValue then refuses text that holds a line break.
 * parseOptionLine splits a line with words, takes the name up to the "type" word, and hands each
 * keyword's words to a flush step that stores them.
 */
#include "vesklar/chess/uci_option.h"

#include <cctype>
#include <cstdio>
#include <cmath>
#include <cstdlib>

namespace vesklar::chess {

namespace {

// Splits on runs of whitespace, so it never yields an empty word, and a blank line gives no words.
// The casts to unsigned char keep std::isspace defined for bytes above 127.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) out.emplace_back(line.substr(start, i - start));
  }
  return out;
}

// A value as text: numbers in their shortest form ("12", "0.5"), none as nothing.
std::string textOf(const UciValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
  if (const auto* number = std::get_if<double>(&value)) {
    // Whole numbers without exponent (spins are), others in the fewest digits that read back as the
    // same number (std::to_chars of a double is missing from the WebAssembly build's library).
    char buffer[32];
    // Below 1e15 the long long cast is exact, so 12.0 prints "12" rather than "12.000000" or
    // "1.2e+01".
    if (std::trunc(*number) == *number && std::fabs(*number) < 1e15) {
      std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(*number));
      return buffer;
    }
    // Tries ever more significant digits until strtod reads the same double back. For 0.5, one
    // digit already gives "0.5". Seventeen digits always round-trip a double, so the loop ends
    // with a matching buffer.
    for (int digits = 1; digits <= 17; ++digits) {
      std::snprintf(buffer, sizeof buffer, "%.*g", digits, *number);
      if (std::strtod(buffer, nullptr) == *number) break;
    }
    return buffer;
  }
  // Any other alternative of the variant has no text.
  return {};
}

}  // namespace

namespace {

std::optional<std::string> optionValueText(const UciValue& value, const UciOption* option) {
  // With no option known, the value is sent exactly as textOf prints it.
  if (!option) return textOf(value);
  if (option->type == "button") return std::nullopt;
  if (option->type == "check") {
    const auto* flag = std::get_if<bool>(&value);
    // Only a true bool or the text "true" counts as checked. A number 1 prints "1" and so gives
    // "false".
    return (flag && *flag) || textOf(value) == "true" ? "true" : "false";
  }
  if (option->type == "spin") {
    std::optional<double> n;
    if (const auto* number = std::get_if<double>(&value)) n = *number;
    else if (const auto* text = std::get_if<std::string>(&value)) n = uciNumber(*text);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    // Rounds first, then clamps to whichever bounds exist. For example, 2.6 with max 2 becomes 3
    // and then 2, and is sent as "2".
    double v = std::round(*n);
    if (option->min && v < *option->min) v = *option->min;
    if (option->max && v > *option->max) v = *option->max;
    return textOf(v);
  }
  if (option->type == "combo") {
    const std::string text = textOf(value);
    // The match is exact and case-sensitive. Text that is in none of the vars gives no value
    // instead of a guess.
    for (const auto& v : option->vars)
      if (v == text) return text;
    return std::nullopt;
  }
  // "string" options, and any other type, pass the text through unchanged.
  return textOf(value);
}

}  // namespace

std::optional<std::string> uciOptionValue(const UciValue& value, const UciOption* option) {
  auto text = optionValueText(value, option);
  // A command is one line: a line break would end this one and have the engine read the rest as
  // a command of its own.
  if (text && text->find_first_of("\r\n") != std::string::npos) return std::nullopt;
  return text;
}

// Accepts the text only when strtod consumes all of it and the result is finite. So "5 " and
// "1e999" give nothing, while leading spaces are skipped by strtod.
std::optional<double> uciNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<UciOption> parseOptionLine(std::string_view line) {
  const auto w = words(line);
  // The shortest possible line is "option name X type", which is four words.
  if (w.size() < 4 || w[0] != "option" || w[1] != "name") return std::nullopt;
  size_t typeAt = 0;
  // The search starts at word 3, so the name keeps at least one word. "option name type type spin"
  // names the option "type".
  for (size_t i = 3; i < w.size(); ++i)
    if (w[i] == "type") {
      typeAt = i;
      break;
    }
  // A "type" with no word after it leaves the line unreadable.
  if (typeAt == 0 || typeAt + 1 >= w.size()) return std::nullopt;
  UciOption option;
  // The name's words are joined by single spaces, so runs of spaces inside an engine's name
  // collapse.
  for (size_t i = 2; i < typeAt; ++i) option.name += (i > 2 ? " " : "") + w[i];
  option.type = w[typeAt + 1];
  if (option.type != "check" && option.type != "spin" && option.type != "combo" && option.type != "button" &&
      option.type != "string")
    return std::nullopt;
  std::string keyword;
  std::optional<std::string> value;
  // Stores the value gathered for the pending keyword, with a missing value as "". A repeated
  // default keeps the last one, and each var is appended in order. min and max are read only for
  // spins, and a bound that is not a number stays unset.
  auto flush = [&] {
    if (keyword.empty()) return;
    const std::string text = value.value_or("");
    if (keyword == "default") option.defaultValue = text;
    else if (keyword == "var") option.vars.push_back(text);
    else if (option.type == "spin" && keyword == "min") option.min = uciNumber(text);
    else if (option.type == "spin" && keyword == "max") option.max = uciNumber(text);
  };
  for (size_t i = typeAt + 2; i < w.size(); ++i) {
    if (w[i] == "default" || w[i] == "min" || w[i] == "max" || w[i] == "var") {
      flush();
      keyword = w[i];
      value.reset();
    } else {
      // A multi-word value such as "var Fast Mode" becomes "Fast Mode". Words before the first
      // keyword have no keyword, so flush drops them.
      value = value ? *value + " " + w[i] : w[i];
    }
  }
  // The last keyword has no keyword after it to trigger its flush.
  flush();
  return option;
}

}  // namespace vesklar::chess
