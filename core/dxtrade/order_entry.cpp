/*
 * Builds the JSON for orders, previews and position closes, sends it and reads the answers.
 * Pre-checks go out through the ordinary request helpers, while whatever acts on the account goes
 * through one sender that marks the request as not repeatable. place_order runs a pre-check, logs
 * it and sends the order whatever it said; submit_order skips it and returns the answer with the
 * order id and request id. Account, route and tracking id are read from the broker on each call
 * that needs them, so nothing is kept here between calls.
 */
#include "core/dxtrade/order_entry.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/dxtrade/action_answer.h"
#include "core/dxtrade/http_client.h"
#include "core/dxtrade/request_id.h"
#include "core/dxtrade/rest.h"
#include "core/model/diagnostics.h"
#include "core/util/json_depth.h"

namespace corvane::dxtrade {

namespace {

using nlohmann::json;

constexpr std::string_view kPrecheckPath = "/api/prospectiveMetrics/orders/single";
constexpr std::string_view kOrderPath = "/api/orders/single";


// The side alone decides the sign: the caller's own sign is dropped by fabs, so -100 with "BUY"
// gives 100 and 100 with "SELL" gives -100.
json signed_quantity(double quantity, std::string_view side) {
  double value = std::fabs(quantity);
  if (side == "SELL")
    value = -value;
  // 2^63: the first whole double that no longer fits a signed 64-bit integer.
  constexpr double kLimit = 9223372036854775808.0;
  // Whole amounts become integers so that they are written as 100 and not 100.0; 0.5 stays a
  // double. The range test has to precede the cast, because casting a double that does not fit is
  // undefined behaviour.
  if (value != 0.0 && std::trunc(value) == value && value > -kLimit && value < kLimit)
    return static_cast<std::int64_t>(value);
  return value;
}

// STOP_LIMIT is in both tests, so such an order can carry both prices, while a type in neither
// test carries none.
bool priced_limit(std::string_view type) { return type == "LIMIT" || type == "STOP_LIMIT"; }
bool priced_stop(std::string_view type) { return type == "STOP_MARKET" || type == "STOP_LIMIT"; }

// Only logs: a failed pre-check, an answer without a buying power figure, or the figures
// themselves. Nothing is returned, so the caller cannot be stopped by it.
void report_precheck(const Result<std::string>& answer, const Diagnostics& diag) {
  if (!answer) {
    diag.problem(Log::Order, "pre-check failed (continuing): {}\n", answer.error().message());
    return;
  }
  const OrderPreview preview = read_precheck(*answer);
  if (!preview.resulting_buying_power) {
    diag.progress(Log::Order, "pre-check response: {:.500}\n", *answer);
    return;
  }
  diag.progress(Log::Order, "pre-check: resultingBP={:.2f}, estimatedBPEffect={:.4f}, PDT={}\n",
                *preview.resulting_buying_power, preview.buying_power_effect.value_or(0.0),
                preview.day_trader.value_or(false));
}

// The answer's "orderId" as decimal text: the id the platform's order
// reports carry. A body that names none (or is not JSON) gives none.
std::optional<std::string> answered_order_id(const std::string& body) {
  // With exceptions off, text that is not JSON gives a discarded value, which is not an object, so
  // the next test covers it along with arrays and bare values.
  const json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) {
    return std::nullopt;
  }
  auto it = parsed.find("orderId");
  if (it == parsed.end()) {
    return std::nullopt;
  }
  // An empty string fails this test and the number tests below, and so ends as no id.
  if (it->is_string() && !it->get_ref<const std::string&>().empty()) {
    return it->get<std::string>();
  }
  if (it->is_number_integer()) {
    return it->dump();
  }
  // An id written as 7731042.0 becomes "7731042"; 12.5 gives none. An integer too large for 64
  // bits is parsed as a float too and is turned away by the range test.
  if (it->is_number_float()) {
    const double value = it->get<double>();
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (std::trunc(value) == value && value > -kLimit && value < kLimit)
      return std::to_string(static_cast<std::int64_t>(value));
  }
  return std::nullopt;
}

// A request that acts on the account: sent at most once (a resend could be
// a second order), and believed only when the answer says it was done.
Result<std::string> send_action(const DxTradeBroker& broker, std::string_view method,
                                std::string_view path, std::optional<std::string> body,
                                std::string_view what) {
  // Filled by position, so this depends on the field order of HttpRequest: method, url, headers,
  // body.
  HttpRequest request{std::string(method), broker.base_url() + std::string(path),
                      broker.xhr_headers(), std::move(body)};
  request.repeatable = false;
  // If the head arrived but the body was lost, the status still reaches checked_action_answer
  // instead of being dropped as a failed request.
  request.report_body_failure = true;
  auto response = broker.client()->send(request);
  // Passed on unchanged, so the caller can still see an outcome_unknown error and knows the action
  // may have taken place.
  if (!response)
    return std::unexpected(response.error());
  return checked_action_answer(*response, what);
}

}  // namespace

// Uses the same conversion as order_payload, so the text matches the quantity in the order: 100
// with "SELL" gives "-100".
std::string signed_quantity_json(double quantity, std::string_view side) {
  return signed_quantity(quantity, side).dump();
}

// The whole text must be one 64-bit integer: "+42" gives 42 and "-42" gives -42, while "+-42",
// "++42", "+" and "" give nothing.
std::optional<std::int64_t> leg_instrument_id(std::string_view text) {
  // from_chars takes a leading "-" but no "+"; one sign at most.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-')
      return std::nullopt;
  }
  if (text.empty() || text.front() == '+')
    return std::nullopt;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  // Overflow sets the error; trailing characters leave stop short of end, so "42x" is refused
  // instead of being read as 42.
  if (error != std::errc() || stop != end)
    return std::nullopt;
  return value;
}

std::string order_payload(const OrderRequest& request, const std::optional<std::string>& account,
                          const std::optional<std::string>& stock_route,
                          std::string_view request_id) {
  json leg = {{"positionEffect", request.position_effect.value_or("OPENING")},
              {"ratioQuantity", 1},
              {"symbol", request.symbol}};
  // An id that is not a number is left out, and the leg then names its instrument by symbol alone.
  if (request.instrument_id) {
    if (auto id = leg_instrument_id(*request.instrument_id))
      leg["instrumentId"] = *id;
  }
  // A missing account is sent as an empty string, so the key is present either way.
  json payload = {{"accountId", account.value_or("")},
                  {"legs", json::array({leg})},
                  {"orderSide", request.side},
                  {"orderType", request.order_type},
                  {"quantity", signed_quantity(request.quantity, request.side)},
                  {"requestId", request_id},
                  {"timeInForce", request.time_in_force}};
  if (stock_route)
    payload["additionalParameters"] = {{"DXBRO_ROUTING", *stock_route}};
  // A price is sent only if the order type uses it: a limit price set on a STOP_MARKET request is
  // dropped.
  if (priced_limit(request.order_type) && request.limit_price)
    payload["limitPrice"] = *request.limit_price;
  if (priced_stop(request.order_type) && request.stop_price)
    payload["stopPrice"] = *request.stop_price;
  return payload.dump();
}

// Fills either raw alone or the three figures, so resulting_buying_power tells the caller which
// case it has.
OrderPreview read_precheck(std::string_view body) {
  OrderPreview preview;
  // Checked first: a value nested that deep would overflow the stack.
  const json parsed = json_nesting_error(body)
                          ? json(json::value_t::discarded)
                          : json::parse(body, nullptr, /*allow_exceptions=*/false);
  // The order of these tests matters: at() throws on a non-object or a missing key, and the
  // earlier tests keep it from being reached then.
  const bool has_bp =
      parsed.is_object() && parsed.contains("resultingBP") && parsed.at("resultingBP").is_number();
  if (!has_bp) {
    preview.raw = fmt::format("{:.500}", body);
    return preview;
  }
  preview.resulting_buying_power = parsed.at("resultingBP").get<double>();
  // Defaults for keys that are absent or of the wrong type: {"resultingBP": 5000} gives 5000, an
  // effect of 0 and no day trader flag.
  preview.buying_power_effect = 0.0;
  if (auto it = parsed.find("estimatedBPEffect"); it != parsed.end() && it->is_number())
    preview.buying_power_effect = it->get<double>();
  preview.day_trader = false;
  if (auto metrics = parsed.find("metrics"); metrics != parsed.end() && metrics->is_object()) {
    if (auto it = metrics->find("potentialDayTrader"); it != metrics->end() && it->is_boolean())
      preview.day_trader = it->get<bool>();
  }
  return preview;
}

std::string close_position_body(std::string_view position_code, std::string_view symbol,
                                const std::optional<std::string>& account,
                                std::string_view request_id) {
  // ordered_json writes keys in the order they are inserted, where plain json sorts them. Without
  // an account the accountId key is left out altogether, unlike in order_payload.
  nlohmann::ordered_json key = nlohmann::ordered_json::object();
  if (account)
    key["accountId"] = *account;
  key["positionCode"] = position_code;
  key["symbol"] = symbol;
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["positionKey"] = std::move(key);
  body["requestId"] = request_id;
  return body.dump();
}

Result<std::string> place_order(const DxTradeBroker& broker, const OrderRequest& request,
                                RandomSource& random) {
  // Built once and sent twice, so the pre-check and the order carry the same request id and the
  // same terms.
  const std::string payload = order_payload(request, broker.active_account(), broker.stock_route(),
                                            request_id(random, broker.tracking_id()));
  // Order entry is always shown, debug switch or not: a trader must see what
  // was sent on their behalf.
  const Diagnostics& diag = broker.diagnostics();
  diag.progress(Log::Order, "payload: {}\n", payload);

  diag.progress(Log::Order, "POST {}{} (pre-check)\n", broker.base_url(), kPrecheckPath);
  // The outcome is logged and then dropped; the order below is sent even if the pre-check failed.
  report_precheck(xhr_reported_text(broker, "POST", kPrecheckPath, payload), diag);

  diag.progress(Log::Order, "POST {}{} (order)\n", broker.base_url(), kOrderPath);
  return send_action(broker, "POST", kOrderPath, payload, "order");
}

Result<OrderPreview> preview_order(const DxTradeBroker& broker, const OrderRequest& request,
                                   RandomSource& random) {
  const std::string payload = order_payload(request, broker.active_account(), broker.stock_route(),
                                            request_id(random, broker.tracking_id()));
  const Diagnostics& diag = broker.diagnostics();
  diag.debug(Log::Order, "preview payload: {}\n", payload);
  diag.debug(Log::Order, "POST {}{} (pre-check)\n", broker.base_url(), kPrecheckPath);
  // An answer whose body was lost fails (`Io`) rather than read as one
  // that said nothing.
  auto answer = xhr_text(broker, "POST", kPrecheckPath, payload);
  if (!answer)
    return std::unexpected(answer.error());
  // An answer without a buying power figure is still a success, with the start of its text in raw.
  return read_precheck(*answer);
}

Result<SubmittedOrder> submit_order(const DxTradeBroker& broker, const OrderRequest& request,
                                    RandomSource& random) {
  // Kept in a variable because the caller gets back the same id that went into the payload.
  const std::string id = request_id(random, broker.tracking_id());
  const std::string payload =
      order_payload(request, broker.active_account(), broker.stock_route(), id);
  const Diagnostics& diag = broker.diagnostics();
  diag.debug(Log::Order, "payload: {}\n", payload);
  diag.debug(Log::Order, "POST {}{} (order)\n", broker.base_url(), kOrderPath);
  auto answer = send_action(broker, "POST", kOrderPath, payload, "order");
  if (!answer)
    return std::unexpected(answer.error());
  // Read before the answer is moved into the result. A missing order id is not a failure: the
  // answer has already passed the action check.
  auto order_id = answered_order_id(*answer);
  return SubmittedOrder{std::move(*answer), std::move(order_id), id};
}

// The account comes from the caller and not from the broker's active one. Both values are
// percent-encoded, and the DELETE carries no body.
Result<std::string> cancel_order(const DxTradeBroker& broker, std::string_view account_id,
                                 std::string_view order_chain_id) {
  return send_action(broker, "DELETE",
                     fmt::format("/api/orders/cancel?accountId={}&orderChainId={}",
                                 query_value(account_id), query_value(order_chain_id)),
                     std::nullopt, "cancel");
}

Result<std::string> close_position(const DxTradeBroker& broker, std::string_view position_code,
                                   std::string_view symbol, RandomSource& random) {
  // Two independent draws: one for the number, one for the suffix.
  const std::string id = request_id(random, uuid_text(draw_uuid_v4(random)));
  // The body names the position but no quantity or side. Like orders and cancels, it is sent as
  // not repeatable.
  return send_action(broker, "POST", "/api/positions/close",
                     close_position_body(position_code, symbol, broker.active_account(), id),
                     "close");
}

}  // namespace corvane::dxtrade
