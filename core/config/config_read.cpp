/*
 * Parses TOML text into a Config, and notes on which line each setting stands and which names are
 * unknown. parse_config runs the TOML parser, then one reader per table, and last note_keys, which
 * walks the same tree again by name. That order matters, because note_keys relies on the shapes
 * the readers have checked. A reader that meets a bad value throws SchemaError, which parse_config
 * catches and returns as text. The name lists feed both the notes and config_schema, so a key
 * added to a reader must be added to its list as well.
 */
#include "core/config/config.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "core/util/edit_distance.h"
#include "core/util/terminal_text.h"

namespace corvane {

namespace {

// Thrown only inside this file to unwind out of the nested table readers;
// parse_config turns it into the parser's message.
struct SchemaError {
  std::string message;
};

std::string type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    case toml::node_type::array: return "array";
    case toml::node_type::table: return "table";
    case toml::node_type::none: break;
  }
  return "nothing";
}

[[noreturn]] void mismatch(const toml::node& node, std::string_view key,
                           std::string_view expected) {
  const auto& where = node.source().begin;
  throw SchemaError{
      fmt::format("invalid type for `{}`: expected {}, found {} at line {}, column {}", key,
                  expected, type_name(node), where.line, where.column)};
}

// An absent key has no node to point at, so this message has no line or column, unlike that of
// mismatch.
[[noreturn]] void missing(std::string_view key) {
  throw SchemaError{fmt::format("missing field `{}`", key)};
}

// A prefix may itself carry an index: "hotkeys[0]" and "key" give "hotkeys[0].key". Top-level keys
// pass an empty prefix and stand alone.
std::string join_key(std::string_view prefix, std::string_view key) {
  return prefix.empty() ? std::string(key) : fmt::format("{}.{}", prefix, key);
}

// An absent key gives nullopt, but a present key of the wrong type throws, so a bad value is not
// mistaken for an unset one. value_exact does not convert: the integer 5 is refused, not read as
// "5".
std::optional<std::string> opt_string(const toml::table& t, std::string_view prefix,
                                      std::string_view key) {
  const toml::node* node = t.get(key);
  if (node == nullptr)
    return std::nullopt;
  if (auto v = node->value_exact<std::string>())
    return *v;
  mismatch(*node, join_key(prefix, key), "a string");
}

// Only an absent key is missing; an empty string counts as present and is returned.
std::string req_string(const toml::table& t, std::string_view prefix, std::string_view key) {
  auto v = opt_string(t, prefix, key);
  if (!v)
    missing(join_key(prefix, key));
  return *v;
}

std::optional<bool> opt_bool(const toml::table& t, std::string_view prefix, std::string_view key) {
  const toml::node* node = t.get(key);
  if (node == nullptr)
    return std::nullopt;
  if (auto v = node->value_exact<bool>())
    return *v;
  mismatch(*node, join_key(prefix, key), "a boolean");
}

// A float such as 100.0 is refused. The caller words the expectation because each use has its own
// range, and the caller checks that range on the 64-bit result.
std::optional<std::int64_t> opt_integer(const toml::table& t, std::string_view prefix,
                                        std::string_view key, std::string_view expected) {
  const toml::node* node = t.get(key);
  if (node == nullptr)
    return std::nullopt;
  if (auto v = node->value_exact<std::int64_t>())
    return *v;
  mismatch(*node, join_key(prefix, key), expected);
}

// Numbers accept both TOML integers and floats.
std::optional<double> opt_number(const toml::table& t, std::string_view prefix,
                                 std::string_view key) {
  const toml::node* node = t.get(key);
  if (node == nullptr)
    return std::nullopt;
  // The float is tried first, then the integer, so quantity = 1 comes back as 1.0. TOML can also
  // spell inf and nan, and both pass here; a caller that needs a finite number checks for it, as
  // read_risk does.
  if (auto v = node->value_exact<double>())
    return *v;
  if (auto v = node->value_exact<std::int64_t>())
    return static_cast<double>(*v);
  mismatch(*node, join_key(prefix, key), "a number");
}

// The pointer borrows from the parsed tree and is valid only while that tree lives. Null means the
// key is absent; a value of another type throws.
const toml::table* opt_table(const toml::table& t, std::string_view key) {
  const toml::node* node = t.get(key);
  if (node == nullptr)
    return nullptr;
  if (const toml::table* table = node->as_table())
    return table;
  mismatch(*node, key, "a table");
}

[[noreturn]] void out_of_range(const toml::table& t, std::string_view prefix, std::string_view key,
                               std::int64_t value, std::string_view expected) {
  // Call this only with a key just read from t: the lookup is used without a null check.
  const auto& where = t.get(key)->source().begin;
  throw SchemaError{fmt::format("invalid value for `{}`: {} is not {} at line {}, column {}",
                                join_key(prefix, key), value, expected, where.line, where.column)};
}

BrokerConfig read_broker(const toml::table& t) {
  BrokerConfig b;
  // Without the key the record keeps its default, Dxtrade. An unknown word is an error and does
  // not fall back to that default.
  if (auto type = opt_string(t, "broker", "broker_type")) {
    auto parsed = parse_broker_type(*type);
    if (!parsed) {
      const auto& where = t.get("broker_type")->source().begin;
      throw SchemaError{fmt::format(
          "unknown variant `{}` for `broker.broker_type`, expected `dxtrade` or `ibkr` at line "
          "{}, column {}",
          *type, where.line, where.column)};
    }
    b.broker_type = *parsed;
  }
  // The one required key of the table, whatever the broker type.
  b.base_url = req_string(t, "broker", "base_url");
  b.gateway_address = opt_string(t, "broker", "gateway_address");
  if (auto id = opt_integer(t, "broker", "client_id", "a 32-bit integer")) {
    // Compared in 64 bits before the cast: 2147483648, one above the top, is refused here, where
    // the cast would turn it into -2147483648.
    if (*id < std::numeric_limits<std::int32_t>::min() ||
        *id > std::numeric_limits<std::int32_t>::max()) {
      out_of_range(t, "broker", "client_id", *id, "a 32-bit integer");
    }
    b.client_id = static_cast<std::int32_t>(*id);
  }
  b.username = opt_string(t, "broker", "username");
  b.password = opt_string(t, "broker", "password");
  return b;
}

// A store that reads what the user keeps needs to know where it is: the
// missing key is named at load, not at the first command that needs it.
CredentialsConfig read_credentials(const toml::table& t) {
  CredentialsConfig c;
  if (auto store = opt_string(t, "credentials", "store")) {
    auto parsed = parse_credential_store_kind(*store);
    if (!parsed) {
      const auto& where = t.get("store")->source().begin;
      throw SchemaError{
          fmt::format("unknown variant `{}` for `credentials.store`, expected `secret-service`, "
                      "`kernel-keyring`, `command` or `file` at line {}, column {}",
                      *store, where.line, where.column)};
    }
    c.store = *parsed;
  }
  c.username = opt_string(t, "credentials", "username");
  c.password_command = opt_string(t, "credentials", "password_command");
  c.password_file = opt_string(t, "credentials", "password_file");
  // The store key must be in t when this runs. It is, because c.store starts as SecretService and
  // can become Command or File only through that key. An empty value is refused like an absent
  // one, with its own wording.
  auto require = [&](const std::optional<std::string>& value, std::string_view key) {
    if (value && !value->empty())
      return;
    const auto& where = t.get("store")->source().begin;
    throw SchemaError{fmt::format(
        "`credentials.store` is \"{}\" but `credentials.{}` is {} (store at line {}, column {})",
        config_name(c.store), key, value ? "empty" : "not set", where.line, where.column)};
  };
  // Checked after all the keys are read, so their order in the file does not matter. The two
  // keyring kinds ask for no further key here.
  if (c.store == CredentialStoreKind::Command)
    require(c.password_command, "password_command");
  if (c.store == CredentialStoreKind::File)
    require(c.password_file, "password_file");
  return c;
}

AccountConfig read_account(const toml::table& t) {
  AccountConfig a;
  a.id = opt_string(t, "account", "id");
  // This default repeats the one in AccountConfig. The two must agree, or an absent key and an
  // absent [account] table would mean different things.
  a.allow_live = opt_bool(t, "account", "allow_live").value_or(false);
  return a;
}

// Each limit is a positive, finite number: a zero or negative one would
// refuse every order, which is not what anyone writing it meant.
RiskConfig read_risk(const toml::table& t) {
  RiskConfig r;
  auto limit = [&](std::string_view key) -> std::optional<double> {
    auto value = opt_number(t, "risk", key);
    // Testing for *value <= 0 alone would let nan through, since it compares false with
    // everything, and inf as well. An absent limit skips the test and stays unset.
    if (value && !(std::isfinite(*value) && *value > 0)) {
      const auto& where = t.get(key)->source().begin;
      throw SchemaError{fmt::format(
          "invalid value for `risk.{}`: {} is not a positive number at line {}, column {}", key,
          *value, where.line, where.column)};
    }
    return value;
  };
  r.max_order_value = limit("max_order_value");
  r.max_order_quantity = limit("max_order_quantity");
  r.max_price_deviation = limit("max_price_deviation");
  // Must match the default in RiskConfig, which applies when the whole [risk] table is absent.
  r.allow_short = opt_bool(t, "risk", "allow_short").value_or(true);
  return r;
}

TuiConfig read_tui(const toml::table& t) {
  TuiConfig tui;
  if (auto ms = opt_integer(t, "tui", "refresh_ms", "an unsigned integer")) {
    // Refused before the cast to unsigned, which would turn -1 into 18446744073709551615. Zero is
    // accepted.
    if (*ms < 0)
      out_of_range(t, "tui", "refresh_ms", *ms, "an unsigned integer");
    tui.refresh_ms = static_cast<std::uint64_t>(*ms);
  }
  tui.debug_log = opt_string(t, "tui", "debug_log");
  return tui;
}

// Every key is optional; an unknown one is refused (by `note_keys`).
Timings read_timings(const toml::table& t) {
  constexpr std::string_view kExpected = "a whole number of milliseconds";
  Timings timings;
  // Each field pairs a key with a pointer to a member of Timings, so a new wait listed in
  // timing_fields is read without a change here. An absent key leaves that member at its default.
  for (const TimingField& field : timing_fields()) {
    if (auto ms = opt_integer(t, "timings", field.key, kExpected)) {
      if (*ms < 0)
        out_of_range(t, "timings", field.key, *ms, kExpected);
      timings.*field.member = std::chrono::milliseconds(*ms);
    }
  }
  return timings;
}

std::vector<HotkeyBinding> read_hotkeys(const toml::node& node) {
  // Both [[hotkeys]] tables and an inline array of tables arrive as an array, so either form is
  // accepted.
  const toml::array* array = node.as_array();
  if (array == nullptr)
    mismatch(node, "hotkeys", "an array of tables");
  std::vector<HotkeyBinding> hotkeys;
  hotkeys.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    const toml::node& item = *array->get(i);
    // Entries count from 0: a second entry without an action reads "missing field
    // `hotkeys[1].action`".
    std::string prefix = fmt::format("hotkeys[{}]", i);
    const toml::table* t = item.as_table();
    if (t == nullptr)
      mismatch(item, prefix, "a table");
    HotkeyBinding h;
    h.key = req_string(*t, prefix, "key");
    h.action = req_string(*t, prefix, "action");
    h.quantity = opt_number(*t, prefix, "quantity");
    h.price_offset = opt_number(*t, prefix, "price_offset");
    hotkeys.push_back(std::move(h));
  }
  return hotkeys;
}

// ---------------------------------------------------------------------------
// The names the schema knows, for the unknown-key notes. The readers above
// read exactly these; a test reads a file with every key and expects no note.

constexpr std::string_view kTopLevelKeys[] = {"broker", "account", "risk",    "tui",
                                              "hotkeys", "theme", "timings", "credentials"};
// The top-level names that are tables. An unknown table is compared with these only, so "theme", a
// plain key, is not suggested for it. config_schema also uses the difference between the two
// lists.
constexpr std::string_view kTopLevelTables[] = {"broker",  "account", "risk",       "tui",
                                                "hotkeys", "timings", "credentials"};
constexpr std::string_view kBrokerKeys[] = {"broker_type", "base_url", "gateway_address",
                                            "client_id",   "username", "password"};
constexpr std::string_view kAccountKeys[] = {"id", "allow_live"};
constexpr std::string_view kRiskKeys[] = {"max_order_value", "max_order_quantity",
                                          "max_price_deviation", "allow_short"};
constexpr std::string_view kTuiKeys[] = {"refresh_ms", "debug_log"};
constexpr std::string_view kCredentialsKeys[] = {"store", "username", "password_command",
                                                 "password_file"};
constexpr std::string_view kHotkeyKeys[] = {"key", "action", "quantity", "price_offset"};

// The only top-level name written as an array of tables.
constexpr std::string_view kTableArray = "hotkeys";

std::vector<std::string> names_of(std::span<const std::string_view> names) {
  return {names.begin(), names.end()};
}

// Taken from the same list read_timings loops over, so the keys accepted and the keys read cannot
// differ.
std::vector<std::string> timing_keys() {
  std::vector<std::string> keys;
  for (const TimingField& field : timing_fields())
    keys.emplace_back(field.key);
  return keys;
}

bool known(std::span<const std::string> names, std::string_view key) {
  return std::ranges::find(names, key) != names.end();
}

// The key's own position is preferred. Lines count from 1, so 0 means the key has no recorded
// position and the value's is used.
std::size_t line_of(const toml::key& key, const toml::node& node) {
  const std::size_t line = key.source().begin.line;
  return line != 0 ? line : node.source().begin.line;
}

// A dotted name ("broker.base_url") for the line map.
std::string setting_name(std::string_view table, std::string_view key) {
  return table.empty() ? std::string(key) : fmt::format("{}.{}", table, key);
}

// The keys of one known table: lines of the known ones, a note for each
// unknown one.
void note_table(const toml::table& table, std::string_view name,
                const std::vector<std::string>& keys, ConfigFileNotes& notes) {
  for (const auto& [key, node] : table) {
    const std::size_t line = line_of(key, node);
    if (known(keys, key.str())) {
      // Only known keys get a line: base_url in "broker" is filed as "broker.base_url".
      notes.lines.emplace(setting_name(name, key.str()), line);
      continue;
    }
    notes.unknown.push_back(UnknownKey{UnknownKey::Kind::Key, std::string(name),
                                       std::string(key.str()), line,
                                       closest_match(key.str(), keys)});
  }
}

// A [timings] key the program does not know is an error: the wait it was
// meant to change would stay at its default with nothing said. Leaving out
// the unit is the likeliest slip, so "sync_tail" suggests "sync_tail_ms".
void refuse_unknown_timings(const toml::table& table) {
  const std::vector<std::string> keys = timing_keys();
  // The table iterates in key order and the first unknown key throws, so of several the error
  // names the first by name, not by line.
  for (const auto& [key, node] : table) {
    if (known(keys, key.str()))
      continue;
    auto suggestion = closest_match(key.str(), keys);
    if (!suggestion)
      suggestion = closest_match(std::string(key.str()) + "_ms", keys);
    throw SchemaError{describe(UnknownKey{UnknownKey::Kind::Key, "timings",
                                          std::string(key.str()), line_of(key, node),
                                          std::move(suggestion)})};
  }
}

// Runs once the values have been read, so every known name here has the
// shape the readers checked.
void note_keys(const toml::table& root, ConfigFileNotes& notes) {
  // Two lists are kept because a suggestion must fit the form of the unknown name: a key is
  // compared with all the top-level names, a table only with those that are tables.
  const std::vector<std::string> top = names_of(kTopLevelKeys);
  const std::vector<std::string> tables = names_of(kTopLevelTables);
  for (const auto& [key, node] : root) {
    const std::string_view name = key.str();
    const std::size_t line = line_of(key, node);
    if (!known(top, name)) {
      UnknownKey unknown{UnknownKey::Kind::Key, "", std::string(name), line, std::nullopt};
      const toml::table* table = node.as_table();
      const toml::array* array = node.as_array();
      if (table != nullptr && !table->is_inline()) {
        // An inline table such as name = {a = 1} is written like a key, so it does not get here
        // and stays Kind::Key.
        unknown.kind = UnknownKey::Kind::Table;
      } else if (array != nullptr && !array->empty() && array->is_array_of_tables() &&
                 !array->get(0)->as_table()->is_inline()) {
        // An empty array, an array of plain values and name = [{a = 1}] are all written like keys
        // and stay Kind::Key. The emptiness test must come before the look at the first element,
        // which would not exist.
        unknown.kind = UnknownKey::Kind::TableArray;
      }
      unknown.suggestion =
          closest_match(name, unknown.kind == UnknownKey::Kind::Key ? top : tables);
      notes.unknown.push_back(std::move(unknown));
      // The contents of an unknown table are not walked, so it gives one note however many keys it
      // holds.
      continue;
    }
    notes.lines.emplace(std::string(name), line);
    if (name == "broker")
      note_table(*node.as_table(), name, names_of(kBrokerKeys), notes);
    else if (name == "account")
      note_table(*node.as_table(), name, names_of(kAccountKeys), notes);
    else if (name == "risk")
      note_table(*node.as_table(), name, names_of(kRiskKeys), notes);
    else if (name == "tui")
      note_table(*node.as_table(), name, names_of(kTuiKeys), notes);
    else if (name == "credentials")
      note_table(*node.as_table(), name, names_of(kCredentialsKeys), notes);
    else if (name == "timings") {
      // Runs first, so each key that note_table then sees is a known one and only adds its line.
      refuse_unknown_timings(*node.as_table());
      note_table(*node.as_table(), name, timing_keys(), notes);
    } else if (name == kTableArray) {
      const toml::array& entries = *node.as_array();
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string entry = fmt::format("{}[{}]", name, i);
        // An array entry has no key of its own, so its line comes from the table node.
        notes.lines.emplace(entry, entries.get(i)->source().begin.line);
        // Kept apart so that the entry's unknown keys can be relabelled before they join the
        // others: "hotkeys[1]" becomes "hotkeys". The line map keeps the index, as in
        // "hotkeys[1].key".
        ConfigFileNotes entry_notes;
        note_table(*entries.get(i)->as_table(), entry, names_of(kHotkeyKeys), entry_notes);
        notes.lines.merge(entry_notes.lines);
        // Unknown keys of an entry are told as keys of [[hotkeys]]; the
        // line says which entry.
        for (UnknownKey& unknown : entry_notes.unknown) {
          unknown.table = name;
          notes.unknown.push_back(std::move(unknown));
        }
      }
    }
  }
  // The table iterates in key order; the reader wants the file's.
  std::ranges::stable_sort(notes.unknown, {}, &UnknownKey::line);
}

std::string shown_name(UnknownKey::Kind kind, std::string_view name) {
  const std::string safe = terminal_safe(name);
  switch (kind) {
    case UnknownKey::Kind::Key: return fmt::format("'{}'", safe);
    case UnknownKey::Kind::Table:
    case UnknownKey::Kind::TableArray:
      // The brackets follow the name and not the kind, and the test uses the raw name: "hotkeys"
      // gives [[hotkeys]] and "broker" gives [broker] for either table kind.
      return name == kTableArray ? fmt::format("[[{}]]", safe) : fmt::format("[{}]", safe);
  }
  return safe;
}

}  // namespace

std::vector<ConfigSchemaTable> config_schema() {
  ConfigSchemaTable top{"", {}};
  for (std::string_view key : kTopLevelKeys) {
    // Keeps the names that are not tables, which leaves "theme" for the first entry.
    if (std::ranges::find(kTopLevelTables, key) == std::end(kTopLevelTables))
      top.keys.emplace_back(key);
  }
  return {std::move(top),
          {"broker", names_of(kBrokerKeys)},
          {"credentials", names_of(kCredentialsKeys)},
          {"account", names_of(kAccountKeys)},
          {"risk", names_of(kRiskKeys)},
          {"tui", names_of(kTuiKeys)},
          {"timings", timing_keys()},
          {std::string(kTableArray), names_of(kHotkeyKeys)}};
}

std::string describe(const UnknownKey& unknown) {
  std::string text;
  if (unknown.kind != UnknownKey::Kind::Key) {
    // A table's suggestion takes the form that name is written in.
    const std::string safe = terminal_safe(unknown.key);
    text = unknown.kind == UnknownKey::Kind::TableArray
               ? fmt::format("unknown table [[{}]]", safe)
               : fmt::format("unknown table [{}]", safe);
  } else if (unknown.table.empty()) {
    text = fmt::format("unknown key {} at the top level", shown_name(unknown.kind, unknown.key));
  } else {
    // Passing Kind::Table for the enclosing table puts it in brackets, not quotes: "in [broker]",
    // or "in [[hotkeys]]" for a key of an entry.
    text = fmt::format("unknown key {} in {}", shown_name(unknown.kind, unknown.key),
                       shown_name(UnknownKey::Kind::Table, unknown.table));
  }
  text += fmt::format(", line {}", unknown.line);
  if (unknown.suggestion)
    text += fmt::format(" — did you mean {}?", shown_name(unknown.kind, *unknown.suggestion));
  return text;
}

// For callers that want only the values. Unknown keys pass unreported, except in [timings], where
// they are still an error.
std::expected<Config, std::string> parse_config(std::string_view text) {
  ConfigFileNotes ignored;
  return parse_config(text, ignored);
}

std::expected<Config, std::string> parse_config(std::string_view text, ConfigFileNotes& notes) {
  // Declared outside the first try block because the second one reads it. The readers work on
  // pointers into this tree, so it must outlive them.
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return std::unexpected(fmt::format("TOML parse error at line {}, column {}: {}", where.line,
                                       where.column, e.description()));
  }
  // The first SchemaError ends the parse, so the user gets one message at a time, in the order the
  // readers run and not by line.
  try {
    Config config;
    // The only required table. Each of the others leaves its part of the record at the defaults
    // when it is absent.
    const toml::table* broker = opt_table(root, "broker");
    if (broker == nullptr)
      missing("broker");
    config.broker = read_broker(*broker);
    if (const toml::table* account = opt_table(root, "account")) {
      config.account = read_account(*account);
    }
    if (const toml::table* risk = opt_table(root, "risk"))
      config.risk = read_risk(*risk);
    if (const toml::table* tui = opt_table(root, "tui"))
      config.tui = read_tui(*tui);
    // Fetched as a bare node because opt_table would refuse an array; read_hotkeys checks the type
    // itself.
    if (const toml::node* hotkeys = root.get("hotkeys"))
      config.hotkeys = read_hotkeys(*hotkeys);
    config.theme = opt_string(root, "", "theme");
    if (const toml::table* timings = opt_table(root, "timings"))
      config.timings = read_timings(*timings);
    if (const toml::table* credentials = opt_table(root, "credentials"))
      config.credentials = read_credentials(*credentials);
    // Must stay last: it uses as_table() and as_array() without a null check, relying on the
    // readers to have refused other shapes. If a reader throws first, notes is left as it was
    // passed in; an unknown [timings] key can leave it partly filled, so use the notes only after
    // success.
    note_keys(root, notes);
    return config;
  } catch (const SchemaError& e) {
    return std::unexpected(e.message);
  }
}

}  // namespace corvane
