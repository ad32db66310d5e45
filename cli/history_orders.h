#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/events.h"
#include "core/model/records.h"

// What order-history keeps of the order events that follow its request: the
// platform answers through the same push stream that carries every other
// order update, so an event may hold orders of another account, of today
// rather than the asked-for range, or an order already received.
namespace corvane::cli {

// The instant of an order's time text in epoch milliseconds: ISO 8601
// "YYYY-MM-DDTHH:MM:SS", optional fraction, then "Z" or an offset
// ("+HH:MM", "+HHMM"). None for any other text: without a zone the instant
// is not known.
std::optional<std::int64_t> time_text_instant(std::string_view text);

class HistoryOrders {
 public:
  // `account`: the account in use (none: events of any account are kept).
  // Orders are kept when their time text lies in [from_ms, to_ms], compared
  // at the text's own precision (a text of whole seconds is in range when
  // its second overlaps it).
  HistoryOrders(std::optional<std::string> account, std::int64_t from_ms, std::int64_t to_ms);

  // Takes the orders of one event. An order belongs to the event's account,
  // or, when the event names none, to the order's own `account`. A later
  // push of an order (same `orderId`, else same `orderChainId`) replaces the
  // earlier one in its place.
  void add(event::Orders&& event);

  // The kept orders, each once, in order of first arrival.
  std::vector<Order> take() &&;

  // What `add` left out, by reason.
  std::size_t other_account() const { return other_account_; }
  std::size_t out_of_range() const { return out_of_range_; }
  std::size_t without_time() const { return without_time_; }

 private:
  std::optional<std::string> account_;
  std::int64_t from_ms_;
  std::int64_t to_ms_;
  std::vector<Order> orders_;
  std::map<std::string, std::size_t> index_;  // identity -> place in orders_
  std::size_t other_account_ = 0;
  std::size_t out_of_range_ = 0;
  std::size_t without_time_ = 0;
};

}  // namespace corvane::cli
