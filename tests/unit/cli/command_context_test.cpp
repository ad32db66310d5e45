// Commands run side by side in one process: each keeps its own streams,
// output options, debug switch and diagnostics.
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/command_context.h"
#include "cli/dispatch.h"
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

}  // namespace
}  // namespace corvane::cli
