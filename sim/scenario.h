#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::sim {

// A scenario file (format in sim/README.md), checked and with its relative
// times ("now-2d+3h") turned into epoch milliseconds. The platform reads the
// document directly; sections it does not know (such as "ibkr") are left for
// other simulators sharing the file.
struct Scenario {
  nlohmann::json doc;

  // `now_ms` anchors the relative times.
  static std::expected<Scenario, std::string> parse(std::string_view text, std::int64_t now_ms);
  static std::expected<Scenario, std::string> from_json(nlohmann::json doc, std::int64_t now_ms);
  static std::expected<Scenario, std::string> load(const std::filesystem::path& path,
                                                   std::int64_t now_ms);
};

// Message types the platform can generate for its pushes, in the order of
// the initial synchronisation when a scenario does not list its own frames.
inline constexpr std::string_view kGeneratedTypes[] = {"ACCOUNTS",
                                                       "ACCOUNT_METRICS",
                                                       "POSITIONS",
                                                       "ORDERS",
                                                       "INSTRUMENTS",
                                                       "SHORT_LOCATE_DESTINATIONS",
                                                       "SHORT_LOCATE_ORDER",
                                                       "USER_SETTINGS",
                                                       "VOZU_DEFAULT_BROKERAGE_ROUTING"};

// "now", optionally followed by terms like "-2d", "+90m", "-30s", "+1h";
// nullopt when `text` is not of that form.
std::optional<std::int64_t> relative_time(std::string_view text, std::int64_t now_ms);

std::int64_t now_epoch_ms();

}  // namespace corvane::sim
