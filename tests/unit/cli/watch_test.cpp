/*
 * Checks the text and JSON lines printed for market data and account records, the backoff
 * arithmetic, the merging of quotes, and the loop that ties them together. The formatting cases
 * pass a writer callback to one helper, which runs it on a fresh buffer so that the whole line can
 * be compared. The loop cases swap the broker, the wall clock and the pause for scripted ones, so
 * a lost connection and its retries run without real waiting. The fixture owns the streams, the
 * recorded pauses and the connection count, which a test reads after the run returns.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/quote.h"
#include "cli/watch.h"
#include "cli/watch_lines.h"
#include "tests/unit/cli/scripted_broker.h"

namespace corvane::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The quotes and trades below carry times a few hundred milliseconds after this one, so
// 1741200000125 has to print as 18:40:00.125Z and cannot be confused with the receive time.
constexpr std::int64_t kReceived = 1741200000000;  // 2025-03-05T18:40:00.000Z

// The buffer is new for each call, so the result holds just what this writer appended, including
// the closing newline if it writes one.
std::string line_of(const std::function<void(LineBuffer&)>& write) {
  LineBuffer b;
  write(b);
  return fmt::to_string(b);
}

TEST(WatchLines, EachEventKindInTextAndJson) {
  const LineStyle text{false, "dxtrade"};
  const LineStyle json{true, "ibkr"};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The values are positional: symbol, bid, ask, last, time, volume, bid size, ask size. The sizes
  // come last although the printed line puts each one next to its price.
  event::PriceUpdate full{"AAPL", 181.0, 181.25, 181.1, 1741200000125, 1200, 300.0, 200.0};
  event::PriceUpdate bare{"MSFT", {}, {}, 410.5, {}, {}, {}, {}};
  // The bid is NaN rather than absent, yet both have to come out as null in JSON. The quote
  // character in the symbol forces escaping.
  event::PriceUpdate odd{"A\"B", nan, {}, {}, {}, {}, {}, {}};
  event::PriceUpdate delayed{"IBM", 250.5, {}, {}, {}, {}, {}, {}, true};
  event::TimeAndSale print{"AAPL", "Q", 1741200000500, 181.1, 10.0};
  event::TimeAndSale unnamed{"AAPL", "", 1741200000500, 181.1, 10.5};
  // Three bids and no asks: a limit of 2 drops the 180.8 level, and the empty side prints as -- in
  // text and [] in JSON.
  event::DepthBook book{"AAPL", {{181.0, 300, {}}, {180.9, 500, {}}, {180.8, 100, {}}}, {}};
  struct Case {
    std::string name;
    std::function<void(LineBuffer&)> write;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"full quote", [&](LineBuffer& b) { append_price_line(b, text, full, kReceived); },
       "2025-03-05T18:40:00.125Z AAPL bid 181 x 300  ask 181.25 x 200  last 181.1  volume "
       "1200\n"},
      // No time of its own: the time it was received.
      {"bare quote", [&](LineBuffer& b) { append_price_line(b, text, bare, kReceived); },
       "2025-03-05T18:40:00.000Z MSFT bid -- x --  ask -- x --  last 410.5  volume --\n"},
      {"full quote json", [&](LineBuffer& b) { append_price_line(b, json, full, kReceived); },
       "{\"schema_version\":1,\"type\":\"quote\",\"time\":\"2025-03-05T18:40:00.125Z\","
       "\"broker\":\"ibkr\",\"symbol\":\"AAPL\",\"bid\":181,\"bid_size\":300,\"ask\":181.25,"
       "\"ask_size\":200,\"last\":181.1,\"volume\":1200}\n"},
      // JSON has no NaN, and a symbol is a JSON string whatever it holds.
      {"odd quote json", [&](LineBuffer& b) { append_price_line(b, json, odd, kReceived); },
       "{\"schema_version\":1,\"type\":\"quote\",\"time\":\"2025-03-05T18:40:00.000Z\","
       "\"broker\":\"ibkr\",\"symbol\":\"A\\\"B\",\"bid\":null,\"bid_size\":null,\"ask\":null,"
       "\"ask_size\":null,\"last\":null,\"volume\":null}\n"},
      // Data without a subscription says so, in both forms.
      {"delayed quote", [&](LineBuffer& b) { append_price_line(b, text, delayed, kReceived); },
       "2025-03-05T18:40:00.000Z IBM bid 250.5 x --  ask -- x --  last --  volume --  delayed\n"},
      {"delayed quote json", [&](LineBuffer& b) { append_price_line(b, json, delayed, kReceived); },
       "{\"schema_version\":1,\"type\":\"quote\",\"time\":\"2025-03-05T18:40:00.000Z\","
       "\"broker\":\"ibkr\",\"symbol\":\"IBM\",\"bid\":250.5,\"bid_size\":null,\"ask\":null,"
       "\"ask_size\":null,\"last\":null,\"volume\":null,\"delayed\":true}\n"},
      {"trade", [&](LineBuffer& b) { append_trade_line(b, text, print, kReceived); },
       "2025-03-05T18:40:00.500Z AAPL trade 181.1 x 10 Q\n"},
      {"trade without exchange",
       [&](LineBuffer& b) { append_trade_line(b, text, unnamed, kReceived); },
       "2025-03-05T18:40:00.500Z AAPL trade 181.1 x 10.5 --\n"},
      {"trade json without exchange",
       [&](LineBuffer& b) { append_trade_line(b, json, unnamed, kReceived); },
       "{\"schema_version\":1,\"type\":\"trade\",\"time\":\"2025-03-05T18:40:00.500Z\","
       "\"broker\":\"ibkr\",\"symbol\":\"AAPL\",\"price\":181.1,\"size\":10.5,"
       "\"exchange\":null}\n"},
      {"depth cut to two levels, empty side",
       [&](LineBuffer& b) { append_depth_line(b, text, book, 2, kReceived); },
       "2025-03-05T18:40:00.000Z AAPL bids 181 x 300, 180.9 x 500 | asks --\n"},
      {"depth json", [&](LineBuffer& b) { append_depth_line(b, json, book, 1, kReceived); },
       "{\"schema_version\":1,\"type\":\"depth\",\"time\":\"2025-03-05T18:40:00.000Z\","
       "\"broker\":\"ibkr\",\"symbol\":\"AAPL\",\"bids\":[{\"price\":181,\"size\":300}],"
       "\"asks\":[]}\n"},
      {"before the epoch", [&](LineBuffer& b) { append_utc_millis(b, -1); },
       "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(line_of(c.write), c.expected);
  }
}

TEST(WatchLines, AccountRecordsCarryTheirAccountAndFields) {
  Order order;
  order.orderId = "77";
  order.side = "BUY";
  order.quantity = 100;
  order.instrument = "AAPL";
  order.type = "LIMIT";
  order.limitPrice = 180.5;
  order.status = "WORKING";
  // One second after the receive time, so the expected 18:40:01 shows that the order's own time
  // wins over the fallback.
  order.modifiedTime = kReceived + 1000;
  EXPECT_EQ(line_of([&](LineBuffer& b) {
              append_order_line(b, {false, "dxtrade"}, "ACC-1", order, kReceived);
            }),
            "2025-03-05T18:40:01.000Z order 77 account ACC-1 BUY 100 AAPL LIMIT limit 180.5 "
            "WORKING filled --\n");
  const std::string json_line = line_of([&](LineBuffer& b) {
    append_order_line(b, {true, "dxtrade"}, "ACC-1", order, kReceived);
  });
  // Parsed rather than compared as text, so the checks do not depend on the order of the keys or
  // on fields the order record adds.
  const auto doc = nlohmann::json::parse(json_line);
  EXPECT_EQ(doc["type"], "order");
  EXPECT_EQ(doc["account"], "ACC-1");
  EXPECT_EQ(doc["order"]["orderId"], "77");
  EXPECT_EQ(doc["order"]["limitPrice"], 180.5);

  // Only equity is filled in, so the remaining figures must print as -- and not as 0.
  event::MetricsUpdate metrics{"ACC-1", {}};
  metrics.metrics.equity = 25000.5;
  EXPECT_EQ(line_of([&](LineBuffer& b) {
              append_account_line(b, {false, "dxtrade"}, metrics, kReceived);
            }),
            "2025-03-05T18:40:00.000Z account ACC-1 equity 25000.5  available --  buying power "
            "--  open P&L --  day P&L --\n");
}

TEST(Backoff, DoublesFromTheFirstWaitUpToTheCap) {
  std::vector<std::int64_t> waits;
  for (int attempt = 0; attempt < 8; ++attempt)
    waits.push_back(backoff_delay(attempt, 1000ms, 30000ms).count());
  // The wait is the first one times two to the power of the attempt: attempt 4 gives 16000, and
  // attempt 5 would give 32000, which the cap cuts to 30000.
  EXPECT_EQ(waits, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  // Far tries stay at the cap rather than overflowing.
  EXPECT_EQ(backoff_delay(200, 1000ms, 30000ms), 30000ms);
  // The cap also binds the very first wait: 50 ms against a cap of 40 ms gives 40 ms.
  EXPECT_EQ(backoff_delay(0, 50ms, 40ms), 40ms);
}

TEST(QuoteMerge, LaterValuesReplaceOnlyWhatTheyCarry) {
  event::PriceUpdate snap{"AAPL", 181.0, 181.2, 181.1, 1000, {}, 300.0, {}};
  // Last goes from 181.1 to 181.15, the time from 1000 to 2000, and the empty volume becomes 500.
  // The bid, ask and bid size are absent from the update, so they keep their old values, and the
  // ask size stays empty.
  merge_price(snap, event::PriceUpdate{"AAPL", {}, {}, 181.15, 2000, 500, {}, {}});
  EXPECT_EQ(snap, (event::PriceUpdate{"AAPL", 181.0, 181.2, 181.15, 2000, 500, 300.0, {}}));
}

// The watch loop over a scripted back end: each stream sends its events and
// ends, which is a lost connection.
class WatchLoopTest : public ::testing::Test {
 protected:
  WatchLoopTest() {
    env_.wall_ms = [] { return kReceived; };
    // Records the wait instead of sleeping, so the tests can check the exact backoff sequence and
    // finish at once.
    env_.pause = [this](std::chrono::milliseconds wait) { pauses_.push_back(wait.count()); };
  }

  // Entry n of the list decides the outcome of call n, and calls past its end succeed. The list is
  // captured by copy, so the connector can outlive the argument.
  Connector connector(std::vector<bool> succeed) {
    return [this, succeed](const Config&, DiagnosticsPtr) -> Result<ConnectResult> {
      // Counted before the outcome is decided, so refused tries are included.
      const std::size_t n = connects_++;
      if (n < succeed.size() && !succeed[n])
        return std::unexpected(BrokerError::connection("refused"));
      return connected();
    };
  }

  // The first connection's stream ends at once (what it sent first would
  // be drained with the history); a new one sends a quote, then ends.
  ConnectResult connected(bool first = false) {
    auto stream = std::make_unique<test::ScriptedStream>();
    if (!first)
      stream->events = {event::PriceUpdate{"AAPL", 1.0, 2.0, {}, kReceived, {}, {}, {}}};
    ConnectResult result;
    result.broker = std::make_shared<test::ScriptedBroker>();
    result.stream_starter = stream->starter();
    // The starter is taken before the pointer moves. The move leaves the stream object where it
    // is, and the fixture then keeps it alive until the test ends.
    streams_.push_back(std::move(stream));
    return result;
  }

  int run(const cmd::Watch& args, const Connector* connect) {
    // Built directly, not through the connector, so the connection count covers reconnects only.
    ConnectResult first = connected(true);
    Session session{first, config_, context_, steady_monotonic_clock(), BrokerType::Dxtrade};
    session.connector = connect;
    return run_watch(session, args, env_);
  }

  Config config_;
  std::ostringstream out_, err_;
  // Declared after the two streams because it is built from them, and members are initialised in
  // declaration order.
  const CommandContext context_{out_, err_, {}, false, nullptr};
  WatchEnv env_;
  std::vector<std::int64_t> pauses_;
  std::size_t connects_ = 0;
  std::vector<std::unique_ptr<test::ScriptedStream>> streams_;
};

TEST_F(WatchLoopTest, GivesUpAfterTheTriesWithTheBackoffBetweenThem) {
  cmd::Watch args;
  args.symbols = {"aapl"};
  args.reconnect = 4;
  // One refusal per allowed try. A fifth call would run past the list and succeed, so giving up
  // late would show.
  const Connector refuse = connector({false, false, false, false});
  EXPECT_EQ(run(args, &refuse), 1);
  EXPECT_EQ(pauses_, (std::vector<std::int64_t>{1000, 2000, 4000, 8000}));
  EXPECT_EQ(connects_, 4u);
  EXPECT_EQ(out_.str(), "");
  EXPECT_THAT(err_.str(), HasSubstr("[gap] reconnect 4 of 4 failed: "));
  EXPECT_THAT(err_.str(), HasSubstr("Connection lost; gave up after 4 reconnect tries: "));
}

TEST_F(WatchLoopTest, ReconnectsThroughTheSameConnectorAndGoesOn) {
  cmd::Watch args;
  args.symbols = {"AAPL"};
  args.count = 1;
  // The first try is refused after 1000 ms and the second succeeds after 2000 ms. The count of 1
  // then ends the run on the new connection's quote, before that stream's end can lead to a third
  // wait.
  const Connector flaky = connector({false, true});
  EXPECT_EQ(run(args, &flaky), 0) << err_.str();
  EXPECT_EQ(pauses_, (std::vector<std::int64_t>{1000, 2000}));
  EXPECT_THAT(err_.str(), HasSubstr("[gap] reconnected after "));
  // The new connection's first push is shown, not drained away.
  EXPECT_EQ(out_.str(),
            "2025-03-05T18:40:00.000Z AAPL bid 1 x --  ask 2 x --  last --  volume --\n");
}

TEST_F(WatchLoopTest, WithoutAConnectorALostStreamFailsAtOnce) {
  cmd::Watch args;
  args.symbols = {"AAPL"};
  EXPECT_EQ(run(args, nullptr), 1);
  EXPECT_TRUE(pauses_.empty());
  // The newline directly after "tries" matters: with no attempt made there is no last error to
  // append, unlike the message after four refusals.
  EXPECT_THAT(err_.str(), HasSubstr("Connection lost; gave up after 0 reconnect tries\n"));
}

}  // namespace
}  // namespace corvane::cli
