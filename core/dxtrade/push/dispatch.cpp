#include "core/dxtrade/push/dispatch.h"

#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/dxtrade/push/accounts_orders_wire.h"
#include "core/dxtrade/push/market_data_wire.h"
#include "core/dxtrade/push/short_locate_wire.h"
#include "core/dxtrade/wire/records_wire.h"
#include "core/model/debug.h"
#include "core/model/debug_form.h"

namespace corvane::dxtrade::push {

namespace {

using nlohmann::json;

std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

const json& body_of(const WsEnvelope& e) { return e.body.value(); }

PushMessage unhandled(WsEnvelope& e) {
  return PushMessage{message::Unhandled{std::move(e.type), std::move(e.body)}};
}

// The usual failure: "[ws] Failed to parse {type} body: {error}".
PushMessage body_failed(WsEnvelope& e, const BrokerError& error) {
  debug_line("[ws] Failed to parse {} body: {}\n", e.type, error.message());
  return unhandled(e);
}

void debug_raw_body(const WsEnvelope& e) {
  if (debug_enabled())
    debug_line("[ws] {} raw body: {}\n", e.type, compact(body_of(e)));
}

// Bodies that are a list of records, read whole, wrapped into their kind.
template <typename Kind, typename Reader>
PushMessage read_list_body(WsEnvelope& e, Reader read) {
  auto items = read(body_of(e));
  if (!items)
    return body_failed(e, items.error());
  return PushMessage{Kind{std::move(*items)}};
}

// One reader per message type.
using Reader = PushMessage (*)(WsEnvelope&, const WallClock&);

PushMessage read_accounts(WsEnvelope& e, const WallClock&) {
  auto body = read_accounts_body(body_of(e));
  if (!body)
    return body_failed(e, body.error());
  return PushMessage{message::Accounts{std::move(*body)}};
}

PushMessage read_account_switched(WsEnvelope& e, const WallClock&) {
  std::string account = switched_account_text(body_of(e));
  debug_line("[ws] ACCOUNT_SWITCHED to {}\n", account);
  return PushMessage{message::AccountSwitched{std::move(account)}};
}

PushMessage read_metrics(WsEnvelope& e, const WallClock&) {
  auto metrics = read_account_metrics_body(body_of(e));
  if (!metrics)
    return body_failed(e, metrics.error());
  if (!*metrics)
    return unhandled(e);
  return PushMessage{message::Metrics{e.account_text(), std::move(**metrics)}};
}

PushMessage read_orders_push(WsEnvelope& e, const WallClock&) {
  debug_raw_body(e);
  auto orders = wire::read_orders(body_of(e));
  if (!orders)
    return body_failed(e, orders.error());
  return PushMessage{orders_message(e.account_text(), std::move(*orders))};
}

PushMessage read_positions_push(WsEnvelope& e, const WallClock&) {
  debug_raw_body(e);
  auto positions = wire::read_positions(body_of(e));
  if (!positions)
    return body_failed(e, positions.error());
  return PushMessage{message::Positions{e.account_text(), std::move(*positions)}};
}

PushMessage read_quote_push(WsEnvelope& e, const WallClock&) {
  return read_list_body<message::Quotes>(e, read_quotes);
}
PushMessage read_trade_push(WsEnvelope& e, const WallClock&) {
  return read_list_body<message::Trades>(e, read_trades);
}
PushMessage read_summary_push(WsEnvelope& e, const WallClock&) {
  return read_list_body<message::Summaries>(e, read_summaries);
}
PushMessage read_ladder_push(WsEnvelope& e, const WallClock&) {
  return read_list_body<message::Ladder>(e, read_ladder);
}
PushMessage read_time_and_sale_push(WsEnvelope& e, const WallClock&) {
  return read_list_body<message::TimeAndSales>(e, read_time_and_sales);
}
PushMessage read_instruments_push(WsEnvelope& e, const WallClock&) {
  return read_list_body<message::Instruments>(e, wire::read_instruments);
}

PushMessage read_locate_destinations(WsEnvelope& e, const WallClock&) {
  auto body = read_short_locate_destinations(body_of(e));
  if (!body)
    return body_failed(e, body.error());
  return PushMessage{message::LocateDestinations{std::move(body->destinationCodes)}};
}

PushMessage read_locate_orders(WsEnvelope& e, const WallClock& clock) {
  debug_raw_body(e);
  auto orders = read_short_locate_orders(body_of(e));
  if (!orders)
    return body_failed(e, orders.error());
  message::LocateOrders out;
  out.requests.reserve(orders->size());
  for (const ShortLocateOrderWire& o : *orders) {
    out.requests.push_back(to_short_locate_request(o, clock));
  }
  return PushMessage{std::move(out)};
}

PushMessage read_locate_update(WsEnvelope& e, const WallClock& clock) {
  debug_raw_body(e);
  auto body = read_short_locate_update(body_of(e));
  if (!body)
    return body_failed(e, body.error());
  auto request = to_short_locate_request(*body, clock);
  if (!request) {
    debug_line("[ws] Failed to convert {} body to ShortLocateRequest\n", e.type);
    return unhandled(e);
  }
  return PushMessage{message::LocateUpdate{std::move(*request)}};
}

PushMessage read_default_routes(WsEnvelope& e, const WallClock&) {
  auto routes = read_default_routes_body(body_of(e));
  if (!routes) {
    debug_line("[ws] Failed to parse VOZU_DEFAULT_BROKERAGE_ROUTING: {}\n",
               routes.error().message());
    return unhandled(e);
  }
  if (debug_enabled())
    debug_line("[ws] DEFAULT_ROUTES: {}\n", debug_form(*routes));
  return PushMessage{message::DefaultRoutes{std::move(*routes)}};
}

PushMessage read_user_settings(WsEnvelope& e, const WallClock&) {
  auto settings = read_user_settings_body(body_of(e));
  if (!settings) {
    debug_line("[ws] Failed to parse USER_SETTINGS: {}\n", settings.error().message());
    return unhandled(e);
  }
  debug_line("[ws] USER_SETTINGS: {} keys\n", settings->size());
  return PushMessage{message::UserSettings{std::move(*settings)}};
}

PushMessage read_message_push(WsEnvelope& e, const WallClock&) {
  auto rejections = scan_rejections(body_of(e));
  if (rejections.empty())
    return unhandled(e);
  return PushMessage{message::Rejections{std::move(rejections)}};
}

const std::unordered_map<std::string_view, Reader>& readers() {
  static const std::unordered_map<std::string_view, Reader> table = {
      {"ACCOUNTS", read_accounts},
      {"ACCOUNT_SWITCHED", read_account_switched},
      {"ACCOUNT_METRICS", read_metrics},
      {"ORDERS", read_orders_push},
      {"POSITIONS", read_positions_push},
      {"QUOTE", read_quote_push},
      {"TRADE", read_trade_push},
      {"SUMMARY", read_summary_push},
      {"SHORT_LOCATE_DESTINATIONS", read_locate_destinations},
      {"SHORT_LOCATE_ORDER", read_locate_orders},
      {"SHORT_LOCATE_UPDATE", read_locate_update},
      {"SHORT_LOCATE_QUOTE", read_locate_update},
      {"SHORT_LOCATE_STATUS", read_locate_update},
      {"SHORT_LOCATE_REQUEST", read_locate_update},
      {"INSTRUMENTS", read_instruments_push},
      {"VOZU_DEFAULT_BROKERAGE_ROUTING", read_default_routes},
      {"USER_SETTINGS", read_user_settings},
      {"LADDER", read_ladder_push},
      {"TIME_AND_SALE", read_time_and_sale_push},
      {"MESSAGE", read_message_push},
  };
  return table;
}

// One conversion per message kind. The message is spent: its records move
// into the events rather than being copied.
struct EventsOf {
  std::vector<BrokerEvent>& out;

  void operator()(message::Accounts& m) const { out.emplace_back(to_accounts_event(m.body)); }
  void operator()(message::AccountSwitched& m) const {
    out.emplace_back(event::AccountSwitched{std::move(m.account_id)});
  }
  void operator()(message::Metrics& m) const {
    out.emplace_back(event::MetricsUpdate{std::move(m.account_id), std::move(m.metrics)});
  }
  void operator()(message::Orders& m) const {
    out.emplace_back(event::Orders{std::move(m.account_id), std::move(m.orders)});
  }
  void operator()(message::Positions& m) const {
    out.emplace_back(event::Positions{std::move(m.account_id), std::move(m.positions)});
  }
  void operator()(message::Quotes& m) const { append_quote_events(m.items, out); }
  void operator()(message::Trades& m) const { append_trade_events(m.items, out); }
  void operator()(message::Summaries&) const {}
  void operator()(message::LocateDestinations& m) const {
    out.emplace_back(event::ShortLocateDestinations{std::move(m.codes)});
  }
  void operator()(message::LocateOrders& m) const {
    for (ShortLocateRequest& r : m.requests)
      out.emplace_back(event::ShortLocateUpdate{std::move(r)});
  }
  void operator()(message::LocateUpdate& m) const {
    out.emplace_back(event::ShortLocateUpdate{std::move(m.request)});
  }
  void operator()(message::Instruments& m) const {
    out.emplace_back(event::Instruments{std::move(m.instruments)});
  }
  void operator()(message::DefaultRoutes& m) const {
    out.emplace_back(event::DefaultRoutes{std::move(m.routes)});
  }
  void operator()(message::UserSettings& m) const {
    out.emplace_back(event::UserSettings{std::move(m.settings)});
  }
  void operator()(message::Ladder& m) const { append_depth_events(m.books, out); }
  void operator()(message::TimeAndSales& m) const { append_time_and_sale_events(m.symbols, out); }
  void operator()(message::Rejections& m) const {
    for (event::OrderRejection& r : m.rejections)
      out.emplace_back(std::move(r));
  }
  void operator()(message::Unhandled& m) const {
    if (debug_enabled()) {
      debug_line("[ws] Unhandled message type={} body={:.200}\n", m.type, compact(m.body.value()));
    }
  }
};

}  // namespace

PushMessage dispatch(WsEnvelope envelope, const WallClock& clock) {
  const auto& table = readers();
  auto it = table.find(envelope.type);
  if (it == table.end())
    return unhandled(envelope);
  return it->second(envelope, clock);
}

PushMessage dispatch(WsEnvelope envelope) {
  return dispatch(std::move(envelope), system_wall_clock());
}

message::Orders orders_message(std::string account, std::vector<Order> orders) {
  for (Order& order : orders)
    complete_order(order, account);
  return message::Orders{std::move(account), std::move(orders)};
}

void append_events(PushMessage&& message, std::vector<BrokerEvent>& out) {
  std::visit(EventsOf{out}, message.value);
}

void append_events(const PushMessage& message, std::vector<BrokerEvent>& out) {
  append_events(PushMessage(message), out);
}

}  // namespace corvane::dxtrade::push
