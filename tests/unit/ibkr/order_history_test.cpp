// The Interactive Brokers history: TWS's completed orders and fills merged
// into one record per order, kept by the range.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/ibkr/order_history.h"

namespace corvane::ibkr {
namespace {

using ::testing::ElementsAreArray;

// Checks how completed orders and loose fills become order records, how a reply tells the range
// TWS still holds, and how a time zone is read from a connection time. The two builders below fill
// in fixed values and take as arguments only what the cases vary. Login combines their results
// into one sample data set, which two of the history tests pass to history_orders with different
// ranges. The expected ids and positions depend on the order of its lists, so adding or moving an
// entry there changes what those tests must expect.
tws::CompletedOrder completed_order(std::int64_t perm, std::string symbol, std::string status,
                                    std::string time, std::optional<double> filled,
                                    std::string account = "DU1") {
  tws::CompletedOrder c;
  c.contract.symbol = std::move(symbol);
  c.order.action = "BUY";
  c.order.total_quantity = 100;
  c.order.order_type = "LMT";
  c.order.lmt_price = 150.25;
  c.order.tif = "DAY";
  c.order.account = std::move(account);
  c.order.perm_id = perm;
  c.order_state.status = std::move(status);
  c.filled_quantity = filled;
  c.completed_time = std::move(time);
  return c;
}

// The side is fixed at SLD while completed_order fixes BUY, so a record's side shows which of the
// two sources it was taken from.
tws::Execution fill(std::string exec_id, std::int64_t perm, std::string symbol, std::string time,
                    double shares, double price, std::string account = "DU1") {
  tws::Execution e;
  e.req_id = 9;
  e.order_id = 12;
  e.exec_id = std::move(exec_id);
  e.perm_id = perm;
  e.contract.symbol = std::move(symbol);
  e.time = std::move(time);
  e.account = std::move(account);
  e.side = "SLD";
  e.shares = shares;
  e.price = price;
  return e;
}

// 2024-01-25 in New York, whose times below are read in its zone.
constexpr std::int64_t kDayStart = 1706158800000;  // 00:00 EST
// The last millisecond of the day, because the range's upper bound is itself included.
constexpr std::int64_t kDayEnd = kDayStart + 86'400'000 - 1;
constexpr std::int64_t kHour = 3'600'000;

// Perm ids tie the two lists together: 1, 3 and 5 occur in both, 2 and 6 only as completed orders,
// 4 only as fills. Order 3 belongs to U2, so no DU1 result may contain it.
struct Login {
  std::vector<tws::CompletedOrder> completed = {
      // Filled by the two AAPL fills below; TWS says 100 filled.
      completed_order(1, "AAPL", "Filled", "20240125 10:30:00 US/Eastern", 100),
      // Cancelled unfilled; its completion time has no zone (TWS's own).
      completed_order(2, "TSLA", "Cancelled", "20240125 11:00:00", 0),
      // Not saying what was filled: its fill says it.
      completed_order(5, "GME", "Filled", "20240125 12:00:00 US/Eastern", std::nullopt),
      completed_order(3, "AAPL", "Filled", "20240125 10:00:00 US/Eastern", 5, "U2"),
      // A completion time TWS wrote in a form nobody can place.
      completed_order(6, "AMD", "Filled", "yesterday", 1),
  };
  // Commission reports arrive in the same list as the executions, so the merge has to cope with
  // both kinds of item.
  std::vector<tws::ExecutionsItem> fills = {
      fill("a.1", 1, "AAPL", "20240125 10:29:00 US/Eastern", 60, 150.0),
      tws::CommissionReport{"a.1", 1.0, "USD", std::nullopt, std::nullopt, 0},
      fill("a.2", 1, "AAPL", "20240125 10:30:00 US/Eastern", 40, 150.5),
      fill("a.2", 1, "AAPL", "20240125 10:30:00 US/Eastern", 40, 150.5),  // repeated
      // A working order, partly filled: no completed order of it.
      fill("m.1", 4, "MSFT", "20240125 13:00:00 US/Eastern", 10, 410.0),
      fill("m.2", 4, "MSFT", "20240125 13:05:00 US/Eastern", 5, 411.5),
      fill("g.1", 5, "GME", "20240125 11:59:00 US/Eastern", 7, 20.0),
      fill("u.1", 3, "AAPL", "20240125 10:00:00 US/Eastern", 5, 151.0, "U2"),
  };
};

TEST(IbkrHistoryOrders, OneRecordPerOrderInTheRange) {
  const Login login;
  struct Case {
    const char* name;
    std::int64_t from_ms;
    std::int64_t to_ms;
    std::vector<std::string> ids;  // orderChainId of each record, in order
  };
  // Records from completed orders come first in their list order, then those built from fills
  // alone, hence 4 after 6. Order 6 shows up in every range, even the day before, because its time
  // cannot be compared with the bounds. Order 5, completed at exactly 12:00, is in the second
  // range and drops out of the third, which starts one millisecond later.
  const Case cases[] = {
      {"the whole day", kDayStart, kDayEnd, {"1", "2", "5", "6", "4"}},
      // Bounds are inclusive: AAPL completed at exactly 10:30:00.
      {"from the AAPL completion",
       kDayStart + 10 * kHour + 30 * 60'000,
       kDayStart + 12 * kHour,
       {"1", "2", "5", "6"}},
      {"after the morning", kDayStart + 12 * kHour + 1, kDayEnd, {"6", "4"}},
      {"a day before", kDayStart - 86'400'000, kDayStart - 1, {"6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto orders =
        history_orders(login.completed, login.fills, "DU1", c.from_ms, c.to_ms, "US/Eastern");
    std::vector<std::string> ids;
    for (const auto& o : orders) {
      EXPECT_EQ(o.orderId, o.orderChainId);
      EXPECT_EQ(o.account, "DU1");
      // A record without an id becomes "?", so it shows up as a mismatch in the list below.
      ids.push_back(o.orderChainId.value_or("?"));
    }
    EXPECT_THAT(ids, ElementsAreArray(c.ids));
  }
}

TEST(IbkrHistoryOrders, FillsEnrichTheirOrderOrStandAlone) {
  const Login login;
  auto orders =
      history_orders(login.completed, login.fills, "DU1", kDayStart, kDayEnd, "US/Eastern");
  // Stops the test here on a wrong count, since the indexes 0 to 4 are read below.
  ASSERT_EQ(orders.size(), 5u);
  const Order& aapl = orders[0];
  EXPECT_EQ(aapl.instrument, "AAPL");
  // The completed order's side wins over the SLD of its fills.
  EXPECT_EQ(aapl.side, "BUY");
  EXPECT_EQ(aapl.type, "LIMIT");
  EXPECT_EQ(aapl.status, "FILLED");
  EXPECT_EQ(aapl.quantity, 100.0);
  EXPECT_EQ(aapl.limitPrice, 150.25);
  EXPECT_EQ(aapl.tif, "DAY");
  EXPECT_EQ(aapl.filledQuantity, 100.0);
  // 60 at 150 and 40 at 150.5; the repeated fill counts once.
  EXPECT_DOUBLE_EQ(aapl.averagePrice.value_or(0), 150.2);
  // 10:30 in New York is 15:30 UTC in January, five hours ahead.
  EXPECT_EQ(aapl.transactionTime, "2024-01-25T15:30:00Z");
  EXPECT_EQ(aapl.lastFillTime, kDayStart + 10 * kHour + 30 * 60'000);

  const Order& tsla = orders[1];
  EXPECT_EQ(tsla.status, "CANCELLED");
  EXPECT_EQ(tsla.filledQuantity, 0.0);
  EXPECT_FALSE(tsla.averagePrice);
  // The completion time names no zone, so the US/Eastern passed in applies: 11:00 becomes 16:00
  // UTC.
  EXPECT_EQ(tsla.transactionTime, "2024-01-25T16:00:00Z");

  // The completed order has no filled quantity, so the 7 shares come from fill g.1.
  EXPECT_EQ(orders[2].filledQuantity, 7.0);
  EXPECT_EQ(orders[2].averagePrice, 20.0);

  // A time that cannot be parsed is handed on as TWS wrote it.
  EXPECT_EQ(orders[3].transactionTime, "yesterday");

  const Order& msft = orders[4];
  EXPECT_EQ(msft.instrument, "MSFT");
  // With no completed order to ask, the side comes from the fill: SLD becomes SELL.
  EXPECT_EQ(msft.side, "SELL");
  EXPECT_EQ(msft.filledQuantity, 15.0);
  EXPECT_DOUBLE_EQ(msft.averagePrice.value_or(0), (10 * 410.0 + 5 * 411.5) / 15);
  // The later of the two fills, 13:05 in New York, dates the record.
  EXPECT_EQ(msft.transactionTime, "2024-01-25T18:05:00Z");
  // What a fill cannot say stays unsaid.
  EXPECT_FALSE(msft.status);
  EXPECT_FALSE(msft.type);
  EXPECT_FALSE(msft.quantity);
}

TEST(IbkrHistoryOrders, AMarketOrderHasNoLimitPrice) {
  auto market = completed_order(7, "AAPL", "Filled", "20240125 10:30:00 US/Eastern", 1);
  market.order.order_type = "MKT";
  // A price of 0.0 must come out as no limit price, not as a limit of zero.
  market.order.lmt_price = 0.0;
  auto orders = history_orders({market}, {}, "DU1", kDayStart, kDayEnd, "US/Eastern");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].type, "MARKET");
  EXPECT_FALSE(orders[0].limitPrice);
}

TEST(IbkrHistoryReply, SaysWhatTwsKeepsOnlyForARangeReachingPastIt) {
  // 15:00 New York time, so the start of the day lies 15 hours back, within the 24 hours kept.
  const std::int64_t now = kDayStart + 15 * kHour;
  const std::int64_t day = 86'400'000;
  struct Case {
    std::int64_t from_ms;
    std::optional<std::int64_t> kept_since;
  };
  // The limit is exactly one day before now: a range starting right there gets no note, one
  // starting a millisecond earlier does. However far back the range starts, kept_since stays at
  // now - day.
  const Case cases[] = {
      {kDayStart, std::nullopt},
      {now - day, std::nullopt},
      {now - day - 1, now - day},
      {kDayStart - 30 * day, now - day},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from_ms);
    auto reply = history_reply(c.from_ms, now);
    EXPECT_TRUE(reply.complete);
    EXPECT_EQ(reply.kept_since_ms, c.kept_since);
    // The kept note and kept_since_ms appear together or not at all.
    EXPECT_EQ(reply.kept.empty(), !c.kept_since);
  }
}

TEST(IbkrHistoryZone, TheConnectionTimesZoneOrNewYork) {
  EXPECT_EQ(tws_time_zone("20240120 12:00:00 EST"), "EST");
  EXPECT_EQ(tws_time_zone("20240120 12:00:00 Europe/Berlin"), "Europe/Berlin");
  // A zone name of several words is not passed on; New York stands in for it.
  EXPECT_EQ(tws_time_zone("20240120 12:00:00 Central European Standard Time"), "America/New_York");
}

}  // namespace
}  // namespace corvane::ibkr
