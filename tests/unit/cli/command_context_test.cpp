// Commands run side by side in one process: each keeps its own streams,
// output options, debug switch and diagnostics.
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/command_context.h"
#include "cli/dispatch.h"
#include "cli/error_document.h"
#include "core/model/diagnostics.h"
#include "tests/support/capture.h"
#include "tests/unit/cli/scripted_broker.h"

namespace corvane::cli {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::string diagnostics;
};

// A back end as the front end sees it: it reports through the diagnostics
// it was handed, from the calling thread and from a thread of its own, and
// builds its snapshot through the real state store, whose debug lines go
// there too.
Result<ConnectResult> chatty_connect(const Config&, DiagnosticsPtr diag) {
  diag->progress(Log::Connect, "connecting\n");
  diag->debug(Log::Connect, "detail {}\n", 42);
  Account account;
  account.id = "ACC1";
  account.accountCode = "C1";
  account.paperMoney = true;
  ConnectResult result;
  result.state.apply_event(event::Accounts{{account}, account}, *diag);
  std::thread worker([diag] {
    for (int i = 0; i < 3; ++i)
      diag->progress(Log::Ws, "worker line {}\n", i);
    diag->problem(Log::Ws, "worker problem\n");
  });
  worker.join();
  result.broker = std::make_shared<test::ScriptedBroker>();
  return result;
}

struct CommandCase {
  const char* name;
  OutputOptions output;
  bool debug;
  Command command;
};

Outcome run_one(const CommandCase& setup) {
  auto sink = std::make_shared<test::CapturedErrors>();
  std::ostringstream out, err;
  const CommandContext context(out, err, setup.output, setup.debug, sink);
  Config config;
  config.broker.base_url = "https://dx.example";
  Outcome outcome;
  outcome.status =
      connect_and_run(config, BrokerType::Dxtrade, setup.command, chatty_connect, context);
  outcome.out = out.str();
  outcome.err = err.str();
  outcome.diagnostics = sink->text();
  return outcome;
}

TEST(CommandContextTest, CommandsRunAtOnceGetTheBytesTheyGetAlone) {
  const CommandCase setups[] = {
      {"json", OutputOptions{true, false}, false, cmd::Status{}},
      {"quiet", OutputOptions{false, true}, false, cmd::Accounts{}},
      {"debug", OutputOptions{}, true, cmd::Status{}},
  };
  std::vector<Outcome> alone;
  for (const CommandCase& s : setups)
    alone.push_back(run_one(s));

  // Each alone shows what its own options ask for.
  EXPECT_TRUE(alone[0].out.starts_with("{")) << alone[0].out;
  EXPECT_EQ(alone[0].diagnostics,
            "[connect] connecting\n[ws] worker line 0\n[ws] worker line 1\n[ws] worker line 2\n"
            "[ws] worker problem\n");
  EXPECT_EQ(alone[1].out, "=== Accounts ===\n  ACC1 (C1) - Paper  *\n");
  EXPECT_EQ(alone[1].err, "") << "quiet drops the connecting line";
  EXPECT_EQ(alone[1].diagnostics, "[ws] worker problem\n");
  EXPECT_TRUE(alone[2].out.starts_with("=== Account Status ===\n")) << alone[2].out;
  EXPECT_EQ(alone[2].err, "Connecting to https://dx.example (Dxtrade)...\n");
  EXPECT_TRUE(alone[2].diagnostics.starts_with(
      "[connect] connecting\n[connect] detail 42\n[state] ACCOUNTS: old_current=None "
      "new_current=Some(\"ACC1\") available=1\n"))
      << alone[2].diagnostics;

  constexpr int kRounds = 40;
  std::vector<std::vector<Outcome>> together(std::size(setups));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(setups); ++i) {
    threads.emplace_back([&setups, &together, i] {
      for (int round = 0; round < kRounds; ++round)
        together[i].push_back(run_one(setups[i]));
    });
  }
  for (std::thread& t : threads)
    t.join();

  for (std::size_t i = 0; i < std::size(setups); ++i) {
    SCOPED_TRACE(setups[i].name);
    ASSERT_EQ(together[i].size(), static_cast<std::size_t>(kRounds));
    for (const Outcome& o : together[i]) {
      EXPECT_EQ(o.status, alone[i].status);
      EXPECT_EQ(o.out, alone[i].out);
      EXPECT_EQ(o.err, alone[i].err);
      EXPECT_EQ(o.diagnostics, alone[i].diagnostics);
    }
  }
}


TEST(ErrorDocumentTest, OneLineWithTheKindWordAndTheErrorLine) {
  struct Case {
    BrokerError error;
    std::string_view kind;
  };
  const Case cases[] = {
      {BrokerError::config("c"), "config"},
      {BrokerError::login("l"), "login"},
      {BrokerError::http("h"), "http"},
      {BrokerError::websocket("w"), "websocket"},
      {BrokerError::json("j"), "json"},
      {BrokerError::io("i"), "io"},
      {BrokerError::live_account_guard("A", false), "live_account_guard"},
      {BrokerError::connection("refused"), "connection"},
      {BrokerError::not_found("n"), "not_found"},
      {BrokerError::rejected("r"), "rejected"},
      {BrokerError::unsupported("u"), "unsupported"},
      // Whatever its kind, a request that may have taken effect says so.
      {BrokerError::outcome_unknown("lost"), "outcome_unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.to_string());
    EXPECT_EQ(error_kind_word(c.error), c.kind);
  }
  // The line feed of the error line goes; inner ones and controls are
  // escaped, so the document stays one line.
  EXPECT_EQ(error_document("rejected", "Locate 5 failed: \"no\" \\ \x1B[2J\nsecond\n"),
            "{\"schema_version\":1,\"error\":{\"kind\":\"rejected\",\"message\":\"Locate 5 failed: "
            "\\\"no\\\" \\\\ \\u001b[2J\\nsecond\"}}\n");
}

Result<ConnectResult> refused(const Config&, DiagnosticsPtr) {
  return std::unexpected(BrokerError::connection("refused"));
}

// A sink that keeps how each problem line was meant to be shown.
class TintSink final : public ErrorSink {
 public:
  void write(std::string_view text) override { seen += "plain:" + std::string(text); }
  void write_problem(std::string_view text) override {
    seen += "problem:" + std::string(text);
  }
  void write_tinted(std::string_view text, Tint tint) override {
    seen += (tint == Tint::Error ? "red:" : "yellow:") + std::string(text);
  }
  std::string seen;
};

// Under --json a failing command prints exactly one document: the error
// document when it has none of its own, else nothing more. Without --json,
// or when the command succeeds, nothing is added.
TEST(CommandContextTest, FailureEndsInOneErrorDocumentUnderJson) {
  Config config;
  config.broker.base_url = "https://dx.example";
  struct Case {
    const char* name;
    bool json;
    Connector connect;
    int status;
    std::string out;
  };
  const std::string refused_doc =
      "{\"schema_version\":1,\"error\":{\"kind\":\"connection\",\"message\":\"Connection "
      "failed: connection error: refused\"}}\n";
  const Case cases[] = {
      {"json, refused", true, refused, 1, refused_doc},
      {"text, refused", false, refused, 1, ""},
      {"json, connected", true, chatty_connect, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out, err;
    OutputOptions output;
    output.json = c.json;
    output.quiet = true;
    const CommandContext context(out, err, output, false, nullptr);
    const int status =
        context.finish(connect_and_run(config, BrokerType::Dxtrade, cmd::Positions{}, c.connect,
                                       context));
    EXPECT_EQ(status, c.status);
    if (c.status != 0) {
      EXPECT_EQ(out.str(), c.out);
      EXPECT_EQ(err.str(), "Connection failed: connection error: refused\n");
    } else {
      // The view's own document, and no second one.
      const std::string text = out.str();
      EXPECT_EQ(std::count(text.begin(), text.end(), '{'), 1) << text;
      EXPECT_EQ(text.find("\"error\""), std::string::npos);
    }
  }

  // The first failure is the one the document names; a view document
  // written before the end carries the failure instead of a second document.
  std::ostringstream out, err;
  const CommandContext context(out, err, OutputOptions{true, false}, false, nullptr);
  context.fail("usage", "Quantity must be a positive number.\n");
  context.fail(BrokerError::http("later"), "Request failed: HTTP error: later\n");
  EXPECT_EQ(context.finish(1), 1);
  EXPECT_EQ(out.str(),
            "{\"schema_version\":1,\"error\":{\"kind\":\"usage\",\"message\":\"Quantity must be "
            "a positive number.\"}}\n");
  EXPECT_EQ(err.str(), "Quantity must be a positive number.\nRequest failed: HTTP error: later\n");
  context.finish(1);
  const std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "printed once";
}

// Errors and warnings are marked as such at the source; with colour on the
// sink gets them with their tint, with colour off the error stream gets
// them as they are.
TEST(CommandContextTest, ColourSwitchDecidesHowProblemLinesTravel) {
  for (const bool colour : {true, false}) {
    SCOPED_TRACE(colour);
    auto sink = std::make_shared<TintSink>();
    std::ostringstream out, err;
    const CommandContext context(out, err, OutputOptions{}, false, sink, colour);
    context.progress() << "Connecting...\n";
    context.warn("Warning: plain http\n");
    context.report_error("Symbol search failed for 'X': HTTP error: down\n");
    context.fail("failed", "No short locate destinations available. Cannot submit request.\n");
    context.diagnostics()->problem(Log::Ws, "Stream error (closing): gone\n");
    if (colour) {
      EXPECT_EQ(err.str(), "Connecting...\n");
      EXPECT_EQ(sink->seen,
                "yellow:Warning: plain http\n"
                "red:Symbol search failed for 'X': HTTP error: down\n"
                "red:No short locate destinations available. Cannot submit request.\n"
                "yellow:[ws] Stream error (closing): gone\n");
    } else {
      EXPECT_EQ(err.str(),
                "Connecting...\nWarning: plain http\n"
                "Symbol search failed for 'X': HTTP error: down\n"
                "No short locate destinations available. Cannot submit request.\n");
      EXPECT_EQ(sink->seen, "problem:[ws] Stream error (closing): gone\n");
    }
  }
}

}  // namespace
}  // namespace corvane::cli
