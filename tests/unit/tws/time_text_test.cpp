// TWS's time texts both ways: what the history reads from fills and
// completed orders, and the execution filter's time it writes.

#include <gtest/gtest.h>

#include "core/ibkr/tws/time_text.h"

namespace corvane::tws {
namespace {

// 2024-01-25 15:30:00 UTC
constexpr std::int64_t kWinter = 1706196600000;
// 2024-07-10 14:30:00 UTC
constexpr std::int64_t kSummer = 1720621800000;

TEST(TwsTimeText, ReadsTheFormsTwsWrites) {
  struct Case {
    const char* text;
    const char* default_zone;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {"20240125 10:30:00 US/Eastern", "UTC", kWinter},
      {"20240125 10:30:00 America/New_York", "", kWinter},
      {"20240125 10:30:00 EST", "", kWinter},
      // TWS's EDT and EST both mean New York's rules, not a fixed offset.
      {"20240710 10:30:00 EDT", "", kSummer},
      {"20240710 10:30:00 EST", "", kSummer},
      {"20240710 09:30:00 CDT", "", kSummer},
      {"20240125 10:30:00", "US/Eastern", kWinter},
      {"20240125 09:30:00", "America/Chicago", kWinter},
      {"20240125 15:30:00 UTC", "US/Eastern", kWinter},
      // The dashed form without a zone is UTC.
      {"20240125-15:30:00", "US/Eastern", kWinter},
      {"20240125 10:30:00", "", std::nullopt},
      {"20240125 10:30:00 Central European Standard Time", "UTC", std::nullopt},
      {"20240125 10:30:00 ", "UTC", std::nullopt},
      {"2024-01-25 10:30:00", "UTC", std::nullopt},
      {"20240125 24:00:00", "UTC", std::nullopt},
      {"20240230 10:30:00", "UTC", std::nullopt},
      {"20240125 10:30", "UTC", std::nullopt},
      {"", "UTC", std::nullopt},
      // The spring change skips this wall time in New York.
      {"20240310 02:30:00 US/Eastern", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_time_text(c.text, c.default_zone), c.ms);
  }
}

TEST(TwsTimeText, WritesTheFilterTimeOnTheZonesWallClock) {
  EXPECT_EQ(format_time_text(kWinter, "EST"), "20240125 10:30:00");
  EXPECT_EQ(format_time_text(kSummer + 999, "US/Eastern"), "20240710 10:30:00");
  EXPECT_EQ(format_time_text(kWinter, "UTC"), "20240125 15:30:00");
  EXPECT_EQ(format_time_text(kWinter, "Central European Standard Time"), std::nullopt);
  EXPECT_EQ(parse_time_text(*format_time_text(kSummer, "PDT"), "PDT"), kSummer);
}

TEST(TwsTimeText, TheConnectionTimesZone) {
  EXPECT_EQ(connection_time_zone("20240120 12:00:00 EST"), "EST");
  EXPECT_EQ(connection_time_zone("20230705 17:05:30 Central European Standard Time"),
            "Central European Standard Time");
  EXPECT_EQ(connection_time_zone("20240120 12:00:00"), "");
  EXPECT_TRUE(is_known_time_zone("EST"));
  EXPECT_TRUE(is_known_time_zone("US/Eastern"));
  EXPECT_FALSE(is_known_time_zone("Central European Standard Time"));
  EXPECT_FALSE(is_known_time_zone(""));
}

}  // namespace
}  // namespace corvane::tws
