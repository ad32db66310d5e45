/*
 * Checks that text nested beyond a fixed depth is refused with the byte where the limit is passed,
 * and that brackets inside strings do not count.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/util/json_depth.h"

namespace corvane {
namespace {

// All openers come before all closers, so the depth equals the count given.
std::string nested(std::size_t depth, std::string_view open = "[", std::string_view close = "]") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i)
    text += open;
  for (std::size_t i = 0; i < depth; ++i)
    text += close;
  return text;
}

TEST(JsonDepthTest, RefusesOnlyWhatNestsTooDeep) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> error;
  };
  // Positions count from 1. The prefix {"a": takes 5 bytes and one level, so the 256th bracket
  // after it is level 257, at byte 5 + 256 = 261.
  const Case cases[] = {
      {"at the limit", nested(kMaxJsonDepth), std::nullopt},
      {"one past the limit", nested(kMaxJsonDepth + 1),
       "nesting deeper than 256 levels at byte 257"},
      {"objects count too", "{\"a\":" + nested(kMaxJsonDepth) + "}",
       "nesting deeper than 256 levels at byte 261"},
      {"a hundred thousand levels, unclosed", std::string(100000, '['),
       "nesting deeper than 256 levels at byte 257"},
      {"brackets inside strings", "[\"" + std::string(1000, '[') + "\\\"[[[\"]", std::nullopt},
      {"a string that ends in an escaped backslash", "[\"\\\\\"," + nested(kMaxJsonDepth) + "]",
       "nesting deeper than 256 levels at byte 262"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_nesting_error(c.text), c.error);
  }
}

}  // namespace
}  // namespace corvane
