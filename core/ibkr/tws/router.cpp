/*
 * Keeps the table of open requests and streams and hands incoming messages to them. Callers
 * register a route or sink first, then pass messages to dispatch, which picks a table by message
 * type and runs the matching route under the mutex. A route that finishes is moved into the
 * Outcome, so its cancel can be sent and the route released after the lock is gone. Only slot
 * registration waits for an earlier request, on slot_cv_, so code that frees a slot must notify
 * it. close empties the tables and makes later registrations fail.
 */
#include "core/ibkr/tws/router.h"

#include "core/ibkr/tws/decoder.h"

namespace corvane::tws::detail {

namespace {

// Exact, case-sensitive match on the statuses after which dispatch drops a cancel's waiter.
// Another status, such as "Submitted", is still pushed to that waiter but leaves it registered.
bool is_terminal_status(const std::string& status) {
  return status == "Cancelled" || status == "ApiCancelled" || status == "Filled" ||
         status == "Inactive";
}

}  // namespace

BrokerError too_many_items(std::size_t max_items) {
  return BrokerError::io("TWS/Gateway sent more than " + std::to_string(max_items) +
                         " rows in one answer");
}

BrokerError tws_error(const ErrorNotice& e) {
  return BrokerError::io("TWS error " + std::to_string(e.code) + ": " + e.message);
}

namespace {

// What each refusal of a market-data request means for the trader.
std::string_view market_data_hint(int code) {
  // The views point at string literals, so they stay valid after the return. An unlisted code
  // gives an empty view, which market_data_error takes as "no hint to append".
  switch (code) {
    case kNoMarketDataSubscription: return "no market data subscription for this instrument";
    case kNoDelayedData: return "no market data subscription and delayed data is not enabled";
    case kCompetingSession:
      return "market data is in use by another session of this login (TWS, mobile or web)";
    case kDepthLimit: return "too many market depth requests at once";
    case kRequestRefused:
      return "TWS refused the request (its answer to too many depth or tick-by-tick requests)";
    case kTickerLimit: return "too many market data lines in use";
    case kDuplicateTicker: return "duplicate request id";
    default: return {};
  }
}

}  // namespace

// Code 101 with text "X" becomes "TWS error 101: X (too many market data lines in use)"; a code
// without a hint ends after the text, just as in tws_error.
BrokerError market_data_error(const ErrorNotice& e) {
  std::string text = "TWS error " + std::to_string(e.code) + ": " + e.message;
  if (auto hint = market_data_hint(e.code); !hint.empty()) {
    text += " (" + std::string(hint) + ")";
  }
  return BrokerError::io(std::move(text));
}

// The id must not be in use: a route already stored under it would be overwritten. Register before
// sending the request, because dispatch drops an answer whose id has no route.
Status Router::add_id(int req_id, Route route) {
  std::lock_guard lock(mutex_);
  if (closed_) {
    return std::unexpected(BrokerError::io(closed_reason_));
  }
  by_id_[req_id] = std::move(route);
  return {};
}

Status Router::add_slot(Slot slot, Route route) {
  std::unique_lock lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + slot_wait_;
  // The predicate is checked again after each wake-up, since slot_cv_ serves all slots and several
  // waiters may want the same one. The first to get the mutex takes the slot; the others keep
  // waiting until their own deadline.
  if (!slot_cv_.wait_until(lock, deadline, [&] { return closed_ || !slots_[slot]; })) {
    return std::unexpected(
        BrokerError::io("timed out waiting for an earlier request of the same kind"));
  }
  // The wait also ends when close runs, so getting here does not prove that the slot is free.
  if (closed_) {
    return std::unexpected(BrokerError::io(closed_reason_));
  }
  slots_[slot] = std::move(route);
  return {};
}

Result<int> Router::add_order_stream(std::shared_ptr<Sink<OrderUpdate>> sink) {
  std::lock_guard lock(mutex_);
  if (closed_) {
    return std::unexpected(BrokerError::io(closed_reason_));
  }
  // Tokens count up from 0, so removing a stream with an old token can't hit one registered later.
  int token = next_stream_token_++;
  order_streams_[token] = std::move(sink);
  return token;
}

Status Router::add_cancel(int order_id, std::shared_ptr<Sink<CancelResponse>> sink) {
  std::shared_ptr<Sink<CancelResponse>> replaced;  // released outside the lock
  std::lock_guard lock(mutex_);
  if (closed_) {
    return std::unexpected(BrokerError::io(closed_reason_));
  }
  // A new order id starts with a null entry, so `replaced` stays null for a first cancel;
  // otherwise it takes the earlier sink.
  auto& entry = cancels_[order_id];
  replaced = std::exchange(entry, std::move(sink));
  return {};
}

Status Router::add_what_if(int order_id, std::shared_ptr<Sink<WhatIfResponse>> sink) {
  std::shared_ptr<Sink<WhatIfResponse>> replaced;  // released outside the lock
  std::lock_guard lock(mutex_);
  if (closed_) {
    return std::unexpected(BrokerError::io(closed_reason_));
  }
  replaced = std::exchange(what_ifs_[order_id], std::move(sink));
  return {};
}

// An empty result means there is nothing to send: the id has no route, perhaps because dispatch
// already ended it, or its route has no cancel text.
std::string Router::remove_id(int req_id) {
  // Declared before the lock and so destroyed after it: releasing the route may drop the last
  // reference to its sink, which ends the stream, and that is kept out of the mutex.
  std::optional<Route> removed;
  std::lock_guard lock(mutex_);
  forget_executions_of(req_id);
  auto it = by_id_.find(req_id);
  if (it == by_id_.end()) {
    return {};
  }
  removed = std::move(it->second);
  by_id_.erase(it);
  return std::move(removed->cancel);
}

std::string Router::remove_slot(Slot slot, const std::shared_ptr<SinkBase>& sink) {
  std::optional<Route> removed;
  {
    // The inner block ends the lock before the waiters are notified, while `removed` outlives it
    // to supply the cancel text.
    std::lock_guard lock(mutex_);
    auto& route = slots_[slot];
    // The slot may already serve a later request of the same kind.
    if (!route || route->sink != sink) {
      return {};
    }
    removed = std::move(route);
    route.reset();
  }
  slot_cv_.notify_all();
  return std::move(removed->cancel);
}

void Router::remove_order_stream(int token) {
  std::shared_ptr<Sink<OrderUpdate>> removed;
  std::lock_guard lock(mutex_);
  if (auto it = order_streams_.find(token); it != order_streams_.end()) {
    removed = std::move(it->second);
    order_streams_.erase(it);
  }
}

void Router::remove_cancel(int order_id, const std::shared_ptr<SinkBase>& sink) {
  std::shared_ptr<Sink<CancelResponse>> removed;
  std::lock_guard lock(mutex_);
  auto it = cancels_.find(order_id);
  // The sink's identity is compared, not just the order id: a second cancel of the same order
  // replaces the entry, and the first caller's cleanup must not remove it.
  if (it != cancels_.end() && it->second == sink) {
    removed = std::move(it->second);
    cancels_.erase(it);
  }
}

void Router::remove_what_if(int order_id, const std::shared_ptr<SinkBase>& sink) {
  std::shared_ptr<Sink<WhatIfResponse>> removed;
  std::lock_guard lock(mutex_);
  auto it = what_ifs_.find(order_id);
  if (it != what_ifs_.end() && it->second == sink) {
    removed = std::move(it->second);
    what_ifs_.erase(it);
  }
}

// Like the other private routing helpers, this expects mutex_ to be held already, and as the mutex
// is not recursive, none of them may call a public member. Each stream gets its own copy; without
// streams the update is dropped.
void Router::route_to_order_streams(const OrderUpdate& update) {
  for (auto& [token, sink] : order_streams_) {
    sink->push(update);
  }
}

bool Router::route_to_slot(Slot slot, IncomingMessage& message, Outcome& outcome) {
  auto& route = slots_[slot];
  if (!route) {
    return false;
  }
  // The handler may move the contents out of `message`, so a caller must not read it after this
  // function returns true.
  Step step = route->on_message(message);
  if (step != Step::Continue) {
    if (step == Step::Done) {
      // The cancel text is copied before the route is moved, because braced initializers are
      // evaluated left to right. Only Done hands over a cancel; Failed drops the route without
      // one, which is why collecting_route returns Done when its item limit is passed.
      outcome.completed.push_back({route->cancel, std::move(*route)});
    }
    route.reset();
    // Wakes all waiters, as a single wake-up could go to one that waits for a different slot. They
    // proceed once dispatch releases the mutex.
    slot_cv_.notify_all();
  }
  return true;
}

void Router::route_to_id(int req_id, IncomingMessage& message, Outcome& outcome) {
  auto it = by_id_.find(req_id);
  if (it == by_id_.end()) {
    return;
  }
  Step step = it->second.on_message(message);
  if (step != Step::Continue) {
    if (step == Step::Done) {
      outcome.completed.push_back({it->second.cancel, std::move(it->second)});
    }
    by_id_.erase(it);
    forget_executions_of(req_id);
  }
}

// Must run whenever a request's route goes away. A leftover entry would send a later commission
// report to an id without a route, where it is dropped, instead of to the order streams.
void Router::forget_executions_of(int req_id) {
  std::erase_if(execution_owners_, [req_id](const auto& entry) { return entry.second == req_id; });
}

// A fill answers an executions request when its request id has a route;
// otherwise (id -1) it just happened and is order traffic.
void Router::route_execution(IncomingMessage& message, Outcome& outcome) {
  auto& e = std::get<Execution>(message);
  if (e.req_id >= 0 && by_id_.contains(e.req_id)) {
    // Recorded before routing for two reasons: the handler may move exec_id out of the message,
    // and if this fill ends the route, route_to_id must find the entry to erase it.
    execution_owners_[e.exec_id] = e.req_id;
    route_to_id(e.req_id, message, outcome);
    return;
  }
  route_to_order_streams(e);
}

void Router::route_commission(IncomingMessage& message, Outcome& outcome) {
  auto& r = std::get<CommissionReport>(message);
  if (auto owner = execution_owners_.find(r.exec_id); owner != execution_owners_.end()) {
    // The id is passed by value, so it stays valid even if route_to_id erases this owner entry
    // when the route ends.
    route_to_id(owner->second, message, outcome);
    return;
  }
  route_to_order_streams(r);
}

// Returns whether a waiter took the response. A terminal one is pushed before the entry is erased,
// so the waiter sees it ahead of the end of its stream.
bool Router::route_to_cancel(int order_id, CancelResponse response, bool terminal) {
  auto it = cancels_.find(order_id);
  if (it == cancels_.end()) {
    return false;
  }
  it->second->push(std::move(response));
  if (terminal) {
    cancels_.erase(it);
  }
  return true;
}

// One answer is all a waiter gets, so the entry goes at once and a second answer for the same
// order finds nobody.
bool Router::route_to_what_if(int order_id, WhatIfResponse response) {
  auto it = what_ifs_.find(order_id);
  if (it == what_ifs_.end()) {
    return false;
  }
  it->second->push(std::move(response));
  what_ifs_.erase(it);
  return true;
}

void Router::route_error(const ErrorNotice& m, Outcome& outcome) {
  // The id may name a request or an order, so the tables are tried in turn: requests, cancels,
  // what-if orders, and last the order streams. The first match keeps the notice from the later
  // ones.
  if (m.id >= 0) {
    if (auto it = by_id_.find(m.id); it != by_id_.end()) {
      Step step = it->second.on_error(m);
      if (step != Step::Continue) {
        if (step == Step::Done) {
          outcome.completed.push_back({it->second.cancel, std::move(it->second)});
        }
        by_id_.erase(it);
        forget_executions_of(m.id);
      } else {
        // The route carries on, so the notice is also reported to the caller of dispatch, whether
        // or not the route passed it to its stream.
        outcome.unclaimed_notice = m;
      }
      return;
    }
    // An order warning such as 399 reaches the cancel's waiter and leaves it waiting; a code
    // outside the informational set is its final answer.
    if (route_to_cancel(m.id, m, !is_informational(m.code))) {
      return;
    }
    if (what_ifs_.contains(m.id)) {
      // A refused what-if order is no order's rejection.
      if (is_informational(m.code)) {
        outcome.unclaimed_notice = m;
      } else {
        route_to_what_if(m.id, m);
      }
      return;
    }
    route_to_order_streams(m);
    outcome.unclaimed_notice = m;
    return;
  }
  outcome.unclaimed_notice = m;
  if (is_informational(m.code)) {
    return;
  }
  // Requests routed by kind carry no id; a request-level error without an id
  // (e.g. "Error validating request") is theirs.
  for (auto& route : slots_) {
    if (route) {
      // With no id to tell the slots apart, every occupied one gets the notice, so a single error
      // can end several requests.
      Step step = route->on_error(m);
      if (step != Step::Continue) {
        if (step == Step::Done) {
          outcome.completed.push_back({route->cancel, std::move(*route)});
        }
        route.reset();
      }
    }
  }
  // Notifying even when no slot was freed does no harm, since waiters check their slot again.
  slot_cv_.notify_all();
}

// The caller has to act on the Outcome after this returns: send each non-empty cancel, then
// release its route, and handle the unclaimed notice if there is one. Handlers run under the mutex
// here, so they must not call back into the router.
Router::Outcome Router::dispatch(IncomingMessage& message) {
  Outcome outcome;
  std::lock_guard lock(mutex_);
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ErrorNotice>) {
          route_error(m, outcome);
        } else if constexpr (std::is_same_v<M, ManagedAccounts>) {
          route_to_slot(kManagedAccountsSlot, message, outcome);
        } else if constexpr (std::is_same_v<M, PositionRow> || std::is_same_v<M, PositionEnd>) {
          route_to_slot(kPositionsSlot, message, outcome);
        } else if constexpr (std::is_same_v<M, AccountSummaryRow> ||
                             std::is_same_v<M, AccountSummaryEnd> || std::is_same_v<M, Pnl> ||
                             std::is_same_v<M, SymbolSamples> ||
                             std::is_same_v<M, ContractDetails> ||
                             std::is_same_v<M, ContractDataEnd> ||
                             std::is_same_v<M, TickPrice> || std::is_same_v<M, TickSize> ||
                             std::is_same_v<M, TickGeneric> || std::is_same_v<M, TickString> ||
                             std::is_same_v<M, TickReqParams> ||
                             std::is_same_v<M, MarketDataType> ||
                             std::is_same_v<M, TickSnapshotEnd> ||
                             std::is_same_v<M, DepthUpdate> || std::is_same_v<M, TickByTick> ||
                             std::is_same_v<M, ExecutionDataEnd>) {
          // A row of a cancelled request finds no route and is dropped.
          route_to_id(m.req_id, message, outcome);
        } else if constexpr (std::is_same_v<M, OpenOrder>) {
          if (m.order.what_if) {
            // Not an order: only its waiter may see it (a late one is dropped).
            route_to_what_if(m.order_id, std::move(m));
          } else if (slots_[kOpenOrdersSlot]) {
            route_to_slot(kOpenOrdersSlot, message, outcome);
          } else {
            route_to_order_streams(m);
          }
        } else if constexpr (std::is_same_v<M, OrderStatus> || std::is_same_v<M, OpenOrderEnd>) {
          if constexpr (std::is_same_v<M, OrderStatus>) {
            // Passes a copy, because the same status still goes on to the open-orders slot or the
            // order streams below.
            route_to_cancel(m.order_id, m, is_terminal_status(m.status));
          }
          // An open-order download claims the order traffic until its end.
          if (slots_[kOpenOrdersSlot]) {
            route_to_slot(kOpenOrdersSlot, message, outcome);
          } else {
            route_to_order_streams(m);
          }
        } else if constexpr (std::is_same_v<M, CompletedOrder> ||
                             std::is_same_v<M, CompletedOrdersEnd>) {
          // TWS may also replay completed orders on connecting; nobody asked for those.
          route_to_slot(kCompletedOrdersSlot, message, outcome);
        } else if constexpr (std::is_same_v<M, Execution>) {
          route_execution(message, outcome);
        } else if constexpr (std::is_same_v<M, CommissionReport>) {
          route_commission(message, outcome);
        } else if constexpr (std::is_same_v<M, OtherMessage>) {
          if (m.msg_id == in::kOrderBound) {
            route_to_order_streams(m);
          }
          // Anything else (ticks, bulletins, account updates) is not ours.
        }
        // NextValidId and CurrentTime are no request's answer.
      },
      message);
  return outcome;
}

// Only the first call has an effect, so its reason is the one later registrations report. Pending
// cancel texts are discarded with their routes.
bool Router::close(const std::optional<BrokerError>& error, const std::string& reason) {
  // Holds a reference to each sink while the tables are cleared, so that streams are failed and
  // released after the mutex is unlocked.
  std::vector<std::shared_ptr<SinkBase>> sinks;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return false;
    }
    closed_ = true;
    closed_reason_ = reason;
    for (auto& [id, route] : by_id_) {
      sinks.push_back(route.sink);
    }
    for (auto& route : slots_) {
      if (route) {
        sinks.push_back(route->sink);
      }
    }
    for (auto& [id, sink] : cancels_) {
      sinks.push_back(sink);
    }
    for (auto& [id, sink] : what_ifs_) {
      sinks.push_back(sink);
    }
    for (auto& [token, sink] : order_streams_) {
      sinks.push_back(sink);
    }
    by_id_.clear();
    execution_owners_.clear();
    slots_ = {};
    cancels_.clear();
    what_ifs_.clear();
    order_streams_.clear();
  }
  // Wakes requests still waiting in add_slot, which then see closed_ and return the reason instead
  // of sitting out their timeout.
  slot_cv_.notify_all();
  // Without an error the streams end simply because this function's references, taken over from
  // the tables, are dropped on return.
  if (error) {
    for (auto& sink : sinks) {
      sink->fail(*error);
    }
  }
  return true;
}

bool Router::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// Returns a copy made under the lock; it is empty until close has run.
std::string Router::closed_reason() const {
  std::lock_guard lock(mutex_);
  return closed_reason_;
}

}  // namespace corvane::tws::detail
