// The command line as a trader types it: the program's options anywhere on
// the line, one-line usage errors with a suggestion and where to look, and
// every value the line alone can judge checked before anything is loaded.
#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/grammar.h"
#include "cli/usage_checks.h"

namespace corvane::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// 2025-03-20 15:00:00 UTC: a Thursday afternoon in New York.
const std::chrono::system_clock::time_point kNow{1742482800000ms};

// What one run of the parser left behind: its outcome plus everything it wrote to the two streams.
// The outcome holds either a Cli to run or an int exit code, so each test checks which one it got
// before reading it, or lets std::get throw.
struct Parsed {
  ParseOutcome outcome;
  std::string out, err;
};

// Runs the real parser on a list of words as a shell would pass them, without the program name.
// Output goes to string streams instead of the terminal, and the clock is fixed at kNow, so cases
// that depend on today's date give the same result on any day.
Parsed parse(std::vector<std::string> args) {
  // The program name has to go in before the pointers are collected: inserting moves the strings,
  // which would leave pointers taken earlier dangling. The argv entries point into args, so args
  // must stay unchanged until the parser returns.
  args.insert(args.begin(), "corvane-cli");
  std::vector<const char*> argv;
  for (const auto& a : args)
    argv.push_back(a.c_str());
  std::ostringstream out, err;
  auto outcome = parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err, kNow);
  return {std::move(outcome), out.str(), err.str()};
}

// Each row gives the words and then the expected config, broker, account, json, quiet, timeout and
// client id; {} means the option was not given. Rows pair the same options with different
// positions, including between the two words of a nested command and among its arguments.
TEST(GrammarTest, ProgramOptionsGoBeforeOrAfterTheCommand) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> config, broker, account;
    bool json, quiet;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::int32_t> client_id;
  };
  // Timeouts are compared in milliseconds, so "45" must equal 45s and "0.25" must equal 250ms. The
  // last row gives client id 0 and expects a present 0, which would fail if zero were treated as
  // not given.
  const Case cases[] = {
      {{"status", "--json"}, {}, {}, {}, true, false, {}, {}},
      {{"positions", "-q", "-b", "ibkr"}, {}, "ibkr", {}, false, true, {}, {}},
      {{"orders", "--config", "b.toml"}, "b.toml", {}, {}, false, false, {}, {}},
      {{"locate", "request", "X", "5", "--json"}, {}, {}, {}, true, false, {}, {}},
      {{"locate", "--json", "request", "X", "5"}, {}, {}, {}, true, false, {}, {}},
      {{"locate", "request", "--quiet", "X", "5", "-c", "c.toml"},
       "c.toml",
       {},
       {},
       false,
       true,
       {},
       {}},
      {{"-a", "ACC-1", "accounts"}, {}, {}, "ACC-1", false, false, {}, {}},
      {{"accounts", "--account=ACC-1"}, {}, {}, "ACC-1", false, false, {}, {}},
      {{"lookup", "aapl", "--timeout", "45", "msft"}, {}, {}, {}, false, false, 45s, {}},
      {{"--timeout", "0.25", "--client-id", "12", "status"}, {}, {}, {}, false, false, 250ms, 12},
      {{"order-history", "-a", "ACC-2", "--client-id", "0"}, {}, {}, "ACC-2", false, false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = parse(c.args);
    // ASSERT rather than EXPECT, because std::get on the next line would throw if the parser had
    // returned an exit code. The captured error text is printed to show why the line was refused.
    ASSERT_TRUE(std::holds_alternative<Cli>(r.outcome)) << r.err;
    const Cli& cli = std::get<Cli>(r.outcome);
    EXPECT_EQ(cli.config, c.config);
    EXPECT_EQ(cli.broker, c.broker);
    EXPECT_EQ(cli.account, c.account);
    EXPECT_EQ(cli.output.json, c.json);
    EXPECT_EQ(cli.output.quiet, c.quiet);
    EXPECT_EQ(cli.timeout, c.timeout);
    EXPECT_EQ(cli.client_id, c.client_id);
    // A line that parses must also be silent: a warning on the error stream fails the row.
    EXPECT_EQ(r.err, "");
  }
  // The words after a command are still its own.
  auto lookup = std::get<Cli>(parse({"lookup", "aapl", "-q", "status"}).outcome);
  // Only -q is taken out of the middle of the list. The word "status" is also a command name, but
  // after lookup it stays a symbol, and the symbols keep the case they were typed in.
  EXPECT_THAT(std::get<cmd::Lookup>(lookup.command).symbols,
              ::testing::ElementsAre("aapl", "status"));
  // --json together with -o JSON is accepted because both ask for the same form. The stored value
  // is lower case, so later code can compare it with "json" directly.
  auto history = std::get<Cli>(parse({"order-history", "-o", "JSON", "--json"}).outcome);
  EXPECT_EQ(std::get<cmd::OrderHistory>(history.command).output, "json");
}

// Builds the closing line of a usage error. An empty command stands for errors where no known
// command was reached, which point to the general help; "locate request" gives "Run 'corvane-cli
// help locate request' for usage."
std::string run_line(const std::string& command) {
  return command.empty() ? "Run 'corvane-cli help' for usage.\n"
                         : "Run 'corvane-cli help " + command + "' for usage.\n";
}

// Each row fixes the complete error output, wording included, so changing a message in the parser
// or in the value checks means changing its row here as well.
TEST(GrammarTest, UsageErrorsAreOneLineWithWhereToLook) {
  struct Case {
    std::vector<std::string> args;
    std::string error;    // the first line, after "error: "
    std::string command;  // the help the second line points to
  };
  // The command column holds the deepest command that was recognised: "locate lst" points to
  // locate, while "statsu" points nowhere. It is known even when the bad option comes first, as in
  // "--verbose status". A quantity of -5 must reach the positive-number check instead of being
  // reported as an unknown option. The row with --to 2025-03-19 relies on kNow, which makes today
  // 2025-03-20 in New York.
  const Case cases[] = {
      {{"statsu"}, "unknown command 'statsu' \u2014 did you mean 'status'?", ""},
      {{"-q", "acounts", "--json"},
       "unknown command 'acounts' \u2014 did you mean 'accounts'?",
       ""},
      {{"frobnicate"}, "unknown command 'frobnicate'", ""},
      {{"locate", "lst"},
       "unknown command 'locate lst' \u2014 did you mean 'locate list'?",
       "locate"},
      {{"locate"},
       "locate needs a command: destinations, list, request, accept, decline",
       "locate"},
      {{"status", "--jsno"}, "unknown option '--jsno' \u2014 did you mean '--json'?", "status"},
      {{"--verbose", "status"}, "unknown option '--verbose'", "status"},
      {{"order-history", "--form", "2025-03-01"},
       "unknown option '--form' \u2014 did you mean '--from'?",
       "order-history"},
      {{"locate", "request", "GME", "5", "--acept-partial"},
       "unknown option '--acept-partial' \u2014 did you mean '--accept-partial'?",
       "locate request"},
      {{"status", "--timeot=5"},
       "unknown option '--timeot' \u2014 did you mean '--timeout'?",
       "status"},
      {{"status", "positions"}, "unexpected argument 'positions'", "status"},
      {{"locate", "request", "ABC"}, "missing argument QUANTITY", "locate request"},
      {{"locate", "accept"}, "missing argument LOCATE_ID", "locate accept"},
      {{"lookup"}, "missing argument SYMBOLS", "lookup"},
      {{"order-history", "--output"}, "--output needs a value", "order-history"},
      {{"status", "-c"}, "--config needs a value", "status"},
      {{"-c", "a.toml", "orders", "--config", "b.toml"},
       "--config is given more than once",
       "orders"},
      {{"locate", "request", "ABC", "1.5"},
       "QUANTITY: must be a whole number in plain decimal digits, got '1.5'",
       "locate request"},
      {{"locate", "request", "ABC", "0"}, "Quantity must be a positive number.", "locate request"},
      {{"locate", "request", "ABC", "-5", "--json"},
       "Quantity must be a positive number.",
       "locate request"},
      {{"order-history", "-f", "2025-13-01"},
       "Invalid date '2025-13-01': input is out of range (expected YYYY-MM-DD)",
       "order-history"},
      {{"order-history", "-f", "2025-03-01", "-t", "2025-3-x"},
       "Invalid date '2025-3-x': input contains invalid characters",
       "order-history"},
      {{"order-history", "-f", "2025-03-10", "-t", "2025-03-08"},
       "Invalid date range: --from 2025-03-10 is after --to 2025-03-08",
       "order-history"},
      {{"order-history", "-t", "2025-03-19"},
       "Invalid date range: --to 2025-03-19 is before today (2025-03-20 in New York), the "
       "default start",
       "order-history"},
      {{"order-history", "-o", "xml"},
       "--output: must be table, csv or json, got 'xml'",
       "order-history"},
      {{"--json", "order-history", "-o", "CSV"},
       "--json and --output csv ask for two different forms; give one of them",
       "order-history"},
      {{"order-history", "-o", "table", "--json"},
       "--json and --output table ask for two different forms; give one of them",
       "order-history"},
      {{"-a", "ACC-1", "order-history", "-a", "ACC-2"},
       "two different accounts given: ACC-1 and ACC-2; give one -a/--account",
       "order-history"},
      {{"-a", "", "status"}, "--account: must not be empty", "status"},
      {{"status", "--timeout", "0"},
       "--timeout: must be more than zero seconds, got '0'",
       "status"},
      {{"status", "--timeout", "soon"},
       "--timeout: must be a number of seconds such as 45 or 2.5, got 'soon'",
       "status"},
      {{"status", "--client-id", "2147483648"},
       "--client-id: must be a whole number from 0 to 2147483647, got '2147483648'",
       "status"},
      {{"--json", "probe-history"}, "--json is not available for probe-history", "probe-history"},
      {{"completions", "tcsh"}, "SHELL: must be bash, zsh or fish, got 'tcsh'", "completions"},
      {{"help", "statsu"}, "unknown command 'statsu' \u2014 did you mean 'status'?", ""},
      {{"help", "locate", "requets"},
       "unknown command 'locate requets' \u2014 did you mean 'locate request'?",
       "locate"},
      {{"help", "status", "now"}, "'status' has no command 'now'", "status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<int>(r.outcome));
    EXPECT_EQ(std::get<int>(r.outcome), 2);
    // Equality over the whole stream, not a prefix, so extra lines such as a usage dump fail. For
    // {"lookup"} the text is "error: missing argument SYMBOLS", a line break, and then the pointer
    // to "help lookup".
    EXPECT_EQ(r.err, "error: " + c.error + "\n" + run_line(c.command));
    EXPECT_EQ(r.out, "");
  }
}

// Asking for help is a success: exit code 0, text on the output stream and nothing on the error
// stream. A line with no words at all is the opposite case, checked at the end: exit code 2 with
// the help on the error stream.
TEST(GrammarTest, HelpForEveryLevelIncludingHelpItself) {
  struct Case {
    std::vector<std::string> args;
    std::string usage_line;
  };
  // "help locate request" and "locate request -h" must lead to the same usage line, so both routes
  // to a nested command's help are covered.
  const Case cases[] = {
      {{"help"}, "Corvane Trader CLI\nUsage: corvane-cli [OPTIONS] [SUBCOMMAND]"},
      {{"help", "help"}, "Usage: corvane-cli help [OPTIONS] [COMMAND...]"},
      {{"help", "locate", "request"},
       "Usage: corvane-cli locate request [OPTIONS] SYMBOL QUANTITY"},
      {{"status", "--help"}, "Usage: corvane-cli status [OPTIONS]"},
      {{"locate", "request", "-h"}, "Usage: corvane-cli locate request [OPTIONS] SYMBOL QUANTITY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<int>(r.outcome));
    EXPECT_EQ(std::get<int>(r.outcome), 0);
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, HasSubstr(c.usage_line));
  }
  // The program's options are listed once, in the program's help; each
  // command's help points there.
  const std::string top = parse({"--help"}).out;
  for (const char* option :
       {"--config", "--broker", "--account", "--json", "--quiet", "--timeout", "--client-id",
        "--no-session"}) {
    SCOPED_TRACE(option);
    // The first and last positions are equal when the text occurs exactly once, but also when it
    // is missing, since both are then npos. The next check rules that out. An option name quoted
    // in another option's description would count as a second occurrence and fail here.
    EXPECT_EQ(top.find(option), top.rfind(option));
    EXPECT_NE(top.find(option), std::string::npos);
  }
  const std::string status = parse({"help", "status"}).out;
  // The description of --config stands for all the long descriptions: it belongs to the program's
  // help and must not be repeated under a command, which gets the short list checked next.
  EXPECT_THAT(status, ::testing::Not(HasSubstr("Path to the configuration file")));
  EXPECT_THAT(status,
              HasSubstr("The program's options work here too, before or after the "
                        "command:\n  -c, -b, -a, --json, -q, --timeout, --client-id, --color, "
                        "--no-session (see 'corvane-cli help')\n"));
  EXPECT_THAT(parse({"help", "orders"}).out, HasSubstr("whatever their status"));

  // No command at all still shows the whole help, as an error.
  auto bare = parse({});
  EXPECT_EQ(std::get<int>(bare.outcome), 2);
  EXPECT_THAT(bare.err,
              StartsWith("Corvane Trader CLI\nUsage: corvane-cli [OPTIONS] [SUBCOMMAND]"));
}

// Accepted text is plain decimal seconds with digits on both sides of any point; signs, exponents,
// spaces, units and decimal commas are refused.
TEST(UsageChecksTest, TimeoutsAreSecondsAboveZero) {
  struct Case {
    const char* text;
    std::optional<std::chrono::milliseconds> wait;  // nullopt: refused
  };
  // The limits sit in neighbouring rows: 0.001 is the smallest step at 1ms while 0.0004 is
  // refused, and 86400, a full day, passes while 86400.5 does not. A leading zero is allowed
  // before a point, as in 0.5, but not in 007.
  const Case cases[] = {
      {"45", 45s},        {"2.5", 2500ms}, {"0.001", 1ms}, {"86400", 86400s}, {"0.5", 500ms},
      {"10.25", 10250ms}, {"007", {}},     {"0.0004", {}}, {"0", {}},         {"86400.5", {}},
      {"-1", {}},         {"+1", {}},      {"1e3", {}},    {"inf", {}},       {"nan", {}},
      {".5", {}},         {"5.", {}},      {"", {}},       {" 5", {}},        {"5s", {}},
      {"1,5", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_timeout(c.text);
    if (c.wait) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(*parsed, *c.wait);
    } else {
      ASSERT_FALSE(parsed);
      // Only the quoted input is required in the message, not its wording. For the empty string
      // the check looks for a pair of quotes with nothing between them.
      EXPECT_THAT(parsed.error(), HasSubstr(std::string("'") + c.text + "'"));
    }
  }
}

// Both ends of the range are included, 0 and 2147483647, the largest 32-bit signed value. One more
// is refused, and so is a twenty-digit number, which must not wrap round into range. Leading
// zeros, signs and hexadecimal are refused too.
TEST(UsageChecksTest, ClientIdsAreWholeNumbersInTheApisRange) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> id;
  };
  const Case cases[] = {
      {"0", 0},           {"1", 1},     {"2147483647", 2147483647},
      {"2147483648", {}}, {"-1", {}},   {"+1", {}},
      {"01", {}},         {"0x10", {}}, {"1.0", {}},
      {"", {}},           {" 1", {}},   {"99999999999999999999", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_client_id(c.text);
    if (c.id) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(*parsed, *c.id);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(),
                std::string("must be a whole number from 0 to 2147483647, got '") + c.text + "'");
    }
  }
}

// A whole number followed by s, m or h, from above zero up to 168h, which is seven days. A bare 90
// is refused because its unit would be a guess, and so are fractions, days and leading zeros.
TEST(UsageChecksTest, IdleTimesTakeTheirUnit) {
  struct Case {
    const char* text;
    std::optional<std::chrono::seconds> idle;
  };
  const Case cases[] = {
      {"90s", std::chrono::seconds(90)}, {"10m", std::chrono::minutes(10)},
      {"1h", std::chrono::hours(1)},     {"168h", std::chrono::hours(168)},
      {"169h", {}},                      {"0s", {}},
      {"90", {}},                        {"1.5h", {}},
      {"-1m", {}},                       {"s", {}},
      {"1d", {}},                        {"010m", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_idle(c.text);
    if (c.idle) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(*parsed, *c.idle);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_THAT(parsed.error(), HasSubstr(std::string("'") + c.text + "'"));
    }
  }
}

// The session's commands, and --no-session where the other program options go.
TEST(GrammarTest, SessionCommandsAndNoSession) {
  // std::get throws if parsing failed, which fails the test without a separate check. The result
  // is kept by value in start, since the references below point into it and the temporary returned
  // by parse is gone after this line.
  auto start = std::get<Cli>(parse({"session", "start", "--idle", "90s", "--foreground"}).outcome);
  const auto& s = std::get<cmd::SessionStart>(std::get<cmd::Session>(start.command).command);
  EXPECT_EQ(s.idle, std::chrono::seconds(90));
  EXPECT_TRUE(s.foreground);
  // Without --idle the session gets thirty minutes.
  auto plain = std::get<Cli>(parse({"session", "start"}).outcome);
  EXPECT_EQ(std::get<cmd::SessionStart>(std::get<cmd::Session>(plain.command).command).idle,
            std::chrono::minutes(30));
  EXPECT_TRUE(std::holds_alternative<cmd::SessionStop>(
      std::get<cmd::Session>(std::get<Cli>(parse({"session", "stop"}).outcome).command).command));
  // The group word alone is an error, and so is an idle time with no unit: the rules of parse_idle
  // apply on the command line as well.
  EXPECT_EQ(std::get<int>(parse({"session"}).outcome), 2);
  EXPECT_EQ(std::get<int>(parse({"session", "start", "--idle", "5"}).outcome), 2);

  EXPECT_FALSE(std::get<Cli>(parse({"status"}).outcome).no_session);
  EXPECT_TRUE(std::get<Cli>(parse({"--no-session", "status"}).outcome).no_session);
  EXPECT_TRUE(std::get<Cli>(parse({"status", "--no-session"}).outcome).no_session);
}

// Letter case is folded but nothing else is: the result is the lower-case name, while "jsonl", an
// inner space and the empty string are refused.
TEST(UsageChecksTest, OutputFormsInAnyLetterCase) {
  struct Case {
    const char* text;
    std::optional<std::string> form;
  };
  const Case cases[] = {
      {"table", "table"}, {"CSV", "csv"}, {"Json", "json"}, {"TABLE", "table"},
      {"xml", {}},        {"", {}},       {"jsonl", {}},    {"c sv", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_output_form(c.text);
    if (c.form) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(*parsed, *c.form);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), std::string("must be table, csv or json, got '") + c.text + "'");
    }
  }
  // nullopt means there is no conflict. Only --json with a different explicit form yields a value:
  // no --output at all is fine, json twice agrees, and csv without --json is an ordinary request.
  EXPECT_EQ(json_output_conflict(true, std::nullopt), std::nullopt);
  EXPECT_EQ(json_output_conflict(true, "json"), std::nullopt);
  EXPECT_EQ(json_output_conflict(false, "csv"), std::nullopt);
  EXPECT_NE(json_output_conflict(true, "csv"), std::nullopt);
}

// The completions know the program's options after every command, except
// where a command's own option of the same name stands in.
TEST(GrammarTest, TheTreeCarriesTheProgramsOptionsToEveryCommand) {
  const CommandSpec top = command_tree();
  // Returns a pointer into spec.options, or null when no option carries the name, so it is valid
  // only while that tree is alive. Every spelling in names is searched, so an option is found by
  // its long or short form.
  auto find_option = [](const CommandSpec& spec, const std::string& name) -> const OptionSpec* {
    for (const auto& o : spec.options) {
      if (std::ranges::find(o.names, name) != o.names.end())
        return &o;
    }
    return nullptr;
  };
  // Held in a std::function so that the lambda can call itself for nested commands; a lambda
  // stored in auto could not name itself. It returns nothing, which the ASSERT macros need.
  std::function<void(const CommandSpec&)> check = [&](const CommandSpec& spec) {
    SCOPED_TRACE(spec.name);
    for (const char* name :
         {"--config", "--broker", "--account", "--json", "--quiet", "--timeout", "--client-id",
        "--no-session"}) {
      const OptionSpec* o = find_option(spec, name);
      // A failed ASSERT leaves only this call of the lambda, not the whole test. That keeps the
      // null pointer from being read below, while the sibling commands are still checked.
      ASSERT_NE(o, nullptr) << name;
      // The global flag marks an option inherited from the program. The one exception is --account
      // on order-history, where the command's own option is found and must not be marked.
      EXPECT_EQ(o->global, spec.name != "order-history" || std::string(name) != "--account");
    }
    EXPECT_EQ(find_option(spec, "--version"), nullptr);
    // Counted over all options and all their names, so a command that both inherits --help and
    // adds its own would give 2 and fail.
    int helps = 0;
    for (const auto& o : spec.options)
      helps += std::ranges::count(o.names, "--help");
    EXPECT_EQ(helps, 1);
    for (const auto& sub : spec.subcommands)
      check(sub);
  };
  for (const auto& sub : top.subcommands)
    check(sub);
  // At the top of the tree the options are the program's own, not inherited, so the flag is false
  // there. This is why the walk above starts at the subcommands and not at top itself.
  EXPECT_TRUE(find_option(top, "--timeout")->takes_value);
  EXPECT_FALSE(find_option(top, "--timeout")->global);
}

}  // namespace
}  // namespace corvane::cli

namespace corvane::cli {
namespace {

// The same word must land in the right place whichever side of login it is on: --json goes to the
// program's output settings, while the user name and the two login flags go to the command. A
// missing user name stays nullopt instead of becoming an empty string.
TEST(GrammarTest, LoginTakesItsOwnOptionsAndTheProgramsToo) {
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> username;
    bool password_stdin, no_verify, json;
  } cases[] = {
      {{"login"}, std::nullopt, false, false, false},
      {{"login", "--username", "alice", "--password-stdin"}, "alice", true, false, false},
      {{"--json", "login", "--no-verify", "--username=bob"}, "bob", false, true, true},
      {{"login", "--password-stdin", "--json"}, std::nullopt, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<Cli>(r.outcome)) << r.err;
    const Cli& cli = std::get<Cli>(r.outcome);
    const auto& login = std::get<cmd::Login>(cli.command);
    EXPECT_EQ(login.username, c.username);
    EXPECT_EQ(login.password_stdin, c.password_stdin);
    EXPECT_EQ(login.no_verify, c.no_verify);
    EXPECT_EQ(cli.output.json, c.json);
  }
  EXPECT_TRUE(std::holds_alternative<cmd::Logout>(std::get<Cli>(parse({"logout"}).outcome).command));
  // The first two errors end with a line break, which fixes their whole first line. The other two
  // stop after the option name, leaving room for a suggestion to follow. --password is refused and
  // not taken as a short form of --password-stdin.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } refused[] = {
      {{"login", "--username"}, "error: --username needs a value\n"},
      {{"login", "--username", ""}, "error: --username: must not be empty\n"},
      {{"login", "--password"}, "error: unknown option '--password'"},
      {{"logout", "--username", "x"}, "error: unknown option '--username'"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<int>(r.outcome));
    EXPECT_EQ(std::get<int>(r.outcome), 2);
    EXPECT_THAT(r.err, StartsWith(c.error));
  }
}

}  // namespace
}  // namespace corvane::cli

namespace corvane::cli {
namespace {

// The order commands: the prices choose the type, the flags the gate, and
// every value that could send a wrong order is refused before anything runs.
TEST(GrammarTest, OrderCommandsAndTheirGate) {
  // Each order command is read through two variants, the group and then the command inside it. The
  // side comes from the word buy or sell, not from an option, and the symbol is kept as typed.
  auto buy = std::get<Cli>(parse({"order", "buy", "aapl", "100", "--limit", "181.5", "--tif",
                                  "GTC", "--execute", "--wait", "2.5"})
                               .outcome);
  const auto& place = std::get<cmd::PlaceOrder>(std::get<cmd::Order>(buy.command).command);
  EXPECT_EQ(place.side, "BUY");
  EXPECT_EQ(place.symbol, "aapl");
  EXPECT_EQ(place.quantity, 100.0);
  EXPECT_EQ(place.limit, 181.5);
  // Only --limit was given, so the stop price must be absent rather than zero; the two optional
  // prices are what tells the order types apart.
  EXPECT_EQ(place.stop, std::nullopt);
  EXPECT_EQ(place.time_in_force, "GTC");
  EXPECT_EQ(place.gate.send, cmd::SendChoice::Execute);
  EXPECT_EQ(place.gate.wait, 2500ms);

  // Shows the defaults: time in force is DAY and the wait is 10 seconds. Half a share is a valid
  // quantity here, unlike for short.
  auto sell = std::get<Cli>(parse({"order", "sell", "AAPL", "0.5", "--dry-run"}).outcome);
  const auto& s = std::get<cmd::PlaceOrder>(std::get<cmd::Order>(sell.command).command);
  EXPECT_EQ(s.side, "SELL");
  EXPECT_EQ(s.time_in_force, "DAY");
  EXPECT_EQ(s.gate.send, cmd::SendChoice::DryRun);
  EXPECT_EQ(s.gate.wait, 10000ms);

  auto close = std::get<Cli>(parse({"position", "close", "AAPL", "--qty", "40"}).outcome);
  const auto& c = std::get<cmd::Position>(close.command).command;
  EXPECT_EQ(c.quantity, 40.0);
  // With neither --dry-run nor --execute the choice is Ask, so a plain command line never counts
  // as consent to send.
  EXPECT_EQ(c.gate.send, cmd::SendChoice::Ask);

  auto sale = std::get<Cli>(parse({"short", "GME", "100", "--locate-max-rate", "0.05", "-d",
                                   "LOC-A", "--allow-duplicate", "--execute"})
                                .outcome);
  const auto& sh = std::get<cmd::Short>(sale.command);
  // The short quantity is a whole number, and "1.5" is among the refused lines below. The locate
  // rate may be a fraction but must be above zero.
  EXPECT_EQ(sh.quantity, 100);
  EXPECT_EQ(sh.locate_max_rate, 0.05);
  EXPECT_EQ(sh.destination, "LOC-A");
  EXPECT_TRUE(sh.gate.allow_duplicate);

  auto cancel = std::get<Cli>(parse({"order", "cancel", "7340001"}).outcome);
  EXPECT_EQ(std::get<cmd::CancelOrder>(std::get<cmd::Order>(cancel.command).command).order_id,
            "7340001");

  struct Refused {
    std::vector<std::string> args;
    std::string first_line;
  };
  // Zero, negative and nan values are refused for quantities and prices alike, and a value
  // starting with a minus is still read as the option's value, not as another option. The --wait
  // row stops after the option name, so the rest of its wording is left to the timeout checks.
  const Refused refused[] = {
      {{"order", "buy", "AAPL", "0"}, "error: QTY: must be a positive number, got '0'"},
      {{"order", "buy", "AAPL", "-5"}, "error: QTY: must be a positive number, got '-5'"},
      {{"order", "buy", "AAPL", "10", "--limit", "0"},
       "error: --limit: must be a positive number, got '0'"},
      {{"order", "buy", "AAPL", "10", "--stop", "nan"},
       "error: --stop: must be a positive number, got 'nan'"},
      {{"order", "buy", "AAPL", "10", "--dry-run", "--execute"},
       "error: --dry-run excludes --execute"},
      {{"order", "sell", "AAPL", "10", "--tif", "gtd"},
       "error: --tif: gtd not in {day,gtc,ioc}"},
      {{"order", "buy", "AAPL", "10", "--wait", "0"}, "error: --wait: "},
      {{"short", "GME", "1.5"}, "error: QTY: must be a whole number in plain decimal digits"},
      {{"short", "GME", "100", "--locate-max-rate", "-1"},
       "error: --locate-max-rate: must be a positive number, got '-1'"},
      {{"order"}, "error: order needs a command: buy, sell, cancel"},
      {{"position"}, "error: position needs a command: close"},
  };
  for (const Refused& r : refused) {
    // The trace shows at most two words; the size test is needed because {"order"} and
    // {"position"} have only one.
    SCOPED_TRACE(r.args[0] + " " + (r.args.size() > 1 ? r.args[1] : ""));
    auto parsed = parse(r.args);
    ASSERT_TRUE(std::holds_alternative<int>(parsed.outcome));
    EXPECT_EQ(std::get<int>(parsed.outcome), 2);
    EXPECT_THAT(parsed.err, StartsWith(r.first_line));
  }
}

}  // namespace
}  // namespace corvane::cli
