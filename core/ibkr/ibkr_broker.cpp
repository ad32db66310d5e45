/*
 * Serves account switching, snapshot reads, market-data subscriptions, order history and shutdown
 * over one TWS connection held in `Shared`. The reads take their own client handle, look up the
 * selected account at that moment and return failures as errors, so an empty list does mean the
 * account has nothing. Quotes, depth and trades are handed to `MarketDataStreams`, whose reader
 * threads push events to the stream's channel, and order history sends its orders down the same
 * channel. `disconnect` takes away the client and the event sender, after which these operations
 * fail instead of blocking.
 */
#include "core/ibkr/ibkr_broker.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/ibkr/account_data.h"
#include "core/ibkr/order_history.h"
#include "core/ibkr/tws/time_text.h"
#include "core/model/diagnostics.h"
#include "core/model/live_guard.h"
#include "core/util/clock.h"

namespace corvane::ibkr {

// Both checks run before the selection is touched, so a refused switch leaves the old account in
// use. Reads that begin after a successful switch pick up the new one, while a read already
// running keeps the account it started with.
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

// The local handle keeps the client alive for the whole read, even if `disconnect` runs on another
// thread meanwhile.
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

// Removal comes first, so a symbol in both lists gets a new stream; the other way round, `add`
// would skip it as already streaming and `remove` would then stop it. The removals stand even when
// `add` fails.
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

Result<HistoryReply> IbkrBroker::fetch_order_history(std::int64_t from_ms, std::int64_t to_ms) {
  auto client = client_handle();
  if (!client) {
    return std::unexpected(client.error());
  }
  // Checked before TWS is asked, since orders read without a channel to send them on would be
  // lost.
  auto sender = shared_->event_sender();
  if (!sender) {
    return std::unexpected(BrokerError::config("the event stream has ended"));
  }
  // Read once, so that the filter, the order selection and the event all name the same account
  // even if `switch_account` runs in between.
  const std::string account = shared_->selected_account();
  const std::string zone = tws_time_zone((*client)->connection_time());
  tws::ExecutionFilter filter;
  filter.account = account;
  // The filter carries only the start of the range; `to_ms` is first applied in `history_orders`.
  filter.time = tws::format_time_text(from_ms, zone).value_or("");
  // Both requests go out before either answer is read; TWS answers them side by side.
  auto completed_request = (*client)->completed_orders(false);
  auto executions_request = (*client)->executions(filter);
  auto completed = read_all(std::move(completed_request), "completed orders", shared_->read_limit);
  if (!completed) {
    return std::unexpected(fetch_failed("completed orders", completed.error()));
  }
  auto executions = read_all(std::move(executions_request), "executions", shared_->read_limit);
  if (!executions) {
    return std::unexpected(fetch_failed("executions", executions.error()));
  }
  auto orders = history_orders(*completed, *executions, account, from_ms, to_ms, zone);
  // A range without orders sends no event but still gets a reply.
  if (!orders.empty() && !sender->send(event::Orders{account, std::move(orders)})) {
    return std::unexpected(BrokerError::config("the event stream has ended"));
  }
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       system_wall_clock().now().time_since_epoch())
                       .count();
  return history_reply(from_ms, now);
}

Result<std::optional<std::string>> IbkrBroker::request_short_locate(std::string_view, std::int64_t,
                                                                    std::string_view) {
  // Reading `error()` without a check relies on `kCapabilities` naming ShortLocate as a feature
  // this back end lacks.
  return std::unexpected(kCapabilities.require(Feature::ShortLocate).error());
}
Status IbkrBroker::accept_short_locate(std::string_view) {
  return kCapabilities.require(Feature::ShortLocate);
}
Status IbkrBroker::decline_short_locate(std::string_view) {
  return kCapabilities.require(Feature::ShortLocate);
}

// May be called again: the second call finds no client and only logs that.
void IbkrBroker::disconnect() {
  const Diagnostics& diag = *shared_->diagnostics;
  diag.progress(Log::Ibkr, "disconnect: setting shutdown flag\n");
  // Set before the connection goes, because the reader loops test this flag ahead of each wait.
  shared_->shutdown = true;
  market_data_.remove_all();
  // From here on a new subscription or history request is refused for want of a sender.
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
