/*
 * Sorts the orders of pushed events into those to keep and three counts of those left out. `add`
 * tests the owner, then the time text, then the range, and stops at the first test an order fails,
 * so a dropped order is counted under one reason. What passes goes into `orders_`, while `index_`
 * remembers its place so that a later push can overwrite it. Times are read with a cursor: the
 * small helpers move a shared `pos` along the text, and `time_span` turns the whole of it into a
 * start and a length.
 */
#include "cli/history_orders.h"

#include <chrono>
#include <utility>

namespace corvane::cli {

namespace {

// Reads `count` decimal digits at `pos`, advancing it.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  if (pos + count > text.size())
    return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // Reached only after every character proved to be a digit, so a failed read leaves `pos` where
  // it was.
  pos += count;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c)
    return false;
  ++pos;
  return true;
}

// The result refers into `o`, so it must be read before the order is moved away.
const std::optional<std::string>& time_text(const Order& o) {
  return o.transactionTime ? o.transactionTime : o.issueTime;
}

// The instant and the length of time it stands for (a text of whole
// seconds covers its whole second).
struct Span {
  std::int64_t start_ms;
  std::int64_t length_ms;
};

// "2024-03-05T14:30:00-05:00" gives the start of 19:30:00 UTC and a length of 1000.
std::optional<Span> time_span(std::string_view text) {
  std::size_t pos = 0;
  auto year = digits(text, pos, 4);
  if (!year || !expect(text, pos, '-'))
    return std::nullopt;
  auto month = digits(text, pos, 2);
  if (!month || !expect(text, pos, '-'))
    return std::nullopt;
  auto day = digits(text, pos, 2);
  if (!day || !expect(text, pos, 'T'))
    return std::nullopt;
  auto hour = digits(text, pos, 2);
  if (!hour || !expect(text, pos, ':'))
    return std::nullopt;
  auto minute = digits(text, pos, 2);
  if (!minute || !expect(text, pos, ':'))
    return std::nullopt;
  auto second = digits(text, pos, 2);
  if (!second || *hour > 23 || *minute > 59 || *second > 59)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Catches days that the month lacks, such as 2023-02-30.
  if (!date.ok())
    return std::nullopt;
  std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::sys_days(date).time_since_epoch())
                        .count() +
                    ((*hour * 60 + *minute) * 60 + *second) * std::int64_t{1000};
  std::int64_t length = 1000;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t first = pos;
    std::int64_t fraction = 0;
    std::int64_t scale = 1;  // 10 to the number of digits read
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the ninth are passed over but not added, which keeps `fraction * 1000` well
      // inside 64 bits.
      if (pos - first < 9) {
        fraction = fraction * 10 + (text[pos] - '0');
        scale *= 10;
      }
      ++pos;
    }
    if (pos == first)
      return std::nullopt;
    // Finer digits than milliseconds fall inside the millisecond.
    ms += fraction * 1000 / scale;
    // One digit is enough to narrow the span: ".5" adds 500 ms and covers a single millisecond.
    length = 1;
  }
  if (pos == text.size())
    return std::nullopt;  // no zone: the instant is not known
  if (text[pos] == 'Z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    auto off_hours = digits(text, pos, 2);
    if (!off_hours)
      return std::nullopt;
    if (pos < text.size() && text[pos] == ':')
      ++pos;
    auto off_minutes = digits(text, pos, 2);
    if (!off_minutes || *off_hours > 23 || *off_minutes > 59)
      return std::nullopt;
    // A zone ahead of UTC shows a later clock, so its offset is taken away: 10:00+02:00 becomes
    // 08:00 UTC.
    ms -= sign * (*off_hours * 60 + *off_minutes) * std::int64_t{60'000};
  } else {
    return std::nullopt;
  }
  if (pos != text.size())
    return std::nullopt;
  return Span{ms, length};
}

// An order's identity across pushes; none when it carries no id at all.
std::optional<std::string> identity(const Order& o) {
  // The prefixes keep an order id and a chain id with the same text from meeting in one map.
  if (o.orderId)
    return "id:" + *o.orderId;
  if (o.orderChainId)
    return "chain:" + *o.orderChainId;
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> time_text_instant(std::string_view text) {
  auto span = time_span(text);
  if (!span)
    return std::nullopt;
  return span->start_ms;
}

HistoryOrders::HistoryOrders(std::optional<std::string> account, std::int64_t from_ms,
                             std::int64_t to_ms)
    : account_(std::move(account)), from_ms_(from_ms), to_ms_(to_ms) {}

void HistoryOrders::add(event::Orders&& event) {
  for (auto& order : event.orders) {
    if (account_) {
      // When neither the event nor the order names an account, the owner is the empty text.
      const std::string& owner = !event.account_id.empty() ? event.account_id
                                 : order.account           ? *order.account
                                                           : event.account_id;
      if (owner != *account_) {
        ++other_account_;
        continue;
      }
    }
    const auto& text = time_text(order);
    auto span = text ? time_span(*text) : std::nullopt;
    if (!span) {
      ++without_time_;
      continue;
    }
    // With `from_ms_` at 10500, a whole-second text starting at 10000 ends at 11000 and is kept;
    // with `from_ms_` at 11000 it is dropped.
    if (span->start_ms > to_ms_ || span->start_ms + span->length_ms <= from_ms_) {
      ++out_of_range_;
      continue;
    }
    if (auto key = identity(order)) {
      // The current size is the place the order gets from the append below, so nothing may be
      // appended in between.
      auto [at, fresh] = index_.try_emplace(std::move(*key), orders_.size());
      if (!fresh) {
        orders_[at->second] = std::move(order);
        continue;
      }
    }
    orders_.push_back(std::move(order));
  }
}

// `index_` still holds the old places afterwards, so no `add` may follow; the counts stay
// readable.
std::vector<Order> HistoryOrders::take() && { return std::move(orders_); }

}  // namespace corvane::cli
