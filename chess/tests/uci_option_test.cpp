/*
 * Checks the engine-option helpers in table form. parseOptionLine turns an engine's announcement
 * line into a UciOption or nothing. uciNumber reads a number only when the whole text is one
 * finite number. uciOptionValue turns a stored setting and the announced option into setoption
 * text or nothing. Each test walks a vector of cases and streams the input or label into every
 * assertion, so a failing row names itself.
 */
#include <gtest/gtest.h>

#include "vesklar/chess/uci_option.h"

using namespace vesklar::chess;

namespace {

// The rows require that extra spaces and tabs are tolerated and that a bound which is not a whole
// finite number (min 1x, max inf) is dropped, while 1e3 reads as 1000. A bare default gives an
// empty text, and an unknown type, a missing name or type, or a non-option line gives nothing.
TEST(UciOption, AnnouncementsAreRead) {
  struct Case {
    const char* line;
    // Nothing here means the line must be refused.
    std::optional<UciOption> option;
  };
  const std::vector<Case> cases = {
      {"option name Skill Level type spin default 20 min 0 max 20", UciOption{"Skill Level", "spin", "20", 0, 20, {}}},
      {"option name UCI_Chess960 type check default false", UciOption{"UCI_Chess960", "check", "false", {}, {}, {}}},
      {"option name Clear Hash type button", UciOption{"Clear Hash", "button", {}, {}, {}, {}}},
      {"option name Style type combo default Normal var Solid var Normal var Risky Play",
       UciOption{"Style", "combo", "Normal", {}, {}, {"Solid", "Normal", "Risky Play"}}},
      {"  option  name  Hash\ttype spin default 16 min 1 max inf", UciOption{"Hash", "spin", "16", 1, {}, {}}},
      {"option name Threads type spin default 1 min 1x max 1e3", UciOption{"Threads", "spin", "1", {}, 1000, {}}},
      {"option name SyzygyPath type string default", UciOption{"SyzygyPath", "string", "", {}, {}, {}}},
      {"option name Depth type check min 1", UciOption{"Depth", "check", {}, {}, {}, {}}},  // bounds are for spins
      {"option name Foo type weird", std::nullopt},
      {"option name type spin", std::nullopt},
      {"option name Hash", std::nullopt},
      {"option name Hash type", std::nullopt},
      {"id name Stockfish", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parseOptionLine(c.line);
    // ASSERT stops the test on a presence mismatch, because the checks below dereference both
    // optionals.
    ASSERT_EQ(got.has_value(), c.option.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->name, c.option->name) << c.line;
    EXPECT_EQ(got->type, c.option->type) << c.line;
    EXPECT_EQ(got->defaultValue, c.option->defaultValue) << c.line;
    EXPECT_EQ(got->min, c.option->min) << c.line;
    EXPECT_EQ(got->max, c.option->max) << c.line;
    EXPECT_EQ(got->vars, c.option->vars) << c.line;
  }
}

// 1e999 overflows to infinity and is refused like inf and nan; 12a fails because the number must
// cover the whole text.
TEST(UciOption, NumbersAreWholeTextsAndFinite) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"12", 12}, {"-3", -3}, {"2.5", 2.5}, {"1e3", 1000}, {"", std::nullopt}, {"12a", std::nullopt},
      {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e999", std::nullopt},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(uciNumber(text), number) << text;
}

// Stored values as the settings keep them, for every kind of option and for options the engine did
// not announce: the server's engines and the interface's send what this gives.
TEST(UciOption, StoredValuesBecomeSetoptionTextOrNothing) {
  const UciOption spin{"Hash", "spin", {}, 1, 1024, {}};
  const UciOption open{"Contempt", "spin", {}, {}, {}, {}};
  const UciOption check{"Ponder", "check", {}, {}, {}, {}};
  const UciOption combo{"Mode", "combo", {}, {}, {}, {"a", "b"}};
  const UciOption text{"Name", "string", {}, {}, {}, {}};
  const UciOption button{"Clear Hash", "button", {}, {}, {}, {}};
  // A value with a line break is offered here, to show that being offered does not let it through.
  const UciOption comboWithBreak{"Mode", "combo", {}, {}, {}, {"a\nb"}};
  struct Case {
    const char* what;
    UciValue value;
    // A null option means the engine did not announce it; the value is then sent as text, as the
    // "not announced" rows show.
    const UciOption* option;
    std::optional<std::string> text;
  };
  // Worked numbers: 5000 clamps to 1024, 0 to 1, 12.6 rounds to 13 and -0.4 gives 0, not -0. A
  // check is on only for true or the text true, so 1 gives false. Any line break or carriage
  // return gives nothing, so a value can never add a second line to the engine's input.
  const std::vector<Case> cases = {
      {"check on", true, &check, "true"},
      {"check on as text", std::string("true"), &check, "true"},
      {"check: a number is not on", 1.0, &check, "false"},
      {"check: none is off", std::monostate{}, &check, "false"},
      {"spin above its bound", 5000.0, &spin, "1024"},
      {"spin below its bound", 0.0, &spin, "1"},
      {"spin rounded", 12.6, &spin, "13"},
      {"spin as text", std::string("300"), &spin, "300"},
      {"spin without bounds, negative", -7.0, &open, "-7"},
      {"spin rounded to zero from below", -0.4, &open, "0"},
      {"spin: text that is no number", std::string("abc"), &spin, std::nullopt},
      {"spin: text with more than a number", std::string("12 MB"), &spin, std::nullopt},
      {"spin: empty text", std::string(""), &spin, std::nullopt},
      {"spin: none", std::monostate{}, &spin, std::nullopt},
      {"spin: a flag", true, &spin, std::nullopt},
      {"combo value offered", std::string("b"), &combo, "b"},
      {"combo value not offered", std::string("c"), &combo, std::nullopt},
      {"string from a number", 42.0, &text, "42"},
      {"string kept as it is", std::string("Deep Thought"), &text, "Deep Thought"},
      {"string: none is empty", std::monostate{}, &text, ""},
      {"button is never sent", true, &button, std::nullopt},
      {"not announced", std::string("anything"), nullptr, "anything"},
      {"not announced, a fraction", 0.5, nullptr, "0.5"},
      {"string with a line break", std::string("x\nsetoption name SyzygyPath value /"), &text, std::nullopt},
      {"string with a carriage return", std::string("x\rquit"), &text, std::nullopt},
      {"not announced, with a line break", std::string("a\nquit"), nullptr, std::nullopt},
      {"combo value with a line break, even if offered", std::string("a\nb"), &comboWithBreak, std::nullopt},
  };
  // Optionals are compared, so a refusal must be nothing rather than an empty text.
  for (const auto& c : cases) EXPECT_EQ(uciOptionValue(c.value, c.option), c.text) << c.what;
}

}  // namespace
