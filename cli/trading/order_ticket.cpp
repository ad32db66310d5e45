/*
 * Derives an order's type from its prices, values the order, lists the risk limits it breaks and
 * builds the text that identifies it. reckoning_price feeds notional, which feeds the value limit
 * in limit_refusals. The functions keep no state and send nothing; callers bring the market prices
 * and the position.
 */
#include "cli/trading/order_ticket.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "cli/columns.h"
#include "core/util/float_text.h"

namespace corvane::cli {

namespace {

bool has_limit_price(const OrderRequest& order) {
  return order.order_type == "LIMIT" || order.order_type == "STOP_LIMIT";
}

std::string amount(double value) { return display_float_text(value); }

}  // namespace

std::string order_type_for(const std::optional<double>& limit, const std::optional<double>& stop) {
  if (limit && stop)
    return "STOP_LIMIT";
  if (limit)
    return "LIMIT";
  if (stop)
    return "STOP_MARKET";
  return "MARKET";
}

// A stop-limit order is valued at its limit: with stop 100 and limit 101 the answer is 101. An
// order whose own price is missing falls through to the last price, which may be unset too.
std::optional<double> reckoning_price(const OrderRequest& order, const MarketView& market) {
  if (has_limit_price(order) && order.limit_price)
    return order.limit_price;
  if (order.order_type == "STOP_MARKET" && order.stop_price)
    return order.stop_price;
  return market.last;
}

std::optional<double> notional(const OrderRequest& order, const MarketView& market) {
  auto price = reckoning_price(order, market);
  if (!price)
    return std::nullopt;
  return std::fabs(order.quantity) * *price;
}

std::vector<LimitRefusal> limit_refusals(const RiskConfig& risk, const OrderRequest& order,
                                         const MarketView& market, double position) {
  std::vector<LimitRefusal> refused;
  // The sign is dropped, so a negative quantity cannot slip under the limits below.
  const double quantity = std::fabs(order.quantity);
  // An order exactly at the limit passes; only a larger one is refused.
  if (risk.max_order_quantity && quantity > *risk.max_order_quantity) {
    refused.push_back({"max_order_quantity",
                       fmt::format("Refused by max_order_quantity: {} shares is above the limit "
                                   "of {}.\n",
                                   amount(quantity), amount(*risk.max_order_quantity))});
  }
  if (risk.max_order_value) {
    // The value is unset when no price is known, and the else branch then refuses. For example,
    // 100 shares at a limit of 150.26 are worth 15026.00, which a limit of 15000 refuses.
    if (auto value = notional(order, market)) {
      if (*value > *risk.max_order_value) {
        refused.push_back(
            {"max_order_value",
             fmt::format("Refused by max_order_value: the order is worth {} (at {}), above the "
                         "limit of {}.\n",
                         fixed(*value, 2), amount(*reckoning_price(order, market)),
                         fixed(*risk.max_order_value, 2))});
      }
    } else {
      refused.push_back(
          {"max_order_value",
           fmt::format("Refused by max_order_value: no last price for {} arrived, so the "
                       "order's value cannot be checked.\n",
                       order.symbol)});
    }
  }
  // The setting is a fraction of the last price: a limit of 105 against a last price of 100 gives
  // 0.05, shown as 5.00 %. Market and stop-market orders have no limit price to compare and skip
  // this check.
  if (risk.max_price_deviation && has_limit_price(order) && order.limit_price) {
    // A last price of zero or less is handled like a missing one, which also keeps the division
    // below from dividing by zero.
    if (market.last && *market.last > 0) {
      const double deviation = std::fabs(*order.limit_price - *market.last) / *market.last;
      if (deviation > *risk.max_price_deviation) {
        refused.push_back(
            {"max_price_deviation",
             fmt::format("Refused by max_price_deviation: the limit {} is {:.2f} % from the "
                         "last price {}, more than {:.2f} %.\n",
                         amount(*order.limit_price), deviation * 100, amount(*market.last),
                         *risk.max_price_deviation * 100)});
      }
    } else {
      refused.push_back(
          {"max_price_deviation",
           fmt::format("Refused by max_price_deviation: no last price for {} arrived, so the "
                       "limit price cannot be checked.\n",
                       order.symbol)});
    }
  }
  // Holding 30 and selling 50 is refused, selling 30 is not. A position of -20 counts as 0 here,
  // so any further sale is refused.
  if (!risk.allow_short && order.side == "SELL" && quantity > std::max(position, 0.0)) {
    refused.push_back(
        {"allow_short",
         fmt::format("Refused by allow_short: selling {} {} would open or add to a short "
                     "position (allow_short = false).\n",
                     amount(quantity), order.symbol)});
  }
  return refused;
}

std::string order_identity(std::string_view account, const OrderRequest& order) {
  // The dash keeps each price in its own place, so a lone limit and a lone stop of the same value
  // give different lines.
  auto price = [](const std::optional<double>& p) { return p ? amount(*p) : std::string("-"); };
  std::string line = fmt::format("{} {} {} {} {} {} {}", account, order.symbol, order.side,
                                 amount(std::fabs(order.quantity)), order.order_type,
                                 price(order.limit_price), price(order.stop_price));
  // One record a line, whatever the platform's ids hold.
  for (char& c : line) {
    if (c == '\n' || c == '\r')
      c = ' ';
  }
  return line;
}

}  // namespace corvane::cli
