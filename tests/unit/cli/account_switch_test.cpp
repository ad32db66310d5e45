// order-history --account: a switch that fails or whose outcome is unknown
// ends the command before anything is read or printed.
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/dispatch.h"
#include "tests/unit/cli/scripted_broker.h"

namespace corvane::cli {
namespace {

// Each row scripts one result for the account switch and runs the whole command through
// connect_and_run with a fresh broker and stream, so recorded calls and stream runs belong to that
// row alone. The "switched" row is the control: it shows that a history request does appear in the
// broker's calls once the switch succeeds, without which the negative checks below could pass for
// the wrong reason.
TEST(OrderHistorySwitchTest, FailedOrUnknownSwitchStopsBeforeTheHistoryRequest) {
  struct Case {
    const char* name;
    Status switch_result;
    std::string err_tail;  // what standard error ends with
    // A value below zero marks the control row, whose exit status is not checked.
    int exit_status;
  };
  const Case cases[] = {
      {"switched", Status{}, "Switched to account ACC-X\n", -1},
      {"guard", std::unexpected(BrokerError::live_account_guard("ACC-X", false)),
       "Failed to switch to account ACC-X: live account guard: account ACC-X is not a paper "
       "account (paperMoney=false). Set allow_live = true to trade on live accounts.\n",
       1},
      {"refused",
       std::unexpected(BrokerError::http("switch to account ACC-X refused: HTTP 400 from u: x")),
       "Failed to switch to account ACC-X: HTTP error: switch to account ACC-X refused: HTTP 400 "
       "from u: x\n",
       1},
      // Not reported as a failure: the platform may be on ACC-X now.
      {"outcome unknown",
       std::unexpected(BrokerError::outcome_unknown(
           "the request may have reached the platform, but no answer came (Empty reply)")),
       "Switch to account ACC-X: outcome unknown: the request may have reached the platform, "
       "but no answer came (Empty reply); which account the platform is on is not known, so no "
       "orders were requested\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<test::ScriptedBroker> broker = std::make_shared<test::ScriptedBroker>();
    broker->switch_result = c.switch_result;
    test::ScriptedStream stream;
    // The connector hands over a shared pointer and the test keeps its own, so the calls can still
    // be read after the command has ended.
    Connector connect = [&](const Config&, DiagnosticsPtr) -> Result<ConnectResult> {
      ConnectResult result;
      result.broker = broker;
      result.stream_starter = stream.starter();
      return result;
    };
    cmd::OrderHistory history;
    history.account = "ACC-X";
    history.from = "2025-01-02";
    history.to = "2025-01-02";
    // The scripted stream ends at once, so the control row's wait is short.
    std::ostringstream out, err;
    Config config;
    config.broker.base_url = "u";
    const CommandContext context(out, err, {}, false, nullptr);
    const int status = connect_and_run(config, BrokerType::Dxtrade, history, connect, context);
    // A substring is enough here, because the control row may go on writing after the switch line.
    EXPECT_THAT(err.str(), ::testing::HasSubstr(c.err_tail));
    if (c.exit_status < 0) {
      EXPECT_THAT(broker->calls, ::testing::Contains("fetch_order_history"));
      continue;
    }
    // Only the end is compared, since the connecting line stands before the failure; nothing may
    // follow it.
    EXPECT_TRUE(err.str().ends_with(c.err_tail)) << err.str();
    EXPECT_EQ(status, c.exit_status);
    EXPECT_EQ(out.str(), "");
    EXPECT_THAT(broker->calls, ::testing::Not(::testing::Contains("fetch_order_history")));
    EXPECT_EQ(stream.runs.load(), 0) << "no stream is started";
  }
}

}  // namespace
}  // namespace corvane::cli
