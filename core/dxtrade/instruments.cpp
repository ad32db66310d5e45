/*
 * Turns symbol lookups and subscription changes into web calls made through the broker passed in.
 * The two lookups send a GET and then check transport, status, JSON and record shape in turn,
 * handing back the first failure as an error value. The subscription functions build a JSON body
 * of symbols to add and remove and share one sender, which logs the outcome and returns nothing.
 * No list of subscribed symbols is kept here, so the caller must name the ones to drop.
 */
#include "core/dxtrade/instruments.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/dxtrade/auth.h"
#include "core/dxtrade/rest.h"
#include "core/dxtrade/wire/records_wire.h"
#include "core/dxtrade/wire/suggest_wire.h"
#include "core/model/diagnostics.h"

namespace corvane::dxtrade {

namespace {

using nlohmann::json;

// A reader's failure on a body that parsed is an unreadable body too.
BrokerError unreadable(const BrokerError& error) {
  return BrokerError::io(fmt::format("Failed to read JSON: {}", error.message()));
}

// Starts from an explicit array so that an empty span is sent as [] and not as null, which is what
// a default json value would become.
json symbol_list(std::span<const std::string> symbols) {
  json list = json::array();
  for (const std::string& s : symbols)
    list.push_back(s);
  return list;
}

// ORDER before COMPOSITE_REGIONAL for every symbol, in argument order.
json depth_list(std::span<const std::string> symbols) {
  // Two entries per symbol: ["A", "B"] gives A/ORDER, A/COMPOSITE_REGIONAL, B/ORDER,
  // B/COMPOSITE_REGIONAL. An empty span gives [].
  json list = json::array();
  for (const std::string& s : symbols) {
    list.push_back(json{{"modelFilter", "ORDER"}, {"symbol", s}});
    list.push_back(json{{"modelFilter", "COMPOSITE_REGIONAL"}, {"symbol", s}});
  }
  return list;
}

// One subscription PUT with its three debug lines; `category` and `what`
// name them ("[quotes] PUT", "[quotes] marketdata subscribe response: ...").
void put_subscription(const DxTradeBroker& broker, Log category, std::string_view what,
                      std::string_view path, const json& body) {
  const Diagnostics& diag = broker.diagnostics();
  // Dumped once, so the logged body is exactly the text that is sent.
  const std::string text = body.dump();
  diag.debug(category, "PUT {}{} body={}\n", broker.base_url(), path, text);
  auto answer = xhr_reported_text(broker, "PUT", path, text);
  if (answer) {
    // At most 500 characters of the answer are logged, which keeps a long one from flooding the
    // output.
    diag.debug(category, "{}subscribe response: {:.500}\n", what, *answer);
  } else {
    diag.debug(category, "{}subscribe failed: {}\n", what, answer.error().message());
  }
}

}  // namespace

Result<std::vector<SymbolSuggestion>> search_symbols(const DxTradeBroker& broker,
                                                     std::string_view query) {
  // The query is percent-encoded, so "S&P" travels as "S%26P" and its "&" cannot start a new
  // parameter.
  auto body = xhr_text(broker, "GET",
                       fmt::format("/api/suggest/multiasset?text={}&instrumentTypes=STOCK"
                                   "&instrumentTypes=ETF&groupBy=NONE",
                                   query_value(query)));
  if (!body)
    return std::unexpected(body.error());
  auto parsed = parse_json_body(*body);
  if (!parsed)
    return std::unexpected(parsed.error());
  auto suggestions = wire::read_suggest_response(*parsed);
  if (!suggestions)
    return std::unexpected(unreadable(suggestions.error()));
  return suggestions;
}

Result<Instrument> instrument_info(const DxTradeBroker& broker, std::string_view symbol) {
  // The whole response is taken here, not just its text, because the status has to be told apart
  // below.
  auto response = xhr_call(
      broker, "GET",
      fmt::format("/api/instruments/info?symbol={}&timezoneOffset=-300&withExDividends=true",
                  query_value(symbol)));
  if (!response)
    return std::unexpected(response.error());
  // The platform answers a symbol it does not know with 404.
  if (response->status == 404) {
    // Must come before the general status check: 404 is also an error status and would otherwise
    // come back as a plain HTTP error instead of not_found.
    return std::unexpected(BrokerError::not_found(
        fmt::format("no instrument {} ({})", symbol, to_http_error(*response).message())));
  }
  if (response->is_error_status())
    return std::unexpected(to_http_error(*response));
  // Tested before parsing, since the body is empty when body_error is set and the parser would
  // hide the real reason behind a JSON error.
  if (response->body_error)
    return std::unexpected(BrokerError::io(*response->body_error));
  auto parsed = parse_json_body(response->body);
  if (!parsed)
    return std::unexpected(parsed.error());
  auto instrument = wire::read_instrument(*parsed);
  if (!instrument)
    return std::unexpected(unreadable(instrument.error()));
  return instrument;
}

void subscribe_quotes(const DxTradeBroker& broker, std::span<const std::string> symbols) {
  // Two PUTs in a fixed order, instruments first and then market data. The second goes out even if
  // the first failed, as neither reports back.
  put_subscription(broker, Log::Instruments, "", "/api/instruments/subscribeInstrumentSymbols",
                   json{{"instruments", symbol_list(symbols)}});
  put_subscription(
      broker, Log::Quotes, "marketdata ", "/api/marketdata",
      json{{"symbolsToAdd", symbol_list(symbols)}, {"symbolsToRemove", json::array()}});
}

void unsubscribe_quotes(const DxTradeBroker& broker, std::span<const std::string> symbols) {
  put_subscription(
      broker, Log::Quotes, "marketdata ", "/api/marketdata",
      json{{"symbolsToAdd", json::array()}, {"symbolsToRemove", symbol_list(symbols)}});
}

void subscribe_depth(const DxTradeBroker& broker, std::span<const std::string> symbols,
                     std::span<const std::string> symbols_to_remove) {
  // Removal goes through depth_list as well, so both model filters added for a symbol are named
  // again when it is dropped. One symbol added and one removed make two entries in each list.
  put_subscription(broker, Log::Depth, "marketdepth ", "/api/marketdepth",
                   json{{"symbolsToAdd", depth_list(symbols)},
                        {"symbolsToRemove", depth_list(symbols_to_remove)}});
}

void subscribe_time_and_sales(const DxTradeBroker& broker, std::span<const std::string> symbols,
                              std::span<const std::string> symbols_to_remove) {
  // Additions and removals travel in one PUT; either span may be empty and is then sent as [].
  put_subscription(broker, Log::Tas, "timeandsale ", "/api/timeandsale",
                   json{{"symbolsToAdd", symbol_list(symbols)},
                        {"symbolsToRemove", symbol_list(symbols_to_remove)}});
}

}  // namespace corvane::dxtrade
