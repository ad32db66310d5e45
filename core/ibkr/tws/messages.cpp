/*
 * Fills in a US stock contract, sorts notice codes into status news and failures, and cuts a
 * trading-hours string into sessions.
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

// For "A;;B;" this keeps A, skips the empty item, keeps B and stops when nothing is left after the
// last separator.
std::vector<std::string> ContractDetails::trading_hours_entries() const {
  std::vector<std::string> entries;
  std::string_view text = trading_hours;
  while (!text.empty()) {
    std::size_t semi = text.find(';');
    // With no ';' left, semi is npos and substr takes the whole rest.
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
