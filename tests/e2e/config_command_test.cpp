// The configuration as the trader sees it through the real binary: unknown
// keys warned about while the command goes on, `config check` and
// `config path`, none of which connects anywhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/dxtrade_fixture.h"

namespace corvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A port nothing listens on: whatever tried to connect would fail loudly.
constexpr const char* kClosedUrl = "http://127.0.0.1:1";

// Misspelt keys in three places of a working configuration: each is told
// with its line and the key meant, and the run goes on with the rest (the
// misspelt broker type does not switch the back end).
TEST_F(DxtradeTest, MisspeltKeysAreWarnedAboutAndTheCommandStillRuns) {
  start_sim();
  write_dx_config(
      "brokr_type = \"ibkr\"\n"     // line 5
      "[acount]\nid = \"ACC-L1\"\n"  // line 6
      "[[hotkeys]]\nkey = \"F1\"\naction = \"limit_buy\"\nquantty = 3\n");  // line 11
  const std::string shown = config_file.string();
  // With -q the progress lines are gone but warnings are not, so standard error holds the three
  // warnings alone, in file order, and can be compared as a whole.
  auto r = cli({"-q", "accounts"});
  // ACC-L1 is an account the live-account guard turns down elsewhere in these tests, so reading
  // [acount] as [account] would also show up here as a failed connection.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("ACC-P1"));
  EXPECT_EQ(r.err, "Warning: " + shown +
                       ": unknown key 'brokr_type' in [broker], line 5 — did you mean "
                       "'broker_type'?\n"
                       "Warning: " +
                       shown +
                       ": unknown table [acount], line 6 — did you mean [account]?\n"
                       "Warning: " +
                       shown +
                       ": unknown key 'quantty' in [[hotkeys]], line 11 — did you mean "
                       "'quantity'?\n");
  // The credentials were moved out; every unknown key stays for the user to fix.
  const std::string kept = read_file(config_file);
  EXPECT_THAT(kept, Not(HasSubstr("password")));
  // Each fragment ends in its newline, so the rewrite that takes the credentials out must keep
  // these lines as they were typed, neither dropped nor corrected.
  for (const char* line : {"brokr_type = \"ibkr\"\n", "[acount]\n", "quantty = 3\n"})
    EXPECT_THAT(kept, HasSubstr(line));
  EXPECT_EQ(recorded("http", "/api/accounts/switch").size(), 1u)
      << "the misspelt account id is not switched to";
}

// A misspelt wait would silently stay at its default, so it stops the
// program before anything connects.
TEST_F(CliTest, MisspeltWaitStopsTheProgram) {
  write_config(std::string("[broker]\nbase_url = \"") + kClosedUrl +
               "\"\n[timings]\nquote_wait = 5000\n");
  auto r = cli({"status"});
  EXPECT_EQ(r.status, 1);
  // Comparing the whole text also shows that no "Connecting to" line came first. Unlike a misspelt
  // key in [broker], which is a warning, one in [timings] is a load error with status 1.
  EXPECT_EQ(r.err, "Error loading config: config error: Failed to parse " + config_file.string() +
                       ": unknown key 'quote_wait' in [timings], line 4 — did you mean "
                       "'quote_wait_ms'?\n");
  EXPECT_EQ(r.out, "");
}

// Searched for in both output streams, so it must stay a text that appears nowhere else in the
// configuration or the messages; otherwise a match would not mean that the password was shown.
constexpr const char* kSecret = "s3cr3t-Pa55";

// The configuration used here has both credentials in plain text, which an ordinary command would
// move to the store and cut from the file. That makes it possible to tell a check that only reads
// from one that loads the way other commands do.
class ConfigCheckTest : public CliTest {
 protected:
  // An entry left by an earlier test would make the lookups in expect_untouched fail for the wrong
  // reason. Clearing again afterwards keeps a wrongly moved credential from reaching the next
  // test.
  void SetUp() override { keyring_clear(); }
  void TearDown() override { keyring_clear(); }

  // The order of these lines is part of the tests, as the sources shown are line numbers: base_url
  // 2, brokr_type 3, username 4, password 5, client_id 6, account id 8, [[hotkeys]] 9,
  // quote_wait_ms 14. Inserting a line means renumbering the expectations of both forms.
  std::string text = std::string("[broker]\nbase_url = \"") + kClosedUrl +
                     "\"\n"
                     "brokr_type = \"ibkr\"\n"
                     "username = \"trader@example.com\"\n"
                     "password = \"" +
                     kSecret +
                     "\"\n"
                     "client_id = 17\n"
                     "[account]\nid = \"ACC-7\"\n"
                     "[[hotkeys]]\nkey = \"F1\"\naction = \"limit_buy\"\nquantity = 2\n"
                     "[timings]\nquote_wait_ms = 5000\n";

  // Nothing was connected to, moved or rewritten, and the secret was not shown.
  void expect_untouched(const ProcessResult& r) {
    EXPECT_THAT(r.out, Not(HasSubstr(kSecret)));
    EXPECT_THAT(r.err, Not(HasSubstr(kSecret)));
    EXPECT_THAT(r.err, Not(HasSubstr("Connecting to")));
    // Compared byte for byte with `text`, so a test must have written exactly that before the run.
    EXPECT_EQ(read_file(config_file), text);
    EXPECT_EQ(keyring_lookup("username"), std::nullopt);
    EXPECT_EQ(keyring_lookup("password"), std::nullopt);
  }
};

TEST_F(ConfigCheckTest, ShowsEverySettingWithItsSourceAndTheSecretMasked) {
  write_config(text);
  const std::string f = config_file.string();
  // The file's misspelt key also says "ibkr", so the value alone would not tell where it came
  // from; the source column, "command line (-b)", does.
  auto r = cli({"-b", "ibkr", "config", "check"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "broker.broker_type         = \"ibkr\"                # command line (-b)\n"
            "broker.base_url            = \"http://127.0.0.1:1\"  # " + f + ":2\n"
            "broker.gateway_address     = \"127.0.0.1:4002\"      # default\n"
            "broker.client_id           = 17                    # " + f + ":6\n"
            "broker.username            = \"trader@example.com\"  # " + f + ":4\n"
            "broker.password            = ********              # " + f + ":5\n"
            "account.id                 = \"ACC-7\"               # " + f + ":8\n"
            "account.allow_live         = false                 # default\n"
            "tui.refresh_ms             = 100                   # default\n"
            "tui.debug_log              = (not set)             # default\n"
            "hotkeys[0]                 = { key = \"F1\", action = \"limit_buy\", quantity = 2.0 }  # " +
                f + ":9\n"
            "theme                      = (not set)             # default\n"
            "timings.sync_tail_ms       = 3000                  # default\n"
            "timings.sync_deadline_ms   = 12000                 # default\n"
            "timings.sync_read_ms       = 15000                 # default\n"
            "timings.switch_settle_ms   = 2000                  # default\n"
            "timings.drain_ms           = 2000                  # default\n"
            "timings.drain_read_ms      = 500                   # default\n"
            "timings.settings_settle_ms = 500                   # default\n"
            "timings.history_window_ms  = 15000                 # default\n"
            "timings.probe_window_ms    = 10000                 # default\n"
            "timings.quote_wait_ms      = 5000                  # " + f + ":14\n"
            "timings.what_if_wait_ms    = 5000                  # default\n"
            "timings.reconnect_wait_ms  = 1000                  # default\n"
            "timings.reconnect_max_ms   = 30000                 # default\n");
  // Warning and note go to standard error, which leaves the listing on standard output free of
  // them.
  EXPECT_EQ(r.err, "Warning: " + f +
                       ": unknown key 'brokr_type' in [broker], line 3 — did you mean "
                       "'broker_type'?\n"
                       "Note: " +
                       f +
                       " still holds a user name and password; the next command that loads it "
                       "moves them to the credential store\n");
  expect_untouched(r);
}

TEST_F(ConfigCheckTest, JsonDocumentCarriesTheSameSettings) {
  write_config(text);
  auto r = cli({"--json", "-b", "ibkr", "config", "check"});
  EXPECT_EQ(r.status, 0) << r.err;
  expect_untouched(r);
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["schema_version"], 1);
  EXPECT_EQ(doc["broker"], "ibkr");
  EXPECT_EQ(doc["account"], "ACC-7");
  EXPECT_EQ(doc["file"], config_file.string());
  std::map<std::string, nlohmann::json> by_key;
  for (const auto& s : doc["settings"])
    by_key[s["key"].get<std::string>()] = s;
  // A key listed twice would collapse into one map entry and make the map smaller than the array,
  // so equal sizes mean that the keys are unique.
  EXPECT_EQ(by_key.size(), doc["settings"].size());
  // Comparing whole objects fixes the set of fields too: a command-line value has an option and a
  // null line, a value from the file has a line and a null option.
  EXPECT_EQ(by_key["broker.broker_type"],
            nlohmann::json::parse(R"({"key": "broker.broker_type", "value": "ibkr",
              "masked": false, "source": "command line", "line": null, "option": "-b"})"));
  // The masked password is null in JSON rather than a row of asterisks, so a reader cannot take
  // the mask for the value.
  EXPECT_EQ(by_key["broker.password"],
            nlohmann::json::parse(R"({"key": "broker.password", "value": null,
              "masked": true, "source": "file", "line": 5, "option": null})"));
  EXPECT_EQ(by_key["broker.client_id"]["value"], 17);
  EXPECT_EQ(by_key["account.allow_live"]["value"], false);
  EXPECT_EQ(by_key["account.allow_live"]["source"], "default");
  EXPECT_EQ(by_key["theme"]["value"], nullptr);
  // An offset that the file leaves out is still present, as null.
  EXPECT_EQ(by_key["hotkeys[0]"]["value"],
            nlohmann::json::parse(
                R"({"key": "F1", "action": "limit_buy", "quantity": 2.0, "price_offset": null})"));
  EXPECT_EQ(by_key["timings.quote_wait_ms"]["line"], 14);
}

// A file that does not load fails the check exactly as it fails every other
// command, before anything is printed on standard output.
TEST_F(ConfigCheckTest, FailsLikeEveryCommandOnAFileThatDoesNotLoad) {
  const std::string f = config_file.string();
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file
    std::vector<std::string> args;
    std::string err;
  };
  // The column in the type error points at the value: in `client_id = "17"` the opening quote is
  // character 13. The last case has a file that loads, so its failure comes from -b alone; the
  // name is matched by case, and the message lacks the "Error loading config" prefix.
  const Case cases[] = {
      {"no file",
       std::nullopt,
       {"config", "check"},
       "Error loading config: config error: Config file not found: " + f +
           ". Copy config.example.toml to " + f + "\n"},
      {"known key of the wrong type",
       "[broker]\nbase_url = \"u\"\nclient_id = \"17\"\n",
       {"config", "check"},
       "Error loading config: config error: Failed to parse " + f +
           ": invalid type for `broker.client_id`: expected a 32-bit integer, found string at "
           "line 3, column 13\n"},
      {"unknown wait",
       "[broker]\nbase_url = \"u\"\n[timings]\ndrian_ms = 1\n",
       {"config", "check"},
       "Error loading config: config error: Failed to parse " + f +
           ": unknown key 'drian_ms' in [timings], line 4 — did you mean 'drain_ms'?\n"},
      {"bad broker override",
       "[broker]\nbase_url = \"u\"\n",
       {"-b", "IBKR", "config", "check"},
       "Unknown broker type 'IBKR' (expected: dxtrade, ibkr)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file of the previous case must go first, or a case without one would load it. Removing a
    // file that is not there is no error, which covers the first round.
    std::filesystem::remove(config_file);
    if (c.file)
      write_config(*c.file);
    auto r = cli(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(CliTest, ConfigPathNamesTheFileInUse) {
  const std::string missing_default =
      "Warning: " + config_file.string() +
      " does not exist; copy config.example.toml there to create it\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  // These run while neither file exists. A path given with -c is printed as typed, not made
  // absolute, and a missing file is a warning with status 0. In the JSON form broker and account
  // are null, since they would have to come from a loaded file.
  const Case before[] = {
      {"default, missing", {"config", "path"}, config_file.string() + "\n", missing_default},
      {"given, as given", {"-c", "other.toml", "config", "path"}, "other.toml\n",
       "Warning: other.toml does not exist; copy config.example.toml there to create it\n"},
      {"json",
       {"--json", "config", "path"},
       "{\n  \"schema_version\": 1,\n  \"broker\": null,\n  \"account\": null,\n  \"path\": \"" +
           config_file.string() + "\",\n  \"exists\": false\n}\n",
       missing_default},
  };
  for (const Case& c : before) {
    SCOPED_TRACE(c.name);
    auto r = cli(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Broken on purpose: a command that parsed the file would report an error, so an empty standard
  // error below shows that only its existence is looked at.
  write_config("not even TOML [");
  // The relative name given with --config is found because the runs have the temporary home as
  // working directory.
  write_file(home.path() / "other.toml", "");
  const Case after[] = {
      {"default, there", {"config", "path"}, config_file.string() + "\n", ""},
      {"given, there", {"--config", "other.toml", "config", "path"}, "other.toml\n", ""},
  };
  for (const Case& c : after) {
    SCOPED_TRACE(c.name);
    auto r = cli(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err) << "the file is not read";
  }

  // Kept for last because `options` is shared by the runs of the test. Without either variable
  // there is no directory to build the default path from, and the command fails as a load error
  // with status 1.
  options.env["APPDATA"] = std::nullopt;
  options.env["HOME"] = std::nullopt;
  auto nowhere = cli({"config", "path"});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(nowhere.out, "");
  EXPECT_EQ(nowhere.err, "Error loading config: config error: Cannot determine APPDATA directory\n");
}

TEST_F(CliTest, ConfigNeedsASubcommand) {
  // A bare group name is a usage error, status 2, and the message has to name both subcommands;
  // asked for with help, the text goes to standard output with status 0.
  auto bare = cli({"config"});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_THAT(bare.err, HasSubstr("check"));
  EXPECT_THAT(bare.err, HasSubstr("path"));
  auto help = cli({"help", "config"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Print the path of the configuration file in use"));
}

}  // namespace
}  // namespace corvane::test
