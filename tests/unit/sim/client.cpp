/*
 * Gives the tests blocking HTTP and WebSocket calls on top of Asio and Beast. `parse` splits a
 * base URL, and its scheme decides whether `http` and `WsClient::connect` use plain TCP or TLS. An
 * `http` call opens its own connection and hands it to `exchange` for one request and one answer,
 * with transport failures returned as text in `Response::error`. A `WsClient` keeps its stream and
 * io_context in `Impl`; handlers run while `read` or `send` is running that context, so no extra
 * thread is involved. `split_parts` cuts received frames into messages.
 */
#include "tests/unit/sim/client.h"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace corvane::sim::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

struct Base {
  bool tls = false;
  std::string host;
  std::string port;
};

Base parse(const std::string& url) {
  Base b;
  std::string rest = url;
  if (rest.starts_with("https://")) {
    b.tls = true;
    rest = rest.substr(8);
  } else if (rest.starts_with("http://")) {
    rest = rest.substr(7);
  }
  const auto colon = rest.rfind(':');
  b.host = rest.substr(0, colon);
  b.port = rest.substr(colon + 1);
  return b;
}

// A new context has no trusted roots, so with verify_peer the handshake fails unless the server's
// certificate chains to `ca_pem`.
std::unique_ptr<ssl::context> make_tls(const std::string& ca_pem) {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  ctx->add_certificate_authority(net::buffer(ca_pem));
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

template <class Stream>
Response exchange(Stream& stream, const Base& b, const std::string& method,
                  const std::string& target, const Headers& headers, const std::string& body) {
  bhttp::request<bhttp::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  // `insert` adds instead of replacing, so a repeated name stays repeated and the caller's
  // spelling is kept.
  for (const auto& [n, v] : headers)
    req.insert(n, v);
  // Host goes last and only when the caller gave none in any letter case; tests that compare the
  // recorded headers pass their own.
  if (req.find(bhttp::field::host) == req.end())
    req.insert(bhttp::field::host, b.host + ":" + b.port);
  // prepare_payload adds Content-Length, which is 0 for an empty POST or PUT. A GET without a body
  // skips this and gains no extra header.
  if (!body.empty() || method == "POST" || method == "PUT") {
    req.body() = body;
    req.prepare_payload();
  }
  beast::error_code ec;
  bhttp::write(stream, req, ec);
  Response r;
  // Status stays 0 here, which is how a caller tells a transport failure from an HTTP error.
  if (ec) {
    r.error = ec.message();
    return r;
  }
  beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(stream, buffer, res, ec);
  if (ec) {
    r.error = ec.message();
    return r;
  }
  r.status = static_cast<int>(res.result_int());
  for (const auto& f : res)
    r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  r.body = res.body();
  return r;
}

bool iequal(const std::string& a, const std::string& b) {
  // The sizes are compared first because this form of std::equal would read past the end of a
  // shorter `b`. The casts are needed since tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// The first match wins; nullopt means absent, while a header sent without a value gives an empty
// string.
std::optional<std::string> Response::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (iequal(n, name))
      return v;
  }
  return std::nullopt;
}

std::vector<std::string> Response::all(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (iequal(n, name))
      out.push_back(v);
  }
  return out;
}

Response http(const std::string& base_url, const std::string& method, const std::string& target,
              const Headers& headers, const std::string& body, const std::string& ca_pem) {
  const Base b = parse(base_url);
  net::io_context ioc;
  tcp::resolver resolver(ioc);
  beast::error_code ec;
  auto endpoints = resolver.resolve(b.host, b.port, ec);
  Response failed;
  if (ec) {
    failed.error = ec.message();
    return failed;
  }
  // The URL's scheme picks the transport; `ca_pem` is ignored for plain HTTP, so callers may pass
  // it regardless.
  if (!b.tls) {
    beast::tcp_stream stream(ioc);
    stream.connect(endpoints, ec);
    if (ec) {
      failed.error = ec.message();
      return failed;
    }
    return exchange(stream, b, method, target, headers, body);
  }
  auto ctx = make_tls(ca_pem);
  beast::ssl_stream<beast::tcp_stream> stream(ioc, *ctx);
  // Must be set before the handshake, which then also checks that the certificate names `b.host`.
  stream.set_verify_callback(ssl::host_name_verification(b.host));
  beast::get_lowest_layer(stream).connect(endpoints, ec);
  if (!ec)
    stream.handshake(ssl::stream_base::client, ec);
  if (ec) {
    failed.error = ec.message();
    return failed;
  }
  return exchange(stream, b, method, target, headers, body);
}

std::vector<std::string> split_parts(const std::string& frame) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos < frame.size()) {
    const auto bar = frame.find('|', pos);
    if (bar == std::string::npos)
      break;
    const std::string digits = frame.substr(pos, bar - pos);
    // Anything but digits before a bar ends the split; parts found so far are kept. "1|a2|bc" and
    // "1|a|2|bc" both give "a" and "bc".
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
      break;
    // The length counts UTF-16 code units, as the platform's JavaScript
    // client measures strings, not bytes.
    std::size_t units = std::stoul(digits);
    std::size_t end = bar + 1;
    while (units > 0 && end < frame.size()) {
      const auto lead = static_cast<unsigned char>(frame[end]);
      const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      // A four-byte character is a surrogate pair and uses up two units. The `min` stops the
      // unsigned count from wrapping when only one unit is left.
      units -= std::min<std::size_t>(units, bytes == 4 ? 2 : 1);
      end = std::min(frame.size(), end + bytes);
    }
    // A length larger than the rest of the frame yields what is there: "12|{not json" gives the
    // nine characters "{not json".
    parts.push_back(frame.substr(bar + 1, end - bar - 1));
    pos = end;
    if (pos < frame.size() && frame[pos] == '|')
      ++pos;
  }
  return parts;
}

// ------------------------------------------------------------ WebSocket

struct WsClient::Impl {
  // Declared first so that it is destroyed last, after the streams that use it.
  net::io_context ioc;
  std::unique_ptr<ssl::context> tls;
  std::unique_ptr<websocket::stream<beast::tcp_stream>> plain;
  std::unique_ptr<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> secure;
  beast::flat_buffer buffer;
  // `reading` means an async_read is outstanding, `done` that its handler has run; both outlast a
  // `read` that timed out.
  bool reading = false;
  bool done = false;
  bool ended = false;
  bool close_frame = false;
  beast::error_code read_ec;
  int rejected = 0;

  template <class Ws>
  std::optional<std::string> read(Ws& ws, std::chrono::milliseconds timeout) {
    if (ended)
      return std::nullopt;
    for (;;) {
      // Beast allows one outstanding read per stream, so a call after a time-out goes on waiting
      // for the earlier read instead of starting another.
      if (!reading) {
        reading = true;
        done = false;
        ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
          read_ec = ec;
          done = true;
        });
      }
      // A context that ran out of work stays stopped, and run_for would return at once without
      // this.
      ioc.restart();
      ioc.run_for(timeout);
      if (!done)
        return std::nullopt;
      reading = false;
      if (read_ec) {
        ended = true;
        // `closed` means a Close frame arrived; a dropped connection gives another error and
        // leaves this false.
        close_frame = read_ec == websocket::error::closed;
        return std::nullopt;
      }
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      // A binary message is discarded and the wait begins again with the full time-out.
      if (ws.got_text())
        return text;
    }
  }
};

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete `Impl`.
WsClient::~WsClient() = default;

std::string WsClient::connect(const std::string& base_url, const std::string& target,
                              const Headers& headers, const std::string& ca_pem) {
  const Base b = parse(base_url);
  tcp::resolver resolver(impl_->ioc);
  beast::error_code ec;
  auto endpoints = resolver.resolve(b.host, b.port, ec);
  if (ec)
    return ec.message();
  auto decorate = [headers] {
    return websocket::stream_base::decorator([headers](websocket::request_type& req) {
      // Dropping a User-Agent set earlier keeps one given in `headers` from being joined by a
      // second.
      req.erase(bhttp::field::user_agent);
      for (const auto& [n, v] : headers)
        req.insert(n, v);
    });
  };
  websocket::response_type res;
  const std::string host = b.host + ":" + b.port;
  if (b.tls) {
    impl_->tls = make_tls(ca_pem);
    impl_->secure = std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(
        impl_->ioc, *impl_->tls);
    auto& ws = *impl_->secure;
    ws.next_layer().set_verify_callback(ssl::host_name_verification(b.host));
    beast::get_lowest_layer(ws).connect(endpoints, ec);
    if (!ec)
      ws.next_layer().handshake(ssl::stream_base::client, ec);
    if (ec)
      return ec.message();
    ws.set_option(decorate());
    ws.handshake(res, host, target, ec);
  } else {
    impl_->plain = std::make_unique<websocket::stream<beast::tcp_stream>>(impl_->ioc);
    auto& ws = *impl_->plain;
    beast::get_lowest_layer(ws).connect(endpoints, ec);
    if (ec)
      return ec.message();
    ws.set_option(decorate());
    ws.handshake(res, host, target, ec);
  }
  if (ec) {
    // The handshake fills `res` even when the upgrade is refused, so a 401 answer ends up here as
    // 401.
    impl_->rejected = static_cast<int>(res.result_int());
    impl_->ended = true;
    return ec.message();
  }
  return {};
}

int WsClient::rejected_status() const { return impl_->rejected; }

std::optional<std::string> WsClient::read(std::chrono::milliseconds timeout) {
  if (impl_->secure)
    return impl_->read(*impl_->secure, timeout);
  if (impl_->plain)
    return impl_->read(*impl_->plain, timeout);
  return std::nullopt;
}

void WsClient::send(const std::string& text) {
  // Asynchronous like the reads, so a read left pending stays valid.
  bool written = false;
  auto done = [&written](beast::error_code, std::size_t) { written = true; };
  if (impl_->secure)
    impl_->secure->async_write(net::buffer(text), done);
  if (impl_->plain)
    impl_->plain->async_write(net::buffer(text), done);
  impl_->ioc.restart();
  // Waiting for the handler keeps `text` alive for the whole write. A pending read may finish in
  // this loop too; its result stays in `buffer` for the next `read`. run_one returns 0 when no
  // work is left, which ends the loop.
  while (!written && impl_->ioc.run_one() > 0) {
  }
}

bool WsClient::ended() const { return impl_->ended; }
bool WsClient::got_close_frame() const { return impl_->close_frame; }

}  // namespace corvane::sim::test
