// The span order-history asks for: dates are US Eastern days, whatever the
// machine's zone; a bad date is refused before anything is sent.
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cli/history_range.h"

namespace corvane::cli {
namespace {

using namespace std::chrono_literals;

TEST(HistoryRangeTest, DatesAreEasternDaysAndDefaultsEndNow) {
  // 2025-03-20 15:00:00 UTC.
  const std::chrono::system_clock::time_point now{1742482800000ms};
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
      {"a from date that is not one", "2025-13-01", std::nullopt, std::nullopt,
       "Invalid date '2025-13-01': "},
      {"a to date that is not one", "2025-03-03", "03/04/2025", std::nullopt,
       "Invalid date '03/04/2025': "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto range = history_range(c.from, c.to, now);
    if (c.range) {
      ASSERT_TRUE(range) << range.error();
      EXPECT_EQ(*range, *c.range);
    } else {
      ASSERT_FALSE(range);
      EXPECT_EQ(range.error().rfind(c.error, 0), 0u) << range.error();
      EXPECT_EQ(range.error().back(), '\n');
    }
  }
}

TEST(HistoryRangeTest, WithoutDatesTodayUpToNow) {
  const std::chrono::system_clock::time_point now{1742482800000ms};
  auto range = history_range(std::nullopt, std::nullopt, now);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->to_ms, 1742482800000);
  // Midnight Eastern of the local date: within a day and a half before now.
  EXPECT_LT(range->from_ms, range->to_ms);
  EXPECT_GT(range->from_ms, range->to_ms - 36 * 3'600'000);
}

}  // namespace
}  // namespace corvane::cli
