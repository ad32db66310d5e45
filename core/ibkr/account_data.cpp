/*
 * Turns the answers of the TWS client into the common position, metrics and order records. Each
 * read collects the complete answer first, passes a failure on unchanged, and only then filters by
 * account and converts, so a caller gets the full result or an error, never a partial list. Open
 * orders need this most, since their statuses come as separate items that are joined by order id
 * before to_order runs. No state is kept between reads.
 */
#include "core/ibkr/account_data.h"

#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/ibkr/tws_vocabulary.h"

namespace corvane::ibkr {

namespace {

// The whole text as a 64-bit float: one optional sign, then decimal or
// exponent digits, "inf", "infinity" or "nan"; nothing else around it.
std::optional<double> parse_f64(std::string_view text) {
  // from_chars takes a leading minus but no plus, so the plus is removed by hand. The second test
  // is needed because "+-5" would otherwise be read as -5.
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') {
      return std::nullopt;
    }
  }
  double value = 0.0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Comparing `end` with the end of the text refuses trailing characters: "12abc" parses as 12 but
  // stops early, so it gives no value. A number too large for a double, such as "1e999", sets `ec`
  // and gives none either.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return std::nullopt;
  }
  return value;
}

// Account-summary tag -> metrics field.
const std::pair<std::string_view, std::optional<double> AccountMetrics::*> kSummaryTags[] = {
    {"AvailableFunds", &AccountMetrics::availableFunds},
    {"UnrealizedPnL", &AccountMetrics::openPl},
    {"EquityWithLoanValue", &AccountMetrics::equity},
    {"InitMarginReq", &AccountMetrics::initialMargin},
    {"MaintMarginReq", &AccountMetrics::maintenanceMargin},
    {"NetLiquidation", &AccountMetrics::netLiquidation},
    {"TotalCashValue", &AccountMetrics::cashWithoutLoan},
    {"BuyingPower", &AccountMetrics::stockBuyingPower},
    {"RealizedPnL", &AccountMetrics::dayClosedPl},
};

}  // namespace

// Only the text of the failure is carried over; its kind is replaced by Config.
BrokerError fetch_failed(std::string_view what, const BrokerError& error) {
  return BrokerError::config(fmt::format("Failed to fetch {}: {}", what, error.message()));
}

Result<std::vector<Position>> read_positions(tws::TwsClient& client, std::string_view account,
                                             std::chrono::milliseconds limit) {
  auto rows = read_all(client.positions(), "positions", limit);
  if (!rows) {
    return std::unexpected(rows.error());
  }
  std::vector<Position> positions;
  for (const auto& row : *rows) {
    // A size that is not a number is not known to be zero.
    if (row.account != account || (row.position && *row.position == 0.0)) {
      continue;
    }
    std::string con_id = std::to_string(row.contract.con_id);
    Position p;
    p.uid = fmt::format("{}-{}", row.account, con_id);
    p.accountId = row.account;
    // A row without a size keeps its place in the list but gets no quantity or cost from here. For
    // a short position the quantity stays negative while the cost is positive: -100 at an average
    // of 12.5 gives 1250.
    if (row.position) {
      p.quantity = *row.position;
      p.cost = row.avg_cost * std::abs(*row.position);
    }
    p.costBasis = row.avg_cost;
    p.symbol = row.contract.symbol;
    p.positionKey = PositionKey{con_id, row.contract.symbol};
    positions.push_back(std::move(p));
  }
  return positions;
}

Result<std::optional<AccountMetrics>> read_account_summary(tws::TwsClient& client,
                                                           std::string_view account,
                                                           std::chrono::milliseconds limit) {
  auto rows = read_all(client.account_summary("All", tws::kAllAccountSummaryTags),
                       "account summary", limit);
  if (!rows) {
    return std::unexpected(rows.error());
  }
  // A later row of the same tag (another currency) replaces the earlier one.
  std::map<std::string, double, std::less<>> values;
  for (const auto& row : *rows) {
    if (row.account != account) {
      continue;
    }
    // Rows whose value is not a number are passed over, so one textual tag does not fail the whole
    // summary.
    if (auto value = parse_f64(row.value)) {
      values[row.tag] = *value;
    }
  }
  // The test counts every numeric tag of the account, including those kSummaryTags does not list,
  // so a returned record may have none of its fields set.
  if (values.empty()) {
    return std::optional<AccountMetrics>();
  }
  AccountMetrics metrics;
  for (const auto& [tag, field] : kSummaryTags) {
    if (auto it = values.find(tag); it != values.end()) {
      metrics.*field = it->second;
    }
  }
  return std::optional<AccountMetrics>(metrics);
}

Result<std::vector<Order>> read_open_orders(tws::TwsClient& client, std::string_view account,
                                            std::chrono::milliseconds limit) {
  auto items = read_all(client.all_open_orders(), "open orders", limit);
  if (!items) {
    return std::unexpected(items.error());
  }
  // A status can arrive after its open order: convert once everything is in.
  std::map<int, tws::OrderStatus> statuses;
  // Statuses are gathered from the whole answer in a pass of their own, and a later one for the
  // same order id replaces the earlier. They are not filtered by account here; one that matches no
  // kept order is simply not used.
  for (const auto& item : *items) {
    if (const auto* status = std::get_if<tws::OrderStatus>(&item)) {
      statuses[status->order_id] = *status;
    }
  }
  std::vector<Order> orders;
  for (const auto& item : *items) {
    // What-if orders only ask TWS for margin and commission figures and are never placed, so they
    // must not show up as open.
    if (const auto* open = std::get_if<tws::OpenOrder>(&item);
        open && !open->order.what_if && open->order.account == account) {
      auto it = statuses.find(open->order_id);
      orders.push_back(to_order(*open, it == statuses.end() ? nullptr : &it->second));
    }
  }
  return orders;
}

Order to_order(const tws::OpenOrder& open_order, const tws::OrderStatus* status) {
  const auto& o = open_order.order;
  Order order;
  order.account = o.account;
  order.orderId = std::to_string(open_order.order_id);
  order.orderChainId = order.orderId;
  order.instrument = open_order.contract.symbol;
  order.side = side_from_tws_action(o.action);
  order.type = order_type_from_tws(o.order_type);
  order.tif = time_in_force_from_tws(o.tif);
  order.timeInForce = order.tif;
  order.quantity = o.total_quantity;
  order.limitPrice = o.lmt_price;
  // The separate status message takes precedence over the state inside the open order, and it is
  // the only source of the filled and remaining quantities.
  if (status) {
    order.status = order_status_from_tws(status->status);
    order.filledQuantity = status->filled;
    order.remainingQuantity = status->remaining;
    // An average of zero means there is no fill price yet; copying it would show a price of 0 for
    // an unfilled order.
    if (status->avg_fill_price && *status->avg_fill_price > 0) {
      order.averagePrice = status->avg_fill_price;
    }
  } else {
    order.status = order_status_from_tws(open_order.order_state.status);
  }
  return order;
}

}  // namespace corvane::ibkr
