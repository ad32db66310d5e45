#include "cli/history_range.h"

#include <fmt/format.h>

#include "cli/eastern_time.h"

namespace corvane::cli {

namespace {

std::unexpected<HistoryRangeError> usage(std::string message) {
  return std::unexpected(HistoryRangeError{std::move(message), true});
}

}  // namespace

std::expected<HistoryRange, HistoryRangeError> history_range(
    const std::optional<std::string>& from, const std::optional<std::string>& to,
    std::chrono::system_clock::time_point now) {
  // Both dates are read first, so a bad end date is not hidden behind a
  // start date that is merely late.
  std::optional<CivilDate> from_date, to_date;
  if (from) {
    auto date = parse_civil_date(*from);
    if (!date)
      return usage(fmt::format("Invalid date '{}': {} (expected YYYY-MM-DD)", *from, date.error()));
    from_date = *date;
  }
  if (to) {
    auto date = parse_civil_date(*to);
    if (!date)
      return usage(fmt::format("Invalid date '{}': {}", *to, date.error()));
    to_date = *date;
  }

  // Today in New York, not on this computer's calendar: east of New York the
  // local date turns over hours earlier, which would start the range after
  // the end and find nothing.
  const std::optional<CivilDate> today = eastern_today(now);
  HistoryRange range;
  if (from_date) {
    auto start = eastern_instant(*from_date, 0, 0, 0);
    if (!start)
      return std::unexpected(
          HistoryRangeError{fmt::format("Failed to convert date '{}' to ET", *from), false});
    range.from_ms = *start;
  } else {
    auto start = today ? eastern_instant(*today, 0, 0, 0) : std::nullopt;
    if (!start) {
      return std::unexpected(HistoryRangeError{
          "Cannot tell today's date in US Eastern time: the time zone database has no "
          "America/New_York; give the start with --from",
          false});
    }
    range.from_ms = *start;
  }
  range.to_ms = epoch_ms(now);
  if (to_date)
    range.to_ms = eastern_instant(*to_date, 23, 59, 59, 999).value_or(epoch_ms(now));

  if (range.from_ms > range.to_ms) {
    const std::string today_text = today ? date_text(*today) : "?";
    if (from && to)
      return usage(fmt::format("Invalid date range: --from {} is after --to {}", *from, *to));
    if (to) {
      return usage(fmt::format(
          "Invalid date range: --to {} is before today ({} in New York), the default start", *to,
          today_text));
    }
    return usage(fmt::format(
        "Invalid date range: --from {} is after today ({} in New York); without --to the range "
        "ends now",
        *from, today_text));
  }
  return range;
}

}  // namespace corvane::cli
