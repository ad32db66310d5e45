#pragma once

// The client's routing table: which open request or subscription an incoming
// message belongs to. Requests with an id are found by id; positions, open
// orders, completed orders and managed accounts carry none, so one request
// of each kind is in flight at a time (its "slot"); cancels and what-if
// orders are found by order id; a commission report goes where its fill
// went; order traffic no request claimed goes to every order-update stream.
// A what-if answer is never order traffic: without its waiter it is dropped.
//
// Thread safety: every member may be called from any thread; the table is
// guarded by one mutex that is never held while writing to the socket or
// calling out of the router.

#include <algorithm>
#include <array>
#include <initializer_list>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/ibkr/tws/messages.h"
#include "core/ibkr/tws/subscription.h"
#include "core/util/channel.h"
#include "core/model/error.h"

namespace corvane::tws {

namespace detail {

// The sending end of one subscription, shared by the closures of its route.
// Dropping the last reference ends the stream.
class SinkBase {
 public:
  virtual ~SinkBase() = default;
  // Ends the stream with `error` (the consumer sees it after what is queued).
  virtual void fail(const BrokerError& error) = 0;
};

template <typename T>
class Sink final : public SinkBase {
 public:
  explicit Sink(typename Channel<Delivery<T>>::Sender sender) : sender_(std::move(sender)) {}
  void push(T item) { (void)sender_.send(Delivery<T>(std::move(item))); }
  void fail(const BrokerError& error) override {
    (void)sender_.send(Delivery<T>(std::unexpected(error)));
  }

 private:
  typename Channel<Delivery<T>>::Sender sender_;
};

// A new stream: the sink the router fills and the consumer's end.
template <typename T>
std::pair<std::shared_ptr<Sink<T>>, typename Subscription<T>::Receiver> open_stream() {
  auto [sender, receiver] = Channel<Delivery<T>>::open();
  return {std::make_shared<Sink<T>>(std::move(sender)), std::move(receiver)};
}

enum class Step { Continue, Done, Failed };

// Where the messages of one request go. `on_message` sees only messages the
// router addressed to this route; `cancel` is sent when the route ends while
// the server may still be streaming (end marker or end() by the caller).
struct Route {
  std::function<Step(IncomingMessage&)> on_message;
  std::function<Step(const ErrorNotice&)> on_error;
  std::shared_ptr<SinkBase> sink;
  std::string cancel;
};

enum Slot {
  kPositionsSlot,
  kOpenOrdersSlot,
  kManagedAccountsSlot,
  kCompletedOrdersSlot,
  kSlotCount
};

BrokerError tws_error(const ErrorNotice& notice);

// Notices TWS answers market-data requests with.
inline constexpr int kNoMarketDataSubscription = 354;
inline constexpr int kDelayedDataShown = 10167;
inline constexpr int kNoDelayedData = 10168;
inline constexpr int kPartlySubscribed = 10090;
inline constexpr int kCompetingSession = 10197;
inline constexpr int kDepthLimit = 309;
inline constexpr int kRequestRefused = 322;
inline constexpr int kDepthNotFound = 310;
inline constexpr int kTickerLimit = 101;
inline constexpr int kDuplicateTicker = 102;

// The failure of a market-data, depth or tick-by-tick request: TWS's code
// and text, and what it means.
BrokerError market_data_error(const ErrorNotice& notice);

// A route for an endless stream (market data, depth, tick-by-tick): every
// message of the kinds `Items` goes to the stream; a notice whose code is in
// `passed` goes to the stream too and it continues (only when the stream
// carries notices); informational notices and "depth not found" (a row of a
// cancel crossing it) are ignored; any other notice fails the stream.
template <typename Out, typename... Items>
Route streaming_route(std::shared_ptr<Sink<Out>> sink, std::string cancel,
                      std::initializer_list<int> passed = {}) {
  Route route;
  route.sink = sink;
  route.cancel = std::move(cancel);
  route.on_message = [sink](IncomingMessage& message) {
    std::visit(
        [&](auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr ((std::is_same_v<M, Items> || ...)) {
            sink->push(Out(std::move(m)));
          }
        },
        message);
    return Step::Continue;
  };
  route.on_error = [sink, passed = std::vector<int>(passed)](const ErrorNotice& e) {
    if (std::find(passed.begin(), passed.end(), e.code) != passed.end()) {
      if constexpr (std::is_constructible_v<Out, ErrorNotice>) {
        sink->push(Out(e));
      }
      return Step::Continue;
    }
    if (is_informational(e.code) || e.code == kDepthNotFound) {
      return Step::Continue;
    }
    sink->fail(market_data_error(e));
    return Step::Failed;
  };
  return route;
}

// How many items `deliver` puts into the sink for one routed message.
template <typename M>
std::size_t item_count(const M& message) {
  if constexpr (std::is_same_v<M, ManagedAccounts>) {
    return message.accounts.size();
  } else if constexpr (std::is_same_v<M, SymbolSamples>) {
    return message.descriptions.size();
  } else {
    return 1;
  }
}

// Puts what a routed message carries into the sink: the message itself, or
// each account / description of a list message.
template <typename Out, typename M>
void deliver(Sink<Out>& sink, M& message) {
  sink.push(Out(std::move(message)));
}
inline void deliver(Sink<std::string>& sink, ManagedAccounts& message) {
  for (auto& account : message.accounts) {
    sink.push(std::move(account));
  }
}
inline void deliver(Sink<ContractDescription>& sink, SymbolSamples& message) {
  for (auto& description : message.descriptions) {
    sink.push(std::move(description));
  }
}

// No limit on the items of a stream (one the consumer drains as it goes).
inline constexpr std::size_t kUnlimitedItems = static_cast<std::size_t>(-1);

// The failure of a request answered with more than `max_items` items.
BrokerError too_many_items(std::size_t max_items);

// Marks a stream that has no end marker of its own.
struct NoEnd {};

// A route that delivers every message of the kinds `Items`, ends at a message
// of kind `End` (which may also be an item kind) and fails on the first
// non-informational error notice, except that the code `empty_on` ends the
// stream without error. Past `max_items` items the stream fails and the
// request is cancelled: a finite answer is collected whole before it is
// used, so a gateway that never stops sending would otherwise grow the
// process without bound.
template <typename Out, typename End, typename... Items>
Route collecting_route(std::shared_ptr<Sink<Out>> sink, std::string cancel = {},
                       std::optional<int> empty_on = std::nullopt,
                       std::size_t max_items = kUnlimitedItems) {
  Route route;
  route.sink = sink;
  route.cancel = std::move(cancel);
  route.on_message = [sink, max_items,
                      delivered = std::size_t{0}](IncomingMessage& message) mutable {
    return std::visit(
        [&](auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr ((std::is_same_v<M, Items> || ...)) {
            std::size_t count = item_count(m);
            if (count > max_items - delivered) {
              sink->fail(too_many_items(max_items));
              return Step::Done;
            }
            delivered += count;
            deliver(*sink, m);
          }
          return std::is_same_v<M, End> ? Step::Done : Step::Continue;
        },
        message);
  };
  route.on_error = [sink, empty_on](const ErrorNotice& e) {
    if (is_informational(e.code)) {
      return Step::Continue;
    }
    if (e.code != empty_on) {
      sink->fail(tws_error(e));
    }
    return Step::Failed;
  };
  return route;
}

class Router {
 public:
  // `slot_wait`: how long a request waits for an earlier one of its kind.
  explicit Router(std::chrono::milliseconds slot_wait) : slot_wait_(slot_wait) {}

  // Registration fails with the reason once the router is closed; a slot
  // also fails when the earlier request of its kind outlasts `slot_wait`.
  [[nodiscard]] Status add_id(int req_id, Route route);
  [[nodiscard]] Status add_slot(Slot slot, Route route);
  [[nodiscard]] Result<int> add_order_stream(std::shared_ptr<Sink<OrderUpdate>> sink);
  // Replaces (and so ends) an earlier cancel of the same order.
  [[nodiscard]] Status add_cancel(int order_id, std::shared_ptr<Sink<CancelResponse>> sink);
  // The waiter of one what-if order: gets its answer (an OPEN_ORDER with the
  // what-if flag) or the first non-informational notice naming the id, then
  // ends.
  [[nodiscard]] Status add_what_if(int order_id, std::shared_ptr<Sink<WhatIfResponse>> sink);

  // Unregistration; each gives the cancel request to send when the route was
  // still registered. The slot and cancel forms remove the route only while
  // it still feeds `sink` (a later request may have taken its place).
  std::string remove_id(int req_id);
  std::string remove_slot(Slot slot, const std::shared_ptr<SinkBase>& sink);
  void remove_order_stream(int token);
  void remove_cancel(int order_id, const std::shared_ptr<SinkBase>& sink);
  void remove_what_if(int order_id, const std::shared_ptr<SinkBase>& sink);

  // What routing one message left to do outside the lock: cancels to send
  // (each before its stream's end is seen) and a notice no request claimed.
  struct Outcome {
    struct Completion {
      std::string cancel;
      Route route;  // kept until the cancel is sent, then released
    };
    std::vector<Completion> completed;
    std::optional<ErrorNotice> unclaimed_notice;
  };
  Outcome dispatch(IncomingMessage& message);

  // Closes the table once: every stream fails with `error`, or simply ends
  // when it is absent; later registrations fail with `reason`. False when it
  // was closed already.
  bool close(const std::optional<BrokerError>& error, const std::string& reason);
  bool closed() const;
  std::string closed_reason() const;

 private:
  void route_to_order_streams(const OrderUpdate& update);
  bool route_to_slot(Slot slot, IncomingMessage& message, Outcome& outcome);
  void route_to_id(int req_id, IncomingMessage& message, Outcome& outcome);
  bool route_to_cancel(int order_id, CancelResponse response, bool terminal);
  bool route_to_what_if(int order_id, WhatIfResponse response);
  void route_error(const ErrorNotice& notice, Outcome& outcome);
  void route_execution(IncomingMessage& message, Outcome& outcome);
  void route_commission(IncomingMessage& message, Outcome& outcome);
  void forget_executions_of(int req_id);

  std::chrono::milliseconds slot_wait_;
  mutable std::mutex mutex_;
  std::condition_variable slot_cv_;
  std::map<int, Route> by_id_;
  std::array<std::optional<Route>, kSlotCount> slots_;
  std::map<int, std::shared_ptr<Sink<CancelResponse>>> cancels_;
  std::map<int, std::shared_ptr<Sink<WhatIfResponse>>> what_ifs_;
  std::map<int, std::shared_ptr<Sink<OrderUpdate>>> order_streams_;
  // execId -> the executions request whose answer carried that fill: its
  // commission report has no request id and belongs to the same answer.
  std::map<std::string, int, std::less<>> execution_owners_;
  int next_stream_token_ = 0;
  std::string closed_reason_;
  bool closed_ = false;
};

}  // namespace detail
}  // namespace corvane::tws
