#include "core/dxtrade/push/envelope.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/util/json_depth.h"
#include "core/dxtrade/wire/json_fields.h"

namespace corvane::dxtrade::push {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 3> kEnvelopeKeys = {"type", "accountId", "body"};

// The library's own DOM builder, watching the keys of the outermost object
// (the default parser lets a repeated key overwrite the first silently) and
// remembering the first of ours that comes twice. A plain event handler
// rather than the parser's callback hook, which copies every key into a
// value of its own.
class EnvelopeBuilder {
 public:
  explicit EnvelopeBuilder(json& root) : dom_(root) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& text) {
    return dom_.number_float(v, text);
  }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    ++depth_;
    return dom_.start_object(n);
  }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    ++depth_;
    return dom_.start_array(n);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool key(json::string_t& k) {
    if (depth_ == 1 && duplicate_.empty())
      note_key(k);
    return dom_.key(k);
  }
  template <typename Exception>
  bool parse_error(std::size_t position, const std::string& last_token, const Exception& ex) {
    return dom_.parse_error(position, last_token, ex);  // throws `ex`
  }

  const std::string& duplicate() const { return duplicate_; }

 private:
  void note_key(const std::string& k) {
    for (std::size_t i = 0; i < kEnvelopeKeys.size(); ++i) {
      if (k != kEnvelopeKeys[i])
        continue;
      if (seen_[i])
        duplicate_ = k;
      seen_[i] = true;
    }
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t depth_ = 0;
  std::array<bool, kEnvelopeKeys.size()> seen_{};
  std::string duplicate_;
};

}  // namespace

std::string WsEnvelope::account_text() const {
  return json_read::identifier_text(accountId.value()).value_or("");
}

std::string WsEnvelope::account_json() const {
  return accountId.value().dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<WsEnvelope> parse_envelope(std::string_view text) {
  // Refused before parsing: a parsed value that deep would overflow the
  // stack when it is later copied or printed.
  if (auto too_deep = json_nesting_error(text))
    return std::unexpected(BrokerError::json(std::move(*too_deep)));
  json value;
  EnvelopeBuilder builder(value);
  try {
    json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const json::exception& e) {
    return std::unexpected(BrokerError::json(e.what()));
  }
  const std::string& duplicate = builder.duplicate();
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
