// The command line's scripting options and what they switch: limits as
// parsed values, the grammar as data for the completions, the quiet sink.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/completions.h"
#include "cli/dispatch.h"
#include "cli/grammar.h"
#include "core/model/diagnostics.h"
#include "tests/support/capture.h"
#include "tests/unit/cli/scripted_broker.h"

namespace corvane::cli {
namespace {

using ::testing::HasSubstr;

// Runs the command-line parser, the grammar tree and the command context in-process and checks
// what a script relies on. `parse` puts the program name in front of the arguments; its outcome
// holds either a Cli or an int exit code, so the tests ask for the alternative they expect. The
// grammar test walks the tree from command_tree() with `find` and `option`, then feeds offered
// values back to the parsers. The two quiet tests build a CommandContext over string streams and
// compare the exact text that arrives.
ParseOutcome parse(std::vector<std::string> args, std::string* err_text = nullptr) {
  args.insert(args.begin(), "corvane-cli");
  std::vector<const char*> argv;
  // The pointers borrow from the strings in `args`, so the program name has to be inserted before
  // this loop: a later insert could move the strings and leave the pointers dangling.
  for (const auto& a : args)
    argv.push_back(a.c_str());
  std::ostringstream out, err;
  auto outcome = parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
  if (err_text)
    *err_text = err.str();
  return outcome;
}

TEST(ScriptingOptionsTest, GlobalSwitchesAndLimitsReachTheParsedCommand) {
  auto parsed = parse({"-q", "--json", "locate", "request", "gme", "10", "--accept-max-rate",
                       "0.05", "--accept-max-cost", "1e2"});
  ASSERT_TRUE(std::holds_alternative<Cli>(parsed));
  const Cli& cli = std::get<Cli>(parsed);
  EXPECT_TRUE(cli.output.quiet);
  EXPECT_TRUE(cli.output.json);
  // The command is a variant inside a variant: Locate first, then Request. std::get throws on the
  // wrong alternative, so a misread command fails the test here.
  const auto& request = std::get<cmd::Request>(std::get<cmd::Locate>(cli.command).command);
  EXPECT_EQ(request.accept_max_rate, 0.05);
  // The limit was typed as "1e2", so exponent notation has to be read as a number: 100.
  EXPECT_EQ(request.accept_max_cost, 100.0);

  // Without them nothing is set: the plain request keeps its old behaviour.
  auto plain = std::get<Cli>(parse({"locate", "request", "gme", "10"}));
  EXPECT_FALSE(plain.output.quiet);
  EXPECT_FALSE(plain.output.json);
  const auto& bare = std::get<cmd::Request>(std::get<cmd::Locate>(plain.command).command);
  EXPECT_FALSE(bare.accept_max_rate.has_value());
  EXPECT_FALSE(bare.accept_max_cost.has_value());

  // After the command too, as everywhere else.
  auto after = std::get<Cli>(parse({"status", "--json", "-q"}));
  EXPECT_TRUE(after.output.json);
  EXPECT_TRUE(after.output.quiet);
}

TEST(ScriptingOptionsTest, LimitsMustBeFinitePositiveNumbers) {
  // "-0" compares equal to zero, "1.5x" starts as a valid number but has text left over, and
  // "1e999" is too large for a double.
  for (const char* value : {"0", "-0", "-0.01", "abc", "1.5x", "nan", "inf", "1e999", ""}) {
    SCOPED_TRACE(value);
    std::string err;
    // A refused value gives the int alternative, exit code 2, and the message must name the option
    // at fault.
    EXPECT_EQ(
        std::get<int>(parse({"locate", "request", "A", "1", "--accept-max-cost", value}, &err)), 2);
    EXPECT_THAT(err, HasSubstr("--accept-max-cost"));
  }
  for (const char* value : {"0.0001", "5", "1e-3"}) {
    SCOPED_TRACE(value);
    EXPECT_TRUE(std::holds_alternative<Cli>(
        parse({"locate", "request", "A", "1", "--accept-max-rate", value})));
  }
}

// Looks at direct subcommands only, so a nested command takes one call per level, as with "locate"
// and then "request". The result points into `spec` and is valid only while that tree lives; null
// means no match.
const CommandSpec* find(const CommandSpec& spec, const std::string& name) {
  for (const auto& sub : spec.subcommands) {
    if (sub.name == name)
      return &sub;
  }
  return nullptr;
}

// An option can carry several names, and a match on any of them will do. Names are compared whole,
// dashes included.
const OptionSpec* option(const CommandSpec& spec, const std::string& name) {
  for (const auto& o : spec.options) {
    for (const auto& n : o.names) {
      if (n == name)
        return &o;
    }
  }
  return nullptr;
}

// What the completions are made of: every value the tree offers must be
// one the program accepts, and the options that take values say so.
TEST(ScriptingOptionsTest, TheGrammarTreeOffersOnlyAcceptedValues) {
  // Held by value for the whole test, because the pointers found below point into it.
  const CommandSpec top = command_tree();
  EXPECT_EQ(top.name, "corvane-cli");
  const OptionSpec* broker = option(top, "--broker");
  ASSERT_NE(broker, nullptr);
  EXPECT_TRUE(broker->takes_value);
  // With an empty list the loop below would pass without checking anything.
  ASSERT_FALSE(broker->values.empty());
  for (const auto& name : broker->values)
    EXPECT_TRUE(parse_broker_type(name).has_value()) << name;
  ASSERT_NE(option(top, "--json"), nullptr);
  EXPECT_FALSE(option(top, "--json")->takes_value);
  EXPECT_TRUE(option(top, "--config")->is_path);

  const CommandSpec* history = find(top, "order-history");
  ASSERT_NE(history, nullptr);
  EXPECT_THAT(option(*history, "-o")->values, ::testing::ElementsAre("table", "csv", "json"));

  const CommandSpec* locate = find(top, "locate");
  ASSERT_NE(locate, nullptr);
  const CommandSpec* request = find(*locate, "request");
  ASSERT_NE(request, nullptr);
  EXPECT_TRUE(option(*request, "--accept-max-rate")->takes_value);
  ASSERT_NE(option(*request, "--accept-partial"), nullptr);
  EXPECT_FALSE(option(*request, "--accept-partial")->takes_value);
  EXPECT_EQ(request->positionals.size(), 2u);

  // Each shell offered parses and has a script.
  const CommandSpec* completions = find(top, "completions");
  ASSERT_NE(completions, nullptr);
  ASSERT_EQ(completions->positionals.size(), 1u);
  for (const auto& shell : completions->positionals[0].values) {
    SCOPED_TRACE(shell);
    EXPECT_TRUE(std::holds_alternative<Cli>(parse({"completions", shell})));
    EXPECT_TRUE(completion_script(top, shell).has_value());
  }
  EXPECT_FALSE(completion_script(top, "tcsh").has_value());
}

// A quiet command drops progress (its own and the back ends') and debug
// lines, even with the debug switch on, and keeps problems.
TEST(ScriptingOptionsTest, QuietContextKeepsOnlyProblems) {
  auto shown = std::make_shared<test::CapturedErrors>();
  std::ostringstream out, err;
  OutputOptions quiet;
  quiet.quiet = true;
  const CommandContext context(out, err, quiet, /*debug=*/true, shown);
  // The context still reports the debug switch as given, while its diagnostics have debug output
  // turned off.
  EXPECT_TRUE(context.debug());
  EXPECT_FALSE(context.diagnostics()->debug_on());
  context.diagnostics()->debug(Log::State, "detail {}\n", 1);
  context.diagnostics()->progress(Log::Connect, "progress\n");
  context.diagnostics()->problem(Log::Ibkr, "warning: {}\n", "kept");
  context.progress() << "Connecting...\n";
  context.err() << "error\n";
  // Problems go to the captured sink with their source as a prefix, and context.err() goes to the
  // plain stream, so the two are compared separately.
  EXPECT_EQ(shown->text(), "[ibkr] warning: kept\n");
  EXPECT_EQ(err.str(), "error\n");
  EXPECT_EQ(out.str(), "");
}

TEST(ScriptingOptionsTest, QuietRunDropsTheConnectingLineButNotTheFailure) {
  Config config;
  config.broker.base_url = "https://dx.example/";
  std::ostringstream out, err;
  // Stands in for the network: it fails every attempt with the same login error, which makes the
  // failure path repeatable.
  const Connector refuse = [](const Config&, DiagnosticsPtr) -> Result<ConnectResult> {
    return std::unexpected(BrokerError::login("bad password"));
  };
  OutputOptions quiet;
  quiet.quiet = true;
  const CommandContext context(out, err, quiet, false, nullptr);
  EXPECT_EQ(connect_and_run(config, BrokerType::Dxtrade, cmd::Status{}, refuse, context), 1);
  // An exact comparison, so a stray connecting line would fail it. BrokerError::login adds "login
  // failed: " to the reason, and the run puts "Connection failed: " in front.
  EXPECT_EQ(err.str(), "Connection failed: login failed: bad password\n");
}

}  // namespace
}  // namespace corvane::cli
