#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Calendar dates in US Eastern time (America/New_York from the system's tz
// database, daylight saving included) and the renderings of instants that
// order-history and probe-history print.
namespace corvane::cli {

struct CivilDate {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
};

// "YYYY-MM-DD" (month and day of one or two digits); the error says why not.
std::expected<CivilDate, std::string> parse_civil_date(std::string_view text);

// Epoch milliseconds of that date at the given wall-clock time in New York,
// plus `extra_ms`; none when the zone cannot be loaded or the instant is out
// of range. A wall time that falls twice (the autumn change) takes the first.
std::optional<std::int64_t> eastern_instant(const CivilDate& date, int hour, int minute, int second,
                                            int extra_ms = 0);

// Today's date on this computer's clock and zone (TZ honoured).
CivilDate local_today(std::chrono::system_clock::time_point now);

// The date in New York at `now`, whatever this computer's zone; none when the
// zone cannot be loaded.
std::optional<CivilDate> eastern_today(std::chrono::system_clock::time_point now);

// "2025-03-07".
std::string date_text(const CivilDate& date);

// "2025-03-07 05:00:00 UTC", with ".999" when not a whole second.
std::string utc_text(std::int64_t epoch_ms);
// "2025-03-07 00:00:00 EST": New York wall time and the zone's abbreviation.
std::string eastern_text(std::int64_t epoch_ms);
// "2025-03-07 10:15:30 +01:00": this computer's wall time and UTC offset.
std::string local_text(std::chrono::system_clock::time_point now);

std::int64_t epoch_ms(std::chrono::system_clock::time_point t);

}  // namespace corvane::cli
