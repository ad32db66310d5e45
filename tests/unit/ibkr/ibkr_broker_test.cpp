// The Interactive Brokers back end through the broker interface, against the
// simulator's TWS gateway in-process on loopback.

#include <algorithm>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "core/ibkr/connect.h"
#include "core/ibkr/ibkr_broker.h"

#include "sim/tws/gateway.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"

namespace corvane::ibkr {
namespace {

using sim::tws::TwsGateway;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Parses the file anew on each call, so a test can edit its copy without touching what another
// test sees.
nlohmann::json scenario() {
  return nlohmann::json::parse(test::read_data("tws/scenario.json")).at("ibkr");
}

// Gives each test a running gateway with the stock scenario. A test that needs other data edits a
// copy and calls start again, which replaces the gateway and its port, and then connects. What the
// back end writes is gathered in errors_, and what it sent is read back from the gateway's record
// through requests().
class IbkrBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void start(nlohmann::json ibkr = scenario()) {
    // The old gateway is destroyed before the new one is built; plain assignment would build the
    // new one while the old still ran. The record of earlier requests goes with it.
    gateway_.reset();
    gateway_ = std::make_unique<TwsGateway>(ibkr);
    // Port 0 lets the system pick a free port, so test programs running side by side do not
    // collide; the port really taken is kept for config().
    port_ = gateway_->start("127.0.0.1:0");
  }
  // Reads port_ at the time of the call, so a Config made before a restart still points at the
  // gateway that is gone.
  Config config() const {
    Config c;
    c.broker.broker_type = BrokerType::Ibkr;
    c.broker.gateway_address = "127.0.0.1:" + std::to_string(port_);
    return c;
  }
  // For tests in which connecting is only the preparation. A gtest ASSERT cannot be used in a
  // function that returns a value, and without a connection there is nothing to return, so a
  // failure is reported with its text and then ends the whole test program.
  ConnectResult connect_ok(const Config& c, StreamTimings timings = {}) {
    auto result = connect(c, errors_.ptr(), timings);
    if (!result) {
      ADD_FAILURE() << result.error().to_string();
      std::abort();
    }
    return std::move(*result);
  }
  // Restarts the gateway answering the requests named in `errors` with
  // their notices and leaving those in `silent` unanswered; the timings
  // give up on a silent read soon.
  StreamTimings start_faulty(const nlohmann::json& errors, const nlohmann::json& silent) {
    auto ibkr = scenario();
    ibkr["errors"] = errors;
    ibkr["silent"] = silent;
    start(ibkr);
    // The shortened limit takes effect only if the caller passes the returned timings on to
    // connect; the gateway itself knows nothing of them.
    StreamTimings timings;
    timings.read_limit = 300ms;
    return timings;
  }
  // The payload fields of every request with message id `id`.
  std::vector<std::vector<std::string>> requests(const std::string& id) const {
    // Copies the matching requests in the order the gateway recorded them. Position 0 is the
    // message id, so the field numbers used in the tests count from there. A request still on its
    // way is not in the record yet, which is why tests make a round trip before they look.
    std::vector<std::vector<std::string>> found;
    for (const auto& r : gateway_->requests()) {
      if (r.fields.at(0) == id) {
        found.push_back(r.fields);
      }
    }
    return found;
  }

  test::Captured errors_{false};
  std::unique_ptr<TwsGateway> gateway_;
  unsigned short port_ = 0;
};

TEST_F(IbkrBrokerTest, ConnectSelectsTheAccountAndReadsTheSnapshot) {
  // The login's open orders: two of the selected account, one of another.
  auto ibkr = scenario();
  // A copy of the first order under another id, symbol and account. Together with the two orders
  // of DU1234567 the login then has three, and the snapshot must hold two.
  auto other = ibkr["open_orders"][0];
  other["orderId"] = 7;
  other["symbol"] = "GME";
  other["account"] = "U7654321";
  ibkr["open_orders"][1]["account"] = "DU1234567";
  ibkr["open_orders"].push_back(other);
  start(ibkr);
  auto connected = connect_ok(config());
  const auto& state = connected.state;
  ASSERT_EQ(state.accounts.size(), 2u);
  EXPECT_EQ(state.accounts[0].paperMoney, true);
  EXPECT_EQ(state.accounts[1].paperMoney, false);
  ASSERT_TRUE(state.current_account);
  // No account is configured here, so the choice falls on the paper account and not on the live
  // one.
  EXPECT_EQ(state.current_account->id, "DU1234567");

  // The zero-size row is left out; the short one keeps its sign.
  ASSERT_EQ(state.positions.size(), 2u);
  // The uid joins the account and the contract id; 265598 is the id under which AAPL is found in
  // the instrument test below.
  EXPECT_EQ(state.positions[0].uid, "DU1234567-265598");
  EXPECT_EQ(state.positions[1].quantity, -50.0);
  // The cost stays positive for a short position: 50 shares at a basis of 10.0 give 500.0, while
  // the sign is carried by the quantity alone.
  EXPECT_EQ(state.positions[1].cost, 500.0);
  EXPECT_EQ(state.positions[1].costBasis, 10.0);
  EXPECT_EQ(state.positions[1].positionKey->instrumentId, "76792991");

  // Rows of several currencies leave the last one; other accounts add nothing.
  ASSERT_TRUE(state.metrics);
  EXPECT_EQ(state.metrics->netLiquidation, 100523.17);
  EXPECT_EQ(state.metrics->cashWithoutLoan, 51300.0);
  EXPECT_EQ(state.metrics->availableFunds, 80000.5);
  // A figure the snapshot does not supply is left empty, so that it cannot be taken for a balance
  // of zero.
  EXPECT_FALSE(state.metrics->equity);

  // Open orders of the selected account only, with and without a status message.
  ASSERT_EQ(state.orders.size(), 2u);
  EXPECT_EQ(state.orders[0].account, "DU1234567");
  EXPECT_EQ(state.orders[1].account, "DU1234567");
  EXPECT_EQ(state.orders[0].status, "WORKING");
  EXPECT_EQ(state.orders[0].remainingQuantity, 100.0);
  EXPECT_EQ(state.orders[0].limitPrice, 150.25);
  // Without a status message the order counts as pending, and its filled quantity is unknown, not
  // 0.
  EXPECT_EQ(state.orders[1].status, "PENDING");
  EXPECT_FALSE(state.orders[1].filledQuantity);
  EXPECT_EQ(state.orders[1].side, "SELL");
  EXPECT_EQ(state.orders[1].tif, "GTC");

  // The client id differs from connect to connect, so the text is checked only up to the place
  // where it begins.
  EXPECT_THAT(errors_.text(), HasSubstr("[ibkr] connecting to " + *config().broker.gateway_address +
                                        " with client_id="));
  EXPECT_THAT(errors_.text(), HasSubstr("[ibkr] connected successfully (server_version=176)\n"));
  // Account summary of group "All" with the full tag list.
  auto summary = requests("62");
  ASSERT_FALSE(summary.empty());
  // Field 3 is the group and field 4 the comma-separated tag list. The closing ledger tag asks for
  // the balances in each currency, which is where the rows of several currencies come from.
  EXPECT_EQ(summary[0].at(3), "All");
  EXPECT_THAT(summary[0].at(4), ::testing::EndsWith("$LEDGER:ALL"));
}

TEST_F(IbkrBrokerTest, EachConnectUsesTheNextClientId) {
  Config c = config();
  // TWS does not accept two connections with the same client id at a time, and here the first is
  // still open when the second is made.
  c.broker.client_id = 7000;
  auto first = connect_ok(c);
  auto second = connect_ok(c);
  std::vector<int> ids;
  for (const auto& r : gateway_->requests()) {
    // The message with id 71 carries the client id in field 2. Just the difference between the two
    // is checked, so the test holds however many connects ran earlier in the same process.
    if (r.fields.at(0) == "71") {
      ids.push_back(std::stoi(r.fields.at(2)));
    }
  }
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[1], ids[0] + 1);
}

TEST_F(IbkrBrokerTest, AccountSelectionAndTheLiveGuard) {
  struct Case {
    std::optional<std::string> configured;
    bool allow_live;
    std::optional<std::string> selected;  // none: refused by the guard
    bool warned;
  };
  // In order: nothing configured gives the paper account; a live account is refused without
  // permission; the same account is taken with permission; an unknown account falls back to the
  // paper one and leaves a warning.
  const Case cases[] = {
      {std::nullopt, false, "DU1234567", false},
      {"U7654321", false, std::nullopt, false},
      {"U7654321", true, "U7654321", false},
      {"DU9999999", false, "DU1234567", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured.value_or("(none)"));
    // The capture is shared by the cases, so a warning left from one would be counted for the
    // next.
    errors_.clear();
    Config conf = config();
    conf.account.id = c.configured;
    conf.account.allow_live = c.allow_live;
    auto result = connect(conf, errors_.ptr());
    if (!c.selected) {
      ASSERT_FALSE(result);
      // A refused connect has no state to look at, so the checks below are for the successful
      // cases.
      EXPECT_EQ(result.error(), BrokerError::live_account_guard("U7654321", false));
      continue;
    }
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->state.current_account->id, *c.selected);
    // The comparison works both ways: the warning has to be there for the unknown account and has
    // to be absent for the others.
    EXPECT_EQ(errors_.text().find("[ibkr] warning: configured account DU9999999 is not among the "
                                  "managed accounts; using DU1234567\n") != std::string::npos,
              c.warned);
  }
}

TEST_F(IbkrBrokerTest, ConnectFailuresCarryAddressClientIdAndHint) {
  Config c = config();
  // Stopping the gateway after its address was taken leaves a port on which nobody listens, so the
  // connect is refused at once instead of running into a time limit.
  gateway_->stop();
  auto refused = connect(c, errors_.ptr());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), BrokerError::Kind::Connection);
  EXPECT_THAT(refused.error().to_string(), ::testing::StartsWith("connection error: "));
  // The message is checked at its two ends because the client id in the middle is not fixed.
  EXPECT_THAT(refused.error().message(),
              ::testing::StartsWith("Failed to connect to TWS/Gateway at " +
                                    *c.broker.gateway_address + " (client_id="));
  EXPECT_THAT(refused.error().message(),
              ::testing::EndsWith("Connection refused \u2014 is TWS/Gateway running and accepting "
                                  "API connections?"));
}

// Places an order for 10 AAPL and returns the broker's text answer. It has no stop price to give;
// tests that need one build the request with order_of and choose the call themselves.
Result<std::string> place(Broker& broker, std::string type, std::optional<double> limit,
                          std::string side = "BUY", std::string tif = "DAY") {
  OrderRequest r;
  r.symbol = "AAPL";
  r.side = std::move(side);
  r.order_type = std::move(type);
  r.quantity = 10;
  r.limit_price = limit;
  r.time_in_force = std::move(tif);
  return broker.place_order(r);
}

TEST_F(IbkrBrokerTest, PlaceOrdersAsTwsOrders) {
  auto connected = connect_ok(config());
  auto& broker = *connected.broker;
  struct Case {
    std::string type;
    std::optional<double> limit;
    std::string side, tif;
    std::string tws_action, tws_type, tws_limit, tws_tif;
  };
  // The third case shows two translations: a short sale goes out as a plain SELL, and GTD goes out
  // as DAY. A market order has an empty limit field, not 0, and a whole price keeps its decimal,
  // as 2.0 does.
  const Case cases[] = {
      {"MARKET", std::nullopt, "BUY", "DAY", "BUY", "MKT", "", "DAY"},
      {"LIMIT", 150.5, "SELL", "GTC", "SELL", "LMT", "150.5", "GTC"},
      {"MARKET", std::nullopt, "SSHORT", "GTD", "SELL", "MKT", "", "DAY"},
      {"LIMIT", 2.0, "BUY", "IOC", "BUY", "LMT", "2.0", "IOC"},
  };
  // Ids are handed out one by one from here, so the four orders get 13 to 16, and expected_id - 13
  // is also the place of an order among the recorded order messages.
  int expected_id = 13;  // the scenario's next valid id
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.side + " " + c.tif);
    auto placed = place(broker, c.type, c.limit, c.side, c.tif);
    ASSERT_TRUE(placed) << placed.error().to_string();
    EXPECT_EQ(*placed, fmt::format("Order {} submitted", expected_id));
    // A round trip on the same connection: the gateway has read the order.
    auto open = broker.fetch_open_orders();
    ASSERT_TRUE(open);
    // The newest order is last in the list, after those already in the scenario.
    EXPECT_EQ(open->back().orderId, std::to_string(expected_id));
    auto sent = requests("3").at(static_cast<std::size_t>(expected_id - 13));
    EXPECT_EQ(sent.at(1), std::to_string(expected_id));
    EXPECT_EQ(sent.at(3), "AAPL");
    EXPECT_EQ(sent.at(9), "SMART");
    EXPECT_EQ(sent.at(11), "USD");
    // The field numbers are positions in the order message, counted from the message id at 0. A
    // field inserted or dropped ahead of them would shift these checks, so they guard the layout
    // as well as the values.
    EXPECT_EQ(sent.at(16), c.tws_action);
    EXPECT_EQ(sent.at(17), "10");
    EXPECT_EQ(sent.at(18), c.tws_type);
    EXPECT_EQ(sent.at(19), c.tws_limit);
    EXPECT_EQ(sent.at(21), c.tws_tif);
    EXPECT_EQ(sent.at(23), "DU1234567");
    ++expected_id;
  }
}

TEST_F(IbkrBrokerTest, RefusedOrdersNeverReachTws) {
  auto connected = connect_ok(config());
  auto& broker = *connected.broker;
  broker.disconnect();  // TWS is gone: the refusals come first anyway
  auto stop = place(broker, "STOP", 10.0);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error(), BrokerError::config("Unsupported order type: STOP"));
  auto no_limit = place(broker, "LIMIT", std::nullopt);
  ASSERT_FALSE(no_limit);
  EXPECT_EQ(no_limit.error(), BrokerError::config("Limit price required for LIMIT orders"));
  // This request has nothing wrong with it, so it gets as far as the connection check. The two
  // before it would have given this same error if the connection were looked at first.
  auto market = place(broker, "MARKET", std::nullopt);
  ASSERT_FALSE(market);
  EXPECT_EQ(market.error(), BrokerError::config("IBKR client disconnected"));
  // The gateway's record outlives the broker's connection, so it can still be read after the
  // disconnect.
  EXPECT_TRUE(requests("3").empty());
}

// Builds a request without sending it, so one request can be given to place, submit and preview
// alike. Both prices are passed explicitly, which lets a test leave one out or supply one too
// many.
OrderRequest order_of(std::string type, std::optional<double> limit, std::optional<double> stop,
                      std::string symbol = "AAPL", std::string side = "SELL",
                      double quantity = 10) {
  OrderRequest r;
  r.symbol = std::move(symbol);
  r.side = std::move(side);
  r.order_type = std::move(type);
  r.quantity = quantity;
  r.limit_price = limit;
  r.stop_price = stop;
  r.time_in_force = "DAY";
  return r;
}

// The order types and the prices each carries on the wire: the stop price
// goes out as the auxiliary price.
TEST_F(IbkrBrokerTest, StopOrdersAsTwsOrders) {
  auto connected = connect_ok(config());
  auto& broker = *connected.broker;
  struct Case {
    std::string type;
    std::optional<double> limit, stop;
    std::string tws_type, tws_limit, tws_aux;
  };
  // A price that does not belong to the order type is dropped without an error: the second case
  // gives a limit of 139.0 and its limit field still goes out empty.
  const Case cases[] = {
      {"STOP_MARKET", std::nullopt, 140.5, "STP", "", "140.5"},
      {"STOP_MARKET", 139.0, 140.5, "STP", "", "140.5"},  // a limit price is not sent
      {"STOP_LIMIT", 140.25, 140.5, "STP LMT", "140.25", "140.5"},
      {"LIMIT", 150.5, 140.5, "LMT", "150.5", ""},  // nor a stop price
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto placed = broker.submit_order(order_of(c.type, c.limit, c.stop));
    ASSERT_TRUE(placed) << placed.error().to_string();
    // The id is dereferenced in the next line and again below, so the case must stop when there is
    // none.
    ASSERT_TRUE(placed->order_id);
    EXPECT_EQ(placed->answer, "Order " + *placed->order_id + " submitted");
    EXPECT_FALSE(placed->client_order_id);
    ASSERT_TRUE(broker.fetch_open_orders());  // a round trip: the gateway has read it
    // The newest order message belongs to this case, since the round trip above made sure that it
    // had been recorded.
    const auto sent = requests("3").back();
    EXPECT_EQ(sent.at(1), *placed->order_id);
    EXPECT_EQ(sent.at(18), c.tws_type);
    EXPECT_EQ(sent.at(19), c.tws_limit);
    EXPECT_EQ(sent.at(20), c.tws_aux);
    EXPECT_EQ(sent.at(85), "0") << "a real order, not a what-if";
  }

  broker.disconnect();  // the refusals come before any contact with TWS
  // Taken after the disconnect and compared at the end, so the orders accepted above do not count
  // against the refusals.
  const std::size_t sent = requests("3").size();
  struct Refusal {
    std::string type;
    std::optional<double> limit, stop;
    std::string message;
  };
  // Each limit or stop price that a type needs is left out once. The last two rows show that a
  // type is matched exactly: neither a shortened name nor one in lower case is accepted.
  const Refusal refusals[] = {
      {"STOP_MARKET", 140.0, std::nullopt, "Stop price required for STOP_MARKET orders"},
      {"STOP_LIMIT", std::nullopt, 140.0, "Limit price required for STOP_LIMIT orders"},
      {"STOP_LIMIT", 140.0, std::nullopt, "Stop price required for STOP_LIMIT orders"},
      {"STOP", 140.0, 140.0, "Unsupported order type: STOP"},
      {"stop_market", 140.0, 140.0, "Unsupported order type: stop_market"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.type + " " + r.message);
    const OrderRequest request = order_of(r.type, r.limit, r.stop);
    // The three entry points must refuse with the same error, so a check added to one of them
    // alone would fail here.
    EXPECT_EQ(broker.place_order(request).error(), BrokerError::config(r.message));
    EXPECT_EQ(broker.submit_order(request).error(), BrokerError::config(r.message));
    EXPECT_EQ(broker.preview_order(request).error(), BrokerError::config(r.message));
  }
  EXPECT_EQ(requests("3").size(), sent);
}

// A preview is a what-if order: TWS's figures, nothing placed, and its id
// used up so the next real order takes the one after.
TEST_F(IbkrBrokerTest, PreviewIsAWhatIfOrder) {
  auto connected = connect_ok(config());
  auto& broker = *connected.broker;
  auto preview = broker.preview_order(order_of("LIMIT", 150.25, std::nullopt, "AAPL", "BUY", 100));
  ASSERT_TRUE(preview) << preview.error().to_string();
  // The gateway's figures: 25 % and 20 % of 100 x 150.25, 0.005 a share but
  // at least 1.00 USD.
  EXPECT_EQ(preview->initial_margin_change, 3756.25);
  // The order is worth 100 x 150.25 = 15025; a quarter of that is 3756.25 and a fifth 3005. The
  // commission of 100 x 0.005 = 0.50 lies below the minimum and is raised to 1.00.
  EXPECT_EQ(preview->maintenance_margin_change, 3005.0);
  // Equity falls by exactly the commission.
  EXPECT_EQ(preview->equity_with_loan_change, -1.0);
  EXPECT_EQ(preview->commission, 1.0);
  EXPECT_EQ(preview->min_commission, 1.0);
  EXPECT_EQ(preview->max_commission, 1.0);
  EXPECT_EQ(preview->commission_currency, "USD");
  EXPECT_EQ(preview->warning, "");
  EXPECT_FALSE(preview->resulting_buying_power) << "no DXtrade figures";
  // The preview is the first order message of this connection and takes the scenario's next valid
  // id, 13.
  const auto what_if = requests("3").at(0);
  EXPECT_EQ(what_if.at(1), "13");
  // Field 85 is the what-if mark, 0 for the real orders of the test above. With any other value
  // than 1 here, a preview could be taken for an order.
  EXPECT_EQ(what_if.at(85), "1");

  auto open = broker.fetch_open_orders();
  ASSERT_TRUE(open);
  for (const auto& o : *open) {
    EXPECT_NE(o.orderId, "13") << "a what-if order is not an order";
  }
  auto placed = broker.submit_order(order_of("LIMIT", 1.0, std::nullopt, "AAPL", "BUY"));
  ASSERT_TRUE(placed);
  // Id 13 must not be used again for a real order, although nothing was placed under it.
  EXPECT_EQ(placed->order_id, "14");
}

TEST_F(IbkrBrokerTest, PreviewFiguresRefusalsAndSilence) {
  auto ibkr = scenario();
  // The scenario's own figures; null: not computed.
  ibkr["what_if"] = {{"initMarginChange", nullptr},
                     {"commission", 2.5},
                     {"maxCommission", nullptr},
                     {"warningText", "Short sale of a hard-to-borrow stock"}};
  // Two rules: GME is refused when sold, and a quantity above 1000 is refused for any symbol. The
  // request for 1001 is the smallest whole quantity over that limit.
  ibkr["order_rules"] = {{"reject", {{"GME", {{"reason", "No shares to borrow"}, {"side", "SELL"}}}}},
                         {"max_quantity", 1000}};
  start(ibkr);
  auto connected = connect_ok(config());
  auto& broker = *connected.broker;

  auto given = broker.preview_order(order_of("MARKET", std::nullopt, std::nullopt));
  ASSERT_TRUE(given) << given.error().to_string();
  // A null figure reaches the caller as an empty value, so that it cannot be read as a margin
  // change of zero.
  EXPECT_FALSE(given->initial_margin_change);
  ASSERT_TRUE(given->maintenance_margin_change);
  // The scenario leaves this figure out, which is different from null: the gateway then works it
  // out, 0.2 x 10 x 150.24 = 300.48. As a product of doubles it is compared with a small
  // tolerance.
  EXPECT_DOUBLE_EQ(*given->maintenance_margin_change, 0.2 * 10 * 150.24)
      << "computed, at the bid for a sell";
  EXPECT_EQ(given->commission, 2.5);
  EXPECT_FALSE(given->max_commission);
  EXPECT_EQ(given->warning, "Short sale of a hard-to-borrow stock");

  struct Refused {
    OrderRequest request;
    std::string reason;
  };
  const Refused refused[] = {
      {order_of("MARKET", std::nullopt, std::nullopt, "GME", "SELL"),
       "Order rejected - reason:No shares to borrow"},
      {order_of("MARKET", std::nullopt, std::nullopt, "AAPL", "BUY", 1001),
       "Order rejected - reason:Order quantity exceeds the maximum of 1000"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.reason);
    // The gateway's reason must come back as a rejection, a different kind of error from the
    // config errors given for requests that are never sent.
    EXPECT_EQ(broker.preview_order(r.request).error(), BrokerError::rejected(r.reason));
  }
  // The rule names the side: a buy of GME is previewed.
  EXPECT_TRUE(broker.preview_order(order_of("MARKET", std::nullopt, std::nullopt, "GME", "BUY")));

  ibkr["silent"] = {"place_order"};
  // The restart replaces the gateway that the first broker is connected to, so a new Config and a
  // new connection are needed from here on.
  start(ibkr);
  Config quick = config();
  // This wait is part of the configuration, apart from the stream timings that connect takes. Its
  // value appears in the error text expected below, so the two must be changed together.
  quick.timings.what_if_wait = 200ms;
  auto silent = connect_ok(quick);
  auto unanswered = silent.broker->preview_order(order_of("MARKET", std::nullopt, std::nullopt));
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error(),
            BrokerError::config("Failed to preview order: no answer from TWS/Gateway to the "
                                "what-if order within 200ms"));
}

TEST_F(IbkrBrokerTest, CancelSucceedsOnlyWhenTwsConfirms) {
  auto connected = connect_ok(config());
  auto& broker = *connected.broker;
  // The two orders take ids 13 and 14, which the cases below cancel by number.
  ASSERT_TRUE(place(broker, "LIMIT", 1.0));  // order 13
  ASSERT_TRUE(place(broker, "LIMIT", 1.0));  // order 14
  struct Case {
    std::string chain_id;
    Result<std::string> expected;
  };
  // An id may have one leading plus sign, and the answer names the number without it. Anything
  // else that is not a whole number is refused, as is an empty text. 2147483648 is one more than a
  // signed 32-bit integer holds, so it must be refused and not wrap round to a negative id.
  const Case cases[] = {
      {"13", std::string("Order 13 cancelled")},
      {"+14", std::string("Order 14 cancelled")},
      {"12", std::string("Order 12 cancelled")},  // a working order of the snapshot
      {"99", std::unexpected(BrokerError::rejected(
                 "Failed to cancel order: OrderId 99 that needs to be cancelled is not found."))},
      {"abc", std::unexpected(BrokerError::config("Invalid order ID: abc"))},
      {"1.5", std::unexpected(BrokerError::config("Invalid order ID: 1.5"))},
      {"+-3", std::unexpected(BrokerError::config("Invalid order ID: +-3"))},
      {"2147483648", std::unexpected(BrokerError::config("Invalid order ID: 2147483648"))},
      {"", std::unexpected(BrokerError::config("Invalid order ID: "))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chain_id);
    // The account is the one in use throughout; the cases differ in the order id alone.
    EXPECT_EQ(broker.cancel_order("DU1234567", c.chain_id), c.expected);
  }
  // Only the parsed ids were sent.
  EXPECT_EQ(requests("4").size(), 4u);
}

TEST_F(IbkrBrokerTest, SymbolSearchAndInstrumentDetails) {
  auto ibkr = scenario();
  // A copy of the first contract with values that cannot be used: a multiplier that is not a
  // number, a tick of 0 and empty texts. The checks at the end expect each of them to come out
  // empty.
  auto odd = ibkr["contracts"][0];
  odd["symbol"] = "ODD";
  odd["conId"] = 42;
  odd["multiplier"] = "x10";
  odd["longName"] = "";
  odd["tradingHours"] = "";
  odd["minTick"] = 0;
  ibkr["contracts"].push_back(odd);
  start(ibkr);
  auto connected = connect_ok(config());
  auto& broker = *connected.broker;

  auto found = broker.search_symbols("AAPL");
  ASSERT_TRUE(found) << found.error().to_string();
  // The added contract does not turn up here, since its symbol differs; the two hits are separate
  // contracts that share the symbol AAPL.
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[1].id, "38708077");
  EXPECT_EQ((*found)[0].name, "AAPL");
  EXPECT_EQ((*found)[0].description, "APPLE INC");
  EXPECT_EQ((*found)[0].type, "STOCK");
  // Search results carry only the primary exchange.
  EXPECT_EQ((*found)[0].exchange, "NASDAQ");
  EXPECT_EQ((*found)[1].exchange, "MEXI");
  // A search hit has no tick size; the price step comes with the full details, which
  // instrument_info reads.
  EXPECT_FALSE((*found)[0].tickSize);
  auto none = broker.search_symbols("ZZZ");
  ASSERT_TRUE(none);
  // A search without hits is a successful, empty answer, whereas asking for the details of an
  // unknown symbol is an error, as the end of this test shows.
  EXPECT_TRUE(none->empty());

  auto aapl = broker.instrument_info("AAPL");
  ASSERT_TRUE(aapl) << aapl.error().to_string();
  EXPECT_EQ(aapl->id, "265598");
  EXPECT_EQ(aapl->description, "APPLE INC");
  EXPECT_EQ(aapl->type, "STOCK");
  EXPECT_EQ(aapl->currency, "USD");
  EXPECT_EQ(aapl->priceIncrement, 0.01);
  // A stock has no multiplier, and the field stays empty instead of being filled with 1.
  EXPECT_FALSE(aapl->multiplier);
  EXPECT_EQ(aapl->tradingHours, "20240122:0930-20240122:1600; 20240123:CLOSED");

  auto odd_info = broker.instrument_info("ODD");
  ASSERT_TRUE(odd_info) << odd_info.error().to_string();
  // One bad value must not cost the whole instrument: the lookup succeeds, and just the fields
  // that could not be used are missing.
  EXPECT_FALSE(odd_info->multiplier);
  EXPECT_FALSE(odd_info->priceIncrement);
  EXPECT_FALSE(odd_info->tradingHours);
  EXPECT_FALSE(odd_info->description);

  EXPECT_EQ(broker.instrument_info("zzzz").error(),
            BrokerError::not_found("No contract found for zzzz"));
}

// Needs no gateway, as the function works on its argument alone, so it stands outside the fixture.
TEST(SecurityTypeNameTest, ThePlatformsWordsAndUnknownCodesAsTheyCame) {
  // Codes are matched exactly: STK becomes STOCK, but stk passes through unchanged. An unknown
  // code is handed on as it is, so a new kind of security shows its raw code instead of failing or
  // turning blank.
  const std::pair<std::string, std::string> cases[] = {
      {"STK", "STOCK"},  {"OPT", "OPTION"}, {"FUT", "FUTURE"}, {"FOP", "FUTURE_OPTION"},
      {"CASH", "FOREX"}, {"BAG", "SPREAD"}, {"FUND", "FUND"},  {"CFD", "CFD"},
      {"IOPT", "IOPT"},  {"stk", "stk"},    {"", ""}};
  for (const auto& [code, name] : cases) {
    EXPECT_EQ(security_type_name(code), name) << code;
  }
}

TEST_F(IbkrBrokerTest, OperationsAnsweredWithoutTws) {
  auto connected = connect_ok(config());
  auto& broker = *connected.broker;
  EXPECT_EQ(broker.broker_name(), "ibkr");
  // The refusal names another operation as the way to close the position, so callers have to
  // choose the right one themselves.
  EXPECT_EQ(broker.close_position("X", "AAPL").error(),
            BrokerError::config("Use close_symbol_position for AAPL instead"));
}

// What TWS cannot do through this back end fails at once, sending nothing,
// with the text that names the back end; what it can do is not refused.
TEST_F(IbkrBrokerTest, UnsupportedOperationsFailAtOnce) {
  auto connected = connect_ok(config());
  auto& broker = *connected.broker;
  // The P&L subscription, the last thing connect sends, and the cancels of
  // what it read (sent as each read ends) may reach the gateway's record
  // while the cases run: they are not counted.
  const auto sent = [&] {
    return std::ranges::count_if(gateway_->requests(), [](const auto& r) {
      const auto& id = r.fields.at(0);
      return id != "92" && id != "63" && id != "64" && id != "93";
    });
  };
  const auto before = sent();
  const std::string locate =
      "unsupported: short locate is not supported by the Interactive Brokers back end";
  struct Case {
    const char* operation;
    std::function<Status()> call;
    std::string text;
  };
  const Case cases[] = {
      {"request_short_locate",
       [&]() -> Status {
         // This operation returns a value on success, unlike the other two. The error is carried
         // over into a Status so that the three fit one table, and the value is of no interest
         // since a success fails the case.
         auto r = broker.request_short_locate("AAPL", 100, "D");
         return r ? Status{} : std::unexpected(r.error());
       },
       locate},
      {"accept_short_locate", [&] { return broker.accept_short_locate("1"); }, locate},
      {"decline_short_locate", [&] { return broker.decline_short_locate("1"); }, locate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    auto done = c.call();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), BrokerError::Kind::Unsupported);
    EXPECT_EQ(done.error().to_string(), c.text);
  }
  // Equality shows that the refusals were made without asking TWS, so they would hold even with a
  // gateway that supported the operation.
  EXPECT_EQ(sent(), before);
  const auto capabilities = broker.capabilities();
  // What is reported as unsupported has to agree with the refusals above, because a caller can ask
  // for the capabilities instead of trying the call.
  EXPECT_FALSE(capabilities.supports(Feature::ShortLocate));
  EXPECT_TRUE(capabilities.supports(Feature::OrderHistory));
  EXPECT_FALSE(capabilities.supports(Feature::HistoryProbe));
  EXPECT_TRUE(capabilities.supports(Feature::MarketData));
  EXPECT_TRUE(capabilities.supports(Feature::PositionFetch));
  EXPECT_TRUE(capabilities.supports(Feature::OpenOrderFetch));
}

// Every switch is judged like the account connect chose: the guard first,
// then only an account the login manages.
TEST_F(IbkrBrokerTest, SwitchAccountRunsTheGuard) {
  struct Case {
    bool allow_live;
    std::string to;
    std::optional<BrokerError> refused;
    std::size_t positions;  // of the account in use afterwards
    std::vector<std::string> order_ids;
  };
  // Without permission, an unknown account is refused by the guard, with no paper or live flag to
  // go by. With permission, the same account passes the guard and fails on the list of managed
  // accounts. After a refusal the earlier account stays in use, seen by its two positions and
  // order 12; the one real switch shows one position and order 0. Switching to the account already
  // in use is allowed.
  const Case cases[] = {
      {false, "U7654321", BrokerError::live_account_guard("U7654321", false), 2, {"12"}},
      {false, "NOT-KNOWN", BrokerError::live_account_guard("NOT-KNOWN", std::nullopt), 2, {"12"}},
      {true,
       "NOT-KNOWN",
       BrokerError::config("Account NOT-KNOWN is not among the managed accounts of this login"),
       2,
       {"12"}},
      {true, "U7654321", std::nullopt, 1, {"0"}},
      {false, "DU1234567", std::nullopt, 2, {"12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to + (c.allow_live ? " allowing live" : ""));
    Config conf = config();
    conf.account.allow_live = c.allow_live;
    // Each case connects anew, so the account left in use by one case is not the starting point of
    // the next.
    auto connected = connect_ok(conf);
    auto& broker = *connected.broker;
    auto switched = broker.switch_account(c.to);
    if (c.refused) {
      ASSERT_FALSE(switched);
      EXPECT_EQ(switched.error(), *c.refused);
    } else {
      EXPECT_TRUE(switched) << switched.error().to_string();
    }
    // The reads come after the switch because its result alone would not show which account the
    // broker now works on.
    auto positions = broker.fetch_positions();
    ASSERT_TRUE(positions) << positions.error().to_string();
    EXPECT_EQ(positions->size(), c.positions);
    auto orders = broker.fetch_open_orders();
    ASSERT_TRUE(orders) << orders.error().to_string();
    std::vector<std::string> ids;
    for (const auto& o : *orders) {
      ids.push_back(o.orderId.value_or("?"));
    }
    // Comparing the ids, and not just their number, tells the two accounts apart, since each has
    // one open order.
    EXPECT_EQ(ids, c.order_ids);
    broker.disconnect();
  }
}

// A read that fails or is never answered ends connect with what went wrong,
// after one time limit, instead of a snapshot that shows nothing.
TEST_F(IbkrBrokerTest, FailedSnapshotReadsEndConnect) {
  struct Case {
    std::string name;
    nlohmann::json errors;
    nlohmann::json silent;
    std::string message;
    std::vector<std::string> not_asked;  // requests connect never got to
  };
  // Connect reads positions, then open orders, then the account summary, and subscribes to P&L
  // last. A failure stops it there, so the list of requests never sent gets shorter the later the
  // failure comes. With nothing answered, the error names just the positions: the later reads are
  // never begun, and their time limits do not add up.
  const Case cases[] = {
      {"positions refused",
       nlohmann::json::array({{{"request", "positions"}, {"code", 321}, {"message", "No perms"}}}),
       nlohmann::json::array(),
       "Failed to fetch positions: TWS error 321: No perms",
       {"5", "16", "62", "92"}},
      {"open orders refused",
       nlohmann::json::array(
           {{{"request", "all_open_orders"}, {"code", 322}, {"message", "Busy"}}}),
       nlohmann::json::array(),
       "Failed to fetch open orders: TWS error 322: Busy",
       {"62", "92"}},
      {"summary refused",
       nlohmann::json::array(
           {{{"request", "account_summary"}, {"code", 321}, {"message", "Bad group"}}}),
       nlohmann::json::array(),
       "Failed to fetch account summary: TWS error 321: Bad group",
       {"92"}},
      // Nothing answers at all: the first read's limit ends it.
      {"silent gateway",
       nlohmann::json::array(),
       nlohmann::json::array({"positions", "all_open_orders", "account_summary"}),
       "Failed to fetch positions: timed out waiting for positions from TWS/Gateway",
       {"16", "62", "92"}},
      {"silent summary",
       nlohmann::json::array(),
       nlohmann::json::array({"account_summary"}),
       "Failed to fetch account summary: timed out waiting for account summary from TWS/Gateway",
       {"92"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = connect(config(), errors_.ptr(), start_faulty(c.errors, c.silent));
    ASSERT_FALSE(result);
    // The whole error is compared: which read failed, and either the code and text from TWS or the
    // fact that it timed out.
    EXPECT_EQ(result.error(), BrokerError::config(c.message));
    for (const auto& id : c.not_asked) {
      EXPECT_TRUE(requests(id).empty()) << "request " << id;
    }
  }
}

// The history answer is one Orders event, sent before the reply says it is
// complete; both requests go out once, the fills asked for the account from
// the range's start on TWS's wall clock.
TEST_F(IbkrBrokerTest, OrderHistoryIsOneCompleteAnswer) {
  auto connected = connect_ok(config());
  auto& broker = *connected.broker;
  // The history arrives as an event on the stream, not in the reply, so the stream has to run
  // before the request is made.
  auto stream = connected.stream_starter.run();
  ASSERT_TRUE(stream) << stream.error().to_string();
  // 2024-01-25 00:00 to 23:59:59.999 in New York.
  const std::int64_t from_ms = 1706158800000;
  // The range includes both ends: midnight in New York is 05:00 UTC, and 86'400'000 ms less one is
  // the last millisecond of that day.
  auto reply = broker.fetch_order_history(from_ms, from_ms + 86'400'000 - 1);
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_TRUE(reply->complete);
  EXPECT_TRUE(reply->kept_since_ms);  // that day is long gone
  std::vector<event::Orders> answers;
  // Empties the queue without waiting. That is enough because the history event was queued before
  // the reply came back. Events of other kinds can be in the queue too and are passed over.
  while (auto event = stream->receiver.try_recv()) {
    if (auto* orders = std::get_if<event::Orders>(&*event)) {
      answers.push_back(std::move(*orders));
    }
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].account_id, "DU1234567");
  std::vector<std::string> rows;
  for (const auto& o : answers[0].orders) {
    // Puts an order on one line, with a question mark for an empty field, so a mismatch is
    // readable and a missing value cannot pass for an empty text.
    rows.push_back(o.instrument.value_or("?") + " " + o.status.value_or("?") + " " +
                   o.transactionTime.value_or("?") + " " + o.orderChainId.value_or("?"));
  }
  // The order of the rows is part of the check and is not by time: MSFT at 15:45 comes after TSLA
  // at 16:00. The MSFT row also has no status.
  EXPECT_THAT(rows, ElementsAre("AAPL FILLED 2024-01-25T15:30:00Z 1234567890",
                                "TSLA CANCELLED 2024-01-25T16:00:00Z 1234567891",
                                "MSFT ? 2024-01-25T15:45:00Z 1234567892"));
  EXPECT_EQ(answers[0].orders[0].averagePrice, 150.25);
  // Comparing the whole list checks the number of requests as well, so a repeated one would fail
  // here.
  EXPECT_EQ(requests("99"), (std::vector<std::vector<std::string>>{{"99", "0"}}));
  // Field 2 is taken from the request itself because its value is not fixed by the test. The start
  // time is New York wall clock: 05:00 UTC on that day is written as 00:00:00.
  EXPECT_EQ(requests("7"), (std::vector<std::vector<std::string>>{
                               {"7", "3", requests("7").at(0).at(2), "0", "DU1234567",
                                "20240125 00:00:00", "", "", "", ""}}));
  broker.disconnect();
}

// A refused or dropped history request is an error, never an empty history.
TEST_F(IbkrBrokerTest, OrderHistoryFailuresAreErrors) {
  struct Case {
    const char* name;
    nlohmann::json errors;
    nlohmann::json silent;
    std::string message;
  };
  const Case cases[] = {
      {"fills refused",
       nlohmann::json::array({{{"request", "executions"}, {"code", 321}, {"message", "No perms"}}}),
       nlohmann::json::array(), "Failed to fetch executions: TWS error 321: No perms"},
      {"completed orders unanswered", nlohmann::json::array(),
       nlohmann::json::array({"completed_orders"}),
       "Failed to fetch completed orders: timed out waiting for completed orders from "
       "TWS/Gateway"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto connected = connect_ok(config(), start_faulty(c.errors, c.silent));
    auto stream = connected.stream_starter.run();
    ASSERT_TRUE(stream);
    // The range hardly matters, since the failure comes from the gateway and not from the dates.
    auto reply = connected.broker->fetch_order_history(0, 1);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), BrokerError::config(c.message));
    // No Orders event may be left behind by the failed request. In the second case only the
    // completed orders go unanswered, and even then a partial history must not be passed on as if
    // it were whole.
    while (auto event = stream->receiver.try_recv()) {
      EXPECT_FALSE(std::holds_alternative<event::Orders>(*event));
    }
    connected.broker->disconnect();
  }
}

}  // namespace
}  // namespace corvane::ibkr
