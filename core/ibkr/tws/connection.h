#pragma once

// The socket side of a TWS API connection: connect with deadlines, the
// version handshake, framed reads for the reader thread and serialised
// writes from any thread. Knows nothing of requests or routing.
//
// Thread safety: `open` and `handshake` run on the connecting thread before
// any other use; afterwards one reader thread calls `read_frame`, any thread
// may call `write` and `shutdown`, and `close` runs once the reader is gone.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/error.h"

namespace corvane::tws {

inline constexpr const char* kConnectionClosed = "TWS/Gateway closed the connection";

// What the server told during the handshake.
struct Handshake {
  int server_version = 0;
  std::string connection_time;
  int next_order_id = 0;
  std::vector<std::string> accounts;
  // Every frame after the version reply, in order, to be applied before the
  // first request (ids, accounts, notices, an open-order download).
  std::vector<std::string> early_frames;
};

// True when `error` is a failed handshake after which the server, before
// closing, sent the error notice `code`.
bool handshake_refused_with(const BrokerError& error, int code);

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects to "host:port" ("[v6addr]:port" for IPv6 literals), trying
  // every resolved address in order; the name lookup and each address get
  // `timeout`.
  [[nodiscard]] Status open(std::string_view address, std::chrono::milliseconds timeout);
  // Hello with versions 100..176, a reply of exactly 176, START_API with
  // `client_id`, then frames until the first next-valid-id and a non-empty
  // managed-accounts message; all within `timeout`. The frames kept for
  // later (`early_frames`, and those skipped before the version reply) may
  // total `max_bytes`; a server that sends more fails the handshake.
  [[nodiscard]] Result<Handshake> handshake(int client_id, std::chrono::milliseconds timeout,
                                            std::size_t max_bytes = 8u << 20);

  // The next whole frame payload, blocking; an error once the stream ended
  // or broke. Reader thread only.
  [[nodiscard]] Result<std::string> read_frame();
  // A frame already buffered, without reading. Reader thread only.
  std::optional<std::string> buffered_frame();

  // Writes `bytes` whole within `timeout`. Writers are serialised;
  // `still_open` runs under the write lock first and its failure is the
  // result. After any other failure part of the frame may have gone out, so
  // the connection is no longer usable.
  [[nodiscard]] Status write(const std::string& bytes, const std::function<Status()>& still_open,
                             std::chrono::milliseconds timeout);

  // Wakes a blocked read and any writer blocked on a full socket; takes no
  // lock a writer could hold. The descriptor stays open.
  void shutdown();
  // Closes the descriptor, after the reader has been joined.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::tws
