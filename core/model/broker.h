#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/model/capabilities.h"
#include "core/model/error.h"
#include "core/model/events.h"
#include "core/model/records.h"
#include "core/model/state.h"
#include "core/util/channel.h"

// The broker interface both back ends implement, and what a connect hands
// to the front end.
namespace corvane {

using EventSender = Channel<BrokerEvent>::Sender;
using EventReceiver = Channel<BrokerEvent>::Receiver;

// The argument of `place_order`.
struct OrderRequest {
  std::string symbol;
  std::string side;        // "BUY" or "SELL"
  std::string order_type;  // "MARKET", "LIMIT", "STOP_MARKET", "STOP_LIMIT"
  double quantity = 0.0;   // positive
  std::optional<double> limit_price;
  std::optional<double> stop_price;
  std::string time_in_force;
  std::optional<std::string> position_effect;
  std::optional<std::string> instrument_id;  // decimal digits

  friend bool operator==(const OrderRequest&, const OrderRequest&) = default;
};

// What the back end says an order would do, asked without sending it
// (`preview_order`). Each back end fills what it knows; the rest stays unset.
struct OrderPreview {
  // DXtrade: the buying-power pre-check.
  std::optional<double> resulting_buying_power;
  std::optional<double> buying_power_effect;
  std::optional<bool> day_trader;
  // Interactive Brokers: the what-if order. Margin changes in the
  // account's currency; an amount TWS did not compute stays unset.
  std::optional<double> initial_margin_change;
  std::optional<double> maintenance_margin_change;
  std::optional<double> equity_with_loan_change;
  std::optional<double> commission;
  std::optional<double> min_commission;
  std::optional<double> max_commission;
  std::string commission_currency;
  std::string warning;  // the back end's own warning text, empty when none
  // The answer as it came when it could not be read (at most 500
  // characters); empty otherwise.
  std::string raw;

  friend bool operator==(const OrderPreview&, const OrderPreview&) = default;
};

// What `submit_order` gives once the platform took the order.
struct SubmittedOrder {
  std::string answer;  // the platform's answer text, as `place_order` returns it
  // The id the platform's own order reports will carry (DXtrade: the
  // answer's orderId; Interactive Brokers: the TWS order id), when known.
  std::optional<std::string> order_id;
  // The client's own id sent with the order (DXtrade: the "gwt-uid-..."
  // requestId, which the platform's reports carry as clientOrderId), when
  // there is one.
  std::optional<std::string> client_order_id;

  friend bool operator==(const SubmittedOrder&, const SubmittedOrder&) = default;
};

// What `fetch_order_history` says of its answer.
struct HistoryReply {
  // The answer is on the event stream already, whole: nothing more will
  // come for this request, so the caller need not wait. False when the
  // orders follow later (the DXtrade platform pushes them after the reply).
  bool complete = false;
  // Set when the range starts before what the back end still keeps: the
  // earliest instant it can answer for, and what it keeps, in a trader's
  // words ("TWS keeps ..."), to be said beside the answer.
  std::optional<std::int64_t> kept_since_ms;
  std::string kept;

  friend bool operator==(const HistoryReply&, const HistoryReply&) = default;
};

// One trading back end. Shared by reference counting between the front end
// and the back end's own threads: every operation may be called from any
// thread at any time after connect, so implementations guard what they
// change. Operations that answer by events (`fetch_order_history`,
// `request_short_locate`) say that the request was accepted (and, for the
// history, whether its answer is already complete);
// `request_short_locate` also gives the id the platform assigned to the
// locate when its answer named one, so that the caller can tell that
// locate's updates from those of earlier requests.
// The declaration order is the slot order every implementation provides.
class Broker {
 public:
  virtual ~Broker() = default;

  /* 0 */ [[nodiscard]] virtual Result<std::string> place_order(const OrderRequest& request) = 0;
  /* 1 */ [[nodiscard]] virtual Result<std::string> cancel_order(
      std::string_view account_id, std::string_view order_chain_id) = 0;
  /* 2 */ [[nodiscard]] virtual Result<std::string> close_position(std::string_view position_code,
                                                                   std::string_view symbol) = 0;
  /* 3 */ [[nodiscard]] virtual Result<std::vector<SymbolSuggestion>> search_symbols(
      std::string_view query) = 0;
  /* 4 */ [[nodiscard]] virtual Result<Instrument> instrument_info(std::string_view symbol) = 0;
  /* 5 */ [[nodiscard]] virtual Status switch_account(std::string_view account_id) = 0;
  /* 6 */ [[nodiscard]] virtual Status subscribe_quotes(std::span<const std::string> symbols) = 0;
  /* 7 */ [[nodiscard]] virtual Status subscribe_depth(
      std::span<const std::string> symbols, std::span<const std::string> symbols_to_remove) = 0;
  /* 8 */ [[nodiscard]] virtual Status subscribe_time_and_sales(
      std::span<const std::string> symbols, std::span<const std::string> symbols_to_remove) = 0;
  /* 9 */ [[nodiscard]] virtual Result<std::vector<Position>> fetch_positions() = 0;
  /* 10 */ [[nodiscard]] virtual Result<std::vector<Order>> fetch_open_orders() = 0;
  /* 11 */ virtual std::string_view broker_name() const = 0;  // static text
                                                              // Epoch milliseconds, UTC.
  /* 12 */ [[nodiscard]] virtual Result<HistoryReply> fetch_order_history(std::int64_t from_ms,
                                                                          std::int64_t to_ms) = 0;
  /* 13 */ [[nodiscard]] virtual Result<std::optional<std::string>> request_short_locate(
      std::string_view symbol, std::int64_t quantity, std::string_view destination) = 0;
  /* 14 */ [[nodiscard]] virtual Status accept_short_locate(std::string_view locate_id) = 0;
  /* 15 */ [[nodiscard]] virtual Status decline_short_locate(std::string_view locate_id) = 0;
  /* 16 */ virtual void disconnect() = 0;
  // What this back end can do; an operation it cannot do fails at once with
  // the `Unsupported` error of `Capabilities::require`. A broker that does
  // not say otherwise supports everything.
  /* 17 */ virtual Capabilities capabilities() const { return {broker_name(), {}}; }
  // Stops the quote stream of `symbols` (depth and time and sales stop
  // through their subscriptions' symbols_to_remove). A back end that keeps
  // no per-symbol stream does nothing.
  /* 18 */ [[nodiscard]] virtual Status unsubscribe_quotes(std::span<const std::string> symbols) {
    (void)symbols;
    return {};
  }
  // What `request` would do to the account, asked of the platform without
  // sending the order (DXtrade: the buying-power pre-check alone;
  // Interactive Brokers: a what-if order). A back end without one fails
  // with `Unsupported`.
  /* 19 */ [[nodiscard]] virtual Result<OrderPreview> preview_order(const OrderRequest& request) {
    (void)request;
    return std::unexpected(BrokerError::unsupported(
        std::string(broker_name()) + " cannot preview an order"));
  }
  // Sends the order once, without a pre-check of its own (the caller has
  // previewed it), and says which reports will be about it. The default
  // sends through `place_order` and knows no id.
  /* 20 */ [[nodiscard]] virtual Result<SubmittedOrder> submit_order(const OrderRequest& request) {
    auto placed = place_order(request);
    if (!placed)
      return std::unexpected(placed.error());
    return SubmittedOrder{std::move(*placed), std::nullopt, std::nullopt};
  }
};

// The handle of a back-end thread. The front end never joins it; dropping
// the handle detaches the thread, which ends on its own once its send fails
// (the receiver is gone), on a server close or read error, or on
// `disconnect`.
class ThreadHandle {
 public:
  ThreadHandle() = default;
  explicit ThreadHandle(std::thread thread) : thread_(std::move(thread)) {}
  ThreadHandle(ThreadHandle&&) noexcept = default;
  ThreadHandle& operator=(ThreadHandle&& other) noexcept {
    if (this != &other) {
      release();
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  ~ThreadHandle() { release(); }

  bool joinable() const { return thread_.joinable(); }
  // Waits for the thread to end (tests and orderly shutdown only).
  void join() {
    if (thread_.joinable())
      thread_.join();
  }

 private:
  void release() {
    if (thread_.joinable())
      thread_.detach();
  }
  std::thread thread_;
};

// What running a `StreamStarter` gives: the receiving end of the event
// channel and the handle of the thread that feeds it.
struct EventStream {
  EventReceiver receiver;
  ThreadHandle reader;
};

// Starts a back end's push stream: creates the channel, starts the
// background threads with its senders and returns the receiving end. Runs
// at most once; if never run it is simply released.
class StreamStarter {
 public:
  using Start = std::move_only_function<Result<EventStream>()>;

  StreamStarter() = default;
  explicit StreamStarter(Start start) : start_(std::move(start)) {}

  // Runs the starter. A second run (or a run of an empty starter) fails with
  // a `Config` error rather than starting anything twice.
  [[nodiscard]] Result<EventStream> run();

  // True until the starter has been run.
  bool can_run() const { return static_cast<bool>(start_); }

 private:
  Start start_;
};

// What a successful connect returns. `state` is the snapshot of the session
// as it stood when connect finished; it is never updated afterwards.
struct ConnectResult {
  BrokerState state;
  std::shared_ptr<Broker> broker;
  StreamStarter stream_starter;
};

}  // namespace corvane
