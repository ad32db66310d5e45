// What an order is judged by before it is sent (the [risk] limits, the
// never-twice record) and how the platform's report of it is read. A limit
// that lets an order through wrongly, a duplicate that is not caught or a
// rejection read as a fill each cost money.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/trading/order_report.h"
#include "cli/trading/order_ticket.h"
#include "cli/trading/recent_orders.h"
#include "tests/support/files.h"

namespace corvane::cli {
namespace {

// Checks an order from the request to the platform's answer: its type and value, the risk limits,
// the identity text, the file of recent sends, and the events OrderWatch reads. `order` derives
// the type from the prices given, so the cases need not state it, and `platform_order` builds the
// platform's side. The RecentOrders tests share a fixture with a file in a temporary directory and
// pass the time in as milliseconds, so no test has to wait for the window to pass.
OrderRequest order(std::string side, double quantity, std::optional<double> limit = std::nullopt,
                   std::optional<double> stop = std::nullopt) {
  OrderRequest o;
  o.symbol = "AAPL";
  o.side = std::move(side);
  o.quantity = quantity;
  o.limit_price = limit;
  o.stop_price = stop;
  o.order_type = order_type_for(limit, stop);
  o.time_in_force = "DAY";
  return o;
}

TEST(OrderTicketTest, TypeAndValueFollowThePricesGiven) {
  struct Case {
    std::optional<double> limit, stop;
    const char* type;
    std::optional<double> value;  // 10 shares, last 100
  };
  // The value uses the limit if there is one, else the stop, else the last price. The stop-limit
  // case shows the order of choice: 10 shares at limit 98 and stop 101 count as 980, not 1010.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "MARKET", 1000.0},
      {99.0, std::nullopt, "LIMIT", 990.0},
      {std::nullopt, 101.0, "STOP_MARKET", 1010.0},
      {98.0, 101.0, "STOP_LIMIT", 980.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const OrderRequest o = order("BUY", 10, c.limit, c.stop);
    EXPECT_EQ(o.order_type, c.type);
    EXPECT_EQ(notional(o, MarketView{99.9, 100.1, 100.0}), c.value);
  }
  // A market order with no last price has no value to show or check.
  EXPECT_EQ(notional(order("BUY", 10), MarketView{}), std::nullopt);
}

TEST(OrderTicketTest, EveryLimitRefusesByName) {
  RiskConfig all;
  all.max_order_value = 10000;
  all.max_order_quantity = 100;
  // A fraction of the last price: with last at 100 the allowed limits run from 95 to 105, so 94
  // and 106 are refused.
  all.max_price_deviation = 0.05;
  all.allow_short = false;
  const MarketView market{99.9, 100.1, 100.0};
  struct Case {
    const char* what;
    RiskConfig risk;
    OrderRequest order;
    MarketView market;
    // Signed shares held before the order, negative for a short. Selling 50 out of 50 leaves 0 and
    // passes; selling 51 leaves -1 and needs allow_short.
    double position;
    std::vector<std::string> refused;
  };
  // The numbers are picked to trip one limit at a time. 101 shares at 99 are worth 9,999, so only
  // the quantity refuses; 100 shares at last 101 are worth 10,100, so only the value does. A check
  // that needs a last price and has none refuses the order instead of skipping it.
  const Case cases[] = {
      {"within every limit", all, order("BUY", 100, 100.0), market, 0, {}},
      {"a value equal to its limit is within it", all, order("BUY", 100, 100.0), market, 0, {}},
      {"quantity above", all, order("BUY", 101, 99.0), market, 0,
       {"max_order_quantity"}},
      {"market order valued at last", all, order("BUY", 100), MarketView{100, 101, 101}, 0,
       {"max_order_value"}},
      {"market order without a last price cannot be checked", all, order("BUY", 10),
       MarketView{}, 0, {"max_order_value"}},
      {"limit too far below last", all, order("BUY", 10, 94.0), market, 0,
       {"max_price_deviation"}},
      {"limit too far above last", all, order("SELL", 10, 106.0), market, 10,
       {"max_price_deviation"}},
      {"deviation unknown without last", all, order("BUY", 10, 94.0), MarketView{}, 0,
       {"max_price_deviation"}},
      {"a stop order has no limit to deviate", all, order("BUY", 10, std::nullopt, 90.0), market,
       0, {}},
      {"selling what is held is no short", all, order("SELL", 50, 100.0), market, 50, {}},
      {"selling more than held opens a short", all, order("SELL", 51, 100.0), market, 50,
       {"allow_short"}},
      {"adding to a short", all, order("SELL", 1, 100.0), market, -10, {"allow_short"}},
      {"shorts allowed by default", RiskConfig{}, order("SELL", 1000, 1.0), MarketView{}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> keys;
    for (const auto& r : limit_refusals(c.risk, c.order, c.market, c.position)) {
      keys.push_back(r.key);
      EXPECT_NE(r.line.find(r.key), std::string::npos) << r.line;
      EXPECT_TRUE(r.line.ends_with("\n"));
    }
    // Compares the whole list, so an extra refusal fails the case just as a missing one does.
    EXPECT_EQ(keys, c.refused);
  }
}

TEST(OrderTicketTest, IdentityTellsOrdersApartByWhatTheyDo) {
  const std::string base = order_identity("ACC-1", order("BUY", 10, 100.0));
  EXPECT_EQ(base, order_identity("ACC-1", order("BUY", 10, 100.0)));
  EXPECT_NE(base, order_identity("ACC-2", order("BUY", 10, 100.0)));
  EXPECT_NE(base, order_identity("ACC-1", order("SELL", 10, 100.0)));
  EXPECT_NE(base, order_identity("ACC-1", order("BUY", 11, 100.0)));
  EXPECT_NE(base, order_identity("ACC-1", order("BUY", 10, 100.01)));
  // The added stop also turns LIMIT into STOP_LIMIT, so this order differs in both type and stop
  // price.
  EXPECT_NE(base, order_identity("ACC-1", order("BUY", 10, 100.0, 99.0)));
  // One line, whatever an id holds.
  EXPECT_EQ(order_identity("A\nB", order("BUY", 1)).find('\n'), std::string::npos);
}

class RecentOrdersTest : public ::testing::Test {
 protected:
  // Members are initialised in this order, and each needs the one before it: the path needs the
  // directory, the record needs the path.
  test::TempDir dir;
  std::filesystem::path file = dir.path() / "state" / "corvane" / "recent-orders";
  RecentOrders recent{file};
};

TEST_F(RecentOrdersTest, TheSameOrderWithinTheWindowIsRefused) {
  const std::int64_t t0 = 1'000'000;
  // The result has two layers: an error if recording failed, otherwise an optional. Empty means
  // the order may go; a duration means it was refused, and says how long ago the earlier one was
  // sent.
  auto first = recent.record("A", t0, false);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, std::nullopt);
  // Asking does not record anything: the next call still finds the send from t0, 3000 ms back.
  EXPECT_EQ(*recent.sent_within("A", t0 + 3000), std::chrono::milliseconds(3000));
  EXPECT_EQ(*recent.record("A", t0 + 3000, false), std::chrono::milliseconds(3000));
  // Another order, an allowed duplicate, and the same order once the window passed.
  EXPECT_EQ(*recent.record("B", t0 + 3000, false), std::nullopt);
  // The last argument lets a duplicate through, although A was sent 4000 ms earlier.
  EXPECT_EQ(*recent.record("A", t0 + 4000, true), std::nullopt);
  // Counted from the allowed duplicate at t0 + 4000, A is now 10,000 ms old and no longer within
  // the window.
  EXPECT_EQ(*recent.sent_within("A", t0 + 14000), std::nullopt);
  EXPECT_EQ(*recent.record("A", t0 + 14000, false), std::nullopt);
  // Owner-only, and the entries past the window are gone.
  const auto perms = std::filesystem::status(file).permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
  // Only the newest entry is left, at 1,000,000 + 14,000. B, from 1,003,000, is 11,000 ms old and
  // has been dropped too.
  EXPECT_EQ(test::read_file(file), "1014000 A\n");
}

TEST_F(RecentOrdersTest, AGarbledFileIsNotTrustedNorFatal) {
  std::filesystem::create_directories(file.parent_path());
  // Bad lines are skipped one by one, so the good entry after them still counts: sent at 1000, it
  // is 1000 ms old at 2000.
  test::write_file(file, "not a line\nx12 A\n\n1000 A\n");
  EXPECT_EQ(*recent.sent_within("A", 2000), std::chrono::milliseconds(1000));
  EXPECT_EQ(*recent.record("B", 2000, false), std::nullopt);
  // Recording rewrites the file: the garbled lines go, and the entry still within the window
  // stays.
  EXPECT_EQ(test::read_file(file), "1000 A\n2000 B\n");
}

TEST_F(RecentOrdersTest, TwoRunsAtOnceSendOnlyOne) {
  constexpr int kRuns = 8;
  std::vector<std::thread> runs;
  // Ints and not bools: the threads write neighbouring elements without a lock, and vector<bool>
  // packs its elements into shared bytes, which would be a data race.
  std::vector<int> passed(kRuns, 0);
  for (int i = 0; i < kRuns; ++i) {
    runs.emplace_back([&, i] {
      // Each thread has its own object on the same file, as separate runs would, so state kept
      // inside one object cannot do the exclusion.
      const RecentOrders mine(file);
      auto recorded = mine.record("A", 5000, false);
      // Passing takes a successful record with an empty optional. The losers see an age of 0 ms,
      // since all use the same time, and a zero duration is still a refusal.
      passed[i] = recorded && !*recorded ? 1 : 0;
    });
  }
  for (auto& t : runs)
    t.join();
  int total = 0;
  for (int p : passed)
    total += p;
  EXPECT_EQ(total, 1);
}

Order platform_order(std::string id, std::string status, std::optional<double> filled = {},
                     std::optional<double> price = {}) {
  Order o;
  o.orderId = std::move(id);
  // Built from the member, because `id` has already been moved from.
  o.orderCode = "code-" + *o.orderId;
  o.clientOrderId = "gwt-uid-1";
  o.status = std::move(status);
  o.filledQuantity = filled;
  o.averagePrice = price;
  return o;
}

TEST(OrderReportTest, OnlyTheSentOrderIsReportedAndReadRight) {
  struct Case {
    const char* what;
    SubmittedOrder sent;
    BrokerEvent event;
    // Empty means the event must be ignored, and `line` is then not looked at.
    std::optional<ReportKind> kind;
    std::string line;
  };
  // One order is known only by the platform's id, the other only by the client id, so each can be
  // matched in just one way.
  const SubmittedOrder by_id{"{}", "7", std::nullopt};
  const SubmittedOrder by_client_id{"{}", std::nullopt, "gwt-uid-1"};
  // A fill can show in the quantity before the status says so: WORKING with 5 filled reads as
  // PartiallyFilled. When a batch names the order twice, the later entry wins.
  const Case cases[] = {
      {"another order", by_id, event::Orders{"A", {platform_order("8", "FILLED")}},
       std::nullopt, ""},
      {"working", by_id, event::Orders{"A", {platform_order("7", "WORKING")}},
       ReportKind::Working, "Order 7 WORKING\n"},
      {"partly filled", by_id, event::Orders{"A", {platform_order("7", "WORKING", 5, 10.5)}},
       ReportKind::PartiallyFilled, "Order 7 WORKING at 10.5 (5 filled)\n"},
      {"filled", by_id, event::Orders{"A", {platform_order("7", "FILLED", 10, 10.25)}},
       ReportKind::Filled, "Order 7 FILLED at 10.25\n"},
      {"the last word of a batch", by_id,
       event::Orders{"A", {platform_order("7", "WORKING"), platform_order("7", "CANCELLED")}},
       ReportKind::Cancelled, "Order 7 CANCELLED\n"},
      {"matched by the client id", by_client_id,
       event::Orders{"A", {platform_order("9", "REJECTED")}}, ReportKind::Rejected,
       "Order 9 REJECTED\n"},
      {"a rejection notice by id", by_id, event::OrderRejection{"7", "AAPL", "No shares"},
       ReportKind::Rejected, "Order 7 REJECTED: No shares\n"},
      {"another order's rejection", by_id, event::OrderRejection{"8", "AAPL", "No"},
       std::nullopt, ""},
      {"pending is no success", by_id, event::Orders{"A", {platform_order("7", "PENDING")}},
       ReportKind::Pending, "Order 7 PENDING\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh watch for each case, since a watch remembers what earlier events taught it about its
    // order.
    OrderWatch watch(c.sent);
    auto report = watch.on(c.event);
    ASSERT_EQ(report.has_value(), c.kind.has_value());
    if (!report)
      continue;
    EXPECT_EQ(report->kind, *c.kind);
    EXPECT_EQ(report_line(*report), c.line);
  }
  EXPECT_TRUE(is_success(ReportKind::PartiallyFilled));
  EXPECT_FALSE(is_success(ReportKind::Pending));
  EXPECT_FALSE(is_success(ReportKind::Rejected));
}

TEST(OrderReportTest, ARejectionNamedByTheOrderCodeIsHeardOnceTheOrderWasSeen) {
  OrderWatch watch(SubmittedOrder{"{}", "7", std::nullopt});
  // The watch knows only id 7 so far, so a rejection that names "code-7" means nothing to it yet.
  EXPECT_FALSE(watch.on(event::OrderRejection{"code-7", "AAPL", "No shares"}));
  // This event carries id 7 and "code-7" together, which lets the watch recognise the code from
  // here on.
  ASSERT_TRUE(watch.on(event::Orders{"A", {platform_order("7", "REJECTED")}}));
  // The same notice now matches, and is reported even though the order was already seen as
  // REJECTED, because it brings the reason.
  auto report = watch.on(event::OrderRejection{"code-7", "AAPL", "No shares"});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->reason, "No shares");
}

}  // namespace
}  // namespace corvane::cli
