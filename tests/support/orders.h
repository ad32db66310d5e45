#pragma once

#include "core/model/broker.h"

namespace corvane::test {

// The order both the payload tables and the end-to-end order tests start
// from: SELL 100 AAPL LIMIT 10.5 DAY on instrument 12345. The expected
// payloads in those tests are written for it.
inline OrderRequest sell_100_aapl_limit() {
  OrderRequest r;
  r.symbol = "AAPL";
  r.side = "SELL";
  r.order_type = "LIMIT";
  r.quantity = 100;
  r.limit_price = 10.5;
  r.time_in_force = "DAY";
  r.instrument_id = "12345";
  return r;
}

}  // namespace corvane::test
