/*
 * Runs a strict UTF-8 check over accepted and rejected byte sequences, with each failure traced to
 * its row's name.
 */
#include <string_view>

#include <gtest/gtest.h>

#include "core/util/utf8.h"

namespace corvane {
namespace {

struct Utf8Case {
  const char* name;
  std::string_view bytes;
  bool valid;
};

// Limits are tested from both sides, such as ED 9F BF accepted and ED A0 80 rejected. The NUL row
// passes its length because a view built from a bare literal would end at the NUL. The split
// literal keeps "A" from being read as part of the hex escape.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", true},
    {"ASCII", "AAPL 1.5", true},
    {"two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x88", true},
    {"highest code point", "\xF4\x8F\xBF\xBF", true},
    {"last before the surrogates", "\xED\x9F\xBF", true},
    {"embedded NUL", std::string_view("a\0b", 3), true},
    {"stray continuation byte", "\x80", false},
    {"byte never used", "\xFF", false},
    {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
    {"cut short at the end", "\xC3", false},
    {"cut short before ASCII",
     "\xE2\x82"
     "A",
     false},
    {"overlong two bytes", "\xC0\x80", false},
    {"overlong three bytes", "\xE0\x80\xAF", false},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
    {"surrogate", "\xED\xA0\x80", false},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false},
};

TEST(Utf8Test, StrictUtf8) {
  for (const auto& c : kUtf8Cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid_utf8(c.bytes), c.valid);
  }
}

}  // namespace
}  // namespace corvane
