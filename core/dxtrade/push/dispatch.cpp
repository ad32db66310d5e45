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
#include "core/model/diagnostics.h"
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
PushMessage body_failed(WsEnvelope& e, const BrokerError& error, const Diagnostics& diag) {
  diag.debug(Log::Ws, "Failed to parse {} body: {}\n", e.type, error.message());
  return unhandled(e);
}

void debug_raw_body(const WsEnvelope& e, const Diagnostics& diag) {
  if (diag.debug_on())
    diag.debug(Log::Ws, "{} raw body: {}\n", e.type, compact(body_of(e)));
}

// Bodies that are a list of records, read whole, wrapped into their kind.
template <typename Kind, typename Reader>
PushMessage read_list_body(WsEnvelope& e, Reader read, const Diagnostics& diag) {
  auto items = read(body_of(e));
  if (!items)
    return body_failed(e, items.error(), diag);
  return PushMessage{Kind{std::move(*items)}};
}

// One reader per message type.
using Reader = PushMessage (*)(WsEnvelope&, const WallClock&, const Diagnostics&);

PushMessage read_accounts(WsEnvelope& e, const WallClock&, const Diagnostics& diag) {
  auto body = read_accounts_body(body_of(e));
  if (!body)
    return body_failed(e, body.error(), diag);
  return PushMessage{message::Accounts{std::move(*body)}};
}

PushMessage read_account_switched(WsEnvelope& e, const WallClock&, const Diagnostics& diag) {
  std::string account = switched_account_text(body_of(e));
  diag.debug(Log::Ws, "ACCOUNT_SWITCHED to {}\n", account);
  return PushMessage{message::AccountSwitched{std::move(account)}};
}

PushMessage read_metrics(WsEnvelope& e, const WallClock&, const Diagnostics& diag) {
  auto metrics = read_account_metrics_body(body_of(e));
  if (!metrics)
    return body_failed(e, metrics.error(), diag);
  if (!*metrics)
    return unhandled(e);
  return PushMessage{message::Metrics{e.account_text(), std::move(**metrics)}};
}

PushMessage read_orders_push(WsEnvelope& e, const WallClock&, const Diagnostics& diag) {
  debug_raw_body(e, diag);
  auto orders = wire::read_orders(body_of(e));
  if (!orders)
    return body_failed(e, orders.error(), diag);
  return PushMessage{orders_message(e.account_text(), std::move(*orders))};
}

PushMessage read_positions_push(WsEnvelope& e, const WallClock&, const Diagnostics& diag) {
  debug_raw_body(e, diag);
  auto positions = wire::read_positions(body_of(e));
  if (!positions)
    return body_failed(e, positions.error(), diag);
  return PushMessage{message::Positions{e.account_text(), std::move(*positions)}};
}

PushMessage read_quote_push(WsEnvelope& e, const WallClock&, const Diagnostics& diag) {
  return read_list_body<message::Quotes>(e, read_quotes, diag);
}
PushMessage read_trade_push(WsEnvelope& e, const WallClock&, const Diagnostics& diag) {
  return read_list_body<message::Trades>(e, read_trades, diag);
}
PushMessage read_summary_push(WsEnvelope& e, const WallClock&, const Diagnostics& diag) {
  return read_list_body<message::Summaries>(e, read_summaries, diag);
}
PushMessage read_ladder_push(WsEnvelope& e, const WallClock&, const Diagnostics& diag) {
  return read_list_body<message::Ladder>(e, read_ladder, diag);
}
PushMessage read_time_and_sale_push(WsEnvelope& e, const WallClock&, const Diagnostics& diag) {
  return read_list_body<message::TimeAndSales>(e, read_time_and_sales, diag);
}
PushMessage read_instruments_push(WsEnvelope& e, const WallClock&, const Diagnostics& diag) {
  return read_list_body<message::Instruments>(e, wire::read_instruments, diag);
}

PushMessage read_locate_destinations(WsEnvelope& e, const WallClock&, const Diagnostics& diag) {
  auto body = read_short_locate_destinations(body_of(e));
  if (!body)
    return body_failed(e, body.error(), diag);
  return PushMessage{message::LocateDestinations{std::move(body->destinationCodes)}};
}

PushMessage read_locate_orders(WsEnvelope& e, const WallClock& clock, const Diagnostics& diag) {
  debug_raw_body(e, diag);
  auto orders = read_short_locate_orders(body_of(e));
  if (!orders)
    return body_failed(e, orders.error(), diag);
  message::LocateOrders out;
  out.requests.reserve(orders->size());
  for (const ShortLocateOrderWire& o : *orders) {
    out.requests.push_back(to_short_locate_request(o, clock));
  }
  return PushMessage{std::move(out)};
}

PushMessage read_locate_update(WsEnvelope& e, const WallClock& clock, const Diagnostics& diag) {
  debug_raw_body(e, diag);
  auto body = read_short_locate_update(body_of(e));
  if (!body)
    return body_failed(e, body.error(), diag);
  auto request = to_short_locate_request(*body, clock);
  if (!request) {
    diag.debug(Log::Ws, "Failed to convert {} body to ShortLocateRequest\n", e.type);
    return unhandled(e);
  }
  return PushMessage{message::LocateUpdate{std::move(*request)}};
}

PushMessage read_default_routes(WsEnvelope& e, const WallClock&, const Diagnostics& diag) {
  auto routes = read_default_routes_body(body_of(e));
  if (!routes) {
    diag.debug(Log::Ws, "Failed to parse VOZU_DEFAULT_BROKERAGE_ROUTING: {}\n",
               routes.error().message());
    return unhandled(e);
  }
  if (diag.debug_on())
    diag.debug(Log::Ws, "DEFAULT_ROUTES: {}\n", debug_form(*routes));
  return PushMessage{message::DefaultRoutes{std::move(*routes)}};
}

PushMessage read_user_settings(WsEnvelope& e, const WallClock&, const Diagnostics& diag) {
  auto settings = read_user_settings_body(body_of(e));
  if (!settings) {
    diag.debug(Log::Ws, "Failed to parse USER_SETTINGS: {}\n", settings.error().message());
    return unhandled(e);
  }
  diag.debug(Log::Ws, "USER_SETTINGS: {} keys\n", settings->size());
  return PushMessage{message::UserSettings{std::move(*settings)}};
}

PushMessage read_message_push(WsEnvelope& e, const WallClock&, const Diagnostics& diag) {
  auto rejections = scan_rejections(body_of(e), diag);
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
  const Diagnostics& diag;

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
    if (diag.debug_on())
      diag.debug(Log::Ws, "Unhandled message type={} body={:.200}\n", m.type, compact(m.body.value()));
  }
};

}  // namespace

PushMessage dispatch(WsEnvelope envelope, const WallClock& clock, const Diagnostics& diag) {
  const auto& table = readers();
  auto it = table.find(envelope.type);
  if (it == table.end())
    return unhandled(envelope);
  return it->second(envelope, clock, diag);
}

PushMessage dispatch(WsEnvelope envelope, const Diagnostics& diag) {
  return dispatch(std::move(envelope), system_wall_clock(), diag);
}

message::Orders orders_message(std::string account, std::vector<Order> orders) {
  for (Order& order : orders)
    complete_order(order, account);
  return message::Orders{std::move(account), std::move(orders)};
}

void append_events(PushMessage&& message, std::vector<BrokerEvent>& out, const Diagnostics& diag) {
  std::visit(EventsOf{out, diag}, message.value);
}

void append_events(const PushMessage& message, std::vector<BrokerEvent>& out,
                   const Diagnostics& diag) {
  append_events(PushMessage(message), out, diag);
}

}  // namespace corvane::dxtrade::push
