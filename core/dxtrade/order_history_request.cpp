// The order-history request: the platform answers with ORDERS pushes, not
// in the HTTP response, so only the request's fate is reported here.
#include <fmt/format.h>

#include "core/dxtrade/dxtrade_broker.h"
#include "core/model/diagnostics.h"

namespace corvane::dxtrade {

Result<HistoryReply> DxTradeBroker::fetch_order_history(std::int64_t from_ms, std::int64_t to_ms) {
  const Diagnostics& diag = *diagnostics_;
  const auto url =
      fmt::format("{}/api/orders/historyToOrders?from={}&to={}", base_url_, from_ms, to_ms);
  diag.debug(Log::Orders, "POST {}\n", url);
  auto response = send_checked(*client_, {"POST", url, xhr_headers(), std::string()});
  if (!response) {
    diag.debug(Log::Orders, "historyToOrders failed: {}\n", response.error().message());
    // A request that never reached the platform is a failure, not an empty
    // history: the caller would otherwise wait for pushes that cannot come.
    return std::unexpected(response.error());
  }
  diag.debug(Log::Orders, "historyToOrders request accepted\n");
  return HistoryReply{};
}

}  // namespace corvane::dxtrade
