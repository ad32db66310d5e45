/*
 * Opens the push WebSocket and gives it blocking calls with deadlines. PushSocket::open builds the
 * URL, resolves the host, connects, adds TLS for wss, sends a reshaped upgrade request and wraps
 * the stream in a Connection, one template for plain and TLS behind PushSocket::Impl. Each
 * Connection owns its io_context, whose handlers run only while a method drives it on the calling
 * thread, so nothing advances between calls. A read that times out stays pending, and its result
 * waits in the object for a later read().
 */
#include "core/dxtrade/push/websocket.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/config/ca_bundle.h"
#include "core/util/resolve.h"

namespace corvane::dxtrade::push {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Applied twice in open: once to name resolution, then afresh to the connect, TLS and upgrade
// steps together, so opening can take about a minute.
constexpr auto kConnectTimeout = std::chrono::seconds(30);
constexpr auto kWriteTimeout = std::chrono::seconds(15);
constexpr auto kCloseTimeout = std::chrono::seconds(2);
// A message that has begun to arrive and then makes no progress for this
// long means the peer (or the path to it) is gone, however quiet it looks.
constexpr auto kDefaultStallLimit = std::chrono::seconds(60);

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

struct Endpoint {
  bool tls = false;
  std::string host;  // without brackets for IPv6 literals
  std::string port;
  std::string authority;  // as it goes into the Host header
  std::string target;     // path and query
};

// Splits at the first slash: after the scheme, h:8443/a?b gives authority h:8443, host h, port
// 8443 and target /a?b. An empty port falls back to the scheme's default.
Result<Endpoint> parse_socket_url(const std::string& url) {
  Endpoint e;
  std::string_view rest = url;
  if (rest.starts_with("wss://")) {
    e.tls = true;
    rest.remove_prefix(6);
  } else if (rest.starts_with("ws://")) {
    rest.remove_prefix(5);
  } else {
    return std::unexpected(BrokerError::websocket(
        fmt::format("Failed to build WS request: unsupported URL scheme in {}", url)));
  }
  auto slash = rest.find('/');
  e.authority = std::string(rest.substr(0, slash));
  e.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (e.authority.empty()) {
    return std::unexpected(
        BrokerError::websocket(fmt::format("Failed to build WS request: no host in {}", url)));
  }
  std::string_view auth = e.authority;
  if (auto at = auth.rfind('@'); at != std::string_view::npos)
    auth.remove_prefix(at + 1);
  std::string_view host = auth, port;
  // Brackets are checked before colons because an IPv6 literal contains colons itself; the
  // last-colon rule below could cut it inside the address.
  if (auth.starts_with('[')) {
    auto close = auth.find(']');
    if (close == std::string_view::npos) {
      return std::unexpected(BrokerError::websocket(
          fmt::format("Failed to build WS request: invalid host in {}", url)));
    }
    host = auth.substr(1, close - 1);
    if (close + 1 < auth.size() && auth[close + 1] == ':')
      port = auth.substr(close + 2);
  } else if (auto colon = auth.rfind(':'); colon != std::string_view::npos) {
    host = auth.substr(0, colon);
    port = auth.substr(colon + 1);
  }
  e.host = std::string(host);
  e.port = port.empty() ? (e.tls ? "443" : "80") : std::string(port);
  return e;
}

// Beast writes its own upgrade request; the browser's has exactly these
// fields in this order and no User-Agent.
void shape_request(websocket::request_type& req, const std::string& host, const std::string& cookie,
                   const std::string& origin) {
  // Copied before clear() wipes the fields. Beast checks the server's accept value against the key
  // it generated, so any other key would fail the handshake.
  std::string key(req[beast::http::field::sec_websocket_key]);
  req.clear();
  req.insert(beast::http::field::host, host);
  req.insert(beast::http::field::cookie, cookie);
  req.insert(beast::http::field::origin, origin);
  req.insert(beast::http::field::connection, "Upgrade");
  req.insert(beast::http::field::upgrade, "websocket");
  req.insert(beast::http::field::sec_websocket_version, "13");
  req.insert(beast::http::field::sec_websocket_key, key);
}

}  // namespace

// Swaps the HTTP scheme for its WebSocket twin; other schemes pass through and are refused by
// parse_socket_url. The path is joined directly, so base_url should not end in a slash.
std::string socket_url(std::string_view base_url, std::string_view tracking_id) {
  std::string base =
      replace_all(replace_all(std::string(base_url), "https://", "wss://"), "http://", "ws://");
  return fmt::format(
      "{}/client/connector?X-Atmosphere-tracking-id={}&X-Atmosphere-Framework=2.3.2-javascript"
      "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
      "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
      "&sessionState=dx-new&guest-mode=false",
      base, tracking_id);
}

// Keeps an explicit port, as the Host header needs. Text without a scheme is read from its start.
std::string authority_of(std::string_view url) {
  auto scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  return std::string(rest.substr(0, rest.find('/')));
}

// ---------------------------------------------------------------------------

struct PushSocket::Impl {
  virtual ~Impl() = default;
  virtual void set_read_timeout(std::chrono::milliseconds timeout) = 0;
  virtual void set_stall_limit(std::chrono::milliseconds limit) = 0;
  virtual WsMessage read() = 0;
  virtual Status send_text(std::string_view text) = 0;
  virtual void close() = 0;
};

namespace {

// One connection over either stream type. Every operation is asynchronous on
// the connection's own io_context and driven here with a deadline, so a read
// that runs out of time simply stays pending.
template <typename Ws>
class Connection final : public PushSocket::Impl {
 public:
  // ioc_ is taken over first, since ws_ is built on that context. The callback captures this, so a
  // Connection must stay at one address; open keeps it behind a unique_ptr.
  template <typename... Args>
  explicit Connection(std::unique_ptr<net::io_context> ioc, Args&&... args)
      : ioc_(std::move(ioc)), ws_(std::forward<Args>(args)...) {
    // The read that receives a Close frame also sends the reply and shuts
    // the socket; against a server that has already hung up, that part
    // fails and the read reports its error instead. The Close is noted here,
    // as it arrives, so it is still the outcome.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close)
        close_received_ = true;
    });
  }

  Ws& ws() { return ws_; }
  net::io_context& ioc() { return *ioc_; }

  void set_read_timeout(std::chrono::milliseconds timeout) override { read_timeout_ = timeout; }

  void set_stall_limit(std::chrono::milliseconds limit) override { stall_limit_ = limit; }

  // Reads a message piece by piece, so a message that starts and then stops
  // is told apart from a connection that is merely quiet.
  WsMessage read() override {
    if (closed_)
      return {WsMessage::Kind::Error, "socket is closed"};
    // One deadline covers the whole call, not each piece. A long message may therefore return
    // TimedOut midway; its pieces stay in buffer_ and the next call carries on.
    const auto deadline = Clock::now() + read_timeout_;
    while (true) {
      // Beast allows one outstanding read per stream. One may be left from a timed-out call, or
      // may have finished while send_text drove the context; that result must be used before
      // another starts.
      if (!read_pending_ && !read_result_)
        start_read();
      if (!run_until([this] { return read_result_.has_value(); }, deadline)) {
        // Stalling is tested only when a call times out. With the defaults and back-to-back calls,
        // a last piece 10 s into the first call gives TimedOut at 15, 30, 45 and 60 s, then an
        // Error at 75 s, 65 s after that piece.
        if (in_message_ && Clock::now() - last_progress_ >= stall_limit_) {
          abandon();
          return {
              WsMessage::Kind::Error,
              fmt::format("a message stopped arriving for {} s",
                          std::chrono::duration_cast<std::chrono::seconds>(stall_limit_).count())};
        }
        return {WsMessage::Kind::TimedOut, {}};
      }
      beast::error_code ec = *read_result_;
      read_result_.reset();
      if (ec == websocket::error::closed || close_received_) {
        // Makes later reads and sends fail at once and close() a no-op.
        closed_ = true;
        return {WsMessage::Kind::Close, {}};
      }
      if (ec)
        return {WsMessage::Kind::Error, ec.message()};
      if (!ws_.is_message_done()) {
        in_message_ = true;
        last_progress_ = Clock::now();
        continue;
      }
      in_message_ = false;
      WsMessage message{ws_.got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary,
                        beast::buffers_to_string(buffer_.data())};
      // Reads append to buffer_, so leftover bytes would become the start of the next message.
      buffer_.consume(buffer_.size());
      return message;
    }
  }

  Status send_text(std::string_view text) override {
    if (closed_)
      return std::unexpected(BrokerError::websocket("socket is closed"));
    std::optional<beast::error_code> done;
    ws_.text(true);
    ws_.async_write(net::buffer(text.data(), text.size()),
                    [&done](beast::error_code ec, std::size_t) { done = ec; });
    if (!run_until([&] { return done.has_value(); }, Clock::now() + kWriteTimeout)) {
      // A write that cannot finish leaves the stream unusable; drop it.
      abandon();
      // The handler writes to done on this stack frame and the write uses the caller's text, so
      // the cancelled write is given time to finish before returning.
      run_until([&] { return done.has_value(); }, Clock::now() + kCloseTimeout);
      return std::unexpected(BrokerError::websocket("write timed out"));
    }
    if (*done)
      return std::unexpected(BrokerError::websocket(done->message()));
    return {};
  }

  void close() override {
    if (closed_)
      return;
    closed_ = true;
    std::optional<beast::error_code> done;
    ws_.async_close(websocket::close_reason(websocket::close_code::none),
                    [&done](beast::error_code ec) { done = ec; });
    if (!run_until([&] { return done.has_value(); }, Clock::now() + kCloseTimeout))
      abandon();
    // Handlers still queued refer to this object; let them finish.
    run_until([&] { return done.has_value(); }, Clock::now() + kCloseTimeout);
    // A read left over from a timed-out call captures this object, so it is drained too. The three
    // waits are separate, which allows about 6 s in the worst case.
    if (read_pending_)
      run_until([this] { return !read_pending_; }, Clock::now() + kCloseTimeout);
  }

  ~Connection() override {
    // Closing the socket cancels what is outstanding, and poll runs the cancelled handlers without
    // blocking while the members they write to still exist. A stopped context would run nothing,
    // hence the restart.
    if (read_pending_ || !closed_) {
      abandon();
      ioc_->restart();
      ioc_->poll();
    }
  }

 private:
  void start_read() {
    read_pending_ = true;
    ws_.async_read_some(buffer_, kReadChunk, [this](beast::error_code ec, std::size_t) {
      read_pending_ = false;
      read_result_ = ec;
    });
  }

  static constexpr std::size_t kReadChunk = 64 * 1024;

  // Drops the TCP connection with no WebSocket or TLS goodbye. Outstanding operations are
  // cancelled, but their handlers still need the context to run. Errors do not matter, as the
  // socket may already be down.
  void abandon() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // Runs handlers one at a time until done() holds. The condition is tested before the deadline,
  // so a result already there counts even when time is up.
  template <typename Done>
  bool run_until(Done done, Clock::time_point deadline) {
    while (!done()) {
      if (Clock::now() >= deadline)
        return false;
      // The context stops whenever it runs out of work, and then runs nothing until restarted.
      if (ioc_->stopped())
        ioc_->restart();
      ioc_->run_one_until(deadline);
    }
    return true;
  }

  // Declared before ws_ so that it is destroyed after it: the stream must not outlive its context.
  std::unique_ptr<net::io_context> ioc_;
  Ws ws_;
  beast::flat_buffer buffer_;
  std::chrono::milliseconds read_timeout_{15000};
  std::chrono::milliseconds stall_limit_{kDefaultStallLimit};
  bool in_message_ = false;
  Clock::time_point last_progress_{};
  bool read_pending_ = false;
  bool closed_ = false;
  bool close_received_ = false;
  std::optional<beast::error_code> read_result_;
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Runs one setup step to completion. It has no deadline of its own and relies on the timer set by
// expires_after. If the handler never ran, the step counts as aborted.
template <typename Op>
beast::error_code run_op(net::io_context& ioc, Op op) {
  std::optional<beast::error_code> result;
  op([&result](beast::error_code ec, auto&&...) { result = ec; });
  ioc.restart();
  ioc.run();
  return result.value_or(net::error::operation_aborted);
}

// The addresses of `host` within `limit`, as endpoints to connect to.
Result<std::vector<tcp::endpoint>> resolve_endpoints(const std::string& host,
                                                     const std::string& port,
                                                     std::chrono::seconds limit) {
  auto resolved = corvane::resolve_within(host, port, limit);
  if (!resolved) {
    if (resolved.error().timed_out) {
      return std::unexpected(BrokerError::connection(
          fmt::format("resolving {} took longer than {} s", host, limit.count())));
    }
    return std::unexpected(BrokerError::connection(
        fmt::format("cannot resolve {}: {}", host, resolved.error().message)));
  }
  std::vector<tcp::endpoint> endpoints;
  for (const auto& address : *resolved)
    endpoints.emplace_back(net::ip::make_address(address.ip), address.port);
  return endpoints;
}

// The TCP connection to the push endpoint could not be made: what the
// trader checks is the network, not the platform's answer.
BrokerError link_failed(const Endpoint& endpoint, const beast::error_code& ec) {
  return BrokerError::connection(
      fmt::format("cannot connect to {}: {}", endpoint.authority, ec.message()));
}

}  // namespace

PushSocket::PushSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because unique_ptr needs the complete Impl to destroy it.
PushSocket::PushSocket(PushSocket&&) noexcept = default;
PushSocket& PushSocket::operator=(PushSocket&&) noexcept = default;
PushSocket::~PushSocket() = default;

// These forwarders use impl_ unchecked, so a moved-from PushSocket may only be assigned to or
// destroyed.
void PushSocket::set_read_timeout(std::chrono::milliseconds timeout) {
  impl_->set_read_timeout(timeout);
}
void PushSocket::set_stall_limit(std::chrono::milliseconds limit) { impl_->set_stall_limit(limit); }
WsMessage PushSocket::read() { return impl_->read(); }
Status PushSocket::send_text(std::string_view text) { return impl_->send_text(text); }
void PushSocket::close() { impl_->close(); }

// Resolve, TCP and TLS handshake failures come back as connection errors; URL, CA bundle, server
// name and upgrade failures as websocket errors.
Result<PushSocket> PushSocket::open(std::string_view base_url, std::string_view cookie_header) {
  const std::string url = socket_url(base_url, "0");
  auto endpoint = parse_socket_url(url);
  if (!endpoint)
    return std::unexpected(endpoint.error());
  const std::string host_header = authority_of(base_url);
  const std::string cookie(cookie_header);
  const std::string origin(base_url);

  auto resolved = resolve_endpoints(endpoint->host, endpoint->port, kConnectTimeout);
  if (!resolved)
    return std::unexpected(resolved.error());
  const std::vector<tcp::endpoint>& addresses = *resolved;
  auto ioc = std::make_unique<net::io_context>(1);
  beast::error_code ec;

  // The decorator stays in the stream after open returns, so it holds copies of the strings. It
  // must be set before async_handshake, which builds the request.
  auto decorate = [&](auto& ws) {
    ws.set_option(websocket::stream_base::decorator(
        [host_header, cookie, origin](websocket::request_type& req) {
          shape_request(req, host_header, cookie, origin);
        }));
  };

  if (!endpoint->tls) {
    net::io_context& io = *ioc;
    auto conn = std::make_unique<Connection<PlainWs>>(std::move(ioc), io);
    PlainWs& ws = conn->ws();
    beast::get_lowest_layer(ws).expires_after(kConnectTimeout);
    ec = run_op(io, [&](auto handler) {
      beast::get_lowest_layer(ws).async_connect(addresses, std::move(handler));
    });
    if (ec)
      return std::unexpected(link_failed(*endpoint, ec));
    decorate(ws);
    ec = run_op(io, [&](auto handler) {
      ws.async_handshake(host_header, endpoint->target, std::move(handler));
    });
    if (ec)
      return std::unexpected(BrokerError::websocket(ec.message()));
    // Lifts the setup deadline, which would otherwise cut off reads on the live socket. From here
    // run_until sets the limits.
    beast::get_lowest_layer(ws).expires_never();
    return PushSocket(std::move(conn));
  }

  ssl::context tls(ssl::context::tls_client);
  tls.set_default_verify_paths(ec);
  if (auto bundle = custom_ca_bundle()) {
    // Adds to the default roots requested above rather than replacing them.
    tls.load_verify_file(*bundle, ec);
    if (ec) {
      return std::unexpected(BrokerError::websocket(
          fmt::format("cannot load CA bundle {}: {}", *bundle, ec.message())));
    }
  }
  tls.set_verify_mode(ssl::verify_peer);
  net::io_context& io = *ioc;
  auto conn = std::make_unique<Connection<TlsWs>>(std::move(ioc), io, tls);
  TlsWs& ws = conn->ws();
  auto& tls_stream = ws.next_layer();
  // Chain verification alone would accept a valid certificate for another site; this ties it to
  // the host we asked for.
  tls_stream.set_verify_callback(ssl::host_name_verification(endpoint->host));
  boost::system::error_code parsed_ip;
  // Serves as a test: an error means host is a name, not an IP literal. Server name indication is
  // defined for names only, so literals skip it.
  net::ip::make_address(endpoint->host, parsed_ip);
  if (parsed_ip && !SSL_set_tlsext_host_name(tls_stream.native_handle(), endpoint->host.c_str())) {
    return std::unexpected(BrokerError::websocket("cannot set TLS server name"));
  }
  beast::get_lowest_layer(ws).expires_after(kConnectTimeout);
  ec = run_op(io, [&](auto handler) {
    beast::get_lowest_layer(ws).async_connect(addresses, std::move(handler));
  });
  if (ec)
    return std::unexpected(link_failed(*endpoint, ec));
  // Must precede the upgrade request, which carries the cookie and has to travel encrypted.
  ec = run_op(io, [&](auto handler) {
    tls_stream.async_handshake(ssl::stream_base::client, std::move(handler));
  });
  if (ec)
    return std::unexpected(BrokerError::connection(
        fmt::format("TLS handshake with {} failed: {}", endpoint->authority, ec.message())));
  decorate(ws);
  ec = run_op(io, [&](auto handler) {
    ws.async_handshake(host_header, endpoint->target, std::move(handler));
  });
  if (ec)
    return std::unexpected(BrokerError::websocket(ec.message()));
  beast::get_lowest_layer(ws).expires_never();
  return PushSocket(std::move(conn));
}

}  // namespace corvane::dxtrade::push
