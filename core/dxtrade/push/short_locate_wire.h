#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/util/clock.h"
#include "core/model/error.h"
#include "core/model/records.h"

// Bodies of the short-locate pushes and their conversion to
// `ShortLocateRequest`. Fields here are strict: a value of the wrong JSON
// type, null included, fails the body, unless the field is marked optional.
namespace corvane::dxtrade::push {

struct ShortLocateDestinationsBody {
  std::vector<std::string> destinationCodes;
};

// One element of a "SHORT_LOCATE_ORDER" body; missing keys take the
// defaults below, only `orderId` is required.
struct ShortLocateOrderWire {
  std::int64_t orderId = 0;
  std::string accountId;
  std::string accountCode;
  std::int64_t createdTime = 0;  // epoch ms
  std::string state;
  std::string symbol;
  std::int64_t requestedQuantity = 0;
  std::int64_t offerQuantity = 0;
  std::int64_t filledQuantity = 0;
  double offerPrice = 0.0;
  double fillPrice = 0.0;
  double totalPrice = 0.0;
  std::string provider;
  std::int64_t expiresIn = 0;  // an instant, epoch ms, despite the name
  std::optional<std::string> rejectReason;
};

// Body of "SHORT_LOCATE_UPDATE", "_QUOTE", "_STATUS" and "_REQUEST".
struct ShortLocateUpdateBody {
  std::optional<std::string> id;
  std::optional<std::string> requestId;
  std::optional<std::string> symbol;
  std::optional<std::int64_t> requestedQuantity;
  std::optional<std::int64_t> quantity;
  std::optional<std::string> destination;
  std::optional<std::string> status;
  std::optional<std::int64_t> availableQuantity;
  std::optional<double> rate;
  std::optional<double> ratePerShare;
  std::optional<double> totalCost;
  std::optional<std::string> expiresAt;
  std::optional<std::int64_t> expirationTime;  // epoch ms
  std::optional<std::int64_t> createdTime;     // epoch ms
  std::optional<std::string> message;
};

[[nodiscard]] Result<ShortLocateDestinationsBody> read_short_locate_destinations(
    const nlohmann::json& body);
[[nodiscard]] Result<std::vector<ShortLocateOrderWire>> read_short_locate_orders(
    const nlohmann::json& body);
[[nodiscard]] Result<ShortLocateUpdateBody> read_short_locate_update(const nlohmann::json& body);

// Status words of the two shapes; unknown words are `Pending`.
ShortLocateStatus locate_order_status(std::string_view state);
ShortLocateStatus locate_update_status(std::string_view status);

// `clock` supplies "now" for records the platform sent without a creation time.
ShortLocateRequest to_short_locate_request(const ShortLocateOrderWire& order,
                                           const WallClock& clock);
// None when the update names no request (neither `id` nor `requestId`).
std::optional<ShortLocateRequest> to_short_locate_request(const ShortLocateUpdateBody& update,
                                                          const WallClock& clock);

}  // namespace corvane::dxtrade::push
