#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/dxtrade/push/accounts_orders_wire.h"
#include "core/dxtrade/push/market_data_wire.h"
#include "core/model/events.h"
#include "core/model/raw_json.h"
#include "core/model/records.h"

namespace corvane::dxtrade::push {

// What one envelope's body was read into, one kind per recognised message
// type. `account_id` is the envelope account text ("" when none was named).
namespace message {

struct Accounts {
  AccountsBody body;
};
struct AccountSwitched {
  std::string account_id;
};
struct Metrics {
  std::string account_id;
  AccountMetrics metrics;
};
struct Orders {
  std::string account_id;
  std::vector<Order> orders;  // already completed
  friend bool operator==(const Orders&, const Orders&) = default;
};
struct Positions {
  std::string account_id;
  std::vector<Position> positions;
  friend bool operator==(const Positions&, const Positions&) = default;
};
struct Quotes {
  std::vector<QuoteWire> items;
  friend bool operator==(const Quotes&, const Quotes&) = default;
};
struct Trades {
  std::vector<TradeWire> items;
  friend bool operator==(const Trades&, const Trades&) = default;
};
struct Summaries {
  std::vector<SummaryWire> items;
};
struct LocateDestinations {
  std::vector<std::string> codes;
};
struct LocateOrders {
  std::vector<ShortLocateRequest> requests;
};
struct LocateUpdate {
  ShortLocateRequest request;
};
struct Instruments {
  std::vector<Instrument> instruments;
};
struct DefaultRoutes {
  DefaultRouteMap routes;
};
struct UserSettings {
  SettingsMap settings;
};
struct Ladder {
  std::vector<LadderBookWire> books;
};
struct TimeAndSales {
  std::vector<TimeAndSaleSymbolWire> symbols;
};
struct Rejections {
  std::vector<event::OrderRejection> rejections;
};
// A message the dispatcher could not use: an unknown type, or a body that
// did not have the shape of its type. Kept whole so it can be shown.
struct Unhandled {
  std::string type;
  RawJson body;
};

}  // namespace message

// One dispatched Atmosphere message. Dispatch never fails: anything it
// cannot use is `Unhandled`.
struct PushMessage {
  std::variant<message::Accounts, message::AccountSwitched, message::Metrics, message::Orders,
               message::Positions, message::Quotes, message::Trades, message::Summaries,
               message::LocateDestinations, message::LocateOrders, message::LocateUpdate,
               message::Instruments, message::DefaultRoutes, message::UserSettings, message::Ladder,
               message::TimeAndSales, message::Rejections, message::Unhandled>
      value;
};

}  // namespace corvane::dxtrade::push
