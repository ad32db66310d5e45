// The background threads: what they send, how they end, and disconnect.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "core/ibkr/connect.h"

#include "sim/tws/gateway.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/unit/tws/tws_test_support.h"

namespace corvane::ibkr {
namespace {

using sim::tws::TwsGateway;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr const char* kPollExit = "[ibkr] position polling thread exited\n";
constexpr const char* kPnlExit = "[ibkr] P&L stream thread exited\n";
constexpr const char* kOrderExit = "[ibkr] order stream thread exited\n";

std::size_t count(const std::string& text, std::string_view line) {
  std::size_t n = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    ++n;
  }
  return n;
}

// The fields of a golden TWS frame, to push changed.
std::vector<std::string> golden_fields(const std::string& name) {
  std::vector<std::string> fields;
  const std::string payload = tws::testing::golden_payload(name);
  for (std::size_t at = 0, end; (end = payload.find('\0', at)) != std::string::npos; at = end + 1) {
    fields.push_back(payload.substr(at, end - at));
  }
  return fields;
}

class IbkrStreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gateway_ = std::make_unique<TwsGateway>(
        nlohmann::json::parse(test::read_data("tws/scenario.json")).at("ibkr"));
    port_ = gateway_->start("127.0.0.1:0");
  }
  ConnectResult connect_fast() {
    Config c;
    c.broker.broker_type = BrokerType::Ibkr;
    c.broker.gateway_address = "127.0.0.1:" + std::to_string(port_);
    c.account.allow_live = true;  // the tests switch to the live account
    auto result = connect(c, errors_.ptr(), StreamTimings{10ms, 5, 10ms});
    if (!result) {
      ADD_FAILURE() << result.error().to_string();
      std::abort();
    }
    return std::move(*result);
  }
  // Waits until every exit line was written (or a generous limit passed).
  bool all_exited() {
    for (int i = 0; i < 500; ++i) {
      auto text = errors_.text();
      if (count(text, kPollExit) && count(text, kPnlExit) && count(text, kOrderExit)) {
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  template <typename E>
  static std::optional<E> next_of(EventReceiver& rx) {
    for (int i = 0; i < 200; ++i) {
      auto event = rx.recv_for(50ms);
      if (event && std::holds_alternative<E>(*event)) {
        return std::get<E>(std::move(*event));
      }
    }
    return std::nullopt;
  }

  test::Captured errors_{false};
  std::unique_ptr<TwsGateway> gateway_;
  unsigned short port_ = 0;
};

TEST_F(IbkrStreamsTest, EventsFromEveryThreadThenDisconnect) {
  auto connected = connect_fast();
  auto& broker = *connected.broker;
  auto stream = connected.stream_starter.run();
  ASSERT_TRUE(stream) << stream.error().to_string();
  auto& rx = stream->receiver;

  // P&L ticks: realized absent gives 0, unrealized absent stays absent, the
  // rest of the metrics comes from the account summary.
  std::vector<AccountMetrics> ticks;
  for (int i = 0; i < 2; ++i) {
    auto update = next_of<event::MetricsUpdate>(rx);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->account_id, "DU1234567");
    ticks.push_back(update->metrics);
  }
  EXPECT_EQ(ticks[0].openPl, 310.25);
  EXPECT_EQ(ticks[0].dayNetPl, -125.5);
  EXPECT_EQ(ticks[0].dayClosedPl, 0.0);
  EXPECT_EQ(ticks[0].netLiquidation, 100523.17);
  EXPECT_FALSE(ticks[1].openPl);
  EXPECT_EQ(ticks[1].dayClosedPl, 0.0);

  auto positions = next_of<event::Positions>(rx);
  ASSERT_TRUE(positions);
  EXPECT_EQ(positions->account_id, "DU1234567");
  EXPECT_EQ(positions->positions.size(), 2u);

  // An order placed now reaches the order thread; after the switch its
  // events and the polls name the new account.
  ASSERT_TRUE(broker.switch_account("U7654321"));
  OrderRequest r{"MSFT", "BUY", "MARKET", 5, {}, {}, "DAY", {}, {}};
  ASSERT_TRUE(broker.place_order(r));
  auto orders = next_of<event::Orders>(rx);
  ASSERT_TRUE(orders);
  EXPECT_EQ(orders->account_id, "U7654321");
  ASSERT_EQ(orders->orders.size(), 1u);
  EXPECT_EQ(orders->orders[0].instrument, "MSFT");
  for (;;) {
    auto later = next_of<event::Positions>(rx);
    ASSERT_TRUE(later);
    if (later->account_id == "U7654321") {
      EXPECT_EQ(later->positions.size(), 1u);
      break;
    }
  }

  broker.disconnect();
  ASSERT_TRUE(all_exited()) << errors_.text();
  stream->reader.join();
  auto text = errors_.text();
  EXPECT_EQ(count(text, kPollExit), 1u);
  EXPECT_EQ(count(text, kPnlExit), 1u);
  EXPECT_EQ(count(text, kOrderExit), 1u);
  // The threads' exit lines may fall between the two lines of disconnect.
  EXPECT_EQ(count(text, "[ibkr] disconnect: setting shutdown flag\n"), 1u);
  EXPECT_EQ(count(text, "[ibkr] disconnect: client dropped, subscriptions will unblock\n"), 1u);
  EXPECT_EQ(broker.fetch_positions().error(), BrokerError::config("IBKR client disconnected"));
  EXPECT_EQ(broker.search_symbols("A").error(), BrokerError::config("IBKR client disconnected"));
  broker.disconnect();
  EXPECT_THAT(errors_.text(), HasSubstr("[ibkr] disconnect: client already gone\n"));
}

TEST_F(IbkrStreamsTest, DroppingTheReceiverEndsThePollingThread) {
  auto connected = connect_fast();
  auto stream = connected.stream_starter.run();
  ASSERT_TRUE(stream);
  { auto dropped = std::move(stream->receiver); }
  stream->reader.join();  // ends at its next poll
  EXPECT_EQ(count(errors_.text(), kPollExit), 1u);
  // The others end when their next send fails or the client goes.
  connected.broker->disconnect();
  EXPECT_TRUE(all_exited()) << errors_.text();
  EXPECT_FALSE(connected.stream_starter.can_run());
}

TEST_F(IbkrStreamsTest, AnUnusedStarterReleasesItsSubscriptions) {
  { auto connected = connect_fast(); }
  // Nothing started, so nothing exits; the gateway saw the P&L cancelled.
  EXPECT_EQ(count(errors_.text(), "exited"), 0u);
  for (int i = 0; i < 200 && gateway_->requests().back().fields.at(0) != "93"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(gateway_->requests().back().fields.at(0), "93");
}

// TWS sends the order traffic of every account of the login; only the
// selected account's orders become events.
TEST_F(IbkrStreamsTest, OrdersOfOtherAccountsAreNotSent) {
  auto connected = connect_fast();
  auto stream = connected.stream_starter.run();
  ASSERT_TRUE(stream);
  std::vector<std::string> fields;
  const std::string payload = tws::testing::golden_payload("open_order");
  for (std::size_t at = 0, end; (end = payload.find('\0', at)) != std::string::npos; at = end + 1) {
    fields.push_back(payload.substr(at, end - at));
  }
  ASSERT_EQ(fields.at(20), "DU1234567");  // the order's account
  fields[1] = "41";
  fields[3] = "GME";
  fields[20] = "U7654321";
  gateway_->push(fields);
  fields[1] = "42";
  fields[3] = "AMD";
  fields[20] = "DU1234567";
  gateway_->push(fields);
  // One thread's events keep their order: the other account's came first.
  auto orders = next_of<event::Orders>(stream->receiver);
  ASSERT_TRUE(orders);
  EXPECT_EQ(orders->account_id, "DU1234567");
  ASSERT_EQ(orders->orders.size(), 1u);
  EXPECT_EQ(orders->orders[0].instrument, "AMD");
  connected.broker->disconnect();
  EXPECT_TRUE(all_exited()) << errors_.text();
  stream->reader.join();
}

// What a command waiting for its order hears: the order's reports under its
// TWS order id with the status words, TWS's refusal as an OrderRejection,
// and the fills in the positions of the next poll. A preview's what-if
// answer is never one of the orders.
TEST_F(IbkrStreamsTest, PlacedOrdersReportFillsRejectionsAndPositions) {
  auto ibkr = nlohmann::json::parse(test::read_data("tws/scenario.json")).at("ibkr");
  ibkr["order_rules"] = {{"reject", {{"GME", {{"reason", "Hard to borrow"}}}}}};
  gateway_ = std::make_unique<TwsGateway>(ibkr);
  port_ = gateway_->start("127.0.0.1:0");
  auto connected = connect_fast();
  auto& broker = *connected.broker;
  auto stream = connected.stream_starter.run();
  ASSERT_TRUE(stream);
  auto& rx = stream->receiver;
  // Every Orders event of one order id until one says `status`.
  auto reports_until = [&](const std::string& id, const std::string& status) {
    std::vector<Order> seen;
    for (int i = 0; i < 200; ++i) {
      auto event = rx.recv_for(50ms);
      if (auto* orders = event ? std::get_if<event::Orders>(&*event) : nullptr) {
        EXPECT_NE(orders->orders.at(0).orderId, "13") << "the what-if answer is no order";
        if (orders->orders.at(0).orderId == id) {
          seen.push_back(orders->orders.at(0));
          if (seen.back().status == status) {
            break;
          }
        }
      }
    }
    return seen;
  };

  OrderRequest buy{"AAPL", "BUY", "MARKET", 10, {}, {}, "DAY", {}, {}};
  ASSERT_TRUE(broker.preview_order(buy));  // takes id 13
  auto bought = broker.submit_order(buy);
  ASSERT_TRUE(bought);
  ASSERT_EQ(bought->order_id, "14");
  auto fill = reports_until("14", "FILLED");
  ASSERT_FALSE(fill.empty());
  EXPECT_EQ(fill.back().status, "FILLED");
  EXPECT_EQ(fill.back().averagePrice, 150.26) << "a buy fills at the ask";
  EXPECT_EQ(fill.back().filledQuantity, 10.0);
  EXPECT_EQ(fill.back().remainingQuantity, 0.0);

  OrderRequest rest = buy;
  rest.order_type = "LIMIT";
  rest.limit_price = 150.0;
  ASSERT_EQ(broker.submit_order(rest)->order_id, "15");
  auto working = reports_until("15", "WORKING");
  ASSERT_FALSE(working.empty());
  EXPECT_EQ(working.back().status, "WORKING");

  OrderRequest refused{"GME", "SELL", "LIMIT", 5, 20.5, {}, "DAY", {}, {}};
  ASSERT_EQ(broker.submit_order(refused)->order_id, "16");
  std::optional<event::OrderRejection> rejection;
  for (int i = 0; i < 200 && !rejection; ++i) {
    auto event = rx.recv_for(50ms);
    if (auto* r = event ? std::get_if<event::OrderRejection>(&*event) : nullptr) {
      rejection = *r;
    }
  }
  ASSERT_TRUE(rejection);
  EXPECT_EQ(*rejection, (event::OrderRejection{"16", "GME", "Order rejected - reason:Hard to borrow"}));
  auto inactive = reports_until("16", "REJECTED");
  ASSERT_FALSE(inactive.empty());
  for (const Order& o : inactive) {
    EXPECT_EQ(o.status, "REJECTED") << "after the refusal it never reads as working";
  }

  // 100 held + 10 bought - 200 sold: short 90.
  OrderRequest sell = buy;
  sell.side = "SELL";
  sell.quantity = 200;
  ASSERT_TRUE(broker.submit_order(sell));
  std::optional<Position> aapl;
  for (int i = 0; i < 50; ++i) {
    auto positions = next_of<event::Positions>(rx);
    ASSERT_TRUE(positions);
    for (const Position& p : positions->positions) {
      if (p.symbol == "AAPL" && p.quantity == -90.0) {
        aapl = p;
      }
    }
    if (aapl) {
      break;
    }
  }
  ASSERT_TRUE(aapl) << "the poll sees the fills";
  connected.broker->disconnect();
  EXPECT_TRUE(all_exited()) << errors_.text();
  stream->reader.join();
}

// A what-if answer that comes when nobody waits for it any more (or from
// another client) is dropped, never taken for an order.
TEST_F(IbkrStreamsTest, AWhatIfAnswerIsNeverAnOrder) {
  auto connected = connect_fast();
  auto stream = connected.stream_starter.run();
  ASSERT_TRUE(stream);
  auto what_if = golden_fields("open_order_what_if");
  ASSERT_EQ(what_if.at(93), "1");
  what_if[1] = "41";
  gateway_->push(what_if);
  auto order = golden_fields("open_order");
  order[1] = "42";
  gateway_->push(order);
  auto orders = next_of<event::Orders>(stream->receiver);
  ASSERT_TRUE(orders);
  EXPECT_EQ(orders->orders.at(0).orderId, "42");
  connected.broker->disconnect();
  EXPECT_TRUE(all_exited()) << errors_.text();
  stream->reader.join();
}

// TWS refuses a working order (201) and then reports it Inactive in an
// OPEN_ORDER while the last status message still says Submitted: the newer
// word holds, the order reads as rejected.
TEST_F(IbkrStreamsTest, AnOrderThatGoesInactiveReadsAsRejected) {
  auto connected = connect_fast();
  auto stream = connected.stream_starter.run();
  ASSERT_TRUE(stream);
  auto order = golden_fields("open_order");
  auto status = golden_fields("order_status");
  ASSERT_EQ(order.at(94), "Submitted");
  ASSERT_EQ(status.at(2), "Submitted");
  gateway_->push(order);
  gateway_->push(status);
  order[94] = "Inactive";
  gateway_->push(order);
  std::vector<std::string> words;
  while (words.size() < 3) {
    auto orders = next_of<event::Orders>(stream->receiver);
    ASSERT_TRUE(orders);
    words.push_back(orders->orders.at(0).status.value_or(""));
  }
  EXPECT_THAT(words, ::testing::ElementsAre("WORKING", "WORKING", "REJECTED"));
  connected.broker->disconnect();
  EXPECT_TRUE(all_exited()) << errors_.text();
  stream->reader.join();
}

// TWS going away ends the stream, so the command hears it at once rather
// than waiting on polls that can only fail.
TEST_F(IbkrStreamsTest, ALostConnectionEndsTheStream) {
  auto connected = connect_fast();
  auto stream = connected.stream_starter.run();
  ASSERT_TRUE(stream);
  gateway_->drop_connections();
  std::optional<RecvError> ended;
  for (int i = 0; i < 200 && !ended; ++i) {
    if (auto event = stream->receiver.recv_for(50ms); !event && event.error() == RecvError::Disconnected)
      ended = event.error();
  }
  EXPECT_EQ(ended, RecvError::Disconnected) << errors_.text();
  EXPECT_EQ(count(errors_.text(), "[ibkr] the connection to TWS/Gateway was lost\n"), 1u)
      << errors_.text();
  EXPECT_TRUE(all_exited()) << errors_.text();
  connected.broker->disconnect();
  stream->reader.join();
}

// A poll that fails says so and sends nothing: an empty list would tell the
// front end that the account holds no positions.
TEST_F(IbkrStreamsTest, AFailedPollSendsNoEmptyPositions) {
  auto ibkr = nlohmann::json::parse(test::read_data("tws/scenario.json")).at("ibkr");
  // The connection's own read of the positions goes through; the polls fail.
  ibkr["errors"] = {{{"request", "positions"},
                     {"after", 1},
                     {"code", 322},
                     {"message", "Error processing request"}}};
  gateway_->stop();
  gateway_ = std::make_unique<TwsGateway>(ibkr);
  port_ = gateway_->start("127.0.0.1:0");
  auto connected = connect_fast();
  auto stream = connected.stream_starter.run();
  ASSERT_TRUE(stream);
  const std::string failed = "[ibkr] failed to fetch positions: ";
  for (int i = 0; i < 500 && count(errors_.text(), failed) < 2; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(count(errors_.text(), failed), 2u) << errors_.text();
  connected.broker->disconnect();
  ASSERT_TRUE(all_exited()) << errors_.text();
  stream->reader.join();
  while (auto event = stream->receiver.try_recv()) {
    if (auto* positions = std::get_if<event::Positions>(&*event)) {
      EXPECT_FALSE(positions->positions.empty());
    }
  }
}

}  // namespace
}  // namespace corvane::ibkr
