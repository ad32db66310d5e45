// The client against the simulator's gateway, in-process on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <functional>

#include "core/ibkr/tws/client.h"
#include "core/ibkr/tws/wire.h"
#include "sim/tws/gateway.h"
#include "tests/unit/tws/tws_test_support.h"

namespace corvane::tws {
namespace {

using sim::tws::TwsGateway;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Drives a real TwsClient through a loopback socket and checks both what it returns and which
// requests reached the other side. Tests that use the fixture's gateway call start() first, since
// it sets the port that address() and connect() use. Answers come back as subscriptions: drain()
// reads one to its end, next_item() takes a single value. What the client sent is read from the
// gateway's own record, often after a managed_accounts() round trip so that a cancel, which has no
// answer to wait for, has arrived. DeafGateway stands in for the simulator where the peer must
// stall or flood the handshake.
class TwsClientTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which start() on the gateway returns. A second call
  // within one test replaces the gateway and port_, which the looping tests use to run each pass
  // with a different scenario.
  void start(nlohmann::json scenario = testing::scenario()) {
    gateway_ = std::make_unique<TwsGateway>(scenario);
    port_ = gateway_->start("127.0.0.1:0");
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // A failed connect is recorded with EXPECT, so the test goes on and gets a null pointer. Tests
  // where that can matter assert on the pointer before using it.
  std::shared_ptr<TwsClient> connect(int client_id = 2001, ConnectOptions options = {}) {
    auto client = TwsClient::connect(address(), client_id, std::move(options));
    EXPECT_TRUE(client) << (client ? "" : client.error().message());
    return client ? *client : nullptr;
  }
  // Request message ids the gateway received, in order, after START_API.
  std::vector<std::string> request_ids() const {
    std::vector<std::string> ids;
    for (const auto& r : gateway_->requests()) {
      // START_API is part of connecting, so leaving it out lets a test list just the requests it
      // made itself.
      if (r.fields[0] != "71") {
        ids.push_back(r.fields[0]);
      }
    }
    return ids;
  }
  // Collects values until the stream reports Ended. An error or a wait that runs out also returns
  // what was read so far, but marks the test as failed, so a short result is never mistaken for a
  // complete one.
  template <typename T>
  static std::vector<T> drain(Subscription<T>& s) {
    std::vector<T> items;
    for (;;) {
      // The five seconds apply to each value, not to the whole answer.
      auto polled = s.next_for(5s);
      EXPECT_TRUE(polled) << (polled ? "" : polled.error().message());
      if (!polled || std::holds_alternative<Ended>(*polled)) {
        return items;
      }
      if (std::holds_alternative<NothingYet>(*polled)) {
        ADD_FAILURE() << "stream did not end";
        return items;
      }
      items.push_back(std::get<T>(std::move(*polled)));
    }
  }
  // Takes one value from a stream that may stay open. On an error, an end or a timeout the failure
  // is recorded and a default T is returned; where T is a variant, a std::get for another
  // alternative then throws, which also fails the test.
  template <typename T>
  static T next_item(Subscription<T>& s) {
    auto polled = s.next_for(5s);
    EXPECT_TRUE(polled && std::holds_alternative<T>(*polled));
    if (!polled || !std::holds_alternative<T>(*polled)) {
      return T{};
    }
    return std::get<T>(std::move(*polled));
  }

  // Held by the fixture and not by the test body, so it outlives the clients that a test keeps as
  // locals.
  std::unique_ptr<TwsGateway> gateway_;
  unsigned short port_ = 0;
};

TEST_F(TwsClientTest, HandshakeAccountsAndOrderIds) {
  start();
  auto client = connect();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->server_version(), 176);
  EXPECT_EQ(client->connection_time(), "20240120 12:00:00 EST");
  // The hello offers a range of versions, and 176, the top of it, is what the session then runs
  // on.
  EXPECT_THAT(gateway_->hellos(), ElementsAre("v100..176"));
  EXPECT_EQ(gateway_->requests().at(0).fields, (std::vector<std::string>{"71", "2", "2001", ""}));

  auto accounts = client->managed_accounts();
  ASSERT_TRUE(accounts) << accounts.error().message();
  EXPECT_THAT(*accounts, ElementsAre("DU1234567", "U7654321"));

  // Two calls in a row must give different ids: 13 first, then 14, with no order placed in
  // between.
  EXPECT_EQ(client->next_order_id(), Result<int>(13));
  EXPECT_EQ(client->next_order_id(), Result<int>(14));
}

TEST_F(TwsClientTest, PositionsIncludeZeroAndShortRowsThenCancel) {
  start();
  auto client = connect();
  auto positions = client->positions();
  ASSERT_TRUE(positions);
  // Row 1 has a position of 0.0 and row 2 is short at -50. Both must come through as ordinary
  // rows, so neither zero nor a negative number may be taken as a missing value.
  auto rows = drain(*positions);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].contract.symbol, "MSFT");
  EXPECT_EQ(rows[1].position, 0.0);
  EXPECT_EQ(rows[2].position, -50.0);
  EXPECT_DOUBLE_EQ(rows[2].avg_cost, 10.0);
  EXPECT_EQ(rows[3].account, "U7654321");
  // A second snapshot works right after the first (the kind slot was freed).
  auto again = client->positions();
  ASSERT_TRUE(again);
  EXPECT_EQ(drain(*again).size(), 4u);
  ASSERT_TRUE(client->managed_accounts());  // a round trip: the gateway has seen the cancel
  // Each 61 (request) is followed by its 64 (cancel), because the client cancels a snapshot once
  // it has ended. The closing 17 is the managed_accounts() round trip.
  EXPECT_THAT(request_ids(), ElementsAre("61", "64", "61", "64", "17"));
}

TEST_F(TwsClientTest, AccountSummaryForAllAccountsAndCurrencies) {
  start();
  auto client = connect();
  auto summary = client->account_summary();
  ASSERT_TRUE(summary);
  auto rows = drain(*summary);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[4].currency, "EUR");
  EXPECT_EQ(rows[6].account, "U7654321");
  ASSERT_TRUE(client->managed_accounts());
  // The auto makes this a local copy, so the reference req below stays valid whatever the gateway
  // records later.
  auto requests = gateway_->requests();
  ASSERT_GE(requests.size(), 3u);
  // Index 0 is START_API, so the summary request is at 1 and its cancel at 2. The size checks come
  // first because the fields are indexed directly.
  const auto& req = requests[1].fields;
  ASSERT_EQ(req.size(), 5u);
  EXPECT_EQ(req[3], "All");
  EXPECT_EQ(req[4], std::string(kAllAccountSummaryTags));
  // The cancel must repeat the id the request was sent under, which is field 2 here because a
  // version field comes before it.
  EXPECT_EQ(requests[2].fields, (std::vector<std::string>{"63", "1", req[2]}));
}

TEST_F(TwsClientTest, AllOpenOrdersWithAndWithoutStatus) {
  start();
  auto client = connect();
  auto orders = client->all_open_orders();
  ASSERT_TRUE(orders);
  // Orders and statuses share one stream. Order 12 is followed by its status, while the last order
  // has no status message, so three items arrive for two orders.
  auto items = drain(*orders);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(std::get<OpenOrder>(items[0]).order_id, 12);
  EXPECT_EQ(std::get<OrderStatus>(items[1]).remaining, 100.0);
  // An order with id 0 is still a valid row. Its state has to be read from order_state, since no
  // OrderStatus follows it.
  const auto& manual = std::get<OpenOrder>(items[2]);
  EXPECT_EQ(manual.order_id, 0);
  EXPECT_EQ(manual.order_state.status, "PreSubmitted");
  EXPECT_EQ(manual.order.account, "U7654321");
  EXPECT_EQ(manual.order.order_type, "MKT");
}

TEST_F(TwsClientTest, PlaceAndCancelReachTheOrderStream) {
  start();
  auto client = connect();
  // The stream is opened before the order is placed, so that it already exists when the gateway's
  // answers come in.
  auto updates = client->order_updates();
  ASSERT_TRUE(updates);

  int id = client->next_order_id().value();
  Order order;
  order.action = "SELL";
  order.total_quantity = 10;
  order.order_type = "LMT";
  order.lmt_price = 99.5;
  order.tif = "GTC";
  order.account = "DU1234567";
  // place_order() reports whether the request was sent. The gateway's view of the order comes
  // through the stream, first as an OpenOrder and then as an OrderStatus.
  ASSERT_TRUE(client->place_order(id, Contract::stock("MSFT"), order));
  auto open = std::get<OpenOrder>(next_item(*updates));
  EXPECT_EQ(open.order_id, id);
  EXPECT_EQ(open.contract.symbol, "MSFT");
  EXPECT_EQ(open.order.action, "SELL");
  EXPECT_EQ(open.order.lmt_price, 99.5);
  EXPECT_EQ(open.order.tif, "GTC");
  EXPECT_EQ(std::get<OrderStatus>(next_item(*updates)).status, "Submitted");

  auto cancel = client->cancel_order(id);
  ASSERT_TRUE(cancel);
  // The cancel has a subscription of its own, which ends by itself after the one Cancelled status.
  // The 202 notice is not among its items.
  auto responses = drain(*cancel);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(std::get<OrderStatus>(responses[0]).status, "Cancelled");
  // The stream sees the cancel too, and the 202 notice that names the order.
  EXPECT_EQ(std::get<OrderStatus>(next_item(*updates)).status, "Cancelled");
  auto notice = std::get<ErrorNotice>(next_item(*updates));
  EXPECT_EQ(notice.code, 202);
  EXPECT_EQ(notice.id, id);
  // try_next() does not wait. NothingYet means the stream is open but empty, which differs from
  // Ended.
  auto nothing = updates->try_next();
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(std::holds_alternative<NothingYet>(*nothing));

  // Cancelling an order the gateway does not know ends with its notice.
  auto unknown = client->cancel_order(4242);
  ASSERT_TRUE(unknown);
  auto answer = drain(*unknown);
  // The refusal arrives as an item holding the notice, not as an error from the subscription, so
  // callers must look at which alternative they got.
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(std::get<ErrorNotice>(answer[0]).code, 10147);
  // Ids handed out after a placed order never repeat it.
  EXPECT_GT(client->next_order_id().value(), id);
}

TEST_F(TwsClientTest, PnlTicksUntilEndThenCancel) {
  start();
  auto client = connect();
  auto pnl = client->pnl("DU1234567");
  ASSERT_TRUE(pnl);
  auto first = next_item(*pnl);
  EXPECT_EQ(first.daily_pnl, -125.5);
  EXPECT_EQ(first.unrealized_pnl, 310.25);
  EXPECT_EQ(first.realized_pnl, 0.0);
  // The second tick carries just the daily figure. The other two must be nullopt, whereas the 0.0
  // in the first tick is a real figure that was sent.
  auto second = next_item(*pnl);
  EXPECT_EQ(second.daily_pnl, -100.0);
  EXPECT_EQ(second.unrealized_pnl, std::nullopt);
  EXPECT_EQ(second.realized_pnl, std::nullopt);
  // This stream has no end of its own, so the caller ends it. From then on try_next() answers
  // Ended, and the cancel goes to the gateway.
  pnl->end();
  auto after = pnl->try_next();
  ASSERT_TRUE(after);
  EXPECT_TRUE(std::holds_alternative<Ended>(*after));
  ASSERT_TRUE(client->managed_accounts());  // a round trip: the cancel went out before it
  auto requests = gateway_->requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[1].fields[0], "92");
  EXPECT_EQ(requests[1].fields[2], "DU1234567");
  EXPECT_EQ(requests[1].fields[3], "");
  // These messages have no version field, so the request id is field 1, not field 2 as in the
  // account summary request.
  EXPECT_EQ(requests[2].fields, (std::vector<std::string>{"93", requests[1].fields[1]}));
}

TEST_F(TwsClientTest, MatchingSymbolsAndContractDetails) {
  start();
  auto client = connect();
  auto symbols = client->matching_symbols("aap");
  ASSERT_TRUE(symbols);
  ASSERT_EQ(symbols->size(), 2u);
  EXPECT_EQ((*symbols)[0].contract.con_id, 265598);
  EXPECT_EQ((*symbols)[0].description, "APPLE INC");
  EXPECT_EQ((*symbols)[1].contract.currency, "MXN");
  // No match is a success with an empty list, so callers must check for emptiness as well as for
  // errors.
  auto none = client->matching_symbols("ZZZZ");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto details = client->contract_details(Contract::stock("AAPL"));
  ASSERT_TRUE(details) << details.error().message();
  ASSERT_EQ(details->size(), 1u);
  EXPECT_EQ((*details)[0].long_name, "APPLE INC");
  EXPECT_EQ((*details)[0].min_tick, 0.01);
  EXPECT_EQ((*details)[0].trading_hours_entries().size(), 2u);

  // An unknown contract also gives success with no rows, not an error.
  auto unknown = client->contract_details(Contract::stock("NOSUCH"));
  ASSERT_TRUE(unknown) << unknown.error().message();
  EXPECT_TRUE(unknown->empty());
}

TEST_F(TwsClientTest, ErrorNoticeFailsOnlyTheRequestItNames) {
  auto scenario = testing::scenario();
  // The scenario makes the gateway answer the named requests with an error notice. Opening the
  // subscription still succeeds, because at that point the request has merely been sent; the
  // failure shows up at the first next().
  scenario["errors"] = {
      {{"request", "account_summary"}, {"code", 321}, {"message", "Error validating request"}},
      {{"request", "pnl"}, {"code", 321}, {"message", "PnL not prepared"}}};
  start(scenario);
  auto client = connect();
  auto summary = client->account_summary();
  ASSERT_TRUE(summary);
  auto failed = summary->next();
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), HasSubstr("321"));
  EXPECT_THAT(failed.error().message(), HasSubstr("Error validating request"));

  auto pnl = client->pnl("DU1234567");
  ASSERT_TRUE(pnl);
  auto pnl_failed = pnl->next();
  ASSERT_FALSE(pnl_failed);
  EXPECT_THAT(pnl_failed.error().message(), HasSubstr("PnL not prepared"));

  // Two requests have failed by now, yet a third one must be answered and the connection must
  // still be up.
  auto accounts = client->managed_accounts();
  EXPECT_TRUE(accounts);
  EXPECT_TRUE(client->is_connected());
}

TEST_F(TwsClientTest, UnknownMessagesAndInformationalNoticesAreSkipped) {
  auto scenario = testing::scenario();
  // The first field is the message id. 999 is a kind the client does not know, and the two notices
  // (4) carry id -1, so they name no request and must not fail one.
  scenario["noise"] = {{"999", "1", "unknown", "fields"},
                       {"4", "2", "-1", "2104", "Market data farm connection is OK:usfarm", ""},
                       {"4", "2", "-1", "2107", "HMDS data farm connection is inactive", ""},
                       {"14", "1", "7", "1", "bulletin", "NYSE"}};
  start(scenario);
  std::mutex mutex;
  std::vector<int> codes;
  ConnectOptions options;
  // The callback runs on the client's reader thread, hence the lock around codes. The mutex and
  // the vector are declared before the client, so they are destroyed after it.
  options.on_notice = [&](const ErrorNotice& e) {
    std::lock_guard lock(mutex);
    codes.push_back(e.code);
  };
  auto client = connect(2001, options);
  auto positions = client->positions();
  ASSERT_TRUE(positions);
  auto rows = drain(*positions);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].contract.symbol, "MSFT");
  auto summary = client->account_summary();
  ASSERT_TRUE(summary);
  EXPECT_EQ(drain(*summary).size(), 8u);
  std::lock_guard lock(mutex);
  // Contains is used, not an exact list, because the gateway sends farm notices of its own during
  // the handshake.
  EXPECT_THAT(codes, ::testing::Contains(2107));
}

TEST_F(TwsClientTest, ConnectionRefusedCarriesTheSystemText) {
  unsigned short port = 0;
  {
    boost::asio::io_context io;
    // Binding to port 0 yields a port number that was free. The acceptor closes at the end of this
    // block, so nothing listens there when the client dials.
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  auto client = TwsClient::connect("127.0.0.1:" + std::to_string(port), 2001);
  ASSERT_FALSE(client);
  EXPECT_THAT(client.error().message(), HasSubstr("Connection refused"));
}

TEST_F(TwsClientTest, TriesEveryResolvedAddress) {
  // "localhost" usually resolves to ::1 before 127.0.0.1; the gateway listens
  // only on the latter, so the first address is refused and the next one used.
  start();
  // Connects by name and not through address(), because a numeric address leaves no second one to
  // try.
  auto client = TwsClient::connect("localhost:" + std::to_string(port_), 2001);
  ASSERT_TRUE(client) << client.error().message();
}

TEST_F(TwsClientTest, DuplicateClientIdIsClosedDuringHandshake) {
  for (bool with_notice : {false, true}) {
    auto scenario = testing::scenario();
    scenario["duplicate_client_id_notice"] = with_notice;
    start(scenario);
    // first is held until the end of the pass, which keeps id 7 in use while the second client
    // asks for it.
    auto first = connect(7);
    ASSERT_TRUE(first);
    auto second = TwsClient::connect(address(), 7);
    ASSERT_FALSE(second);
    // The reset is reported in both passes. When the gateway sends a notice before closing, its
    // code 326 must be in the error too, so the user learns the reason.
    EXPECT_THAT(second.error().message(), HasSubstr("connection reset"));
    if (with_notice) {
      EXPECT_THAT(second.error().message(), HasSubstr("326"));
    }
    // Another id is still welcome.
    EXPECT_TRUE(connect(8));
  }
}

TEST_F(TwsClientTest, OtherServerVersionIsRefused) {
  auto scenario = testing::scenario();
  // 175 lies inside the offered range v100..176, so it is the client's own check of the reply that
  // turns it down.
  scenario["server_version"] = 175;
  start(scenario);
  auto client = TwsClient::connect(address(), 2001);
  ASSERT_FALSE(client);
  EXPECT_THAT(client.error().message(), HasSubstr("unsupported server version 175"));
}

TEST_F(TwsClientTest, ReleasingTheClientEndsSubscriptions) {
  start();
  auto client = connect();
  auto updates = client->order_updates();
  auto pnl = client->pnl("U7654321");  // no ticks: would wait forever
  ASSERT_TRUE(updates && pnl);
  // next() blocks with no time limit here. Release must wake it with a success that holds no
  // value, which is how next() reports the end of a stream, and not with an error.
  std::thread waiter([&] {
    auto result = pnl->next();
    EXPECT_TRUE(result);
    EXPECT_FALSE(result && result->has_value());
  });
  auto copy = client;
  client.reset();
  EXPECT_TRUE(copy->is_connected());  // another holder keeps it open
  // This drops the last handle. The subscriptions outlive the client, so they must remain usable
  // afterwards and report Ended.
  copy.reset();
  waiter.join();
  auto polled = updates->try_next();
  ASSERT_TRUE(polled);
  EXPECT_TRUE(std::holds_alternative<Ended>(*polled));
}

TEST_F(TwsClientTest, ServerCloseFailsPendingRequests) {
  start();
  auto client = connect();
  auto updates = client->order_updates();
  ASSERT_TRUE(updates);
  gateway_->drop_connections();
  // A connection lost to the other side is an error, unlike a release by the caller, which ends
  // the stream normally.
  auto result = updates->next();
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), HasSubstr("closed the connection"));
  EXPECT_FALSE(client->is_connected());
  // Once the connection is gone a new request fails when it is opened, with no subscription to
  // wait on.
  auto after = client->positions();
  ASSERT_FALSE(after);
}

// A commission report carries no request id: it belongs where its fill went,
// the executions request for a fill it asked for, the order stream for a
// fill just made.
TEST_F(TwsClientTest, CompletedOrdersAndExecutionsWithTheirCommissions) {
  start();
  auto client = connect();
  auto updates = client->order_updates();
  ASSERT_TRUE(updates);

  auto completed = client->completed_orders();
  ASSERT_TRUE(completed);
  auto orders = drain(*completed);
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[1].order.perm_id, 1234567891);
  EXPECT_EQ(orders[1].order_state.status, "Cancelled");
  EXPECT_EQ(orders[2].order.account, "U7654321");

  ExecutionFilter filter;
  filter.account = "DU1234567";
  // The AAPL fill is at 10:30 and drops out at 10:40. The MSFT fill remains and has no commission
  // report, so one item is left.
  filter.time = "20240125 10:40:00";
  auto executions = client->executions(filter);
  ASSERT_TRUE(executions);
  auto items = drain(*executions);
  ASSERT_EQ(items.size(), 1u);  // the AAPL fill is before the filter's time
  EXPECT_EQ(std::get<Execution>(items[0]).exec_id, "0000e0d5.65b1f2a4.01.01");

  // Without a time the answer is the AAPL fill, its commission report and the MSFT fill: three
  // items for two executions.
  filter.time.clear();
  executions = client->executions(filter);
  ASSERT_TRUE(executions);
  items = drain(*executions);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(std::get<CommissionReport>(items[1]).exec_id,
            std::get<Execution>(items[0]).exec_id);

  // An execution with request id -1 belongs to no request, so it must go to the order stream. The
  // report after it has just the exec_id fresh.01 to tie it to this fill.
  gateway_->push({"11", "-1", "15", "265598", "AAPL", "STK", "", "0.0", "", "", "SMART", "USD",
                  "AAPL", "NMS", "fresh.01", "20240125 15:59:00 US/Eastern", "DU1234567",
                  "ISLAND", "BOT", "1", "151", "1234567899", "2001", "0", "1", "151", "", "", "",
                  "", "1"});
  gateway_->push({"59", "1", "fresh.01", "0.35", "USD", "", "", ""});
  EXPECT_EQ(std::get<Execution>(next_item(*updates)).exec_id, "fresh.01");
  EXPECT_EQ(std::get<CommissionReport>(next_item(*updates)).commission, 0.35);
  // The requests' own fills and reports never reached the stream.
  auto nothing = updates->try_next();
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(std::holds_alternative<NothingYet>(*nothing));
  // Neither kind of request is followed by a cancel: 99 for the completed orders, then one 7 for
  // each executions call.
  EXPECT_THAT(request_ids(), ElementsAre("99", "7", "7"));
}

TEST_F(TwsClientTest, HistoryRequestsFailWhenTheConnectionDrops) {
  auto scenario = testing::scenario();
  // The gateway leaves these two requests unanswered, so both are still pending when the
  // connection drops.
  scenario["silent"] = {"completed_orders", "executions"};
  start(scenario);
  auto client = connect();
  auto completed = client->completed_orders();
  auto executions = client->executions({});
  ASSERT_TRUE(completed);
  ASSERT_TRUE(executions);
  gateway_->drop_connections();
  auto no_orders = completed->next();
  auto no_fills = executions->next();
  ASSERT_FALSE(no_orders);
  ASSERT_FALSE(no_fills);
  EXPECT_THAT(no_orders.error().message(), HasSubstr("closed the connection"));
  EXPECT_THAT(no_fills.error().message(), HasSubstr("closed the connection"));
}

TEST_F(TwsClientTest, OrderIdsEndAtTheLargestId) {
  // 2147483647 is the largest int. It can be used up by being handed out, or by an order placed
  // under it while the server's next id is just 100; both ways the next call must return an error
  // and not overflow.
  for (bool placed : {false, true}) {
    SCOPED_TRACE(placed ? "id used by a placed order" : "id handed out by the server");
    auto scenario = testing::scenario();
    scenario["next_order_id"] = placed ? 100 : 2147483647;
    start(scenario);
    auto client = connect();
    if (placed) {
      // The values are matched to Order's fields by position, so a change in the order of those
      // fields must be followed here.
      Order order{"BUY", 1, "MKT", {}, {}, "DAY", "", "", false, true};
      ASSERT_TRUE(client->place_order(2147483647, Contract::stock("AAPL"), order));
    } else {
      EXPECT_EQ(client->next_order_id(), Result<int>(2147483647));
    }
    auto exhausted = client->next_order_id();
    ASSERT_FALSE(exhausted);
    EXPECT_THAT(exhausted.error().message(), HasSubstr("no order id left"));
  }
}

TEST_F(TwsClientTest, AFrameOfTooManyFieldsIsDroppedAlone) {
  start();
  std::mutex mutex;
  std::vector<std::string> notices;
  ConnectOptions options;
  options.on_notice = [&](const ErrorNotice& e) {
    std::lock_guard lock(mutex);
    // Code 0 marks the client's own notice about input it could not decode. The filter keeps out
    // the gateway's farm notices, which have codes of their own.
    if (e.code == 0) {
      notices.push_back(e.message);
    }
  };
  auto client = connect(2001, options);
  std::vector<std::string> fields(70'000);
  fields[0] = "49";  // current time, padded with empty fields
  gateway_->push(fields);
  // The stream stays aligned: the next answer is read whole.
  auto accounts = client->managed_accounts();
  ASSERT_TRUE(accounts) << accounts.error().message();
  EXPECT_EQ(accounts->size(), 2u);
  std::lock_guard lock(mutex);
  EXPECT_THAT(notices, ElementsAre("undecodable message 49: more than 65536 fields"));
}

TEST_F(TwsClientTest, ReleasingTheLastHandleFromANoticeCallback) {
  start();
  std::shared_ptr<TwsClient> holder;
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  ConnectOptions options;
  options.on_notice = [&](const ErrorNotice& e) {
    // Just this code triggers the release. Other notices may arrive earlier, while holder is still
    // empty.
    if (e.code != 2150) {
      return;
    }
    std::lock_guard lock(mutex);
    // Destroying the client here runs its teardown on its own reader thread. A thread cannot join
    // itself, so the teardown must cope with that.
    holder.reset();  // on the reader thread, while it is still reading
    released = true;
    released_cv.notify_all();
  };
  auto connected = connect(2001, options);
  ASSERT_TRUE(connected);
  auto updates = connected->order_updates();
  ASSERT_TRUE(updates);
  {
    std::lock_guard lock(mutex);
    // Moving leaves holder as the one remaining handle. It must be in place before the notice is
    // pushed, or the callback would release nothing.
    holder = std::move(connected);
  }
  gateway_->push({"4", "2", "-1", "2150", "Invalid position trade derived value", ""});
  {
    std::unique_lock lock(mutex);
    // The predicate covers a release that happened before this wait began.
    ASSERT_TRUE(released_cv.wait_for(lock, 5s, [&] { return released; }));
  }
  auto end = updates->next_for(5s);
  ASSERT_TRUE(end);
  EXPECT_TRUE(std::holds_alternative<Ended>(*end));
}

// A gateway that completes the handshake and then never reads again;
// `before_ready` goes out between the version reply and the first order id.
class DeafGateway {
 public:
  // The acceptor is bound and listening before the thread starts, so address() is valid at once
  // and a client may dial before accept() runs.
  explicit DeafGateway(std::string before_ready = {})
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this, before_ready = std::move(before_ready)] {
      boost::system::error_code ec;
      acceptor_.accept(socket_, ec);
      if (ec) {
        return;
      }
      std::array<char, 256> hello{};
      socket_.read_some(boost::asio::buffer(hello), ec);  // "API\0" and the versions
      // The whole reply goes out in one write, without waiting for START_API. The socket then
      // stays open but unread until the destructor, so the client sees a stalled peer and not a
      // closed one.
      std::string answer = testing::golden("server_hello") + before_ready +
                           testing::golden("next_valid_id") + testing::golden("managed_accts");
      boost::asio::write(socket_, boost::asio::buffer(answer), ec);
    });
  }
  // The join waits for accept(), so a test must connect to this gateway before it goes out of
  // scope.
  ~DeafGateway() {
    thread_.join();
    boost::system::error_code ignored;
    socket_.close(ignored);
  }
  std::string address() const {
    return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::socket socket_{io_};
  std::thread thread_;
};

TEST_F(TwsClientTest, AGatewayThatStopsReadingFailsTheConnection) {
  DeafGateway deaf;
  ConnectOptions options;
  options.write_timeout = 300ms;
  auto client = TwsClient::connect(deaf.address(), 2001, options);
  ASSERT_TRUE(client) << client.error().message();
  // The long string makes each order over 1 MiB, so the 200 tries amount to more than 200 MiB, far
  // beyond what the socket buffers take. The loop stops at the first failed send.
  Order order{"BUY", 1, "MKT", {}, {}, "DAY", "", std::string(1 << 20, 'x'), false, true};
  Status sent;
  for (int i = 0; i < 200 && sent; ++i) {  // fills both socket buffers
    sent = (*client)->place_order(100 + i, Contract::stock("AAPL"), order);
  }
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "timed out sending to TWS/Gateway");
  EXPECT_FALSE((*client)->is_connected());
  // Later requests report the original cause, not a general message that the client is
  // disconnected.
  auto after = (*client)->positions();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "timed out sending to TWS/Gateway");
}

// A finite answer is collected whole before use: past the row cap the
// request fails (and is cancelled) instead of growing without bound, and the
// connection stays usable.
TEST_F(TwsClientTest, AnswersPastTheRowCapFail) {
  start();
  ConnectOptions options;
  options.max_rows = 2;
  auto client = connect(2001, options);
  ASSERT_TRUE(client);
  const std::string too_many = "TWS/Gateway sent more than 2 rows in one answer";
  struct Case {
    std::string what;
    std::function<Result<std::size_t>()> read;
    std::optional<std::size_t> rows;  // none: refused
  };
  // Brings the different subscription types down to a row count. A failure to open and a failure
  // while collecting both come back as the error, so the loop below can treat the cases alike.
  auto count = [](auto subscription) -> Result<std::size_t> {
    if (!subscription) {
      return std::unexpected(subscription.error());
    }
    auto items = collect(*subscription, 5s, "rows");
    if (!items) {
      return std::unexpected(items.error());
    }
    return items->size();
  };
  // The cap refuses more than two rows, so the two managed accounts, exactly at it, still pass.
  // Statuses count as rows: two orders and one status make three.
  const Case cases[] = {
      {"positions (4 rows)", [&] { return count(client->positions()); }, std::nullopt},
      {"account summary (8 rows)", [&] { return count(client->account_summary()); }, std::nullopt},
      {"open orders (2 orders, 1 status)", [&] { return count(client->all_open_orders()); },
       std::nullopt},
      {"managed accounts (2)",
       [&]() -> Result<std::size_t> {
         auto accounts = client->managed_accounts();
         if (!accounts) {
           return std::unexpected(accounts.error());
         }
         return accounts->size();
       },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = c.read();
    if (c.rows) {
      EXPECT_EQ(got, Result<std::size_t>(*c.rows));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), too_many);
    }
    ASSERT_TRUE(client->managed_accounts());  // still usable
  }
  // The capped requests that can be cancelled were.
  EXPECT_THAT(request_ids(), ::testing::IsSupersetOf({"64", "63"}));
}

// Notices before the gateway is ready are kept until the reader starts: a
// gateway that floods them is refused past the cap.
TEST_F(TwsClientTest, AHandshakeFloodIsRefused) {
  // One notice is 54 bytes of zero-terminated fields plus a four-byte length, 58 in all, so a
  // hundred come to about 5800 bytes: over the cap of 1000 and far below 1 << 20.
  std::string notices;
  for (int i = 0; i < 100; ++i) {
    notices += FrameBuilder()
                   .add("4")
                   .add("2")
                   .add("-1")
                   .add("2104")
                   .add("Market data farm connection is OK:usfarm")
                   .add("")
                   .finish();
  }
  struct Case {
    std::size_t cap;
    bool connects;
  };
  for (const Case c : {Case{1000, false}, Case{1 << 20, true}}) {
    SCOPED_TRACE(c.cap);
    // Built anew for each case, because a DeafGateway accepts a single connection.
    DeafGateway chatty(notices);
    ConnectOptions options;
    options.max_handshake_bytes = c.cap;
    auto client = TwsClient::connect(chatty.address(), 2001, options);
    EXPECT_EQ(client.has_value(), c.connects);
    if (!client) {
      EXPECT_EQ(client.error().message(),
                "TWS/Gateway sent more than 1000 bytes during the handshake");
    }
  }
}

}  // namespace
}  // namespace corvane::tws
