#pragma once

// What the Interactive Brokers broker and its background threads share: the
// shutdown flag, the TWS client handle and the selected account.
//
// Thread safety: every member may be used from any thread. The client's
// mutex is held only to copy or take the handle, the account's lock only to
// copy or replace the text; TWS calls run on a copy, outside both.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "core/ibkr/tws/client.h"
#include "core/model/broker.h"
#include "core/model/diagnostics.h"
#include "core/model/error.h"

namespace corvane::ibkr {

inline constexpr const char* kClientDisconnected = "IBKR client disconnected";

class Shared {
 public:
  // `read_limit`: the longest one account read (positions, open orders,
  // account summary) waits for its end marker. `diagnostics` takes the
  // lines of the broker and of the threads, which may outlive the command.
  Shared(std::shared_ptr<tws::TwsClient> client, std::string account,
         std::chrono::milliseconds read_limit, DiagnosticsPtr diagnostics)
      : read_limit(read_limit),
        diagnostics(std::move(diagnostics)),
        client_(std::move(client)),
        account_(std::move(account)) {}

  // A copy of the live client, or `Config` "IBKR client disconnected" once
  // `take_client` has emptied it.
  [[nodiscard]] Result<std::shared_ptr<tws::TwsClient>> client_handle() const {
    std::lock_guard lock(client_mutex_);
    if (!client_) {
      return std::unexpected(BrokerError::config(kClientDisconnected));
    }
    return client_;
  }
  // Empties the handle; the caller releases what it got outside the lock.
  std::shared_ptr<tws::TwsClient> take_client() {
    std::lock_guard lock(client_mutex_);
    return std::exchange(client_, nullptr);
  }

  std::string selected_account() const {
    std::shared_lock lock(account_mutex_);
    return account_;
  }
  void select_account(std::string account) {
    std::unique_lock lock(account_mutex_);
    account_.swap(account);
  }

  // Where the market-data threads send their events: the stream's channel,
  // from when the stream starter made it until disconnect.
  std::optional<EventSender> event_sender() const {
    std::lock_guard lock(events_mutex_);
    return events_;
  }
  void set_event_sender(EventSender sender) {
    std::lock_guard lock(events_mutex_);
    events_ = std::move(sender);
  }
  void drop_event_sender() {
    std::optional<EventSender> dropped;  // released outside the lock
    std::lock_guard lock(events_mutex_);
    dropped.swap(events_);
  }

  // The orders this broker placed, by TWS order id: the order thread tells
  // their rejections by it (TWS's notice names only the id, and may come
  // before the order's first report).
  void note_placed(int order_id, std::string symbol) {
    std::lock_guard lock(placed_mutex_);
    placed_[order_id] = std::move(symbol);
  }
  // The symbol of an order this broker placed, or nullopt.
  std::optional<std::string> placed_symbol(int order_id) const {
    std::lock_guard lock(placed_mutex_);
    auto it = placed_.find(order_id);
    if (it == placed_.end()) {
      return std::nullopt;
    }
    return it->second;
  }

  const std::chrono::milliseconds read_limit;
  // The longest lookup waits for the shortable ticks.
  std::chrono::milliseconds shortable_wait{3000};
  // The longest an order preview waits for the answer to its what-if order.
  std::chrono::milliseconds what_if_wait{5000};
  const DiagnosticsPtr diagnostics;
  // Set once by disconnect; the background threads poll it.
  std::atomic<bool> shutdown{false};

 private:
  mutable std::mutex client_mutex_;
  std::shared_ptr<tws::TwsClient> client_;
  mutable std::mutex events_mutex_;
  std::optional<EventSender> events_;
  mutable std::shared_mutex account_mutex_;
  std::string account_;
  mutable std::mutex placed_mutex_;
  std::map<int, std::string> placed_;
};

}  // namespace corvane::ibkr
