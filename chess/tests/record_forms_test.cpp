#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "vesklar/chess/record_forms.h"

using vesklar::chess::forms::clockSeconds;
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

// Clock readings: a reading the writers cannot write back (11e555555561 parses as infinity) or that
// no game can have is none.
TEST(RecordForms, ClockSecondsAreFiniteAndWithinACentury) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::optional<double> in;
    std::optional<double> out;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {0.0, 0.0},
      {5400.5, 5400.5},
      {3.0e9, 3.0e9},
      {-1.0, std::nullopt},
      {1e300, std::nullopt},
      {inf, std::nullopt},
      {-inf, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(clockSeconds(c.in), c.out) << (c.in ? *c.in : -0.0);
}
