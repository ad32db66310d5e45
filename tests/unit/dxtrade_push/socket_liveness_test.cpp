// A push connection must tell a message that stopped half-way (a dead peer)
// from a connection that is only quiet.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "core/dxtrade/push/websocket.h"

namespace corvane::dxtrade::push {
namespace {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Accepts one WebSocket client, sends one whole text message, then the
// given raw bytes, and holds the connection open until released.
class OneShotServer {
 public:
  explicit OneShotServer(std::string after_first)
      : acceptor_(ioc_, {net::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, after_first] {
      tcp::socket socket(ioc_);
      acceptor_.accept(socket);
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept();
      ws.text(true);
      ws.write(net::buffer(std::string("first")));
      net::write(ws.next_layer(), net::buffer(after_first));
      release_.get_future().wait();
    });
  }
  ~OneShotServer() {
    release_.set_value();
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::promise<void> release_;
  std::thread thread_;
};

TEST(PushSocketLiveness, MessageStoppedHalfWayIsALostConnectionButQuietIsNot) {
  struct Case {
    const char* name;
    std::string after_first;  // raw bytes after the first message
    bool ends_in_error;
  };
  // A text frame announcing 256 payload bytes, of which 5 arrive.
  const std::string half_frame = std::string("\x81\x7E\x01\x00", 4) + "hello";
  const Case cases[] = {
      {"stalled in the middle of a message", half_frame, true},
      {"quiet between messages", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneShotServer server(c.after_first);
    auto socket = PushSocket::open(server.base_url(), "");
    ASSERT_TRUE(socket) << socket.error().to_string();
    socket->set_read_timeout(50ms);
    socket->set_stall_limit(300ms);
    WsMessage first = socket->read();
    while (first.kind == WsMessage::Kind::TimedOut)
      first = socket->read();
    ASSERT_EQ(first.kind, WsMessage::Kind::Text);
    EXPECT_EQ(first.data, "first");

    const auto until = std::chrono::steady_clock::now() + 1s;
    WsMessage last{WsMessage::Kind::TimedOut, {}};
    while (std::chrono::steady_clock::now() < until && last.kind == WsMessage::Kind::TimedOut)
      last = socket->read();
    EXPECT_EQ(last.kind, c.ends_in_error ? WsMessage::Kind::Error : WsMessage::Kind::TimedOut)
        << last.data;
    if (c.ends_in_error) {
      EXPECT_EQ(last.data.rfind("a message stopped arriving", 0), 0u) << last.data;
    }
  }
}

// Accepts one WebSocket client, sends a Close frame and closes the
// connection at once, without waiting for the client's reply.
class CloseAndLeaveServer {
 public:
  CloseAndLeaveServer() : acceptor_(ioc_, {net::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      tcp::socket socket(ioc_);
      acceptor_.accept(socket);
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept();
      // Close with status 1000, unmasked as a server sends it.
      net::write(ws.next_layer(), net::buffer(std::string("\x88\x02\x03\xE8", 4)));
      boost::system::error_code ignored;
      ws.next_layer().close(ignored);
    });
  }
  ~CloseAndLeaveServer() { thread_.join(); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::thread thread_;
};

// Answering the Close fails when the server has already gone (how it fails
// depends on timing); the Close that arrived is still what ended the stream,
// every time.
TEST(PushSocketClose, ServerCloseIsReportedAsCloseEvenWhenTheReplyCannotBeSent) {
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    CloseAndLeaveServer server;
    auto socket = PushSocket::open(server.base_url(), "");
    ASSERT_TRUE(socket) << socket.error().to_string();
    socket->set_read_timeout(2s);
    WsMessage message = socket->read();
    ASSERT_EQ(message.kind, WsMessage::Kind::Close) << message.data;
    socket->close();
  }
}

// A push endpoint that cannot be reached is a connection failure, naming
// where, not a WebSocket one: nothing of the protocol took place.
TEST(PushSocketOpenTest, RefusedConnectionIsAConnectionError) {
  auto socket = PushSocket::open("http://127.0.0.1:1", "");
  ASSERT_FALSE(socket);
  EXPECT_EQ(socket.error().kind(), BrokerError::Kind::Connection);
  EXPECT_EQ(socket.error().to_string(),
            "connection error: cannot connect to 127.0.0.1:1: Connection refused");
}

}  // namespace
}  // namespace corvane::dxtrade::push
