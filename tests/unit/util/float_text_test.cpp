/*
 * Compares three ways of writing a double as text: for JSON, for debugging and for display. They
 * share the shortest digits that read back to the same value and differ in when an exponent
 * appears and whether a whole number keeps ".0".
 */
#include <limits>
#include <utility>

#include <gtest/gtest.h>

#include "core/util/float_text.h"

namespace corvane {
namespace {

// Plain notation runs from 0.00001 up to just below 1e16; outside that range an exponent is used.
// Negative zero keeps its sign.
TEST(FloatTextTest, JsonNumbersInShortestRoundTripForm) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-25.0, "-25.0"},
      {187.25, "187.25"},
      {263.4075, "263.4075"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},
      {2.5e20, "2.5e20"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(json_number_text(value), text) << value;
  }
}

// Unlike the JSON form, 0.00001 already takes an exponent here, and the non-finite values have
// names.
TEST(FloatTextTest, DebugFormOfFloats) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},
      {1.5, "1.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {0.0001, "0.0001"},
      {0.00001, "1e-5"},
      {123.456, "123.456"},
      {1.5e-7, "1.5e-7"},
      {2.5e20, "2.5e20"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(debug_float_text(value), text) << value;
  }
}

// Large and tiny values are written out in full, so 1.5e-7 gets seven zeros after the point. The
// sum 0.1 + 0.2 keeps all 17 digits because fewer would read back as another double.
TEST(FloatTextTest, DisplayFormHasNoExponentAndNoTrailingZero) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1"},
      {0.01, "0.01"},
      {100.0, "100"},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1e16, "10000000000000000"},
      {1.5e-7, "0.00000015"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(display_float_text(value), text) << value;
  }
}

}  // namespace
}  // namespace corvane
