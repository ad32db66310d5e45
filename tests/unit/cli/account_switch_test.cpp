// The account given on the command line (`-a`, or order-history's own `-a`)
// and the other command-line overrides: they replace the loaded
// configuration before connecting, the connect does the one switch (with
// the live-account guard), and a connection on any other account is refused
// before a body runs.
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/app.h"
#include "cli/dispatch.h"
#include "cli/grammar.h"
#include "tests/unit/cli/scripted_broker.h"

namespace corvane::cli {
namespace {

using namespace std::chrono_literals;

Cli parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "corvane-cli");
  std::vector<const char*> argv;
  for (const auto& a : args)
    argv.push_back(a.c_str());
  std::ostringstream out, err;
  auto outcome = parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
  EXPECT_TRUE(std::holds_alternative<Cli>(outcome)) << err.str();
  return std::holds_alternative<Cli>(outcome) ? std::get<Cli>(outcome) : Cli{};
}

Config loaded() {
  Config c;
  c.broker.base_url = "u";
  c.broker.client_id = 7;
  c.account.id = "ACC-CONF";
  c.timings.quote_wait = 30s;
  c.timings.history_window = 15s;
  return c;
}

TEST(CommandLineOverridesTest, ReplaceOnlyWhatWasGiven) {
  struct Case {
    std::vector<std::string> args;
    BrokerType broker;
    std::optional<std::string> account;
    std::optional<std::int32_t> client_id;
    std::chrono::milliseconds quote_wait, history_window;
  };
  const Case cases[] = {
      {{"status"}, BrokerType::Dxtrade, "ACC-CONF", 7, 30s, 15s},
      {{"-a", "ACC-X", "status"}, BrokerType::Dxtrade, "ACC-X", 7, 30s, 15s},
      {{"status", "--account", "ACC-X"}, BrokerType::Dxtrade, "ACC-X", 7, 30s, 15s},
      {{"order-history", "-a", "ACC-H"}, BrokerType::Dxtrade, "ACC-H", 7, 30s, 15s},
      {{"-a", "ACC-H", "order-history", "--account", "ACC-H"},
       BrokerType::Dxtrade,
       "ACC-H",
       7,
       30s,
       15s},
      {{"locate", "request", "GME", "5", "--timeout", "2.5"},
       BrokerType::Dxtrade,
       "ACC-CONF",
       7,
       2500ms,
       2500ms},
      {{"--client-id", "0", "-b", "ibkr", "positions"}, BrokerType::Ibkr, "ACC-CONF", 0, 30s, 15s},
      {{"positions", "--client-id", "2147483647", "--broker", "dxtrade"},
       BrokerType::Dxtrade,
       "ACC-CONF",
       2147483647,
       30s,
       15s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Config config = loaded();
    ASSERT_TRUE(apply_command_line(config, parsed(c.args)));
    EXPECT_EQ(config.broker.broker_type, c.broker);
    EXPECT_EQ(config.account.id, c.account);
    EXPECT_EQ(config.broker.client_id, c.client_id);
    EXPECT_EQ(config.timings.quote_wait, c.quote_wait);
    EXPECT_EQ(config.timings.history_window, c.history_window);
    // Nothing else moves: the other waits, the address, the live switch.
    Config rest = config;
    rest.broker.broker_type = BrokerType::Dxtrade;
    rest.account.id = "ACC-CONF";
    rest.broker.client_id = 7;
    rest.timings.quote_wait = 30s;
    rest.timings.history_window = 15s;
    EXPECT_EQ(rest, loaded());
  }

  // A broker name is checked here, after the file has loaded.
  Config config = loaded();
  auto bad = apply_command_line(config, parsed({"-b", "IBKR", "status"}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Unknown broker type 'IBKR' (expected: dxtrade, ibkr)");
}

// The connect is handed the account from the command line and switches to
// it; the order-history body does not switch a second time.
TEST(CommandLineAccountTest, OrderHistorySwitchesOnlyThroughTheConnect) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"order-history", "-a", "ACC-X", "-f", "2025-01-02", "-t",
                                 "2025-01-02"},
        std::vector<std::string>{"order-history", "-f", "2025-01-02", "-t", "2025-01-02", "-a",
                                 "ACC-X"},
        std::vector<std::string>{"-a", "ACC-X", "order-history", "-f", "2025-01-02", "-t",
                                 "2025-01-02"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Cli cli = parsed(args);
    Config config = loaded();
    ASSERT_TRUE(apply_command_line(config, cli));
    auto broker = std::make_shared<test::ScriptedBroker>();
    test::ScriptedStream stream;  // ends at once: the wait is short
    std::optional<std::string> asked_for;
    Connector connect = [&](const Config& c, DiagnosticsPtr) -> Result<ConnectResult> {
      asked_for = c.account.id;
      ConnectResult result;
      result.state.current_account = Account{};
      result.state.current_account->id = *c.account.id;
      result.broker = broker;
      result.stream_starter = stream.starter();
      return result;
    };
    std::ostringstream out, err;
    const CommandContext context(out, err, {}, false, nullptr);
    connect_and_run(config, BrokerType::Dxtrade, cli.command,
                    requiring_account(connect, *cli.account), context);
    EXPECT_EQ(asked_for, "ACC-X");
    EXPECT_THAT(broker->calls, ::testing::ElementsAre("fetch_order_history"));
  }
}

// A back end that ends up on another account (a gateway that does not
// manage it, a platform that stayed elsewhere) is not used at all.
TEST(CommandLineAccountTest, AnotherAccountAfterConnectingIsRefused) {
  struct Case {
    const char* what;
    std::optional<std::string> in_use;
    std::string err;  // after the connecting line; empty: the body ran
  };
  const Case cases[] = {
      {"the account asked for", "ACC-X", ""},
      {"another account", "ACC-P1",
       "Connection failed: config error: account ACC-X (given with --account) is not available: "
       "the Dxtrade back end is on ACC-P1\n"},
      {"no account at all", std::nullopt,
       "Connection failed: config error: account ACC-X (given with --account) is not available: "
       "the Dxtrade back end is on no account\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto broker = std::make_shared<test::ScriptedBroker>();
    test::ScriptedStream stream;
    Connector connect = [&](const Config&, DiagnosticsPtr) -> Result<ConnectResult> {
      ConnectResult result;
      if (c.in_use) {
        result.state.current_account = Account{};
        result.state.current_account->id = *c.in_use;
      }
      result.broker = broker;
      result.stream_starter = stream.starter();
      return result;
    };
    const Config config = loaded();
    std::ostringstream out, err;
    const CommandContext context(out, err, {}, false, nullptr);
    const int status = connect_and_run(config, BrokerType::Dxtrade, cmd::Locate{cmd::List{}},
                                       requiring_account(connect, "ACC-X"), context);
    if (c.err.empty()) {
      EXPECT_EQ(status, 0) << err.str();
      EXPECT_EQ(out.str(), "No short locate requests.\n");
      continue;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.str(), "Connecting to u (Dxtrade)...\n" + c.err);
    EXPECT_EQ(out.str(), "");
    EXPECT_THAT(broker->calls, ::testing::IsEmpty());
    EXPECT_EQ(stream.runs.load(), 0);
  }
}

}  // namespace
}  // namespace corvane::cli
