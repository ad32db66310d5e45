/*
 * Tells whether a connected back end can run a command, and names commands for messages.
 * check_supported first asks needed_feature for the feature the command depends on; with none it
 * answers Ok, otherwise the broker's capabilities decide. needed_feature looks only at the
 * command's type, and for a watch also at its kind, so it needs no connection. The labels come
 * from a visit over the same variant and touch neither the broker nor any state.
 */
#include "cli/capability_check.h"

#include <type_traits>
#include <variant>

namespace corvane::cli {

bool watch_is_market_data(cmd::WatchKind kind) {
  return kind == cmd::WatchKind::Quotes || kind == cmd::WatchKind::Trades ||
         kind == cmd::WatchKind::Depth;
}

// The switch has no default, so a compiler that checks enum switches can point out a new WatchKind
// that has no label here.
std::string_view watch_label(cmd::WatchKind kind) {
  switch (kind) {
    case cmd::WatchKind::Quotes: return "watch quotes";
    case cmd::WatchKind::Trades: return "watch trades";
    case cmd::WatchKind::Depth: return "watch depth";
    case cmd::WatchKind::Orders: return "watch orders";
    case cmd::WatchKind::Positions: return "watch positions";
    case cmd::WatchKind::Account: return "watch account";
  }
  // Reached only for a value outside the enumerators; every named kind has returned above.
  return "watch";
}

// Tests run by type and a command holds one alternative, so their order does not matter. A command
// type without a test here counts as needing nothing, and check_supported then lets it through on
// any back end.
std::optional<Feature> needed_feature(const Command& command) {
  // The locate views read only the snapshot, but a back end without short
  // locate has nothing there: an empty list would read as "none today".
  if (std::holds_alternative<cmd::Locate>(command))
    return Feature::ShortLocate;
  if (std::holds_alternative<cmd::OrderHistory>(command))
    return Feature::OrderHistory;
  // The probe shows what the platform pushes after the request; a back end
  // that answers in one piece has nothing for it to show.
  if (std::holds_alternative<cmd::ProbeHistory>(command))
    return Feature::HistoryProbe;
  if (std::holds_alternative<cmd::Quote>(command))
    return Feature::MarketData;
  if (const auto* watch = std::get_if<cmd::Watch>(&command)) {
    // Watching orders, positions or the account falls through to no feature: `watch depth` needs
    // MarketData, while `watch orders` passes on a back end without it.
    if (watch_is_market_data(watch->kind))
      return Feature::MarketData;
  }
  return std::nullopt;
}

// The views returned here point at string literals, so they stay valid after the command is gone.
std::string_view command_label(const Command& command) {
  // The return type is spelled out because std::visit needs the same one for every alternative:
  // most branches give a plain literal, the watch branch a string_view.
  return std::visit(
      [](const auto& c) -> std::string_view {
        using C = std::decay_t<decltype(c)>;
        // The last else is meant for cmd::Locate, the one type not tested by name. A new Command
        // alternative needs its own branch: if it also carried a variant called `command`, it
        // would compile there and be given a locate label.
        if constexpr (std::is_same_v<C, cmd::Status>)
          return "status";
        else if constexpr (std::is_same_v<C, cmd::Positions>)
          return "positions";
        else if constexpr (std::is_same_v<C, cmd::Orders>)
          return "orders";
        else if constexpr (std::is_same_v<C, cmd::Accounts>)
          return "accounts";
        else if constexpr (std::is_same_v<C, cmd::ProbeHistory>)
          return "probe-history";
        else if constexpr (std::is_same_v<C, cmd::OrderHistory>)
          return "order-history";
        else if constexpr (std::is_same_v<C, cmd::Lookup>)
          return "lookup";
        else if constexpr (std::is_same_v<C, cmd::Completions>)
          return "completions";
        else if constexpr (std::is_same_v<C, cmd::Login>)
          return "login";
        else if constexpr (std::is_same_v<C, cmd::Logout>)
          return "logout";
        else if constexpr (std::is_same_v<C, cmd::Quote>)
          return "quote";
        else if constexpr (std::is_same_v<C, cmd::Watch>)
          return watch_label(c.kind);
        else if constexpr (std::is_same_v<C, cmd::Order>)
          return std::holds_alternative<cmd::PlaceOrder>(c.command)
                     ? (std::get<cmd::PlaceOrder>(c.command).side == "BUY" ? "order buy"
                                                                            : "order sell")
                     : "order cancel";
        else if constexpr (std::is_same_v<C, cmd::Position>)
          return "position close";
        else if constexpr (std::is_same_v<C, cmd::Short>)
          return "short";
        else if constexpr (std::is_same_v<C, cmd::Session>)
          return std::holds_alternative<cmd::SessionStart>(c.command)    ? "session start"
                 : std::holds_alternative<cmd::SessionStatus>(c.command) ? "session status"
                                                                         : "session stop";
        else if constexpr (std::is_same_v<C, cmd::Config>)
          return std::holds_alternative<cmd::ConfigCheck>(c.command) ? "config check"
                                                                     : "config path";
        else
          return std::visit(
              [](const auto& l) -> std::string_view {
                using L = std::decay_t<decltype(l)>;
                if constexpr (std::is_same_v<L, cmd::Destinations>)
                  return "locate destinations";
                else if constexpr (std::is_same_v<L, cmd::List>)
                  return "locate list";
                else if constexpr (std::is_same_v<L, cmd::Request>)
                  return "locate request";
                else if constexpr (std::is_same_v<L, cmd::Accept>)
                  return "locate accept";
                else
                  return "locate decline";
              },
              c.command);
      },
      command);
}

// An error from require passes to the caller unchanged.
Status check_supported(const Broker& broker, const Command& command) {
  if (auto feature = needed_feature(command))
    return broker.capabilities().require(*feature);
  return {};
}

}  // namespace corvane::cli
