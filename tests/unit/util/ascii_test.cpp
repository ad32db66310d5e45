#include "core/util/ascii.h"

#include <string>

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(AsciiTest, FoldsAndComparesOnlyAsciiLetters) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"Set-Cookie", "set-cookie", true},
      {"X-CSRF-Token", "x-csrf-token", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"", "", true},
      // Bytes outside ASCII are compared as they are, never folded.
      {"\xc3\xa9", "\xc3\x89", false},
      {"[", "{", false},  // '[' and '{' are 0x20 apart like letters, but are not letters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal);
  }
  EXPECT_TRUE(ascii_istarts_with("SET-COOKIE: a=1", "set-cookie:"));
  EXPECT_FALSE(ascii_istarts_with("set", "set-cookie:"));
  EXPECT_EQ(ascii_upper("rejected \xc3\xa9 [x]"), "REJECTED \xc3\xa9 [X]");
  EXPECT_EQ(ascii_lower("<TITLE>Ok</Title>"), "<title>ok</title>");
}

TEST(AsciiTest, TrimTakesAsciiWhiteSpaceFromBothEnds) {
  EXPECT_EQ(trim(" \t a=b \r\n"), "a=b");
  EXPECT_EQ(trim("a b"), "a b");
  EXPECT_EQ(trim(" \f\v "), "");
  EXPECT_EQ(trim(""), "");
}

}  // namespace
}  // namespace corvane
