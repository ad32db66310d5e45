/*
 * Remembers orders by send time and identity in a text file, and tells whether the same identity
 * was sent within the window. sent_within only reads and takes no lock, so its answer is an early
 * hint; record repeats the check under the lock and writes, so its answer decides. Both need the
 * caller's time in epoch milliseconds, comparable between runs.
 */
#include "cli/trading/recent_orders.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "core/config/app_dirs.h"
#include "core/config/file_ops.h"

namespace corvane::cli {

namespace {

struct Entry {
  std::int64_t sent_ms = 0;
  std::string identity;
};

// "<epoch ms> <identity>" a line.
std::vector<Entry> read_entries(const std::filesystem::path& file) {
  std::vector<Entry> entries;
  // A file that does not exist yet yields no lines, the same as no orders sent.
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Only the first space separates, as the identity holds spaces itself: "1000 A1 XYZ BUY" gives
    // 1000 and "A1 XYZ BUY".
    const auto space = line.find(' ');
    if (space == std::string::npos)
      continue;
    Entry e;
    auto [end, ec] = std::from_chars(line.data(), line.data() + space, e.sent_ms);
    // The number must fill the whole field: "12x4" stops at the x and the line is skipped.
    if (ec != std::errc() || end != line.data() + space)
      continue;
    e.identity = line.substr(space + 1);
    entries.push_back(std::move(e));
  }
  return entries;
}

BrokerError file_error(const std::filesystem::path& file, std::string_view what,
                       const std::error_code& ec) {
  return BrokerError::io(fmt::format("cannot {} {} (the record of orders sent from here): {}", what,
                                     file.string(), ec.message()));
}

}  // namespace

std::optional<std::filesystem::path> recent_orders_file() {
  auto dir = state_dir();
  if (!dir)
    return std::nullopt;
  return *dir / "corvane" / "recent-orders";
}

RecentOrders::RecentOrders(std::filesystem::path file, std::chrono::milliseconds window)
    : file_(std::move(file)), window_(window) {}

Result<std::optional<std::chrono::milliseconds>> RecentOrders::sent_within(
    std::string_view identity, std::int64_t now_ms) const {
  std::optional<std::chrono::milliseconds> age;
  for (const Entry& e : read_entries(file_)) {
    // With a window of 10000, an entry sent 9999 ms ago still counts and one sent 10000 ms ago
    // does not.
    const std::int64_t ago = now_ms - e.sent_ms;
    // An entry from the future (a clock set back) counts as just now.
    if (e.identity == identity && ago < window_.count())
      age = std::chrono::milliseconds(std::max<std::int64_t>(ago, 0));
  }
  return age;
}

Result<std::optional<std::chrono::milliseconds>> RecentOrders::record(std::string_view identity,
                                                                      std::int64_t now_ms,
                                                                      bool allow_duplicate) const {
  // The folder comes first, because the lock file is created in it.
  if (auto made = create_private_directories(file_.parent_path(), false); !made)
    return std::unexpected(file_error(file_.parent_path(), "create", made.error()));
  // The lock sits on a file of its own, since the state file is replaced while the lock is held.
  std::filesystem::path lock_path = file_;
  lock_path += ".lock";
  auto lock = FileLock::acquire(lock_path);
  if (!lock)
    return std::unexpected(file_error(lock_path, "lock", lock.error()));
  std::ostringstream kept;
  for (const Entry& e : read_entries(file_)) {
    const std::int64_t ago = now_ms - e.sent_ms;
    if (ago >= window_.count())
      continue;
    // Returning here leaves the file untouched, so a refused try does not prolong the window.
    if (e.identity == identity && !allow_duplicate)
      return std::chrono::milliseconds(std::max<std::int64_t>(ago, 0));
    kept << e.sent_ms << ' ' << e.identity << '\n';
  }
  kept << now_ms << ' ' << identity << '\n';
  // An owner-only file first: the rewrite carries its permission bits over.
  if (auto made = append_to_private_file(file_, ""); !made)
    return std::unexpected(file_error(file_, "create", made.error()));
  if (auto written = replace_file_atomically(file_, kept.str()); !written)
    return std::unexpected(file_error(file_, "write", written.error()));
  // Success without an age: the order is recorded and may go out.
  return std::optional<std::chrono::milliseconds>{};
}

}  // namespace corvane::cli
