/*
 * Runs the simulated platform's network side: it accepts loopback connections, reads HTTP requests
 * and WebSocket messages, and passes them to the Platform, which decides the replies. A connection
 * goes from accept_loop, through a handshake when TLS is on, into serve_http, which answers
 * requests in a loop or hands the stream to a WsSession on an upgrade. The platform talks back
 * through Impl, its PlatformIo, naming push connections by id, and the links table finds the
 * session. These coroutines share one io_context and one thread, so sessions and links are used
 * without locks.
 */
#include "sim/server.h"

#include <csignal>
#include <deque>
#include <map>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "sim/platform.h"
#include "sim/tls.h"

namespace corvane::sim {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using net::awaitable;

namespace {

// Awaiting with this token returns the error code as the first tuple element instead of throwing,
// so the clean-up after a read loop is reached on failure too.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::string_view kServerName = "corvane-sim";

// What the I/O layer keeps of one push connection, whatever its stream type.
class WsLink {
 public:
  virtual ~WsLink() = default;
  virtual void send(std::string text) = 0;
  virtual void close(CloseMode mode) = 0;
  virtual std::size_t pending() const = 0;
};

// Repeated header names stay separate entries, and names keep the spelling the client sent.
HeaderList header_list(const http::request<http::string_body>& req) {
  HeaderList out;
  for (const auto& field : req) {
    out.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return out;
}

// Splits at the last colon, so "[::1]:8080" gives host "::1" and port 8080. A bare "::1" splits
// into ":" and "1" and is refused as an address.
std::expected<tcp::endpoint, std::string> parse_listen(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) {
    return std::unexpected(fmt::format("--listen wants HOST:PORT, got '{}'", text));
  }
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // make_address reads numeric addresses and resolves no names, so this one name is translated by
  // hand, to IPv4.
  if (host == "localhost")
    host = "127.0.0.1";
  boost::system::error_code ec;
  const auto address = net::ip::make_address(host, ec);
  if (ec)
    return std::unexpected(fmt::format("'{}' is not an IP address", host));
  if (!address.is_loopback()) {
    return std::unexpected(fmt::format("refusing to listen on {}: loopback addresses only", host));
  }
  unsigned port = 0;
  const auto port_text = text.substr(colon + 1);
  // The length and digit tests come first so that stoul cannot throw. "70000" passes both and
  // fails the range test; 0 is accepted and lets the system choose.
  if (port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string::npos ||
      (port = static_cast<unsigned>(std::stoul(port_text))) > 65535) {
    return std::unexpected(fmt::format("'{}' is not a port number", port_text));
  }
  return tcp::endpoint(address, static_cast<unsigned short>(port));
}

}  // namespace

// Each connection's coroutine holds a reference to this object, and the platform calls it to send,
// close and schedule.
struct Server::Impl final : PlatformIo {
  // Declared first so that it goes last: pending operations are destroyed
  // while everything they refer to still exists.
  net::io_context ioc{1};
  std::optional<ssl::context> tls;
  std::string ca;
  tcp::acceptor acceptor{ioc};
  std::string url;
  Recorder recorder;
  std::function<nlohmann::json()> tws_requests;
  // Filled in by create() once the Impl exists, because the platform takes it as its PlatformIo.
  // Handlers dereference it unchecked, so it must be set before the io_context runs.
  std::optional<Platform> platform;
  // Weak, so the table does not keep a session alive; its coroutines do. A frame or close for an
  // id that is gone is silently dropped.
  std::map<ConnId, std::weak_ptr<WsLink>> links;
  std::optional<net::signal_set> signals;

  explicit Impl(std::optional<std::filesystem::path> record_file)
      : recorder(std::move(record_file)) {}

  // PlatformIo
  void send_frame(ConnId conn, std::string text) override {
    if (auto link = find(conn))
      link->send(std::move(text));
  }
  void close_socket(ConnId conn, CloseMode mode) override {
    if (auto link = find(conn))
      link->close(mode);
  }
  void schedule(std::chrono::milliseconds delay, std::function<void()> task) override {
    // The handler holds the timer's shared_ptr. Without it the timer would be destroyed on return,
    // which cancels the wait, and the task would not run. Even with no delay, the task runs later
    // from the event loop, not inside this call.
    auto timer = std::make_shared<net::steady_timer>(ioc, delay);
    timer->async_wait([timer, task = std::move(task)](boost::system::error_code ec) {
      if (!ec)
        task();
    });
  }

  std::size_t pending_frames(ConnId conn) const override {
    auto link = find(conn);
    return link ? link->pending() : 0;
  }

  std::shared_ptr<WsLink> find(ConnId conn) const {
    auto it = links.find(conn);
    return it == links.end() ? nullptr : it->second.lock();
  }

  // Targets are compared whole, so a query string or another method falls through to 404, as does
  // the TWS path when no callback was given.
  HttpReply reserved(const HttpRequest& req) {
    HttpReply r;
    if (req.target == "/__sim/record" && req.method == "GET") {
      r.headers.emplace_back("Content-Type", "application/json");
      // Recorded traffic may hold bytes that are not UTF-8; the replace handler substitutes them
      // where the default would throw.
      r.body =
          recorder.entries().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } else if (req.target == "/__sim/tws/requests" && req.method == "GET" &&
               tws_requests) {
      r.headers.emplace_back("Content-Type", "application/json");
      r.body = tws_requests().dump();
    } else if (req.target == "/__sim/record" && req.method == "DELETE") {
      recorder.clear();
      r.status = 204;
    } else {
      r.status = 404;
    }
    return r;
  }
};

namespace {

// One push connection over a plain or TLS stream. The run() coroutine reads while write_all()
// writes, and both hold a shared_ptr, so the session lives until the later of them ends.
template <class Stream>
class WsSession final : public WsLink, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Stream stream, Server::Impl& impl, ConnId id)
      : ws_(std::move(stream)), impl_(impl), id_(id) {}

  static awaitable<void> run(std::shared_ptr<WsSession> self,
                             http::request<http::string_body> req) {
    auto& ws = self->ws_;
    // Both options must be set before the accept: the timeouts cover the handshake, and the
    // decorator edits its response.
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, kServerName); }));
    auto [ec] = co_await ws.async_accept(req, use_tuple);
    if (!ec) {
      // The link was registered before the handshake, so frames the platform sends from here on
      // find this session.
      self->impl_.platform->ws_ready(self->id_);
      beast::flat_buffer buffer;
      for (;;) {
        auto [read_ec, n] = co_await ws.async_read(buffer, use_tuple);
        if (read_ec)
          break;
        if (ws.got_text()) {
          std::string text = beast::buffers_to_string(buffer.data());
          self->impl_.recorder.ws_message(self->id_, text);
          self->impl_.platform->ws_message(self->id_, text);
        }
        // async_read appends to the buffer, so without this the next message would start with the
        // old one. Binary messages are read and discarded here.
        buffer.consume(buffer.size());
      }
    }
    // Also reached after a failed handshake, since the id was given out before it. The link goes
    // first, so nothing can be sent to this id while the platform handles the closing.
    self->impl_.links.erase(self->id_);
    self->impl_.platform->ws_closed(self->id_);
  }

  void send(std::string text) override {
    // Frames offered after a close was asked for are dropped, so the queue is sure to drain and
    // the close gets its turn.
    if (close_mode_)
      return;
    queue_.push_back(std::move(text));
    kick();
  }

  void close(CloseMode mode) override {
    // The first close decides the mode; later ones are ignored.
    if (close_mode_)
      return;
    close_mode_ = mode;
    kick();
  }

  // The frame being written has already left the queue: with three sent and the first under way,
  // this gives 2.
  std::size_t pending() const override { return queue_.size(); }

 private:
  void kick() {
    if (writing_)
      return;
    // Set before the coroutine is spawned, so a second send() made before it starts does not spawn
    // another writer; a WebSocket stream allows one write at a time.
    writing_ = true;
    net::co_spawn(ws_.get_executor(), write_all(this->shared_from_this()), net::detached);
  }

  // One writer at a time; frames go out in the order they were queued, and a
  // close waits for the frames queued before it.
  static awaitable<void> write_all(std::shared_ptr<WsSession> self) {
    auto& ws = self->ws_;
    while (!self->queue_.empty()) {
      // Moved into the coroutine's frame because the write refers to this memory until it
      // completes. Frames queued meanwhile are picked up by the same loop.
      std::string text = std::move(self->queue_.front());
      self->queue_.pop_front();
      ws.text(true);
      auto [ec, n] = co_await ws.async_write(net::buffer(text), use_tuple);
      if (ec) {
        self->queue_.clear();
        break;
      }
    }
    if (self->close_mode_ && !self->closed_) {
      self->closed_ = true;
      // Either branch makes the read pending in run() fail, and run() then does the clean-up. A
      // drop goes straight to the TCP socket, past the WebSocket and TLS layers, so neither says
      // goodbye.
      if (*self->close_mode_ == CloseMode::CloseFrame) {
        co_await ws.async_close(websocket::close_code::normal, use_tuple);
      } else {
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws).socket().close(ignored);
      }
    }
    // With no close asked for, nothing is awaited between finding the queue empty and this line,
    // so a send() cannot slip in between and be left without a writer.
    self->writing_ = false;
  }

  websocket::stream<Stream> ws_;
  Server::Impl& impl_;
  ConnId id_;
  std::deque<std::string> queue_;
  std::optional<CloseMode> close_mode_;
  bool writing_ = false;
  bool closed_ = false;
};

// Answers one request at a time until the client leaves, an error occurs or keep-alive ends.
template <class Stream>
awaitable<void> serve_http(Server::Impl& impl, Stream stream) {
  // Kept across requests, because one read may already take in the start of the next request.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // 8 MiB (8 x 1,048,576 bytes). A larger body fails the read and ends the connection without a
    // response.
    parser.body_limit(8u << 20);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(120));
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (ec)
      break;
    // The 120 seconds cover waiting for a request and reading it. Left running, they would fail
    // the write of a long-delayed reply, and a WebSocket stream keeps its own timeouts.
    beast::get_lowest_layer(stream).expires_never();
    auto req = parser.release();
    HttpRequest request{std::string(req.method_string()), std::string(req.target()),
                        header_list(req), req.body()};

    HttpReply reply;
    if (request.target.starts_with("/__sim/")) {
      reply = impl.reserved(request);
    } else if (websocket::is_upgrade(req)) {
      std::variant<ConnId, HttpReply> opened = impl.platform->ws_open(request);
      const ConnId* id = std::get_if<ConnId>(&opened);
      // A refused handshake is recorded too, under connection id 0.
      impl.recorder.ws_handshake(id ? *id : 0, request.target, request.headers);
      if (id) {
        auto session = std::make_shared<WsSession<Stream>>(std::move(stream), impl, *id);
        impl.links[*id] = session;
        // The stream now belongs to the session, so this coroutine must return afterwards and not
        // go round the loop again.
        co_await WsSession<Stream>::run(session, std::move(req));
        co_return;
      }
      reply = std::get<HttpReply>(std::move(opened));
    } else {
      impl.recorder.http(request.method, request.target, request.headers, request.body);
      reply = impl.platform->handle_http(request);
    }

    // Holds up this connection alone, and applies before a hang-up as well as before an answer.
    if (reply.delay.count() > 0) {
      net::steady_timer timer(impl.ioc, reply.delay);
      co_await timer.async_wait(use_tuple);
    }
    if (reply.hang_up) {
      // The request was read and acted on; the client hears nothing back.
      boost::system::error_code ignored;
      beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(stream).socket().close(ignored);
      co_return;
    }
    http::response<http::string_body> res;
    res.version(req.version());
    res.result(static_cast<unsigned>(reply.status));
    res.set(http::field::server, kServerName);
    for (const auto& [name, value] : reply.headers) {
      // insert keeps repeated names, such as two Set-Cookie headers, where set would leave the
      // last one.
      res.insert(name, value);
    }
    res.body() = std::move(reply.body);
    res.keep_alive(req.keep_alive());
    // Works out the length headers from the body, so it has to follow the body's assignment.
    res.prepare_payload();
    auto [write_ec, written] = co_await http::async_write(stream, res, use_tuple);
    if (write_ec || !res.keep_alive())
      break;
  }
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  } else {
    // A TLS stream says goodbye with a message of its own and waits for the peer's; the limit
    // stops a silent client from holding the coroutine.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
    co_await stream.async_shutdown(use_tuple);
  }
}

awaitable<void> serve_tls(Server::Impl& impl, tcp::socket socket) {
  beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *impl.tls);
  // Ends a connection whose client never finishes the handshake; serve_http sets its own limits
  // afterwards.
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
  if (ec)
    co_return;
  co_await serve_http(impl, std::move(stream));
}

awaitable<void> accept_loop(Server::Impl& impl) {
  for (;;) {
    auto [ec, socket] = co_await impl.acceptor.async_accept(use_tuple);
    // One failed accept does not stop the server; a closed acceptor ends the loop.
    if (ec) {
      if (!impl.acceptor.is_open())
        co_return;
      continue;
    }
    // Pushes go out as they are made: with Nagle's rule the tail of a frame
    // would wait for the client's delayed ACK, milliseconds a frame.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (impl.tls) {
      net::co_spawn(impl.ioc, serve_tls(impl, std::move(socket)), net::detached);
    } else {
      net::co_spawn(impl.ioc, serve_http(impl, beast::tcp_stream(std::move(socket))),
                    net::detached);
    }
  }
}

}  // namespace

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
Server::~Server() = default;

// The socket is listening on return, so clients can already connect and wait in the system's queue
// until run(). On failure the half-built Impl is freed with its unique_ptr.
std::expected<std::unique_ptr<Server>, std::string> Server::create(Scenario scenario,
                                                                   ServerOptions options) {
  auto endpoint = parse_listen(options.listen);
  if (!endpoint)
    return std::unexpected(endpoint.error());
  auto impl = std::make_unique<Impl>(options.record_file);
  if (!impl->recorder.file_ok()) {
    return std::unexpected(
        fmt::format("cannot write the record file {}", options.record_file->string()));
  }

  if (options.tls) {
    auto material = generate_tls_material();
    if (!material)
      return std::unexpected(material.error());
    boost::system::error_code ec;
    impl->tls.emplace(ssl::context::tls_server);
    impl->tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                           ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                           ssl::context::no_tlsv1_1);
    // The server's own certificate must come first, followed by its issuer.
    const std::string chain = material->cert_pem + material->ca_pem;
    impl->tls->use_certificate_chain(net::buffer(chain), ec);
    if (!ec)
      impl->tls->use_private_key(net::buffer(material->key_pem), ssl::context::pem, ec);
    if (ec)
      return std::unexpected(fmt::format("TLS set-up failed: {}", ec.message()));
    impl->ca = material->ca_pem;
  }

  // Each step runs only if the one before it succeeded, so ec keeps the first failure. Address
  // reuse has to be set before bind to have an effect on it.
  boost::system::error_code ec;
  impl->acceptor.open(endpoint->protocol(), ec);
  if (!ec)
    impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec)
    impl->acceptor.bind(*endpoint, ec);
  if (!ec)
    impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    return std::unexpected(fmt::format("cannot listen on {}: {}", options.listen, ec.message()));
  }
  // Asked of the socket, not taken from the options, so port 0 shows up as the port really bound.
  const auto local = impl->acceptor.local_endpoint();
  const auto host = local.address().is_v6() ? fmt::format("[{}]", local.address().to_string())
                                            : local.address().to_string();
  impl->url = fmt::format("{}://{}:{}", options.tls ? "https" : "http", host, local.port());
  // The platform keeps company with a heap object whose address stays the same when the unique_ptr
  // moves into the Server; the signal handler's raw pointer relies on this too.
  impl->platform.emplace(std::move(scenario), *impl, options.tls);
  impl->tws_requests = std::move(options.tws_requests);

  if (options.handle_signals) {
    impl->signals.emplace(impl->ioc, SIGINT, SIGTERM);
    impl->signals->async_wait([raw = impl.get()](boost::system::error_code ec2, int) {
      if (!ec2)
        raw->ioc.stop();
    });
  }
  net::co_spawn(impl->ioc, accept_loop(*impl), net::detached);
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

const std::string& Server::base_url() const { return impl_->url; }
const std::string& Server::ca_pem() const { return impl_->ca; }
const Recorder& Server::recorder() const { return impl_->recorder; }

// The pending accept keeps this from running out of work. The context stays stopped after stop(),
// so a second run() returns at once.
void Server::run() { impl_->ioc.run(); }

// Does not wait for open connections or scheduled tasks; what is pending is destroyed with the
// Impl.
void Server::stop() { impl_->ioc.stop(); }

}  // namespace corvane::sim
