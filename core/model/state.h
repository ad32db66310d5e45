#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/diagnostics.h"
#include "core/model/events.h"
#include "core/model/records.h"

namespace corvane {

// What one connection knows about the trading session. Filled
// only by the connect sequence through `apply_event`, then handed to the
// front end as a snapshot. One owner at a time; no locking.
//
// Invariants: after an `Accounts` event both parking maps are empty, and
// they fill only while there is no current account; `positions` and
// `orders` belong to `current_account` (or came without an account id);
// `metrics` is none or the metrics last accepted for `current_account`.
struct BrokerState {
  std::optional<AccountMetrics> metrics;
  std::vector<Account> accounts;
  std::vector<Position> positions;
  std::vector<Order> orders;
  std::vector<Instrument> instruments;  // at most one per symbol
  std::string connection_status = "Disconnected";
  bool connected = false;
  std::vector<std::string> short_locate_destinations;
  std::vector<ShortLocateRequest> short_locate_requests;  // one per id, first-arrival order
  std::optional<Account> current_account;
  std::map<std::string, event::PriceUpdate> quotes;     // symbol -> latest prices
  std::map<std::string, AccountMetrics> metrics_cache;  // account id -> metrics
  DefaultRouteMap default_routes;                       // account -> asset type -> route
  SettingsMap user_settings;
  std::map<std::string, std::vector<Position>> pending_positions;  // account id -> parked
  std::map<std::string, std::vector<Order>> pending_orders;        // account id -> parked

  // Applies one event with every store rule, writing its debug lines to
  // `diag`. Never fails.
  void apply_event(BrokerEvent event, const Diagnostics& diag);

  // True for an empty id, when there is no current account, or when the id
  // equals the current account's id exactly.
  bool account_matches(std::string_view account_id) const;

  std::optional<std::string> current_account_id() const;

  // True when there is a current account and `user_settings` holds
  // "DEFAULT_ORDER_ROUTE_{id} STOCK".
  bool has_default_stock_route() const;

 private:
  void on(event::Accounts&& e, const Diagnostics& diag);
  void on(event::AccountSwitched&& e, const Diagnostics& diag);
  void on(event::MetricsUpdate&& e, const Diagnostics& diag);
  void on(event::Orders&& e, const Diagnostics& diag);
  void on(event::Positions&& e, const Diagnostics& diag);
  void on(event::Instruments&& e, const Diagnostics& diag);
  void on(event::PriceUpdate&& e, const Diagnostics& diag);
  void on(event::ShortLocateDestinations&& e, const Diagnostics& diag);
  void on(event::ShortLocateUpdate&& e, const Diagnostics& diag);
  void on(event::OrderRejection&& e, const Diagnostics& diag);
  void on(event::DefaultRoutes&& e, const Diagnostics& diag);
  void on(event::UserSettings&& e, const Diagnostics& diag);
  void on(event::DepthBook&&, const Diagnostics&) {}
  void on(event::TimeAndSale&&, const Diagnostics&) {}
  void on(event::Idle&&, const Diagnostics&) {}

  void fill_symbols(std::vector<Position>& positions) const;
};

}  // namespace corvane
