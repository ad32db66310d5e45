/*
 * Turns a feature the back end lacks into an error whose sentence opens with that feature's
 * wording.
 */
#include "core/model/capabilities.h"

#include <fmt/format.h>

namespace corvane {

std::string_view feature_text(Feature feature) {
  switch (feature) {
    case Feature::ShortLocate: return "short locate";
    case Feature::OrderHistory: return "order history";
    case Feature::HistoryProbe: return "the order-history probe";
    case Feature::MarketData: return "market data";
    case Feature::PositionFetch: return "fetching positions";
    case Feature::OpenOrderFetch: return "fetching open orders";
  }
  // Reached only by a value outside the enumerators; with no default label, compilers can warn
  // about an unhandled one.
  return "this operation";
}

Status Capabilities::require(Feature feature) const {
  if (supports(feature))
    return {};
  // Formatting copies both views, so the error owns its text.
  return std::unexpected(BrokerError::unsupported(
      fmt::format("{} is not supported by the {} back end", feature_text(feature), backend_)));
}

}  // namespace corvane
