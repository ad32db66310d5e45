/*
 * Pins the text form of epoch milliseconds at its edges. Fractions round down, not toward zero:
 * 1500 gives second 1, while -1 gives 23:59:59 of the previous day. Years past 9999 gain a plus
 * sign, years before 0000 a minus.
 */
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "core/util/timestamp.h"

namespace corvane {
namespace {

TEST(TimestampTextTest, EpochMillisecondsAsUtcSeconds) {
  // The last rows bracket the supported range: 8210298412799999 still formats, and one millisecond
  // more gives an empty string.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1500, "1970-01-01T00:00:01Z"},
      {999, "1970-01-01T00:00:00Z"},
      {2000, "1970-01-01T00:00:02Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {-1000, "1969-12-31T23:59:59Z"},
      {-1001, "1969-12-31T23:59:58Z"},
      {1741357805123, "2025-03-07T14:30:05Z"},
      {951782400000, "2000-02-29T00:00:00Z"},
      {253402300799999, "9999-12-31T23:59:59Z"},
      {253402300800000, "+10000-01-01T00:00:00Z"},
      {-62167219200000, "0000-01-01T00:00:00Z"},
      {-62167219200001, "-0001-12-31T23:59:59Z"},
      {8210298412799999, "+262143-12-31T23:59:59Z"},
      {8210298412800000, ""},
      {-8334632851200000, "-262144-01-01T00:00:00Z"},
      {-8334632851200001, ""},
      {std::numeric_limits<std::int64_t>::max(), ""},
      {std::numeric_limits<std::int64_t>::min(), ""},
  };
  for (const auto& [ms, text] : cases) {
    EXPECT_EQ(timestamp_text(ms), text) << ms;
  }
}

}  // namespace
}  // namespace corvane
