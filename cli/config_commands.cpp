/*
 * Answers two configuration queries: one lists the settings with their values and origins, the
 * other prints the path of the configuration file. For the listing, effective_settings builds
 * typed rows from the parsed file, marks those whose key has a recorded line, and then lays the
 * command-line overrides over them. The finished list goes to settings_text for aligned lines or
 * through write_fields for JSON. Results go to the output stream while errors, warnings and notes
 * go to the error stream, so the output can be piped. The broker password is replaced by a mask
 * before it enters the rows, so neither view has it to print.
 */
#include "cli/config_commands.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/json_views.h"
#include "core/config/timings.h"
#include "core/ibkr/connect.h"
#include "core/util/float_text.h"
#include "core/util/terminal_text.h"

namespace corvane::cli {

namespace {

// How an override's text is read: as the type of the setting it replaces.
enum class ValueType { Text, Integer, Flag, Secret, Other };

// A setting while the list is being built. The type stays beside it because an override arrives as
// text and has to be read like the value it replaces; it is dropped once the overrides are
// applied.
struct Row {
  Setting setting;
  ValueType type;
};

// An absent optional and an empty string stay distinct: the first shows as (not set), the second
// as "".
SettingValue text_or_unset(const std::optional<std::string>& value) {
  if (value)
    return *value;
  return NotSet{};
}

// Never fails: text that does not parse as the wanted type is kept as typed, so the listing still
// shows what was given. A secret becomes a mask whatever its text.
SettingValue read_override(const ConfigOverride& given, ValueType type) {
  if (type == ValueType::Integer) {
    std::int64_t n = 0;
    const char* end = given.value.data() + given.value.size();
    auto [ptr, ec] = std::from_chars(given.value.data(), end, n);
    // Both tests are needed. For "12x" from_chars succeeds with 12 but stops at the x, so ptr
    // differs from end and the text "12x" is returned instead. A number too large for 64 bits sets
    // ec and also stays text.
    if (ec == std::errc() && ptr == end)
      return n;
  }
  // Only these two lower-case spellings become a flag; "True" or "1" falls through and stays text.
  if (type == ValueType::Flag && (given.value == "true" || given.value == "false"))
    return given.value == "true";
  if (type == ValueType::Secret)
    return Masked{};
  return given.value;
}

// A TOML-like string literal that cannot drive the terminal: JSON's escapes
// (which TOML reads the same), then DEL and the C1 controls replaced.
std::string literal(std::string_view text) {
  // The replace handler turns invalid UTF-8 into the replacement character; with the default
  // handler dump would throw on such bytes. Passing false for ASCII-only output leaves accented
  // letters readable.
  return terminal_safe(nlohmann::json(std::string(text))
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// NaN and the infinities are handled first because JSON has no spelling for them; the words used
// here are the ones TOML accepts.
std::string number_text(double value) {
  if (std::isnan(value))
    return "nan";
  if (std::isinf(value))
    return value > 0 ? "inf" : "-inf";
  return json_number_text(value);
}

// The text form of a value, chosen at compile time by its type. The last branch serves HotkeyValue
// alone, so a new alternative of SettingValue needs its own branch before it or the access to
// binding will not compile.
std::string value_text(const SettingValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, NotSet>)
          return "(not set)";
        else if constexpr (std::is_same_v<V, std::string>)
          return literal(v);
        else if constexpr (std::is_same_v<V, std::int64_t>)
          return std::to_string(v);
        else if constexpr (std::is_same_v<V, double>)
          return number_text(v);
        else if constexpr (std::is_same_v<V, bool>)
          return v ? "true" : "false";
        else if constexpr (std::is_same_v<V, Masked>)
          return "********";
        else if constexpr (std::is_same_v<V, EmptyList>)
          return "[]";
        else {
          const HotkeyBinding& h = v.binding;
          // The doubled braces are fmt's escape for a single one. Quantity and price offset are
          // added only when present, so a plain binding reads { key = "b", action = "buy" }.
          std::string text =
              fmt::format("{{ key = {}, action = {}", literal(h.key), literal(h.action));
          if (h.quantity)
            text += fmt::format(", quantity = {}", number_text(*h.quantity));
          if (h.price_offset)
            text += fmt::format(", price_offset = {}", number_text(*h.price_offset));
          return text + " }";
        }
      },
      value);
}

// Only File uses the path and line, giving for example config.toml:12, and only CommandLine uses
// the option. The switch has no default label, and the empty return after it is reached only by a
// value outside the enum.
std::string source_text(const SettingSource& source, const std::filesystem::path& file) {
  switch (source.kind) {
    case SettingSource::Kind::Default: return "default";
    case SettingSource::Kind::File: return fmt::format("{}:{}", file.string(), source.line);
    case SettingSource::Kind::CommandLine: return fmt::format("command line ({})", source.option);
  }
  return {};
}

std::string_view source_word(SettingSource::Kind kind) {
  switch (kind) {
    case SettingSource::Kind::Default: return "default";
    case SettingSource::Kind::File: return "file";
    case SettingSource::Kind::CommandLine: return "command line";
  }
  return {};
}

// Longer values push their source along rather than widen every line.
constexpr std::size_t kValueColumnLimit = 36;

// The value a setting ends with, for the JSON envelope.
const SettingValue* value_of(std::span<const Setting> settings, std::string_view key) {
  // The pointer refers into the caller's settings and is valid only while that storage is neither
  // changed nor destroyed. A missing key gives null, which callers must test before use.
  auto it = std::ranges::find(settings, key, &Setting::key);
  return it == settings.end() ? nullptr : &it->value;
}

// Prints the settings a command with this command line would see. A file that cannot be read and
// an unknown broker name return 1 before anything is listed; unknown keys and leftover credentials
// are only reported and the status stays 0.
int check(const Cli& cli, const CommandContext& context) {
  auto file = read_config_file(cli.config);
  if (!file) {
    context.err() << fmt::format("Error loading config: {}\n", file.error());
    return 1;
  }
  for (const std::string& warning : unknown_key_warnings(*file))
    context.err() << warning << '\n';
  // The same check, in the same order, as a command that connects.
  if (cli.broker && !parse_broker_type(*cli.broker)) {
    // Stopping here keeps an unknown name out of the listing, since the override is otherwise
    // shown as typed.
    context.err() << fmt::format("Unknown broker type '{}' (expected: dxtrade, ibkr)\n",
                                 *cli.broker);
    return 1;
  }
  const BrokerConfig& broker = file->config.broker;
  // Both must be present and non-empty; a user name alone brings no note.
  if (broker.username && broker.password && !broker.username->empty() &&
      !broker.password->empty()) {
    const CredentialStoreKind store = file->config.credentials.store;
    if (store == CredentialStoreKind::Command || store == CredentialStoreKind::File) {
      // These stores take nothing: the lines would stay, unused, for good.
      context.err() << fmt::format(
          "Note: {} still holds a user name and password; the \"{}\" credential store does "
          "not use them: set username in [credentials] and remove them from [broker]\n",
          file->path.string(), config_name(store));
    } else {
      context.err() << fmt::format(
          "Note: {} still holds a user name and password; the next command that loads it moves "
          "them to the credential store\n",
          file->path.string());
    }
  }

  // One list feeds both views, so text and JSON agree on values and sources.
  const std::vector<Setting> settings = effective_settings(*file, command_line_overrides(cli));
  if (!context.json()) {
    context.out() << settings_text(settings, file->path);
    context.out().flush();
    return 0;
  }
  std::string text;
  JsonObjectWriter w(text, 0);
  w.integer("schema_version", kJsonSchemaVersion);
  // Looked up in the finished list rather than in the file's configuration, so a broker or account
  // given on the command line is the one reported.
  const SettingValue* type = value_of(settings, "broker.broker_type");
  const SettingValue* account = value_of(settings, "account.id");
  w.text("broker", type != nullptr && std::holds_alternative<std::string>(*type)
                       ? std::optional(std::get<std::string>(*type))
                       : std::nullopt);
  // An account that is not set holds NotSet rather than a string, so it takes the nullopt side.
  // The type test also keeps std::get from throwing.
  w.text("account", account != nullptr && std::holds_alternative<std::string>(*account)
                        ? std::optional(std::get<std::string>(*account))
                        : std::nullopt);
  w.text("file", std::string_view(file->path.string()));
  w.records("settings", settings);
  w.finish();
  // The document is built in full before any of it is written.
  context.out() << text << '\n';
  context.out().flush();
  return 0;
}

// Resolves the path without opening the file. A missing file is no failure: the path is still
// printed and the status is 0, so the command can tell a new user where to put one.
int path(const Cli& cli, const CommandContext& context) {
  auto resolved = resolve_config_path(cli.config);
  if (!resolved) {
    context.err() << fmt::format("Error loading config: {}\n", resolved.error());
    return 1;
  }
  std::error_code ec;
  // The overload taking an error code does not throw. If the file's status cannot be determined it
  // returns false, and the path is then reported as not existing.
  const bool exists = std::filesystem::exists(*resolved, ec);
  if (context.json()) {
    std::string text;
    JsonObjectWriter w(text, 0);
    w.integer("schema_version", kJsonSchemaVersion);
    // Nothing is read, so no back end or account is known.
    w.null("broker");
    w.null("account");
    w.text("path", std::string_view(resolved->string()));
    w.flag("exists", exists);
    w.finish();
    context.out() << text << '\n';
  } else {
    context.out() << resolved->string() << '\n';
  }
  // Flushed before the warning below, so the path comes first when both streams share a terminal.
  context.out().flush();
  if (!exists) {
    context.err() << fmt::format(
        "Warning: {} does not exist; copy config.example.toml there to create it\n",
        resolved->string());
  }
  return 0;
}

}  // namespace

// Values are turned back into text because effective_settings reads each one by its row's type: a
// client id of 7 becomes "7" here and the integer 7 there.
std::vector<ConfigOverride> command_line_overrides(const Cli& cli) {
  std::vector<ConfigOverride> overrides;
  if (cli.broker)
    overrides.push_back({"broker.broker_type", *cli.broker, "-b"});
  if (cli.account)
    overrides.push_back({"account.id", *cli.account, "-a"});
  if (cli.client_id)
    overrides.push_back({"broker.client_id", std::to_string(*cli.client_id), "--client-id"});
  // One option replaces two settings. A timeout of 5000 ms yields two entries with the value
  // "5000", and both rows then name --timeout as their source.
  if (cli.timeout) {
    const std::string ms = std::to_string(cli.timeout->count());
    overrides.push_back({"timings.quote_wait_ms", ms, "--timeout"});
    overrides.push_back({"timings.history_window_ms", ms, "--timeout"});
  }
  return overrides;
}

// Rows are added in the order they are shown, and the overrides come last so that they replace
// both values and sources. Each override finds its row by the exact dotted key, so a key renamed
// here must be renamed in command_line_overrides too.
std::vector<Setting> effective_settings(const ConfigFile& file,
                                        std::span<const ConfigOverride> overrides) {
  const Config& config = file.config;
  std::vector<Row> rows;
  auto add = [&](std::string key, SettingValue value, ValueType type) {
    SettingSource source;
    // The lookup must come before the key is moved into the row. A key without a recorded line
    // keeps the source's initial kind, Default.
    if (auto line = file.notes.lines.find(key); line != file.notes.lines.end())
      source = {SettingSource::Kind::File, line->second, {}};
    rows.push_back({{std::move(key), std::move(value), std::move(source)}, type});
  };

  const BrokerConfig& b = config.broker;
  add("broker.broker_type", std::string(config_name(b.broker_type)), ValueType::Text);
  add("broker.base_url", b.base_url, ValueType::Text);
  // The back end's own defaults, so that the line shows what it will use.
  add("broker.gateway_address", b.gateway_address.value_or(ibkr::kDefaultGatewayAddress),
      ValueType::Text);
  add("broker.client_id", static_cast<std::int64_t>(b.client_id.value_or(ibkr::kDefaultClientId)),
      ValueType::Integer);
  if (b.username)
    add("broker.username", *b.username, ValueType::Text);
  // Stores the mask in place of the password, so the secret never enters the list.
  if (b.password)
    add("broker.password", Masked{}, ValueType::Secret);

  add("account.id", text_or_unset(config.account.id), ValueType::Text);
  add("account.allow_live", config.account.allow_live, ValueType::Flag);
  // An unset limit still gets a row, shown as (not set), so the reader sees that none applies.
  auto limit = [&](std::string key, const std::optional<double>& value) {
    if (value)
      add(std::move(key), *value, ValueType::Other);
    else
      add(std::move(key), NotSet{}, ValueType::Other);
  };
  limit("risk.max_order_value", config.risk.max_order_value);
  limit("risk.max_order_quantity", config.risk.max_order_quantity);
  limit("risk.max_price_deviation", config.risk.max_price_deviation);
  add("risk.allow_short", config.risk.allow_short, ValueType::Flag);
  add("tui.refresh_ms", static_cast<std::int64_t>(config.tui.refresh_ms), ValueType::Integer);
  add("tui.debug_log", text_or_unset(config.tui.debug_log), ValueType::Text);
  // Listed once the file chooses anything there, so the usual listing stays as it was.
  if (const CredentialsConfig& c = config.credentials; c != CredentialsConfig{}) {
    add("credentials.store", std::string(config_name(c.store)), ValueType::Text);
    add("credentials.username", text_or_unset(c.username), ValueType::Text);
    add("credentials.password_command", text_or_unset(c.password_command), ValueType::Text);
    add("credentials.password_file", text_or_unset(c.password_file), ValueType::Text);
  }

  // An empty list gets a single row named hotkeys; otherwise each binding has its own, counted
  // from zero: hotkeys[0], hotkeys[1].
  if (config.hotkeys.empty()) {
    add("hotkeys", EmptyList{}, ValueType::Other);
  } else {
    // Entries from the file carry their own lines; the defaults none.
    for (std::size_t i = 0; i < config.hotkeys.size(); ++i)
      add(fmt::format("hotkeys[{}]", i), HotkeyValue{config.hotkeys[i]}, ValueType::Other);
  }
  add("theme", text_or_unset(config.theme), ValueType::Text);
  // The names and members come from the timing table, so a field added there is listed without a
  // change here.
  for (const TimingField& field : timing_fields()) {
    add(fmt::format("timings.{}", field.key),
        static_cast<std::int64_t>((config.timings.*field.member).count()), ValueType::Integer);
  }

  for (const ConfigOverride& given : overrides) {
    const SettingSource source{SettingSource::Kind::CommandLine, 0, given.option};
    // The search runs over the rows as they now stand, so if two overrides share a key the later
    // one wins, even for a key appended by the branch below.
    auto row = std::ranges::find(rows, given.key, [](const Row& r) { return r.setting.key; });
    if (row == rows.end()) {
      rows.push_back({{given.key, given.value, source}, ValueType::Text});
      continue;
    }
    row->setting.value = read_override(given, row->type);
    row->setting.source = source;
  }

  std::vector<Setting> settings;
  settings.reserve(rows.size());
  for (Row& row : rows)
    settings.push_back(std::move(row.setting));
  return settings;
}

// Works in two passes, since the column widths must be known before the first line is formatted.
std::string settings_text(std::span<const Setting> settings, const std::filesystem::path& file) {
  std::size_t key_width = 0;
  std::size_t value_width = 0;
  std::vector<std::string> values;
  for (const Setting& s : settings) {
    values.push_back(value_text(s.value));
    key_width = std::max(key_width, s.key.size());
    // A value of exactly 36 bytes still counts towards the width. With values of 9, 20 and 50
    // bytes the column is 20 wide: the first is padded by 11 and the last runs past it.
    if (values.back().size() <= kValueColumnLimit)
      value_width = std::max(value_width, values.back().size());
  }
  std::string text;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    text += fmt::format("{:<{}} = {:<{}}  # {}\n", settings[i].key, key_width, values[i],
                        value_width, source_text(settings[i].source, file));
  }
  return text;
}

void write_fields(JsonObjectWriter& w, const HotkeyValue& hotkey) {
  w.text("key", std::string_view(hotkey.binding.key));
  w.text("action", std::string_view(hotkey.binding.action));
  w.amount("quantity", hotkey.binding.quantity);
  w.amount("price_offset", hotkey.binding.price_offset);
}

// The value keeps its JSON type, so a reader may meet a string, number, boolean, list, object or
// null under the same name.
void write_fields(JsonObjectWriter& w, const Setting& setting) {
  w.text("key", std::string_view(setting.key));
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // Unset and masked values are both null here; the masked flag written below tells them
        // apart.
        if constexpr (std::is_same_v<V, NotSet> || std::is_same_v<V, Masked>)
          w.null("value");
        else if constexpr (std::is_same_v<V, std::string>)
          w.text("value", std::string_view(v));
        else if constexpr (std::is_same_v<V, std::int64_t>)
          w.integer("value", v);
        else if constexpr (std::is_same_v<V, double>)
          w.amount("value", v);
        else if constexpr (std::is_same_v<V, bool>)
          w.flag("value", v);
        else if constexpr (std::is_same_v<V, EmptyList>)
          w.texts("value", std::vector<std::string>{});
        else
          w.record("value", std::optional<HotkeyValue>(v));
      },
      setting.value);
  w.flag("masked", std::holds_alternative<Masked>(setting.value));
  w.text("source", source_word(setting.source.kind));
  // The line is passed only for a value from the file and the option only for one from the command
  // line; a default has neither.
  w.integer("line", setting.source.kind == SettingSource::Kind::File
                        ? std::optional<std::int64_t>(static_cast<std::int64_t>(setting.source.line))
                        : std::nullopt);
  w.text("option", setting.source.kind == SettingSource::Kind::CommandLine
                       ? std::optional(setting.source.option)
                       : std::nullopt);
}

// Anything other than ConfigCheck is treated as the path query, so a further subcommand needs its
// own test before the last return.
int run_config_command(const cmd::Config& command, const Cli& cli, const CommandContext& context) {
  if (std::holds_alternative<cmd::ConfigCheck>(command.command))
    return check(cli, context);
  return path(cli, context);
}

}  // namespace corvane::cli
