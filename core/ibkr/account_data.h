#pragma once

// Account reads over the TWS client, shared by connect, the background
// threads and the broker operations, and the conversion of a TWS order into
// the common record. A read that fails (a TWS error notice, a time-out, the
// connection lost, more rows than the client keeps) is the client's error,
// whose text is TWS's own message: an empty answer would pass for "nothing
// there".
//
// Blocking: each read waits for its answer, at most `limit`.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "core/ibkr/tws/client.h"
#include "core/model/error.h"
#include "core/model/records.h"

namespace corvane::ibkr {

// The longest a snapshot read waits for its end marker.
inline constexpr std::chrono::milliseconds kReadLimit{30'000};

// The account's positions of non-zero size, in TWS order.
[[nodiscard]] Result<std::vector<Position>> read_positions(
    tws::TwsClient& client, std::string_view account, std::chrono::milliseconds limit = kReadLimit);
// The account's metrics from the account summary of group "All"; none when
// no row of that account carried a number.
[[nodiscard]] Result<std::optional<AccountMetrics>> read_account_summary(
    tws::TwsClient& client, std::string_view account, std::chrono::milliseconds limit = kReadLimit);
// The account's open orders, in arrival order. TWS answers with the open
// orders of every account of the login; those of other accounts are left
// out, as no view may show them as this account's.
[[nodiscard]] Result<std::vector<Order>> read_open_orders(
    tws::TwsClient& client, std::string_view account, std::chrono::milliseconds limit = kReadLimit);

// Every item of a finite answer (the request's failure, when it failed),
// within `limit`; `what` names the items in the time-out error.
template <typename T>
[[nodiscard]] Result<std::vector<T>> read_all(Result<tws::Subscription<T>> subscription,
                                              std::string_view what,
                                              std::chrono::milliseconds limit) {
  if (!subscription) {
    return std::unexpected(subscription.error());
  }
  return tws::collect(*subscription, limit, what);
}

// `Config` "Failed to fetch {what}: {the failure's text}", what a caller
// that cannot go on reports for a failed read ("positions", "open orders",
// "account summary").
BrokerError fetch_failed(std::string_view what, const BrokerError& error);

// `status`: the last order-status message of that order, when one came.
Order to_order(const tws::OpenOrder& open_order, const tws::OrderStatus* status);

}  // namespace corvane::ibkr
