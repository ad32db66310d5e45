// `login` and `logout` with the real corvane-cli, the real corvane-sim and
// the real credential stores, one row per store that keeps what `login`
// gives it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/e2e/dxtrade_fixture.h"

namespace corvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A credential store as the tests see it from outside the program.
struct KeepingStore {
  // Also the last part of the test's name, so it must be unique among the rows and hold just
  // letters, digits and underscores, as GoogleTest asks.
  const char* name;
  // The [credentials] table of the configuration ("": the default store).
  std::string table;
  // What the store holds under an entry ("username", "password"), if anything.
  std::function<std::optional<std::string>(const std::string&)> lookup;
  // Called before and after each test whether or not something is stored, so it must cope with an
  // empty store.
  std::function<void()> clear;
  // How `login` names it on its success line.
  std::string place;
};

// GoogleTest finds this by the type's namespace and uses it to print the parameter; otherwise it
// would show the raw bytes of the struct.
void PrintTo(const KeepingStore& store, std::ostream* os) { *os << store.name; }

// One row per store; another keeping store is one more row, e.g.
//   {"kernel_keyring", "[credentials]\nstore = \"kernel-keyring\"\n", its_lookup, its_clear,
//    "the kernel keyring (kept when you log out, gone when the machine restarts: run login "
//    "again after a restart)"},
const std::vector<KeepingStore>& keeping_stores() {
  // Built on the first call, so the instantiation at the end can ask for the rows without
  // depending on the order in which globals are set up.
  static const std::vector<KeepingStore> stores = {
      {"secret_service", "", keyring_lookup, keyring_clear,
       "the Secret Service (the desktop keyring)"},
  };
  return stores;
}

// Each test runs once per row of keeping_stores(). The expected texts are built from the row's
// place, so a new store needs no new test.
class LoginTest : public DxtradeTest, public ::testing::WithParamInterface<KeepingStore> {
 protected:
  // The store is emptied first because it lies outside the program and may still hold entries of
  // an earlier run. The simulator starts before the configuration is written, since that text
  // takes in base_url.
  void SetUp() override {
    DxtradeTest::SetUp();
    GetParam().clear();
    start_sim();
    // No credentials in the file: only `login` puts them anywhere.
    write_config("[broker]\nbase_url = \"" + base_url + "\"\n" + GetParam().table + timings);
  }
  // Undoes SetUp in reverse: the entries go while the base fixture is still in place.
  void TearDown() override {
    GetParam().clear();
    DxtradeTest::TearDown();
  }

  // Asks the store directly and not through corvane-cli, so the check does not rest on the program
  // under test. An empty result means there is no such entry.
  std::optional<std::string> stored(const std::string& entry) const {
    return GetParam().lookup(entry);
  }

  // Runs the command with the input on its standard input. The options are shared by later cli()
  // calls, so they are saved first.
  ProcessResult login(const std::vector<std::string>& args, const std::string& input) {
    ProcessOptions saved = options;
    options.stdin_text = input;
    std::vector<std::string> argv{"login"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = cli(argv);
    // Without this the next plain cli() call would be fed the password as well.
    options = saved;
    return r;
  }

  // Counts from the start of the simulator, so a test that logs in repeatedly compares with the
  // count taken before.
  std::size_t logins_sent() const { return recorded("http", "/api/auth/login").size(); }
};

TEST_P(LoginTest, PasswordFromStandardInputIsCheckedStoredAndUsed) {
  // Four ways to end or not end the line, with one result: the stored password is "s3cret",
  // without a carriage return, a line feed or the second line.
  const struct {
    const char* name;
    std::string input;
  } forms[] = {
      {"line feed", "s3cret\n"},
      {"carriage return and line feed", "s3cret\r\n"},
      {"no line break", "s3cret"},
      {"only the first line counts", "s3cret\nsomething else\n"},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    // Otherwise the entries of the form before would satisfy the checks even if this login stored
    // nothing.
    GetParam().clear();
    const std::size_t before = logins_sent();
    auto r = login({"--username", "alice", "--password-stdin"}, form.input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Logged in as alice. Credentials stored in " + GetParam().place + ".\n");
    EXPECT_THAT(r.err, HasSubstr("Logging in to " + base_url + " as alice...\n"));
    EXPECT_EQ(stored("username"), "alice");
    EXPECT_EQ(stored("password"), "s3cret");
    // Exactly one post: the password is checked once, with no second try.
    EXPECT_EQ(logins_sent(), before + 1);
  }
  // The start page and the login post, and no push connection.
  EXPECT_TRUE(recorded("ws-handshake").empty());

  // The configuration holds no credentials, so reaching the account shows that the stored ones are
  // found and work.
  auto status = cli({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_THAT(status.out, HasSubstr("ACC-P1"));
}

TEST_P(LoginTest, RefusedLoginStoresNothingAndKeepsTheWorkingCredentials) {
  // Puts working credentials in place, which the refused logins below must leave alone.
  ASSERT_EQ(login({"--username", "alice", "--password-stdin"}, "s3cret\n").status, 0);

  // The second row has the right password under a wrong name. Its message must name mallory, the
  // user who was tried, while the store goes on naming alice.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string user;
  } refused[] = {
      {"wrong password", {"--username", "alice", "--password-stdin"}, "wrong\n", "alice"},
      {"another user", {"--username", "mallory", "--password-stdin"}, "s3cret\n", "mallory"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = login(c.args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("Credentials not stored: login failed: the platform refused the "
                                 "user name or password for '" +
                                 c.user +
                                 "'"));
    EXPECT_THAT(r.err, HasSubstr(". Nothing was stored; the credentials stored before are kept. "
                                 "Run 'corvane-cli login' again with the right ones.\n"));
    // Cuts the input at the line feed, so "wrong\n" is looked for as "wrong". The error text must
    // therefore not use that word for any other purpose, or the first row fails.
    EXPECT_THAT(r.err, Not(HasSubstr(c.input.substr(0, c.input.find('\n')))))
        << "the password is never shown";
    EXPECT_EQ(stored("username"), "alice");
    EXPECT_EQ(stored("password"), "s3cret");
  }
  // The proof from the platform's side: the kept credentials still log in after two refusals.
  auto status = cli({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
}

TEST_P(LoginTest, NoVerifyStoresWithoutAnyRequest) {
  auto r = login({"--username", "alice", "--password-stdin", "--no-verify"}, "s3cret\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Credentials of alice stored in " + GetParam().place +
                       " without logging in (--no-verify): the next command that connects finds "
                       "out whether they work.\n");
  EXPECT_THAT(r.err, Not(HasSubstr("Logging in")));
  // Asked without a filter, so a request of whatever kind would show up, not just a login post.
  EXPECT_TRUE(recorded().empty()) << recorded().dump();
  EXPECT_EQ(stored("username"), "alice");
  EXPECT_EQ(stored("password"), "s3cret");
}

TEST_P(LoginTest, WithoutUsernameTheStoredOneIsUsed) {
  ASSERT_EQ(login({"--username", "alice", "--password-stdin"}, "s3cret\n").status, 0);
  // The name comes from the entry that the first login stored; the password is still read from
  // standard input.
  auto r = login({"--password-stdin"}, "s3cret\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Logged in as alice."));
}

TEST_P(LoginTest, LogoutRemovesBothAndConnectingThenFindsNothing) {
  ASSERT_EQ(login({"--username", "alice", "--password-stdin"}, "s3cret\n").status, 0);
  // Taken after the login, so that the comparison below covers just the two logouts.
  const std::size_t requests = recorded().size();

  auto out = cli({"logout"});
  EXPECT_EQ(out.status, 0) << out.err;
  // The message uses the short name, cut before the bracket: "the Secret Service (the desktop
  // keyring)" becomes "the Secret Service". A place without a bracket is used whole, since substr
  // then runs to the end.
  EXPECT_EQ(out.out, "Removed the stored credentials of alice from " +
                         GetParam().place.substr(0, GetParam().place.find(" (")) + ".\n");
  EXPECT_EQ(stored("username"), std::nullopt);
  EXPECT_EQ(stored("password"), std::nullopt);

  // Logging out twice is no error: the second run ends with status 0 and says that there was
  // nothing to remove.
  auto again = cli({"logout"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("No credentials are stored in "));
  EXPECT_THAT(again.out, HasSubstr("; nothing to remove.\n"));
  EXPECT_EQ(recorded().size(), requests) << "logout never reaches the platform";

  // Neither the store nor the configuration has credentials now, so the command fails while
  // loading them, before any login.
  auto status = cli({"status"});
  EXPECT_EQ(status.status, 1);
  EXPECT_THAT(status.err, HasSubstr("Connection failed: config error: Failed to load credentials: "));
}

TEST_P(LoginTest, CommandsThatCannotBeUsedThisWayEndWithStatusTwoAndSendNothing) {
  // An absent input and an empty one are different cases: std::nullopt passes no text for standard
  // input, while "" passes a text with nothing in it. The row without a user name relies on the
  // store being empty, which SetUp and the failure of the rows before it ensure.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string error;
  } cases[] = {
      {"no terminal and no --password-stdin", {"login", "--username", "alice"}, std::nullopt,
       "no terminal to ask for the password on: add --password-stdin"},
      {"empty first line", {"login", "--username", "alice", "--password-stdin"}, "\nsecond\n",
       "no password: the first line of standard input is empty"},
      {"nothing on standard input", {"login", "--username", "alice", "--password-stdin"}, "",
       "no password: the first line of standard input is empty"},
      {"no user name given or stored", {"login", "--password-stdin"}, "s3cret\n",
       "no user name: give --username (none is stored yet)"},
      {"Interactive Brokers", {"-b", "ibkr", "login", "--password-stdin"}, "s3cret\n",
       "login is for the DXtrade back end: the Interactive Brokers back end needs no credentials"},
      {"Interactive Brokers logout", {"-b", "ibkr", "logout"}, std::nullopt,
       "logout is for the DXtrade back end"},
      {"empty --username", {"login", "--username", "", "--password-stdin"}, "s3cret\n",
       "--username: must not be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set by hand and not through login(), because the rows bring their own command and some put
    // the back end option in front of it.
    ProcessOptions saved = options;
    options.stdin_text = c.input;
    auto r = cli(c.args);
    options = saved;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.error));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(stored("username"), std::nullopt);
    EXPECT_EQ(stored("password"), std::nullopt);
  }
  // Checked once after the loop, since the record covers the rows together.
  EXPECT_TRUE(recorded().empty()) << recorded().dump();
}

TEST_P(LoginTest, JsonDocumentsForSuccessAndRefusal) {
  auto ok = login({"--json", "--username", "alice", "--password-stdin"}, "s3cret\n");
  ASSERT_EQ(ok.status, 0) << ok.err;
  auto doc = nlohmann::json::parse(ok.out);
  EXPECT_EQ(doc["schema_version"], 1);
  EXPECT_EQ(doc["broker"], "dxtrade");
  EXPECT_EQ(doc["username"], "alice");
  EXPECT_EQ(doc["verified"], true);
  EXPECT_EQ(doc["stored"], true);
  // Just the type is checked, so that the test holds for whichever store the row names.
  EXPECT_TRUE(doc["store"].is_string());

  // With --json the refusal goes to standard output as a document, unlike the plain form, which
  // leaves that stream empty. It also leaves alice's entries in place, which the logout below
  // needs.
  auto refused = login({"--json", "--username", "alice", "--password-stdin"}, "wrong\n");
  EXPECT_EQ(refused.status, 1);
  auto error = nlohmann::json::parse(refused.out);
  EXPECT_EQ(error["error"]["kind"], "login");
  EXPECT_THAT(error["error"]["message"].get<std::string>(), HasSubstr("Credentials not stored: "));

  auto out = cli({"--json", "logout"});
  ASSERT_EQ(out.status, 0) << out.err;
  auto removed = nlohmann::json::parse(out.out);
  EXPECT_EQ(removed["removed"], true);
  EXPECT_EQ(removed["username"], "alice");
}

// What a person sees at a terminal: the user name echoed, the password not.
TEST_P(LoginTest, TerminalPromptsHideThePassword) {
  // Pairs of a prompt to wait for and the answer to type. The terminal echoes what is typed, so
  // the name shows up in the output and the password must not.
  options.terminal_dialogue = {{"Username: ", "alice\n"}, {"Password: ", "s3cret\n"}};
  auto first = cli({"login"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.err, HasSubstr("Username: alice"));
  EXPECT_THAT(first.err, Not(HasSubstr("s3cret")));
  EXPECT_EQ(first.out, "Logged in as alice. Credentials stored in " + GetParam().place + ".\n");
  EXPECT_EQ(stored("password"), "s3cret");

  // Enter keeps the stored user name.
  options.terminal_dialogue = {{"Username [alice]: ", "\n"}, {"Password: ", "s3cret\n"}};
  // An empty answer is enough here because the first login stored alice, whose name the prompt
  // offers in brackets.
  auto second = cli({"login"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(second.out, HasSubstr("Logged in as alice."));
  EXPECT_THAT(second.err, Not(HasSubstr("s3cret")));
}

// The row's name ends the test's name, as in
// Stores/LoginTest.NoVerifyStoresWithoutAnyRequest/secret_service, so one store can be picked with
// a filter.
INSTANTIATE_TEST_SUITE_P(Stores, LoginTest, ::testing::ValuesIn(keeping_stores()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::test
