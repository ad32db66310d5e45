/*
 * Builds and classifies a few TWS message values: the default stock contract, the split between
 * status notices and failures, the renumbering of delayed ticks, and the sessions of a
 * trading-hours text. The functions share no state. The router relies on the notice test to decide
 * whether an error notice ends a request or lets it go on.
 */
#include "core/ibkr/tws/messages.h"

#include <string_view>

namespace corvane::tws {

Contract Contract::stock(std::string symbol) {
  Contract c;
  c.symbol = std::move(symbol);
  c.sec_type = "STK";
  c.exchange = "SMART";
  c.currency = "USD";
  return c;
}

bool is_informational(int code) noexcept {
  // 2100-2169: IB's warning range (farm connection OK/broken/inactive, ...);
  // 1100-1102: connectivity lost/restored; 399: order warning, the order
  // proceeds; 10167: delayed market data shown.
  return (code >= 2100 && code <= 2169) || (code >= 1100 && code <= 1102) || code == 399 ||
         code == 10167;
}

std::pair<int, bool> live_tick_type(int tick_type) noexcept {
  switch (tick_type) {
    case 66: return {tick::kBid, true};
    case 67: return {tick::kAsk, true};
    case 68: return {tick::kLast, true};
    case 69: return {tick::kBidSize, true};
    case 70: return {tick::kAskSize, true};
    case 71: return {tick::kLastSize, true};
    case 72: return {tick::kHigh, true};
    case 73: return {tick::kLow, true};
    case 74: return {tick::kVolume, true};
    case 75: return {tick::kClose, true};
    case 76: return {tick::kOpen, true};
    case tick::kDelayedLastTimestamp: return {tick::kLastTimestamp, true};
    default: return {tick_type, false};
  }
}

// Walks a view over `trading_hours` and copies each session out, so the result outlives this
// object. Empty pieces are skipped: "A;;B;" gives "A" and "B", and an empty text gives an empty
// vector.
std::vector<std::string> ContractDetails::trading_hours_entries() const {
  std::vector<std::string> entries;
  std::string_view text = trading_hours;
  while (!text.empty()) {
    std::size_t semi = text.find(';');
    std::string_view item = text.substr(0, semi);
    if (!item.empty()) {
      entries.emplace_back(item);
    }
    if (semi == std::string_view::npos) {
      break;
    }
    text.remove_prefix(semi + 1);
  }
  return entries;
}

}  // namespace corvane::tws
