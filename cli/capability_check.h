#pragma once

#include <optional>
#include <string_view>

#include "cli/command.h"
#include "core/model/broker.h"

// Whether the connected back end can run a command at all, asked before the
// command starts a stream or waits on one.
namespace corvane::cli {

// The feature `command` needs beyond the connect snapshot, if any.
std::optional<Feature> needed_feature(const Command& command);

// Whether `watch` of this kind follows market data (a subscription) rather
// than the account's own pushes.
bool watch_is_market_data(cmd::WatchKind kind);
// "watch quotes", "watch depth", ...
std::string_view watch_label(cmd::WatchKind kind);

// The command as typed: "order-history", "locate list", ...
std::string_view command_label(const Command& command);

// Ok, or the back end's `Unsupported` error for what `command` needs.
[[nodiscard]] Status check_supported(const Broker& broker, const Command& command);

}  // namespace corvane::cli
