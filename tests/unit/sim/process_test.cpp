// The corvane-sim executable itself: first line, two at once, signals.
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/unit/sim/client.h"

namespace corvane::sim::test {
namespace {

#ifdef CORVANE_SIM_BINARY

using corvane::test::BackgroundProcess;

// A corvane-sim with its standard output on a pipe.
BackgroundProcess sim_process(std::vector<std::string> args) {
  // The program path has to come first, as argv[0].
  args.insert(args.begin(), CORVANE_SIM_BINARY);
  return BackgroundProcess(args);
}

TEST(SimProcess, TwoInstancesOnTheirOwnPortsEndCleanlyOnSignals) {
  auto a = sim_process({"--scenario", CORVANE_SIM_DEMO_SCENARIO});
  // Port 0 lets the system choose a free port, so the second instance cannot collide with the
  // first.
  auto b = sim_process({"--scenario", CORVANE_SIM_DEMO_SCENARIO, "--listen", "127.0.0.1:0"});
  // The first output line is the base URL, which the requests below need to find the port.
  const auto url_a = a.read_line();
  const auto url_b = b.read_line();
  ASSERT_THAT(url_a, ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+"));
  ASSERT_THAT(url_b, ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+"));
  EXPECT_NE(url_a, url_b);
  EXPECT_EQ(http(url_a, "GET", "/", {}).status, 200);
  EXPECT_EQ(http(url_b, "GET", "/", {}).status, 200);

  // One gets SIGTERM and the other SIGINT, since both must lead to exit status 0.
  kill(a.pid(), SIGTERM);
  kill(b.pid(), SIGINT);
  EXPECT_EQ(a.wait_exit(), 0);
  EXPECT_EQ(b.wait_exit(), 0);
}

TEST(SimProcess, TlsWritesTheCaAndRefusesNonLoopbackAddresses) {
  corvane::test::TempDir dir;
  const std::string ca_file = (dir.path() / "ca.pem").string();
  const std::string record_file = (dir.path() / "record.jsonl").string();
  {
    auto tls = sim_process({"--scenario", CORVANE_SIM_DEMO_SCENARIO, "--tls", "--ca-out", ca_file,
                            "--record", record_file});
    const auto url = tls.read_line();
    ASSERT_THAT(url, ::testing::StartsWith("https://127.0.0.1:"));
    // Read after the URL line has arrived: the CA file must be complete by the time the simulator
    // announces itself.
    const std::string ca = corvane::test::read_file(ca_file);
    EXPECT_EQ(http(url, "GET", "/", {{"X-Probe", "1"}}, {}, ca).status, 200);
    kill(tls.pid(), SIGTERM);
    EXPECT_EQ(tls.wait_exit(), 0);
  }
  // Checked after wait_exit, so the record file is no longer being written. The probe header
  // appears as a name and value pair.
  EXPECT_THAT(corvane::test::read_file(record_file), ::testing::HasSubstr(R"(["X-Probe","1"])"));

  // A wildcard address, a non-loopback address and a port above 65535. Each must end with status 1
  // and without printing a URL.
  for (const char* listen : {"0.0.0.0:0", "192.0.2.1:8080", "127.0.0.1:99999"}) {
    SCOPED_TRACE(listen);
    auto refused = sim_process({"--scenario", CORVANE_SIM_DEMO_SCENARIO, "--listen", listen});
    EXPECT_EQ(refused.read_line(), "");
    EXPECT_EQ(refused.wait_exit(), 1);
  }
}

#endif

// A child that outlives its deadline is killed and said to be, instead of
// hanging the suite; one that ends in time is unaffected.
TEST(RunProcess, KillsAChildPastItsDeadline) {
  corvane::test::ProcessOptions options;
  options.deadline = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  // `exec` replaces the shell with sleep, so killing the child leaves no grandchild holding the
  // output pipe open.
  auto hung = corvane::test::run_process({"/bin/sh", "-c", "echo started; exec sleep 60"}, options);
  // The bound lies well above the 300 ms deadline and well below the 60 s sleep, so a slow machine
  // passes but a missed kill does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_TRUE(hung.timed_out);
  // A child ended by a signal is reported the way a shell does it: 128 + 9 = 137.
  EXPECT_EQ(hung.status, 128 + SIGKILL);
  EXPECT_EQ(hung.out, "started\n");
  EXPECT_THAT(hung.err, ::testing::HasSubstr("/bin/sh did not end within 300 ms and was killed"));

  // The same deadline applies, but the child's own status 3 comes through and no kill message is
  // added to its error output.
  auto quick = corvane::test::run_process({"/bin/sh", "-c", "echo done; exit 3"}, options);
  EXPECT_FALSE(quick.timed_out);
  EXPECT_EQ(quick.status, 3);
  EXPECT_EQ(quick.out, "done\n");
  EXPECT_EQ(quick.err, "");
}

}  // namespace
}  // namespace corvane::sim::test
