// Market data of the Interactive Brokers back end: the book and quote kept
// per request, and the subscriptions through the broker interface against
// the simulator's gateway, in-process on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/ibkr/connect.h"
#include "core/ibkr/ibkr_broker.h"
#include "core/ibkr/market_data.h"
#include "sim/tws/gateway.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"

namespace corvane::ibkr {
namespace {

using sim::tws::TwsGateway;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Delete cases pass 0 for price and size, because a delete is resolved by side and position alone.
tws::DepthUpdate change(int op, int side, int position, double price, double size,
                        std::string mm = {}) {
  tws::DepthUpdate u;
  u.operation = op;
  u.side = side;
  u.position = position;
  u.price = price;
  u.size = size;
  u.market_maker = std::move(mm);
  return u;
}

// Drops the exchanges of each level, so a comparison covers price, size and row order only. The
// market maker has its own test below.
std::vector<std::pair<double, std::int64_t>> rows(const std::vector<DepthLevel>& levels) {
  std::vector<std::pair<double, std::int64_t>> out;
  for (const auto& l : levels) {
    out.emplace_back(l.price, l.size);
  }
  return out;
}

constexpr int kIns = tws::DepthUpdate::kInsert;
constexpr int kUpd = tws::DepthUpdate::kUpdate;
constexpr int kDel = tws::DepthUpdate::kDelete;
constexpr int kBid = tws::DepthUpdate::kBid;
constexpr int kAsk = tws::DepthUpdate::kAsk;

// Each case starts from the same two-row bid side and one-row ask side.
TEST(IbkrDepthBook, InsertUpdateDeleteShiftTheRows) {
  // `bids` and `asks` are the complete sides expected after the update, and `applied` is the
  // return value expected from apply_depth.
  struct Case {
    const char* what;
    tws::DepthUpdate update;
    bool applied;
    std::vector<std::pair<double, std::int64_t>> bids;
    std::vector<std::pair<double, std::int64_t>> asks;
  };
  // These must match the three inserts that fill the book in the loop. The refused cases expect
  // them back unchanged, which shows that a refusal leaves no partial edit behind.
  const std::vector<std::pair<double, std::int64_t>> bids{{10.0, 100}, {9.9, 200}};
  const std::vector<std::pair<double, std::int64_t>> asks{{10.1, 300}};
  // An insert may name any position from 0 up to the number of rows, an update or delete only an
  // existing row. With one ask row, inserting at 1 appends and inserting at 3 is refused, while
  // updating 1 is refused too. With two bid rows, deleting 2 is refused.
  const Case cases[] = {
      {"insert at the top moves the rest down",
       change(kIns, kBid, 0, 10.05, 50),
       true,
       {{10.05, 50}, {10.0, 100}, {9.9, 200}},
       asks},
      {"insert in the middle", change(kIns, kBid, 1, 9.95, 70), true,
       {{10.0, 100}, {9.95, 70}, {9.9, 200}}, asks},
      {"insert one past the end appends", change(kIns, kAsk, 1, 10.2, 10), true, bids,
       {{10.1, 300}, {10.2, 10}}},
      {"insert beyond the end is refused", change(kIns, kAsk, 3, 10.2, 10), false, bids, asks},
      {"update replaces the row", change(kUpd, kBid, 1, 9.85, 250), true,
       {{10.0, 100}, {9.85, 250}}, asks},
      {"update of a missing row is refused", change(kUpd, kAsk, 1, 10.3, 5), false, bids, asks},
      {"delete moves the rest up", change(kDel, kBid, 0, 0, 0), true, {{9.9, 200}}, asks},
      {"delete of a missing row is refused", change(kDel, kBid, 2, 0, 0), false, bids, asks},
      {"the other side is untouched", change(kDel, kAsk, 0, 0, 0), true, bids, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new book for each case keeps the changes of one case out of the next.
    event::DepthBook book{"AAPL", {}, {}};
    // The start state goes through apply_depth as well. Rows have to be added in order, since
    // position 1 is acceptable only once row 0 is there.
    ASSERT_TRUE(apply_depth(book, change(kIns, kBid, 0, 10.0, 100)));
    ASSERT_TRUE(apply_depth(book, change(kIns, kBid, 1, 9.9, 200)));
    ASSERT_TRUE(apply_depth(book, change(kIns, kAsk, 0, 10.1, 300)));
    // Both sides are compared even when the update names one, so a change that lands on the wrong
    // side fails the case.
    EXPECT_EQ(apply_depth(book, c.update), c.applied);
    EXPECT_EQ(rows(book.bids), c.bids);
    EXPECT_EQ(rows(book.asks), c.asks);
  }
}

TEST(IbkrDepthBook, MarketMakerBecomesTheRowsExchange) {
  event::DepthBook book{"AAPL", {}, {}};
  ASSERT_TRUE(apply_depth(book, change(kIns, kAsk, 0, 10.1, 300, "ARCA")));
  ASSERT_EQ(book.asks.size(), 1u);
  // The one exchange entry takes its size from the row, 300 here.
  EXPECT_EQ(book.asks[0].exchanges, (std::vector<DepthExchange>{{"ARCA", 300}}));
}

// Price and size travel in one tick, so a single call can fill both the bid and the bid size of a
// quote.
tws::TickPrice price_tick(int type, std::optional<double> price, std::optional<double> size,
                          bool delayed = false) {
  tws::TickPrice t;
  t.tick_type = type;
  t.price = price;
  t.size = size;
  t.delayed = delayed;
  return t;
}

// Behind a command that keeps up, every state goes out; behind one that
// lags, only the newest, once it caught up or the ticks paused.
TEST(IbkrNewest, HoldsOnlyTheNewestStateWhileTheCommandLags) {
  auto [tx, rx] = Channel<BrokerEvent>::open();
  // The 2 is the number of queued events at which a further state is held back instead of being
  // sent.
  Newest<event::PriceUpdate> newest(tx, 2);
  const auto bid = [](double b) { return event::PriceUpdate{"AAPL", b, {}, {}, {}, {}, {}, {}}; };
  // The init-capture gives the lambda a real variable to refer to, since C++17 does not let a
  // lambda capture a structured binding by name. An empty queue yields nullopt, which stays
  // distinct from a state because each state offered here has a bid.
  const auto next_bid = [&rx = rx]() -> std::optional<double> {
    auto e = rx.try_recv();
    if (!e)
      return std::nullopt;
    return std::get<event::PriceUpdate>(*e).bid;
  };
  // True from offer doesn't mean the state was sent: states 3 and 4 below return true as well,
  // though they are only held. False comes at the end, when the receiver is gone.
  ASSERT_TRUE(newest.offer(bid(1)));
  ASSERT_TRUE(newest.offer(bid(2)));
  EXPECT_EQ(tx.queued(), 2u);
  ASSERT_TRUE(newest.offer(bid(3)));  // two wait: held
  ASSERT_TRUE(newest.offer(bid(4)));  // replaces 3
  EXPECT_TRUE(newest.holding());
  EXPECT_EQ(tx.queued(), 2u);
  // Taking 1 leaves one event in the queue, under the limit of 2, so the next offer can send
  // directly.
  EXPECT_EQ(next_bid(), 1.0);
  ASSERT_TRUE(newest.offer(bid(5)));  // room again: 5 goes, and 4 is dropped for it
  EXPECT_FALSE(newest.holding());
  EXPECT_EQ(next_bid(), 2.0);
  EXPECT_EQ(next_bid(), 5.0);
  // The ticks pause while one is held: it goes out.
  ASSERT_TRUE(newest.offer(bid(6)));
  // The queue was empty, so 6 and 7 fill it and 8 is the one held.
  ASSERT_TRUE(newest.offer(bid(7)));
  ASSERT_TRUE(newest.offer(bid(8)));
  // Flush sends the held state although two events still wait, so the limit applies to offer and
  // not to flush. The queue then holds 6, 7 and 8.
  ASSERT_TRUE(newest.flush());
  EXPECT_FALSE(newest.holding());
  EXPECT_EQ(next_bid(), 6.0);
  EXPECT_EQ(next_bid(), 7.0);
  EXPECT_EQ(next_bid(), 8.0);
  // Nothing is left over: 3 and 4 were replaced while held and never reach the receiver.
  EXPECT_EQ(next_bid(), std::nullopt);
  { auto gone = std::move(rx); }
  // The block above moved the receiver into a local that died at its closing brace, so this offer
  // has nobody to reach and reports it.
  EXPECT_FALSE(newest.offer(bid(9)));
}

// The second argument of apply is the arrival time in milliseconds, and its result tells whether
// the item left a quote worth passing on. The state accumulates, so the order of the calls below
// matters.
TEST(IbkrQuoteState, TicksBuildOneQuote) {
  QuoteState state;
  state.quote.symbol = "AAPL";
  // Nothing worth a quote yet: the request's parameters and data type.
  EXPECT_FALSE(state.apply(tws::TickReqParams{}, 1));
  EXPECT_FALSE(state.apply(tws::MarketDataType{0, 1}, 1));
  EXPECT_TRUE(state.apply(price_tick(tws::tick::kBid, 150.24, 300), 1000));
  EXPECT_TRUE(state.apply(price_tick(tws::tick::kAsk, 150.26, 200), 2000));
  EXPECT_TRUE(state.apply(price_tick(tws::tick::kLast, 150.25, 100), 3000));
  EXPECT_TRUE(state.apply(tws::TickSize{0, tws::tick::kVolume, 1234567, false}, 4000));
  // A later size tick changes the size alone.
  EXPECT_TRUE(state.apply(tws::TickSize{0, tws::tick::kAskSize, 250, false}, 5000));
  auto q = state.update();
  EXPECT_EQ(q.symbol, "AAPL");
  EXPECT_EQ(q.bid, 150.24);
  EXPECT_EQ(q.bid_size, 300.0);
  EXPECT_EQ(q.ask, 150.26);
  EXPECT_EQ(q.ask_size, 250.0);
  EXPECT_EQ(q.last, 150.25);
  EXPECT_EQ(q.volume, 1234567);
  // Arrival time of the latest tick, here the ask size at 5000, as no trade time has come in yet.
  EXPECT_EQ(q.time, 5000);
  EXPECT_FALSE(q.delayed);
  // The last trade's own time wins over the arrival time.
  EXPECT_TRUE(state.apply(tws::TickString{0, tws::tick::kLastTimestamp, "1705770000", false}, 6000));
  // The tick carries seconds as text and the quote holds milliseconds: 1705770000 becomes
  // 1705770000000. The arrival time of 6000 is ignored.
  EXPECT_EQ(state.update().time, 1705770000000);
  // "No quote on this side": price -1 with size 0.
  EXPECT_TRUE(state.apply(price_tick(tws::tick::kBid, -1, 0), 7000));
  // The side becomes an empty optional, so -1 never shows up as a price.
  EXPECT_FALSE(state.update().bid);
}

TEST(IbkrQuoteState, DelayedDataIsMarked) {
  // The item is a variant, which lets ticks, data type messages and error notices share one table.
  struct Case {
    const char* what;
    tws::MarketDataItem item;
  };
  tws::ErrorNotice shown;
  shown.code = 10167;
  const Case cases[] = {
      {"a delayed tick", price_tick(tws::tick::kBid, 150.0, 10, true)},
      {"the delayed data type", tws::MarketDataType{0, 3}},
      {"the delayed-frozen data type", tws::MarketDataType{0, 4}},
      {"the notice that delayed data is shown", shown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QuoteState state;
    // A tick that isn't delayed goes in first, so the mark checked below can only come from the
    // item of the case.
    state.apply(price_tick(tws::tick::kAsk, 151.0, 10), 1);
    state.apply(c.item, 2);
    EXPECT_TRUE(state.update().delayed);
  }
  QuoteState back;
  // The mark isn't permanent: type 3 (delayed) sets it and a later type 1 (live) takes it away
  // again.
  back.apply(tws::MarketDataType{0, 3}, 1);
  back.apply(tws::MarketDataType{0, 1}, 2);
  EXPECT_FALSE(back.update().delayed);
}

// Parses the file anew on each call, so a test can edit its copy without affecting another.
nlohmann::json scenario() {
  return nlohmann::json::parse(test::read_data("tws/scenario.json")).at("ibkr");
}

// Runs a gateway and the broker in one process. A test calls start() before connect_ok(), because
// the port to connect to is known only once the gateway listens. Diagnostics go to `errors_`, and
// what the gateway received is read back through requests() and sent().
class IbkrMarketDataTest : public ::testing::Test {
 protected:
  void start(nlohmann::json ibkr = scenario()) {
    // A second start() replaces the gateway, and the requests it recorded go with it, so
    // requests() then covers the new one alone.
    gateway_ = std::make_unique<TwsGateway>(ibkr);
    // Port 0 lets the system pick a free port; start returns the one actually bound.
    port_ = gateway_->start("127.0.0.1:0");
  }
  ConnectResult connect_ok() {
    Config c;
    c.broker.broker_type = BrokerType::Ibkr;
    c.broker.gateway_address = "127.0.0.1:" + std::to_string(port_);
    auto result = connect(c, errors_.ptr(), StreamTimings{10ms, 500, 10ms});
    if (!result) {
      // ASSERT macros can't be used in a function that returns a value, and without a connection
      // there is nothing to return. The error is recorded first, then the whole test process is
      // ended.
      ADD_FAILURE() << result.error().to_string();
      std::abort();
    }
    return std::move(*result);
  }
  // Copies matching requests in the order they were recorded. Field 0 is the message id itself, so
  // the indexes used in the tests count from it.
  std::vector<std::vector<std::string>> requests(const std::string& id) const {
    std::vector<std::vector<std::string>> found;
    for (const auto& r : gateway_->requests()) {
      if (r.fields.at(0) == id) {
        found.push_back(r.fields);
      }
    }
    return found;
  }
  // Waits (a generous limit) until a request with message id `id` was recorded.
  bool sent(const std::string& id) const {
    // The gateway records a request some time after the broker call has returned, hence the
    // polling: 300 rounds of 10 ms, about 3 seconds.
    for (int i = 0; i < 300; ++i) {
      if (!requests(id).empty()) {
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // The events of kind E until `done` says so (or a generous limit).
  template <typename E>
  static std::optional<E> until(EventReceiver& rx, const std::function<bool(const E&)>& done) {
    // Events of another kind, or ones `done` turns down, are consumed and lost, so a test must
    // wait for things in the order they arrive. Each received event also uses up one of the 200
    // rounds; with no events at all the wait lasts about 5 seconds.
    for (int i = 0; i < 200; ++i) {
      auto event = rx.recv_for(25ms);
      if (event && std::holds_alternative<E>(*event) && done(std::get<E>(*event))) {
        return std::get<E>(std::move(*event));
      }
    }
    return std::nullopt;
  }

  test::Captured errors_{false};
  std::unique_ptr<TwsGateway> gateway_;
  unsigned short port_ = 0;
};

TEST_F(IbkrMarketDataTest, QuotesDepthAndPrintsAsTheDxtradeEvents) {
  start();
  auto connected = connect_ok();
  // `connected` owns the broker and has to outlive this reference.
  auto& broker = *connected.broker;
  EXPECT_TRUE(broker.capabilities().supports(Feature::MarketData));
  const std::vector<std::string> aapl{"AAPL"};
  // Subscribed before the stream starts: the events wait for it.
  ASSERT_TRUE(broker.subscribe_quotes(aapl));
  auto stream = connected.stream_starter.run();
  ASSERT_TRUE(stream);
  auto& rx = stream->receiver;
  auto quote = until<event::PriceUpdate>(rx, [](const auto& q) { return q.volume.has_value(); });
  // Quotes are built tick by tick, so waiting for a volume skips the partial ones before it. The
  // checks below rely on bid, ask and last being filled in by then.
  ASSERT_TRUE(quote);
  EXPECT_EQ(quote->symbol, "AAPL");
  EXPECT_EQ(quote->bid, 150.24);
  EXPECT_EQ(quote->bid_size, 300.0);
  EXPECT_EQ(quote->ask, 150.26);
  EXPECT_EQ(quote->ask_size, 200.0);
  EXPECT_EQ(quote->last, 150.25);
  EXPECT_EQ(quote->volume, 1234567);
  EXPECT_TRUE(quote->time);
  EXPECT_FALSE(quote->delayed);
  // Live where subscribed, delayed elsewhere; asked once, before the quotes.
  ASSERT_EQ(requests("59").size(), 1u);
  EXPECT_EQ(requests("59")[0], (std::vector<std::string>{"59", "1", "3"}));
  ASSERT_EQ(requests("1").size(), 1u);
  EXPECT_EQ(requests("1")[0].at(16), "");  // default ticks only
  // A second subscription of the same symbol asks nothing again.
  ASSERT_TRUE(broker.subscribe_quotes(aapl));

  ASSERT_TRUE(broker.subscribe_depth(aapl, {}));
  // The book after the last of the three rows: the ask updated in place.
  auto book = until<event::DepthBook>(
      rx, [](const auto& b) { return !b.asks.empty() && b.asks[0].price == 150.26; });
  ASSERT_TRUE(book);
  EXPECT_EQ(book->symbol, "AAPL");
  // Three rows were sent, yet each side has one: the third replaced the ask instead of adding a
  // row.
  ASSERT_EQ(book->bids.size(), 1u);
  EXPECT_EQ(book->bids[0], (DepthLevel{150.24, 200, {{"NSDQ", 200}}}));
  ASSERT_EQ(book->asks.size(), 1u);
  EXPECT_EQ(book->asks[0], (DepthLevel{150.26, 100, {{"ARCA", 100}}}));

  ASSERT_TRUE(broker.subscribe_time_and_sales(aapl, {}));
  auto print = until<event::TimeAndSale>(rx, [](const auto&) { return true; });
  ASSERT_TRUE(print);
  EXPECT_EQ(*print, (event::TimeAndSale{"AAPL", "NASDAQ", 1705770000000, 150.25, 100}));
  EXPECT_EQ(requests("97").at(0).at(14), "AllLast");

  // Unsubscribing cancels each request under its own id.
  ASSERT_TRUE(broker.unsubscribe_quotes(aapl));
  // The second list names the symbols to drop. With the first one empty, the call only
  // unsubscribes.
  ASSERT_TRUE(broker.subscribe_depth({}, aapl));
  ASSERT_TRUE(broker.subscribe_time_and_sales({}, aapl));
  // The cancels must have been recorded before the lines below index them, as element 0 of an
  // empty result would be out of bounds.
  ASSERT_TRUE(sent("2"));
  ASSERT_TRUE(sent("11"));
  ASSERT_TRUE(sent("98"));
  // A cancel must repeat the id of the request it ends. That id is field 2 in these messages, but
  // field 1 in 97 and 98.
  EXPECT_EQ(requests("2")[0].at(2), requests("1")[0].at(2));
  EXPECT_EQ(requests("11")[0].at(2), requests("10")[0].at(2));
  EXPECT_EQ(requests("11")[0].at(3), "1");
  EXPECT_EQ(requests("98")[0].at(1), requests("97")[0].at(1));
  broker.disconnect();
}

TEST_F(IbkrMarketDataTest, DisconnectCancelsAndNoSubscriptionIsDelayed) {
  auto ibkr = scenario();
  // The gateway then serves the same prices as delayed data, so the mark is what differs from the
  // live case.
  ibkr["market_data_subscribed"] = false;
  start(ibkr);
  auto connected = connect_ok();
  auto& broker = *connected.broker;
  auto stream = connected.stream_starter.run();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(broker.subscribe_quotes(std::vector<std::string>{"AAPL"}));
  auto quote = until<event::PriceUpdate>(stream->receiver,
                                         [](const auto& q) { return q.volume.has_value(); });
  ASSERT_TRUE(quote);
  EXPECT_TRUE(quote->delayed);
  EXPECT_EQ(quote->bid, 150.24);
  EXPECT_EQ(quote->ask, 150.26);
  broker.disconnect();
  // GME wasn't subscribed before, so the error can't be hidden by the rule that a repeated
  // subscription asks nothing.
  EXPECT_EQ(broker.subscribe_quotes(std::vector<std::string>{"GME"}).error(),
            BrokerError::config("IBKR client disconnected"));
}

TEST_F(IbkrMarketDataTest, RefusalsEndTheirSubscriptionWithWhatTheyMean) {
  // `request` names the kind of request the gateway refuses and also selects the subscribe call
  // below. A `has` without its closing parenthesis matches just the start of the explanation.
  struct Case {
    const char* request;
    int code;
    std::string has;
  };
  const Case cases[] = {
      {"market_data", 354, "(no market data subscription for this instrument)"},
      {"market_data", 10168, "(no market data subscription and delayed data is not enabled)"},
      {"market_data", 10197, "(market data is in use by another session of this login"},
      {"market_data", 101, "(too many market data lines in use)"},
      {"market_depth", 309, "(too many market depth requests at once)"},
      {"market_depth", 322, "(TWS refused the request"},
      {"tick_by_tick", 322, "(TWS refused the request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request) + " " + std::to_string(c.code));
    auto ibkr = scenario();
    // The outer braces make a JSON array and the next ones an object of three key-value pairs, so
    // the scenario gets a list with one error rule.
    ibkr["errors"] = {{{"request", c.request}, {"code", c.code}, {"message", "refused"}}};
    start(ibkr);
    // The capture is shared by all cases. The last two expect the same explanation, so leftover
    // text would end the wait below before the new refusal arrived.
    errors_.clear();
    auto connected = connect_ok();
    auto& broker = *connected.broker;
    auto stream = connected.stream_starter.run();
    ASSERT_TRUE(stream);
    const std::vector<std::string> aapl{"AAPL"};
    Status sent = std::string(c.request) == "market_data"   ? broker.subscribe_quotes(aapl)
                  : std::string(c.request) == "market_depth" ? broker.subscribe_depth(aapl, {})
                                                              : broker.subscribe_time_and_sales(aapl, {});
    // Success here means only that the request was accepted for sending; the refusal comes back
    // later and shows up in the diagnostics.
    ASSERT_TRUE(sent);
    std::string text;
    // Stops as soon as the explanation appears, or after about 3 seconds, in which case the check
    // below fails and prints what was captured.
    for (int i = 0; i < 300 && text.find(c.has) == std::string::npos; ++i) {
      std::this_thread::sleep_for(10ms);
      text = errors_.text();
    }
    // For code 354 this looks for "for AAPL failed: TWS error 354: refused (no market data
    // subscription for this instrument)", where "refused" is the message set in the scenario
    // above.
    EXPECT_THAT(text, HasSubstr("for AAPL failed: TWS error " + std::to_string(c.code) +
                                ": refused " + c.has));
    broker.disconnect();
  }
}

TEST_F(IbkrMarketDataTest, InstrumentInfoCarriesTheShortableTicksThenCancels) {
  auto ibkr = scenario();
  // Copies of the first contract under new symbols, so that the contract lookup succeeds for them
  // and the cases differ only in their ticks.
  for (const char* symbol : {"GME", "HALT", "NODATA"}) {
    auto contract = ibkr["contracts"][0];
    contract["symbol"] = symbol;
    ibkr["contracts"].push_back(contract);
  }
  start(ibkr);
  auto connected = connect_ok();
  auto& broker = *connected.broker;
  struct Case {
    const char* symbol;
    // Optional like the field it is compared with, where empty means no borrow status at all, as
    // for NODATA below.
    std::optional<std::map<std::string, std::string>> fields;
  };
  const Case cases[] = {
      {"AAPL", std::map<std::string, std::string>{{"shortable", "3.0"},
                                                  {"shortableShares", "2500000"}}},
      {"GME", std::map<std::string, std::string>{{"shortable", "2.0"}, {"shortableShares", "1200"}}},
      {"HALT", std::map<std::string, std::string>{{"shortable", "1.0"}, {"shortableShares", "0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    auto info = broker.instrument_info(c.symbol);
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(info->additionalFields, c.fields);
  }
  // Each read asked for the shortable ticks and cancelled its request.
  auto asked = requests("1");
  // One request for each case, in table order. NODATA is looked up after this count, so it doesn't
  // add a fourth.
  ASSERT_EQ(asked.size(), 3u);
  for (const auto& r : asked) {
    // Generic tick 236 asks for the shortable data; a plain quote subscription leaves this field
    // empty.
    EXPECT_EQ(r.at(16), "236");
  }
  ASSERT_TRUE(sent("2"));
  // The wait above is satisfied by the first cancel, so this one goes on until all three are in.
  for (int i = 0; i < 300 && requests("2").size() < 3; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(requests("2").size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Cancels are expected in the order of the requests, each with the id of its own.
    EXPECT_EQ(requests("2")[i].at(2), asked[i].at(2));
  }
  // No ticks for it: the details come without a borrow status, and its
  // refusal is said on the diagnostics, not as a failed lookup.
  auto none = broker.instrument_info("NODATA");
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_FALSE(none->additionalFields);
  EXPECT_THAT(errors_.text(), HasSubstr("shortable ticks for NODATA failed: TWS error 200"));
  broker.disconnect();
}

}  // namespace
}  // namespace corvane::ibkr
