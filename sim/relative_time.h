#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

// Scenario times written relative to the simulator's start ("now-2d+3h").
namespace corvane::sim {

// "now", optionally followed by terms like "-2d", "+90m", "-30s", "+1h";
// nullopt when `text` is not of that form.
std::optional<std::int64_t> relative_time(std::string_view text, std::int64_t now_ms);

std::int64_t now_epoch_ms();

// Turns every relative time under `node` into epoch milliseconds, but only
// as the value of a key that holds an instant ("createdTime", "time", ...),
// so that a description reading "now" stays text.
void resolve_times(nlohmann::json& node, std::int64_t now_ms);

}  // namespace corvane::sim
