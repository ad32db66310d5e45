// order-history over a scripted back end: a reply that says the answer is
// whole ends the command without the wait; one that does not waits for the
// pushes as before. What the back end no longer keeps is said first.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <vector>

#include "cli/dispatch.h"
#include "cli/order_history.h"
#include "tests/unit/cli/scripted_broker.h"

namespace corvane::cli {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

TEST(OrderHistoryCommandTest, ACompleteAnswerIsPrintedWithoutTheWait) {
  Order aapl;
  aapl.instrument = "AAPL";
  aapl.status = "FILLED";
  aapl.transactionTime = "2024-01-25T15:30:00Z";
  aapl.orderChainId = "1234567890";
  HistoryReply kept_less;
  kept_less.complete = true;
  kept_less.kept_since_ms = 1706108400000;  // 2024-01-24 10:00 in New York
  kept_less.kept = "TWS keeps little";
  struct Case {
    const char* name;
    HistoryReply reply;
    bool answered;  // the back end queued the answer before its reply
    bool waits;
    std::string err_has;
  };
  const Case cases[] = {
      {"pushed later", HistoryReply{}, false, true,
       "No orders found for the specified date range.\n"},
      {"whole", HistoryReply{true, std::nullopt, ""}, true, false, "1 orders found.\n"},
      {"whole and empty", HistoryReply{true, std::nullopt, ""}, false, false,
       "No orders found for the specified date range.\n"},
      {"whole, past what is kept", kept_less, true, false,
       "TWS keeps little: orders before 2024-01-24 10:00:00 EST may be missing.\n"
       "1 orders found.\n"},
  };
  // The streams' threads are detached by the command; they outlive each case.
  std::vector<std::unique_ptr<test::ScriptedStream>> streams;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto broker = std::make_shared<test::ScriptedBroker>();
    // Its `sender` keeps the channel open: only the deadline ends a wait.
    auto& stream = *streams.emplace_back(std::make_unique<test::ScriptedStream>());
    stream.keep_sender = true;
    broker->history_result = c.reply;
    if (c.answered) {
      broker->on_history = [&] { (void)stream.sender->send(event::Orders{"DU1", {aapl}}); };
    }
    ConnectResult connected;
    connected.broker = broker;
    connected.stream_starter = stream.starter();
    connected.state.current_account = Account{};
    connected.state.current_account->id = "DU1";
    std::ostringstream out, err;
    const CommandContext context(out, err, {}, false, nullptr);
    const Config config;
    // Every read of the clock moves it an hour on: a wait ends at its first look.
    test::ManualClock clock(1h);
    Session session(connected, config, context, clock, BrokerType::Ibkr);
    const auto before = clock.now();
    const int status =
        run_order_history(session, cmd::OrderHistory{"2024-01-25", "2024-01-25", "csv"});
    const auto reads = (clock.now() - before) / 1h - 1;
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_EQ(reads > 0, c.waits) << reads << " clock reads";
    EXPECT_THAT(err.str(), HasSubstr(c.err_has));
    EXPECT_EQ(out.str().find("1234567890") != std::string::npos, c.answered);
  }
}

}  // namespace
}  // namespace corvane::cli
