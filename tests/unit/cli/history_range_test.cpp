// The span order-history asks for: dates are US Eastern days, whatever the
// machine's zone; a bad date or a range that cannot hold anything is refused
// before anything is sent.
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cli/history_range.h"

namespace corvane::cli {
namespace {

using namespace std::chrono_literals;

std::chrono::system_clock::time_point at(std::int64_t epoch_ms) {
  return std::chrono::system_clock::time_point{std::chrono::milliseconds(epoch_ms)};
}

TEST(HistoryRangeTest, DatesAreEasternDaysAndDefaultsEndNow) {
  // 2025-03-20 15:00:00 UTC.
  constexpr std::int64_t kNow = 1742482800000;
  struct Case {
    const char* what;
    std::optional<std::string> from, to;
    std::optional<HistoryRange> range;  // nullopt: refused with `error`
    std::string error;
  };
  const Case cases[] = {
      // 2025-03-03 00:00 EST = 05:00 UTC; 2025-03-04 23:59:59.999 EST.
      {"both dates in winter time", "2025-03-03", "2025-03-04",
       HistoryRange{1740978000000, 1741150799999}, ""},
      // 2025-07-01 00:00 EDT = 04:00 UTC.
      {"summer time starts an hour earlier in UTC", "2025-07-01", "2025-07-01",
       HistoryRange{1751342400000, 1751428799999}, ""},
      {"no end date ends now", "2025-03-03", std::nullopt, HistoryRange{1740978000000, kNow}, ""},
      {"today as the start, no end", "2025-03-20", std::nullopt, HistoryRange{1742443200000, kNow},
       ""},
      {"no start date starts today in New York", std::nullopt, "2025-03-20",
       HistoryRange{1742443200000, 1742529599999}, ""},
      {"a from date that is not one", "2025-13-01", std::nullopt, std::nullopt,
       "Invalid date '2025-13-01': input is out of range (expected YYYY-MM-DD)"},
      {"a to date that is not one", "2025-03-03", "03/04/2025", std::nullopt,
       "Invalid date '03/04/2025': input contains invalid characters"},
      // Both are read before the range is judged.
      {"a bad to date behind a late from date", "2025-03-09", "2025-02-30", std::nullopt,
       "Invalid date '2025-02-30': input is out of range"},
      {"from after to", "2025-03-10", "2025-03-08", std::nullopt,
       "Invalid date range: --from 2025-03-10 is after --to 2025-03-08"},
      {"to before today, the default start", std::nullopt, "2025-03-19", std::nullopt,
       "Invalid date range: --to 2025-03-19 is before today (2025-03-20 in New York), the "
       "default start"},
      {"from after today, the range ending now", "2025-03-21", std::nullopt, std::nullopt,
       "Invalid date range: --from 2025-03-21 is after today (2025-03-20 in New York); without "
       "--to the range ends now"},
      {"one day, from and to the same", "2025-03-08", "2025-03-08",
       HistoryRange{1741410000000, 1741496399999}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto range = history_range(c.from, c.to, at(kNow));
    if (c.range) {
      ASSERT_TRUE(range) << range.error().message;
      EXPECT_EQ(*range, *c.range);
    } else {
      ASSERT_FALSE(range);
      EXPECT_EQ(range.error().message, c.error);
      EXPECT_TRUE(range.error().usage);
    }
  }
}

// Without --from the range starts at midnight of New York's date at the
// moment of the run: around midnight in New York and in UTC, and on the days
// the clocks change, the date is New York's and not UTC's (nor this
// computer's).
TEST(HistoryRangeTest, DefaultStartIsMidnightOfNewYorksDate) {
  struct Case {
    const char* what;
    std::int64_t now;
    std::int64_t from;
  };
  const Case cases[] = {
      {"afternoon, daylight time", 1742482800000, 1742443200000},
      {"a millisecond before midnight in New York, UTC already on the next day", 1742529599999,
       1742443200000},
      {"midnight in New York exactly", 1742529600000, 1742529600000},
      {"UTC past midnight, New York still on the day before (standard time)", 1741494600000,
       1741410000000},
      {"the spring change day: midnight was still standard time", 1741521600000, 1741496400000},
      {"late on the spring change day", 1741579140000, 1741496400000},
      {"just before the autumn change day starts in New York", 1762055940000, 1761969600000},
      {"late on the autumn change day: midnight was still daylight time", 1762144200000,
       1762056000000},
      {"the day after the autumn change, at its midnight", 1762146000000, 1762146000000},
      {"New Year's Eve in New York, New Year in UTC", 1767223800000, 1767157200000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto range = history_range(std::nullopt, std::nullopt, at(c.now));
    ASSERT_TRUE(range) << range.error().message;
    EXPECT_EQ(range->from_ms, c.from);
    EXPECT_EQ(range->to_ms, c.now);
  }
}

}  // namespace
}  // namespace corvane::cli
