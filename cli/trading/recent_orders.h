#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/error.h"

// The orders this machine sent in the last seconds, kept in a small state
// file so that the same order typed twice, or a script run twice, is not
// sent twice. Runs at once on the machine see each other: the check and the
// record happen under one lock on a file beside the state file.
namespace corvane::cli {

inline constexpr std::chrono::milliseconds kDuplicateWindow{10000};

// <state folder>/corvane/recent-orders; none when no state folder is known.
std::optional<std::filesystem::path> recent_orders_file();

class RecentOrders {
 public:
  explicit RecentOrders(std::filesystem::path file,
                        std::chrono::milliseconds window = kDuplicateWindow);

  // How long ago the order `identity` was last sent, when within the window.
  [[nodiscard]] Result<std::optional<std::chrono::milliseconds>> sent_within(
      std::string_view identity, std::int64_t now_ms) const;

  // Under the lock: unless `allow_duplicate`, refuses (Ok holding the age)
  // when the same order was sent within the window; otherwise records it as
  // sent at `now_ms` (Ok without an age), dropping entries past the window.
  // Called right before the order goes out, so that two runs racing each
  // other cannot both pass. The file is owner-only and rewritten
  // atomically; an unreadable line is dropped, not trusted.
  [[nodiscard]] Result<std::optional<std::chrono::milliseconds>> record(
      std::string_view identity, std::int64_t now_ms, bool allow_duplicate) const;

 private:
  std::filesystem::path file_;
  std::chrono::milliseconds window_;
};

}  // namespace corvane::cli
