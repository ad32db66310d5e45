// Symbol search and instrument details of the Interactive Brokers back end.

#include <charconv>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/ibkr/ibkr_broker.h"
#include "core/ibkr/tws/wire.h"
#include "core/model/diagnostics.h"

namespace corvane::ibkr {

std::string security_type_name(std::string_view sec_type) {
  // The words the DXtrade platform uses for its instrument types, so a
  // lookup reads the same on both back ends.
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"STK", "STOCK"},         {"OPT", "OPTION"},      {"FUT", "FUTURE"}, {"IND", "INDEX"},
      {"FOP", "FUTURE_OPTION"}, {"CASH", "FOREX"},      {"BAG", "SPREAD"}, {"WAR", "WARRANT"},
      {"BOND", "BOND"},         {"CMDTY", "COMMODITY"}, {"NEWS", "NEWS"},  {"FUND", "FUND"},
      {"CRYPTO", "CRYPTO"},     {"CFD", "CFD"}};
  for (auto [code, name] : kNames) {
    if (code == sec_type) {
      return std::string(name);
    }
  }
  // A type TWS added since is still worth showing as TWS spells it.
  return std::string(sec_type);
}

namespace {

std::optional<std::string> non_empty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// The whole text as a number (a multiplier like "100" or "0.1").
std::optional<double> read_number(std::string_view text) {
  double value = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

Result<std::vector<SymbolSuggestion>> IbkrBroker::search_symbols(std::string_view query) {
  auto client = client_handle();
  if (!client) {
    return std::unexpected(client.error());
  }
  auto found = (*client)->matching_symbols(query);
  if (!found) {
    return std::unexpected(
        BrokerError::config(fmt::format("Symbol search failed: {}", found.error().message())));
  }
  std::vector<SymbolSuggestion> suggestions;
  for (const auto& d : *found) {
    SymbolSuggestion s;
    s.id = std::to_string(d.contract.con_id);
    s.name = d.contract.symbol;
    s.description = non_empty(d.description);
    s.type = non_empty(security_type_name(d.contract.sec_type));
    // A search result names its listing in the primary exchange (the
    // exchange is a routing choice it leaves empty). Kept when both are
    // empty: the view shows "--" then.
    s.exchange = d.contract.exchange.empty() ? d.contract.primary_exchange : d.contract.exchange;
    suggestions.push_back(std::move(s));
  }
  return suggestions;
}

Result<Instrument> IbkrBroker::instrument_info(std::string_view symbol) {
  auto client = client_handle();
  if (!client) {
    return std::unexpected(client.error());
  }
  auto details = (*client)->contract_details(tws::Contract::stock(std::string(symbol)));
  if (!details) {
    return std::unexpected(
        BrokerError::config(fmt::format("Contract details failed: {}", details.error().message())));
  }
  if (details->empty()) {
    return std::unexpected(BrokerError::not_found(fmt::format("No contract found for {}", symbol)));
  }
  const auto& d = details->front();
  Instrument instrument;
  instrument.id = std::to_string(d.contract.con_id);
  instrument.symbol = d.contract.symbol;
  // Contract details carry no description of their own; the long name says it.
  instrument.description = non_empty(d.long_name);
  instrument.type = non_empty(security_type_name(d.contract.sec_type));
  instrument.currency = d.contract.currency;
  if (d.min_tick && *d.min_tick > 0) {
    instrument.priceIncrement = d.min_tick;
  }
  instrument.multiplier = read_number(d.contract.multiplier);
  if (auto hours = d.trading_hours_entries(); !hours.empty()) {
    instrument.tradingHours = fmt::format("{}", fmt::join(hours, "; "));
  }
  // The borrow status comes from the shortable ticks; an instrument whose
  // ticks did not come (or were refused) simply has none.
  auto shortable = read_shortable(**client, std::string(symbol), shared_->shortable_wait);
  if (!shortable) {
    shared_->diagnostics->problem(Log::Ibkr, "shortable ticks for {} failed: {}\n", symbol,
                                  shortable.error().message());
  } else {
    std::map<std::string, std::string> fields;
    if (shortable->value) {
      fields[std::string(kShortableKey)] = tws::format_double(*shortable->value);
    }
    if (shortable->shares) {
      fields[std::string(kShortableSharesKey)] = tws::format_decimal(*shortable->shares);
    }
    if (!fields.empty()) {
      instrument.additionalFields = std::move(fields);
    }
  }
  return instrument;
}

}  // namespace corvane::ibkr
