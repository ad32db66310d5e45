// The first-run move of plain-text credentials into the real Secret Service,
// and what connecting reports when the store has nothing or cannot be reached.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "tests/e2e/cli_fixture.h"

namespace corvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The base URL in these tests uses the reserved .example domain, which has no real host. A run
// gets as far as connecting and fails there, so the tests judge the file, the store and the
// messages rather than a successful login.
class CredentialMoveTest : public CliTest {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so without a bus there is one
    // clear message instead of a string of failed lookups.
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "run through scripts/with-keyring.sh (ctest does)";
    keyring_clear();
  }
  void TearDown() override { keyring_clear(); }

  // The password goes through two layers of escaping: the file holds `pa ss\"word`, which TOML
  // reads as `pa ss"word`. The space and the quote show that the value is parsed, not cut out of
  // the line as it stands.
  static constexpr const char* kWithCredentials =
      "[broker]\nbase_url = \"https://dx.example\"\nusername = \"alice@example.com\"\n"
      "password = \"pa ss\\\"word\"\n\n[account]\nid = \"ACC1\"\n";
};

TEST_F(CredentialMoveTest, FirstLoadMovesBothAndTheSecondMovesNothing) {
  write_config(kWithCredentials);
  ::chmod(config_file.c_str(), 0600);

  // The exit status is not checked, because the connection that follows the move cannot succeed.
  auto first = cli({"accounts"});
  EXPECT_EQ(keyring_lookup("username"), "alice@example.com");
  EXPECT_EQ(keyring_lookup("password"), "pa ss\"word");
  std::string rewritten = read_file(config_file);
  EXPECT_THAT(rewritten, Not(HasSubstr("username")));
  EXPECT_THAT(rewritten, Not(HasSubstr("password")));
  EXPECT_THAT(rewritten, HasSubstr("id = \"ACC1\""));
  // The rewritten file must keep the mode set above. A replacement created with default
  // permissions would typically be readable by others, for example 0644 under a umask of 022.
  struct stat st {};
  ASSERT_EQ(::stat(config_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The stored credentials were read back by the connect step: no credential error.
  EXPECT_THAT(first.err, Not(HasSubstr("Failed to load credentials")));
  EXPECT_THAT(first.err, Not(HasSubstr("pa ss")));

  auto second = cli({"accounts"});
  EXPECT_EQ(read_file(config_file), rewritten);
  // Equal messages mean that the run which moved the credentials says nothing that a later,
  // ordinary run does not.
  EXPECT_EQ(second.err, first.err);
}

// The move takes the pair or nothing: with only a user name, the file stays byte for byte the same
// and no half entry reaches the store.
TEST_F(CredentialMoveTest, OnlyUsernameLeavesFileAndStoreAlone) {
  const std::string text = "[broker]\nbase_url = \"https://dx.example\"\nusername = \"alice\"\n";
  write_config(text);
  auto r = cli({"status"});
  EXPECT_EQ(read_file(config_file), text);
  EXPECT_EQ(keyring_lookup("username"), std::nullopt);
  EXPECT_EQ(r.status, 1);
}

TEST_F(CredentialMoveTest, NothingStoredIsReportedBeforeAnyNetworkRequest) {
  write_config("[broker]\nbase_url = \"https://dx.example\"\n");
  auto r = cli({"status"});
  EXPECT_EQ(r.status, 1);
  // The full comparison leaves no room for a network error between or after these two lines.
  EXPECT_EQ(r.err,
            "Connecting to https://dx.example (Dxtrade)...\n"
            "Connection failed: config error: Failed to load credentials: No matching entry found "
            "in secure storage \u2014 No credentials saved. Open Settings and enter your broker "
            "username/password.\n");
}

TEST_F(CredentialMoveTest, OnlyUsernameStoredReportsThePasswordWithoutHint) {
  keyring_store("username", "alice");
  write_config("[broker]\nbase_url = \"https://dx.example\"\n");
  auto r = cli({"status"});
  EXPECT_EQ(r.status, 1);
  // The newline right after "secure storage" is what checks that no hint follows.
  EXPECT_THAT(r.err, HasSubstr("Connection failed: config error: Failed to load password from "
                               "keyring: No matching entry found in secure storage\n"));
}

TEST_F(CredentialMoveTest, SecretThatIsNotUtf8IsRefusedWithoutShowingIt) {
  keyring_store("username", "alice");
  // Invalid in two ways: E9 opens a multi-byte sequence that `z` cannot continue, and FF never
  // occurs in UTF-8. The plain letters between them are what the output is searched for.
  keyring_store("password", "p\xE9zq\xFF");
  write_config("[broker]\nbase_url = \"https://dx.example\"\n");
  auto r = cli({"status"});
  EXPECT_EQ(r.status, 1) << "a clean error, not an abort";
  EXPECT_THAT(r.err, HasSubstr("Connection failed: config error: The password stored in the "
                               "credential store (service \"corvane\") is not valid UTF-8 text. "
                               "Store it again.\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("zq")));
}

TEST_F(CredentialMoveTest, NoSessionBusGivesTheNoBackEndHint) {
  write_config(kWithCredentials);
  // Names a socket that does not exist. DISPLAY goes as well, so that D-Bus cannot try to start a
  // bus of its own.
  options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home.path() / "no-bus").string();
  options.env["DISPLAY"] = std::nullopt;
  auto r = cli({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Connection failed: config error: Failed to load credentials: "
                               "the secret-service store cannot be reached: no D-Bus session bus"));
  EXPECT_THAT(r.err, HasSubstr("and run `corvane-cli login`."));
  EXPECT_THAT(read_file(config_file), HasSubstr("password"))
      << "the store took nothing, so the file keeps them";
}

TEST_F(CredentialMoveTest, FailedRewriteLeavesTheFileWhole) {
  write_config(kWithCredentials);
  // Taken before the size limit is set, which applies to the program's run and not to this
  // process. The configuration is far longer than 16 bytes, so rewriting it has to fail.
  const std::string before = read_file(config_file);
  // Any write larger than a few bytes fails, as on a full disk.
  options.max_file_size = 16;
  auto r = cli({"accounts"});
  EXPECT_EQ(read_file(config_file), before);
  // Counts the entries of the configuration directory; the one allowed is config.toml itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config_file.parent_path()), {}), 1)
      << "no temporary file is left behind";
  EXPECT_THAT(r.err, HasSubstr("Connecting to https://dx.example (Dxtrade)..."))
      << "loading still succeeds";
  EXPECT_THAT(r.err, HasSubstr("could not be rewritten without them"));
  EXPECT_THAT(r.err, HasSubstr("Remove the username and password lines of [broker] from it by "
                               "hand.\n"));
}

}  // namespace
}  // namespace corvane::test
