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

// From the start of `from` (default: today, local date) to the end of `to`
// (default: `now`), both dates taken as US Eastern days. The error is the
// whole line to print, with its line break.
[[nodiscard]] std::expected<HistoryRange, std::string> history_range(
    const std::optional<std::string>& from, const std::optional<std::string>& to,
    std::chrono::system_clock::time_point now);

}  // namespace corvane::cli
