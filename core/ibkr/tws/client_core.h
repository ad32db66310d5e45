#pragma once

// The shared core behind `TwsClient` handles; private to the client's files.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/ibkr/tws/client.h"
#include "core/ibkr/tws/connection.h"
#include "core/ibkr/tws/decoder.h"
#include "core/ibkr/tws/router.h"

namespace corvane::tws {

inline constexpr int kFirstRequestId = 1'000'000'000;
inline constexpr const char* kClientReleased = "TWS client released";

// One connection: the socket, the routing table and the reader thread that
// feeds the table. Shared by the public handles; the last release closes it.
class TwsClient::Core : public std::enable_shared_from_this<TwsClient::Core> {
 public:
  explicit Core(ConnectOptions options)
      : options_(std::move(options)), router_(options_.request_timeout) {}
  ~Core() {
    // On the reader thread when its own reference was the last (the last
    // handle was released from a notice callback); it cannot join itself.
    {
      std::lock_guard lock(reader_mutex_);
      if (reader_.joinable() && reader_.get_id() == std::this_thread::get_id()) {
        reader_.detach();
      }
    }
    close(std::nullopt);
  }

  Status connect(std::string_view address, int client_id);
  // Stops the connection; pending requests fail with `error`, or end when it
  // is absent (the client was released).
  void close(std::optional<BrokerError> error);
  Status send(const std::string& bytes);

  // A request answered under its own request id; `make` builds its route
  // from the id and the stream's sink, `request` its bytes from the id.
  template <typename T, typename Make, typename Request>
  Result<Subscription<T>> request_by_id(Make make, Request request);
  // A request answered by message kind, one of each kind in flight.
  template <typename T, typename Make>
  Result<Subscription<T>> request_by_slot(detail::Slot slot, Make make, const std::string& request);
  Result<Subscription<OrderUpdate>> order_stream();
  Result<Subscription<CancelResponse>> cancel(int order_id, const std::string& request);
  Result<Subscription<WhatIfResponse>> what_if(int order_id, const std::string& request);
  // A request whose answers name its order id: `add` registers the stream's
  // sink before the request goes out, so no answer can outrun it; `remove`
  // unregisters it when the subscription ends.
  template <typename T, typename Add, typename Remove>
  Result<Subscription<T>> by_order_id(int order_id, const std::string& request, Add add,
                                      Remove remove);

  Result<int> next_order_id() {
    std::lock_guard lock(ids_mutex_);
    if (next_order_id_ > std::numeric_limits<int>::max()) {
      return std::unexpected(BrokerError::io("no order id left (the largest one is in use)"));
    }
    return static_cast<int>(next_order_id_++);
  }
  // An id the server or the caller used must not be handed out again.
  void note_order_id(int order_id) { raise_next_order_id(std::int64_t{order_id} + 1); }
  void raise_next_order_id(std::int64_t at_least) {
    std::lock_guard lock(ids_mutex_);
    next_order_id_ = std::max(next_order_id_, at_least);
  }

  ConnectOptions options_;
  int server_version_ = 0;
  std::string connection_time_;
  int client_id_ = 0;
  std::atomic<bool> connected_{false};

 private:
  void start_reader(std::vector<std::string> early_frames);
  void reader_loop();
  void dispatch(IncomingMessage message);
  void notice(const ErrorNotice& e) {
    if (options_.on_notice) {
      options_.on_notice(e);
    }
  }
  Status check_open() {
    if (!connected_) {
      auto reason = router_.closed_reason();
      return std::unexpected(BrokerError::io(reason.empty() ? kConnectionClosed : reason));
    }
    return {};
  }

  Connection connection_;
  detail::Router router_;

  // The reader thread may fail the connection (and so run close()) before
  // its creator has finished storing its handle.
  std::mutex reader_mutex_;
  std::thread reader_;
  std::thread::id reader_id_;
  // Held by a thread joining the reader, so a second closer waits for it.
  std::mutex join_mutex_;

  std::mutex ids_mutex_;
  std::int64_t next_order_id_ = 1;  // wider than an id: one past the largest is representable
  std::atomic<int> next_req_id_{kFirstRequestId};
};

// --- registering requests -------------------------------------------------

template <typename T, typename Make, typename Request>
Result<Subscription<T>> TwsClient::Core::request_by_id(Make make, Request request) {
  int req_id = next_req_id_++;
  auto [sink, receiver] = detail::open_stream<T>();
  if (auto added = router_.add_id(req_id, make(req_id, std::move(sink))); !added) {
    return std::unexpected(added.error());
  }
  std::weak_ptr<Core> weak = weak_from_this();
  Subscription<T> subscription(std::move(receiver), [weak, req_id] {
    if (auto core = weak.lock()) {
      if (auto cancel = core->router_.remove_id(req_id); !cancel.empty()) {
        (void)core->send(cancel);
      }
    }
  });
  if (auto sent = send(request(req_id)); !sent) {
    (void)router_.remove_id(req_id);
    return std::unexpected(sent.error());
  }
  return subscription;
}

template <typename T, typename Make>
Result<Subscription<T>> TwsClient::Core::request_by_slot(detail::Slot slot, Make make,
                                                         const std::string& request) {
  auto [sink, receiver] = detail::open_stream<T>();
  std::weak_ptr<detail::SinkBase> weak_sink = sink;
  if (auto added = router_.add_slot(slot, make(std::move(sink))); !added) {
    return std::unexpected(added.error());
  }
  std::weak_ptr<Core> weak = weak_from_this();
  Subscription<T> subscription(std::move(receiver), [weak, slot, weak_sink] {
    if (auto core = weak.lock()) {
      if (auto cancel = core->router_.remove_slot(slot, weak_sink.lock()); !cancel.empty()) {
        (void)core->send(cancel);
      }
    }
  });
  if (auto sent = send(request); !sent) {
    (void)router_.remove_slot(slot, weak_sink.lock());
    return std::unexpected(sent.error());
  }
  return subscription;
}

template <typename T, typename Add, typename Remove>
Result<Subscription<T>> TwsClient::Core::by_order_id(int order_id, const std::string& request,
                                                     Add add, Remove remove) {
  auto [sink, receiver] = detail::open_stream<T>();
  std::weak_ptr<detail::SinkBase> weak_sink = sink;
  if (auto added = add(order_id, std::move(sink)); !added) {
    return std::unexpected(added.error());
  }
  std::weak_ptr<Core> weak = weak_from_this();
  Subscription<T> subscription(std::move(receiver), [weak, order_id, weak_sink, remove] {
    if (auto core = weak.lock()) {
      remove(core->router_, order_id, weak_sink.lock());
    }
  });
  if (auto sent = send(request); !sent) {
    return std::unexpected(sent.error());
  }
  return subscription;
}

}  // namespace corvane::tws
