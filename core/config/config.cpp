#include "core/config/config.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "core/config/app_dirs.h"
#include "core/config/credential_lines.h"
#include "core/config/credentials.h"
#include "core/config/file_ops.h"
#include "core/model/utf8.h"

namespace corvane {

std::string_view display_name(BrokerType type) {
  return type == BrokerType::Ibkr ? "Ibkr" : "Dxtrade";
}

std::string_view config_name(BrokerType type) {
  return type == BrokerType::Ibkr ? "ibkr" : "dxtrade";
}

std::optional<BrokerType> parse_broker_type(std::string_view text) {
  if (text == "dxtrade")
    return BrokerType::Dxtrade;
  if (text == "ibkr")
    return BrokerType::Ibkr;
  return std::nullopt;
}

std::vector<HotkeyBinding> default_hotkeys() {
  return {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},
      {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
}

Result<std::filesystem::path> config_path() {
  auto dir = app_data_dir();
  if (!dir)
    return std::unexpected(BrokerError::config("Cannot determine APPDATA directory"));
  return *dir / "corvane" / "config.toml";
}

// ---------------------------------------------------------------------------
// Reading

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
    return config;
  } catch (const SchemaError& e) {
    return std::unexpected(e.message);
  }
}

// ---------------------------------------------------------------------------
// Writing

namespace {

std::string toml_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Shortest text that reads back to the same double, always as a TOML float.
std::string float_text(double v) {
  if (std::isnan(v))
    return "nan";
  if (std::isinf(v))
    return v > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".eE") == std::string::npos)
    s += ".0";
  return s;
}

void put(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  if (value)
    out += fmt::format("{} = {}\n", key, toml_string(*value));
}

}  // namespace

std::string serialize_config(const Config& config) {
  std::string out;
  // Top-level keys cannot follow a table header in TOML, so they lead.
  if (config.theme)
    out += fmt::format("theme = {}\n", toml_string(*config.theme));
  // An explicitly empty list must stay empty rather than fall back to the defaults.
  if (config.hotkeys.empty())
    out += "hotkeys = []\n";
  if (!out.empty())
    out += "\n";
  const BrokerConfig& b = config.broker;
  out += "[broker]\n";
  out += fmt::format("broker_type = {}\n",
                     b.broker_type == BrokerType::Ibkr ? "\"ibkr\"" : "\"dxtrade\"");
  out += fmt::format("base_url = {}\n", toml_string(b.base_url));
  put(out, "gateway_address", b.gateway_address);
  if (b.client_id)
    out += fmt::format("client_id = {}\n", *b.client_id);
  put(out, "username", b.username);
  put(out, "password", b.password);

  out += "\n[account]\n";
  put(out, "id", config.account.id);
  out += fmt::format("allow_live = {}\n", config.account.allow_live);

  out += "\n[tui]\n";
  out += fmt::format("refresh_ms = {}\n", config.tui.refresh_ms);
  put(out, "debug_log", config.tui.debug_log);

  for (const HotkeyBinding& h : config.hotkeys) {
    out += "\n[[hotkeys]]\n";
    out += fmt::format("key = {}\n", toml_string(h.key));
    out += fmt::format("action = {}\n", toml_string(h.action));
    if (h.quantity)
      out += fmt::format("quantity = {}\n", float_text(*h.quantity));
    if (h.price_offset)
      out += fmt::format("price_offset = {}\n", float_text(*h.price_offset));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Loading and saving

namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    return std::unexpected(errno_text(EISDIR));
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.string().c_str(), "rb"));
  if (!f)
    return std::unexpected(errno_text(errno));
  std::string text;
  char buffer[8192];
  while (true) {
    std::size_t n = std::fread(buffer, 1, sizeof buffer, f.get());
    text.append(buffer, n);
    if (n < sizeof buffer) {
      if (std::ferror(f.get()))
        return std::unexpected(errno_text(errno));
      break;
    }
  }
  if (!valid_utf8(text))
    return std::unexpected("stream did not contain valid UTF-8");
  return text;
}

// A symbolic link is written through, so the file it names is the one
// replaced (in its own directory) and the link stays a link.
std::expected<std::filesystem::path, std::error_code> write_target(
    const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec))
    return path.has_parent_path() ? path : std::filesystem::path(".") / path;
  auto target = std::filesystem::canonical(path, ec);
  if (ec)
    return std::unexpected(ec);
  return target;
}

std::expected<void, std::string> remove_credentials_from_file(const std::filesystem::path& path,
                                                              std::string_view text) {
  auto cut = without_broker_credentials(text);
  if (!cut)
    return std::unexpected(cut.error());
  auto target = write_target(path);
  if (!target)
    return std::unexpected(target.error().message());
  if (auto written = replace_file_atomically(*target, *cut); !written)
    return std::unexpected(written.error().message());
  return {};
}

// How many names the file has besides this one (following a symbolic link
// to the file it names); 0 when that cannot be told.
std::uintmax_t other_hard_links(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t count = std::filesystem::hard_link_count(path, ec);
  return ec || count < 1 ? 0 : count - 1;
}

// The store is reached only when the file holds credentials to move: opening
// it loads the credential store's libraries, which most runs never need.
Result<Config> load_config_from(const std::optional<std::string>& path,
                                const std::function<CredentialStore&()>& store_of,
                                std::vector<std::string>& warnings) {
  std::filesystem::path resolved;
  if (path) {
    resolved = *path;
  } else {
    auto p = config_path();
    if (!p)
      return std::unexpected(p.error());
    resolved = std::move(*p);
  }
  const std::string shown = resolved.string();

  std::error_code ec;
  auto metadata = std::filesystem::status(resolved, ec);
  if (ec || !std::filesystem::exists(metadata)) {
    return std::unexpected(BrokerError::config(
        fmt::format("Config file not found: {}. Copy config.example.toml to {}", shown, shown)));
  }

  auto text = read_text_file(resolved);
  if (!text) {
    return std::unexpected(
        BrokerError::config(fmt::format("Failed to read {}: {}", shown, text.error())));
  }
  auto parsed = parse_config(*text);
  if (!parsed) {
    return std::unexpected(
        BrokerError::config(fmt::format("Failed to parse {}: {}", shown, parsed.error())));
  }
  Config config = std::move(*parsed);
  config.file = resolved;

  std::optional<std::string> username = std::exchange(config.broker.username, std::nullopt);
  std::optional<std::string> password = std::exchange(config.broker.password, std::nullopt);
  if (username && password && !username->empty() && !password->empty()) {
    // The file keeps the credentials unless the store took them: losing them
    // on a failed store would lock the trader out.
    if (auto stored = store_credentials(store_of(), *username, *password); !stored) {
      warnings.push_back(fmt::format(
          "Warning: the user name and password in {} were not moved to the credential store "
          "and stay in the file: {}",
          shown, stored.error().to_string()));
    } else if (const auto links = other_hard_links(resolved); links > 0) {
      // The rewrite replaces the file by a new one under this name; every
      // other name of the old file would keep the password, unseen.
      warnings.push_back(fmt::format(
          "Warning: the user name and password are now in the credential store, but {} has {} "
          "other hard link{}, so it was left as it is and the password stays in it. Remove the "
          "username and password lines of [broker] from it by hand.",
          shown, links, links == 1 ? "" : "s"));
    } else if (auto rewritten = remove_credentials_from_file(resolved, *text); !rewritten) {
      warnings.push_back(fmt::format(
          "Warning: the user name and password are now in the credential store, but {} could "
          "not be rewritten without them ({}). Remove the username and password lines of "
          "[broker] from it by hand.",
          shown, rewritten.error()));
    }
  }
  return config;
}

}  // namespace

Result<Config> load_config(const std::optional<std::string>& path, CredentialStore& store,
                           std::vector<std::string>& warnings) {
  return load_config_from(
      path, [&]() -> CredentialStore& { return store; }, warnings);
}

Result<Config> load_config(const std::optional<std::string>& path, CredentialStore& store) {
  std::vector<std::string> ignored;
  return load_config(path, store, ignored);
}

Result<Config> load_config(const std::optional<std::string>& path,
                           std::vector<std::string>& warnings) {
  std::unique_ptr<CredentialStore> store;
  return load_config_from(
      path,
      [&]() -> CredentialStore& {
        if (!store)
          store = make_platform_credential_store();
        return *store;
      },
      warnings);
}

Status save_config(const Config& config, const std::filesystem::path& path) {
  std::filesystem::path target = path;
  if (target.empty()) {
    auto p = config_path();
    if (!p)
      return std::unexpected(p.error());
    target = std::move(*p);
  }
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) {
      return std::unexpected(
          BrokerError::config(fmt::format("Failed to create config directory {}: {}",
                                          target.parent_path().string(), ec.message())));
    }
  }
  std::string text = serialize_config(config);
  // Write beside the target so the rename stays on one file system.
  auto absolute = write_target(target);
  if (!absolute) {
    return std::unexpected(BrokerError::config(
        fmt::format("Failed to write {}: {}", target.string(), absolute.error().message())));
  }
  if (auto written = replace_file_atomically(*absolute, text); !written) {
    return std::unexpected(BrokerError::config(
        fmt::format("Failed to write {}: {}", target.string(), written.error().message())));
  }
  return {};
}

}  // namespace corvane
