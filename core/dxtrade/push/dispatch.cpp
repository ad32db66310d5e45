/*
 * Turns one pushed message into broker events. `dispatch` looks the envelope's type up in a table
 * of readers; the reader found there parses the body into wire records, converts them and appends
 * the result to `out`. Each reader finishes its parsing and checks before the first append, so a
 * message that is handed back leaves `out` as it was. A message that cannot be used gives up its
 * type and body to an `Unhandled`, which the caller may print later through `show_unhandled`.
 */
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
#include "core/model/debug_form.h"
#include "core/model/diagnostics.h"

namespace corvane::dxtrade::push {

namespace {

using nlohmann::json;

// One line of JSON for the log. The `replace` handler matters: with the library's default, a
// string holding invalid UTF-8 would make `dump` throw, and a debug line would then break the
// reading of the message.
std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Refers into the envelope, so it must not be used after `unhandled` has moved the body out. A
// message without a body gives JSON null here, which the reader has to judge like any other value.
const json& body_of(const WsEnvelope& e) { return e.body.value(); }

// A message read into its events.
constexpr std::nullopt_t kUsed = std::nullopt;

// Empties the envelope: `e.type` and `e.body` are moved from, so a reader calls this last and
// returns the result at once.
Unhandled unhandled(WsEnvelope& e) { return Unhandled{std::move(e.type), std::move(e.body)}; }

// The usual failure: "[ws] Failed to parse {type} body: {error}".
Unhandled body_failed(WsEnvelope& e, const BrokerError& error, const Diagnostics& diag) {
  // Logged before `unhandled`, which moves `e.type` away; in the other order the line would lose
  // its type.
  diag.debug(Log::Ws, "Failed to parse {} body: {}\n", e.type, error.message());
  return unhandled(e);
}

// The switch is tested here as well because `compact` would otherwise serialise the whole body
// just to build an argument for a line nobody sees.
void debug_raw_body(const WsEnvelope& e, const Diagnostics& diag) {
  if (diag.debug_on())
    diag.debug(Log::Ws, "{} raw body: {}\n", e.type, compact(body_of(e)));
}

// Bodies that are a list of records, read whole, then turned into events.
template <typename Reader, typename Convert>
Outcome read_list_body(WsEnvelope& e, std::vector<BrokerEvent>& out, Reader read, Convert convert,
                       const Diagnostics& diag) {
  auto items = read(body_of(e));
  if (!items)
    return body_failed(e, items.error(), diag);
  // Reached when the whole list has been read, so one bad record cannot leave half a message in
  // `out`. An empty list still counts as used.
  convert(std::move(*items), out);
  return kUsed;
}

// Bodies whose list becomes one event of kind `Event`.
template <typename Event>
auto one_event() {
  // Takes the list by value, so the records moved in by `read_list_body` end up in the event
  // without a copy. An empty list still gives one event, unlike the per-record converters, which
  // then append nothing.
  return
      [](auto items, std::vector<BrokerEvent>& out) { out.emplace_back(Event{std::move(items)}); };
}

// One reader per message type: appends the message's events, or gives the
// message back when it could not use it.
using Reader = Outcome (*)(WsEnvelope&, const WallClock&, std::vector<BrokerEvent>&,
                          const Diagnostics&);

Outcome read_accounts(WsEnvelope& e, const WallClock&, std::vector<BrokerEvent>& out,
                      const Diagnostics& diag) {
  auto body = read_accounts_body(body_of(e));
  if (!body)
    return body_failed(e, body.error(), diag);
  out.emplace_back(to_accounts_event(*body));
  return kUsed;
}

Outcome read_account_switched(WsEnvelope& e, const WallClock&, std::vector<BrokerEvent>& out,
                              const Diagnostics& diag) {
  // There is no failure branch: whatever text comes back, even an empty one, becomes the event.
  // The debug line has to come before the text is moved into it.
  std::string account = switched_account_text(body_of(e));
  diag.debug(Log::Ws, "ACCOUNT_SWITCHED to {}\n", account);
  out.emplace_back(event::AccountSwitched{std::move(account)});
  return kUsed;
}

Outcome read_metrics(WsEnvelope& e, const WallClock&, std::vector<BrokerEvent>& out,
                     const Diagnostics& diag) {
  auto metrics = read_account_metrics_body(body_of(e));
  if (!metrics)
    return body_failed(e, metrics.error(), diag);
  // Two levels of emptiness: the outer result says whether the body could be read, the inner one
  // whether it held metrics. A readable body without metrics goes back as unhandled, with no parse
  // failure logged.
  if (!*metrics)
    return unhandled(e);
  out.emplace_back(event::MetricsUpdate{e.account_text(), std::move(**metrics)});
  return kUsed;
}

Outcome read_orders_push(WsEnvelope& e, const WallClock&, std::vector<BrokerEvent>& out,
                         const Diagnostics& diag) {
  debug_raw_body(e, diag);
  auto orders = wire::read_orders(body_of(e));
  if (!orders)
    return body_failed(e, orders.error(), diag);
  out.emplace_back(orders_event(e.account_text(), std::move(*orders)));
  return kUsed;
}

Outcome read_positions_push(WsEnvelope& e, const WallClock&, std::vector<BrokerEvent>& out,
                            const Diagnostics& diag) {
  debug_raw_body(e, diag);
  auto positions = wire::read_positions(body_of(e));
  if (!positions)
    return body_failed(e, positions.error(), diag);
  out.emplace_back(event::Positions{e.account_text(), std::move(*positions)});
  return kUsed;
}

Outcome read_quote_push(WsEnvelope& e, const WallClock&, std::vector<BrokerEvent>& out,
                        const Diagnostics& diag) {
  return read_list_body(e, out, read_quotes, append_quote_events, diag);
}
Outcome read_trade_push(WsEnvelope& e, const WallClock&, std::vector<BrokerEvent>& out,
                        const Diagnostics& diag) {
  return read_list_body(e, out, read_trades, append_trade_events, diag);
}
// Read for its shape only: a summary gives no event.
Outcome read_summary_push(WsEnvelope& e, const WallClock&, std::vector<BrokerEvent>& out,
                          const Diagnostics& diag) {
  // The converter does nothing, so a good body is used up silently, while a malformed one is still
  // logged and handed back.
  return read_list_body(e, out, read_summaries, [](const auto&, auto&) {}, diag);
}
Outcome read_ladder_push(WsEnvelope& e, const WallClock&, std::vector<BrokerEvent>& out,
                         const Diagnostics& diag) {
  return read_list_body(e, out, read_ladder, append_depth_events, diag);
}
Outcome read_time_and_sale_push(WsEnvelope& e, const WallClock&, std::vector<BrokerEvent>& out,
                                const Diagnostics& diag) {
  return read_list_body(e, out, read_time_and_sales, append_time_and_sale_events, diag);
}
Outcome read_instruments_push(WsEnvelope& e, const WallClock&, std::vector<BrokerEvent>& out,
                              const Diagnostics& diag) {
  return read_list_body(e, out, wire::read_instruments, one_event<event::Instruments>(), diag);
}

Outcome read_locate_destinations(WsEnvelope& e, const WallClock&, std::vector<BrokerEvent>& out,
                                 const Diagnostics& diag) {
  auto body = read_short_locate_destinations(body_of(e));
  if (!body)
    return body_failed(e, body.error(), diag);
  out.emplace_back(event::ShortLocateDestinations{std::move(body->destinationCodes)});
  return kUsed;
}

Outcome read_locate_orders(WsEnvelope& e, const WallClock& clock, std::vector<BrokerEvent>& out,
                           const Diagnostics& diag) {
  debug_raw_body(e, diag);
  auto orders = read_short_locate_orders(body_of(e));
  if (!orders)
    return body_failed(e, orders.error(), diag);
  // One event per record, in list order; a list of three orders appends three updates, and an
  // empty list appends none but still counts as read.
  for (const ShortLocateOrderWire& o : *orders)
    out.emplace_back(event::ShortLocateUpdate{to_short_locate_request(o, clock)});
  return kUsed;
}

// Can fail at two points: the body may not have the expected shape, or a well-formed body may not
// convert to a request. Both hand the message back, each with its own debug line. Four message
// types in the table share this reader.
Outcome read_locate_update(WsEnvelope& e, const WallClock& clock, std::vector<BrokerEvent>& out,
                           const Diagnostics& diag) {
  debug_raw_body(e, diag);
  auto body = read_short_locate_update(body_of(e));
  if (!body)
    return body_failed(e, body.error(), diag);
  auto request = to_short_locate_request(*body, clock);
  if (!request) {
    diag.debug(Log::Ws, "Failed to convert {} body to ShortLocateRequest\n", e.type);
    return unhandled(e);
  }
  out.emplace_back(event::ShortLocateUpdate{std::move(*request)});
  return kUsed;
}

Outcome read_default_routes(WsEnvelope& e, const WallClock&, std::vector<BrokerEvent>& out,
                            const Diagnostics& diag) {
  auto routes = read_default_routes_body(body_of(e));
  if (!routes) {
    diag.debug(Log::Ws, "Failed to parse VOZU_DEFAULT_BROKERAGE_ROUTING: {}\n",
               routes.error().message());
    return unhandled(e);
  }
  // Guarded because `debug_form` builds its text before `debug` is called.
  if (diag.debug_on())
    diag.debug(Log::Ws, "DEFAULT_ROUTES: {}\n", debug_form(*routes));
  out.emplace_back(event::DefaultRoutes{std::move(*routes)});
  return kUsed;
}

Outcome read_user_settings(WsEnvelope& e, const WallClock&, std::vector<BrokerEvent>& out,
                           const Diagnostics& diag) {
  auto settings = read_user_settings_body(body_of(e));
  if (!settings) {
    diag.debug(Log::Ws, "Failed to parse USER_SETTINGS: {}\n", settings.error().message());
    return unhandled(e);
  }
  // Logs the number of settings and not their contents. The size is taken here because the next
  // statement moves the settings into the event.
  diag.debug(Log::Ws, "USER_SETTINGS: {} keys\n", settings->size());
  out.emplace_back(event::UserSettings{std::move(*settings)});
  return kUsed;
}

Outcome read_message_push(WsEnvelope& e, const WallClock&, std::vector<BrokerEvent>& out,
                          const Diagnostics& diag) {
  // Order rejections are all that is taken from a MESSAGE push. When the scan finds none, the
  // message goes back as unhandled so that its text can still be shown in the debug output.
  auto rejections = scan_rejections(body_of(e), diag);
  if (rejections.empty())
    return unhandled(e);
  for (event::OrderRejection& r : rejections)
    out.emplace_back(std::move(r));
  return kUsed;
}

// Built once, on the first call, and read-only afterwards, so threads can share it. The
// `string_view` keys are sound because they point at string literals; a key made from a temporary
// string would dangle. A new message type needs an entry here, or `dispatch` hands it back as
// unknown.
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

}  // namespace

// Takes the envelope by value because the readers move parts out of it, either into events or into
// the `Unhandled` they return.
Outcome dispatch(WsEnvelope envelope, const WallClock& clock, std::vector<BrokerEvent>& out,
                 const Diagnostics& diag) {
  const auto& table = readers();
  auto it = table.find(envelope.type);
  // No debug line is written for an unknown type at this point; the caller decides whether and
  // when to show it.
  if (it == table.end())
    return unhandled(envelope);
  return it->second(envelope, clock, out, diag);
}

Outcome dispatch(WsEnvelope envelope, std::vector<BrokerEvent>& out, const Diagnostics& diag) {
  return dispatch(std::move(envelope), system_wall_clock(), out, diag);
}

// Prints at most the first 200 characters of the body, though the whole body is serialised first,
// hence the test of the debug switch.
void show_unhandled(const Unhandled& message, const Diagnostics& diag) {
  if (diag.debug_on()) {
    diag.debug(Log::Ws, "Unhandled message type={} body={:.200}\n", message.type,
               compact(message.body.value()));
  }
}

// Shared by `read_orders_push` and the fast reader, so both ways give the same event. The loop
// must finish before the return, since completing an order needs the account text that is then
// moved into the event.
event::Orders orders_event(std::string account, std::vector<Order> orders) {
  for (Order& order : orders)
    complete_order(order, account);
  return event::Orders{std::move(account), std::move(orders)};
}

}  // namespace corvane::dxtrade::push
