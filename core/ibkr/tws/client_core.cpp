// GCC 12 with the fuzz preset's instrumentation reports the move of a
// subscription's empty optional error into the result as possibly
// uninitialised; it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "core/ibkr/tws/client_core.h"

#include "core/ibkr/tws/wire.h"
#include "core/util/thread_name.h"

namespace corvane::tws {

using detail::Route;

// --- connection and reader ------------------------------------------------

Status TwsClient::Core::connect(std::string_view address, int client_id) {
  if (auto opened = connection_.open(address, options_.handshake_timeout); !opened) {
    return opened;
  }
  client_id_ = client_id;
  auto shaken =
      connection_.handshake(client_id, options_.handshake_timeout, options_.max_handshake_bytes);
  if (!shaken) {
    close(shaken.error());
    return std::unexpected(shaken.error());
  }
  server_version_ = shaken->server_version;
  connection_time_ = shaken->connection_time;
  raise_next_order_id(shaken->next_order_id);
  connected_ = true;
  start_reader(std::move(shaken->early_frames));
  return {};
}

void TwsClient::Core::start_reader(std::vector<std::string> early_frames) {
  // Frames that came with the handshake (ids, accounts, notices, the start
  // of an open-order download) are applied before connect returns, so they
  // cannot be taken for the answer to a request made right after.
  for (auto& frame : early_frames) {
    auto decoded = decode_message(frame);
    if (decoded.message) {
      dispatch(std::move(*decoded.message));
    }
  }
  while (auto frame = connection_.buffered_frame()) {
    auto decoded = decode_message(*frame);
    if (decoded.message) {
      dispatch(std::move(*decoded.message));
    }
  }
  std::lock_guard lock(reader_mutex_);
  // The thread keeps the core alive: a callback on it may release the last
  // handle, and the loop still runs until the closed socket ends it.
  reader_ = start_named_thread("tws-reader", [self = shared_from_this()] { self->reader_loop(); });
  reader_id_ = reader_.get_id();
}

void TwsClient::Core::reader_loop() {
  for (;;) {
    auto frame = connection_.read_frame();
    if (!frame) {
      close(frame.error());
      return;
    }
    auto decoded = decode_message(*frame);
    if (decoded.message) {
      dispatch(std::move(*decoded.message));
    } else {
      // The length prefix keeps the stream aligned; only this frame is lost.
      notice(ErrorNotice{
          -1,
          0,
          "undecodable message " + std::to_string(decoded.msg_id) + ": " + decoded.error,
          {}});
    }
  }
}

void TwsClient::Core::close(std::optional<BrokerError> error) {
  connected_ = false;
  if (router_.close(error, error ? error->message() : std::string(kClientReleased))) {
    // Wakes the reader's blocking read and any blocked writer; the
    // descriptor stays open until the reader has been joined.
    connection_.shutdown();
  }
  // The reader itself only fails the requests; whoever releases the client joins it.
  {
    std::lock_guard lock(reader_mutex_);
    if (reader_id_ == std::this_thread::get_id()) {
      return;
    }
  }
  std::lock_guard joining(join_mutex_);
  std::thread reader;
  {
    std::lock_guard lock(reader_mutex_);
    reader = std::move(reader_);
  }
  if (reader.joinable()) {
    reader.join();
  }
  connection_.close();
}

Status TwsClient::Core::send(const std::string& bytes) {
  bool was_open = true;
  auto sent = connection_.write(
      bytes,
      [&] {
        auto open = check_open();
        was_open = open.has_value();
        return open;
      },
      options_.write_timeout);
  if (!sent && was_open) {
    // A gateway that stops reading, or a frame cut short, leaves nothing to
    // talk to: every request fails now rather than hanging.
    close(sent.error());
  }
  return sent;
}

void TwsClient::Core::dispatch(IncomingMessage message) {
  if (auto* id = std::get_if<NextValidId>(&message)) {
    raise_next_order_id(id->order_id);
    return;
  }
  if (auto* order = std::get_if<OpenOrder>(&message)) {
    note_order_id(order->order_id);
  } else if (auto* status = std::get_if<OrderStatus>(&message)) {
    note_order_id(status->order_id);
  }
  auto outcome = router_.dispatch(message);
  if (outcome.unclaimed_notice) {
    notice(*outcome.unclaimed_notice);
  }
  // A finished request's cancel goes out before its consumer sees the end,
  // so the consumer's next request follows it.
  for (auto& done : outcome.completed) {
    if (!done.cancel.empty()) {
      (void)send(done.cancel);
    }
    done.route = Route{};
  }
}

Result<Subscription<OrderUpdate>> TwsClient::Core::order_stream() {
  auto [sink, receiver] = detail::open_stream<OrderUpdate>();
  auto token = router_.add_order_stream(std::move(sink));
  if (!token) {
    return std::unexpected(token.error());
  }
  std::weak_ptr<Core> weak = weak_from_this();
  return Subscription<OrderUpdate>(std::move(receiver), [weak, token = *token] {
    if (auto core = weak.lock()) {
      core->router_.remove_order_stream(token);
    }
  });
}

Result<Subscription<CancelResponse>> TwsClient::Core::cancel(int order_id,
                                                             const std::string& request) {
  return by_order_id<CancelResponse>(
      order_id, request,
      [this](int id, auto sink) { return router_.add_cancel(id, std::move(sink)); },
      [](detail::Router& router, int id, const std::shared_ptr<detail::SinkBase>& sink) {
        router.remove_cancel(id, sink);
      });
}

Result<Subscription<WhatIfResponse>> TwsClient::Core::what_if(int order_id,
                                                              const std::string& request) {
  return by_order_id<WhatIfResponse>(
      order_id, request,
      [this](int id, auto sink) { return router_.add_what_if(id, std::move(sink)); },
      [](detail::Router& router, int id, const std::shared_ptr<detail::SinkBase>& sink) {
        router.remove_what_if(id, sink);
      });
}

}  // namespace corvane::tws
