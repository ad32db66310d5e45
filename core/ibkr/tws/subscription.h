#pragma once

// A stream of messages addressed to one request or one kind of message.
//
// Thread safety: the client's reader thread fills a subscription; one
// consumer thread takes from it. `end()` may be called from any thread.
// A subscription outlives its client: when the client is released every open
// subscription reports Ended once its queued items are taken.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "core/model/error.h"

namespace corvane::tws {

struct NothingYet {};
struct Ended {};

// What a non-blocking (or time-limited) take gives: an item, nothing yet, or
// the end of the stream.
template <typename T>
using Polled = std::variant<T, NothingYet, Ended>;

namespace detail {

class QueueBase {
 public:
  virtual ~QueueBase() = default;
  // Ends the stream; with an error the consumer sees that error (after the
  // items already queued) instead of Ended.
  virtual void finish(std::optional<BrokerError> error) = 0;
};

template <typename T>
class Queue final : public QueueBase {
 public:
  // False when the stream has already ended (the item is dropped).
  bool push(T item) {
    {
      std::lock_guard lock(mutex_);
      if (done_) {
        return false;
      }
      items_.push_back(std::move(item));
    }
    cv_.notify_one();
    return true;
  }

  void finish(std::optional<BrokerError> error) override {
    {
      std::lock_guard lock(mutex_);
      if (done_) {
        return;
      }
      done_ = true;
      error_ = std::move(error);
    }
    cv_.notify_all();
  }

  // Waits until `deadline` (forever when absent) for an item or the end.
  Result<Polled<T>> take(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !items_.empty() || done_; };
    if (deadline) {
      if (!cv_.wait_until(lock, *deadline, ready)) {
        return Polled<T>(NothingYet{});
      }
    } else {
      cv_.wait(lock, ready);
    }
    if (!items_.empty()) {
      T item = std::move(items_.front());
      items_.pop_front();
      return Polled<T>(std::move(item));
    }
    if (error_) {
      return std::unexpected(*error_);
    }
    return Polled<T>(Ended{});
  }

  bool done() const {
    std::lock_guard lock(mutex_);
    return done_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool done_ = false;
  std::optional<BrokerError> error_;
};

}  // namespace detail

template <typename T>
class Subscription {
 public:
  Subscription(std::shared_ptr<detail::Queue<T>> queue, std::function<void()> on_end)
      : queue_(std::move(queue)), on_end_(std::move(on_end)) {}
  Subscription(Subscription&& other) noexcept
      : queue_(std::move(other.queue_)), on_end_(std::exchange(other.on_end_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      end();
      queue_ = std::move(other.queue_);
      on_end_ = std::exchange(other.on_end_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { end(); }

  // Blocks until the next item. Nullopt once the stream has ended; an error
  // when the request failed or the connection broke.
  Result<std::optional<T>> next() {
    auto polled = queue_->take(std::nullopt);
    if (!polled) {
      return std::unexpected(polled.error());
    }
    if (auto* item = std::get_if<T>(&*polled)) {
      return std::optional<T>(std::move(*item));
    }
    return std::optional<T>();
  }

  // Never blocks: an item, NothingYet, or Ended.
  Result<Polled<T>> try_next() { return queue_->take(std::chrono::steady_clock::now()); }

  // Like next(), but gives NothingYet when `timeout` passes first.
  Result<Polled<T>> next_for(std::chrono::milliseconds timeout) {
    return queue_->take(std::chrono::steady_clock::now() + timeout);
  }

  // Stops the stream: tells the server where the request has a cancel, and
  // makes later takes report Ended once what was already queued is taken.
  // Idempotent.
  void end() {
    if (on_end_) {
      auto on_end = std::exchange(on_end_, nullptr);
      on_end();
    }
    if (queue_) {
      queue_->finish(std::nullopt);
    }
  }

 private:
  std::shared_ptr<detail::Queue<T>> queue_;
  std::function<void()> on_end_;
};

}  // namespace corvane::tws
