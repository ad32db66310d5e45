// US Eastern dates for order-history: parsing, the zone's rules on both
// sides of a daylight-saving change, and the UTC rendering.
#include <gtest/gtest.h>

#include "cli/eastern_time.h"
#include "cli/text_case.h"

namespace corvane::cli {
namespace {

TEST(CivilDate, ParsesOrSaysWhyNot) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: parses
  };
  const Case cases[] = {
      {"2025-03-08", nullptr},
      {"2025-3-8", nullptr},
      {"2024-02-29", nullptr},
      {"2025-13-01", "input is out of range"},
      {"2025-02-29", "input is out of range"},
      {"2025-00-10", "input is out of range"},
      {"2025-03", "premature end of input"},
      {"", "premature end of input"},
      {"03/08/2025", "input contains invalid characters"},
      {"2025-03-08T00", "trailing input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_civil_date(c.text);
    if (c.error) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), c.error);
    } else {
      EXPECT_TRUE(parsed) << parsed.error();
    }
  }
}

TEST(EasternInstant, FollowsNewYorkDaylightSaving) {
  struct Case {
    CivilDate date;
    int h, m, s, ms;
    std::int64_t expected;
  };
  const Case cases[] = {
      {{2025, 3, 8}, 0, 0, 0, 0, 1741410000000},       // EST: 05:00 UTC
      {{2025, 3, 8}, 23, 59, 59, 999, 1741496399999},  // just before the next day
      {{2025, 3, 10}, 0, 0, 0, 0, 1741579200000},      // EDT: 04:00 UTC
      {{2025, 11, 2}, 1, 30, 0, 0, 1762061400000},     // falls twice: the first (EDT)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(eastern_instant(c.date, c.h, c.m, c.s, c.ms), c.expected);
  }
  // 02:30 on the spring change does not exist in New York.
  EXPECT_EQ(eastern_instant({2025, 3, 9}, 2, 30, 0), std::nullopt);
}

TEST(InstantText, UtcWithAFractionOnlyWhenNeeded) {
  EXPECT_EQ(utc_text(1741410000000), "2025-03-08 05:00:00 UTC");
  EXPECT_EQ(utc_text(1741496399999), "2025-03-09 04:59:59.999 UTC");
  EXPECT_EQ(utc_text(1741496399050), "2025-03-09 04:59:59.050 UTC");
  EXPECT_EQ(eastern_text(1741410000000), "2025-03-08 00:00:00 EST");
  EXPECT_EQ(eastern_text(1741579200000), "2025-03-10 00:00:00 EDT");
}

TEST(UnicodeUpper, FullCaseMapping) {
  const std::pair<const char*, const char*> cases[] = {
      {"gme", "GME"},
      {"brk.b", "BRK.B"},
      {"stra\xC3\x9F"
       "e",
       "STRASSE"},                                 // ß has no single upper case
      {"\xEF\xAC\x81x", "FIX"},                    // the ligature fi
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // été
      {"i", "I"},                                  // no Turkish dotted I
      {"", ""},
      {"a\xFF", "a\xFF"},  // not UTF-8: left as it is
      // Each ΐ becomes three code points, more than the first buffer holds.
      {"\xCE\x90\xCE\x90\xCE\x90\xCE\x90\xCE\x90\xCE\x90",
       "\xCE\x99\xCC\x88\xCC\x81\xCE\x99\xCC\x88\xCC\x81\xCE\x99\xCC\x88\xCC\x81"
       "\xCE\x99\xCC\x88\xCC\x81\xCE\x99\xCC\x88\xCC\x81\xCE\x99\xCC\x88\xCC\x81"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(unicode_upper(in), out) << in;
}

}  // namespace
}  // namespace corvane::cli
