#include "core/config/config.h"

#include <cmath>

#include <fmt/format.h>

namespace corvane {

namespace {

std::string toml_string(std::string_view s) {
  std::string out = "\"";
  // The unsigned type matters: as signed chars, UTF-8 bytes from 0x80 up would be negative and
  // fall under the 0x20 test below.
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
  // The value 5.0 prints as 5, which TOML reads as an integer, so ".0" is added; 1e+20 is a float
  // already. nan and inf have returned above and stay as they are.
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

  // Only once the file sets a limit: a file that never did keeps its shape.
  if (config.risk != RiskConfig{}) {
    const RiskConfig& r = config.risk;
    out += "\n[risk]\n";
    if (r.max_order_value)
      out += fmt::format("max_order_value = {}\n", float_text(*r.max_order_value));
    if (r.max_order_quantity)
      out += fmt::format("max_order_quantity = {}\n", float_text(*r.max_order_quantity));
    if (r.max_price_deviation)
      out += fmt::format("max_price_deviation = {}\n", float_text(*r.max_price_deviation));
    out += fmt::format("allow_short = {}\n", r.allow_short);
  }

  out += "\n[tui]\n";
  out += fmt::format("refresh_ms = {}\n", config.tui.refresh_ms);
  put(out, "debug_log", config.tui.debug_log);

  // Only a choice the user made: a file that never named a store keeps
  // following the default.
  if (config.credentials != CredentialsConfig{}) {
    const CredentialsConfig& c = config.credentials;
    out += "\n[credentials]\n";
    out += fmt::format("store = {}\n", toml_string(config_name(c.store)));
    put(out, "username", c.username);
    put(out, "password_command", c.password_command);
    put(out, "password_file", c.password_file);
  }

  const Timings defaults;
  bool timings_header = false;
  for (const TimingField& field : timing_fields()) {
    if (config.timings.*field.member == defaults.*field.member)
      continue;
    if (!timings_header)
      out += "\n[timings]\n";
    timings_header = true;
    out += fmt::format("{} = {}\n", field.key, (config.timings.*field.member).count());
  }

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

}  // namespace corvane
