// The command line end to end, against the simulator's platform and TWS
// gateway: the program's options anywhere on the line, usage errors that
// return before any traffic, the account given with -a, and the waits and
// client id the line can set.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/dxtrade_fixture.h"

namespace corvane::test {
namespace {

using nlohmann::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class CommandLineTest : public DxtradeTest {
 protected:
  std::string tws;

  // The simulator with its TWS gateway, and a config naming both.
  void start_both(const std::string& extra = "") {
    scenario["ibkr"] = json::parse(read_data("tws/scenario.json")).at("ibkr");
    auto scenario_file = home.path() / "scenario.json";
    write_file(scenario_file, scenario.dump(2));
    sim = std::make_unique<BackgroundProcess>(std::vector<std::string>{
        CORVANE_SIM_BINARY, "--scenario", scenario_file.string(), "--tws", "127.0.0.1:0"});
    base_url = sim->read_line();
    const std::string line = sim->read_line();
    ASSERT_THAT(line, StartsWith("tws ")) << "corvane-sim did not start its gateway";
    tws = line.substr(4);
    write_dx_config("gateway_address = \"" + tws + "\"\n" + extra);
  }
};

// Each row runs a command with the program's options before the command and
// again with them after it (or amid its own): same status, same result.
TEST_F(CommandLineTest, ProgramOptionsAnywhereOnBothBackEnds) {
  start_both();
  const std::string config = config_file.string();
  struct Case {
    std::vector<std::string> before, after;
  };
  const Case cases[] = {
      {{"--json", "status"}, {"status", "--json"}},
      {{"-q", "-b", "ibkr", "positions"}, {"positions", "-q", "-b", "ibkr"}},
      {{"-b", "ibkr", "--json", "orders"}, {"orders", "--json", "--broker", "ibkr"}},
      {{"-q", "--json", "locate", "destinations"}, {"locate", "-q", "destinations", "--json"}},
      {{"-c", config, "-q", "lookup", "aapl", "gme"},
       {"lookup", "aapl", "-q", "gme", "-c", config}},
      {{"-a", "ACC-P1", "-q", "accounts"}, {"accounts", "--quiet", "--account", "ACC-P1"}},
      {{"-b", "ibkr", "-a", "DU1234567", "-q", "status"},
       {"status", "-q", "-a", "DU1234567", "-b", "ibkr"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.after));
    auto first = cli(c.before);
    auto second = cli(c.after);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_FALSE(first.out.empty());
    EXPECT_EQ(second.out, first.out);
    if (std::ranges::find(c.after, "-q") != c.after.end()) {
      EXPECT_EQ(second.err, "");
    }
  }
  // A request is sent once per run, so the two results differ by the
  // locate's id and times; the document form holds either way.
  auto request = cli({"locate", "request", "GME", "5", "--json", "-q"});
  ASSERT_EQ(request.status, 0) << request.err;
  EXPECT_EQ(request.err, "");
  const json doc = json::parse(request.out);
  EXPECT_EQ(doc.at("schema_version"), 1);
  EXPECT_EQ(doc.at("short_locate_request").at("symbol"), "GME");
}

// Every mistake the line alone shows: one line saying what, one saying where
// the usage is, status 2, and nothing loaded or sent (the platform's log of
// requests stays empty and the credentials stay in the file, unmoved).
TEST_F(CommandLineTest, UsageErrorsReturnBeforeAnyTraffic) {
  start_sim();
  write_dx_config("gateway_address = \"127.0.0.1:1\"\n");
  const std::string file_before = read_file(config_file);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"statsu"},
       "error: unknown command 'statsu' \u2014 did you mean 'status'?\n"
       "Run 'corvane-cli help' for usage.\n"},
      {{"locate", "reqest", "GME", "5"},
       "error: unknown command 'locate reqest' \u2014 did you mean 'locate request'?\n"
       "Run 'corvane-cli help locate' for usage.\n"},
      {{"locate"},
       "error: locate needs a command: destinations, list, request, accept, decline\n"
       "Run 'corvane-cli help locate' for usage.\n"},
      {{"positions", "--qiuet"},
       "error: unknown option '--qiuet' \u2014 did you mean '--quiet'?\n"
       "Run 'corvane-cli help positions' for usage.\n"},
      {{"-b", "ibkr", "status", "--jsno"},
       "error: unknown option '--jsno' \u2014 did you mean '--json'?\n"
       "Run 'corvane-cli help status' for usage.\n"},
      {{"locate", "request", "GME"},
       "error: missing argument QUANTITY\nRun 'corvane-cli help locate request' for usage.\n"},
      {{"locate", "request", "GME", "0"},
       "error: Quantity must be a positive number.\n"
       "Run 'corvane-cli help locate request' for usage.\n"},
      {{"locate", "request", "GME", "-100", "--json"},
       "error: Quantity must be a positive number.\n"
       "Run 'corvane-cli help locate request' for usage.\n"},
      {{"order-history", "--from", "2025-02-30"},
       "error: Invalid date '2025-02-30': input is out of range (expected YYYY-MM-DD)\n"
       "Run 'corvane-cli help order-history' for usage.\n"},
      {{"order-history", "-f", "2025-03-10", "-t", "2025-03-08"},
       "error: Invalid date range: --from 2025-03-10 is after --to 2025-03-08\n"
       "Run 'corvane-cli help order-history' for usage.\n"},
      {{"order-history", "-o", "xml"},
       "error: --output: must be table, csv or json, got 'xml'\n"
       "Run 'corvane-cli help order-history' for usage.\n"},
      {{"--json", "order-history", "-o", "csv"},
       "error: --json and --output csv ask for two different forms; give one of them\n"
       "Run 'corvane-cli help order-history' for usage.\n"},
      {{"status", "--timeout", "0"},
       "error: --timeout: must be more than zero seconds, got '0'\n"
       "Run 'corvane-cli help status' for usage.\n"},
      {{"-b", "ibkr", "--client-id", "2147483648", "status"},
       "error: --client-id: must be a whole number from 0 to 2147483647, got '2147483648'\n"
       "Run 'corvane-cli help status' for usage.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = cli(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    // Under --json the same first line, as the error document.
    if (std::ranges::find(c.args, "--json") != c.args.end()) {
      const std::string line = c.err.substr(7, c.err.find('\n') - 7);
      EXPECT_EQ(r.out, "{\"schema_version\":1,\"error\":{\"kind\":\"usage\",\"message\":" +
                           json(line).dump() + "}}\n");
    } else {
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(recorded(), json::array());
  EXPECT_EQ(read_file(config_file), file_before);

  // `help help` is the help of `help`; the help goes to standard output.
  auto help = cli({"help", "help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_THAT(help.out, HasSubstr("Usage: corvane-cli help [OPTIONS] [COMMAND...]"));
}

// -a replaces the configured account on every command: the connect
// switches to it once, and the live-account guard judges it.
TEST_F(CommandLineTest, AccountGivenWithDashA) {
  start_both("[account]\nid = \"ACC-P1\"\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_part;  // empty: nothing on standard output
    std::string err_part;
  };
  const Case cases[] = {
      {{"status", "-a", "ACC-P2"}, 0, "Account:  ACC-P2 (", ""},
      {{"-a", "ACC-P2", "accounts"}, 0, "  ACC-P2 (", ""},
      {{"-a", "ACC-L1", "positions"},
       1,
       "",
       "\nConnection failed: live account guard: account ACC-L1 is not a paper account"},
      {{"-b", "ibkr", "-a", "U7654321", "status"},
       1,
       "",
       "\nConnection failed: live account guard: account U7654321 is not a paper account"},
      // A gateway that does not manage it is not a reason to go on with another one.
      {{"-b", "ibkr", "status", "-a", "DU0000000"},
       1,
       "",
       "\nConnection failed: config error: account DU0000000 (given with --account) is not "
       "available: the Ibkr back end is on DU1234567\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = cli(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.out_part.empty())
      EXPECT_EQ(r.out, "");
    else
      EXPECT_THAT(r.out, HasSubstr(c.out_part));
    EXPECT_THAT(r.err, HasSubstr(c.err_part));
  }
  // One switch per DXtrade run, to the account of its -a.
  std::vector<std::string> targets;
  for (const auto& e : recorded("http", "/api/accounts/switch"))
    targets.push_back(e["target"]);
  EXPECT_THAT(targets, ::testing::ElementsAre("/api/accounts/switch?accountId=ACC-P2",
                                              "/api/accounts/switch?accountId=ACC-P2",
                                              "/api/accounts/switch?accountId=ACC-L1"));
  // The starred account is the one switched to.
  EXPECT_THAT(cli({"-a", "ACC-P2", "accounts"}).out,
              ::testing::ContainsRegex("\n  ACC-P2 \\([^\n]*\\*\n"));
}

// --timeout sets the quote wait (and the order-history window), and the
// waiting line says the wait in force; --client-id reaches the gateway.
TEST_F(CommandLineTest, TimeoutAndClientId) {
  scenario["shortLocate"]["quoteDelayMs"] = 60000;  // no quote within any of these waits
  const std::string long_wait = "quote_wait_ms = 2000\n";
  timings.replace(timings.find(long_wait), long_wait.size(), "quote_wait_ms = 300\n");
  start_both();
  struct Case {
    std::vector<std::string> extra;
    std::string wait;
  };
  const Case cases[] = {
      {{}, "300ms"},  // the configuration's own wait
      {{"--timeout", "0.5"}, "500ms"},
      {{"--timeout", "1"}, "1s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.extra));
    std::vector<std::string> args{"locate", "request", "GME", "100"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Waiting for quote (up to " + c.wait + ")...\n"));
    EXPECT_THAT(r.err, EndsWith("Timed out waiting for locate quote.\n"));
  }

  auto ibkr = cli({"-b", "ibkr", "status", "--client-id", "17"});
  EXPECT_EQ(ibkr.status, 0) << ibkr.err;
  EXPECT_THAT(ibkr.err, HasSubstr("client_id=17"));
}

}  // namespace
}  // namespace corvane::test
