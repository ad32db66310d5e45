// Order entry and cancel of the Interactive Brokers back end.

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "core/config/timings.h"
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

// The order types this back end sends, and the prices each needs.
struct OrderType {
  std::string_view type;
  const char* tws_type;
  bool limit;  // a limit price, sent as lmtPrice
  bool stop;   // a stop price, sent as auxPrice
};
constexpr OrderType kOrderTypes[] = {
    {words::kMarket, "MKT", false, false},
    {words::kLimit, "LMT", true, false},
    {"STOP_MARKET", "STP", false, true},
    {"STOP_LIMIT", "STP LMT", true, true},
};

// The TWS order, or the refusal, decided before any contact with TWS.
Result<tws::Order> tws_order(const OrderRequest& request) {
  tws::Order order;
  order.action = request.side == words::kBuy ? "BUY" : "SELL";
  const auto* kind = std::ranges::find(kOrderTypes, request.order_type, &OrderType::type);
  if (kind == std::end(kOrderTypes)) {
    return std::unexpected(
        BrokerError::config(fmt::format("Unsupported order type: {}", request.order_type)));
  }
  auto missing = [&](std::string_view which) {
    return std::unexpected(BrokerError::config(
        fmt::format("{} price required for {} orders", which, request.order_type)));
  };
  if (kind->limit && !request.limit_price) {
    return missing("Limit");
  }
  if (kind->stop && !request.stop_price) {
    return missing("Stop");
  }
  order.order_type = kind->tws_type;
  if (kind->limit) {
    order.lmt_price = request.limit_price;
  }
  if (kind->stop) {
    order.aux_price = request.stop_price;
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

OrderPreview preview_from(const tws::OrderState& state) {
  OrderPreview preview;
  preview.initial_margin_change = state.init_margin_change;
  preview.maintenance_margin_change = state.maint_margin_change;
  preview.equity_with_loan_change = state.equity_with_loan_change;
  preview.commission = state.commission;
  preview.min_commission = state.min_commission;
  preview.max_commission = state.max_commission;
  preview.commission_currency = state.commission_currency;
  preview.warning = state.warning_text;
  return preview;
}

}  // namespace

Result<tws::Order> IbkrBroker::order_for(const OrderRequest& request) const {
  auto order = tws_order(request);
  if (order) {
    order->account = shared_->selected_account();
  }
  return order;
}

Result<std::string> IbkrBroker::place_order(const OrderRequest& request) {
  auto submitted = submit_order(request);
  if (!submitted) {
    return std::unexpected(submitted.error());
  }
  return std::move(submitted->answer);
}

Result<SubmittedOrder> IbkrBroker::submit_order(const OrderRequest& request) {
  auto order = order_for(request);
  if (!order) {
    return std::unexpected(order.error());
  }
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
  // Known before it goes out: TWS may refuse it before any report of it.
  shared_->note_placed(*order_id, request.symbol);
  if (auto placed = (*client)->place_order(*order_id, tws::Contract::stock(request.symbol), *order);
      !placed) {
    return failed(placed.error());
  }
  return SubmittedOrder{fmt::format("Order {} submitted", *order_id), std::to_string(*order_id),
                        std::nullopt};
}

// The what-if order takes an order id of its own, which is then used up:
// TWS keeps the ids it has seen, and a real order under it would be refused.
Result<OrderPreview> IbkrBroker::preview_order(const OrderRequest& request) {
  auto order = order_for(request);
  if (!order) {
    return std::unexpected(order.error());
  }
  auto client = client_handle();
  if (!client) {
    return std::unexpected(client.error());
  }
  auto failed = [](std::string_view reason) {
    return std::unexpected(BrokerError::config(fmt::format("Failed to preview order: {}", reason)));
  };
  auto order_id = (*client)->next_order_id();
  if (!order_id) {
    return failed(order_id.error().message());
  }
  auto answers =
      (*client)->what_if_order(*order_id, tws::Contract::stock(request.symbol), std::move(*order));
  if (!answers) {
    return failed(answers.error().message());
  }
  client->reset();
  auto polled = answers->next_for(shared_->what_if_wait);
  if (!polled) {
    return failed(polled.error().message());
  }
  if (std::holds_alternative<tws::NothingYet>(*polled)) {
    return failed(fmt::format("no answer from TWS/Gateway to the what-if order within {}",
                              wait_text(shared_->what_if_wait)));
  }
  if (std::holds_alternative<tws::Ended>(*polled)) {
    return failed("the connection to TWS/Gateway ended before its answer");
  }
  const auto& answer = std::get<tws::WhatIfResponse>(*polled);
  if (const auto* notice = std::get_if<tws::ErrorNotice>(&answer)) {
    return std::unexpected(BrokerError::rejected(
        notice->message.empty() ? fmt::format("TWS error {}", notice->code) : notice->message));
  }
  return preview_from(std::get<tws::OpenOrder>(answer).order_state);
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
