#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cli/command.h"
#include "cli/command_context.h"
#include "core/config/config.h"
#include "core/model/records_json.h"

// `config check` and `config path`: answered from the configuration file
// alone, before anything connects. Neither changes the file nor opens the
// credential store: plain-text credentials found in the file are shown (the
// password masked) and left where they are for the next command that loads
// the file to move.
namespace corvane::cli {

// A setting the command line gives in place of the file's value or the
// default, as `config check` shows it.
struct ConfigOverride {
  std::string key;     // the setting's dotted name: "broker.broker_type"
  std::string value;   // as typed
  std::string option;  // the option that set it: "-b"
};

// The overrides of this command line, one for each option that replaces a
// setting.
std::vector<ConfigOverride> command_line_overrides(const Cli& cli);

// What one setting holds.
struct NotSet {
  friend bool operator==(NotSet, NotSet) = default;
};
struct Masked {  // a secret: shown as "********", never in any other form
  friend bool operator==(Masked, Masked) = default;
};
struct EmptyList {  // `hotkeys = []`
  friend bool operator==(EmptyList, EmptyList) = default;
};
struct HotkeyValue {
  HotkeyBinding binding;
  friend bool operator==(const HotkeyValue&, const HotkeyValue&) = default;
};
using SettingValue =
    std::variant<NotSet, std::string, std::int64_t, double, bool, Masked, HotkeyValue, EmptyList>;

// Where a setting's value comes from.
struct SettingSource {
  enum class Kind { Default, File, CommandLine };
  Kind kind = Kind::Default;
  std::size_t line = 0;  // File: 1-based
  std::string option;    // CommandLine: "-b"
  friend bool operator==(const SettingSource&, const SettingSource&) = default;
};

struct Setting {
  std::string key;  // dotted name: "broker.base_url", "hotkeys[0]", "timings.drain_ms"
  SettingValue value;
  SettingSource source;
  friend bool operator==(const Setting&, const Setting&) = default;
};

// Every setting of the file's configuration in schema order, with the value
// it takes and where that comes from. `broker.username` and
// `broker.password` appear only when the file holds them. An override
// replaces the setting of its key (its value read as that setting's type);
// one for a key not listed here is added at the end as text.
std::vector<Setting> effective_settings(const ConfigFile& file,
                                        std::span<const ConfigOverride> overrides);

// The text view: one line a setting, "key = value  # source", the value in
// TOML form and the source as "default", "{file}:{line}" or
// "command line ({option})".
std::string settings_text(std::span<const Setting> settings, const std::filesystem::path& file);

// The members of one setting, and of a hotkey value, in the JSON view.
void write_fields(JsonObjectWriter& w, const Setting& setting);
void write_fields(JsonObjectWriter& w, const HotkeyValue& hotkey);

// Runs `config check` or `config path`; returns the exit status.
int run_config_command(const cmd::Config& command, const Cli& cli, const CommandContext& context);

}  // namespace corvane::cli
