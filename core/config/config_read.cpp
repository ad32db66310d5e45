#include "core/config/config.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>
#include <toml++/toml.h>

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

[[noreturn]] void missing(std::string_view key) {
  throw SchemaError{fmt::format("missing field `{}`", key)};
}

std::string join_key(std::string_view prefix, std::string_view key) {
  return prefix.empty() ? std::string(key) : fmt::format("{}.{}", prefix, key);
}

std::optional<std::string> opt_string(const toml::table& t, std::string_view prefix,
                                      std::string_view key) {
  const toml::node* node = t.get(key);
  if (node == nullptr)
    return std::nullopt;
  if (auto v = node->value_exact<std::string>())
    return *v;
  mismatch(*node, join_key(prefix, key), "a string");
}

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
  if (auto v = node->value_exact<double>())
    return *v;
  if (auto v = node->value_exact<std::int64_t>())
    return static_cast<double>(*v);
  mismatch(*node, join_key(prefix, key), "a number");
}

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
  const auto& where = t.get(key)->source().begin;
  throw SchemaError{fmt::format("invalid value for `{}`: {} is not {} at line {}, column {}",
                                join_key(prefix, key), value, expected, where.line, where.column)};
}

BrokerConfig read_broker(const toml::table& t) {
  BrokerConfig b;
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
  b.base_url = req_string(t, "broker", "base_url");
  b.gateway_address = opt_string(t, "broker", "gateway_address");
  if (auto id = opt_integer(t, "broker", "client_id", "a 32-bit integer")) {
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

AccountConfig read_account(const toml::table& t) {
  AccountConfig a;
  a.id = opt_string(t, "account", "id");
  a.allow_live = opt_bool(t, "account", "allow_live").value_or(false);
  return a;
}

TuiConfig read_tui(const toml::table& t) {
  TuiConfig tui;
  if (auto ms = opt_integer(t, "tui", "refresh_ms", "an unsigned integer")) {
    if (*ms < 0)
      out_of_range(t, "tui", "refresh_ms", *ms, "an unsigned integer");
    tui.refresh_ms = static_cast<std::uint64_t>(*ms);
  }
  tui.debug_log = opt_string(t, "tui", "debug_log");
  return tui;
}

// Every key is optional; an unknown one is refused rather than ignored, so a
// misspelt wait cannot quietly stay at its default.
Timings read_timings(const toml::table& t) {
  constexpr std::string_view kExpected = "a whole number of milliseconds";
  Timings timings;
  const auto fields = timing_fields();
  for (const auto& [key, node] : t) {
    const bool known = std::ranges::any_of(
        fields, [&](const TimingField& f) { return f.key == key.str(); });
    if (!known) {
      const auto& where = node.source().begin;
      throw SchemaError{fmt::format("unknown field `timings.{}` at line {}, column {}", key.str(),
                                    where.line, where.column)};
    }
  }
  for (const TimingField& field : fields) {
    if (auto ms = opt_integer(t, "timings", field.key, kExpected)) {
      if (*ms < 0)
        out_of_range(t, "timings", field.key, *ms, kExpected);
      timings.*field.member = std::chrono::milliseconds(*ms);
    }
  }
  return timings;
}

std::vector<HotkeyBinding> read_hotkeys(const toml::node& node) {
  const toml::array* array = node.as_array();
  if (array == nullptr)
    mismatch(node, "hotkeys", "an array of tables");
  std::vector<HotkeyBinding> hotkeys;
  hotkeys.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    const toml::node& item = *array->get(i);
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

}  // namespace

std::expected<Config, std::string> parse_config(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return std::unexpected(fmt::format("TOML parse error at line {}, column {}: {}", where.line,
                                       where.column, e.description()));
  }
  try {
    Config config;
    const toml::table* broker = opt_table(root, "broker");
    if (broker == nullptr)
      missing("broker");
    config.broker = read_broker(*broker);
    if (const toml::table* account = opt_table(root, "account")) {
      config.account = read_account(*account);
    }
    if (const toml::table* tui = opt_table(root, "tui"))
      config.tui = read_tui(*tui);
    if (const toml::node* hotkeys = root.get("hotkeys"))
      config.hotkeys = read_hotkeys(*hotkeys);
    config.theme = opt_string(root, "", "theme");
    if (const toml::table* timings = opt_table(root, "timings"))
      config.timings = read_timings(*timings);
    return config;
  } catch (const SchemaError& e) {
    return std::unexpected(e.message);
  }
}

}  // namespace corvane
