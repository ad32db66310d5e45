#include "cli/history_range.h"

#include <fmt/format.h>

#include "cli/eastern_time.h"

namespace corvane::cli {

std::expected<HistoryRange, std::string> history_range(const std::optional<std::string>& from,
                                                       const std::optional<std::string>& to,
                                                       std::chrono::system_clock::time_point now) {
  HistoryRange range;
  if (from) {
    auto date = parse_civil_date(*from);
    if (!date)
      return std::unexpected(
          fmt::format("Invalid date '{}': {} (expected YYYY-MM-DD)\n", *from, date.error()));
    auto start = eastern_instant(*date, 0, 0, 0);
    if (!start)
      return std::unexpected(fmt::format("Failed to convert date '{}' to ET\n", *from));
    range.from_ms = *start;
  } else {
    range.from_ms = eastern_instant(local_today(now), 0, 0, 0).value_or(0);
  }
  range.to_ms = epoch_ms(now);
  if (to) {
    auto date = parse_civil_date(*to);
    if (!date)
      return std::unexpected(fmt::format("Invalid date '{}': {}\n", *to, date.error()));
    range.to_ms = eastern_instant(*date, 23, 59, 59, 999).value_or(epoch_ms(now));
  }
  return range;
}

}  // namespace corvane::cli
