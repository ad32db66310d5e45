// The [credentials] table and the stores that need no desktop session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/config/config.h"
#include "core/config/credential_stores.h"
#include "core/config/credentials.h"
#include "tests/support/files.h"

namespace corvane {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::HasSubstr;
using Kind = CredentialStore::FailureKind;

constexpr std::string_view kBroker = "[broker]\nbase_url = \"u\"\n";

std::string with_broker(std::string_view rest) { return fmt::format("{}{}", kBroker, rest); }

// The whole CredentialsConfig is compared, so a value that lands in the wrong field fails the case
// just as a lost one does. The last case sets a key that belongs to another store and expects it
// to be kept rather than dropped or refused.
TEST(CredentialsConfigTest, EachStoreIsReadWithItsKeys) {
  struct Case {
    const char* name;
    std::string text;
    // The braced values below follow the field order store, username, password_command,
    // password_file. Changing that order in CredentialsConfig would silently swap the two text
    // sources here.
    CredentialsConfig expected;
  };
  const Case cases[] = {
      {"no table: the desktop keyring", std::string(kBroker), {}},
      {"empty table", with_broker("[credentials]\n"), {}},
      {"kernel keyring",
       with_broker("[credentials]\nstore = \"kernel-keyring\"\n"),
       {CredentialStoreKind::KernelKeyring, {}, {}, {}}},
      {"command with user",
       with_broker("[credentials]\nstore = \"command\"\nusername = \"alice\"\n"
                   "password_command = \"pass show dx\"\n"),
       {CredentialStoreKind::Command, "alice", "pass show dx", {}}},
      {"file keeps the other store's key",
       with_broker("[credentials]\nstore = \"file\"\npassword_file = \"/run/secrets/dx\"\n"
                   "password_command = \"unused\"\n"),
       {CredentialStoreKind::File, {}, "unused", "/run/secrets/dx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_config(c.text);
    // ASSERT rather than EXPECT, because the next line dereferences the result. It also leaves the
    // test function, so cases after a failing one do not run.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->credentials, c.expected);
  }
}

// These mistakes fail the load, unlike the misspelt keys tested further down, which leave a note.
// A column points at the value: in store = "keychain" the opening quote is the ninth character.
// The last case puts its line before the broker table, because after the [broker] header it would
// be read as a key of that table.
TEST(CredentialsConfigTest, BadStoreAndMissingSourceAreLoadErrors) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"unknown store", with_broker("[credentials]\nstore = \"keychain\"\n"),
       "unknown variant `keychain` for `credentials.store`, expected `secret-service`, "
       "`kernel-keyring`, `command` or `file` at line 4, column 9"},
      {"store names are exact", with_broker("[credentials]\nstore = \"Kernel-Keyring\"\n"),
       "unknown variant `Kernel-Keyring` for `credentials.store`"},
      {"store is text", with_broker("[credentials]\nstore = 1\n"),
       "invalid type for `credentials.store`: expected a string, found integer at line 4"},
      {"command without its command", with_broker("[credentials]\nstore = \"command\"\n"),
       "`credentials.store` is \"command\" but `credentials.password_command` is not set (store "
       "at line 4, column 9)"},
      {"command with an empty command",
       with_broker("[credentials]\nstore = \"command\"\npassword_command = \"\"\n"),
       "`credentials.password_command` is empty"},
      {"file without its file", with_broker("[credentials]\nstore = \"file\"\n"),
       "`credentials.store` is \"file\" but `credentials.password_file` is not set"},
      {"user name is text", with_broker("[credentials]\nusername = 7\n"),
       "invalid type for `credentials.username`"},
      {"table is a table", fmt::format("credentials = 1\n{}", kBroker),
       "invalid type for `credentials`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_config(c.text);
    ASSERT_FALSE(parsed);
    // A substring is enough, so a case may leave out the position or the list of expected names
    // where another case already checks them.
    EXPECT_THAT(parsed.error(), HasSubstr(c.message));
  }
}

TEST(CredentialsConfigTest, UnknownKeysAreNotedWithASuggestion) {
  struct Case {
    const char* name;
    std::string text;
    const char* note;
  };
  const Case cases[] = {
      {"misspelt key",
       with_broker("[credentials]\nstore = \"file\"\npassword_file = \"f\"\npasword_fille = 1\n"),
       "unknown key 'pasword_fille' in [credentials], line 6 — did you mean 'password_file'?"},
      {"misspelt table", with_broker("[credential]\nstore = \"file\"\n"),
       "unknown table [credential], line 3 — did you mean [credentials]?"},
      {"password belongs elsewhere", with_broker("[credentials]\npassword = \"x\"\n"),
       "unknown key 'password' in [credentials], line 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigFileNotes notes;
    auto parsed = parse_config(c.text, notes);
    ASSERT_TRUE(parsed) << parsed.error();
    // Exactly one note is expected, which also shows that the store key inside the misspelt table
    // is not reported a second time by itself. The check must come before the access to element 0.
    ASSERT_EQ(notes.unknown.size(), 1u);
    // The comparison is exact on purpose: the password case passes only if no suggestion follows
    // the line number.
    EXPECT_EQ(describe(notes.unknown[0]), c.note);
  }
  // Second half of the rule: the four known keys together produce no note. The recorded lines are
  // looked up by dotted name, with store on 4, username on 5, password_command on 6 and
  // password_file on 7. The at call throws if a key was not recorded, which fails the test.
  ConfigFileNotes notes;
  ASSERT_TRUE(parse_config(with_broker("[credentials]\nstore = \"command\"\nusername = \"a\"\n"
                                       "password_command = \"c\"\npassword_file = \"f\"\n"),
                           notes));
  EXPECT_TRUE(notes.unknown.empty());
  EXPECT_EQ(notes.lines.at("credentials.store"), 4u);
  EXPECT_EQ(notes.lines.at("credentials.password_file"), 7u);
}

// Writing and reading are checked against each other: what serialize_config writes must give an
// equal Config when parse_config reads it.
TEST(CredentialsConfigTest, WrittenOnlyWhenChosenAndReadBackTheSame) {
  Config plain;
  plain.broker.base_url = "u";
  // The word must not occur anywhere in the output, so even a commented-out hint about the table
  // would fail here.
  EXPECT_THAT(serialize_config(plain), ::testing::Not(HasSubstr("credentials")));

  Config keyring = plain;
  keyring.credentials.store = CredentialStoreKind::KernelKeyring;
  Config command = plain;
  // The quotes in the user name and the command, and the backslashes in the path below, are there
  // to test escaping. Written out raw between double quotes they would end the string early or be
  // read as escapes.
  command.credentials = {CredentialStoreKind::Command, "al\"ice", "sh -c 'pass show \"dx\"'", {}};
  Config file = plain;
  file.credentials = {CredentialStoreKind::File, "bob", {}, "C:\\secrets\\dx"};
  // A user name kept for later with the default store is still the user's choice.
  Config default_with_user = plain;
  // The store keeps its default here, so the writer cannot decide on the store kind alone whether
  // the table is needed.
  default_with_user.credentials.username = "carol";
  for (const Config& original : {keyring, command, file, default_with_user}) {
    const std::string text = serialize_config(original);
    // The leading line end makes sure the header starts a line, and the rest that store is the
    // first key under it. This holds for the default store as well, which is then written out by
    // name.
    EXPECT_THAT(text, HasSubstr("\n[credentials]\nstore = "));
    auto back = parse_config(text);
    ASSERT_TRUE(back) << back.error() << "\n" << text;
    // Comparing the whole Config also catches damage to the broker table that follows from writing
    // the credentials table.
    EXPECT_EQ(*back, original) << text;
  }
}

// Single quotes keep their content as it is. Inside double quotes a backslash is dropped before a
// quote, a backslash or a dollar sign, but stays before another character such as x. Adjacent
// pieces join into one word: 'it' then \' then 's' gives it's. Variables, the tilde and the star
// pass through unchanged, as no shell is involved.
TEST(SplitCommandWordsTest, QuotesAsAShellWouldWithoutExpanding) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* text;
    std::optional<Words> words;  // nullopt: refused
  };
  const Case cases[] = {
      {"pass show brokers/dx", Words{"pass", "show", "brokers/dx"}},
      {"  spaced\t out  ", Words{"spaced", "out"}},
      {"cat '/path with/spaces'", Words{"cat", "/path with/spaces"}},
      {"echo \"a \\\"b\\\" \\\\ \\$HOME \\x\"", Words{"echo", "a \"b\" \\ $HOME \\x"}},
      {"echo 'it'\\''s'", Words{"echo", "it's"}},
      {"echo a\\ b", Words{"echo", "a b"}},
      {"echo '' \"\"", Words{"echo", "", ""}},
      {"echo $HOME ~ *", Words{"echo", "$HOME", "~", "*"}},
      {"sh -c 'printf %s \"$1\"' sh x", Words{"sh", "-c", "printf %s \"$1\"", "sh", "x"}},
      {"echo 'open", std::nullopt},
      {"echo \"open", std::nullopt},
      {"echo trailing\\", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto words = split_command_words(c.text);
    // A refused text has no words to compare, and dereferencing the empty optional would be
    // undefined, so the case ends here.
    if (!c.words) {
      EXPECT_FALSE(words);
      continue;
    }
    ASSERT_TRUE(words) << words.error();
    EXPECT_EQ(*words, *c.words);
  }
}

// The path is what the message about a missing user name tells the user to edit.
// UserNameFromTheConfigurationAndNothingWritten compares that message in full, so the two must
// change together.
UserKeptStoreSetup setup_with(std::optional<std::string> username) {
  return {std::move(username), "/home/u/.config/corvane/config.toml"};
}

// The store runs the command directly, so $HOME reaches printf as plain text unless the command
// itself starts sh. Bad quoting does not stop the store from being made; it is reported by get, as
// a failed start is. A non-zero exit counts as a failure even when a password was printed before
// it.
TEST(CommandStoreTest, PasswordIsTheFirstLineTheCommandPrints) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string command;
    std::expected<std::string, std::string> result;  // the password, or a part of the error
  };
  // In the helper case the background sleep inherits the output pipe and holds it open for 30
  // seconds. A store that waited for end of file would run into the five-second limit, so get has
  // to finish without it.
  const Case cases[] = {
      {"first of two lines", "printf 'pa ss\\nsecond\\n'", "pa ss"},
      {"no line end", "printf secret", "secret"},
      {"carriage return dropped", "printf 'pw\\r\\n'", "pw"},
      {"quoted argument, no shell", "printf '%s\\n' \"$HOME 'x'\"", "$HOME 'x'"},
      {"a shell when asked", "sh -c 'echo \"$0-$0\"' pw", "pw-pw"},
      {"a line despite a helper left behind", "sh -c 'sleep 30 2>/dev/null & echo pw'", "pw"},
      {"non-zero exit", "sh -c 'echo pw; exit 3'",
       std::unexpected("password_command `sh -c 'echo pw; exit 3'` exited with status 3")},
      {"signal", "sh -c 'kill -9 $$'",
       std::unexpected("password_command `sh -c 'kill -9 $$'` was ended by signal 9")},
      {"no output", "true", std::unexpected("password_command `true` printed nothing")},
      {"empty first line", "printf '\\npw\\n'",
       std::unexpected("password_command `printf '\\npw\\n'` printed an empty first line")},
      {"cannot start", "/nonexistent/pass show",
       std::unexpected("password_command `/nonexistent/pass show` could not be started: No such "
                       "file or directory")},
      {"bad quoting", "pass 'show",
       std::unexpected("cannot be read as a command: a single quote "
                       "is not closed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = make_command_store(setup_with("alice"), c.command, std::chrono::seconds(5));
    auto password = store->get(kPasswordEntry);
    // An expected value doubles as the switch here: a case holding a password must succeed, and
    // one holding an error text must fail with it.
    if (c.result) {
      ASSERT_TRUE(password) << password.error().text;
      EXPECT_EQ(*password, *c.result);
    } else {
      ASSERT_FALSE(password);
      EXPECT_EQ(password.error().kind, Kind::Other);
      EXPECT_THAT(password.error().text, HasSubstr(c.result.error()));
      // What the command printed must not leak into the message. The search is for a real line end
      // after pw; the command texts quoted in the messages contain a backslash and an n instead,
      // so they do not trip it.
      EXPECT_THAT(password.error().text, ::testing::Not(HasSubstr("pw\n")));
    }
  }
}

// The times depend on each other. The limit is 100 ms, the background child would create the
// marker at about 400 ms, and the test looks for it after get has returned and another 600 ms have
// passed, at about 700 ms. Shortening the wait below the child's delay would let the test pass
// even if the child lived on.
TEST(CommandStoreTest, TimeOutStopsTheCommandAndWhatItStarted) {
  TempDir dir;
  const auto marker = dir.path() / "still-running";
  // The child would write the marker after the time-out if the group lived on.
  auto store = make_command_store(setup_with("alice"),
                                  "sh -c '(sleep 0.4; touch " + marker.string() + ") & sleep 30'",
                                  std::chrono::milliseconds(100));
  const auto started = std::chrono::steady_clock::now();
  auto password = store->get(kPasswordEntry);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(password);
  EXPECT_THAT(password.error().text, HasSubstr("did not finish within 100 ms and was stopped"));
  EXPECT_THAT(password.error().text, HasSubstr("sleep 30"));
  // Far above the 100 ms limit to allow for a busy machine, yet far below the 30 seconds the
  // command would take if get waited for it.
  EXPECT_LT(took, std::chrono::seconds(2));
  ::usleep(600'000);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the command's background child was stopped";
}

// The command and file stores share these rules: the user name comes from the configuration, the
// password from the source, and changes are refused with ReadOnly.
TEST(UserKeptStoresTest, UserNameFromTheConfigurationAndNothingWritten) {
  TempDir dir;
  // The mode is narrowed to 0600 right after the write, because the file store refuses a password
  // file that group or others can read.
  write_file(dir.path() / "pw", "pw\n");
  ::chmod((dir.path() / "pw").c_str(), 0600);
  struct Case {
    // The name is also put into the expected messages, so it must stay the exact store name and
    // cannot be reworded like a free description.
    const char* name;
    std::unique_ptr<CredentialStore> with_user;
    std::unique_ptr<CredentialStore> without_user;
  };
  Case cases[] = {
      {"command", make_command_store(setup_with("alice"), "echo pw"),
       make_command_store(setup_with(std::nullopt), "echo pw")},
      {"file", make_file_store(setup_with("alice"), dir.path() / "pw"),
       make_file_store(setup_with(""), dir.path() / "pw")},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing the result directly with a value is true only if it holds one and the two are
    // equal, so no separate success check is needed.
    EXPECT_EQ(c.with_user->get(kUsernameEntry), "alice");
    EXPECT_EQ(c.with_user->get(kPasswordEntry), "pw");
    auto set = c.with_user->set(kPasswordEntry, "new");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind, Kind::ReadOnly);
    EXPECT_THAT(set.error().text, HasSubstr(fmt::format("the {} store only reads", c.name)));
    auto removed = c.with_user->remove(kUsernameEntry);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, Kind::ReadOnly);
    auto user = c.without_user->get(kUsernameEntry);
    ASSERT_FALSE(user);
    // NotConfigured keeps this apart from a source that failed to deliver: the user has to add a
    // key, not repair a command or file.
    EXPECT_EQ(user.error().kind, Kind::NotConfigured);
    EXPECT_EQ(user.error().text,
              fmt::format("the {} store keeps only the password: set username in [credentials] "
                          "of /home/u/.config/corvane/config.toml",
                          c.name));
  }
  // The refused set and remove calls above must not have touched the file.
  EXPECT_EQ(read_file(dir.path() / "pw"), "pw\n");
}

// Both the read bit for group (0640) and the one for others (0604) are enough for a refusal, while
// an owner-only 0400 is accepted. The message shows the mode in octal, as chmod takes it.
TEST(FileStoreTest, ReadsTheFirstLineOfAPrivateFileOnly) {
  TempDir dir;
  const auto file = dir.path() / "dx-password";
  const std::string shown = file.string();
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // nullopt: no file
    mode_t mode;
    std::expected<std::string, std::string> result;
  };
  const Case cases[] = {
      {"first line", "s3cret\nsecond\n", 0600, "s3cret"},
      {"no line end, owner read-only", "s3cret", 0400, "s3cret"},
      {"CRLF", "s3cret\r\n", 0600, "s3cret"},
      {"group readable", "s3cret\n", 0640,
       std::unexpected(fmt::format("{} is readable by group or others (mode 0640); run chmod 600 "
                                   "{}",
                                   shown, shown))},
      {"others readable", "s3cret\n", 0604,
       std::unexpected(fmt::format("{} is readable by group or others (mode 0604)", shown))},
      {"empty", "", 0600,
       std::unexpected(fmt::format("password_file {} has no password on its first line", shown))},
      {"missing", std::nullopt, 0600,
       std::unexpected(
           fmt::format("cannot open password_file {}: No such file or directory", shown))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed between cases: the one with mode 0400 leaves a file its owner cannot open for writing
    // unless root, so the next write would fail. The missing case also relies on it. Removing a
    // file that is not there is no error.
    std::filesystem::remove(file);
    if (c.contents) {
      write_file(file, *c.contents);
      // The mode is set after the contents, since a file made read-only first could not be filled.
      // Setting it explicitly also makes the case independent of the umask.
      ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    }
    auto password = make_file_store(setup_with("alice"), file)->get(kPasswordEntry);
    if (c.result) {
      ASSERT_TRUE(password) << password.error().text;
      EXPECT_EQ(*password, *c.result);
    } else {
      ASSERT_FALSE(password);
      EXPECT_THAT(password.error().text, HasSubstr(c.result.error()));
    }
  }
}

// The test relies on /etc/hostname being present and owned by user id 0. Under unshare
// --map-root-user the effective user id is 0 as well, so the test is skipped there.
TEST(FileStoreTest, RefusesAFileOfAnotherUser) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root owns every file it could test with";
  // Owned by root and private enough to pass the mode check on most systems
  // would be best; the owner is checked first, so any root file shows it.
  auto password = make_file_store(setup_with("alice"), "/etc/hostname")->get(kPasswordEntry);
  ASSERT_FALSE(password);
  EXPECT_THAT(password.error().text,
              HasSubstr(fmt::format("password_file /etc/hostname is owned by user id 0, not by "
                                    "you (user id {})",
                                    ::geteuid())));
}

// Here the whole path through load_credentials is checked, with messages compared in full. If the
// chosen store fails, the advice lists the three other stores and the key each of them needs. If
// only a setting is missing, the message names that setting and leaves out the advice to switch.
TEST(ConfiguredStoreTest, FailuresNameTheStoreAndTheOthers) {
  TempDir dir;
  const auto pw = dir.path() / "pw";
  // Left readable by group and others (0644) on purpose, so that the file case is refused for its
  // mode.
  write_file(pw, "pw\n");
  ::chmod(pw.c_str(), 0644);
  Config config;
  config.broker.base_url = "u";
  // Set by hand because this Config does not come from a file; the messages quote it as the place
  // to edit.
  config.file = "/home/u/cfg.toml";
  struct Case {
    const char* name;
    CredentialsConfig credentials;
    std::string message;
  };
  // The last case builds something parse_config would reject, a command store without a command. A
  // Config made in code skips that check, so load_credentials has to report it itself.
  const Case cases[] = {
      {"command fails",
       {CredentialStoreKind::Command, "alice", "false", {}},
       "config error: Failed to load credentials: the command store failed: password_command "
       "`false` exited with status 1 \u2014 to use another store set [credentials] store = "
       "\"secret-service\", \"kernel-keyring\" or \"file\" (with password_file) in "
       "/home/u/cfg.toml and run `corvane-cli login`."},
      {"file refused",
       {CredentialStoreKind::File, "alice", {}, pw.string()},
       fmt::format("config error: Failed to load credentials: the file store failed: {} is "
                   "readable by group or others (mode 0644); run chmod 600 {} \u2014 to use "
                   "another store set [credentials] store = \"secret-service\", "
                   "\"kernel-keyring\" or \"command\" (with password_command) in "
                   "/home/u/cfg.toml and run `corvane-cli login`.",
                   pw.string(), pw.string())},
      {"no user name",
       {CredentialStoreKind::Command, {}, "echo pw", {}},
       "config error: Failed to load credentials: the command store keeps only the password: set "
       "username in [credentials] of /home/u/cfg.toml"},
      {"record without its command",
       {CredentialStoreKind::Command, "alice", {}, {}},
       "config error: Failed to load credentials: [credentials] store = \"command\" needs "
       "password_command in /home/u/cfg.toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config.credentials = c.credentials;
    auto loaded = load_credentials(config);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().to_string(), c.message);
  }
  // The doubled backslashes leave the escapes for the printf program, which turns \xc3\xa4 into
  // the two UTF-8 bytes of the letter ä. The password must come through with those bytes intact.
  config.credentials = {CredentialStoreKind::Command, "alice", "printf 'p\\xc3\\xa4ss\\n'", {}};
  auto loaded = load_credentials(config);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(loaded->username, "alice");
  EXPECT_EQ(loaded->password, "p\u00e4ss");
}

// A user name and password found in the broker table cannot be handed to a store that only reads.
// The load still succeeds, but the file stays byte for byte as it was, the password is cleared
// from the loaded Config, and a single warning gives the reason.
TEST(ConfiguredStoreTest, StoresThatReadWhatTheUserKeepsTakeNothingFromTheFile) {
  TempDir dir;
  const auto file = dir.path() / "config.toml";
  struct Case {
    const char* name;
    const char* table;
    const char* why;
  };
  const Case cases[] = {
      {"command", "store = \"command\"\npassword_command = \"echo pw\"\n",
       "the \"command\" credential store only reads what password_command prints"},
      {"file", "store = \"file\"\npassword_file = \"/run/secrets/dx\"\n",
       "the \"file\" credential store only reads password_file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old-style keys stand under [broker], while the case's own table comes last, so its lines
    // cannot end up in the broker table.
    const std::string text = fmt::format(
        "[broker]\nbase_url = \"u\"\nusername = \"alice\"\npassword = \"pw\"\n\n[credentials]\n{}",
        c.table);
    write_file(file, text);
    std::vector<std::string> warnings;
    auto loaded = load_config(file.string(), warnings);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_EQ(read_file(file), text) << "the lines stay for the user to move";
    EXPECT_FALSE(loaded->broker.password) << "and are not used";
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr(fmt::format(
                                 "Warning: the user name and password in {} were not moved and "
                                 "are not used: {}",
                                 file.string(), c.why)));
  }
}

// The kernel keyring of the user running the tests is never touched: these
// run only in a private user namespace (ctest runs them through
// `unshare --user --map-root-user`), which has a persistent keyring of its own.
bool in_private_user_namespace() {
  // The first line of uid_map holds the first id inside, the first id outside and the length of
  // the range. The initial namespace maps the full range onto itself, 0 0 4294967295. Under
  // unshare --map-root-user a user with id 1000 gets 0 1000 1 instead, so the function returns
  // true.
  std::ifstream in("/proc/self/uid_map");
  std::string inside, outside, count;
  in >> inside >> outside >> count;
  return !(inside == "0" && outside == "0" && count == "4294967295");
}

// The steps build on each other through the keyring, which outlives the store objects, so their
// order matters. New store objects are made along the way to show that the values come from the
// kernel and not from memory held by the first one.
TEST(KernelKeyringStoreTest, SetGetReplaceRemove) {
  if (!in_private_user_namespace())
    GTEST_SKIP() << "needs a private user namespace (unshare --user --map-root-user)";
  auto store = make_kernel_keyring_store();
  // This also clears a password left by an earlier run in the same namespace; without it the
  // NoEntry check that follows could find one.
  ASSERT_TRUE(store->remove(kPasswordEntry)) << "removing what is not there succeeds";
  auto missing = store->get(kPasswordEntry);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::NoEntry);
  EXPECT_EQ(missing.error().text, "no corvane:password key in the kernel keyring");

  ASSERT_TRUE(store->set(kUsernameEntry, "alice"));
  // The length is given because the text holds a zero byte; without it the string would end after
  // pa. It counts pa, the zero byte, ss, the space and the two UTF-8 bytes of ä: 2 + 1 + 2 + 1 + 2
  // = 8.
  ASSERT_TRUE(store->set(kPasswordEntry, std::string("pa\0ss \u00e4", 8)));
  EXPECT_EQ(store->get(kUsernameEntry), "alice");
  EXPECT_EQ(store->get(kPasswordEntry), std::string("pa\0ss \u00e4", 8));
  // Another store object, as another process would open it, sees the same keys.
  EXPECT_EQ(make_kernel_keyring_store()->get(kUsernameEntry), "alice");

  ASSERT_TRUE(store->set(kPasswordEntry, "second"));
  EXPECT_EQ(make_kernel_keyring_store()->get(kPasswordEntry), "second") << "replaced in place";

  ASSERT_TRUE(store->remove(kPasswordEntry));
  EXPECT_FALSE(make_kernel_keyring_store()->get(kPasswordEntry));
  EXPECT_EQ(store->get(kUsernameEntry), "alice") << "the other entry stays";

  // At this point the keyring holds a user name but no password. A missing entry leads to the
  // advice to log in, not to the advice to change stores that a failing command or file gets.
  Config config;
  config.credentials.store = CredentialStoreKind::KernelKeyring;
  config.file = "/home/u/cfg.toml";
  auto loaded = load_credentials(config);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().to_string(),
            "config error: Failed to load credentials: no corvane:password key in the kernel "
            "keyring \u2014 No credentials saved in the kernel-keyring store. Run `corvane-cli "
            "login`.");
  // With both entries gone the message names the user name, which shows that it is looked up
  // before the password.
  ASSERT_TRUE(store->remove(kUsernameEntry));
  EXPECT_EQ(load_credentials(config).error().to_string(),
            "config error: Failed to load credentials: no corvane:username key in the kernel "
            "keyring \u2014 No credentials saved in the kernel-keyring store. Run `corvane-cli "
            "login`.");
  // The pair is written through store_credentials and read back through load_credentials, so both
  // must agree on the entry names. These two keys stay in the keyring when the test ends.
  ASSERT_TRUE(store_credentials(*store, "bob", "pw"));
  auto both = load_credentials(config);
  ASSERT_TRUE(both) << both.error().to_string();
  EXPECT_EQ(both->username, "bob");
  EXPECT_EQ(both->password, "pw");
}

}  // namespace
}  // namespace corvane
