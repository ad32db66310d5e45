#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/model/records.h"

// The broker events: everything a back end learns, as one type.
namespace corvane {

struct DepthExchange {
  std::string exchange_code;
  std::int64_t size = 0;

  friend bool operator==(const DepthExchange&, const DepthExchange&) = default;
};

struct DepthLevel {
  double price = 0.0;
  std::int64_t size = 0;
  std::vector<DepthExchange> exchanges;  // in the order received

  friend bool operator==(const DepthLevel&, const DepthLevel&) = default;
};

// Account -> (asset type -> route name).
using DefaultRouteMap = std::map<std::string, std::map<std::string, std::string>>;
// Setting name -> value.
using SettingsMap = std::map<std::string, std::string>;

namespace event {

struct Accounts {
  std::vector<Account> accounts;
  std::optional<Account> current;
  friend bool operator==(const Accounts&, const Accounts&) = default;
};
struct AccountSwitched {
  std::string account_id;
  friend bool operator==(const AccountSwitched&, const AccountSwitched&) = default;
};
// `account_id` of the three per-account events: the account the push was
// addressed to, empty when it named none.
struct MetricsUpdate {
  std::string account_id;
  AccountMetrics metrics;
  friend bool operator==(const MetricsUpdate&, const MetricsUpdate&) = default;
};
struct Orders {
  std::string account_id;
  std::vector<Order> orders;
  friend bool operator==(const Orders&, const Orders&) = default;
};
struct Positions {
  std::string account_id;
  std::vector<Position> positions;
  friend bool operator==(const Positions&, const Positions&) = default;
};
struct Instruments {
  std::vector<Instrument> instruments;
  friend bool operator==(const Instruments&, const Instruments&) = default;
};
// Also the price record the state store keeps per symbol.
struct PriceUpdate {
  std::string symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> last;
  std::optional<std::int64_t> time;
  std::optional<std::int64_t> volume;
  // Shares at the bid and the ask, when the feed gives them.
  std::optional<double> bid_size;
  std::optional<double> ask_size;
  // Delayed data (no live subscription): the prices are minutes old.
  bool delayed = false;
  friend bool operator==(const PriceUpdate&, const PriceUpdate&) = default;
};
struct ShortLocateDestinations {
  std::vector<std::string> destinations;
  friend bool operator==(const ShortLocateDestinations&, const ShortLocateDestinations&) = default;
};
struct ShortLocateUpdate {
  ShortLocateRequest request;
  friend bool operator==(const ShortLocateUpdate&, const ShortLocateUpdate&) = default;
};
struct OrderRejection {
  std::string code;  // order key or order code of the rejected order
  std::string symbol;
  std::string reason;  // never empty
  friend bool operator==(const OrderRejection&, const OrderRejection&) = default;
};
struct DepthBook {
  std::string symbol;
  std::vector<DepthLevel> bids;
  std::vector<DepthLevel> asks;
  friend bool operator==(const DepthBook&, const DepthBook&) = default;
};
struct TimeAndSale {
  std::string symbol;
  std::string exchange;  // empty when the print names none
  std::int64_t time = 0;
  double price = 0.0;
  double size = 0.0;
  friend bool operator==(const TimeAndSale&, const TimeAndSale&) = default;
};
struct DefaultRoutes {
  DefaultRouteMap routes;
  friend bool operator==(const DefaultRoutes&, const DefaultRoutes&) = default;
};
struct UserSettings {
  SettingsMap settings;
  friend bool operator==(const UserSettings&, const UserSettings&) = default;
};
// Sent by the DXtrade reader on every quiet read, so waiters wake regularly.
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};

}  // namespace event

// The fifteen variants in declaration order; `index()` is the position that
// probe-history prints as "Discriminant(N)".
using BrokerEvent =
    std::variant<event::Accounts, event::AccountSwitched, event::MetricsUpdate, event::Orders,
                 event::Positions, event::Instruments, event::PriceUpdate,
                 event::ShortLocateDestinations, event::ShortLocateUpdate, event::OrderRejection,
                 event::DepthBook, event::TimeAndSale, event::DefaultRoutes, event::UserSettings,
                 event::Idle>;

static_assert(std::variant_size_v<BrokerEvent> == 15);

}  // namespace corvane
