// The stores that work without a desktop session, against the simulator,
// and the Secret Service when it cannot be reached.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "tests/e2e/dxtrade_fixture.h"

namespace corvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Compared as text with the body the simulator recorded, so the order of the keys and the lack of
// spaces matter as much as the values.
constexpr const char* kLoginBody = R"({"password":"s3cret","username":"alice"})";

// Each test starts with a running simulator and no session bus, then picks a store through the
// [credentials] table. The simulator's record of logins is the evidence: it shows which password a
// store gave, and an empty record shows that a run stopped before the network.
class CredentialStoresTest : public DxtradeTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first and the simulator started next, before a test writes a
    // configuration with base_url in it.
    DxtradeTest::SetUp();
    start_sim();
    // None of these stores may need the session bus.
    options.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    options.env["DISPLAY"] = std::nullopt;
  }

  // A config for the simulator without credentials in [broker].
  void write_store_config(const std::string& credentials_table) {
    write_config("[broker]\nbase_url = \"" + base_url + "/\"\n\n" + credentials_table + timings);
  }

  // The record grows over all runs of a test and is not reset between them, so tests that loop
  // compare with a running total.
  std::vector<std::string> login_bodies() const {
    std::vector<std::string> bodies;
    for (const auto& login : recorded("http", "/api/auth/login"))
      bodies.push_back(login["body"].get<std::string>());
    return bodies;
  }

  struct Run {
    std::vector<std::string> args;
    std::string input;  // standard input of the run
  };

  // `runs` one after the other in one fresh user namespace: its persistent
  // kernel keyring is new and shared by them, and the tester's own is never
  // seen.
  std::vector<ProcessResult> in_private_keyring(const std::vector<Run>& runs) const {
    // The runs talk to this process through files numbered by position: in0, out0, err0 and rc0
    // belong to the first run, in1 and so on to the second.
    const auto dir = home.path() / "runs";
    std::filesystem::create_directories(dir);
    // Makes one shell word of any text. A single quote cannot stand inside single quotes, so it
    // closes them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
    auto quoted = [](const std::string& word) {
      std::string q = "'";
      for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
      return q + "'";
    };
    std::string script;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const auto file = [&](const char* what) {
        return quoted((dir / (what + std::to_string(i))).string());
      };
      write_file(dir / ("in" + std::to_string(i)), runs[i].input);
      // With `sh -c script name`, $0 is the argument after the script, here the program's path. A
      // run of `status` becomes `"$0" 'status' <'.../in0' >'.../out0' 2>'.../err0'; echo $?
      // >'.../rc0'`.
      script += "\"$0\"";
      for (const auto& arg : runs[i].args)
        script += " " + quoted(arg);
      // The semicolon lets the next run start even when this one fails, and the status is saved at
      // once because the next command would overwrite $?.
      script += " <" + file("in") + " >" + file("out") + " 2>" + file("err") + "; echo $? >" +
                file("rc") + "\n";
    }
    // A single unshare wraps the whole script, so the runs share one namespace. One unshare per
    // run would give each an empty keyring, and nothing stored by the first could be found by the
    // second.
    std::vector<std::string> argv{"/usr/bin/unshare", "--user", "--map-root-user",
                                  "/bin/sh",          "-c",     script,
                                  CORVANE_CLI_BINARY};
    auto whole = run_process(argv, options);
    // The script ends with an echo, so the status of the runs themselves does not show here. A
    // failure means that the namespace or the shell could not be set up.
    EXPECT_EQ(whole.status, 0) << whole.err;
    std::vector<ProcessResult> results;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      ProcessResult r;
      // The file holds the number and a newline; stoi stops at the newline.
      r.status = std::stoi(read_file(dir / ("rc" + std::to_string(i))));
      r.out = read_file(dir / ("out" + std::to_string(i)));
      r.err = read_file(dir / ("err" + std::to_string(i)));
      results.push_back(std::move(r));
    }
    return results;
  }

  std::pair<ProcessResult, ProcessResult> twice_in_private_keyring(
      const std::vector<std::string>& args) const {
    auto r = in_private_keyring({{args, ""}, {args, ""}});
    return {r[0], r[1]};
  }
};

TEST_F(CredentialStoresTest, KernelKeyringTakesTheMoveAndServesTheNextStart) {
  // This configuration still holds the credentials in [broker], so the first run has something to
  // move; write_store_config would leave them out.
  write_dx_config("\n[credentials]\nstore = \"kernel-keyring\"\n");
  auto [first, second] = twice_in_private_keyring({"status"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.err, Not(HasSubstr("Warning")));
  const std::string rewritten = read_file(config_file);
  EXPECT_THAT(rewritten, Not(HasSubstr("s3cret")));
  EXPECT_THAT(rewritten, Not(HasSubstr("username")));
  EXPECT_THAT(rewritten, HasSubstr("store = \"kernel-keyring\""));
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
  // By the second start the file no longer has the password, so the second identical body can only
  // have been built from the keyring.
  EXPECT_EQ(login_bodies(), (std::vector<std::string>{kLoginBody, kLoginBody}))
      << "the second start read both entries back from the keyring";
  EXPECT_EQ(keyring_lookup("password"), std::nullopt) << "nothing went to the Secret Service";
}

TEST_F(CredentialStoresTest, EmptyKernelKeyringPointsAtLogin) {
  write_store_config("[credentials]\nstore = \"kernel-keyring\"\n");
  auto [first, second] = twice_in_private_keyring({"status"});
  EXPECT_EQ(first.status, 1);
  EXPECT_THAT(first.err,
              HasSubstr("Connection failed: config error: Failed to load credentials: no "
                        "corvane:username key in the kernel keyring \u2014 No credentials saved in "
                        "the kernel-keyring store. Run `corvane-cli login`.\n"));
  // Covers both runs: the second finds the keyring just as empty and sends nothing either.
  EXPECT_TRUE(login_bodies().empty());
}

TEST_F(CredentialStoresTest, LoginFillsTheKernelKeyringAndStatusUsesIt) {
  write_store_config("[credentials]\nstore = \"kernel-keyring\"\n");
  // The four runs build on each other in one keyring, so their order matters. The newline after
  // the password on standard input is not part of it, as the recorded login body shows.
  auto r = in_private_keyring({{{"login", "--username", "alice", "--password-stdin"}, "s3cret\n"},
                               {{"status"}, ""},
                               {{"logout"}, ""},
                               {{"status"}, ""}});
  EXPECT_EQ(r[0].status, 0) << r[0].err;
  EXPECT_EQ(r[0].out,
            "Logged in as alice. Credentials stored in the kernel keyring (kept when you log out, "
            "gone when the machine restarts: run login again after a restart).\n");
  EXPECT_EQ(r[1].status, 0) << r[1].err;
  EXPECT_EQ(r[2].status, 0) << r[2].err;
  EXPECT_EQ(r[3].status, 1);
  EXPECT_THAT(r[3].err, HasSubstr("No credentials saved in the kernel-keyring store."));
  // The check at login and the status after it; nothing once logged out.
  EXPECT_EQ(login_bodies(), (std::vector<std::string>{kLoginBody, kLoginBody}));
  EXPECT_EQ(keyring_lookup("password"), std::nullopt) << "nothing went to the Secret Service";
}

TEST_F(CredentialStoresTest, LoginChecksWhatTheCommandAndFileStoresGive) {
  const auto password_file = home.path() / "dx-password";
  write_file(password_file, "s3cret\n");
  ASSERT_EQ(::chmod(password_file.c_str(), 0600), 0);
  const std::string tables[] = {
      "[credentials]\nstore = \"command\"\nusername = \"alice\"\n"
      "password_command = \"echo s3cret\"\n",
      "[credentials]\nstore = \"file\"\nusername = \"alice\"\npassword_file = \"" +
          password_file.string() + "\"\n",
  };
  // Two logins per table, one from the check made by `login` and one from `status`, so the total
  // is 2 after the first table and 4 after the second.
  std::size_t logins = 0;
  for (const std::string& table : tables) {
    SCOPED_TRACE(table);
    write_store_config(table);
    auto login = cli({"login"});
    EXPECT_EQ(login.status, 0) << login.err;
    // These stores only read a password that is kept elsewhere, so `login` tries it against the
    // platform and writes nothing.
    EXPECT_THAT(login.out, HasSubstr("Logged in as alice. Nothing was stored"));
    auto status = cli({"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    logins += 2;
    EXPECT_EQ(login_bodies().size(), logins);
  }
}

TEST_F(CredentialStoresTest, CommandAndFileStoresLogInWithoutAnySessionBus) {
  const auto password_file = home.path() / "dx-password";
  // Only the first line is the password. The second line, like the second line printed by each
  // command below, would show up in the login body if it were taken along.
  write_file(password_file, "s3cret\nignored\n");
  ASSERT_EQ(::chmod(password_file.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string table;
  };
  // The printf case passes two layers of escaping: the file holds `%s\\n`, TOML turns that into
  // `%s\n`, and printf itself makes the line break. No shell is involved, so the program has to
  // split the command into words and honour its quotes.
  const Case cases[] = {
      {"command without a shell",
       "[credentials]\nstore = \"command\"\nusername = \"alice\"\n"
       "password_command = \"printf '%s\\\\n' s3cret second\"\n"},
      {"command through a shell it names",
       "[credentials]\nstore = \"command\"\nusername = \"alice\"\n"
       "password_command = \"sh -c 'echo s3cret; echo other'\"\n"},
      {"file", "[credentials]\nstore = \"file\"\nusername = \"alice\"\npassword_file = \"" +
                   password_file.string() + "\"\n"},
  };
  std::size_t logins = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_store_config(c.table);
    auto r = cli({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("Warning")));
    auto bodies = login_bodies();
    // Exactly one login more than after the previous case; the assertion is fatal because back()
    // needs a body to look at.
    ASSERT_EQ(bodies.size(), ++logins);
    EXPECT_EQ(bodies.back(), kLoginBody);
  }
}

TEST_F(CredentialStoresTest, FailingStoresStopBeforeAnyRequest) {
  const auto password_file = home.path() / "dx-password";
  write_file(password_file, "s3cret\n");
  // One group-read bit beyond 0600 is enough for the file to be refused, and the message gives
  // both the mode found and the command that sets it right.
  ASSERT_EQ(::chmod(password_file.c_str(), 0640), 0);
  const std::string f = config_file.string();
  const std::string p = password_file.string();
  struct Case {
    const char* name;
    std::string table;
    std::string error;
  };
  // The hint in the first two cases lists the three other stores and leaves out the one that
  // failed. A missing user name is a gap in the table and not a failing store, so that message
  // names the key to set instead.
  const Case cases[] = {
      {"group-readable file",
       "[credentials]\nstore = \"file\"\nusername = \"alice\"\npassword_file = \"" + p + "\"\n",
       "Connection failed: config error: Failed to load credentials: the file store failed: " + p +
           " is readable by group or others (mode 0640); run chmod 600 " + p +
           " \u2014 to use another store set [credentials] store = \"secret-service\", "
           "\"kernel-keyring\" or \"command\" (with password_command) in " +
           f + " and run `corvane-cli login`.\n"},
      {"command that fails",
       "[credentials]\nstore = \"command\"\nusername = \"alice\"\n"
       "password_command = \"sh -c 'exit 2'\"\n",
       "Connection failed: config error: Failed to load credentials: the command store failed: "
       "password_command `sh -c 'exit 2'` exited with status 2 \u2014 to use another store set "
       "[credentials] store = \"secret-service\", \"kernel-keyring\" or \"file\" (with "
       "password_file) in " +
           f + " and run `corvane-cli login`.\n"},
      {"no user name", "[credentials]\nstore = \"command\"\npassword_command = \"echo s3cret\"\n",
       "Connection failed: config error: Failed to load credentials: the command store keeps "
       "only the password: set username in [credentials] of " +
           f + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_store_config(c.table);
    auto r = cli({"status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.error));
    // The password is really in the file and in the last case's command, so an error that quoted
    // either would be caught.
    EXPECT_THAT(r.err, Not(HasSubstr("s3cret")));
  }
  EXPECT_TRUE(recorded("http").empty()) << "nothing reached the platform";
}

TEST_F(CredentialStoresTest, BadStoreNameIsALoadError) {
  write_store_config("[credentials]\nstore = \"keychain\"\n");
  auto r = cli({"status"});
  EXPECT_EQ(r.status, 1);
  // The column points at the value: in `store = "keychain"` the opening quote is character 9.
  EXPECT_THAT(r.err, HasSubstr("unknown variant `keychain` for `credentials.store`, expected "
                               "`secret-service`, `kernel-keyring`, `command` or `file` at line "
                               "5, column 9"));
  EXPECT_TRUE(recorded("http").empty());
}

// A listening socket that never accepts: the bus address connects, and the
// handshake then waits for an answer that never comes.
class SilentSocket {
 public:
  // The kernel completes a connection to a listening Unix socket by queueing it, without waiting
  // for accept, so the client gets through and then hears nothing. Binding creates the socket
  // file, so the path must not exist yet, and it has to fit into sun_path.
  explicit SilentSocket(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the last byte is left out of the copy, so the path ends in a
    // null character.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
  }
  // The object owns its descriptor; a copy would close the same one a second time.
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;
  ~SilentSocket() { ::close(fd_); }

 private:
  int fd_ = -1;
};

TEST_F(CredentialStoresTest, UnreachableSecretServiceFailsInTimeAndNamesTheOtherStores) {
  // Without a [credentials] table the program uses the Secret Service, the store under test here.
  write_store_config("");
  const std::string f = config_file.string();
  const std::string hint =
      " \u2014 on a machine without a desktop session set [credentials] store = "
      "\"kernel-keyring\", \"command\" (with password_command) or \"file\" (with password_file) "
      "in " +
      f + " and run `corvane-cli login`.\n";
  const auto socket_path = home.path() / "silent-bus";
  // Has to live as long as the runs: once the socket is closed, connecting is refused at once and
  // the wait is never exercised.
  SilentSocket silent(socket_path);
  const auto runtime = home.path() / "runtime";
  std::filesystem::create_directories(runtime);
  struct Case {
    const char* name;
    std::optional<std::string> bus_address;
    std::string why;
  };
  const Case cases[] = {
      {"a bus that never answers", "unix:path=" + socket_path.string(),
       "the D-Bus session bus or the Secret Service did not answer within 5 s"},
      {"no bus at all", std::nullopt,
       "no D-Bus session bus (Cannot autolaunch D-Bus without X11 $DISPLAY)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the removal done in SetUp for the first case and repeats it for the second.
    options.env["DBUS_SESSION_BUS_ADDRESS"] = c.bus_address;
    // No bus socket of the session in the usual place either.
    options.env["XDG_RUNTIME_DIR"] = runtime.string();
    const auto started = std::chrono::steady_clock::now();
    auto r = cli({"status"});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.status, 1) << r.err;
    // The program gives up after 5 s, so one second is left for starting and stopping it. With a
    // longer wait, or two waits in a row, the first case would fail.
    EXPECT_LT(took, std::chrono::seconds(6));
    EXPECT_THAT(r.err, HasSubstr("Connection failed: config error: Failed to load credentials: "
                                 "the secret-service store cannot be reached: " +
                                 c.why + hint));
  }
  EXPECT_TRUE(recorded("http").empty()) << "nothing reached the platform";
}

// GLib and libsecret load only with the Secret Service store's own module:
// the executable and the DXtrade module do not ask for them.
TEST(CredentialModulesTest, OnlyTheSecretServiceModuleNeedsGlib) {
  // The modules are looked for next to the executable.
  const std::filesystem::path dir = std::filesystem::path(CORVANE_CLI_BINARY).parent_path();
  struct Case {
    std::filesystem::path file;
    bool needs_glib;
  };
  const Case cases[] = {
      {CORVANE_CLI_BINARY, false},
      {dir / "corvane-dxtrade.so", false},
      {dir / "corvane-secret-service.so", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    // `readelf -d` prints the libraries a file itself asks for, not those that they pull in, so
    // each row speaks for one file alone. It only reads the file; nothing is loaded.
    auto r = run_process({"/usr/bin/readelf", "-d", c.file.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Checked both ways: a library that turns up in the wrong file fails, and so does one missing
    // from the Secret Service module.
    EXPECT_EQ(r.out.find("libglib-2.0") != std::string::npos, c.needs_glib);
    EXPECT_EQ(r.out.find("libsecret-1") != std::string::npos, c.needs_glib);
  }
}

}  // namespace
}  // namespace corvane::test
