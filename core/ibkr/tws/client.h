#pragma once

// A small TWS API client for Trader Workstation / IB Gateway, speaking server
// version 176 only.
//
// The client is a shared handle: every holder may call any operation from any
// thread. One reader thread per connection decodes incoming messages and
// routes each to the request waiting for it (by request id, or by message
// kind for positions, open orders and managed accounts); order messages no
// request claimed go to every order-update subscription. Releasing the last
// holder closes the socket, stops the reader and ends every subscription.
// When the server closes the connection, every pending request and open
// subscription fails with the reason instead of waiting.
//
// Failures are `BrokerError::io` values whose message is the text the caller
// shows; a refused connection carries the system's "Connection refused", a
// connection the server closes during the handshake a text containing
// "connection reset".

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ibkr/tws/encoder.h"
#include "core/ibkr/tws/messages.h"
#include "core/ibkr/tws/subscription.h"
#include "core/model/error.h"

namespace corvane::tws {

// TWS's answer to a START_API whose client id another connection holds,
// sent just before it closes the socket.
inline constexpr int kClientIdInUse = 326;

// True when `connect` failed because TWS said the client id is in use (not
// for a bare close, which has other causes too).
bool client_id_in_use(const BrokerError& error);

struct ConnectOptions {
  // Limit for the TCP connect of each address and for the whole handshake.
  std::chrono::milliseconds handshake_timeout{10'000};
  // Limit for one-shot requests (managed accounts, symbols, contract details)
  // and for waiting while another request of the same kind is in flight.
  std::chrono::milliseconds request_timeout{30'000};
  // Limit for writing one request; a write that takes longer (the gateway
  // stopped reading) fails the connection.
  std::chrono::milliseconds write_timeout{10'000};
  // The most rows (positions, summary rows, open orders and statuses,
  // accounts, symbols, contract details) one request's answer may bring; past
  // it the request fails and is cancelled. Far above what a real login has;
  // it only stops a gateway that never ends an answer.
  std::size_t max_rows = 100'000;
  // The most bytes of frames the handshake keeps for after it (notices, an
  // open-order download); past it the connection fails.
  std::size_t max_handshake_bytes = 8u << 20;
  // Called for every notice no request claimed (farm status, connectivity,
  // unmatched errors) and for frames that could not be decoded (code 0): on
  // the reader thread, or on the connecting thread for notices that came with
  // the handshake. Must not block or release the client.
  std::function<void(const ErrorNotice&)> on_notice;
};

class TwsClient {
 public:
  // Connects to "host:port" ("[v6addr]:port" for IPv6 literals), trying every
  // resolved address in order, then runs the handshake: hello with versions
  // 100..176, a reply of exactly 176, START_API with `client_id`, and waits
  // for the first next-valid-id and managed-accounts messages.
  [[nodiscard]] static Result<std::shared_ptr<TwsClient>> connect(std::string_view address,
                                                                  int client_id,
                                                                  ConnectOptions options = {});
  ~TwsClient();
  TwsClient(const TwsClient&) = delete;
  TwsClient& operator=(const TwsClient&) = delete;

  int server_version() const noexcept;
  const std::string& connection_time() const noexcept;
  int client_id() const noexcept;
  // False once the server closed the connection or it broke.
  bool is_connected() const noexcept;

  // The account codes of the login, in TWS order (asks the server again).
  [[nodiscard]] Result<std::vector<std::string>> managed_accounts();
  // A fresh order id. The counter starts at the server's next valid id, never
  // falls below any order id seen since, and hands out each id once; fails
  // once the largest id (2147483647) has been used.
  [[nodiscard]] Result<int> next_order_id();

  // Positions of every account of the login until the end marker; the
  // server-side subscription is cancelled at the end marker or on end().
  [[nodiscard]] Result<Subscription<PositionRow>> positions();
  // Account summary rows until the end marker (cancelled then, or on end()).
  [[nodiscard]] Result<Subscription<AccountSummaryRow>> account_summary(
      std::string_view group = "All", std::string_view tags = kAllAccountSummaryTags);
  // The open orders of every client and TWS, with their statuses, until the end marker.
  [[nodiscard]] Result<Subscription<OpenOrdersItem>> all_open_orders();
  // The orders TWS holds as completed (filled, cancelled, rejected) for
  // every account of the login, until the end marker. `api_only`: only
  // those placed through the API.
  [[nodiscard]] Result<Subscription<CompletedOrder>> completed_orders(bool api_only = false);
  // The fills TWS still holds that match `filter`, each followed by its
  // commission report when TWS has one, until the end marker.
  [[nodiscard]] Result<Subscription<ExecutionsItem>> executions(const ExecutionFilter& filter);
  // Order traffic not claimed by another request, from now until end().
  [[nodiscard]] Result<Subscription<OrderUpdate>> order_updates();
  // Profit-and-loss ticks of one account until end() (which cancels it).
  [[nodiscard]] Result<Subscription<Pnl>> pnl(std::string_view account,
                                              std::string_view model_code = "");
  // Sends the order; accepted means the request was written. Later outcomes
  // (statuses, rejections) arrive on the order-update subscriptions.
  [[nodiscard]] Status place_order(int order_id, const Contract& contract, const Order& order);
  // Sends `order` as a what-if order (the flag is set here): TWS works out
  // what it would do to the account and places nothing. The subscription
  // carries one item, the answer (an OPEN_ORDER with the what-if flag and
  // the figures in its order state) or the notice refusing it, then ends.
  // The id is used up: it must not be placed again.
  [[nodiscard]] Result<Subscription<WhatIfResponse>> what_if_order(int order_id,
                                                                   const Contract& contract,
                                                                   Order order);
  // Sends the cancel; the subscription carries that order's statuses and
  // notices and ends after a terminal status (Cancelled, ApiCancelled,
  // Filled, Inactive) or a non-informational notice.
  [[nodiscard]] Result<Subscription<CancelResponse>> cancel_order(
      int order_id, std::string_view manual_cancel_time = "");
  [[nodiscard]] Result<std::vector<ContractDescription>> matching_symbols(std::string_view pattern);
  // Possibly empty ("no security definition" gives an empty list).
  [[nodiscard]] Result<std::vector<ContractDetails>> contract_details(const Contract& contract);

  // Streaming top of book of `contract` with the generic ticks named (a
  // comma list such as kShortableTicks), until end() (which cancels it).
  // The stream carries the ticks, the request's parameters and data type,
  // and the notices "delayed data shown" (10167) and "partly subscribed"
  // (10090), after which it goes on; any other refusal ends it with an
  // error that says what it means.
  [[nodiscard]] Result<Subscription<MarketDataItem>> market_data(const Contract& contract,
                                                                 std::string_view generic_ticks);
  // The kind of data later market-data requests of this client get: 1 live,
  // 2 frozen, 3 delayed, 4 delayed-frozen.
  [[nodiscard]] Status request_market_data_type(int type);
  // The depth book's changes for `contract`, `rows` deep, until end().
  // Smart depth aggregates the exchanges (the contract routes to SMART).
  [[nodiscard]] Result<Subscription<DepthUpdate>> market_depth(const Contract& contract, int rows,
                                                               bool smart_depth);
  // Tick-by-tick prints ("Last", "AllLast", "BidAsk" or "MidPoint") until end().
  [[nodiscard]] Result<Subscription<TickByTick>> tick_by_tick(const Contract& contract,
                                                              std::string_view tick_type);

  class Core;

 private:
  explicit TwsClient(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace corvane::tws
