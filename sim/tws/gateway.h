#pragma once

// A TWS API gateway for tests and the simulator: speaks the socket protocol
// at server version 176 on loopback, answers from the "ibkr" section of a
// scenario file (the answers themselves are in answers.h) and records every
// request it receives.
//
// Thread safety: every public member may be called from any thread; the
// server runs on its own thread between start() and stop().

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/tws/answers.h"

namespace corvane::sim::tws {

class TwsGateway {
 public:
  // `ibkr` is the scenario's "ibkr" object: "managed_accounts" (codes),
  // "next_order_id", "positions", "account_summary", "open_orders" (each
  // optionally with an "orderStatus"), "pnl" (account -> ticks), "symbols",
  // "contracts", "errors" ({"request", "code", "message"} answering that
  // request with an error notice), "noise" (raw frames sent after the first
  // row of a multi-row answer), "connect_notices", "server_version",
  // "duplicate_client_id_notice" (default true), "hold_start_api",
  // "download_open_orders_on_connect", "order_rules" ({reject: symbol ->
  // {reason, side}, max_quantity}: error 201, then Inactive), "what_if"
  // (figures of the what-if answers), "market_data" (symbol -> bid, bidSize,
  // ask, askSize, last, lastSize, volume, lastTimestamp, shortable (tick 46),
  // shortableShares (tick 89), depth rows {position, operation, side, price,
  // size, marketMaker}, prints {time, price, size, exchange}),
  // "market_data_subscribed" (default true; false answers live requests
  // with 354 and, after a request for delayed data, sends 10167 and the
  // delayed tick numbers), "completed_orders" (the open-order fields plus
  // filledQuantity, completedTime, completedStatus), "executions" ({execId,
  // orderId, permId, symbol, account, time, side BOT/SLD, shares, price,
  // cumQty, avgPrice, commission}, served through the request's filter),
  // "time_zone" (default "US/Eastern": the zone of the times it writes,
  // which a scenario gives as TWS texts or as instants), "feed" (ticks at a
  // set rate for measuring clients, sim/feed.h), "drop" ({on_request,
  // connections, delay_ms}: close the connection that long after answering
  // that request).
  // tests/data/tws/scenario.json shows the data sections.
  // Throws std::invalid_argument when it is not an object.
  explicit TwsGateway(const nlohmann::json& ibkr);
  ~TwsGateway();
  TwsGateway(const TwsGateway&) = delete;
  TwsGateway& operator=(const TwsGateway&) = delete;

  // Listens on "host:port" (port 0 picks one) and returns the bound port.
  // Throws std::runtime_error when the address cannot be bound.
  unsigned short start(const std::string& listen_address);
  // Closes the listener and every connection; idempotent.
  void stop();

  std::vector<RecordedRequest> requests() const;
  // The version strings of every hello received ("v100..176").
  std::vector<std::string> hellos() const;
  // Sends one frame made of `fields` to every connection past START_API and
  // returns once it is queued ahead of any later answer.
  void push(const std::vector<std::string>& fields);
  // Closes every client connection (the listener stays open).
  void drop_connections();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::sim::tws
