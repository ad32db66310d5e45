#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/dxtrade/dxtrade_broker.h"
#include "core/model/broker.h"
#include "core/model/error.h"
#include "core/util/random.h"

// Placing, cancelling and closing: the request bodies the platform's web
// client sends, and the calls that send them.
namespace corvane::dxtrade {

// The order as compact JSON with sorted keys. `account` and `stock_route`
// are the broker's; `request_id` the "gwt-uid-..." id of this order.
std::string order_payload(const OrderRequest& request, const std::optional<std::string>& account,
                          const std::optional<std::string>& stock_route,
                          std::string_view request_id);

// The quantity's magnitude, negated for the side "SELL", as JSON text: an
// integer when whole and not zero ("-100"), else a number with a fraction
// part ("0.5", "0.0").
std::string signed_quantity_json(double quantity, std::string_view side);

// The leg's instrument id: the whole text as a decimal integer, optionally
// signed, that fits in 64 bits; anything else gives none.
std::optional<std::int64_t> leg_instrument_id(std::string_view text);

// The close request, members in declaration order: "positionKey"
// ("accountId" only with an account, "positionCode", "symbol"), "requestId".
std::string close_position_body(std::string_view position_code, std::string_view symbol,
                                const std::optional<std::string>& account,
                                std::string_view request_id);

// The pre-check's answer: resultingBP (a number), estimatedBPEffect (a
// number, else 0) and metrics.potentialDayTrader (a boolean, else false);
// when the body is not JSON or has no numeric resultingBP, only `raw` (its
// first 500 characters) is set.
OrderPreview read_precheck(std::string_view body);

// The buying-power pre-check alone, with the payload `place_order` would
// send (a fresh request id): a read, nothing is ordered. No answer or an
// error status is `Http`, a body that could not be received `Io`. Writes
// only debug lines.
[[nodiscard]] Result<OrderPreview> preview_order(const DxTradeBroker& broker,
                                                 const OrderRequest& request, RandomSource& random);
// The order request alone, without a pre-check, under the rules of
// `place_order` (sent once; believed only when the answer says done).
// `order_id`: the answer's orderId; `client_order_id`: the requestId sent,
// which the platform's ORDERS pushes carry as clientOrderId. Writes only
// debug lines.
[[nodiscard]] Result<SubmittedOrder> submit_order(const DxTradeBroker& broker,
                                                  const OrderRequest& request,
                                                  RandomSource& random);

// The buying-power pre-check (a safe read, reported on standard error,
// never stopping the order), then the order itself. The order, cancel and
// close requests are each sent at most once and return the platform's
// answer only when it says the request was done (`checked_action_answer`);
// `Http` otherwise, as outcome unknown when the answer was lost after the
// request may have reached the platform or when a success answer's body
// cannot be received.
[[nodiscard]] Result<std::string> place_order(const DxTradeBroker& broker,
                                              const OrderRequest& request, RandomSource& random);
[[nodiscard]] Result<std::string> cancel_order(const DxTradeBroker& broker,
                                               std::string_view account_id,
                                               std::string_view order_chain_id);
[[nodiscard]] Result<std::string> close_position(const DxTradeBroker& broker,
                                                 std::string_view position_code,
                                                 std::string_view symbol, RandomSource& random);

}  // namespace corvane::dxtrade
