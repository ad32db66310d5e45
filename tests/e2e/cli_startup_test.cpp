// Start-up of the real binary: grammar, configuration loading and the broker
// choice, checked by exit status and exact standard-error text.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/cli_fixture.h"

namespace corvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The file names no broker type, gateway or account, so whatever else a test sees comes from the
// command line or from defaults.
constexpr const char* kMinimalConfig = "[broker]\nbase_url = \"https://dx.example\"\n";

// One row of the table: both parts are matched as substrings, but an empty part demands an empty
// stream and does not mean "don't care".
struct UsageCase {
  std::vector<std::string> args;
  int status;
  std::string out_part;  // empty: standard output must be empty
  std::string err_part;  // empty: standard error must be empty
};

TEST_F(CliTest, GrammarHelpVersionAndUsageErrors) {
  // A loadable file sits at the default place, so no row can fail merely for want of one. The rows
  // naming x.toml still report that file missing, which shows that the option after the command
  // took effect.
  write_config(kMinimalConfig);
  const UsageCase cases[] = {
      {{}, 2, "", "Usage: corvane-cli [OPTIONS] [SUBCOMMAND]"},
      {{"locate"}, 2, "", "error: locate needs a command: destinations, list, request, accept"},
      {{"--help"}, 0, "Corvane Trader CLI", ""},
      {{"-h"}, 0, "order-history", ""},
      {{"lookup", "--help"}, 0, "Symbol(s) to look up", ""},
      {{"help"}, 0, "Usage: corvane-cli [OPTIONS] [SUBCOMMAND]", ""},
      {{"help", "locate", "request"}, 0, "Usage: corvane-cli locate request", ""},
      {{"help", "nonsense"}, 2, "", "error: unknown command 'nonsense'\n"},
      {{"help", "help"}, 0, "Usage: corvane-cli help", ""},
      // The program's options are taken after the command too.
      {{"status", "--config", "x.toml"},
       1,
       "",
       "Error loading config: config error: Config file not found: x.toml"},
      {{"status", "-c", "x.toml"}, 1, "", "Config file not found: x.toml"},
      {{"locate", "request", "ABC", "1.5"}, 2, "", "QUANTITY"},
      {{"locate", "request", "ABC", "ten"}, 2, "", "QUANTITY"},
      {{"locate", "request", "ABC"}, 2, "", "QUANTITY"},
      {{"locate", "accept"}, 2, "", "LOCATE_ID"},
      {{"lookup"}, 2, "", "SYMBOLS"},
      {{"frobnicate"}, 2, "", "frobnicate"},
      {{"--verbose", "status"}, 2, "", "--verbose"},
      {{"status", "positions"}, 2, "", "positions"},
      {{"order-history", "--output"}, 2, "", "--output"},
  };
  for (const auto& c : cases) {
    auto r = cli(c.args);
    // All rows share the same assertions, so the arguments are printed to tell which row failed.
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
    // HasSubstr("") matches every string, so an empty part needs its own exact comparison; without
    // this branch such a row would accept any output.
    if (c.out_part.empty())
      EXPECT_EQ(r.out, "") << shown;
    else
      EXPECT_THAT(r.out, HasSubstr(c.out_part)) << shown;
    if (c.err_part.empty())
      EXPECT_EQ(r.err, "") << shown;
    else
      EXPECT_THAT(r.err, HasSubstr(c.err_part)) << shown;
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Connecting to"))) << shown << ": nothing connects";
    // A usage error is its line and where to read the usage, not a help dump.
    if (c.status == 2 && !c.args.empty()) {
      // Two newlines are the error line and the pointer to the usage. The run with no arguments
      // also ends with status 2 but is left out, because it prints the usage text itself.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << shown << "\n" << r.err;
      EXPECT_THAT(r.err, ::testing::StartsWith("error: ")) << shown;
    }
  }
}

TEST_F(CliTest, VersionLineIsNameVersionAndBuildId) {
  auto r = cli({"-V"});
  EXPECT_EQ(r.status, 0);
  // MatchesRegex must match the whole output, so nothing may follow the newline. The version is
  // spelled out in the pattern and has to change together with the program's.
  EXPECT_THAT(r.out,
              ::testing::MatchesRegex("corvane-cli 0\\.9\\.305 \\(([0-9a-f]+|unknown)\\)\n"));
  EXPECT_EQ(cli({"--version"}).out, r.out);
}

TEST_F(CliTest, ConfigurationErrorsComeBeforeTheBrokerCheck) {
  const std::string shown = config_file.string();
  const std::string not_found =
      "Error loading config: config error: Config file not found: " + shown +
      ". Copy config.example.toml to " + shown + "\n";
  auto missing = cli({"status"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, not_found);
  EXPECT_EQ(missing.out, "");

  // IBKR in capitals is not an accepted name, yet the missing file is still what gets reported:
  // the file is loaded before the override is judged.
  auto missing_with_override = cli({"--broker", "IBKR", "status"});
  EXPECT_EQ(missing_with_override.status, 1);
  EXPECT_EQ(missing_with_override.err, not_found);

  // With a file that loads, the same arguments now get as far as the broker check.
  write_config(kMinimalConfig);
  auto bad_override = cli({"--broker", "IBKR", "status"});
  EXPECT_EQ(bad_override.status, 1);
  EXPECT_EQ(bad_override.err, "Unknown broker type 'IBKR' (expected: dxtrade, ibkr)\n");
  EXPECT_EQ(bad_override.out, "");
}

TEST_F(CliTest, NoApplicationDataDirectory) {
  // Both variables that the fixture points into the temporary home are taken away; the fixture has
  // already done so for XDG_CONFIG_HOME.
  options.env["APPDATA"] = std::nullopt;
  options.env["HOME"] = std::nullopt;
  auto r = cli({"accounts"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error loading config: config error: Cannot determine APPDATA directory\n");
}

TEST_F(CliTest, ExplicitConfigPathIsUsedAsGiven) {
  // The relative name given below resolves against the child's working directory, which the
  // fixture sets to home. No default file is written, so the back end chosen by broker_type can
  // only come from this one.
  write_file(home.path() / "other.conf",
             "[broker]\nbase_url = \"https://other\"\nbroker_type = \"ibkr\"\n");
  auto r = cli({"--config", "other.conf", "status"});
  EXPECT_EQ(r.status, 1);
  // The gateway address and client id are defaults, as the file sets neither. Only the start is
  // compared because the reason after "Connection failed: " comes from the system; the test needs
  // port 4002 to have no gateway answering.
  EXPECT_THAT(r.err, StartsWith("Connecting to 127.0.0.1:4002 (Ibkr)...\n[ibkr] connecting to "
                                "127.0.0.1:4002 with client_id=2001\nConnection failed: "));
}

TEST_F(CliTest, ParseErrorsNameTheFile) {
  struct Case {
    std::string text;
    std::string part;
  };
  // In order: an enum value in the wrong case, a fraction and a string where an integer belongs, a
  // hotkey without its action, broken TOML syntax, and a negative wait.
  const Case cases[] = {
      {"[broker]\nbase_url = \"u\"\nbroker_type = \"IBKR\"\n", "IBKR"},
      {"[broker]\nbase_url = \"u\"\nclient_id = 3.5\n", "client_id"},
      {"[broker]\nbase_url = \"u\"\nclient_id = \"3\"\n", "client_id"},
      {"[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"F1\"\n", "action"},
      {"[broker\n", "line 1"},
      {"[broker]\nbase_url = \"u\"\n[timings]\ndrain_ms = -5\n",
       "invalid value for `timings.drain_ms`: -5 is not a whole number of milliseconds"},
  };
  for (const auto& c : cases) {
    write_config(c.text);
    auto r = cli({"status"});
    EXPECT_EQ(r.status, 1) << c.text;
    // The prefix with the full path is the same for every kind of mistake; only the detail after
    // it varies by row.
    EXPECT_THAT(r.err, StartsWith("Error loading config: config error: Failed to parse " +
                                  config_file.string() + ": "))
        << c.text;
    EXPECT_THAT(r.err, HasSubstr(c.part)) << c.text;
  }
}

TEST_F(CliTest, ValidCommandEndsInAClearConnectionFailure) {
  write_config(kMinimalConfig);
  for (const char* broker : {"dxtrade", "ibkr"}) {
    auto r = cli({"--broker", broker, "positions"});
    EXPECT_EQ(r.status, 1) << broker;
    // The same file serves both runs: dxtrade announces its base_url, while ibkr ignores that and
    // announces the default gateway.
    EXPECT_THAT(r.err,
                StartsWith(broker[0] == 'd' ? "Connecting to https://dx.example (Dxtrade)...\n"
                                            : "Connecting to 127.0.0.1:4002 (Ibkr)...\n"))
        << r.err;
    EXPECT_THAT(r.err, HasSubstr("\nConnection failed: ")) << r.err;
  }
}

// The line of a /proc/<pid> file that starts with `key`, "" when none.
std::string proc_line(int pid, const std::string& file, const std::string& key) {
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/" + file);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    // On a last line without a newline, end is npos and the count is huge; substr cuts it to what
    // is left, so that line is still compared before the loop breaks.
    std::string line = text.substr(at, end - at);
    if (line.starts_with(key))
      return line;
    if (end == std::string::npos)
      break;
    // When the text ends in a newline, this makes at equal to text.size() and the loop ends
    // without looking at an empty extra line.
    at = end + 1;
  }
  // An empty result cannot match the caller's pattern, so a missing line fails the test instead of
  // passing unnoticed.
  return "";
}

// Held in the TWS handshake by a gateway that accepts and never answers, the
// running program is looked at from outside: its core size limit is zero,
// hard limit included. (Whether it is dumpable the kernel shows only to the
// process itself; the unit test of `disable_core_dumps` checks that.)
TEST_F(CliTest, RunningProgramCannotBeDumped) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // Zeroed, so the port is 0 and bind lets the kernel pick a free one; getsockname below reads
  // back which, and the configuration is written with it.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  write_config("[broker]\nbase_url = \"u\"\ngateway_address = \"127.0.0.1:" +
               std::to_string(ntohs(addr.sin_port)) + "\"\n");

  // Held by pointer so that the test can stop the program at a chosen moment, before the sockets
  // are closed.
  auto program = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{CORVANE_CLI_BINARY, "-b", "ibkr", "status"}, options);
  // Poll bounds the wait to ten seconds; a bare accept would hang the test if the program exited
  // before connecting.
  pollfd waiting{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 10000), 1) << "corvane-cli never connected";
  const int connection = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  // It has connected, so the start of main has run long ago.
  EXPECT_THAT(proc_line(program->pid(), "limits", "Max core file size"),
              ::testing::MatchesRegex("Max core file size +0 +0 +bytes *"));
  program.reset();  // stopped while still waiting, before the gateway goes
  ::close(connection);
  ::close(listener);
}

}  // namespace
}  // namespace corvane::test
