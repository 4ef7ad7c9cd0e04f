#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "vesklar/chess/record_forms.h"

using vesklar::chess::forms::wholeInt;

// Numbers of JSON members read as ints: out-of-range ones are refused, never wrapped or converted
// with undefined behaviour (a nag of 1e40 once reached a double-to-int cast).
TEST(RecordForms, WholeIntTakesWholeNumbersInRangeOnly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double in;
    std::optional<int> out;
  } cases[] = {
      {0, 0},
      {2.0, 2},
      {-7, -7},
      {2147483647.0, 2147483647},
      {-2147483648.0, -2147483647 - 1},
      {2147483648.0, std::nullopt},
      {-2147483649.0, std::nullopt},
      {4294967297.0, std::nullopt},
      {1e40, std::nullopt},
      {-1e40, std::nullopt},
      {2.5, std::nullopt},
      {nan, std::nullopt},
      {inf, std::nullopt},
      {-inf, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wholeInt(c.in), c.out) << c.in;
}
