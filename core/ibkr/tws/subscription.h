#pragma once

// A stream of messages addressed to one request or one kind of message.
//
// Thread safety: the client's reader thread fills a subscription; one
// consumer thread takes from it. `end()` may be called from any thread.
// A subscription outlives its client: when the client is released every open
// subscription reports Ended once its queued items are taken.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/util/channel.h"
#include "core/model/error.h"

namespace corvane::tws {

struct NothingYet {};
struct Ended {};

// What a non-blocking (or time-limited) take gives: an item, nothing yet, or
// the end of the stream.
template <typename T>
using Polled = std::variant<T, NothingYet, Ended>;

// What the client queues for a subscription: an item, or the error that ends
// the stream (nothing follows it).
template <typename T>
using Delivery = Result<T>;

template <typename T>
class Subscription {
 public:
  using Receiver = typename Channel<Delivery<T>>::Receiver;

  // `on_end` runs once, on the first end() (or destruction).
  Subscription(Receiver receiver, std::function<void()> on_end)
      : receiver_(std::move(receiver)), on_end_(std::move(on_end)) {}
  Subscription(Subscription&& other) noexcept
      : receiver_(std::move(other.receiver_)),
        on_end_(std::exchange(other.on_end_, nullptr)),
        error_(std::move(other.error_)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      end();
      receiver_ = std::move(other.receiver_);
      on_end_ = std::exchange(other.on_end_, nullptr);
      error_ = std::move(other.error_);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { end(); }

  // Blocks until the next item. Nullopt once the stream has ended; an error
  // when the request failed or the connection broke.
  Result<std::optional<T>> next() {
    auto polled = take(receiver_.recv());
    if (!polled) {
      return std::unexpected(polled.error());
    }
    if (auto* item = std::get_if<T>(&*polled)) {
      return std::optional<T>(std::move(*item));
    }
    return std::optional<T>();
  }

  // Never blocks: an item, NothingYet, or Ended.
  Result<Polled<T>> try_next() { return take(receiver_.try_recv()); }

  // Like next(), but gives NothingYet when `timeout` passes first.
  Result<Polled<T>> next_for(std::chrono::milliseconds timeout) {
    return take(receiver_.recv_for(timeout));
  }

  // Stops the stream: tells the server where the request has a cancel, and
  // makes later takes report Ended once what was already queued is taken.
  // Idempotent.
  void end() {
    if (on_end_) {
      auto on_end = std::exchange(on_end_, nullptr);
      on_end();
    }
    receiver_.close();
  }

 private:
  // An error stays the answer to every later take, as the stream cannot resume.
  Result<Polled<T>> take(std::expected<Delivery<T>, RecvError> got) {
    if (error_) {
      return std::unexpected(*error_);
    }
    if (!got) {
      if (got.error() == RecvError::Disconnected) {
        return Polled<T>(Ended{});
      }
      return Polled<T>(NothingYet{});
    }
    if (!*got) {
      error_ = got->error();
      return std::unexpected(*error_);
    }
    return Polled<T>(std::in_place_index<0>, std::move(**got));
  }

  Receiver receiver_;
  std::function<void()> on_end_;
  std::optional<BrokerError> error_;
};

// Every item of a finite stream until its end, within `limit`; `what` names
// the items in the time-out error.
template <typename T>
Result<std::vector<T>> collect(Subscription<T>& subscription, std::chrono::milliseconds limit,
                               std::string_view what) {
  std::vector<T> items;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto polled = subscription.next_for(std::max(left, std::chrono::milliseconds(0)));
    if (!polled) {
      return std::unexpected(polled.error());
    }
    if (auto* item = std::get_if<T>(&*polled)) {
      items.push_back(std::move(*item));
    } else if (std::holds_alternative<Ended>(*polled)) {
      return items;
    } else {
      return std::unexpected(
          BrokerError::io("timed out waiting for " + std::string(what) + " from TWS/Gateway"));
    }
  }
}

}  // namespace corvane::tws
