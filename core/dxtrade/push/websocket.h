#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/model/error.h"

namespace corvane::dxtrade::push {

// One message read from the push socket, or why there was none.
struct WsMessage {
  enum class Kind {
    Text,
    Binary,
    Close,     // the server sent a Close frame (also when answering it failed)
    TimedOut,  // nothing arrived within the read time-out; the socket is fine
    Error,     // any other failure; `data` holds its text
  };
  Kind kind = Kind::Error;
  std::string data;
};

// "{ws(s) base}/client/connector?X-Atmosphere-tracking-id={id}&..." for a base
// URL whose "https://" / "http://" become "wss://" / "ws://".
std::string socket_url(std::string_view base_url, std::string_view tracking_id);

// The authority of a URL: the text after "://" up to the next "/"; without
// "://", the text up to the first "/".
std::string authority_of(std::string_view url);

// The platform's Atmosphere WebSocket. Owned by one thread at a time; it
// moves from the connecting thread to the push-stream thread. Pings are
// answered with pongs inside `read`.
//
// Reads with a time-out keep the underlying read pending when the time runs
// out, so no data is lost: the next `read` continues where it left off.
class PushSocket {
 public:
  // Resolves the host and connects within 30 s each (TLS for "https" bases,
  // verified against the system store or a
  // bundle named by CURL_CA_BUNDLE / SSL_CERT_FILE) and performs the opening
  // handshake with the browser's headers and the given Cookie text.
  [[nodiscard]] static Result<PushSocket> open(std::string_view base_url,
                                               std::string_view cookie_header);

  PushSocket(PushSocket&&) noexcept;
  PushSocket& operator=(PushSocket&&) noexcept;
  ~PushSocket();

  void set_read_timeout(std::chrono::milliseconds timeout);
  // How long a message that has begun may go without progress before `read`
  // reports an error and drops the connection (60 s unless set; for tests).
  // A connection with no message under way may stay quiet for ever.
  void set_stall_limit(std::chrono::milliseconds limit);
  // Blocks for at most the read time-out.
  WsMessage read();
  [[nodiscard]] Status send_text(std::string_view text);
  // Sends a close frame without a status code (its outcome ignored) and
  // drops the connection.
  void close();

  struct Impl;  // the connection behind it, TLS or plain

 private:
  explicit PushSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::dxtrade::push
