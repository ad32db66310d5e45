// The corvane-sim executable itself: first line, two at once, signals.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/sim/client.h"

extern char** environ;

namespace corvane::sim::test {
namespace {

#ifdef CORVANE_SIM_BINARY

// A running corvane-sim with its standard output on a pipe.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    args.insert(args.begin(), CORVANE_SIM_BINARY);
    int fds[2];
    if (pipe(fds) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~SimProcess() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
      close(out_);
  }

  // The first line of standard output, waiting at most 10 s.
  std::string first_line() {
    std::string line;
    char c = 0;
    pollfd p{out_, POLLIN, 0};
    while (poll(&p, 1, 10'000) > 0 && read(out_, &c, 1) == 1 && c != '\n')
      line += c;
    return line;
  }

  // Exit status, or 128 + signal; -1 when it did not end within 10 s.
  int wait_exit() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10'000);
    }
    return -1;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

TEST(SimProcess, TwoInstancesOnTheirOwnPortsEndCleanlyOnSignals) {
  SimProcess a({"--scenario", CORVANE_SIM_DEMO_SCENARIO});
  SimProcess b({"--scenario", CORVANE_SIM_DEMO_SCENARIO, "--listen", "127.0.0.1:0"});
  const auto url_a = a.first_line();
  const auto url_b = b.first_line();
  ASSERT_THAT(url_a, ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+"));
  ASSERT_THAT(url_b, ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+"));
  EXPECT_NE(url_a, url_b);
  EXPECT_EQ(http(url_a, "GET", "/", {}).status, 200);
  EXPECT_EQ(http(url_b, "GET", "/", {}).status, 200);

  kill(a.pid(), SIGTERM);
  kill(b.pid(), SIGINT);
  EXPECT_EQ(a.wait_exit(), 0);
  EXPECT_EQ(b.wait_exit(), 0);
}

TEST(SimProcess, TlsWritesTheCaAndRefusesNonLoopbackAddresses) {
  char dir_template[] = "/tmp/corvane-sim-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string ca_file = std::string(dir_template) + "/ca.pem";
  const std::string record_file = std::string(dir_template) + "/record.jsonl";
  {
    SimProcess tls({"--scenario", CORVANE_SIM_DEMO_SCENARIO, "--tls", "--ca-out", ca_file,
                    "--record", record_file});
    const auto url = tls.first_line();
    ASSERT_THAT(url, ::testing::StartsWith("https://127.0.0.1:"));
    std::string ca;
    if (FILE* f = std::fopen(ca_file.c_str(), "r")) {
      char buf[4096];
      std::size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        ca.append(buf, n);
      std::fclose(f);
    }
    EXPECT_EQ(http(url, "GET", "/", {{"X-Probe", "1"}}, {}, ca).status, 200);
    kill(tls.pid(), SIGTERM);
    EXPECT_EQ(tls.wait_exit(), 0);
  }
  std::string record;
  if (FILE* f = std::fopen(record_file.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
      record.append(buf, n);
    std::fclose(f);
  }
  EXPECT_THAT(record, ::testing::HasSubstr(R"(["X-Probe","1"])"));
  std::remove(ca_file.c_str());
  std::remove(record_file.c_str());
  rmdir(dir_template);

  for (const char* listen : {"0.0.0.0:0", "192.0.2.1:8080", "127.0.0.1:99999"}) {
    SCOPED_TRACE(listen);
    SimProcess refused({"--scenario", CORVANE_SIM_DEMO_SCENARIO, "--listen", listen});
    EXPECT_EQ(refused.first_line(), "");
    EXPECT_EQ(refused.wait_exit(), 1);
  }
}

#endif

}  // namespace
}  // namespace corvane::sim::test
