#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dxtrade/dxtrade_broker.h"
#include "core/model/error.h"
#include "core/model/records.h"

// Symbol search, instrument details and the market-data subscriptions.
// Each blocks for one or two HTTP requests.
namespace corvane::dxtrade {

// Search failures are `Http`; an unreadable answer is `Io` "Failed to read
// JSON: {}".
[[nodiscard]] Result<std::vector<SymbolSuggestion>> search_symbols(const DxTradeBroker& broker,
                                                                   std::string_view query);
[[nodiscard]] Result<Instrument> instrument_info(const DxTradeBroker& broker,
                                                 std::string_view symbol);

// The subscriptions never fail: what the server answered shows only in the
// debug lines, and a subscription it did not take as missing push data.
void subscribe_quotes(const DxTradeBroker& broker, std::span<const std::string> symbols);
// The quote stream of `symbols` stops; the instrument subscription stays.
void unsubscribe_quotes(const DxTradeBroker& broker, std::span<const std::string> symbols);
void subscribe_depth(const DxTradeBroker& broker, std::span<const std::string> symbols,
                     std::span<const std::string> symbols_to_remove);
void subscribe_time_and_sales(const DxTradeBroker& broker, std::span<const std::string> symbols,
                              std::span<const std::string> symbols_to_remove);

}  // namespace corvane::dxtrade
