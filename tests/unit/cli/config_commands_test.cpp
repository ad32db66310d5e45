// What `config check` reports: each setting's value and source, the
// command line's overrides and the masked secret.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/config_commands.h"

namespace corvane::cli {
namespace {

// Goes from text to ConfigFile without a disk; the path is just a label. A parse error is recorded
// with EXPECT because ASSERT cannot be used in a function that returns a value, and the test then
// goes on with a default config.
ConfigFile parsed(const std::string& text) {
  ConfigFile file;
  file.path = "/cfg/config.toml";
  file.text = text;
  auto config = parse_config(text, file.notes);
  EXPECT_TRUE(config) << config.error();
  if (config)
    file.config = std::move(*config);
  return file;
}

// Null when the key is not listed. The pointer leads into the vector passed in, so that vector
// must outlive it.
const Setting* find(const std::vector<Setting>& settings, std::string_view key) {
  auto it = std::ranges::find(settings, key, &Setting::key);
  return it == settings.end() ? nullptr : &*it;
}

using Kind = SettingSource::Kind;

TEST(ConfigCheckTest, EachSettingSaysWhereItsValueComesFrom) {
  // The expected line numbers count from 1 in this text, section headers included: `base_url` is
  // on 2, `allow_live` on 7 and `drain_ms` on 9. An inserted line shifts those after it.
  const ConfigFile file = parsed(
      "[broker]\nbase_url = \"https://dx\"\nclient_id = 9\nusername = \"al\"\n"
      "password = \"hunter2\"\n[account]\nallow_live = true\n[timings]\ndrain_ms = 0\n");
  struct Override {
    std::vector<ConfigOverride> given;
    std::string key;
    SettingValue value;
    SettingSource source;
  };
  // A line of 0 goes with defaults and the command line. The written `drain_ms = 0` still counts
  // as set by the file, and the password is masked whichever side gives it. In the override rows
  // the text "42" has to become an integer and "false" a bool; one flag, `--timeout`, sets two
  // keys; and `new.key`, which is not among the listed settings, comes back as text.
  const Override cases[] = {
      {{}, "broker.base_url", std::string("https://dx"), {Kind::File, 2, {}}},
      {{}, "broker.client_id", std::int64_t{9}, {Kind::File, 3, {}}},
      {{}, "broker.username", std::string("al"), {Kind::File, 4, {}}},
      {{}, "broker.password", Masked{}, {Kind::File, 5, {}}},
      {{}, "account.allow_live", true, {Kind::File, 7, {}}},
      {{}, "account.id", NotSet{}, {Kind::Default, 0, {}}},
      {{}, "timings.drain_ms", std::int64_t{0}, {Kind::File, 9, {}}},
      {{}, "timings.quote_wait_ms", std::int64_t{30000}, {Kind::Default, 0, {}}},
      {{}, "hotkeys[5]", HotkeyValue{default_hotkeys()[5]}, {Kind::Default, 0, {}}},
      // An override is read as the type of the setting it replaces.
      {{{"broker.broker_type", "ibkr", "-b"}},
       "broker.broker_type",
       std::string("ibkr"),
       {Kind::CommandLine, 0, "-b"}},
      {{{"broker.client_id", "42", "--client-id"}},
       "broker.client_id",
       std::int64_t{42},
       {Kind::CommandLine, 0, "--client-id"}},
      {{{"account.id", "ACC-9", "-a"}},
       "account.id",
       std::string("ACC-9"),
       {Kind::CommandLine, 0, "-a"}},
      {{{"account.allow_live", "false", "--x"}},
       "account.allow_live",
       false,
       {Kind::CommandLine, 0, "--x"}},
      {{{"timings.quote_wait_ms", "5000", "--timeout"}, {"timings.history_window_ms", "5000",
                                                         "--timeout"}},
       "timings.history_window_ms",
       std::int64_t{5000},
       {Kind::CommandLine, 0, "--timeout"}},
      {{{"broker.password", "typed", "--p"}},
       "broker.password",
       Masked{},
       {Kind::CommandLine, 0, "--p"}},
      {{{"new.key", "v", "--new"}}, "new.key", std::string("v"), {Kind::CommandLine, 0, "--new"}},
  };
  for (const Override& c : cases) {
    SCOPED_TRACE(c.key);
    const auto settings = effective_settings(file, c.given);
    const Setting* s = find(settings, c.key);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->value, c.value);
    EXPECT_EQ(s->source, c.source);
    // An override takes the place of the setting's row and must not add a second one.
    EXPECT_EQ(std::ranges::count(settings, c.key, &Setting::key), 1);
  }
}

TEST(ConfigCheckTest, CredentialsAreListedOnceTheFileChoosesAStore) {
  const auto settings =
      effective_settings(parsed("[broker]\nbase_url = \"u\"\n[credentials]\nstore = \"command\"\n"
                                "password_command = \"pass show dx\"\n"),
                         {});
  std::vector<std::string> keys;
  for (const Setting& s : settings)
    keys.push_back(s.key);
  const auto at = std::ranges::find(keys, "credentials.store");
  ASSERT_NE(at, keys.end());
  EXPECT_EQ(*(at - 1), "tui.debug_log");
  // The file gives just two of these four; the other two are listed all the same.
  EXPECT_EQ(
      std::vector<std::string>(at, at + 4),
      (std::vector<std::string>{"credentials.store", "credentials.username",
                                "credentials.password_command", "credentials.password_file"}));
  // No null check is needed here: the ASSERT above has shown that the key is listed.
  const Setting* store = find(settings, "credentials.store");
  EXPECT_EQ(store->value, SettingValue(std::string("command")));
  EXPECT_EQ(store->source, (SettingSource{SettingSource::Kind::File, 4, {}}));
  EXPECT_EQ(find(settings, "credentials.password_command")->value,
            SettingValue(std::string("pass show dx")));
}

TEST(ConfigCheckTest, ListsEverySettingOnceInSchemaOrder) {
  const auto settings = effective_settings(parsed("[broker]\nbase_url = \"u\"\n"), {});
  std::vector<std::string> keys;
  for (const Setting& s : settings)
    keys.push_back(s.key);
  // Compares the whole list, so a new setting needs its name here at its place in the order. With
  // no hotkeys in the file the six defaults get a row each, [0] to [5].
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "broker.broker_type", "broker.base_url", "broker.gateway_address",
                      "broker.client_id", "account.id", "account.allow_live",
                      "risk.max_order_value", "risk.max_order_quantity",
                      "risk.max_price_deviation", "risk.allow_short", "tui.refresh_ms",
                      "tui.debug_log", "hotkeys[0]", "hotkeys[1]", "hotkeys[2]", "hotkeys[3]",
                      "hotkeys[4]", "hotkeys[5]", "theme", "timings.sync_tail_ms",
                      "timings.sync_deadline_ms", "timings.sync_read_ms",
                      "timings.switch_settle_ms", "timings.drain_ms", "timings.drain_read_ms",
                      "timings.settings_settle_ms", "timings.history_window_ms",
                      "timings.probe_window_ms", "timings.quote_wait_ms",
                      "timings.preview_quote_ms", "timings.what_if_wait_ms",
                      "timings.reconnect_wait_ms", "timings.reconnect_max_ms"}))
      << "no credentials unless the file holds them";
}

TEST(ConfigCheckTest, TextViewQuotesTextAndNeverShowsTheSecret) {
  const ConfigFile file = parsed(
      "hotkeys = []\ntheme = \"a \\\"b\\\" \\u001b[31m\"\n[broker]\nbase_url = \"u\"\n"
      "username = \"al\"\npassword = \"hunter2\"\n");
  const std::string text = settings_text(effective_settings(file, {}), file.path);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  // Keys are padded to 26 characters, so `broker.password`, with 15, has 11 spaces added before
  // the one in " = ".
  EXPECT_NE(text.find("broker.password            = ********"), std::string::npos) << text;
  EXPECT_NE(text.find("hotkeys                    = []"), std::string::npos) << text;
  EXPECT_NE(text.find("# /cfg/config.toml:1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("theme                      = \"a \\\"b\\\" \\u001b[31m\""),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "nothing that drives the terminal";
}

}  // namespace
}  // namespace corvane::cli
