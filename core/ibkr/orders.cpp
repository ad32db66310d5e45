// Order entry and cancel of the Interactive Brokers back end.

#include <charconv>
#include <string>

#include <fmt/format.h>

#include "core/ibkr/ibkr_broker.h"
#include "core/model/records.h"

namespace corvane::ibkr {

namespace {

// A signed 32-bit decimal: one optional leading sign, then digits only.
std::optional<int> parse_order_id(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') {
      return std::nullopt;
    }
  }
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// The TWS order, or the refusal, decided before any contact with TWS.
Result<tws::Order> tws_order(const OrderRequest& request) {
  tws::Order order;
  order.action = request.side == words::kBuy ? "BUY" : "SELL";
  if (request.order_type == words::kMarket) {
    order.order_type = "MKT";
  } else if (request.order_type == words::kLimit) {
    if (!request.limit_price) {
      return std::unexpected(BrokerError::config("Limit price required for LIMIT orders"));
    }
    order.order_type = "LMT";
    order.lmt_price = request.limit_price;
  } else {
    return std::unexpected(
        BrokerError::config(fmt::format("Unsupported order type: {}", request.order_type)));
  }
  order.total_quantity = request.quantity;
  if (request.time_in_force == "GTC" || request.time_in_force == "IOC") {
    order.tif = request.time_in_force;
  } else {
    order.tif = "DAY";
  }
  return order;
}

constexpr int kOrderCancelledNotice = 202;

}  // namespace

Result<std::string> IbkrBroker::place_order(const OrderRequest& request) {
  auto order = tws_order(request);
  if (!order) {
    return std::unexpected(order.error());
  }
  order->account = shared_->selected_account();
  auto client = client_handle();
  if (!client) {
    return std::unexpected(client.error());
  }
  auto failed = [](const BrokerError& e) {
    return std::unexpected(
        BrokerError::config(fmt::format("Failed to place order: {}", e.message())));
  };
  auto order_id = (*client)->next_order_id();
  if (!order_id) {
    return failed(order_id.error());
  }
  if (auto placed = (*client)->place_order(*order_id, tws::Contract::stock(request.symbol), *order);
      !placed) {
    return failed(placed.error());
  }
  return fmt::format("Order {} submitted", *order_id);
}

// Succeeds only once TWS confirms the cancel (a Cancelled or ApiCancelled
// status, or the "Order Canceled" notice); a refusal (unknown order, an order
// past cancelling) or no confirmation at all is a failure carrying the reason.
Result<std::string> IbkrBroker::cancel_order(std::string_view, std::string_view order_chain_id) {
  auto order_id = parse_order_id(order_chain_id);
  if (!order_id) {
    return std::unexpected(
        BrokerError::config(fmt::format("Invalid order ID: {}", order_chain_id)));
  }
  auto client = client_handle();
  if (!client) {
    return std::unexpected(client.error());
  }
  auto failed = [](std::string_view reason) {
    return std::unexpected(BrokerError::config(fmt::format("Failed to cancel order: {}", reason)));
  };
  auto responses = (*client)->cancel_order(*order_id);
  if (!responses) {
    return failed(responses.error().message());
  }
  client->reset();
  const auto deadline = std::chrono::steady_clock::now() + kCancelWait;
  std::string last_status;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto polled = responses->next_for(std::max(left, std::chrono::milliseconds(0)));
    if (!polled) {
      return failed(polled.error().message());
    }
    if (std::holds_alternative<tws::NothingYet>(*polled)) {
      return failed("timed out waiting for TWS/Gateway to confirm the cancel");
    }
    if (std::holds_alternative<tws::Ended>(*polled)) {
      // An order that reached a final state other than cancelled (filled)
      // can no longer be cancelled: TWS said no by its status.
      if (!last_status.empty()) {
        return std::unexpected(BrokerError::rejected(
            fmt::format("Failed to cancel order: the order is {}", last_status)));
      }
      return failed("TWS/Gateway did not confirm the cancel");
    }
    const auto& response = std::get<tws::CancelResponse>(*polled);
    if (const auto* status = std::get_if<tws::OrderStatus>(&response)) {
      if (status->status == "Cancelled" || status->status == "ApiCancelled") {
        break;
      }
      last_status = status->status;
    } else {
      const auto& notice = std::get<tws::ErrorNotice>(response);
      if (notice.code == kOrderCancelledNotice) {
        break;
      }
      // TWS answered and refused (an unknown order, one past cancelling).
      if (!tws::is_informational(notice.code)) {
        return std::unexpected(
            BrokerError::rejected(fmt::format("Failed to cancel order: {}", notice.message)));
      }
    }
  }
  return fmt::format("Order {} cancelled", *order_id);
}

Result<std::string> IbkrBroker::close_position(std::string_view, std::string_view symbol) {
  return std::unexpected(
      BrokerError::config(fmt::format("Use close_symbol_position for {} instead", symbol)));
}

}  // namespace corvane::ibkr
