// What reaches a script and what reaches a person, end to end: machine
// forms that stay machine-readable when empty or failing (--json error
// documents), and on a terminal the activity line of the fixed waits and
// errors and warnings in colour; standard error that is not a terminal
// keeps exactly its plain lines.
#include <regex>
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
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kErase = "\r\x1B[K";
constexpr std::string_view kRed = "\x1B[31m";
constexpr std::string_view kYellow = "\x1B[33m";
constexpr std::string_view kReset = "\x1B[0m";

// The error document a failing --json run prints, as one line.
std::string error_doc(const std::string& kind, const std::string& message) {
  nlohmann::ordered_json doc;
  doc["schema_version"] = 1;
  doc["error"]["kind"] = kind;
  doc["error"]["message"] = message;
  return doc.dump() + "\n";
}

// Times (log stamps, the end of a range that defaults to now) differ
// between two runs; the text around them must not.
std::string without_digits(const std::string& text) {
  static const std::regex digit("[0-9]");
  return std::regex_replace(text, digit, "#");
}

// The text a terminal run leaves once its activity lines and their erases
// are taken out.
std::string without_activities(const std::string& text) {
  static const std::regex activity("\r\x1B\\[K([^\r\n]*\u2026 [0-9]+\\.[0-9] s)?");
  return std::regex_replace(text, activity, "");
}

// The timestamps of diagnostic-log lines differ between runs.
std::string without_timestamps(const std::string& text) {
  static const std::regex stamp("\\[[0-9-]+ [0-9:.]+\\] ");
  return std::regex_replace(text, stamp, "[time] ");
}

class MachineFormsTest : public DxtradeTest {};

// Nothing found: JSON is an empty array, CSV its header line, the table
// nothing on standard output; the notice stays on standard error.
TEST_F(MachineFormsTest, OrderHistoryWithNothingFoundStaysReadable) {
  start_sim();
  write_dx_config();
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"order-history", "-f", "2020-01-06", "-t", "2020-01-06", "-o", "json"}, "[]\n"},
      {{"--json", "order-history", "-f", "2020-01-06", "-t", "2020-01-06"}, "[]\n"},
      {{"order-history", "-f", "2020-01-06", "-t", "2020-01-06", "-o", "csv"},
       "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,"
       "order_chain_id\n"},
      {{"order-history", "-f", "2020-01-06", "-t", "2020-01-06"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = cli(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_THAT(r.err, EndsWith("No orders found for the specified date range.\n"));
    if (c.out.starts_with("[")) {
      EXPECT_TRUE(json::parse(r.out).empty());
    }
  }
}

// Every failure under --json: the document on standard output, the same
// text as before on standard error, the same status. Configuration and
// command-line failures reach no server.
TEST_F(MachineFormsTest, JsonFailuresPrintOneErrorDocument) {
  // Each faulty answer twice: once for the text run, once for the --json run.
  scenario["faults"]["http"] = json::parse(R"([
    {"path": "/api/shortlocate/accept", "status": 200, "body": {"status": "FAILED"}, "times": 2},
    {"path": "/api/orders/historyToOrders", "status": 500, "body": "down", "times": 2}
  ])");
  start_sim();

  struct Case {
    std::string name;
    std::string config;  // empty: no file at all
    std::vector<std::string> args;
    int status;
    std::string kind;
    std::string err_start;
  };
  const std::string closed_port =
      "[broker]\nbase_url = \"http://127.0.0.1:1/\"\nusername = \"u\"\npassword = \"p\"\n";
  const Case cases[] = {
      {"no configuration file", "", {"--json", "status"}, 1, "config", "Error loading config: "},
      {"connection refused", closed_port, {"--json", "positions"}, 1, "connection",
       "Connection failed: connection error: "},
      {"accept refused", "dx", {"--json", "locate", "accept", "9"}, 1, "rejected",
       "Failed to accept locate 9: rejected: unknown error"},
      {"history request refused", "dx", {"--json", "order-history", "-f", "2025-03-10"}, 1,
       "http", "Request failed: HTTP error: HTTP 500 from "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(config_file);
    if (c.config == "dx")
      write_dx_config();
    else if (!c.config.empty())
      write_config(c.config);
    auto text = cli(std::vector<std::string>(c.args.begin() + 1, c.args.end()));
    auto doc = cli(c.args);
    EXPECT_EQ(doc.status, c.status);
    EXPECT_EQ(text.status, c.status);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(without_digits(doc.err), without_digits(text.err))
        << "standard error is the same with --json";
    // The message is the error line: the last line of standard error.
    std::string line = doc.err.substr(0, doc.err.size() - 1);
    line = line.substr(line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
    EXPECT_THAT(line, StartsWith(c.err_start));
    EXPECT_EQ(doc.out, error_doc(c.kind, line));
  }
  EXPECT_EQ(recorded("http", "/api/shortlocate/accept").size(), 2u);
  EXPECT_EQ(recorded("http", "/api/orders/historyToOrders").size(), 2u);
}

// A view that already printed its document when it fails carries the
// failure in it rather than printing a second one.
TEST_F(MachineFormsTest, AFailingViewDocumentCarriesTheError) {
  start_sim();
  write_dx_config();
  // The locate the request asks for is quoted above the limit.
  auto r = cli({"--json", "locate", "request", "GME", "100", "--accept-max-cost", "0.01",
                "--accept-partial"});
  EXPECT_EQ(r.status, 1) << r.err;
  const json doc = json::parse(r.out);  // one document, or this throws
  EXPECT_EQ(doc.at("schema_version"), 1);
  EXPECT_EQ(doc.at("accepted"), false);
  EXPECT_EQ(doc.at("error").at("kind"), "not_accepted");
  EXPECT_THAT(doc.at("error").at("message").get<std::string>(), StartsWith("Not accepted: "));
  EXPECT_THAT(r.err, HasSubstr(doc.at("error").at("message").get<std::string>() + "\n"));
}

class TerminalTest : public DxtradeTest {
 protected:
  TerminalTest() {
    // Long enough for the ticker to redraw the synchronisation at least once.
    timings =
        "\n[timings]\nsync_tail_ms = 900\nsync_deadline_ms = 3000\nswitch_settle_ms = 100\n"
        "drain_ms = 200\ndrain_read_ms = 50\nsettings_settle_ms = 50\nhistory_window_ms = 600\n"
        "probe_window_ms = 600\nquote_wait_ms = 2000\n";
  }

  ProcessResult on_terminal(const std::vector<std::string>& args) {
    ProcessOptions terminal = options;
    terminal.stderr_terminal_columns = 100;
    std::vector<std::string> argv{CORVANE_CLI_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, terminal);
  }
};

// On a terminal the waits show one line with the time, redrawn and erased;
// take those out and the bytes are the plain run's. Off a terminal and with
// -q there is nothing of it.
TEST_F(TerminalTest, FixedWaitsShowAProgressLineOnATerminalOnly) {
  start_sim();
  write_dx_config();
  options.env["NO_COLOR"] = std::nullopt;
  const std::vector<std::string> status{"order-history", "-f", "2020-01-06", "-t", "2020-01-06"};

  auto shown = on_terminal(status);
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_THAT(shown.err, HasSubstr(std::string(kErase) + "Synchronising with the platform\u2026 0.0 s"));
  EXPECT_THAT(shown.err, MatchesRegex("(.|\n|\r)*Synchronising with the platform\u2026 0\\.[2-9] "
                                      "s(.|\n|\r)*"));
  EXPECT_THAT(shown.err, HasSubstr(std::string(kErase) + "Switching to account ACC-P1\u2026 "));
  EXPECT_THAT(shown.err, HasSubstr(std::string(kErase) + "Collecting the order history\u2026 "));
  // Erased when done: the last activity draw is followed by an erase.
  const auto last_draw = shown.err.rfind("\u2026 ");
  ASSERT_NE(last_draw, std::string::npos);
  EXPECT_NE(shown.err.find(kErase, last_draw), std::string::npos);

  auto plain = cli(status);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find('\r'), std::string::npos);
  EXPECT_EQ(plain.err.find('\x1B'), std::string::npos);
  EXPECT_EQ(without_timestamps(without_activities(shown.err)), without_timestamps(plain.err));
  EXPECT_EQ(shown.out, plain.out);

  auto quiet = on_terminal({"-q", "status"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

// Errors red, warnings yellow on a terminal; NO_COLOR and --color never
// turn it off, --color always turns it on anywhere.
TEST_F(TerminalTest, ErrorsAndWarningsInColour) {
  scenario = json::parse(
      read_file(std::filesystem::path(CORVANE_SOURCE_DIR) / "sim" / "scenarios" / "demo.json"));
  auto scenario_file = home.path() / "scenario.json";
  write_file(scenario_file, scenario.dump(2));
  sim = std::make_unique<BackgroundProcess>(std::vector<std::string>{
      CORVANE_SIM_BINARY, "--scenario", scenario_file.string(), "--tws", "127.0.0.1:0"});
  base_url = sim->read_line();
  const std::string tws = sim->read_line().substr(4);
  // The configured account is not the gateway's: a warning, and the run goes on.
  write_dx_config("gateway_address = \"" + tws + "\"\n[account]\nid = \"DU0000000\"\n");

  // The warning comes from the back end at connect, the error from the
  // command, which the Interactive Brokers back end cannot run.
  const std::string warning =
      "[ibkr] warning: configured account DU0000000 is not among the managed accounts; using "
      "DU1234567";
  const std::string error =
      "Cannot run locate list: unsupported: short locate is not supported by the Interactive "
      "Brokers back end";
  struct Case {
    std::string name;
    bool terminal;
    std::optional<std::string> no_color;
    std::vector<std::string> switches;
    bool colour;
  };
  const Case cases[] = {
      {"terminal", true, std::nullopt, {}, true},
      {"NO_COLOR", true, "1", {}, false},
      {"empty NO_COLOR", true, "", {}, true},
      {"never", true, std::nullopt, {"--color", "never"}, false},
      {"pipe", false, std::nullopt, {}, false},
      {"always on a pipe", false, "1", {"--color", "always"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    options.env["NO_COLOR"] = c.no_color;
    std::vector<std::string> args{"-q"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.insert(args.end(), {"-b", "ibkr", "locate", "list"});
    auto r = c.terminal ? on_terminal(args) : cli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.colour) {
      EXPECT_EQ(r.err, std::string(kYellow) + warning + std::string(kReset) + "\n" +
                           std::string(kRed) + error + std::string(kReset) + "\n");
    } else {
      EXPECT_EQ(r.err, warning + "\n" + error + "\n");
    }
  }
  // The choice is checked like any option.
  auto bad = cli({"--color", "sometimes", "status"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(bad.err, HasSubstr("--color"));
  EXPECT_THAT(bad.err, Not(HasSubstr("Connecting")));
}

}  // namespace
}  // namespace corvane::test
