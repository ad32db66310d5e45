/*
 * Checks how configuration text becomes a record and back, and how credentials move from the file
 * into a credential store. The parsing tests work on strings alone and look at the record, the
 * error text or the notes on unknown keys and line numbers. The loading tests write a real file in
 * a temporary directory, load it against an in-memory store, then compare the record, the store,
 * the warnings and the bytes left on disk. That store can be told to fail, either wholly or for
 * one entry, which drives the rollback cases. The rest covers saving, the search for the config
 * path through environment variables, and the messages for credentials that cannot be read.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "core/config/config.h"
#include "core/config/credentials.h"
#include "tests/support/files.h"

namespace corvane {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Keeps entries in memory; can be told to fail.
class MemoryStore : public CredentialStore {
 public:
  // The transparent comparator lets find() take a string_view without building a string first.
  std::map<std::string, std::string, std::less<>> entries;
  // While this is set, set() returns it instead of storing. Leaving fail_set_of empty makes that
  // apply to each entry.
  std::optional<Failure> fail_set;
  // Fails only the writes of this entry (a store that locks half-way).
  std::optional<std::string> fail_set_of;

  // The failure is decided before anything is written, so a refused call leaves the entries as
  // they were. A successful call overwrites an earlier value.
  std::expected<void, Failure> set(std::string_view entry, std::string_view secret) override {
    if (fail_set && (!fail_set_of || *fail_set_of == entry))
      return std::unexpected(*fail_set);
    entries[std::string(entry)] = std::string(secret);
    return {};
  }
  // Removing an entry that is not there counts as success.
  std::expected<void, Failure> remove(std::string_view entry) override {
    if (auto it = entries.find(entry); it != entries.end())
      entries.erase(it);
    return {};
  }
  // An absent entry is reported as NoEntry, a kind of its own, so callers can tell "nothing saved"
  // from a store that does not work.
  std::expected<std::string, Failure> get(std::string_view entry) override {
    auto it = entries.find(entry);
    if (it == entries.end())
      return std::unexpected(Failure{FailureKind::NoEntry, "no entry"});
    return it->second;
  }
};

TEST(ParseConfigTest, MinimalFileGetsEveryDefault) {
  auto c = parse_config("[broker]\nbase_url = \"https://dx.example\"\n");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->broker.broker_type, BrokerType::Dxtrade);
  EXPECT_EQ(c->broker.base_url, "https://dx.example");
  EXPECT_FALSE(c->broker.gateway_address);
  EXPECT_FALSE(c->broker.client_id);
  EXPECT_FALSE(c->account.id);
  EXPECT_FALSE(c->account.allow_live);
  EXPECT_EQ(c->tui.refresh_ms, 100u);
  EXPECT_FALSE(c->tui.debug_log);
  // Leaving hotkeys out gives the default bindings, which is different from writing an empty list.
  EXPECT_EQ(c->hotkeys, default_hotkeys());
  EXPECT_EQ(c->hotkeys.size(), 6u);
  EXPECT_FALSE(c->theme);
}

// The text also holds keys outside the schema, one at the top level and one inside [broker]. They
// must not stop the parse, even when the caller passes no notes to collect them.
TEST(ParseConfigTest, EveryKeyIsRead) {
  auto c = parse_config(R"(theme = "dark"
unknown_top = 1
[broker]
broker_type = "ibkr"
base_url = "https://dx.example/"
gateway_address = "127.0.0.1:4001"
client_id = -7
username = "u"
password = "p"
extra = { nested = true }
[account]
id = "ACC1"
allow_live = true
[tui]
debug_log = "tui.log"
[[hotkeys]]
key = "F1"
action = "limit_buy"
quantity = 3
price_offset = 0.25
)");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->broker.broker_type, BrokerType::Ibkr);
  EXPECT_EQ(c->broker.gateway_address, "127.0.0.1:4001");
  // Negative ids are accepted; only the 32-bit range and the integer type limit them.
  EXPECT_EQ(c->broker.client_id, -7);
  EXPECT_EQ(c->broker.username, "u");
  EXPECT_EQ(c->broker.password, "p");
  EXPECT_EQ(c->account.id, "ACC1");
  EXPECT_TRUE(c->account.allow_live);
  EXPECT_EQ(c->tui.refresh_ms, 100u) << "defaults apply per key";
  EXPECT_EQ(c->tui.debug_log, "tui.log");
  // A single entry in the file replaces the default set as a whole; it is not added to the six
  // defaults.
  ASSERT_EQ(c->hotkeys.size(), 1u);
  EXPECT_EQ(c->hotkeys[0], (HotkeyBinding{"F1", "limit_buy", 3.0, 0.25}));
  EXPECT_EQ(c->theme, "dark");
}

// An explicit empty list is a choice to have no hotkeys, so the defaults must not be filled in for
// it.
TEST(ParseConfigTest, ExplicitlyEmptyHotkeysStayEmpty) {
  auto c = parse_config("hotkeys = []\n[broker]\nbase_url = \"u\"\n");
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(c->hotkeys.empty());
}

struct RejectCase {
  const char* name;
  const char* text;
  // Only a part of the error, so a case can pin the key and the reason without repeating the whole
  // message.
  const char* message_part;
};

TEST(ParseConfigTest, RejectsWrongTypesAndMissingKeys) {
  const RejectCase cases[] = {
      {"no broker table", "[account]\nid = \"A\"\n", "missing field `broker`"},
      {"no base_url", "[broker]\nbroker_type = \"dxtrade\"\n", "missing field `broker.base_url`"},
      {"upper-case broker type", "[broker]\nbase_url = \"u\"\nbroker_type = \"IBKR\"\n",
       "unknown variant `IBKR`"},
      {"float client id", "[broker]\nbase_url = \"u\"\nclient_id = 3.5\n", "broker.client_id"},
      {"quoted client id", "[broker]\nbase_url = \"u\"\nclient_id = \"3\"\n", "broker.client_id"},
      {"client id past 32 bits", "[broker]\nbase_url = \"u\"\nclient_id = 2147483648\n",
       "broker.client_id"},
      {"quoted refresh", "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = \"100\"\n",
       "tui.refresh_ms"},
      {"negative refresh", "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = -1\n",
       "tui.refresh_ms"},
      {"string allow_live", "[broker]\nbase_url = \"u\"\n[account]\nallow_live = \"yes\"\n",
       "account.allow_live"},
      {"numeric base_url", "[broker]\nbase_url = 5\n", "broker.base_url"},
      {"hotkey without action", "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"F1\"\n",
       "missing field `hotkeys[0].action`"},
      {"quoted hotkey quantity",
       "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"F1\"\naction = \"a\"\nquantity = \"1\"\n",
       "hotkeys[0].quantity"},
      {"broker not a table", "broker = 1\n", "`broker`"},
      {"syntax error", "[broker\nbase_url = \"u\"\n", "TOML parse error at line 1"},
      {"negative wait", "[broker]\nbase_url = \"u\"\n[timings]\ndrain_ms = -1\n",
       "invalid value for `timings.drain_ms`: -1 is not a whole number of milliseconds at line 4"},
      {"fractional wait", "[broker]\nbase_url = \"u\"\n[timings]\nsync_tail_ms = 0.5\n",
       "invalid type for `timings.sync_tail_ms`: expected a whole number of milliseconds, found "
       "float"},
      {"quoted wait", "[broker]\nbase_url = \"u\"\n[timings]\nquote_wait_ms = \"30000\"\n",
       "`timings.quote_wait_ms`"},
      {"wait without its unit", "[broker]\nbase_url = \"u\"\n[timings]\nsync_tail = 300\n",
       "unknown key 'sync_tail' in [timings], line 4 — did you mean 'sync_tail_ms'?"},
      {"misspelt wait", "[broker]\nbase_url = \"u\"\n[timings]\n\nquote_wiat_ms = 300\n",
       "unknown key 'quote_wiat_ms' in [timings], line 5 — did you mean 'quote_wait_ms'?"},
      {"wait nothing is near", "[broker]\nbase_url = \"u\"\n[timings]\nlinger = 300\n",
       "unknown key 'linger' in [timings], line 4"},
      {"wrong type among unknown keys", "brokr = 1\n[broker]\nbase_url = 5\nbrokr_type = 1\n",
       "invalid type for `broker.base_url`"},
      {"timings not a table", "timings = 5\n[broker]\nbase_url = \"u\"\n", "`timings`"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_config(c.text);
    // Stops here on an unexpected success, because error() may not be called on a result that
    // holds a value.
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_NE(parsed.error().find(c.message_part), std::string::npos)
        << c.name << ": " << parsed.error();
  }
}

// A key the schema does not know is kept out of the record and noted with
// its line and the nearest known name of its place; loading goes on.
TEST(ParseConfigTest, UnknownKeysAreNotedWhereTheyStand) {
  using Kind = UnknownKey::Kind;
  struct Case {
    const char* name;
    std::string text;
    // Holds the kind, the table it stands in (empty for the top level), the name, the line and the
    // suggested name, if there is one.
    UnknownKey expected;
    std::string described;
  };
  const Case cases[] = {
      {"key of a known table",
       "[broker]\nbase_url = \"u\"\nbrokr_type = \"ibkr\"\n",
       {Kind::Key, "broker", "brokr_type", 3, "broker_type"},
       "unknown key 'brokr_type' in [broker], line 3 — did you mean 'broker_type'?"},
      {"key of a known table, nothing near",
       "[broker]\nbase_url = \"u\"\n[account]\n\ncolour = \"red\"\n",
       {Kind::Key, "account", "colour", 5, std::nullopt},
       "unknown key 'colour' in [account], line 5"},
      {"dotted key in a known table",
       "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_m.s = 1\n",
       {Kind::Key, "tui", "refresh_m", 4, "refresh_ms"},
       "unknown key 'refresh_m' in [tui], line 4 — did you mean 'refresh_ms'?"},
      {"top-level key",
       "them = \"dark\"\n[broker]\nbase_url = \"u\"\n",
       {Kind::Key, "", "them", 1, "theme"},
       "unknown key 'them' at the top level, line 1 — did you mean 'theme'?"},
      {"top-level key, nothing near",
       "colour_scheme = 1\n[broker]\nbase_url = \"u\"\n",
       {Kind::Key, "", "colour_scheme", 1, std::nullopt},
       "unknown key 'colour_scheme' at the top level, line 1"},
      {"unknown table",
       "[broker]\nbase_url = \"u\"\n[acount]\nid = \"A\"\n",
       {Kind::Table, "", "acount", 3, "account"},
       "unknown table [acount], line 3 — did you mean [account]?"},
      {"unknown table, nothing near",
       "[broker]\nbase_url = \"u\"\n[plugins.chart]\nstyle = 1\n",
       {Kind::Table, "", "plugins", 3, std::nullopt},
       "unknown table [plugins], line 3"},
      {"unknown array of tables",
       "[broker]\nbase_url = \"u\"\n[[hotkey]]\nkey = \"F1\"\naction = \"a\"\n",
       {Kind::TableArray, "", "hotkey", 3, "hotkeys"},
       "unknown table [[hotkey]], line 3 — did you mean [[hotkeys]]?"},
      {"a table suggests only tables",
       "[broker]\nbase_url = \"u\"\n[timing]\n",
       {Kind::Table, "", "timing", 3, "timings"},
       "unknown table [timing], line 3 — did you mean [timings]?"},
      {"key of a hotkey entry",
       "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"F1\"\naction = \"a\"\n"
       "[[hotkeys]]\nkey = \"F2\"\naction = \"b\"\nquantty = 2\n",
       {Kind::Key, "hotkeys", "quantty", 9, "quantity"},
       "unknown key 'quantty' in [[hotkeys]], line 9 — did you mean 'quantity'?"},
      {"terminal controls in a quoted key are not shown",
       "[broker]\nbase_url = \"u\"\n\"\\u001b[2J\" = 1\n",
       {Kind::Key, "broker", "\x1b[2J", 3, std::nullopt},
       "unknown key '\uFFFD[2J' in [broker], line 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigFileNotes notes;
    auto parsed = parse_config(c.text, notes);
    ASSERT_TRUE(parsed) << parsed.error();
    // Collecting notes must not influence parsing, so the overload without them has to give an
    // equal record.
    EXPECT_EQ(*parsed, *parse_config(c.text)) << "the record is the same either way";
    ASSERT_EQ(notes.unknown.size(), 1u);
    EXPECT_EQ(notes.unknown[0], c.expected);
    EXPECT_EQ(describe(notes.unknown[0]), c.described);
  }
}

TEST(ParseConfigTest, UnknownKeysKeepTheOrderOfTheFile) {
  ConfigFileNotes notes;
  auto parsed = parse_config(
      "zz_top = 1\n[broker]\nbase_url = \"u\"\nyy = 2\naa = 3\n[account]\nallow_lve = true\n"
      "[[hotkeys]]\nkey = \"F1\"\naction = \"a\"\nbb = 4\n[extra]\n",
      notes);
  ASSERT_TRUE(parsed) << parsed.error();
  std::vector<std::pair<std::string, std::size_t>> seen;
  for (const UnknownKey& u : notes.unknown)
    seen.emplace_back(u.key, u.line);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::size_t>>{
                      {"zz_top", 1}, {"yy", 4}, {"aa", 5}, {"allow_lve", 7}, {"bb", 11},
                      {"extra", 12}}));
  EXPECT_FALSE(parsed->account.allow_live) << "an unknown key sets nothing";
}

// Every key the readers take is a known name, and the notes say where each
// one stands: what `config check` shows as its source.
TEST(ParseConfigTest, EveryKnownKeyIsNotedWithItsLine) {
  ConfigFileNotes notes;
  auto parsed = parse_config(R"(theme = "dark"
[broker]
broker_type = "ibkr"
base_url = "https://dx.example/"
gateway_address = "127.0.0.1:4001"
client_id = 7
username = "u"
password = "p"
[account]
id = "ACC1"
allow_live = true
[tui]
refresh_ms = 50
debug_log = "tui.log"
[timings]
sync_tail_ms = 1
sync_deadline_ms = 2
sync_read_ms = 3
switch_settle_ms = 4
drain_ms = 5
drain_read_ms = 6
settings_settle_ms = 7
history_window_ms = 8
probe_window_ms = 9
quote_wait_ms = 10
[[hotkeys]]
key = "F1"
action = "limit_buy"
quantity = 3
price_offset = 0.25
[[hotkeys]]
key = "F2"
action = "close_half"
)",
                             notes);
  ASSERT_TRUE(parsed) << parsed.error();
  // The message is only evaluated when the check fails, so front() is not reached on an empty
  // list.
  EXPECT_TRUE(notes.unknown.empty()) << describe(notes.unknown.front());
  const std::pair<const char*, std::size_t> expected[] = {
      {"theme", 1},
      {"broker.broker_type", 3},
      {"broker.base_url", 4},
      {"broker.client_id", 6},
      {"broker.password", 8},
      {"account.id", 10},
      {"account.allow_live", 11},
      {"tui.refresh_ms", 13},
      {"tui.debug_log", 14},
      {"timings.sync_tail_ms", 16},
      {"timings.quote_wait_ms", 25},
      {"hotkeys", 26},
      {"hotkeys[0]", 26},
      {"hotkeys[0].price_offset", 30},
      {"hotkeys[1]", 31},
      {"hotkeys[1].action", 33},
  };
  for (const auto& [name, line] : expected) {
    SCOPED_TRACE(name);
    // Checked first because at() throws on a missing name, which would end the test without naming
    // the key in a plain assertion.
    ASSERT_TRUE(notes.lines.contains(name));
    EXPECT_EQ(notes.lines.at(name), line);
  }
}

// Each wait is read on its own, in milliseconds; the others keep the
// production values.
TEST(ParseConfigTest, TimingsOverrideOnlyTheWaitsTheyName) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    const char* table;
    Timings expected;
  };
  // Starts from the defaults and changes one member, so comparing whole records also proves that
  // the other waits were left alone.
  Timings tail_only;
  tail_only.sync_tail = milliseconds(250);
  Timings windows;
  windows.history_window = milliseconds(1500);
  // Zero has to be kept as a real setting and not taken for "not set", which would bring back the
  // 30 s default.
  windows.quote_wait = milliseconds(0);
  // The values 1 to 10 are all different, so a key read into the wrong member makes the comparison
  // fail.
  Timings every;
  every.sync_tail = milliseconds(1);
  every.sync_deadline = milliseconds(2);
  every.sync_read = milliseconds(3);
  every.switch_settle = milliseconds(4);
  every.drain = milliseconds(5);
  every.drain_read = milliseconds(6);
  every.settings_settle = milliseconds(7);
  every.history_window = milliseconds(8);
  every.probe_window = milliseconds(9);
  every.quote_wait = milliseconds(10);
  const Case cases[] = {
      {"no table", "", Timings{}},
      {"an empty table", "[timings]\n", Timings{}},
      {"one wait", "[timings]\nsync_tail_ms = 250\n", tail_only},
      {"zero is a wait", "[timings]\nhistory_window_ms = 1500\nquote_wait_ms = 0\n", windows},
      {"every wait",
       "[timings]\nsync_tail_ms = 1\nsync_deadline_ms = 2\nsync_read_ms = 3\n"
       "switch_settle_ms = 4\ndrain_ms = 5\ndrain_read_ms = 6\nsettings_settle_ms = 7\n"
       "history_window_ms = 8\nprobe_window_ms = 9\nquote_wait_ms = 10\n",
       every},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is appended to the smallest valid file, because parsing fails without
    // broker.base_url.
    auto parsed = parse_config(std::string("[broker]\nbase_url = \"u\"\n") + c.table);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->timings, c.expected);
  }
}

TEST(ParseConfigTest, DefaultTimingsAreTheProductionWaits) {
  using namespace std::chrono_literals;
  const Timings t;
  EXPECT_EQ(t.sync_tail, 3s);
  EXPECT_EQ(t.sync_deadline, 12s);
  EXPECT_EQ(t.sync_read, 15s);
  EXPECT_EQ(t.switch_settle, 2s);
  EXPECT_EQ(t.drain, 2s);
  EXPECT_EQ(t.drain_read, 500ms);
  EXPECT_EQ(t.settings_settle, 500ms);
  EXPECT_EQ(t.history_window, 15s);
  EXPECT_EQ(t.probe_window, 10s);
  EXPECT_EQ(t.quote_wait, 30s);
  // Whole seconds are written in seconds and other waits in milliseconds. Zero counts as whole,
  // hence "0s" and not "0ms".
  EXPECT_EQ(wait_text(t.quote_wait), "30s");
  EXPECT_EQ(wait_text(1500ms), "1500ms");
  EXPECT_EQ(wait_text(0ms), "0s");
}

TEST(ParseConfigTest, ShippedExampleParses) {
  auto text = read_file(test::data_path("../../config.example.toml"));
  ASSERT_FALSE(text.empty());
  ConfigFileNotes notes;
  auto c = parse_config(text, notes);
  ASSERT_TRUE(c) << c.error();
  // The hotkeys a user gets by copying the example must be the same as those from leaving them
  // out.
  EXPECT_EQ(c->hotkeys, default_hotkeys());
  EXPECT_FALSE(c->broker.username) << "the example must not hold credentials to move";
  // The streamed front() is evaluated only if the list is not empty, so it is valid whenever it
  // runs.
  EXPECT_TRUE(notes.unknown.empty()) << describe(notes.unknown.front());
}

// The manual page lists the schema's keys and sends the reader to the
// example for what they mean, so the example has to explain each one (set or
// commented out).
TEST(ParseConfigTest, ShippedExampleNamesEverySchemaKey) {
  const auto text = read_file(test::data_path("../../config.example.toml"));
  const auto schema = config_schema();
  // An empty schema would make the loops below pass without checking anything; the same goes for a
  // table without keys.
  ASSERT_FALSE(schema.empty());
  for (const auto& table : schema) {
    ASSERT_FALSE(table.keys.empty()) << table.table;
    for (const auto& key : table.keys) {
      SCOPED_TRACE(table.table + "." + key);
      // The leading newline and the trailing " =" pin the whole name, so looking for id is not
      // satisfied by a client_id line.
      const bool set = text.find("\n" + key + " =") != std::string::npos;
      // A commented-out key counts only in the exact form "# key =", with one space after the hash
      // sign.
      const bool commented = text.find("# " + key + " =") != std::string::npos;
      EXPECT_TRUE(set || commented);
    }
  }
}

TEST(SerializeConfigTest, WrittenFileReadsBackToTheSameRecord) {
  // Each value is one that careless writing would damage: quotes, backslashes, a tab and a newline
  // in strings, and very large or very small numbers. The credentials stay unset.
  Config full;
  full.broker.broker_type = BrokerType::Ibkr;
  full.broker.base_url = "https://dx.example/path?q=\"x\"\\y";
  full.broker.gateway_address = "127.0.0.1:4002";
  // Written as a subtraction because 2147483648 does not fit an int, so the literal could not
  // simply be negated as one. The result is the smallest 32-bit value.
  full.broker.client_id = -2147483647 - 1;
  full.account.id = "ACC \u00e9\t1";
  full.account.allow_live = true;
  // This is 2^53 + 1, the first whole number a double cannot hold. Going through floating point
  // would turn it into 9007199254740992.
  full.tui.refresh_ms = 9007199254740993ULL;
  full.tui.debug_log = "C:\\logs\\tui.log";
  // 0.1, 1e-300 and 1e300 come back equal only if enough digits are written. Note that -0.0
  // compares equal to 0.0, so the sign itself is not checked by the comparison.
  full.hotkeys = {{"Shift+\"", "limit_buy", 0.1, 1e-300}, {"Alt+1", "close_half", 1e300, -0.0}};
  full.theme = "solarized\nlight";
  full.timings.drain = std::chrono::milliseconds(0);
  full.timings.quote_wait = std::chrono::milliseconds(2000);

  Config minimal;
  minimal.broker.base_url = "u";
  // This differs from the record above only in its cleared hotkeys. The writer has to state the
  // empty list, because a missing key would read back as the defaults.
  Config empty_hotkeys = minimal;
  empty_hotkeys.hotkeys.clear();

  for (const Config& original : {full, minimal, empty_hotkeys}) {
    std::string text = serialize_config(original);
    auto back = parse_config(text);
    ASSERT_TRUE(back) << back.error() << "\n" << text;
    EXPECT_EQ(*back, original) << text;
  }
}

TEST(SerializeConfigTest, KeysFollowTheSchemaOrder) {
  Config c;
  c.broker.base_url = "u";
  c.account.id = "A";
  std::string text = serialize_config(c);
  // Captures the text by reference, so after text is assigned again further down the same helper
  // searches the new output.
  auto at = [&](std::string_view s) { return text.find(s); };
  EXPECT_LT(at("[broker]"), at("broker_type"));
  EXPECT_LT(at("broker_type"), at("base_url"));
  EXPECT_LT(at("base_url"), at("[account]"));
  // The client id is unset and so not written, which leaves the account's line as the first match
  // for "id = ".
  EXPECT_LT(at("id = "), at("allow_live"));
  EXPECT_LT(at("[account]"), at("[tui]"));
  EXPECT_LT(at("refresh_ms"), at("[[hotkeys]]"));
  EXPECT_EQ(at("username"), std::string::npos);
  EXPECT_EQ(at("gateway_address"), std::string::npos) << "absent keys are left out";
  EXPECT_EQ(at("[timings]"), std::string::npos) << "production waits are not written out";

  c.timings.quote_wait = std::chrono::milliseconds(2000);
  text = serialize_config(c);
  // Searching for the header and the key as one string shows that no other wait is written between
  // them.
  EXPECT_LT(at("refresh_ms"), at("[timings]\nquote_wait_ms = 2000\n"));
  EXPECT_LT(at("[timings]"), at("[[hotkeys]]"));
  EXPECT_EQ(at("drain_ms"), std::string::npos) << "only the waits that differ";
}

class LoadConfigTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Built from dir, which therefore has to be declared first. Each test gets its own directory and
  // its own empty store.
  std::filesystem::path file = dir.path() / "config.toml";
  MemoryStore store;
};

TEST_F(LoadConfigTest, MovesBothCredentialsIntoTheStoreAndOutOfTheFile) {
  write_file(file,
             "[broker]\nbase_url = \"u\"\nusername = \"alice\"\npassword = \"pw\"\n[account]\nid = "
             "\"A1\"\n");
  ::chmod(file.c_str(), 0640);
  // A file mode of 0640 was set just before this, and it has to survive the rewrite that this load
  // triggers.
  auto c = load_config(file.string(), store);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_FALSE(c->broker.username);
  EXPECT_FALSE(c->broker.password);
  // operator[] inserts an empty string for a missing entry, so a credential that was not stored
  // shows up as a mismatch, not as a crash.
  EXPECT_EQ(store.entries["username"], "alice");
  EXPECT_EQ(store.entries["password"], "pw");

  std::string rewritten = read_file(file);
  // The checks look for the user name's value and the password's key, so neither a leftover line
  // nor an emptied one would pass.
  EXPECT_EQ(rewritten.find("alice"), std::string::npos);
  EXPECT_EQ(rewritten.find("password"), std::string::npos);
  // The struct keyword is needed because stat is also the name of the function called below.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode holds along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the rewrite keeps the file's permissions";
  // Counts the entries of the directory; the config file itself must be the only one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "no temporary file is left behind";

  // With no credentials left in the file there is nothing to move, so this load must not rewrite
  // it.
  auto again = load_config(file.string(), store);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *c) << "the rewritten file reads back to the same record";
  EXPECT_EQ(read_file(file), rewritten) << "a second load moves nothing";
}

TEST_F(LoadConfigTest, IncompleteCredentialsAreDroppedButNotMoved) {
  // The move needs both values, and an empty string counts as missing. The record still loses
  // whatever was there, so half a pair is never handed on.
  const char* texts[] = {
      "[broker]\nbase_url = \"u\"\nusername = \"alice\"\n",
      "[broker]\nbase_url = \"u\"\npassword = \"pw\"\n",
      "[broker]\nbase_url = \"u\"\nusername = \"alice\"\npassword = \"\"\n",
      "[broker]\nbase_url = \"u\"\nusername = \"\"\npassword = \"pw\"\n",
  };
  for (const char* text : texts) {
    // The store is shared by the four texts, so one entry stored by an earlier text would also
    // fail the later checks.
    write_file(file, text);
    auto c = load_config(file.string(), store);
    ASSERT_TRUE(c) << text;
    EXPECT_FALSE(c->broker.username) << text;
    EXPECT_FALSE(c->broker.password) << text;
    EXPECT_TRUE(store.entries.empty()) << text;
    EXPECT_EQ(read_file(file), text) << "the file is left as it was";
  }
}

TEST_F(LoadConfigTest, StoreFailureKeepsTheFileAndStillLoads) {
  const std::string text = "[broker]\nbase_url = \"u\"\nusername = \"alice\"\npassword = \"pw\"\n";
  write_file(file, text);
  // fail_set_of stays empty, so the very first write is already refused.
  store.fail_set = CredentialStore::Failure{CredentialStore::FailureKind::NoBackend, "no bus"};
  std::vector<std::string> warnings;
  auto c = load_config(file.string(), store, warnings);
  ASSERT_TRUE(c);
  // The record drops the password even though it was not stored. After this load the file is the
  // only place that still has it.
  EXPECT_FALSE(c->broker.password);
  EXPECT_EQ(read_file(file), text)
      << "credentials stay in the file when the store did not take them";
  ASSERT_EQ(warnings.size(), 1u) << "the reason is shown once";
  EXPECT_NE(warnings[0].find("no bus"), std::string::npos) << warnings[0];
}

// The move cuts out the two credential lines and keeps every other byte.
TEST_F(LoadConfigTest, MoveKeepsEveryOtherByteOfTheFile) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    std::string password = "pw";
    std::size_t unknown_keys = 0;  // each is warned about, and kept
  };
  // A comment on a credential line goes with the line, while other comments stay. In the first
  // case future_key and [extra] give a warning each, and note inside [extra] gives none of its
  // own. The CRLF case keeps its line ends and finds quoted keys. The multi-line password covers
  // three lines that must go together; TOML drops the newline right after the opening quotes, so
  // the value is "line one\nline two". The last case shows that the rewrite edits the text and
  // does not write out the whole record.
  const Case cases[] = {
      {"comments, unknown keys and tables",
       "# my trading box\n[broker]\nbase_url = \"u\" # the desk\nusername = \"alice\"\n"
       "  password = \"pw\"   # temporary\nfuture_key = 7\n\n[extra]\nnote = \"keep me\"\n",
       "# my trading box\n[broker]\nbase_url = \"u\" # the desk\nfuture_key = 7\n\n[extra]\n"
       "note = \"keep me\"\n",
       "pw", 2},
      {"quoted keys, CRLF line ends and no final newline",
       "[broker]\r\n\"username\" = 'alice'\r\nbase_url = \"u\"\r\n'password'=\"pw\"",
       "[broker]\r\nbase_url = \"u\"\r\n"},
      {"a multi-line password string",
       "[broker]\nbase_url = \"u\"\nusername = \"alice\"\npassword = \"\"\"\nline one\nline "
       "two\"\"\"\n"
       "[account]\nid = \"A1\"\n",
       "[broker]\nbase_url = \"u\"\n[account]\nid = \"A1\"\n", "line one\nline two"},
      {"defaults are not written out",
       "[broker]\nbase_url = \"u\"\nusername = \"alice\"\npassword = \"pw\"\n",
       "[broker]\nbase_url = \"u\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file, c.before);
    std::vector<std::string> warnings;
    auto loaded = load_config(file.string(), store, warnings);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    // Moving the credentials gives no warning by itself; the count comes from the unknown keys
    // alone.
    EXPECT_EQ(warnings.size(), c.unknown_keys);
    for (const std::string& warning : warnings)
      EXPECT_TRUE(warning.starts_with("Warning: " + file.string() + ": unknown ")) << warning;
    EXPECT_EQ(read_file(file), c.after);
    // The store is kept from case to case and the password is overwritten each time, so the
    // multi-line value must replace "pw" and then be replaced again.
    EXPECT_EQ(store.entries["password"], c.password);
  }
}

// Layouts where cutting whole lines could not remove just the two entries:
// the store has them, the file is left alone and the user is told.
TEST_F(LoadConfigTest, LayoutsThatCannotBeCutLeaveTheFileAndWarn) {
  // In the first layout a single line holds base_url as well, so removing it would break the file.
  // In the second the keys are dotted names at the top level, with no [broker] header above them.
  const char* texts[] = {
      "broker = { base_url = \"u\", username = \"alice\", password = \"pw\" }\n",
      "broker.base_url = \"u\"\nbroker.username = \"alice\"\nbroker.password = \"pw\"\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    write_file(file, text);
    std::vector<std::string> warnings;
    auto loaded = load_config(file.string(), store, warnings);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(read_file(file), text);
    // Leaving the file alone does not undo the store: the credentials are saved there and the
    // warning covers the copy that remains.
    EXPECT_EQ(store.entries["password"], "pw");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(
        warnings[0].find("Remove the username and password lines of [broker] from it by hand"),
        std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find(file.string()), std::string::npos);
    EXPECT_EQ(warnings[0].find("pw"), std::string::npos) << "never the secret itself";
  }
}

// Unknown keys cost a warning each, naming the file; the file is left as it
// is and the rest of the configuration still applies.
TEST_F(LoadConfigTest, UnknownKeysAreWarnedAboutAndTheFileIsKept) {
  const std::string text =
      "[broker]\nbase_url = \"u\"\nbrokr_type = \"ibkr\"\n[account]\nid = \"A1\"\n"
      "[acount]\nallow_live = true\n";
  write_file(file, text);
  std::vector<std::string> warnings;
  auto loaded = load_config(file.string(), store, warnings);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(loaded->broker.broker_type, BrokerType::Dxtrade) << "the misspelt key changes nothing";
  EXPECT_EQ(loaded->account.id, "A1");
  // allow_live is true in the file but stands under the misspelt [acount], so it must not reach
  // the real account table.
  EXPECT_FALSE(loaded->account.allow_live);
  // The warnings follow the order of the file, and the key inside [acount] gets none of its own.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Warning: " + file.string() +
                              ": unknown key 'brokr_type' in [broker], line 3 — did you mean "
                              "'broker_type'?",
                          "Warning: " + file.string() +
                              ": unknown table [acount], line 6 — did you mean [account]?",
                      }));
  EXPECT_EQ(read_file(file), text);
}

// What `config check` reads: the same rules and messages as loading, but
// the credentials stay in the record and in the file, and no store is used.
TEST_F(LoadConfigTest, ReadingTheFileChangesNothing) {
  const std::string text =
      "[broker]\nbase_url = \"u\"\nusername = \"alice\"\npassword = \"pw\"\nbrokr = 1\n";
  write_file(file, text);
  auto read = read_config_file(file.string());
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->path, file);
  // The record remembers which file it came from.
  EXPECT_EQ(read->config.file, file);
  EXPECT_EQ(read->text, text);
  // Unlike load_config, this keeps the credentials in the record, so code that shows it has to
  // take care of the password itself.
  EXPECT_EQ(read->config.broker.username, "alice");
  EXPECT_EQ(read->config.broker.password, "pw");
  EXPECT_EQ(read->notes.lines.at("broker.password"), 4u);
  EXPECT_EQ(unknown_key_warnings(*read),
            std::vector<std::string>{"Warning: " + file.string() +
                                     ": unknown key 'brokr' in [broker], line 5"});
  EXPECT_EQ(read_file(file), text);

  auto missing = read_config_file((dir.path() / "none.toml").string());
  ASSERT_FALSE(missing);
  // The store is passed only because load_config needs one. The failure comes before any
  // credential is touched, as the empty store shows below.
  EXPECT_EQ(missing.error().to_string(),
            load_config((dir.path() / "none.toml").string(), store).error().to_string());
  EXPECT_TRUE(store.entries.empty());
}

TEST_F(LoadConfigTest, SymlinkedFileIsRewrittenAtItsTarget) {
  std::filesystem::create_directory(dir.path() / "dotfiles");
  // The target has its own directory, so a temporary file made during the rewrite can be looked
  // for there, apart from the directory that holds the link.
  const auto real = dir.path() / "dotfiles" / "corvane.toml";
  write_file(real, "[broker]\nbase_url = \"u\"\nusername = \"alice\"\npassword = \"pw\"\n");
  ::chmod(real.c_str(), 0600);
  std::filesystem::create_symlink(real, file);

  auto loaded = load_config(file.string(), store);
  ASSERT_TRUE(loaded);
  // Renaming a new file onto the link's own path would replace the link and leave the password in
  // the target, so the rewrite has to resolve the link first.
  EXPECT_TRUE(std::filesystem::is_symlink(file)) << "the link stays a link";
  EXPECT_EQ(read_file(real), "[broker]\nbase_url = \"u\"\n");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(real.parent_path()), {}), 1);
}

// Replacing one name of a hard-linked file would leave the password in the
// others: the file stays whole, the store still gets the credentials.
TEST_F(LoadConfigTest, HardLinkedFileIsLeftWholeAndTheWarningSaysThePasswordStays) {
  const std::string text = "[broker]\nbase_url = \"u\"\nusername = \"alice\"\npassword = \"pw\"\n";
  write_file(file, text);
  const auto other = dir.path() / "backup.toml";
  // Both names now refer to one file, so its link count is 2, which the warning words as "1 other
  // hard link".
  std::filesystem::create_hard_link(file, other);

  std::vector<std::string> warnings;
  auto loaded = load_config(file.string(), store, warnings);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_FALSE(loaded->broker.password);
  EXPECT_EQ(store.entries["password"], "pw");
  EXPECT_EQ(read_file(file), text);
  EXPECT_EQ(std::filesystem::hard_link_count(file), 2u) << "still one file under two names";
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "Warning: the user name and password are now in the credential store, "
            "but " +
                file.string() +
                " has 1 other hard link, so it was left as it "
                "is and the password stays in it. Remove the username and password "
                "lines of [broker] from it by hand.");

  // With the second name gone the link count is 1. The credentials are still in the file, so the
  // next load tries the move again and this time cuts the lines.
  std::filesystem::remove(other);
  warnings.clear();
  ASSERT_TRUE(load_config(file.string(), store, warnings));
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(read_file(file), "[broker]\nbase_url = \"u\"\n") << "a single name is rewritten";
}

TEST_F(LoadConfigTest, FailedPasswordStoreTakesBackTheUserNameAndWarns) {
  const std::string text = "[broker]\nbase_url = \"u\"\nusername = \"alice\"\npassword = \"pw\"\n";
  struct Case {
    const char* name;
    // What the store holds before the load, and must hold again after the failed move.
    std::map<std::string, std::string, std::less<>> stored_before;
  };
  const Case cases[] = {
      {"nothing stored before", {}},
      {"an earlier pair stored", {{"username", "bob"}, {"password", "old"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file, text);
    // Assigned anew for each case, so nothing left by the previous one can hide a missing
    // rollback.
    store.entries = c.stored_before;
    store.fail_set = CredentialStore::Failure{CredentialStore::FailureKind::Other, "locked"};
    // The user name is written first and succeeds; the password then fails. To undo this, the name
    // is removed if nothing was stored before, or set back to the old one, and set() still accepts
    // that because only "password" is refused.
    store.fail_set_of = "password";
    std::vector<std::string> warnings;
    auto loaded = load_config(file.string(), store, warnings);
    ASSERT_TRUE(loaded) << "loading still succeeds";
    // Without the rollback the second case would end with the new user name next to the old
    // password, a pair that belongs together nowhere.
    EXPECT_EQ(store.entries, c.stored_before) << "the store is as it was";
    EXPECT_EQ(read_file(file), text) << "the file keeps the credentials";
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Warning: the user name and password in " + file.string() +
                               " were not moved to the credential store and stay in the file: "
                               "config error: Failed to save password to keyring: locked");
  }
}

TEST_F(LoadConfigTest, ReportsMissingUnreadableAndBrokenFiles) {
  auto missing = load_config((dir.path() / "nope.toml").string(), store);
  ASSERT_FALSE(missing);
  const std::string shown = (dir.path() / "nope.toml").string();
  // The path appears twice: as the file that was not found and as the place to copy the example
  // to.
  EXPECT_EQ(missing.error().to_string(), "config error: Config file not found: " + shown +
                                             ". Copy config.example.toml to " + shown);

  // A directory exists but cannot be read as a file, so this gives the read error and not the "not
  // found" message with its hint.
  auto directory = load_config(dir.path().string(), store);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().to_string(),
            "config error: Failed to read " + dir.path().string() + ": Is a directory");

  // 0xC3 starts a two-byte UTF-8 character, but the closing quote follows it, so the text is cut
  // off in the middle of a character.
  write_file(file, "[broker]\nbase_url = \"caf\xC3\"\n");
  auto bad_utf8 = load_config(file.string(), store);
  ASSERT_FALSE(bad_utf8);
  EXPECT_EQ(bad_utf8.error().to_string(), "config error: Failed to read " + file.string() +
                                              ": stream did not contain valid UTF-8");

  write_file(file, "[broker]\nbase_url = \"u\"\nclient_id = 3.5\n");
  auto bad_type = load_config(file.string(), store);
  ASSERT_FALSE(bad_type);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check;
  // the parser's own message follows the path.
  EXPECT_EQ(bad_type.error().to_string().rfind(
                "config error: Failed to parse " + file.string() + ": ", 0),
            0u)
      << bad_type.error().to_string();
}

TEST(SaveConfigTest, CreatesMissingDirectoriesAndReportsFailures) {
  TempDir dir;
  Config c;
  c.broker.base_url = "u";
  // Neither a nor b exists yet, so saving has to create both levels.
  auto nested = dir.path() / "a" / "b" / "config.toml";
  ASSERT_TRUE(save_config(c, nested));
  EXPECT_EQ(parse_config(read_file(nested)).value(), c);

  // A regular file stands where the directory is needed, so creating the directory must fail and
  // the error must name that path.
  write_file(dir.path() / "plain", "x");
  auto blocked = save_config(c, dir.path() / "plain" / "config.toml");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(
      blocked.error().to_string().rfind(
          "config error: Failed to create config directory " + (dir.path() / "plain").string(), 0),
      0u)
      << blocked.error().to_string();
}

class EnvGuard {
 public:
  // Takes a copy of the value, because the pointer from getenv may stop being valid once the
  // variable is changed.
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name))
      old_ = v;
  }
  ~EnvGuard() {
    // A variable that was not set before is removed again. Setting it to an empty string would
    // leave a different state for later tests in the same process.
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ConfigPathTest, FollowsAppDataThenXdgThenHome) {
  // The guards must exist before the first setenv, or they would save the test's own values and
  // restore those.
  EnvGuard a("APPDATA"), x("XDG_CONFIG_HOME"), h("HOME");
  ::setenv("APPDATA", "/appdata", 1);
  ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
  ::setenv("HOME", "/home/t", 1);
  EXPECT_EQ(config_path().value(), std::filesystem::path("/appdata/corvane/config.toml"));
  ::unsetenv("APPDATA");
  EXPECT_EQ(config_path().value(), std::filesystem::path("/xdg/corvane/config.toml"));
  ::unsetenv("XDG_CONFIG_HOME");
  // The home directory gets an extra .config level; the two variables before it are used as the
  // base directly.
  EXPECT_EQ(config_path().value(), std::filesystem::path("/home/t/.config/corvane/config.toml"));
  ::unsetenv("HOME");
  ASSERT_FALSE(config_path());
  // With all three variables unset there is no fallback to a relative path; the error names the
  // first variable in the search.
  EXPECT_EQ(config_path().error().to_string(), "config error: Cannot determine APPDATA directory");
}

TEST(CredentialsTest, LoadReportsEachFailureWithItsHint) {
  using Kind = CredentialStore::FailureKind;
  // Fails reads the way MemoryStore fails writes, but only for the user name, and with a failure
  // kind the test picks.
  struct FailingGet : MemoryStore {
    std::optional<Failure> fail;
    std::expected<std::string, Failure> get(std::string_view entry) override {
      if (fail && entry == "username")
        return std::unexpected(*fail);
      return MemoryStore::get(entry);
    }
  };
  FailingGet store;
  // The store is empty and no failure is set, so this is the plain NoEntry case, which gets the
  // hint to open the settings.
  auto none = load_credentials(store);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(),
            "config error: Failed to load credentials: no entry \u2014 No credentials saved. Open "
            "Settings and enter your broker username/password.");

  store.fail = CredentialStore::Failure{Kind::NoBackend, "no bus"};
  auto nobackend = load_credentials(store);
  ASSERT_FALSE(nobackend);
  EXPECT_NE(
      nobackend.error().to_string().find("no bus \u2014 No credential-store back end is available"),
      std::string::npos);

  store.fail = CredentialStore::Failure{Kind::Other, "locked"};
  EXPECT_EQ(load_credentials(store).error().to_string(),
            "config error: Failed to load credentials: locked \u2014 Check that your OS keyring "
            "service is running.");

  store.fail.reset();
  store.entries["username"] = "alice";
  // Now the user name is found and the password is not. The message changes to name the password,
  // and no hint follows it.
  EXPECT_EQ(load_credentials(store).error().to_string(),
            "config error: Failed to load password from keyring: no entry");
  store.entries["password"] = "pw";
  auto both = load_credentials(store);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->username, "alice");
  EXPECT_EQ(both->password, "pw");
}

TEST(CredentialsTest, SecretsThatAreNotUtf8AreRefusedByName) {
  struct Case {
    const char* username;
    const char* password;
    const char* named;
  };
  // 0xFF never occurs in UTF-8, and 0xC3 lacks the byte that should follow it. Each row spoils one
  // value, and the error has to name that one and not the other.
  const Case cases[] = {
      {"alice", "pw\xFF", "password"},
      {"al\xC3", "pw", "username"},
      {"alice", "\xED\xA0\x80", "password"},  // a UTF-16 surrogate, encoded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    MemoryStore store;
    store.entries = {{"username", c.username}, {"password", c.password}};
    auto r = load_credentials(store);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              fmt::format("config error: The {} stored in the credential store (service "
                          "\"corvane\") is not valid UTF-8 text. Store it again.",
                          c.named));
  }
}

TEST(CredentialsTest, StoreStopsAtTheFirstFailure) {
  MemoryStore store;
  // No entry is singled out, so both writes would fail. The error naming the user name shows that
  // the first refusal ended the call before the password was tried.
  store.fail_set = CredentialStore::Failure{CredentialStore::FailureKind::Other, "denied"};
  auto r = store_credentials(store, "alice", "pw");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "config error: Failed to save username to keyring: denied");
  EXPECT_TRUE(store.entries.empty());
}

}  // namespace
}  // namespace corvane
