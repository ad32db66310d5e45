// The warm session through the real binary against one corvane-sim serving
// both back ends: what a command prints through a session is what it prints
// on its own connection, a session serves nobody but its user, and a session
// that is gone leaves commands running on their own.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/dxtrade_fixture.h"

namespace corvane::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class SessionTest : public DxtradeTest {
 protected:
  std::filesystem::path runtime = home.path() / "run";
  std::filesystem::path folder = runtime / "corvane";
  std::unique_ptr<BackgroundProcess> session;

  SessionTest() {
    with_tws_scenario();
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    options.env["XDG_RUNTIME_DIR"] = runtime.string();
    options.env["TZ"] = std::nullopt;
  }

  void TearDown() override {
    session.reset();
    DxtradeTest::TearDown();
  }

  // A session in the foreground, as a child of the test: SIGTERM ends it.
  // Returns its first line ("Session started ...").
  std::string start_session(const std::string& broker, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{CORVANE_CLI_BINARY, "-b", broker, "session", "start",
                                  "--foreground"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    session = std::make_unique<BackgroundProcess>(argv, options);
    return session->read_line();
  }

  ProcessResult run(const std::string& broker, std::vector<std::string> args) const {
    args.insert(args.begin(), {"-b", broker});
    return cli(args);
  }

  std::vector<std::filesystem::path> sockets() const {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      if (entry.path().extension() == ".sock")
        found.push_back(entry.path());
    return found;
  }

  // Polls for a condition the session reaches by itself (an exit), up to a
  // few seconds.
  template <typename Done>
  static bool eventually(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (done())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  }
};

// The clock's part of a command's lines: the time an order history runs to
// is "now", whichever way the command ran. For Interactive Brokers also the
// day's profit and loss, which TWS streams after the connect: a cold run's
// copy never has it, the session's has the latest.
std::string normalised(std::string text, const std::string& broker) {
  static const std::regex clock(R"(\d\d:\d\d:\d\d(\.\d+)?|to=\d{13})");
  text = std::regex_replace(text, clock, "<now>");
  if (broker == "ibkr") {
    static const std::regex pnl(R"(("day(Closed|Net)Pl": )[^,\n]+)");
    text = std::regex_replace(text, pnl, "$1<pnl>");
  }
  return text;
}

// A cold run's standard error without what its own connection wrote: the
// connecting line, the connection sequence's and the back ends' tagged
// lines (the Interactive Brokers threads' last words at exit included).
std::string without_connection_lines(const std::string& text) {
  static const std::regex connection(
      R"(^(Connecting to |\[connect\] |\[auth\] |\[ibkr\] |\[\d{4}-\d\d-\d\d ))");
  std::string kept;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!std::regex_search(line, connection))
      kept += line + '\n';
  return kept;
}

// Every command a script reads, on its own connection and through the
// session: the same standard output byte for byte and the same status; the
// standard error of the session run is the cold one without the lines
// about connecting, which come first.
TEST_F(SessionTest, EveryCommandPrintsWhatItPrintsOnItsOwnConnection) {
  start_both_back_ends();
  const std::vector<std::vector<std::string>> commands = {
      {"status"},
      {"positions"},
      {"orders"},
      {"accounts"},
      {"--json", "status"},
      {"positions", "--json"},
      {"--json", "orders"},
      {"--json", "accounts"},
      {"-q", "status"},
      {"lookup", "AAPL"},
      {"--json", "lookup", "AAPL", "NOSUCH"},
      {"locate", "destinations"},
      {"locate", "list"},
      {"--json", "locate", "list"},
      {"order-history"},
      {"order-history", "-o", "csv"},
      {"--json", "order-history"},
      {"order-history", "--from", "2020-01-01", "--to", "2020-01-02"},
      {"probe-history"},
  };
  for (const std::string broker : {"dxtrade", "ibkr"}) {
    SCOPED_TRACE(broker);
    // The first cold run moves the DXtrade credentials into the store,
    // which the session would see as a change of them.
    ASSERT_EQ(run(broker, {"--no-session", "accounts"}).status, 0);
    ASSERT_THAT(start_session(broker), StartsWith("Session started for "));
    std::size_t served = 0;
    for (const auto& command : commands) {
      SCOPED_TRACE(::testing::PrintToString(command));
      const bool history = command.back().find("history") != std::string::npos ||
                           std::ranges::find(command, "order-history") != command.end();
      // A DXtrade order history leaves the session's orders uncertain
      // until the platform pushes them again (the commands that show
      // orders then run on their own): each history here gets a fresh
      // session.
      if (history && broker == "dxtrade" && served > 0) {
        session.reset();
        ASSERT_THAT(start_session(broker), StartsWith("Session started for "));
        served = 0;
      }
      std::vector<std::string> cold_args{"--no-session"};
      cold_args.insert(cold_args.end(), command.begin(), command.end());
      const auto cold = run(broker, cold_args);
      const auto warm = run(broker, command);
      ++served;
      EXPECT_EQ(warm.status, cold.status) << warm.err;
      EXPECT_EQ(normalised(warm.out, broker), normalised(cold.out, broker));
      EXPECT_EQ(without_connection_lines(normalised(cold.err, broker)),
                normalised(warm.err, broker));
      EXPECT_THAT(warm.err, Not(HasSubstr("Connecting to")));
    }
    const auto status = run(broker, {"--json", "session", "status"});
    ASSERT_EQ(status.status, 0) << status.err;
    const json doc = json::parse(status.out);
    EXPECT_EQ(doc["commands_served"], served);
    EXPECT_EQ(doc["state"], "connected");
    EXPECT_EQ(doc["account"], broker == "ibkr" ? "DU1234567" : "ACC-P1") << doc.dump();
    session.reset();
  }
}

// After a DXtrade order history the session cannot tell the day's orders
// from the answer's: what shows orders runs on its own connection (and so
// is right), what does not still runs through the session.
TEST_F(SessionTest, AfterAnOrderHistoryOnlyWhatShowsNoOrdersRunsThroughTheSession) {
  start_both_back_ends();
  const auto cold = run("dxtrade", {"--no-session", "status"});
  ASSERT_EQ(cold.status, 0) << cold.err;
  ASSERT_THAT(start_session("dxtrade"), StartsWith("Session started for "));
  ASSERT_EQ(run("dxtrade", {"order-history"}).status, 0);
  const auto status = run("dxtrade", {"status"});
  EXPECT_EQ(status.out, cold.out);
  EXPECT_THAT(status.err, StartsWith("Connecting to "));
  const auto positions = run("dxtrade", {"positions"});
  EXPECT_EQ(positions.status, 0) << positions.err;
  EXPECT_THAT(positions.err, Not(HasSubstr("Connecting to")));
}

// A quote already streaming for the session is given at once, not after the
// price next moves; the price itself is the feed's.
TEST_F(SessionTest, AQuoteRunsThroughTheSession) {
  start_both_back_ends();
  ASSERT_EQ(run("dxtrade", {"--no-session", "accounts"}).status, 0);
  ASSERT_THAT(start_session("dxtrade"), StartsWith("Session started for "));
  for (int i = 0; i < 2; ++i) {
    const auto warm = run("dxtrade", {"--json", "quote", "AAPL"});
    ASSERT_EQ(warm.status, 0) << warm.err;
    EXPECT_THAT(warm.out, HasSubstr("\"AAPL\""));
    EXPECT_THAT(warm.err, Not(HasSubstr("Connecting to")));
  }
}

// watch runs through the session too, with its own subscription; Ctrl-C (or
// a polite kill) of its process reaches it there, and it ends as on its own
// connection: status 0.
TEST_F(SessionTest, WatchRunsThroughTheSessionAndStopsWhenAsked) {
  start_both_back_ends();
  ASSERT_EQ(run("dxtrade", {"--no-session", "accounts"}).status, 0);
  ASSERT_THAT(start_session("dxtrade"), StartsWith("Session started for "));
  const auto counted = run("dxtrade", {"--json", "watch", "quotes", "AAPL", "--count", "1"});
  EXPECT_EQ(counted.status, 0) << counted.err;
  EXPECT_EQ(ndjson(counted.out).size(), 1u);
  EXPECT_THAT(counted.err, Not(HasSubstr("Connecting to")));

  std::vector<std::string> argv{CORVANE_CLI_BINARY, "-b", "dxtrade", "watch", "account"};
  BackgroundProcess watcher(argv, options);
  const auto running = [&] {
    const auto r = run("dxtrade", {"--json", "session", "status"});
    return r.status == 0 && json::parse(r.out).value("commands_running", 0) == 1;
  };
  ASSERT_TRUE(eventually(running));
  ::kill(watcher.pid(), SIGTERM);
  EXPECT_EQ(watcher.wait_exit(), 0);
  EXPECT_TRUE(eventually([&] { return !running(); }));
}

// Two commands at once, each with its own output options and its own
// events: neither waits for the other, neither sees the other's lines.
// Orders through a session pass the same gate as on their own connection:
// the question is asked on the command's own terminal, a script without
// --execute is refused, the never-twice record holds, and each order is
// submitted once.
TEST_F(SessionTest, OrdersRunThroughTheSessionBehindTheSameGate) {
  timings += "preview_quote_ms = 300\nwhat_if_wait_ms = 2000\n";
  start_both_back_ends();
  for (const std::string broker : {"dxtrade", "ibkr"}) {
    SCOPED_TRACE(broker);
    ASSERT_THAT(start_session(broker), StartsWith("Session started"));
    const auto orders_before = recorded("http", "/api/orders/single").size();

    auto refused = run(broker, {"order", "buy", "AAPL", "3", "--limit", "140"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("add --execute to send it, or --dry-run to preview"));

    ProcessOptions saved = options;
    options.terminal_dialogue = {{"Send this order? [y/N] ", "y\n"}};
    auto asked = run(broker, {"order", "buy", "AAPL", "4", "--limit", "140"});
    options = saved;
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_THAT(asked.out, HasSubstr("WORKING\n"));

    auto sent = run(broker, {"order", "buy", "AAPL", "5", "--limit", "140", "--execute"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_THAT(sent.out, HasSubstr("WORKING\n"));
    EXPECT_THAT(sent.err, Not(HasSubstr("Connecting to")));
    auto again = run(broker, {"order", "buy", "AAPL", "5", "--limit", "140", "--execute"});
    EXPECT_EQ(again.status, 1);
    EXPECT_THAT(again.err, HasSubstr("Refused: the same order was sent from this machine"));
    if (broker == "dxtrade") {
      EXPECT_EQ(recorded("http", "/api/orders/single").size(), orders_before + 2);
    }
    session.reset();
  }
}

TEST_F(SessionTest, TwoCommandsRunAtOnce) {
  start_both_back_ends();
  ASSERT_EQ(run("dxtrade", {"--no-session", "accounts"}).status, 0);
  const auto cold_history = run("dxtrade", {"--no-session", "--json", "order-history"});
  const auto cold_status = run("dxtrade", {"--no-session", "status"});
  ASSERT_THAT(start_session("dxtrade"), StartsWith("Session started for "));
  auto history = std::async(std::launch::async,
                            [&] { return run("dxtrade", {"--json", "order-history"}); });
  auto status = std::async(std::launch::async, [&] { return run("dxtrade", {"status"}); });
  const auto h = history.get();
  const auto s = status.get();
  EXPECT_EQ(h.status, 0) << h.err;
  EXPECT_EQ(h.out, cold_history.out);
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out, cold_status.out);
}

// Reads one reply frame (a 4-byte length, then JSON); empty when the
// session closed the connection instead.
std::string read_reply(int fd) {
  std::string bytes;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got <= 0)
      break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return bytes.size() > 4 ? bytes.substr(4) : std::string();
}

// What a process of another user gets from the session's socket: "EACCES"
// when it cannot reach it, else the session's reply.
std::string as_other_user(const std::filesystem::path& socket) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0)
    return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string said;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      said = "setuid failed";
    } else {
      struct sockaddr_un address {};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        said = errno == EACCES ? "EACCES" : std::strerror(errno);
      } else {
        const std::string request = R"({"op":"status"})";
        const char frame[4] = {0, 0, 0, static_cast<char>(request.size())};
        (void)!::write(fd, frame, 4);
        (void)!::write(fd, request.data(), request.size());
        said = read_reply(fd);
      }
    }
    (void)!::write(pipe_fds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string said;
  std::array<char, 4096> buffer{};
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer.data(), buffer.size())) > 0;)
    said.append(buffer.data(), static_cast<std::size_t>(got));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return said;
}

// The folder keeps other users from the socket; with the folder and the
// socket opened up, the session itself still refuses them, and goes on
// serving its own user.
TEST_F(SessionTest, AnotherUserIsRefused) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  start_both_back_ends();
  ASSERT_EQ(run("ibkr", {"--no-session", "accounts"}).status, 0);
  ASSERT_THAT(start_session("ibkr"), StartsWith("Session started for "));
  const auto found = sockets();
  ASSERT_EQ(found.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(found[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Everything above the session's folder is open: the folder stops them.
  ::chmod(home.path().c_str(), 0755);
  ::chmod(runtime.c_str(), 0755);
  EXPECT_EQ(as_other_user(found[0]), "EACCES");

  ::chmod(folder.c_str(), 0755);
  ::chmod(found[0].c_str(), 0666);
  const std::string reply = as_other_user(found[0]);
  EXPECT_THAT(reply, HasSubstr("refused"));
  EXPECT_THAT(reply, Not(HasSubstr("DU1234567")));

  // A command trusts no folder others can reach into: closed again, its
  // own user is served as before.
  ::chmod(folder.c_str(), 0700);
  const auto warm = run("ibkr", {"status"});
  EXPECT_EQ(warm.status, 0);
  EXPECT_THAT(warm.err, Not(HasSubstr("Connecting to")));
}

// A session started in the background answers status and stop, exits by
// itself once unused for its idle time, and takes its socket with it.
TEST_F(SessionTest, ABackgroundSessionStopsAndExitsWhenIdle) {
  start_both_back_ends();
  ASSERT_EQ(run("ibkr", {"--no-session", "accounts"}).status, 0);
  auto started = run("ibkr", {"session", "start"});
  ASSERT_EQ(started.status, 0) << started.err;
  EXPECT_THAT(started.out, StartsWith("Session started for "));
  auto status = run("ibkr", {"session", "status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_THAT(status.out, HasSubstr("Back end:         Ibkr\nAccount:          DU1234567\n"));
  auto again = run("ibkr", {"session", "start"});
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err, HasSubstr("already running"));
  auto stopped = run("ibkr", {"session", "stop"});
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_TRUE(sockets().empty());
  EXPECT_EQ(run("ibkr", {"session", "status"}).status, 1);

  started = run("ibkr", {"session", "start", "--idle", "1s"});
  ASSERT_EQ(started.status, 0) << started.err;
  EXPECT_THAT(started.out, HasSubstr("exits after 1s unused"));
  EXPECT_TRUE(eventually([&] { return sockets().empty(); }));
  const auto cold = run("ibkr", {"status"});
  EXPECT_EQ(cold.status, 0);
  EXPECT_THAT(cold.err, StartsWith("Connecting to "));
}

// A session killed outright leaves its socket behind: the next command
// says the session is gone, removes the socket and runs on its own.
TEST_F(SessionTest, AKilledSessionLeavesCommandsRunningCold) {
  start_both_back_ends();
  ASSERT_EQ(run("dxtrade", {"--no-session", "accounts"}).status, 0);
  ASSERT_THAT(start_session("dxtrade"), StartsWith("Session started for "));
  ASSERT_EQ(sockets().size(), 1u);
  // A command running when the session dies is not run again: what it sent
  // may have been carried out.
  auto probing = std::async(std::launch::async, [&] { return run("dxtrade", {"probe-history"}); });
  ASSERT_TRUE(eventually([&] {
    const auto r = run("dxtrade", {"--json", "session", "status"});
    return r.status == 0 && json::parse(r.out).value("commands_running", 0) == 1;
  }));
  ::kill(session->pid(), SIGKILL);
  session->wait_exit();
  const auto cut = probing.get();
  EXPECT_EQ(cut.status, 1);
  EXPECT_THAT(cut.err, HasSubstr("ended before the command finished; it may have been carried "
                                 "out in part\n"));
  EXPECT_THAT(cut.err, Not(HasSubstr("Connecting to")));
  const auto first = run("dxtrade", {"status"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.err, StartsWith("corvane-cli: the session for "));
  EXPECT_THAT(first.err, HasSubstr("is gone; running without it\nConnecting to "));
  EXPECT_TRUE(sockets().empty());
  const auto second = run("dxtrade", {"status"});
  EXPECT_THAT(second.err, StartsWith("Connecting to "));
  EXPECT_EQ(second.out, first.out);
}

// A change of what the session logged in with ends it: the configuration
// file, and logout.
TEST_F(SessionTest, ConfigurationChangeAndLogoutEndTheSession) {
  start_both_back_ends();
  ASSERT_EQ(run("dxtrade", {"--no-session", "accounts"}).status, 0);
  ASSERT_THAT(start_session("dxtrade"), StartsWith("Session started for "));
  std::filesystem::last_write_time(config_file, std::filesystem::file_time_type::clock::now() +
                                                    std::chrono::seconds(5));
  EXPECT_EQ(session->wait_exit(), 0);
  EXPECT_TRUE(sockets().empty());

  ASSERT_THAT(start_session("dxtrade"), StartsWith("Session started for "));
  const auto logout = run("dxtrade", {"logout"});
  EXPECT_EQ(logout.status, 0) << logout.err;
  EXPECT_THAT(logout.err, HasSubstr("Stopped the session for "));
  EXPECT_EQ(session->wait_exit(), 0);
  EXPECT_TRUE(sockets().empty());
}

// A connection lost under the session is made again, on either back end; a
// command that comes meanwhile waits for it rather than connecting for
// itself, and the session shows the reconnect.
TEST_F(SessionTest, ALostConnectionIsMadeAgain) {
  timings += "reconnect_wait_ms = 1500\n";
  // Connection 1 is each case's cold run; the session's is the second.
  const std::pair<std::string, json> cases[] = {
      {"dxtrade", json{{"connections", {2}}, {"closeAfterMs", 800}}},
      {"ibkr", json{{"on_request", "account_summary"}, {"connections", {2}}, {"delay_ms", 800}}},
  };
  for (const auto& [broker, fault] : cases) {
    SCOPED_TRACE(broker);
    if (broker == "dxtrade")
      scenario["faults"]["ws"] = fault;
    else
      scenario["ibkr"]["drop"] = fault;
    start_both_back_ends();
    const auto cold = run(broker, {"--no-session", "positions"});
    ASSERT_EQ(cold.status, 0) << cold.err;
    ASSERT_THAT(start_session(broker), StartsWith("Session started for "));
    const auto state = [&] {
      const auto r = run(broker, {"--json", "session", "status"});
      return r.status == 0 ? json::parse(r.out) : json::object();
    };
    ASSERT_TRUE(eventually([&] { return state().value("state", "") == "reconnecting"; }));
    const auto waited = run(broker, {"positions"});
    EXPECT_EQ(waited.status, 0) << waited.err;
    EXPECT_EQ(waited.out, cold.out);
    EXPECT_THAT(waited.err, Not(HasSubstr("Connecting to")));
    const json after = state();
    EXPECT_EQ(after.value("state", ""), "connected");
    EXPECT_EQ(after.value("reconnects", 0), 1);
    session.reset();
    sim.reset();
    scenario["faults"].erase("ws");
    scenario["ibkr"].erase("drop");
  }
}

// A command for another account than the session's runs on its own
// connection, where the account guard answers as it always does.
TEST_F(SessionTest, AnotherAccountRunsCold) {
  start_both_back_ends();
  ASSERT_EQ(run("dxtrade", {"--no-session", "accounts"}).status, 0);
  ASSERT_THAT(start_session("dxtrade"), StartsWith("Session started for "));
  const auto other = run("dxtrade", {"-a", "ACC-NOPE", "status"});
  const auto cold = run("dxtrade", {"--no-session", "-a", "ACC-NOPE", "status"});
  EXPECT_EQ(other.status, cold.status);
  EXPECT_EQ(other.out, cold.out);
  EXPECT_THAT(other.err, StartsWith("Connecting to "));
}

}  // namespace
}  // namespace corvane::test
