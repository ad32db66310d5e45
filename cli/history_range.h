#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace corvane::cli {

// The span order-history asks the platform for, in epoch milliseconds.
struct HistoryRange {
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;

  friend bool operator==(const HistoryRange&, const HistoryRange&) = default;
};

// Why there is no range. Most reasons are the trader's input, known before
// anything is loaded or connected; a New York zone missing from the time
// zone database is this computer's.
struct HistoryRangeError {
  std::string message;  // one line, without its line break
  bool usage = true;    // false: not the command line's fault

  friend bool operator==(const HistoryRangeError&, const HistoryRangeError&) = default;
};

// From the start of `from` (default: today's date in New York at `now`) to
// the end of `to` (default: `now`), both dates taken as US Eastern days. The
// start may not lie after the end, defaults included: a range that can hold
// nothing is a mistake to report, not an empty answer.
[[nodiscard]] std::expected<HistoryRange, HistoryRangeError> history_range(
    const std::optional<std::string>& from, const std::optional<std::string>& to,
    std::chrono::system_clock::time_point now);

}  // namespace corvane::cli
