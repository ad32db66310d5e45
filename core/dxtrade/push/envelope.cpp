#include "core/dxtrade/push/envelope.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/model/json_depth.h"
#include "core/model/json_fields.h"

namespace corvane::dxtrade::push {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 3> kEnvelopeKeys = {"type", "accountId", "body"};

}  // namespace

std::string WsEnvelope::account_text() const {
  return json_read::identifier_text(accountId.value()).value_or("");
}

std::string WsEnvelope::account_json() const {
  return accountId.value().dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<WsEnvelope> parse_envelope(std::string_view text) {
  // The default parser lets a repeated key overwrite the first silently; the
  // callback sees every key of the outermost object (depth 1) and remembers
  // the first of ours that comes twice.
  std::array<bool, kEnvelopeKeys.size()> seen{};
  std::string duplicate;
  const json::parser_callback_t on_event = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key && duplicate.empty()) {
      const auto& key = parsed.get_ref<const std::string&>();
      for (std::size_t i = 0; i < kEnvelopeKeys.size(); ++i) {
        if (key != kEnvelopeKeys[i])
          continue;
        if (seen[i])
          duplicate = key;
        seen[i] = true;
      }
    }
    return true;
  };

  // Refused before parsing: a parsed value that deep would overflow the
  // stack when it is later copied or printed.
  if (auto too_deep = json_nesting_error(text))
    return std::unexpected(BrokerError::json(std::move(*too_deep)));
  json value;
  try {
    value = json::parse(text.begin(), text.end(), on_event);
  } catch (const json::exception& e) {
    return std::unexpected(BrokerError::json(e.what()));
  }
  if (!duplicate.empty()) {
    return std::unexpected(BrokerError::json(fmt::format("duplicate field `{}`", duplicate)));
  }
  if (!value.is_object()) {
    return std::unexpected(BrokerError::json(
        fmt::format("invalid type: {}, expected struct WsEnvelope", json_read::describe(value))));
  }
  auto type = value.find("type");
  if (type == value.end())
    return std::unexpected(BrokerError::json("missing field `type`"));
  if (!type->is_string()) {
    return std::unexpected(BrokerError::json(
        fmt::format("invalid type: {}, expected a string (field `type` of WsEnvelope)",
                    json_read::describe(*type))));
  }
  WsEnvelope envelope;
  envelope.type = std::move(type->get_ref<std::string&>());
  if (auto account = value.find("accountId"); account != value.end()) {
    envelope.accountId = RawJson(std::move(*account));
  }
  if (auto body = value.find("body"); body != value.end()) {
    envelope.body = RawJson(std::move(*body));
  }
  return envelope;
}

}  // namespace corvane::dxtrade::push
