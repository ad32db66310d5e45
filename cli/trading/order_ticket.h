#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.h"
#include "core/model/broker.h"

// An order as the command line asks for it, and what is judged of it before
// anything is sent: its type, its value and the [risk] limits. Pure, so
// every rule can be tried on its own: a wrong "within the limits" costs money.
namespace corvane::cli {

// The market as the preview saw it; each price unset when none arrived.
struct MarketView {
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> last;
};

// "MARKET" without a price, "LIMIT" with a limit, "STOP_MARKET" with a
// stop, "STOP_LIMIT" with both.
std::string order_type_for(const std::optional<double>& limit, const std::optional<double>& stop);

// The price the order's value is reckoned at: its limit price, else its
// stop price, else (a market order) the last price.
std::optional<double> reckoning_price(const OrderRequest& order, const MarketView& market);

// Quantity x the reckoning price; unset without a price.
std::optional<double> notional(const OrderRequest& order, const MarketView& market);

// A limit the order does not keep: the limit's key in [risk] and the line
// that tells the trader (ending with a line feed).
struct LimitRefusal {
  std::string key;
  std::string line;
};

// Every [risk] limit the order breaks, in the order of the table. A limit
// that needs a price no quote gave refuses too: a limit that cannot be
// checked is not kept. `position` is the account's signed position in the
// symbol before the order (0 when none).
std::vector<LimitRefusal> limit_refusals(const RiskConfig& risk, const OrderRequest& order,
                                         const MarketView& market, double position);

// What makes two orders the same for the never-twice rule: account,
// symbol, side, quantity, type and prices. One line of text.
std::string order_identity(std::string_view account, const OrderRequest& order);

}  // namespace corvane::cli
