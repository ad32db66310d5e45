#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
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

// Limits an order sent from the command line must keep, checked before
// anything is sent. An unset limit does not apply.
struct RiskConfig {
  std::optional<double> max_order_value;     // quantity x limit price (x last for market orders)
  std::optional<double> max_order_quantity;  // shares
  // How far a limit price may stand from the last price, as a fraction of
  // it (0.05: 5 %).
  std::optional<double> max_price_deviation;
  bool allow_short = true;  // sales that open or add to a short position

  friend bool operator==(const RiskConfig&, const RiskConfig&) = default;
};

struct TuiConfig {
  std::uint64_t refresh_ms = 100;
  std::optional<std::string> debug_log;

  friend bool operator==(const TuiConfig&, const TuiConfig&) = default;
};

// Where the DXtrade user name and password are kept ([credentials] store).
enum class CredentialStoreKind {
  SecretService,  // "secret-service": the desktop keyring over D-Bus
  KernelKeyring,  // "kernel-keyring": the user's persistent kernel keyring
  Command,        // "command": the password is a command's first line of output
  File,           // "file": the password is a file's first line
};

// "secret-service", "kernel-keyring", "command", "file".
std::string_view config_name(CredentialStoreKind kind);
std::optional<CredentialStoreKind> parse_credential_store_kind(std::string_view text);

struct CredentialsConfig {
  CredentialStoreKind store = CredentialStoreKind::SecretService;
  // The user name of the "command" and "file" stores, which hold only a password.
  std::optional<std::string> username;
  std::optional<std::string> password_command;
  std::optional<std::string> password_file;

  friend bool operator==(const CredentialsConfig&, const CredentialsConfig&) = default;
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
  RiskConfig risk;
  TuiConfig tui;
  CredentialsConfig credentials;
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

// The file a command uses: `path` as given (no expansion), else `config_path()`.
[[nodiscard]] Result<std::filesystem::path> resolve_config_path(
    const std::optional<std::string>& path);

// A key or table the schema does not know. Reading keeps going without it:
// the file may be newer than the program, or shared with the terminal
// interface, and a typo is better told than fatal.
struct UnknownKey {
  enum class Kind {
    Key,         // a key of the top level or of a known table
    Table,       // a top-level [table] (or a dotted key that makes one)
    TableArray,  // a top-level [[table]]
  };
  Kind kind = Kind::Key;
  // Where it stands: "" for the top level, else the known table ("broker",
  // "hotkeys" for a key in one of its entries).
  std::string table;
  std::string key;
  std::size_t line = 0;  // 1-based
  // The nearest known name of the same place, when one is near enough.
  std::optional<std::string> suggestion;

  friend bool operator==(const UnknownKey&, const UnknownKey&) = default;
};

// "unknown key 'brokr_type' in [broker], line 3 — did you mean 'broker_type'?"
// (terminal control characters in the file's names are replaced).
std::string describe(const UnknownKey& unknown);

// What reading the text saw besides the values.
struct ConfigFileNotes {
  // The line of each setting the text gives, by its dotted name:
  // "broker.base_url", "theme", "timings.drain_ms", "hotkeys" (where the
  // array starts) and "hotkeys[0]" ... (where each entry starts).
  std::map<std::string, std::size_t, std::less<>> lines;
  // In the order of the text.
  std::vector<UnknownKey> unknown;
};

// Parses TOML text into a Config; the error is the parser's message (without
// the path). Credentials stay in the record; the loader takes them out.
// Unknown keys are skipped, except in [timings]: a misspelt wait would
// otherwise stay at its default unnoticed, so it is an error there.
[[nodiscard]] std::expected<Config, std::string> parse_config(std::string_view text);
[[nodiscard]] std::expected<Config, std::string> parse_config(std::string_view text,
                                                              ConfigFileNotes& notes);

// A configuration file read and checked, and nothing done about it yet.
struct ConfigFile {
  std::filesystem::path path;  // as resolved; also `config.file`
  std::string text;
  Config config;  // still holding any plain-text credentials of the file
  ConfigFileNotes notes;
};

// Steps of `load_config` up to the parsed record, with the same rules and
// messages: it touches neither the file nor the credential store.
[[nodiscard]] Result<ConfigFile> read_config_file(const std::optional<std::string>& path);

// One "Warning: {path}: unknown key ..." line per unknown key of the file.
std::vector<std::string> unknown_key_warnings(const ConfigFile& file);

// The names the file may hold, as the readers read them: one entry per
// table in schema order ("hotkeys" is the array of tables), and a first entry
// with an empty table name for the keys that stand at the top.
struct ConfigSchemaTable {
  std::string table;
  std::vector<std::string> keys;
};
std::vector<ConfigSchemaTable> config_schema();

// TOML text of the record: tables broker, account, tui, the hotkeys array and
// theme, keys in schema order, absent values left out; a timings table only
// with the waits that differ from the defaults.
std::string serialize_config(const Config& config);

// Loads the configuration from `path` (or `config_path()`), moving plain-text
// credentials into `store` and cutting their two lines out of the file (every
// other byte stays). A failed move does not fail loading: the credentials
// then stay in the file, and `warnings` gets one line saying why, for the
// caller to show; so does each unknown key (the file is not changed for it).
[[nodiscard]] Result<Config> load_config(const std::optional<std::string>& path,
                                         CredentialStore& store,
                                         std::vector<std::string>& warnings);
[[nodiscard]] Result<Config> load_config(const std::optional<std::string>& path,
                                         CredentialStore& store);
// Same, with the store the file's [credentials] table chooses ("command"
// and "file" take nothing: the lines stay, with a warning saying why).
[[nodiscard]] Result<Config> load_config(const std::optional<std::string>& path,
                                         std::vector<std::string>& warnings);

// Replaces the file atomically (temporary file in the same directory, then
// rename), keeping the permissions of the file it replaces; a symbolic link
// keeps pointing at its target, which is the file replaced. An empty path
// means `config_path()`.
[[nodiscard]] Status save_config(const Config& config, const std::filesystem::path& path);

}  // namespace corvane
