#pragma once

// The order history of the Interactive Brokers back end: what TWS still
// holds of an account's orders (its completed orders and the fills of the
// last 24 hours) as the common order records of a date range.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ibkr/tws/messages.h"
#include "core/model/broker.h"
#include "core/model/records.h"

namespace corvane::ibkr {

// How far back TWS keeps fills, unless its Trade Log window is open.
inline constexpr std::chrono::hours kExecutionsKept{24};

// The records of `account` whose time lies in [from_ms, to_ms]:
// - one per completed order, with the fill price and the completion time;
//   its fills give the average fill price (and the filled quantity when the
//   order does not carry it);
// - one per order that has fills but is not among the completed orders (one
//   still working, or completed before TWS's day began), with only what the
//   fills tell: symbol, side, filled quantity, average price, last fill.
// Both identifiers are TWS's permanent order id, the one id a completed
// order carries. A record's time is its completion time, else its last
// fill, as "YYYY-MM-DDTHH:MM:SSZ"; a time TWS wrote in a form that cannot
// be read is kept as written (outside any range check), so the caller can
// say it could not place it rather than lose it.
// `tws_zone`: the zone of the times TWS writes without one.
std::vector<Order> history_orders(const std::vector<tws::CompletedOrder>& completed,
                                  const std::vector<tws::ExecutionsItem>& executions,
                                  std::string_view account, std::int64_t from_ms,
                                  std::int64_t to_ms, std::string_view tws_zone);

// The reply to a history request starting at `from_ms`, answered whole at
// `now_ms`; it names what TWS keeps when the range starts before that.
HistoryReply history_reply(std::int64_t from_ms, std::int64_t now_ms);

// The zone TWS writes its times in: the one its connection time names, or
// New York's when that name is not one this client knows.
std::string tws_time_zone(std::string_view connection_time);

}  // namespace corvane::ibkr
