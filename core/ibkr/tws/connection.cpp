/*
 * Opens a TCP socket to TWS/Gateway, takes it through the version handshake and then reads frames
 * and writes bytes on it. Connecting, the handshake and writes are asynchronous operations that
 * run_until drives on the calling thread, which gives each a deadline; read_frame blocks on the
 * socket itself and has none. Received bytes collect in one FrameBuffer shared by the handshake
 * and read_frame, so frames that arrive behind the last handshake message are still there for the
 * reader. Call open first, then handshake, then reads and writes; at the end shutdown releases
 * blocked threads before close takes the write lock.
 */
#include "core/ibkr/tws/connection.h"

#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "core/ibkr/tws/decoder.h"
#include "core/ibkr/tws/encoder.h"
#include "core/ibkr/tws/wire.h"
#include "core/util/resolve.h"

namespace corvane::tws {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Also the text handshake_refused_with searches for, so building the error and recognising it must
// go on sharing this constant.
const char* const kClosedDuringHandshake =
    "TWS/Gateway closed the connection during the handshake (connection reset; duplicate "
    "client id, address not allowed, or API connections not enabled)";

// With an empty message this is the prefix for a code, "TWS error 50: "; the colon keeps code 50
// from matching a notice with code 502.
std::string handshake_rejection(int code, std::string_view message) {
  return "TWS error " + std::to_string(code) + ": " + std::string(message);
}

// Splits "host:port" / "[v6]:port".
std::optional<std::pair<std::string, std::string>> split_address(std::string_view address) {
  // The last colon separates the port, so "[::1]:7497" gives host "[::1]", stripped below to
  // "::1", and port "7497".
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == address.size()) {
    return std::nullopt;
  }
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::make_pair(std::string(host), std::string(address.substr(colon + 1)));
}

// Runs one asynchronous operation on `io` until it completes or `deadline`
// passes; on time-out `cancel` stops the operation and `timed_out` is reported.
template <typename Start, typename Cancel>
boost::system::error_code run_until(asio::io_context& io, Clock::time_point deadline, Start start,
                                    Cancel cancel) {
  // The completion handler writes here by reference, so this function must not return while the
  // operation is still pending.
  std::optional<boost::system::error_code> result;
  start([&](const boost::system::error_code& ec, auto&&...) { result = ec; });
  // An io_context that ran out of work in an earlier operation stays stopped, and would return 0
  // at once without this restart.
  io.restart();
  while (!result) {
    // Zero means either that the deadline passed or that the context stopped for lack of work; the
    // clock check below tells them apart.
    if (io.run_one_until(deadline) == 0 && !result) {
      if (Clock::now() >= deadline) {
        // The cancelled operation still calls its handler, which refers to locals here and to the
        // caller's buffers. Running the context dry lets that happen before those go out of scope.
        cancel();
        io.restart();
        io.run();
        return asio::error::timed_out;
      }
      io.restart();
    }
  }
  return *result;
}

// For socket operations: cancelling makes the pending one complete with an error, which ends the
// drain after a time-out.
template <typename Start>
boost::system::error_code run_until(asio::io_context& io, tcp::socket& socket,
                                    Clock::time_point deadline, Start start) {
  return run_until(io, deadline, start, [&socket] {
    boost::system::error_code ignored;
    socket.cancel(ignored);
  });
}

// The addresses of `host`, within `timeout`.
Result<std::vector<tcp::endpoint>> resolve(const std::string& host, const std::string& port,
                                           std::chrono::milliseconds timeout) {
  auto resolved = resolve_within(host, port, timeout);
  if (!resolved) {
    if (resolved.error().timed_out)
      return std::unexpected(BrokerError::connection("timed out resolving '" + host + "'"));
    return std::unexpected(BrokerError::connection(resolved.error().message));
  }
  std::vector<tcp::endpoint> endpoints;
  for (const auto& address : *resolved)
    endpoints.emplace_back(asio::ip::make_address(address.ip), address.port);
  return endpoints;
}

}  // namespace

struct Connection::Impl {
  // Declared before the socket, which is built on it and must be destroyed first.
  asio::io_context io;
  tcp::socket socket{io};
  std::mutex write_mutex;
  FrameBuffer frames;  // reader side only
};

Connection::Connection() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr can only delete Impl where the type is complete.
Connection::~Connection() = default;

Status Connection::open(std::string_view address, std::chrono::milliseconds timeout) {
  auto parts = split_address(address);
  if (!parts) {
    return std::unexpected(
        BrokerError::io("invalid address '" + std::string(address) + "' (expected host:port)"));
  }
  auto& socket = impl_->socket;
  auto endpoints = resolve(parts->first, parts->second, timeout);
  if (!endpoints) {
    return std::unexpected(endpoints.error());
  }
  // Reported as it stands when the lookup yields no address at all.
  boost::system::error_code last = asio::error::host_not_found;
  for (const auto& entry : *endpoints) {
    boost::system::error_code ignored;
    // Drops the failed attempt's descriptor; async_connect then opens a new one for the next
    // address's protocol, so an IPv4 address can follow an IPv6 one.
    socket.close(ignored);
    // A fresh deadline per address: with a 5 s timeout, three dead addresses can take 15 s on top
    // of the lookup.
    auto deadline = Clock::now() + timeout;
    last = run_until(impl_->io, socket, deadline,
                     [&](auto handler) { socket.async_connect(entry, handler); });
    if (!last) {
      socket.set_option(tcp::no_delay(true), ignored);
      return {};
    }
  }
  boost::system::error_code ignored;
  socket.close(ignored);
  return std::unexpected(BrokerError::io(last.message()));
}

Result<Handshake> Connection::handshake(int client_id, std::chrono::milliseconds timeout,
                                        std::size_t max_bytes) {
  auto& io = impl_->io;
  auto& socket = impl_->socket;
  auto& frames = impl_->frames;
  // One deadline covers every read and write below, so a server that trickles frames cannot extend
  // it.
  auto deadline = Clock::now() + timeout;
  std::array<char, 8192> chunk{};
  std::string rejection;  // text of a notice seen before the server closed
  Handshake result;

  auto write_all = [&](const std::string& bytes) {
    return run_until(io, socket, deadline, [&](auto handler) {
      asio::async_write(socket, asio::buffer(bytes), handler);
    });
  };
  auto closed_error = [&](const boost::system::error_code& ec) {
    // Any other failure counts as the server closing, and carries the last rejection notice if
    // there was one.
    if (ec == asio::error::timed_out) {
      return BrokerError::io("timed out waiting for the TWS/Gateway handshake");
    }
    std::string text = kClosedDuringHandshake;
    if (!rejection.empty()) {
      text += ": " + rejection;
    }
    return BrokerError::io(text);
  };
  // Everything received counts, kept or not: a server that floods the
  // handshake with notices is refused before it costs more than `max_bytes`.
  std::size_t received = 0;
  // Reads until one more frame is buffered.
  auto next_frame = [&]() -> Result<std::string> {
    for (;;) {
      // One read can bring several frames, so the buffer is emptied before the socket is read
      // again.
      if (auto frame = frames.next()) {
        received += frame->size();
        if (received > max_bytes) {
          return std::unexpected(BrokerError::io("TWS/Gateway sent more than " +
                                                 std::to_string(max_bytes) +
                                                 " bytes during the handshake"));
        }
        return std::move(*frame);
      }
      if (frames.broken()) {
        return std::unexpected(BrokerError::io("bad message length from TWS/Gateway"));
      }
      std::size_t got = 0;
      auto ec = run_until(io, socket, deadline, [&](auto handler) {
        socket.async_read_some(asio::buffer(chunk),
                               [&got, handler](const boost::system::error_code& e, std::size_t n) {
                                 // Stored before the handler sets the result that ends run_until,
                                 // which passes on only the error code.
                                 got = n;
                                 handler(e);
                               });
      });
      if (ec) {
        return std::unexpected(closed_error(ec));
      }
      frames.append(std::string_view(chunk.data(), got));
    }
  };

  if (auto ec = write_all(encode_hello())) {
    return std::unexpected(closed_error(ec));
  }
  // Frames other than the two-field version reply can precede it.
  for (;;) {
    auto frame = next_frame();
    if (!frame) {
      return std::unexpected(frame.error());
    }
    // Frames that do not parse as the reply are dropped here, though next_frame has already
    // counted them towards max_bytes.
    if (auto hello = decode_server_hello(*frame)) {
      result.server_version = hello->server_version;
      result.connection_time = hello->connection_time;
      break;
    }
  }
  if (result.server_version != kServerVersion) {
    return std::unexpected(BrokerError::io("unsupported server version " +
                                           std::to_string(result.server_version) + " (" +
                                           std::to_string(kServerVersion) + " required)"));
  }
  if (auto ec = write_all(encode_start_api(client_id))) {
    return std::unexpected(closed_error(ec));
  }
  // Ready once the first order id and the accounts are known; a rejected
  // client id shows as the server closing the socket here.
  bool have_id = false;
  bool have_accounts = false;
  // The two messages may come in either order.
  while (!have_id || !have_accounts) {
    auto frame = next_frame();
    if (!frame) {
      return std::unexpected(frame.error());
    }
    auto decoded = decode_message(*frame);
    if (decoded.message) {
      if (auto* id = std::get_if<NextValidId>(&*decoded.message)) {
        have_id = true;
        // Keeps the highest id: 5 followed by 3 leaves 5.
        result.next_order_id = std::max(result.next_order_id, id->order_id);
      } else if (auto* accounts = std::get_if<ManagedAccounts>(&*decoded.message)) {
        // The latest list decides, so an empty one puts the wait back on.
        have_accounts = !accounts->accounts.empty();
        result.accounts = accounts->accounts;
      } else if (auto* e = std::get_if<ErrorNotice>(&*decoded.message)) {
        // Only remembered, not returned: the handshake fails only if the server then closes, and a
        // later rejection replaces this one.
        if (!is_informational(e->code)) {
          rejection = handshake_rejection(e->code, e->message);
        }
      }
    }
    // Frames that failed to decode are kept too. The move comes last because decoding reads the
    // frame.
    result.early_frames.push_back(std::move(*frame));
  }
  return result;
}

// Matches on the message text, so a time-out never qualifies, even if a rejection notice came
// first.
bool handshake_refused_with(const BrokerError& error, int code) {
  return error.message().find(kClosedDuringHandshake + std::string(": ") +
                              handshake_rejection(code, "")) != std::string::npos;
}

std::optional<std::string> Connection::buffered_frame() { return impl_->frames.next(); }

Result<std::string> Connection::read_frame() {
  for (;;) {
    // Returns frames left over from the handshake before touching the socket.
    if (auto frame = impl_->frames.next()) {
      return std::move(*frame);
    }
    if (impl_->frames.broken()) {
      return std::unexpected(BrokerError::io("bad message length from TWS/Gateway"));
    }
    // Not zeroed: read_some fills what it reports, and zeroing 64 KiB for
    // every frame taken was the reader's largest cost under a busy feed.
    std::array<char, 65536> chunk;
    boost::system::error_code ec;
    std::size_t n = impl_->socket.read_some(asio::buffer(chunk), ec);
    if (ec) {
      // An orderly end gives the bare text; other errors append their reason.
      return std::unexpected(BrokerError::io(
          ec == asio::error::eof ? std::string(kConnectionClosed)
                                 : std::string(kConnectionClosed) + ": " + ec.message()));
    }
    impl_->frames.append(std::string_view(chunk.data(), n));
  }
}

Status Connection::write(const std::string& bytes, const std::function<Status()>& still_open,
                         std::chrono::milliseconds timeout) {
  std::lock_guard lock(impl_->write_mutex);
  // Checked after the wait for the lock, since the connection may have closed meanwhile. The
  // timeout also starts only now, so time spent queueing is not counted.
  if (auto open = still_open(); !open) {
    return open;
  }
  // Writers are serialised by the lock, so only one thread runs the
  // io_context at a time; the reader's blocking reads do not use it.
  auto ec = run_until(impl_->io, impl_->socket, Clock::now() + timeout, [&](auto handler) {
    // The buffer only refers to the bytes; they stay valid because run_until returns after the
    // handler has run.
    asio::async_write(impl_->socket, asio::buffer(bytes), handler);
  });
  if (ec == asio::error::timed_out) {
    return std::unexpected(BrokerError::io("timed out sending to TWS/Gateway"));
  }
  if (ec) {
    return std::unexpected(BrokerError::io("failed to send to TWS/Gateway: " + ec.message()));
  }
  return {};
}

void Connection::shutdown() {
  boost::system::error_code ignored;
  // Errors are ignored, as the socket may already be disconnected.
  impl_->socket.shutdown(tcp::socket::shutdown_both, ignored);
}

void Connection::close() {
  // Waits for a write in progress, so the descriptor is not closed under it; without a prior
  // shutdown that can last as long as the write's timeout.
  std::lock_guard lock(impl_->write_mutex);
  boost::system::error_code ignored;
  impl_->socket.close(ignored);
}

}  // namespace corvane::tws
