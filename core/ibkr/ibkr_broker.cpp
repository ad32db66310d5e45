#include "core/ibkr/ibkr_broker.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/ibkr/account_data.h"
#include "core/model/diagnostics.h"
#include "core/model/live_guard.h"

namespace corvane::ibkr {

Status IbkrBroker::switch_account(std::string_view account_id) {
  if (auto guarded = live_account_guard_check(accounts_, account_id, allow_live_); !guarded) {
    return guarded;
  }
  // TWS would take any text as an account and answer with nothing for it.
  if (std::ranges::find(accounts_, account_id, &Account::id) == accounts_.end()) {
    return std::unexpected(BrokerError::config(
        fmt::format("Account {} is not among the managed accounts of this login", account_id)));
  }
  shared_->select_account(std::string(account_id));
  return {};
}

Result<std::vector<Position>> IbkrBroker::fetch_positions() {
  auto client = client_handle();
  if (!client) {
    return std::unexpected(client.error());
  }
  auto positions = read_positions(**client, shared_->selected_account(), shared_->read_limit);
  if (!positions) {
    return std::unexpected(fetch_failed("positions", positions.error()));
  }
  return positions;
}

Result<std::vector<Order>> IbkrBroker::fetch_open_orders() {
  auto client = client_handle();
  if (!client) {
    return std::unexpected(client.error());
  }
  auto orders = read_open_orders(**client, shared_->selected_account(), shared_->read_limit);
  if (!orders) {
    return std::unexpected(fetch_failed("open orders", orders.error()));
  }
  return orders;
}

using Kind = MarketDataStreams::Kind;

Status IbkrBroker::subscribe_quotes(std::span<const std::string> symbols) {
  return market_data_.add(shared_, Kind::Quotes, symbols);
}

Status IbkrBroker::unsubscribe_quotes(std::span<const std::string> symbols) {
  market_data_.remove(Kind::Quotes, symbols);
  return {};
}

Status IbkrBroker::subscribe_depth(std::span<const std::string> symbols,
                                   std::span<const std::string> symbols_to_remove) {
  market_data_.remove(Kind::Depth, symbols_to_remove);
  return market_data_.add(shared_, Kind::Depth, symbols);
}

Status IbkrBroker::subscribe_time_and_sales(std::span<const std::string> symbols,
                                            std::span<const std::string> symbols_to_remove) {
  market_data_.remove(Kind::TimeAndSales, symbols_to_remove);
  return market_data_.add(shared_, Kind::TimeAndSales, symbols);
}

Status IbkrBroker::fetch_order_history(std::int64_t, std::int64_t) {
  return kCapabilities.require(Feature::OrderHistory);
}

Result<std::optional<std::string>> IbkrBroker::request_short_locate(std::string_view, std::int64_t,
                                                                    std::string_view) {
  return std::unexpected(kCapabilities.require(Feature::ShortLocate).error());
}
Status IbkrBroker::accept_short_locate(std::string_view) {
  return kCapabilities.require(Feature::ShortLocate);
}
Status IbkrBroker::decline_short_locate(std::string_view) {
  return kCapabilities.require(Feature::ShortLocate);
}

void IbkrBroker::disconnect() {
  const Diagnostics& diag = *shared_->diagnostics;
  diag.progress(Log::Ibkr, "disconnect: setting shutdown flag\n");
  shared_->shutdown = true;
  market_data_.remove_all();
  shared_->drop_event_sender();
  if (auto client = shared_->take_client()) {
    // Releasing the last handle closes the connection, which ends every
    // subscription and so the threads blocked on one.
    client.reset();
    diag.progress(Log::Ibkr, "disconnect: client dropped, subscriptions will unblock\n");
  } else {
    diag.progress(Log::Ibkr, "disconnect: client already gone\n");
  }
}

}  // namespace corvane::ibkr
