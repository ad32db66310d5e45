#include "sim/scenario.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

namespace corvane::sim {

using nlohmann::json;

std::int64_t now_epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::int64_t> relative_time(std::string_view text, std::int64_t now_ms) {
  if (!text.starts_with("now")) {
    return std::nullopt;
  }
  text.remove_prefix(3);
  std::int64_t value = now_ms;
  while (!text.empty()) {
    const char sign = text.front();
    if (sign != '+' && sign != '-') {
      return std::nullopt;
    }
    text.remove_prefix(1);
    std::int64_t amount = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), amount);
    if (ec != std::errc{} || end == text.data() || end == text.data() + text.size()) {
      return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    std::int64_t unit = 0;
    switch (text.front()) {
      case 'd': unit = 86'400'000; break;
      case 'h': unit = 3'600'000; break;
      case 'm': unit = 60'000; break;
      case 's': unit = 1'000; break;
      default: return std::nullopt;
    }
    text.remove_prefix(1);
    value += (sign == '-' ? -1 : 1) * amount * unit;
  }
  return value;
}

namespace {

// Keys whose values are instants; only these take relative times, so that a
// description reading "now" stays text.
const std::set<std::string, std::less<>> kTimeKeys = {
    "createdTime", "modifiedTime", "lastFillTime", "time", "date", "expiresIn", "expirationTime"};

void resolve_times(json& node, std::int64_t now_ms) {
  if (node.is_object()) {
    for (auto& [key, value] : node.items()) {
      if (value.is_string() && kTimeKeys.contains(key)) {
        if (auto t = relative_time(value.get_ref<const std::string&>(), now_ms)) {
          value = *t;
        }
      } else {
        resolve_times(value, now_ms);
      }
    }
  } else if (node.is_array()) {
    for (auto& value : node) {
      resolve_times(value, now_ms);
    }
  }
}

bool known_type(std::string_view type) {
  return std::ranges::find(kGeneratedTypes, type) != std::end(kGeneratedTypes);
}

std::optional<std::string> check_frame_item(const json& item) {
  if (item.is_string()) {
    if (!known_type(item.get_ref<const std::string&>())) {
      return fmt::format("unknown message type {}", item.dump());
    }
    return std::nullopt;
  }
  if (item.is_array()) {
    for (const auto& t : item) {
      if (!t.is_string() || !known_type(t.get_ref<const std::string&>())) {
        return fmt::format("unknown message type {}", t.dump());
      }
    }
    return std::nullopt;
  }
  if (!item.is_object()) {
    return fmt::format("a frame must be a type, a list of types or an object, not {}", item.dump());
  }
  if (item.contains("raw")) {
    if (!item["raw"].is_string()) {
      return std::string("\"raw\" must be a string");
    }
    return std::nullopt;
  }
  if (!item.contains("parts") || !item["parts"].is_array()) {
    return std::string("a frame object needs \"raw\" or \"parts\"");
  }
  for (const auto& part : item["parts"]) {
    if (part.contains("type")) {
      if (!part["type"].is_string() || !known_type(part["type"].get_ref<const std::string&>())) {
        return fmt::format("unknown message type {}", part["type"].dump());
      }
    } else if (part.contains("text")) {
      if (!part["text"].is_string()) {
        return std::string("\"text\" must be a string");
      }
    } else if (!part.contains("json")) {
      return fmt::format("a part needs \"type\", \"json\" or \"text\": {}", part.dump());
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_frames(const json& frames, std::string_view where) {
  if (!frames.is_array()) {
    return fmt::format("{} must be an array", where);
  }
  for (const auto& item : frames) {
    if (auto err = check_frame_item(item)) {
      return fmt::format("{}: {}", where, *err);
    }
  }
  return std::nullopt;
}

std::optional<std::string> validate(const json& doc) {
  if (!doc.is_object()) {
    return std::string("the scenario must be a JSON object");
  }
  const auto login = doc.value("login", json::object());
  if (!login.is_object() || !login.value("username", json()).is_string() ||
      !login.value("password", json()).is_string()) {
    return std::string("\"login\" needs string members \"username\" and \"password\"");
  }
  const auto& accounts = doc.contains("accounts") ? doc["accounts"] : json();
  if (!accounts.is_array() || accounts.empty()) {
    return std::string("\"accounts\" must be a non-empty array");
  }
  std::set<std::string> ids;
  for (const auto& a : accounts) {
    if (!a.is_object() || !a.contains("id") || !a["id"].is_string()) {
      return std::string("every account needs a string \"id\"");
    }
    if (!ids.insert(a["id"].get<std::string>()).second) {
      return fmt::format("account {} is listed twice", a["id"].dump());
    }
    for (const char* list : {"positions", "orders", "orderHistory", "locateOrders"}) {
      if (a.contains(list) && !a[list].is_array()) {
        return fmt::format("account {}: \"{}\" must be an array", a["id"].dump(), list);
      }
    }
  }
  if (login.contains("defaultAccount") &&
      (!login["defaultAccount"].is_string() ||
       !ids.contains(login["defaultAccount"].get<std::string>()))) {
    return std::string("\"login.defaultAccount\" must name one of the accounts");
  }
  if (doc.contains("instruments") && !doc["instruments"].is_array()) {
    return std::string("\"instruments\" must be an array");
  }
  if (doc.contains("userSettings") && !doc["userSettings"].is_object()) {
    return std::string("\"userSettings\" must be an object");
  }
  if (doc.contains("push") && doc["push"].contains("frames")) {
    if (auto err = check_frames(doc["push"]["frames"], "push.frames")) {
      return err;
    }
  }
  if (doc.contains("faults")) {
    const auto& f = doc["faults"];
    if (f.contains("http") && !f["http"].is_array()) {
      return std::string("\"faults.http\" must be an array");
    }
    for (const auto& h : f.value("http", json::array())) {
      if (!h.is_object() || !h.value("path", json()).is_string()) {
        return std::string("every entry of \"faults.http\" needs a string \"path\"");
      }
    }
    for (const auto& inj : f.value("ws", json::object()).value("injectOnRequest", json::array())) {
      if (!inj.value("path", json()).is_string()) {
        return std::string("every \"faults.ws.injectOnRequest\" entry needs a \"path\"");
      }
      if (auto err =
              check_frames(inj.value("frames", json()), "faults.ws.injectOnRequest.frames")) {
        return err;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<Scenario, std::string> Scenario::from_json(json doc, std::int64_t now_ms) {
  if (auto err = validate(doc)) {
    return std::unexpected(*err);
  }
  resolve_times(doc, now_ms);
  return Scenario{std::move(doc)};
}

std::expected<Scenario, std::string> Scenario::parse(std::string_view text, std::int64_t now_ms) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    return std::unexpected(std::string("the scenario is not valid JSON"));
  }
  return from_json(std::move(doc), now_ms);
}

std::expected<Scenario, std::string> Scenario::load(const std::filesystem::path& path,
                                                    std::int64_t now_ms) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(fmt::format("cannot open scenario {}", path.string()));
  }
  std::stringstream text;
  text << in.rdbuf();
  auto scenario = parse(text.str(), now_ms);
  if (!scenario) {
    return std::unexpected(fmt::format("{}: {}", path.string(), scenario.error()));
  }
  return scenario;
}

}  // namespace corvane::sim
