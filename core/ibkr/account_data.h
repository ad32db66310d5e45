#pragma once

// Account reads over the TWS client, shared by connect, the background
// threads and the broker operations, and the conversion of a TWS order into
// the common record. The reads never fail: a failed read writes one "[ibkr]"
// line to standard error and gives its empty answer.
//
// Blocking: each read waits for its answer (at most the time limit below).

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "core/ibkr/tws/client.h"
#include "core/model/records.h"

namespace corvane::ibkr {

// The longest a snapshot read waits for its end marker.
inline constexpr std::chrono::milliseconds kReadLimit{30'000};

// The account's positions of non-zero size, in TWS order.
std::vector<Position> read_positions(tws::TwsClient& client, std::string_view account);
// The account's metrics from the account summary of group "All"; none when
// no row of that account carried a number (or the read failed).
std::optional<AccountMetrics> read_account_summary(tws::TwsClient& client,
                                                   std::string_view account);
// Every open order the login sees (no account filter), in arrival order.
std::vector<Order> read_open_orders(tws::TwsClient& client);

// `status`: the last order-status message of that order, when one came.
Order to_order(const tws::OpenOrder& open_order, const tws::OrderStatus* status);

}  // namespace corvane::ibkr
