#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace corvane {

// Why a receive gave no value.
enum class RecvError {
  Empty,         // try_recv: nothing queued, senders still exist
  Timeout,       // recv_for: the time limit passed, senders still exist
  Disconnected,  // nothing queued and every sender is gone
};

// A multi-producer, single-consumer queue, unbounded unless given a capacity.
//
// `Channel<T>::open()` gives one Sender and one Receiver. Senders are
// copyable and may be used from any thread; `send` never drops a value while
// the receiver exists, and fails (returning false) once the receiver has
// been destroyed or closed. Unbounded, `send` never blocks. With a capacity
// (`open(n)`), `send` waits while n values are queued, until one is taken or
// the receiver goes or closes: a producer that outruns its consumer (a
// market-data feed faster than the lines it becomes) is held to the
// consumer's pace instead of filling memory. Only a thread that never waits
// on the receiver's own thread may send to a bounded channel. The receiver is move-only and used by one
// thread at a time; values queued when it is destroyed are dropped with it.
// Values from one sender arrive in the order they were sent.
template <typename T>
class Channel {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::condition_variable space;  // a bounded queue has room again
    std::size_t capacity = 0;       // 0: unbounded
    std::size_t senders = 0;
    bool receiver_alive = true;
    bool closed = false;  // the receiver refuses further values
  };

 public:
  class Sender {
   public:
    Sender(const Sender& other) : shared_(other.shared_) { attach(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
      if (this != &other) {
        detach();
        shared_ = other.shared_;
        attach();
      }
      return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        detach();
        shared_ = std::move(other.shared_);
      }
      return *this;
    }
    ~Sender() { detach(); }

    // Queues the value. False when the receiver is gone or closed (the value
    // is dropped) or when this sender was moved from.
    [[nodiscard]] bool send(T value) {
      if (!shared_)
        return false;
      {
        std::unique_lock lock(shared_->mutex);
        if (!push_locked(lock, value))
          return false;
      }
      shared_->ready.notify_one();
      return true;
    }

    // Queues every value in order, under one lock and with one wake-up of
    // the receiver where `send` would take one per value (a push frame's
    // quotes); waits for room as `send` does. False when the receiver is gone
    // or closed before all were queued (the rest are dropped). `values` is
    // left empty either way.
    [[nodiscard]] bool send_all(std::vector<T>& values) {
      if (!shared_) {
        values.clear();
        return false;
      }
      bool all = true;
      {
        std::unique_lock lock(shared_->mutex);
        for (T& value : values) {
          if (!push_locked(lock, value)) {
            all = false;
            break;
          }
        }
      }
      values.clear();
      shared_->ready.notify_one();
      return all;
    }

    // How many values wait to be taken (0 once the receiver is gone): for a
    // producer that would rather send only its newest state than queue
    // every one behind a slow receiver.
    [[nodiscard]] std::size_t queued() const {
      if (!shared_)
        return 0;
      std::lock_guard lock(shared_->mutex);
      return shared_->queue.size();
    }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { attach(); }

    // With the mutex held: waits for room in a bounded queue, then queues
    // `value`; false (nothing queued) when the receiver is gone or closed.
    bool push_locked(std::unique_lock<std::mutex>& lock, T& value) {
      if (shared_->capacity > 0 && shared_->queue.size() >= shared_->capacity) {
        // The receiver may be asleep on values queued under this same lock.
        shared_->ready.notify_one();
        shared_->space.wait(lock, [&] {
          return shared_->queue.size() < shared_->capacity || !shared_->receiver_alive ||
                 shared_->closed;
        });
      }
      if (!shared_->receiver_alive || shared_->closed)
        return false;
      shared_->queue.push_back(std::move(value));
      return true;
    }

    void attach() {
      if (!shared_)
        return;
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
    void detach() {
      if (!shared_)
        return;
      bool last = false;
      {
        std::lock_guard lock(shared_->mutex);
        last = --shared_->senders == 0;
      }
      if (last)
        shared_->ready.notify_all();
      shared_.reset();
    }

    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        release();
        shared_ = std::move(other.shared_);
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Refuses every later send while the values already queued stay to be
    // taken; once they are, receives report Disconnected. Idempotent.
    void close() {
      if (!shared_)
        return;
      {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
      }
      shared_->ready.notify_all();
      shared_->space.notify_all();
    }

    // Takes the oldest value without waiting: Empty or Disconnected otherwise.
    [[nodiscard]] std::expected<T, RecvError> try_recv() {
      if (!shared_)
        return std::unexpected(RecvError::Disconnected);
      std::lock_guard lock(shared_->mutex);
      return take_locked(RecvError::Empty);
    }

    // Waits up to `limit` for a value: Timeout when none came in time,
    // Disconnected when the queue is empty and no sender is left.
    template <typename Rep, typename Period>
    [[nodiscard]] std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> limit) {
      if (!shared_)
        return std::unexpected(RecvError::Disconnected);
      std::unique_lock lock(shared_->mutex);
      shared_->ready.wait_for(lock, limit, [&] { return !shared_->queue.empty() || ended(); });
      return take_locked(RecvError::Timeout);
    }

    // As recv_for, but takes everything queued at once into `out` (which
    // must be empty), under one lock: how many values it took.
    template <typename Rep, typename Period>
    [[nodiscard]] std::expected<std::size_t, RecvError> recv_all_for(
        std::chrono::duration<Rep, Period> limit, std::deque<T>& out) {
      if (!shared_)
        return std::unexpected(RecvError::Disconnected);
      {
        std::unique_lock lock(shared_->mutex);
        shared_->ready.wait_for(lock, limit, [&] { return !shared_->queue.empty() || ended(); });
        if (shared_->queue.empty())
          return std::unexpected(ended() ? RecvError::Disconnected : RecvError::Timeout);
        out.swap(shared_->queue);
      }
      if (shared_->capacity > 0)
        shared_->space.notify_all();
      return out.size();
    }

    // Waits without limit: a value, or Disconnected.
    [[nodiscard]] std::expected<T, RecvError> recv() {
      if (!shared_)
        return std::unexpected(RecvError::Disconnected);
      std::unique_lock lock(shared_->mutex);
      shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || ended(); });
      return take_locked(RecvError::Disconnected);
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    std::expected<T, RecvError> take_locked(RecvError when_empty) {
      if (!shared_->queue.empty()) {
        T value = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        if (shared_->capacity > 0)
          shared_->space.notify_one();
        return value;
      }
      if (ended())
        return std::unexpected(RecvError::Disconnected);
      return std::unexpected(when_empty);
    }

    // With the mutex held: nothing more can arrive.
    bool ended() const { return shared_->senders == 0 || shared_->closed; }

    void release() {
      if (!shared_)
        return;
      std::deque<T> dropped;  // destroyed outside the lock
      {
        std::lock_guard lock(shared_->mutex);
        shared_->receiver_alive = false;
        dropped.swap(shared_->queue);
      }
      shared_->space.notify_all();
      shared_.reset();
    }

    std::shared_ptr<Shared> shared_;
  };

  // A new channel: its only sender and its receiver; `capacity` 0 is unbounded.
  static std::pair<Sender, Receiver> open(std::size_t capacity = 0) {
    auto shared = std::make_shared<Shared>();
    shared->capacity = capacity;
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace corvane
