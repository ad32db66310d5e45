// `login` and `logout` against stand-ins for the store, the platform and the
// person at the terminal; and the prompt itself on a real pseudo-terminal.
// GCC 12 takes the optionals of the case table's rows for uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <map>
#include <sstream>
#include <thread>

#include "cli/login.h"
#include "cli/prompt.h"

namespace corvane::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A credential store held in a map, with two switches that make one named entry fail. It is
// copyable on purpose: a run seeds its working store by copying, and the switches travel with the
// entries.
class MemoryStore final : public CredentialStore {
 public:
  std::map<std::string, std::string, std::less<>> entries;
  std::optional<std::string> refuse_set;     // this entry cannot be written
  std::optional<std::string> refuse_remove;  // this entry cannot be removed

  std::expected<void, Failure> set(std::string_view entry, std::string_view secret) override {
    // An empty optional never equals a string, so by default every write succeeds. With "password"
    // set here, "username" can still be written. The refusal comes before the map is touched, so
    // the old value survives it.
    if (refuse_set == entry)
      return std::unexpected(Failure{FailureKind::Other, "store is read-only"});
    entries[std::string(entry)] = std::string(secret);
    return {};
  }
  std::expected<std::string, Failure> get(std::string_view entry) override {
    // `std::less<>` lets the map be searched with the view itself, without building a string
    // first.
    auto it = entries.find(entry);
    if (it == entries.end())
      return std::unexpected(Failure{FailureKind::NoEntry, "no such entry"});
    return it->second;
  }
  std::expected<void, Failure> remove(std::string_view entry) override {
    if (refuse_remove == entry)
      return std::unexpected(Failure{FailureKind::Other, "store is locked"});
    // Erasing an entry that is not there still succeeds, whereas `get` reports a missing one as
    // NoEntry.
    entries.erase(std::string(entry));
    return {};
  }
};

// One run of `login` or `logout` with everything it reaches standing in.
struct CommandRun {
  // Set up the fields from here to `verdict` before calling `login` or `logout`; the others are
  // filled in by the run and read by the checks.
  Config config;
  MemoryStore store;  // copied into the store the command opens
  MemoryStore after;  // what the command left in it
  std::istringstream in;
  std::optional<std::deque<std::string>> answers;  // nullopt: no terminal
  std::vector<std::string> prompts;
  std::vector<Credentials> verified;
  // Success unless a test assigns an error, so a row only has to mention the platform when it
  // refuses.
  Status verdict;  // what the platform says to a login
  bool store_opened = false;
  std::string out, err;

  // This path matters only as text: the run without a user name expects to find it in its error
  // message.
  CommandRun() { config.file = "/cfg/config.toml"; }

  // The callbacks hold `this`, so the LoginIo must not outlive the run it came from.
  LoginIo io() {
    LoginIo io;
    io.in = &in;
    // Without answers, `ask` is left as LoginIo made it, which stands for having no terminal. An
    // empty deque is a different case: there is a terminal, but its input ends at the first
    // question.
    if (answers) {
      io.ask = [this](std::string_view prompt, bool) -> std::expected<std::string, std::string> {
        // Noted before the answer is looked for, so a question that gets no answer is still
        // listed: the row whose terminal ends at once expects "Password: " here.
        prompts.emplace_back(prompt);
        if (answers->empty())
          return std::unexpected(std::string("the input ended before anything was typed"));
        std::string next = answers->front();
        answers->pop_front();
        return next;
      };
    }
    io.verify = [this](const Config&, const Credentials& c, DiagnosticsPtr) {
      // Recorded before the verdict is given, so a refused login counts as a check too, and an
      // empty list proves the platform was not asked.
      verified.push_back(c);
      return verdict;
    };
    io.open_store = [this](const Config&) -> Result<std::unique_ptr<CredentialStore>> {
      // Lets a test show that a command was turned down, or had nothing to do, before it reached
      // for the store.
      store_opened = true;
      auto opened = std::make_unique<Recorder>(*this);
      return opened;
    };
    return io;
  }

  // Works on `store` and leaves its final entries in `after` when done.
  struct Recorder final : CredentialStore {
    // Opening starts `after` from a fresh copy of `store`, refusals included. `store` itself never
    // changes, so a test can compare the two afterwards. A second opening in the same run would
    // drop what the first one wrote.
    explicit Recorder(CommandRun& r) : run(r) { run.after = run.store; }
    CommandRun& run;
    std::expected<void, Failure> set(std::string_view e, std::string_view s) override {
      return run.after.set(e, s);
    }
    std::expected<std::string, Failure> get(std::string_view e) override {
      return run.after.get(e);
    }
    std::expected<void, Failure> remove(std::string_view e) override {
      return run.after.remove(e);
    }
  };

  int login(const cmd::Login& command, bool json = false) {
    // Also done here, not just on opening, so that `after` shows the stored entries rather than
    // nothing when the command never opens the store.
    after = store;
    std::ostringstream o, e;
    int status = 0;
    {
      // The context lives in an inner block, so it is gone before the two streams it writes to are
      // read.
      const CommandContext context(o, e, OutputOptions{json, false}, false, nullptr);
      // `finish` turns the command's result into the exit status that the tests compare: 0, 1 or
      // 2.
      status = context.finish(run_login(command, config, context, io()));
    }
    out = o.str();
    err = e.str();
    return status;
  }
  int logout() {
    after = store;
    std::ostringstream o, e;
    const CommandContext context(o, e, OutputOptions{}, false, nullptr);
    const int status = context.finish(run_logout(config, context, io()));
    out = o.str();
    err = e.str();
    return status;
  }
};

// Serves both as the starting content of the store and as the expected content wherever a failed
// login must leave the old credentials alone.
const std::map<std::string, std::string, std::less<>> kAlice = {{"username", "alice"},
                                                                 {"password", "old"}};

// Each row starts with alice's old credentials stored, then checks five things: the exit status,
// the questions asked, what the platform was given, what the store holds at the end and the
// message.
TEST(LoginCommandTest, KeepingStoresStoreOnlyWhatThePlatformAccepted) {
  const struct {
    const char* name;
    CredentialStoreKind kind = CredentialStoreKind::SecretService;
    // In the rows its values are the user name, whether the password comes from standard input,
    // and whether the login check is skipped.
    cmd::Login command;
    // Standard input, used by the rows that take the password from there. "pw\r\n" must give "pw",
    // so a Windows line end is not part of the password.
    std::string input;
    std::optional<std::deque<std::string>> answers;
    bool refused = false;
    std::optional<std::string> refuse_set;
    int status;
    std::vector<std::string> prompts;
    std::optional<Credentials> checked;  // what the platform was asked
    std::map<std::string, std::string, std::less<>> left;
    // A piece of the expected text, looked for in the normal output when the status is 0 and in
    // the error output otherwise.
    std::string out_or_err;
  } cases[] = {
      {"Enter keeps the stored user name", CredentialStoreKind::SecretService, {}, "",
       std::deque<std::string>{"", "new"}, false, std::nullopt, 0,
       {"Username [alice]: ", "Password: "}, Credentials{"alice", "new"},
       {{"username", "alice"}, {"password", "new"}},
       "Logged in as alice. Credentials stored in the Secret Service (the desktop keyring).\n"},
      {"a typed user name replaces it", CredentialStoreKind::KernelKeyring, {}, "",
       std::deque<std::string>{"bob", "pw"}, false, std::nullopt, 0,
       {"Username [alice]: ", "Password: "}, Credentials{"bob", "pw"},
       {{"username", "bob"}, {"password", "pw"}},
       "Logged in as bob. Credentials stored in the kernel keyring (kept when you log out, gone "
       "when the machine restarts: run login again after a restart).\n"},
      {"--username asks only for the password", CredentialStoreKind::SecretService,
       {"carol", false, false}, "", std::deque<std::string>{"pw"}, false, std::nullopt, 0,
       {"Password: "}, Credentials{"carol", "pw"}, {{"username", "carol"}, {"password", "pw"}},
       "Logged in as carol."},
      {"refused: the old ones stay", CredentialStoreKind::SecretService,
       {"alice", true, false}, "bad\n", std::nullopt, true, std::nullopt, 1, {},
       Credentials{"alice", "bad"}, kAlice, "Credentials not stored: login failed: no\n"},
      {"no terminal: the stored user name", CredentialStoreKind::SecretService,
       {std::nullopt, true, false}, "pw\r\n", std::nullopt, false, std::nullopt, 0, {},
       Credentials{"alice", "pw"}, {{"username", "alice"}, {"password", "pw"}}, "alice"},
      {"--no-verify asks the platform nothing", CredentialStoreKind::SecretService,
       {"dave", true, true}, "pw\n", std::nullopt, false, std::nullopt, 0, {}, std::nullopt,
       {{"username", "dave"}, {"password", "pw"}}, "without logging in (--no-verify)"},
      {"a password the store refuses puts the user name back",
       CredentialStoreKind::SecretService, {"erin", true, false}, "pw\n", std::nullopt, false,
       "password", 1, {}, Credentials{"erin", "pw"}, kAlice,
       "Logged in, but the credentials could not be stored: config error: Failed to save "
       "password to keyring: store is read-only\n"},
      {"nothing typed for the password", CredentialStoreKind::SecretService, {"alice", false, false},
       "", std::deque<std::string>{""}, false, std::nullopt, 2, {"Password: "}, std::nullopt,
       kAlice, "no password: nothing was typed\n"},
      {"the terminal ends before a password", CredentialStoreKind::SecretService,
       {"alice", false, false}, "", std::deque<std::string>{}, false, std::nullopt, 1,
       {"Password: "}, std::nullopt, kAlice,
       "Cannot read the password: the input ended before anything was typed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRun run;
    run.config.credentials.store = c.kind;
    // In the first row the answers are "" and "new": the empty one keeps alice, the second is the
    // password, so alice/new is checked and then stored.
    run.store.entries = kAlice;
    // In erin's row only "password" is refused, so a user name can be written before the failure.
    // The store must nevertheless end as alice/old, because erin beside alice's password would be
    // a mixed pair.
    run.store.refuse_set = c.refuse_set;
    run.in.str(c.input);
    run.answers = c.answers;
    if (c.refused)
      run.verdict = std::unexpected(BrokerError::login("no"));
    // An empty password is a usage error with status 2, while a terminal that ends before an
    // answer is a failure with status 1.
    EXPECT_EQ(run.login(c.command), c.status) << run.err;
    EXPECT_EQ(run.prompts, c.prompts);
    // An assertion that stops the test, because the next lines index the first element.
    ASSERT_EQ(run.verified.size(), c.checked ? 1u : 0u);
    if (c.checked) {
      EXPECT_EQ(run.verified[0].username, c.checked->username);
      EXPECT_EQ(run.verified[0].password, c.checked->password);
    }
    EXPECT_EQ(run.after.entries, c.left);
    EXPECT_THAT(c.status == 0 ? run.out : run.err, HasSubstr(c.out_or_err));
  }
}

// The "command" and "file" stores only read a password kept elsewhere, so a login may check it but
// must leave the store as it was.
TEST(LoginCommandTest, ReadingStoresCheckWhatTheyGiveAndStoreNothing) {
  CommandRun run;
  // The four values are the kind, the user name, password_command and password_file.
  run.config.credentials = {CredentialStoreKind::Command, "alice", "pass show dx", std::nullopt};
  // Stands in for the command's output. There is no "username" entry, so alice can only come from
  // the configuration.
  run.store.entries = {{"password", "from-pass"}};
  EXPECT_EQ(run.login({}), 0) << run.err;
  ASSERT_EQ(run.verified.size(), 1u);
  EXPECT_EQ(run.verified[0].username, "alice");
  EXPECT_EQ(run.verified[0].password, "from-pass");
  EXPECT_EQ(run.after.entries, run.store.entries);
  EXPECT_EQ(run.out,
            "Logged in as alice. Nothing was stored: the \"command\" store reads the password from "
            "the first line of password_command (pass show dx) each time.\n");

  CommandRun piped;
  piped.config.credentials = {CredentialStoreKind::File, "alice", std::nullopt, "/run/pw"};
  // A usable password is waiting on standard input, so the refusal comes from the option not
  // fitting this store and not from missing input.
  piped.in.str("pw\n");
  EXPECT_EQ(piped.login({std::nullopt, true, false}), 2);
  EXPECT_THAT(piped.err, HasSubstr("--password-stdin does not apply to the \"file\" credential "
                                   "store: it reads password_file for the password itself\n"));
  EXPECT_FALSE(piped.store_opened);

  CommandRun nameless;
  // With no user name in the configuration, on the command line or in the store, the login must
  // stop before the platform is asked.
  nameless.config.credentials = {CredentialStoreKind::Command, std::nullopt, "pass", std::nullopt};
  EXPECT_EQ(nameless.login({}), 2);
  EXPECT_THAT(nameless.err, HasSubstr("no user name: give --username or set username in "
                                      "[credentials] of /cfg/config.toml\n"));
  EXPECT_TRUE(nameless.verified.empty());

  CommandRun logout;
  logout.config.credentials = {CredentialStoreKind::File, "alice", std::nullopt, "/run/pw"};
  // Having nothing to remove counts as success, and the store is not even opened.
  EXPECT_EQ(logout.logout(), 0);
  EXPECT_THAT(logout.out, HasSubstr("corvane-cli keeps nothing for the \"file\" credential store"));
  EXPECT_FALSE(logout.store_opened);
}

// Messages are compared whole here. A password stored without a user name gets a text that names
// nobody.
TEST(LoginCommandTest, LogoutRemovesWhatIsThereAndSaysWhenNothingIs) {
  const struct {
    const char* name;
    std::map<std::string, std::string, std::less<>> stored;
    std::optional<std::string> refuse_remove;
    int status;
    std::string text;
  } cases[] = {
      {"both", kAlice, std::nullopt, 0,
       "Removed the stored credentials of alice from the Secret Service.\n"},
      {"a password alone", {{"password", "x"}}, std::nullopt, 0,
       "Removed the stored password from the Secret Service.\n"},
      {"nothing", {}, std::nullopt, 0,
       "No credentials are stored in the Secret Service; nothing to remove.\n"},
      {"a store that refuses", kAlice, "password", 1,
       "Logout failed: cannot remove the password from the Secret Service: store is locked\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRun run;
    run.store.entries = c.stored;
    run.store.refuse_remove = c.refuse_remove;
    EXPECT_EQ(run.logout(), c.status);
    EXPECT_EQ(c.status == 0 ? run.out : run.err, c.text);
    // Checked on success only: the store that refuses still holds its password.
    if (c.status == 0) {
      EXPECT_TRUE(run.after.entries.empty());
    }
    EXPECT_TRUE(run.verified.empty());
  }
}

// --- the prompt on a pseudo-terminal ---------------------------------------

class PromptTest : public ::testing::Test {
 protected:
  // The test plays the person on `master`, typing and reading the screen; the prompt gets `slave`
  // as its terminal.
  int master = -1, slave = -1;
  void SetUp() override {
    // Default settings: echo on, as a person's terminal has it.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  }
  void TearDown() override {
    close(master);
    close(slave);
  }
  // Reads what the terminal shows until `wanted` appears (or 5 s pass).
  std::string shown_until(std::string_view wanted, std::string shown = {}) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // On time-out the text gathered so far is returned, and the caller's comparison then fails
    // showing it. `shown` may carry text from an earlier call, which is searched as well.
    while (shown.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      // Waits in slices of 100 ms so that the deadline is looked at even when nothing arrives.
      if (poll(&p, 1, 100) > 0) {
        char buffer[256];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0)
          shown.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return shown;
  }
  // Whatever the terminal shows already, without waiting for more.
  std::string shown_now() const {
    std::string shown;
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      char buffer[256];
      const ssize_t n = read(master, buffer, sizeof buffer);
      // Without this, a closed or failing terminal that keeps reporting itself ready would loop
      // for ever.
      if (n <= 0)
        break;
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    return shown;
  }
  bool echo_on() const {
    // Asks the terminal itself for its settings, so it sees what the prompt really left behind.
    termios now{};
    tcgetattr(slave, &now);
    return (now.c_lflag & ECHO) != 0;
  }
};

TEST_F(PromptTest, HiddenOrShownAndTheTerminalAlwaysPutBack) {
  const struct {
    const char* name;
    bool echo;
    std::string typed;
    std::expected<std::string, std::string> result;
    std::string shown_after;  // what the terminal shows after the prompt
  } cases[] = {
      {"hidden", false, "s3cret\n", std::string("s3cret"), "\r\n"},
      {"hidden, Enter typed as a carriage return", false, "pw\r", std::string("pw"), "\r\n"},
      {"shown", true, "alice\n", std::string("alice"), "alice\r\n"},
      {"input ends (Ctrl-D)", false, "\x04",
       std::unexpected(std::string("the input ended before anything was typed")), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one terminal, so a row that left echo off would spoil the next one.
    ASSERT_TRUE(echo_on());
    std::expected<std::string, std::string> result;
    // The prompt blocks until a line is typed, so it runs in its own thread while this one does
    // the typing.
    std::thread asking(
        [&] { result = prompt_line("Secret: ", c.echo, PromptTerminal{slave, slave}); });
    // Typed only once the prompt shows, as a person would.
    std::string shown = shown_until("Secret: ");
    // Bytes written to the master reach the slave as typed keys, and the terminal echoes them
    // itself while echo is on. So "alice\n" shows as "alice\r\n", while a hidden "s3cret\n" may
    // show only the line break.
    ASSERT_EQ(write(master, c.typed.data(), c.typed.size()),
              static_cast<ssize_t>(c.typed.size()));
    // The thread writes `result`, so it must have ended before the comparison below.
    asking.join();
    if (!c.shown_after.empty())
      shown = shown_until("Secret: " + c.shown_after, shown);
    // Picks up anything beyond the expected text. The exact comparison below then catches a hidden
    // password that was echoed after all.
    shown += shown_now();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(shown, "Secret: " + c.shown_after);
    EXPECT_TRUE(echo_on()) << "the terminal's echo is back on";
  }
}

}  // namespace
}  // namespace corvane::cli
