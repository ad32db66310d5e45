/*
 * Feeds recorded message texts through the frame reader and compares what comes out with events
 * written by hand. A test names a message type; one helper loads that text, frames it as a single
 * part and returns the resulting events, so framing and reading are exercised together. Small
 * events are compared whole, wide ones by chosen fields. The tests share no state, and the closing
 * one takes the single-message results as its own expected value.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dxtrade/push/frame_events.h"
#include "push_test_support.h"

// The realistic payloads in tests/data/push, each framed as the platform
// frames it, against the events they must give.
namespace corvane::dxtrade::push {
namespace {

using testing::Captured;
using testing::part;
using testing::read_data;

// The parentheses of this call keep the commas of a braced list from splitting the arguments of
// EXPECT_EQ, and the return type gives the macro a vector to compare.
std::vector<BrokerEvent> evs(std::initializer_list<BrokerEvent> list) { return list; }

// Keeps the events and drops the frame's other findings, had_accounts and tracking_id, which the
// last test reads for itself.
std::vector<BrokerEvent> events_of_file(const std::string& type) {
  Captured quiet(false);
  return events_of_frame(part(read_data("push/" + type + ".json")), quiet).events;
}

TEST(Golden, Orders) {
  auto events = events_of_file("ORDERS");
  ASSERT_EQ(events.size(), 1u);
  // std::get throws when the event is of another kind, so a wrong kind fails the test here before
  // any field is looked at.
  const auto& e = std::get<event::Orders>(events[0]);
  EXPECT_EQ(e.account_id, "default:dx-7731042");
  ASSERT_EQ(e.orders.size(), 2u);
  const Order& working = e.orders[0];
  EXPECT_EQ(working.account, std::optional<std::string>("default:dx-7731042"));
  EXPECT_EQ(working.orderId, std::optional<std::string>("91827364"));
  EXPECT_EQ(working.instrument, std::optional<std::string>("AAPL"));
  EXPECT_EQ(working.side, std::optional<std::string>("BUY"));
  EXPECT_EQ(working.tif, std::optional<std::string>("DAY"));
  // Order times come out as UTC text, while market data keeps epoch milliseconds: this instant is
  // the 1741357805000 of the first quote below.
  EXPECT_EQ(working.issueTime, std::optional<std::string>("2025-03-07T14:30:05Z"));
  EXPECT_EQ(working.transactionTime, std::optional<std::string>("2025-03-07T14:30:05Z"));
  EXPECT_EQ(working.limitPrice, std::optional<double>(187.25));
  // Reading an empty optional through the arrow is undefined, so the test must stop here when the
  // legs are absent.
  ASSERT_TRUE(working.legs);
  EXPECT_EQ(working.legs->size(), 1u);
  const Order& filled = e.orders[1];
  EXPECT_EQ(filled.side, std::optional<std::string>("SELL"));
  EXPECT_EQ(filled.instrument, std::optional<std::string>("MSFT"));
  EXPECT_EQ(filled.transactionTime, std::optional<std::string>("2025-03-07T14:31:40Z"));
}

TEST(Golden, AccountsAndSwitch) {
  Account paper;
  paper.id = "1001";
  paper.accountCode = "DX1001";
  paper.paperMoney = true;
  paper.cashType = "MARGIN";
  paper.tradeAssetTypes = std::vector<std::string>{"STOCK", "OPTION"};
  paper.currency = "USD";
  Account live;
  live.id = "default:dx-7731042";
  live.accountCode = "LIVE7731042";
  live.paperMoney = false;
  live.cashType = "CASH";
  live.currency = "USD";
  EXPECT_EQ(events_of_file("ACCOUNTS"), evs({event::Accounts{{paper, live}, paper}}));
  EXPECT_EQ(events_of_file("ACCOUNT_SWITCHED"),
            evs({event::AccountSwitched{"default:dx-7731042"}}));
}

TEST(Golden, MarketData) {
  // The MSFT row has no ask and still a third price of 402.45, so that price cannot be the
  // midpoint of the row's own two sides. The absent ask stays empty instead of becoming 0.
  const std::vector<BrokerEvent> quotes = {
      event::PriceUpdate{"AAPL", 187.21, 187.26, 187.235, 1741357805000, std::nullopt, std::nullopt,
                         std::nullopt},
      event::PriceUpdate{"MSFT", 402.4, std::nullopt, 402.45, 1741357805002, std::nullopt,
                         std::nullopt, std::nullopt}};
  EXPECT_EQ(events_of_file("QUOTE"), quotes);
  EXPECT_EQ(events_of_file("TRADE"),
            evs({event::PriceUpdate{"AAPL", std::nullopt, std::nullopt, 187.24, 1741357806000,
                                    51234567, std::nullopt, std::nullopt}}));
  // A summary yields no event, which the count in the last test depends on.
  EXPECT_TRUE(events_of_file("SUMMARY").empty());
  // The second print shows that a blank exchange is an empty string, not an empty optional, and
  // that a fractional size such as 25.5 is kept.
  const std::vector<BrokerEvent> prints = {
      event::TimeAndSale{"AAPL", "NSDQ", 1741357806000, 187.24, 100},
      event::TimeAndSale{"AAPL", "", 1741357806100, 187.25, 25.5},
      event::TimeAndSale{"AAPL", "ARCA", 1741357806200, 187.23, 300}};
  EXPECT_EQ(events_of_file("TIME_AND_SALE"), prints);
  auto depth = events_of_file("LADDER");
  ASSERT_EQ(depth.size(), 1u);
  EXPECT_EQ(std::get<event::DepthBook>(depth[0]).symbol, "AAPL");
}

// Both recorded locate messages carry a GME quote on LOCATE-A made at the
// same instant; they differ in id, size and price.
ShortLocateRequest quoted_gme(std::string id, std::int64_t quantity, double rate, double cost) {
  ShortLocateRequest r;
  r.id = std::move(id);
  r.symbol = "GME";
  r.destination = "LOCATE-A";
  r.createdTime = "2025-03-07T14:30:05Z";
  r.expiresAt = "2025-03-07T14:31:05Z";
  // One quantity fills both the available and the requested size. The cost is handed in as a
  // literal, 5.0 for 100 at 0.05 and 6.0 for 300 at 0.02, so no rounding of a product enters the
  // comparison.
  r.availableQuantity = quantity;
  r.ratePerShare = rate;
  r.totalCost = cost;
  r.requestedQuantity = quantity;
  r.status = ShortLocateStatus::Quoted;
  return r;
}

TEST(Golden, ShortLocates) {
  EXPECT_EQ(events_of_file("SHORT_LOCATE_ORDER"),
            evs({event::ShortLocateUpdate{quoted_gme("42", 100, 0.05, 5.0)}}));
  EXPECT_EQ(events_of_file("SHORT_LOCATE_UPDATE"),
            evs({event::ShortLocateUpdate{quoted_gme("SLR-77", 300, 0.02, 6.0)}}));
  EXPECT_EQ(events_of_file("SHORT_LOCATE_DESTINATIONS"),
            evs({event::ShortLocateDestinations{{"LOCATE-A", "LOCATE-B"}}}));
}

TEST(Golden, SettingsRoutesMetricsPositionsInstruments) {
  EXPECT_EQ(events_of_file("USER_SETTINGS"),
            evs({event::UserSettings{{{"DEFAULT_STOCK_ROUTE", "SMART"}, {"theme", "dark"}}}}));
  EXPECT_EQ(events_of_file("VOZU_DEFAULT_BROKERAGE_ROUTING"),
            evs({event::DefaultRoutes{
                {{"default:dx-7731042", {{"OPTION", "CBOE"}, {"STOCK", "SMART"}}}}}}));
  auto metrics = events_of_file("ACCOUNT_METRICS");
  ASSERT_EQ(metrics.size(), 1u);
  const auto& m = std::get<event::MetricsUpdate>(metrics[0]);
  EXPECT_EQ(m.account_id, "default:dx-7731042");
  EXPECT_EQ(m.metrics.stockBuyingPower, std::optional<double>(100000.0));
  auto positions = events_of_file("POSITIONS");
  ASSERT_EQ(positions.size(), 1u);
  const auto& p = std::get<event::Positions>(positions[0]);
  ASSERT_EQ(p.positions.size(), 1u);
  ASSERT_TRUE(p.positions[0].positionKey);
  EXPECT_EQ(p.positions[0].positionKey->instrumentId, std::optional<std::string>("31547"));
  auto instruments = events_of_file("INSTRUMENTS");
  ASSERT_EQ(instruments.size(), 1u);
  EXPECT_EQ(std::get<event::Instruments>(instruments[0]).instruments.at(0).additionalFields,
            (std::optional<std::map<std::string, std::string>>(
                std::map<std::string, std::string>{{"borrowStatus", "ETB"}})));
}

// Every payload in one frame, parts back to back: events in message order,
// nothing lost to the pretty-printed texts or their line breaks.
TEST(Golden, AllPayloadsInOneFrame) {
  const std::vector<std::string> types = {
      "ACCOUNTS", "ACCOUNT_METRICS",    "ORDERS",       "QUOTE", "SUMMARY", "MESSAGE",
      "LADDER",   "SHORT_LOCATE_ORDER", "USER_SETTINGS"};
  // The head carries the tracking id, 36 characters long, after its length; the parts follow
  // directly.
  std::string frame = "36|5f1c2b9e-0d7a-4e21-9c3b-8a6f4d2e1b70|";
  std::vector<BrokerEvent> expected;
  for (const std::string& type : types) {
    frame += part(read_data("push/" + type + ".json"));
    // The expected list comes from reading each text alone, so an error common to both readings
    // would not show here; the tests above cover that.
    for (BrokerEvent& e : events_of_file(type))
      expected.push_back(std::move(e));
  }
  Captured quiet(false);
  FrameEvents f = events_of_frame(frame, quiet);
  EXPECT_TRUE(f.had_accounts);
  EXPECT_EQ(f.tracking_id, std::optional<std::string>("5f1c2b9e-0d7a-4e21-9c3b-8a6f4d2e1b70"));
  // Nine events from nine messages is not one apiece: QUOTE gives two and SUMMARY none.
  EXPECT_EQ(f.events.size(), 9u);
  EXPECT_EQ(f.events, expected);
}

}  // namespace
}  // namespace corvane::dxtrade::push
