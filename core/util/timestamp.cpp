#include "core/util/timestamp.h"

#include <array>

#include <fmt/compile.h>
#include <fmt/format.h>

namespace corvane {

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// civil_from_days), valid far beyond the range checked below.
struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2 ? 1 : 0), m, d};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0)))
    --q;
  return q;
}

constexpr std::int64_t kMinYear = -262144;
constexpr std::int64_t kMaxYear = 262143;

}  // namespace

std::string timestamp_text(std::int64_t epoch_ms) {
  const std::int64_t seconds = floor_div(epoch_ms, 1000);
  const std::int64_t days = floor_div(seconds, 86400);
  const std::int64_t second_of_day = seconds - days * 86400;
  const Civil date = civil_from_days(days);
  if (date.year < kMinYear || date.year > kMaxYear)
    return {};
  // One formatting pass into a buffer on the stack, its format parsed at
  // compile time: this runs for every pushed order. The year range bounds
  // the length ("+262143-12-31T23:59:59Z").
  const std::int64_t hour = second_of_day / 3600;
  const std::int64_t minute = (second_of_day / 60) % 60;
  const std::int64_t second = second_of_day % 60;
  std::array<char, 32> text{};
  char* const end =
      (date.year >= 0 && date.year <= 9999)
          ? fmt::format_to(text.data(), FMT_COMPILE("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z"),
                           date.year, date.month, date.day, hour, minute, second)
          : fmt::format_to(text.data(), FMT_COMPILE("{:+05}-{:02}-{:02}T{:02}:{:02}:{:02}Z"),
                           date.year, date.month, date.day, hour, minute, second);
  return std::string(text.data(), end);
}

}  // namespace corvane
