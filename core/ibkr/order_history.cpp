/*
 * Turns the completed orders and executions TWS returned into one list of order records for an
 * account. Executions are first summed per order, then each completed order is converted and takes
 * in the sums that share its permanent id, and sums no completed order claimed become records of
 * their own. Completed orders therefore come first in the result, followed by the rest in the
 * order their first fill arrived. Nothing is kept between calls, but the sums point into the
 * caller's executions while a call runs.
 */
#include "core/ibkr/order_history.h"

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/ibkr/account_data.h"
#include "core/ibkr/tws/time_text.h"
#include "core/ibkr/tws_vocabulary.h"
#include "core/util/timestamp.h"

namespace corvane::ibkr {

namespace {

// A time as the record shows it, and its instant when it could be read.
struct RecordTime {
  std::string text;
  std::optional<std::int64_t> ms;
};

// Empty text means no time at all, which callers must tell apart from a time that has text but no
// instant.
std::optional<RecordTime> record_time(std::string_view tws_text, std::string_view zone) {
  if (tws_text.empty()) {
    return std::nullopt;
  }
  if (auto ms = tws::parse_time_text(tws_text, zone)) {
    return RecordTime{timestamp_text(*ms), ms};
  }
  return RecordTime{std::string(tws_text), std::nullopt};
}

// The fills of one order, gathered across its executions.
struct Fills {
  // Borrowed from the executions vector and set when the map entry is made, so it is never null
  // for an entry in the map.
  const tws::Execution* first = nullptr;
  double shares = 0;
  double notional = 0;  // sum of price x shares
  std::optional<RecordTime> last;
};

// The "order " prefix keeps the two id kinds apart: order id 7 without a permanent id becomes
// "order 7" and cannot match permanent id 7.
std::string order_key(const tws::Execution& e) {
  return e.perm_id != 0 ? std::to_string(e.perm_id) : "order " + std::to_string(e.order_id);
}

// `arrival` receives each key once, at its first fill, because the map itself sorts keys as text.
std::map<std::string, Fills> fills_by_order(const std::vector<tws::ExecutionsItem>& items,
                                            std::string_view account, std::string_view zone,
                                            std::vector<std::string>& arrival) {
  std::map<std::string, Fills> fills;
  std::set<std::string, std::less<>> seen;
  for (const auto& item : items) {
    const auto* e = std::get_if<tws::Execution>(&item);
    // A fill TWS repeats (same execId) counts once.
    if (!e || e->account != account || !seen.insert(e->exec_id).second) {
      continue;
    }
    auto key = order_key(*e);
    auto [at, fresh] = fills.try_emplace(key);
    if (fresh) {
      at->second.first = e;
      arrival.push_back(key);
    }
    Fills& f = at->second;
    const double shares = e->shares.value_or(0);
    f.shares += shares;
    f.notional += e->price.value_or(0) * shares;
    auto when = record_time(e->time, zone);
    // The latest readable fill wins; one that cannot be read stands only alone.
    if (when && (!f.last || (when->ms && (!f.last->ms || *when->ms >= *f.last->ms)))) {
      // A readable time replaces an unreadable one, and of two equal instants the later item wins.
      f.last = std::move(when);
    }
  }
  return fills;
}

void apply_fills(Order& order, const Fills& f) {
  if (f.shares > 0) {
    // The average is weighted by size: 100 at 10 and 300 at 12 give 4600 / 400 = 11.5. With no
    // shares the division is skipped and the price stays as it was.
    order.averagePrice = f.notional / f.shares;
  }
  if (f.last && f.last->ms) {
    order.lastFillTime = f.last->ms;
  }
}

void set_time(Order& order, RecordTime when, std::optional<std::int64_t>& ms) {
  order.transactionTime = std::move(when.text);
  ms = when.ms;
}

Order from_completed(const tws::CompletedOrder& c) {
  // The 0 only fills the order id slot so that `to_order` can be reused; the identifiers are
  // replaced or cleared below.
  tws::OpenOrder open{0, c.contract, c.order, c.order_state};
  if (open.order_state.status.empty()) {
    open.order_state.status = c.completed_status;
  }
  Order order = to_order(open, nullptr);
  if (c.order.perm_id != 0) {
    order.orderId = std::to_string(c.order.perm_id);
  } else {
    order.orderId.reset();
  }
  order.orderChainId = order.orderId;
  order.filledQuantity = c.filled_quantity;
  // TWS writes 0 where an order type has no limit (market, stop).
  if (order.limitPrice == 0.0) {
    order.limitPrice.reset();
  }
  return order;
}

Order from_fills(const std::string& key, const Fills& f) {
  const tws::Execution& e = *f.first;
  Order order;
  order.account = e.account;
  if (e.perm_id != 0) {
    // Without a permanent id both identifiers stay unset, since the "order N" key is only for
    // grouping here.
    order.orderId = key;
    order.orderChainId = key;
  }
  order.instrument = e.contract.symbol;
  order.side = std::string(e.side == "BOT" ? words::kBuy : words::kSell);
  order.filledQuantity = f.shares;
  return order;
}

}  // namespace

std::vector<Order> history_orders(const std::vector<tws::CompletedOrder>& completed,
                                  const std::vector<tws::ExecutionsItem>& executions,
                                  std::string_view account, std::int64_t from_ms,
                                  std::int64_t to_ms, std::string_view tws_zone) {
  std::vector<std::string> arrival;
  auto fills = fills_by_order(executions, account, tws_zone, arrival);
  std::vector<Order> orders;
  // Both ends of the range are included, and a record without an instant passes.
  auto keep = [&](Order order, const std::optional<std::int64_t>& ms) {
    if (!ms || (*ms >= from_ms && *ms <= to_ms)) {
      orders.push_back(std::move(order));
    }
  };
  std::set<std::string, std::less<>> merged;
  for (const auto& c : completed) {
    if (c.order.account != account) {
      continue;
    }
    Order order = from_completed(c);
    std::optional<std::int64_t> ms;
    const Fills* f = nullptr;
    if (c.order.perm_id != 0) {
      if (auto it = fills.find(std::to_string(c.order.perm_id)); it != fills.end()) {
        f = &it->second;
        // Marked before the range check, so a completed order that falls outside the range does
        // not come back as a record made from its fills.
        merged.insert(it->first);
        apply_fills(order, *f);
        if (!order.filledQuantity || *order.filledQuantity == 0) {
          order.filledQuantity = f->shares;
        }
      }
    }
    auto when = record_time(c.completed_time, tws_zone);
    // A readable completion time wins; an unreadable one is used only when there is no fill time
    // to take instead.
    if (when && (when->ms || !f || !f->last)) {
      set_time(order, std::move(*when), ms);
    } else if (f && f->last) {
      set_time(order, *f->last, ms);
    }
    keep(std::move(order), ms);
  }
  for (const auto& key : arrival) {
    if (merged.contains(key)) {
      continue;
    }
    const Fills& f = fills.at(key);
    Order order = from_fills(key, f);
    apply_fills(order, f);
    std::optional<std::int64_t> ms;
    if (f.last) {
      set_time(order, *f.last, ms);
    }
    keep(std::move(order), ms);
  }
  return orders;
}

HistoryReply history_reply(std::int64_t from_ms, std::int64_t now_ms) {
  HistoryReply reply;
  reply.complete = true;
  const std::int64_t kept_since =
      now_ms - std::chrono::duration_cast<std::chrono::milliseconds>(kExecutionsKept).count();
  // With now_ms at 100,000,000 the limit is 13,600,000; a range starting exactly there gets no
  // note.
  if (from_ms < kept_since) {
    reply.kept_since_ms = kept_since;
    reply.kept =
        "TWS keeps fills for 24 hours (longer while its Trade Log is open) and completed orders "
        "for the current day only";
  }
  return reply;
}

std::string tws_time_zone(std::string_view connection_time) {
  auto zone = tws::connection_time_zone(connection_time);
  return tws::is_known_time_zone(zone) ? std::string(zone) : std::string("America/New_York");
}

}  // namespace corvane::ibkr
