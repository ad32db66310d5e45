/*
 * Checks how a command gets from a connector to its body, and how events travel from a stream's
 * feeding thread to the code that waits for them. The earlier tests run connect_and_run, mostly
 * against a scripted broker, and compare the status, the output and the calls made. The later ones
 * take a receiver and drain it, wait on it with a deadline or drop it. A scripted stream that is
 * held open keeps its thread alive until release(), so release() has to come before join().
 */
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/dispatch.h"
#include "core/dxtrade/dxtrade_broker.h"
#include "core/ibkr/ibkr_broker.h"
#include "tests/unit/cli/scripted_broker.h"

namespace corvane::cli {
namespace {

using namespace std::chrono_literals;

Config config_for(std::string base_url) {
  Config c;
  c.broker.base_url = std::move(base_url);
  return c;
}

// The orders are blank; their number is what lets a test tell one event from another.
event::Orders orders_event(std::string account, int count) {
  return event::Orders{std::move(account), std::vector<Order>(static_cast<std::size_t>(count))};
}

// GoogleTest builds a new fixture for each test, so the counters, text and stream script start
// fresh, but they carry over between the cases of a loop inside one test.
class DispatchTest : public ::testing::Test {
 protected:
  // A connect operation that hands over a scripted broker and stream and
  // remembers what standard error held when it was called.
  Connector scripted_connect() {
    return [this](const Config&, DiagnosticsPtr) -> Result<ConnectResult> {
      // Taken at the moment of the call, so it shows what was printed before connecting, not what
      // came after.
      err_at_connect_ = err_.str();
      ++connects_;
      auto broker = std::make_shared<test::ScriptedBroker>();
      broker->can = can_;
      broker_ = broker;
      ConnectResult result;
      result.state = state_;
      result.broker = broker;
      result.stream_starter = stream_.starter();
      return result;
    };
  }

  // What the next scripted broker says it can do.
  Capabilities can_{"scripted", {}};
  std::ostringstream out_;
  std::ostringstream err_;
  // Stands after `out_` and `err_` because members are built in order of declaration and it is
  // given both.
  const CommandContext context_{out_, err_, {}, false, nullptr};
  std::string err_at_connect_;
  int connects_ = 0;
  BrokerState state_;
  test::ScriptedStream stream_;
  // A weak pointer, so the fixture does not keep the broker alive and `expired()` can show that
  // the command let go of it.
  std::weak_ptr<test::ScriptedBroker> broker_;
};

// Each back end names the address it is about to reach.
TEST_F(DispatchTest, ConnectingLineComesFirstAndNamesWhatEachBackEndReaches) {
  struct Case {
    BrokerType type;
    std::optional<std::string> gateway_address;
    std::string line;
  };
  // DXtrade names its base URL even when a gateway address is set; IBKR names the gateway address
  // as written, brackets included, or its default.
  const Case cases[] = {
      {BrokerType::Dxtrade, std::nullopt, "Connecting to https://demo.dx.example/ (Dxtrade)...\n"},
      {BrokerType::Dxtrade, "10.0.0.5:7497",
       "Connecting to https://demo.dx.example/ (Dxtrade)...\n"},
      {BrokerType::Ibkr, std::nullopt, "Connecting to 127.0.0.1:4002 (Ibkr)...\n"},
      {BrokerType::Ibkr, "10.0.0.5:7497", "Connecting to 10.0.0.5:7497 (Ibkr)...\n"},
      {BrokerType::Ibkr, "[::1]:4001", "Connecting to [::1]:4001 (Ibkr)...\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Config config = config_for("https://demo.dx.example/");
    config.broker.gateway_address = c.gateway_address;
    err_.str("");
    connect_and_run(config, c.type, cmd::Accounts{}, scripted_connect(), context_);
    EXPECT_EQ(err_at_connect_, c.line);
  }
  EXPECT_EQ(connects_, 5);
}

TEST_F(DispatchTest, FailedConnectEndsWithStatusOneBeforeAnyBody) {
  Connector failing = [](const Config&, DiagnosticsPtr) -> Result<ConnectResult> {
    return std::unexpected(BrokerError::login("{\"status\":\"INVALID\"}"));
  };
  const int status = connect_and_run(config_for("https://dx.example"), BrokerType::Dxtrade,
                                     cmd::Status{}, failing, context_);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err_.str(),
            "Connecting to https://dx.example (Dxtrade)...\n"
            "Connection failed: login failed: {\"status\":\"INVALID\"}\n");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(DispatchTest, BuiltInIbkrConnectGoesToTheGateway) {
  // Nothing listens on the default API port here.
  const int status = connect_and_run(config_for("https://dx.example"), BrokerType::Ibkr,
                                     cmd::Positions{}, context_);
  EXPECT_EQ(status, 1);
  EXPECT_THAT(err_.str(),
              ::testing::StartsWith("Connecting to 127.0.0.1:4002 (Ibkr)...\n"
                                    "Connection failed: connection error: Failed to connect to "
                                    "TWS/Gateway at 127.0.0.1:4002 (client_id="));
}

// A command the back end cannot run fails before it calls anything, starts
// a stream or waits; the back ends' own statements of what they can do are
// the ones checked.
TEST_F(DispatchTest, UnsupportedCommandFailsAtOnce) {
  const std::string no_locate =
      "unsupported: short locate is not supported by the Interactive Brokers back end\n";
  const std::string no_probe =
      "unsupported: the order-history probe is not supported by the Interactive Brokers back "
      "end\n";
  struct Case {
    const char* name;
    Capabilities can;
    Command command;
    std::string err;  // after the connecting line; empty: the body ran
  };
  cmd::Request gme_request;
  gme_request.symbol = "GME";
  gme_request.quantity = 100;
  const Capabilities ibkr = ibkr::IbkrBroker::kCapabilities;
  const Capabilities dxtrade = dxtrade::DxTradeBroker::kCapabilities;
  // Rows that are refused stand before rows that run: `stream_.runs` is not reset between rows, so
  // a body that started a stream would make a later refused row fail.
  const Case cases[] = {
      {"ibkr locate destinations", ibkr, cmd::Locate{cmd::Destinations{}},
       "Cannot run locate destinations: " + no_locate},
      {"ibkr locate list", ibkr, cmd::Locate{cmd::List{}}, "Cannot run locate list: " + no_locate},
      {"ibkr locate request", ibkr, cmd::Locate{gme_request},
       "Cannot run locate request: " + no_locate},
      {"ibkr locate accept", ibkr, cmd::Locate{cmd::Accept{"9"}},
       "Cannot run locate accept: " + no_locate},
      {"ibkr locate decline", ibkr, cmd::Locate{cmd::Decline{"9"}},
       "Cannot run locate decline: " + no_locate},
      {"ibkr probe-history", ibkr, cmd::ProbeHistory{}, "Cannot run probe-history: " + no_probe},
      {"ibkr status", ibkr, cmd::Status{}, ""},
      {"ibkr lookup", ibkr, cmd::Lookup{{"AAPL"}}, ""},
      {"dxtrade locate list", dxtrade, cmd::Locate{cmd::List{}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    can_ = c.can;
    out_.str("");
    err_.str("");
    std::shared_ptr<test::ScriptedBroker> broker;
    // BrokerType::Ibkr goes with the DXtrade row too: it settles the connecting line, while the
    // check reads what the broker says it can do.
    const int status = connect_and_run(
        config_for("u"), BrokerType::Ibkr, c.command,
        [&](const Config& config, DiagnosticsPtr diag) {
          auto connected = scripted_connect()(config, diag);
          // Locked while the result still owns the broker; after connect_and_run returns, the weak
          // pointer alone would be empty and `calls` out of reach.
          broker = broker_.lock();
          return connected;
        },
        context_);
    const std::string connecting = "Connecting to 127.0.0.1:4002 (Ibkr)...\n";
    if (c.err.empty()) {
      EXPECT_EQ(status, 0) << err_.str();
      EXPECT_THAT(err_.str(), ::testing::Not(::testing::HasSubstr("unsupported")));
      continue;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err_.str(), connecting + c.err);
    EXPECT_EQ(out_.str(), "");
    EXPECT_THAT(broker->calls, ::testing::IsEmpty());
    EXPECT_EQ(stream_.runs.load(), 0);
  }
}

TEST_F(DispatchTest, EverythingIsReleasedWhenTheBodyEnds) {
  connect_and_run(config_for("u"), BrokerType::Dxtrade, cmd::Orders{}, scripted_connect(),
                  context_);
  EXPECT_TRUE(broker_.expired());
  EXPECT_EQ(stream_.runs.load(), 0);  // account views start no stream
}

TEST_F(DispatchTest, StreamStartFailureIsReported) {
  ConnectResult connected;
  connected.stream_starter = StreamStarter([]() -> Result<EventStream> {
    return std::unexpected(BrokerError::websocket("handshake refused: 403"));
  });
  const Config config = config_for("u");
  Session session{connected, config, context_, steady_monotonic_clock()};
  EXPECT_FALSE(start_event_stream(session).has_value());
  EXPECT_EQ(err_.str(), "Failed to start WS stream: WebSocket error: handshake refused: 403\n");

  // A starter runs at most once.
  err_.str("");
  // The failed run used the starter up: `can_run()` turns false, and the second error is about the
  // repeated start and not about the handshake.
  EXPECT_FALSE(connected.stream_starter.can_run());
  EXPECT_FALSE(start_event_stream(session).has_value());
  EXPECT_EQ(err_.str(),
            "Failed to start WS stream: config error: the event stream was already started\n");
}

TEST_F(DispatchTest, DrainTakesWhatIsQueuedWithoutBlocking) {
  stream_.events = {orders_event("A", 2), event::Idle{}, orders_event("A", 3)};
  // Keeps the channel open after the three events, so the empty drain below meets a quiet channel
  // and not a closed one.
  stream_.hold_open = true;
  ConnectResult connected;
  connected.stream_starter = stream_.starter();
  const Config config = config_for("u");
  Session session{connected, config, context_, steady_monotonic_clock()};
  auto stream = start_event_stream(session);
  ASSERT_TRUE(stream.has_value());

  // Wait until the scripted events are queued, then drain them.
  std::vector<std::size_t> order_counts;
  std::size_t taken = 0;
  // The feeding thread sends at its own pace, so one drain may come too early. The count includes
  // the Idle: 2 Orders + 1 Idle = 3, of which the two Orders reach `order_counts`.
  while (taken < 3) {
    taken += drain_events(stream->receiver, [&](BrokerEvent&& e) {
      if (auto* orders = std::get_if<event::Orders>(&e)) {
        order_counts.push_back(orders->orders.size());
      }
    });
  }
  EXPECT_EQ(order_counts, (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(drain_events(stream->receiver), 0u);  // empty, and it did not block

  stream_.release();
  // Joining first makes sure the last Idle is queued before it is counted.
  stream->reader.join();
  EXPECT_EQ(drain_events(stream->receiver), 1u);  // the Idle sent on release
}

// How a wait ends: the body stops it, the feeding thread ends (every queued
// event still delivered first), or a quiet channel reaches the deadline.
struct WaitCase {
  const char* name;
  std::vector<BrokerEvent> events;
  // True keeps the feeding thread alive after the events, which leaves a stop or the deadline to
  // end the wait.
  bool hold_open;
  std::chrono::milliseconds timeout;
  WaitEnd end;
  // The numbers are positions in the BrokerEvent variant, 3 for Orders and 1 for AccountSwitched,
  // so reordering its alternatives changes the table.
  std::vector<std::size_t> kinds_seen;  // Idle is never handed to the body
};

class WaitEndTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitEndTest, EndsAsExpected) {
  const WaitCase& c = GetParam();
  test::ScriptedStream scripted;
  scripted.events = c.events;
  scripted.hold_open = c.hold_open;
  ConnectResult connected;
  connected.stream_starter = scripted.starter();
  auto stream = connected.stream_starter.run();
  ASSERT_TRUE(stream.has_value());

  std::vector<std::size_t> kinds;
  const WaitEnd end = wait_until_deadline(
      stream->receiver, c.timeout,
      [&](BrokerEvent&& e) {
        // Noted before the decision, so the event that stops the wait is in the list as well.
        kinds.push_back(e.index());
        return std::holds_alternative<event::AccountSwitched>(e) ? WaitStep::Stop
                                                                 : WaitStep::Continue;
      },
      steady_monotonic_clock());
  EXPECT_EQ(end, c.end);
  EXPECT_EQ(kinds, c.kinds_seen);
  scripted.release();
  stream->reader.join();
}

// In the first row both Idle events are passed over, Orders gives 3, AccountSwitched gives 1 and
// stops, and the last Orders stays undelivered: {3, 1}. In the second the thread ends after two
// Orders: {3, 3}. Neither waits out its 30 s; the third row does wait its 20 ms.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, WaitEndTest,
    ::testing::Values(WaitCase{"StoppedByTheBody",
                               {event::Idle{}, orders_event("A", 1), event::Idle{},
                                event::AccountSwitched{"B"}, orders_event("A", 5)},
                               true,
                               30s,
                               WaitEnd::Stopped,
                               {3, 1}},
                      WaitCase{"FeedingThreadEnds",
                               {orders_event("A", 1), orders_event("", 2)},
                               false,
                               30s,
                               WaitEnd::Disconnected,
                               {3, 3}},
                      WaitCase{"QuietChannelTimesOut", {}, true, 20ms, WaitEnd::TimedOut, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, DeadlineIsKeptOnTheMonotonicClockEvenWhileEventsFlow) {
  auto [tx, rx] = Channel<BrokerEvent>::open();
  // All ten are queued up front and `tx` stays alive, so neither an empty nor a closed channel can
  // end the wait.
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(tx.send(orders_event("A", i)));
  // Every clock read moves one second on: the deadline (3 s) is read at 0,
  // then 2 s and 1 s are left for two receives, then none.
  test::ManualClock clock(1s);
  int seen = 0;
  const WaitEnd end = wait_until_deadline(
      rx, 3s,
      [&](BrokerEvent&&) {
        ++seen;
        return WaitStep::Continue;
      },
      clock);
  EXPECT_EQ(end, WaitEnd::TimedOut);
  EXPECT_EQ(seen, 2);

  test::ManualClock stopped;
  // With no time to spend, the wait ends although events are still queued.
  EXPECT_EQ(wait_until_deadline(
                rx, 0ms, [](BrokerEvent&&) { return WaitStep::Continue; }, stopped),
            WaitEnd::TimedOut);
}

TEST_F(DispatchTest, DroppingTheStreamEndsTheFeedingThread) {
  stream_.events = {orders_event("A", 1)};
  stream_.hold_open = true;
  ConnectResult connected;
  connected.stream_starter = stream_.starter();
  auto stream = connected.stream_starter.run();
  ASSERT_TRUE(stream.has_value());
  // Moved out so that the thread can still be joined once the receiver is gone.
  ThreadHandle reader = std::move(stream->reader);
  { EventReceiver dropped = std::move(stream->receiver); }
  // Release makes the thread send its Idle, and with the receiver dropped that send fails; in the
  // other order it could succeed.
  stream_.release();
  reader.join();
  EXPECT_TRUE(stream_.send_failed());
}

}  // namespace
}  // namespace corvane::cli
