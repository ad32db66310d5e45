#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/timings.h"
#include "core/model/error.h"

namespace corvane {

class CredentialStore;

enum class BrokerType { Dxtrade, Ibkr };

// "Dxtrade" / "Ibkr", as shown in the connecting line.
std::string_view display_name(BrokerType type);
// "dxtrade" / "ibkr": the configuration's and the command line's word.
std::string_view config_name(BrokerType type);
// Accepts exactly "dxtrade" or "ibkr" (case-sensitive).
std::optional<BrokerType> parse_broker_type(std::string_view text);

struct BrokerConfig {
  BrokerType broker_type = BrokerType::Dxtrade;
  std::string base_url;
  std::optional<std::string> gateway_address;
  std::optional<std::int32_t> client_id;
  // Only ever set between parsing and the move into the credential store;
  // a loaded Config never carries them.
  std::optional<std::string> username;
  std::optional<std::string> password;

  friend bool operator==(const BrokerConfig&, const BrokerConfig&) = default;
};

struct AccountConfig {
  std::optional<std::string> id;
  bool allow_live = false;

  friend bool operator==(const AccountConfig&, const AccountConfig&) = default;
};

struct TuiConfig {
  std::uint64_t refresh_ms = 100;
  std::optional<std::string> debug_log;

  friend bool operator==(const TuiConfig&, const TuiConfig&) = default;
};

struct HotkeyBinding {
  std::string key;
  std::string action;
  std::optional<double> quantity;
  std::optional<double> price_offset;

  friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;
};

std::vector<HotkeyBinding> default_hotkeys();

struct Config {
  BrokerConfig broker;
  AccountConfig account;
  TuiConfig tui;
  std::vector<HotkeyBinding> hotkeys = default_hotkeys();
  std::optional<std::string> theme;
  Timings timings;
  // The file it was loaded from, as given (empty for a record built in
  // memory). Not part of the file's contents: the diagnostic log goes
  // beside it.
  std::filesystem::path file;

  friend bool operator==(const Config&, const Config&) = default;
};

// <application data>/corvane/config.toml, or Config "Cannot determine APPDATA directory".
[[nodiscard]] Result<std::filesystem::path> config_path();

// Parses TOML text into a Config; the error is the parser's message (without
// the path). Credentials stay in the record; the loader takes them out.
[[nodiscard]] std::expected<Config, std::string> parse_config(std::string_view text);

// TOML text of the record: tables broker, account, tui, the hotkeys array and
// theme, keys in schema order, absent values left out; a timings table only
// with the waits that differ from the defaults.
std::string serialize_config(const Config& config);

// Loads the configuration from `path` (or `config_path()`), moving plain-text
// credentials into `store` and cutting their two lines out of the file (every
// other byte stays). A failed move does not fail loading: the credentials
// then stay in the file, and `warnings` gets one line saying why, for the
// caller to show.
[[nodiscard]] Result<Config> load_config(const std::optional<std::string>& path,
                                         CredentialStore& store,
                                         std::vector<std::string>& warnings);
[[nodiscard]] Result<Config> load_config(const std::optional<std::string>& path,
                                         CredentialStore& store);
// Same, with the platform's credential store.
[[nodiscard]] Result<Config> load_config(const std::optional<std::string>& path,
                                         std::vector<std::string>& warnings);

// Replaces the file atomically (temporary file in the same directory, then
// rename), keeping the permissions of the file it replaces; a symbolic link
// keeps pointing at its target, which is the file replaced. An empty path
// means `config_path()`.
[[nodiscard]] Status save_config(const Config& config, const std::filesystem::path& path);

}  // namespace corvane
