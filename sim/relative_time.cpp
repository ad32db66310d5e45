/*
 * Turns times written as offsets from "now" into epoch milliseconds, in place, throughout a JSON
 * document. resolve_times walks the tree and hands strings under the time keys to relative_time,
 * which parses them term by term. The caller supplies the current time, so one document resolves
 * against a single instant.
 */
#include "sim/relative_time.h"

#include <charconv>
#include <chrono>
#include <functional>
#include <set>

namespace corvane::sim {

using nlohmann::json;

std::int64_t now_epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::int64_t> relative_time(std::string_view text, std::int64_t now_ms) {
  if (!text.starts_with("now")) {
    return std::nullopt;
  }
  text.remove_prefix(3);
  std::int64_t value = now_ms;
  while (!text.empty()) {
    const char sign = text.front();
    if (sign != '+' && sign != '-') {
      return std::nullopt;
    }
    text.remove_prefix(1);
    std::int64_t amount = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), amount);
    // A number must have been read and something must follow it: "now-2" has no unit and is
    // refused as a whole.
    if (ec != std::errc{} || end == text.data() || end == text.data() + text.size()) {
      return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    std::int64_t unit = 0;
    switch (text.front()) {
      case 'd': unit = 86'400'000; break;
      case 'h': unit = 3'600'000; break;
      case 'm': unit = 60'000; break;
      case 's': unit = 1'000; break;
      default: return std::nullopt;
    }
    text.remove_prefix(1);
    // Terms add up from left to right: "now-2d+3h" is now - 172,800,000 + 10,800,000, so
    // 162,000,000 ms before now.
    value += (sign == '-' ? -1 : 1) * amount * unit;
  }
  return value;
}

namespace {

// Keys whose values are instants; only these take relative times, so that a
// description reading "now" stays text.
const std::set<std::string, std::less<>> kTimeKeys = {
    "createdTime", "modifiedTime",   "lastFillTime", "time",
    "date",        "expiresIn",      "expirationTime", "completedTime"};

}  // namespace

void resolve_times(json& node, std::int64_t now_ms) {
  if (node.is_object()) {
    for (auto& [key, value] : node.items()) {
      if (value.is_string() && kTimeKeys.contains(key)) {
        // Text of another form, such as an absolute date, is left as it is.
        if (auto t = relative_time(value.get_ref<const std::string&>(), now_ms)) {
          value = *t;
        }
      } else {
        resolve_times(value, now_ms);
      }
    }
  } else if (node.is_array()) {
    for (auto& value : node) {
      resolve_times(value, now_ms);
    }
  }
}

}  // namespace corvane::sim
