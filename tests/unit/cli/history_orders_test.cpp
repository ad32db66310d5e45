// What order-history keeps of the order events after its request: the
// account in use, the asked-for range, each order once.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/history_orders.h"

namespace corvane::cli {
namespace {

// 2025-03-08 in New York: 05:00:00 UTC to 04:59:59.999 UTC the next day.
constexpr std::int64_t kFrom = 1741410000000;
// The end is inclusive: kFrom plus 86399999 ms, the last millisecond of a 24-hour day.
constexpr std::int64_t kTo = 1741496399999;

// Passing nullopt leaves the id or time unset, which is how the tests make orders that cannot be
// matched or placed in time.
Order order(std::optional<std::string> id, std::optional<std::string> time,
            std::optional<std::string> status = "FILLED") {
  Order o;
  o.orderId = std::move(id);
  o.transactionTime = std::move(time);
  o.status = std::move(status);
  return o;
}

TEST(HistoryOrdersTest, TimeTextInstants) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> ms;
  };
  // An offset is subtracted to reach UTC: 10:30 at +0530 and 00:00 at -05:00 are both 05:00 UTC.
  // Digits past the millisecond are cut off, not rounded, so .2509999 gives 250. The epoch row
  // expects 0, a real instant and not a failure.
  const Case cases[] = {
      {"2025-03-08T05:00:00Z", kFrom},
      {"2025-03-08T05:00:00.250Z", kFrom + 250},
      {"2025-03-08T05:00:00.2509999Z", kFrom + 250},
      {"2025-03-08T00:00:00-05:00", kFrom},
      {"2025-03-08T10:30:00+0530", kFrom},
      {"1970-01-01T00:00:00Z", 0},
      {"2025-03-08T05:00:00", std::nullopt},  // no zone
      {"2025-02-30T05:00:00Z", std::nullopt},
      {"2025-03-08 05:00:00Z", std::nullopt},
      {"2025-03-08T24:00:00Z", std::nullopt},
      {"2025-03-08T05:00:00.Z", std::nullopt},
      {"2025-03-08T05:00:00Zjunk", std::nullopt},
      {"1741410000000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(time_text_instant(c.text), c.ms);
  }
}

TEST(HistoryOrdersTest, KeepsTheRangeOfTheAccountInUse) {
  struct Case {
    std::string name;
    std::string event_account;
    Order order;
    bool kept;
  };
  Order own_account = order("1", "2025-03-08T14:00:00Z");
  own_account.account = "ACC-P1";
  Order issued_only = order("2", std::nullopt);
  issued_only.issueTime = "2025-03-08T14:00:00Z";
  // Both ends of the range belong to it: 05:00:00Z equals kFrom and is kept, while one millisecond
  // earlier is dropped. 04:59:59Z on the 9th is 999 ms before kTo and is kept; a second later is
  // past it.
  const Case cases[] = {
      {"in range", "ACC-P1", order("1", "2025-03-08T14:00:00Z"), true},
      {"another account", "ACC-P2", order("1", "2025-03-08T14:00:00Z"), false},
      {"the order's own account when the event names none", "", own_account, true},
      {"no account anywhere", "", order("1", "2025-03-08T14:00:00Z"), false},
      {"issue time when no transaction time", "ACC-P1", issued_only, true},
      {"first second of the range", "ACC-P1", order("1", "2025-03-08T05:00:00Z"), true},
      {"second before it", "ACC-P1", order("1", "2025-03-08T04:59:59Z"), false},
      {"last millisecond's second", "ACC-P1", order("1", "2025-03-09T04:59:59Z"), true},
      {"first second after it", "ACC-P1", order("1", "2025-03-09T05:00:00Z"), false},
      {"a millisecond before it", "ACC-P1", order("1", "2025-03-08T04:59:59.999Z"), false},
      {"today's order", "ACC-P1", order("1", "2026-12-14T15:00:00Z"), false},
      {"no time at all", "ACC-P1", order("1", std::nullopt), false},
      {"a time that does not read", "ACC-P1", order("1", "yesterday"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryOrders history("ACC-P1", kFrom, kTo);
    history.add(event::Orders{c.event_account, {c.order}});
    // A dropped order must be counted under exactly one reason and a kept one under none. The
    // counts are read first because take() is called on the moved history.
    EXPECT_EQ(history.other_account() + history.out_of_range() + history.without_time(),
              c.kept ? 0u : 1u);
    EXPECT_EQ(std::move(history).take().size(), c.kept ? 1u : 0u);
  }

  // The reasons are counted apart.
  HistoryOrders history("ACC-P1", kFrom, kTo);
  history.add(event::Orders{"ACC-P2", {order("1", "2025-03-08T14:00:00Z")}});
  // One order falls to each reason: "2" is after the range and "3" has no time, while "4" is kept
  // and adds to no count.
  history.add(event::Orders{"ACC-P1",
                            {order("2", "2026-12-14T15:00:00Z"), order("3", std::nullopt),
                             order("4", "2025-03-08T14:00:00Z")}});
  EXPECT_EQ(history.other_account(), 1u);
  EXPECT_EQ(history.out_of_range(), 1u);
  EXPECT_EQ(history.without_time(), 1u);
}

TEST(HistoryOrdersTest, EachOrderOnceTheLatestPushWinning) {
  // Without an orderId, the chain id is what ties this order to its later push.
  Order chained = order(std::nullopt, "2025-03-08T15:00:00Z", "WORKING");
  chained.orderChainId = "CH-9";
  Order chained_again = chained;
  chained_again.status = "CANCELLED";
  Order anonymous = order(std::nullopt, "2025-03-08T16:00:00Z");

  HistoryOrders history("ACC-P1", kFrom, kTo);
  history.add(event::Orders{"ACC-P1",
                            {order("1", "2025-03-08T14:00:00Z", "WORKING"),
                             order("2", "2025-03-08T14:30:00Z"), chained, anonymous}});
  // The second push repeats "1" with a new status and time, the chained order as cancelled, and
  // the anonymous one unchanged.
  history.add(event::Orders{
      "ACC-P1", {order("1", "2025-03-08T14:05:00Z", "FILLED"), chained_again, anonymous}});
  auto kept = std::move(history).take();
  // Seven orders were pushed and two replaced earlier ones, which leaves five.
  ASSERT_EQ(kept.size(), 5u);  // orders without any id cannot be matched
  // A later push replaces the contents but keeps the place of the first, so "1" still leads with
  // its new status and time. The second anonymous order is added at the end.
  EXPECT_EQ(kept[0].orderId, "1");
  EXPECT_EQ(kept[0].status, "FILLED");
  EXPECT_EQ(kept[0].transactionTime, "2025-03-08T14:05:00Z");
  EXPECT_EQ(kept[1].orderId, "2");
  EXPECT_EQ(kept[2].status, "CANCELLED");
  EXPECT_FALSE(kept[3].orderId);
  EXPECT_FALSE(kept[4].orderId);
}

}  // namespace
}  // namespace corvane::cli
