/*
 * Runs a TCP server whose sockets and timers all work on one thread. A session gathers received
 * bytes until a length-prefixed frame is whole, passes it to the shared Answers object and carries
 * out the Answer that comes back: frames to queue, a delay, a quote feed to start or stop, a
 * close. Pending handlers hold a shared pointer to their session, so it outlives its removal from
 * the session set. Other threads reach the sessions by posting work to that thread and waiting,
 * which needs start() to have run and stop() not yet.
 */
#include "sim/tws/gateway.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "core/ibkr/tws/wire.h"
#include "core/util/thread_name.h"
#include "sim/feed.h"
#include "sim/tws/answers.h"

namespace corvane::sim::tws {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

std::string frame(const Fields& fields) {
  corvane::tws::FrameBuilder b;
  for (const auto& f : fields) {
    b.add(f);
  }
  return b.finish();
}

// One TICK_PRICE of the feed, framed, appended to `out`; the price from
// cents, with no floating-point formatting (the feed must outrun the client
// it measures).
void append_feed_tick(std::string& out, const std::string& req, bool bid, std::int64_t cents,
                      std::int64_t size) {
  std::string price;
  append_cents(price, cents);
  corvane::tws::FrameBuilder b;
  b.add("1").add("6").add(req).add(bid ? "1" : "2").add(price).add(static_cast<long long>(size))
      .add("3");
  out += b.finish();
}

}  // namespace

struct TwsGateway::Impl {
  explicit Impl(const nlohmann::json& ibkr) : answers(ibkr) {}

  Answers answers;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  // True from a successful start() until stop(); while false, on_io() drops its work.
  bool running = false;

  struct Session;
  std::set<std::shared_ptr<Session>> sessions;  // io thread only
  int connection_count = 0;                     // io thread only
  // Connections whose START_API answer is held, by client id; io thread only.
  std::multimap<int, std::weak_ptr<Session>> held;

  // Sends the held answers of the client id. The entries are copied out and erased first, because
  // applying an answer can come back here and change the map. An entry may be stale, its session
  // gone or its timer already fired; the failed lock or the empty held_answer then makes it a
  // no-op.
  void release_held(int client_id) {
    auto [first, last] = held.equal_range(client_id);
    std::vector<std::weak_ptr<Session>> waiting;
    for (auto it = first; it != last; ++it) {
      waiting.push_back(it->second);
    }
    held.erase(first, last);
    for (const auto& w : waiting) {
      if (auto s = w.lock()) {
        s->release_hold();
      }
    }
  }

  // One client connection: reads frames, hands them to the answers and
  // writes what they return, in order.
  struct Session : std::enable_shared_from_this<Session> {
    Impl& gw;
    tcp::socket socket;
    Peer peer;
    bool hello_done = false;
    // Bytes received and not yet cut into frames; may end in the middle of one.
    std::string in;
    std::array<char, 8192> chunk{};
    // Messages to write, the front one being in flight. It stays here until its write completes,
    // since asio reads from its buffer; a push_back on a deque leaves that element in place.
    std::deque<std::string> out;
    bool closing = false;
    bool closing_after_write = false;
    std::optional<Answer> held_answer;
    asio::steady_timer hold_timer{socket.get_executor()};
    // The quote feed while a request of this connection follows it.
    std::map<std::string, std::string> feeds;  // request id -> symbol
    // Parallel to the symbols given to the walk, so a quote's index finds its request id.
    std::vector<std::string> feed_requests;    // request id of each walk symbol
    std::optional<FeedPacer> pacer;
    std::optional<QuoteWalk> walk;
    std::uint64_t feed_ticks = 0;
    // True while a feed_timer wait is pending, so that a new subscription does not start a second
    // chain of ticks.
    bool feed_running = false;
    asio::steady_timer feed_timer{socket.get_executor()};
    asio::steady_timer drop_timer{socket.get_executor()};

    Session(Impl& g, tcp::socket s, int n) : gw(g), socket(std::move(s)) { peer.connection = n; }

    // Delays this one answer; reading goes on, so answers to later requests can overtake it. The
    // hold is cleared before storing, or apply() would hold the answer again on release.
    void hold(Answer answer) {
      auto limit = *answer.hold;
      answer.hold.reset();
      held_answer = std::move(answer);
      gw.held.emplace(peer.client_id, weak_from_this());
      hold_timer.expires_after(limit);
      hold_timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec) {
          self->release_hold();
        }
      });
    }

    // Reached from the timer or from release_held(), whichever comes first; the emptied
    // held_answer turns the second call into a no-op, even if the timer's handler was already
    // queued when cancelled.
    void release_hold() {
      if (!held_answer) {
        return;
      }
      Answer answer = std::move(*held_answer);
      held_answer.reset();
      hold_timer.cancel();
      apply(answer);
    }

    void begin() { read(); }

    void read() {
      auto self = shared_from_this();
      socket.async_read_some(asio::buffer(chunk),
                             [self](boost::system::error_code ec, std::size_t n) {
                               if (ec) {
                                 self->close();
                                 return;
                               }
                               self->in.append(self->chunk.data(), n);
                               self->consume();
                               if (!self->closing) {
                                 self->read();
                               }
                             });
    }

    void send(const Fields& fields) { send_bytes(frame(fields)); }

    void send_bytes(std::string bytes) {
      if (closing) {
        return;
      }
      out.push_back(std::move(bytes));
      // A size of 1 means the queue was empty and no write is running. With a message in flight
      // the size becomes 2, and the completion handler sends the new one; two overlapping
      // async_write calls could mix their bytes.
      if (out.size() == 1) {
        write_next();
      }
    }

    void write_next() {
      auto self = shared_from_this();
      asio::async_write(socket, asio::buffer(out.front()),
                        [self](boost::system::error_code ec, std::size_t) {
                          if (ec) {
                            self->close();
                            return;
                          }
                          self->out.pop_front();
                          if (!self->out.empty()) {
                            self->write_next();
                          } else if (self->closing_after_write) {
                            self->close();
                          }
                        });
    }

    void close() {
      if (closing) {
        return;
      }
      // Set first, so the aborted handlers that call close() again return at once and the client
      // id is given back a single time.
      closing = true;
      held_answer.reset();
      hold_timer.cancel();
      feed_timer.cancel();
      drop_timer.cancel();
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
      gw.answers.closed(peer);
      gw.sessions.erase(shared_from_this());
    }

    // Closes once everything queued has been written.
    void close_after_writes() {
      if (out.empty()) {
        close();
      } else {
        closing_after_write = true;
      }
    }

    void apply(const Answer& answer) {
      // Held answers of the connection that owns the id are queued before this refusal's own
      // frames.
      if (answer.refused_client_id) {
        gw.release_held(*answer.refused_client_id);
      }
      // Returns before the rest, so the frames, feed changes, drop and close of a held answer all
      // wait for its release.
      if (answer.hold) {
        hold(answer);
        return;
      }
      for (const auto& fields : answer.frames) {
        send(fields);
      }
      if (answer.feed_start) {
        feeds[answer.feed_start->first] = answer.feed_start->second;
        follow_feed();
      }
      // Cancelling an id that has no feed leaves the running walk as it is.
      if (answer.feed_stop && feeds.erase(*answer.feed_stop) > 0) {
        follow_feed();
      }
      if (answer.drop_after) {
        // Counted from queuing the frames, not from the end of their write; a later drop_after
        // replaces a pending one.
        drop_timer.expires_after(*answer.drop_after);
        drop_timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
          if (!ec) {
            self->close();
          }
        });
      }
      switch (answer.then) {
        case Answer::Then::Stay: break;
        case Answer::Then::Close: close(); break;
        case Answer::Then::CloseAfterWrites: close_after_writes(); break;
      }
    }

    // The subscriptions changed: the walk covers what is subscribed now.
    void follow_feed() {
      // Dereferenced unchecked: an answer may carry feed_start only when the scenario has a feed.
      const FeedSpec& spec = *gw.answers.feed();
      if (feeds.empty()) {
        // The timer is left alone: its next expiry finds no walk and ends the chain, or carries on
        // if a new subscription came in between.
        walk.reset();
        pacer.reset();
        return;
      }
      std::vector<std::string> symbols;
      feed_requests.clear();
      // Both lists follow the map's order, which compares ids as text: requests "9" and "10" give
      // "10" index 0 and "9" index 1.
      for (const auto& [req, symbol] : feeds) {
        feed_requests.push_back(req);
        symbols.push_back(symbol);
      }
      walk.emplace(std::move(symbols), spec.stamp);
      pacer.emplace(spec.rate, std::chrono::steady_clock::now());
      if (!feed_running) {
        feed_running = true;
        feed_tick();
      }
    }

    // Each expiry sends one batch and arms the timer again, until the session closes or the walk
    // is gone.
    void feed_tick() {
      feed_timer.expires_after(FeedPacer::kTick);
      feed_timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (ec || self->closing || !self->walk) {
          self->feed_running = false;
          return;
        }
        // Counts queued messages, and a whole batch is one message. A client that reads too slowly
        // gets no new ticks until the queue shrinks, which bounds memory.
        if (self->out.size() <= FeedPacer::kMaxBacklog) {
          if (std::size_t n = self->pacer->take(std::chrono::steady_clock::now()); n > 0) {
            const bool stamp = self->gw.answers.feed()->stamp;
            const std::int64_t now_us = epoch_micros();
            std::string bytes;
            bytes.reserve(n * 40);
            for (std::size_t i = 0; i < n; ++i) {
              const FeedQuote q = self->walk->next(now_us);
              // A stamped feed sends bids only: the stamp is the bid size.
              const bool bid = stamp || self->feed_ticks++ % 2 == 0;
              append_feed_tick(bytes, self->feed_requests[q.index], bid,
                               bid ? q.bid_cents : q.ask_cents,
                               q.stamp_us != 0 ? q.stamp_us : bid ? q.bid_size : q.ask_size);
            }
            self->send_bytes(std::move(bytes));
          }
        }
        self->feed_tick();
      });
    }

    // Takes each complete frame out of the buffer and returns when the rest is partial. The hello
    // "v100..176" has 9 bytes, so it is taken once 4 + 4 + 9 = 17 bytes are in: prefix, big-endian
    // length, text.
    void consume() {
      while (!closing) {
        if (!hello_done) {
          if (in.size() < 8) {
            return;
          }
          // The explicit length keeps the NUL, at which a plain literal would end.
          if (in.compare(0, 4, std::string("API\0", 4)) != 0) {
            close();
            return;
          }
        }
        std::size_t offset = hello_done ? 0 : 4;
        if (in.size() < offset + 4) {
          return;
        }
        auto* p = reinterpret_cast<const unsigned char*>(in.data() + offset);
        std::size_t length = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                             (std::size_t{p[2]} << 8) | std::size_t{p[3]};
        // Checked before waiting for the body, so a huge length cannot make the buffer grow
        // without limit.
        if (length > corvane::tws::kMaxFrameLength) {
          close();
          return;
        }
        if (in.size() < offset + 4 + length) {
          return;
        }
        std::string payload = in.substr(offset + 4, length);
        in.erase(0, offset + 4 + length);
        if (!hello_done) {
          hello_done = true;
          apply(gw.answers.hello(payload));
        } else {
          Fields fields;
          for (auto f : corvane::tws::split_fields(payload)) {
            fields.emplace_back(f);
          }
          apply(gw.answers.request(peer, fields));
        }
      }
    }
  };

  void accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) {
        return;
      }
      // Answers go out as they are made: with Nagle's rule each message
      // after the first would wait for the client's delayed ACK (~40 ms).
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto session = std::make_shared<Session>(*this, std::move(socket), ++connection_count);
      sessions.insert(session);
      session->begin();
      // Keeps one accept pending; closing the acceptor completes it with an error, which ends the
      // chain.
      accept();
    });
  }

  // Runs `fn` on the server thread and waits for it.
  template <typename Fn>
  void on_io(Fn fn) {
    if (!running) {
      return;
    }
    std::promise<void> done;
    // Capturing by reference works because the caller waits below. Must not be called on the
    // server thread, which would wait for itself.
    asio::post(io, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
};

TwsGateway::TwsGateway(const nlohmann::json& ibkr) : impl_(std::make_unique<Impl>(ibkr)) {}

// A std::thread destroyed while still joinable terminates the program, so it is joined here first.
TwsGateway::~TwsGateway() { stop(); }

unsigned short TwsGateway::start(const std::string& listen_address) {
  // The last colon splits off the port, so "[::1]:4002" gives host "[::1]", stripped below to
  // "::1". The host must be a literal address; names are not resolved.
  auto colon = listen_address.rfind(':');
  if (colon == std::string::npos) {
    throw std::runtime_error("listen address must be host:port: " + listen_address);
  }
  std::string host = listen_address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) {
    throw std::runtime_error("bad listen address " + listen_address + ": " + ec.message());
  }
  tcp::endpoint endpoint(
      address, static_cast<unsigned short>(
                   corvane::tws::parse_integer(listen_address.substr(colon + 1)).value_or(0)));
  auto& a = impl_->acceptor;
  a.open(endpoint.protocol(), ec);
  if (!ec) {
    a.set_option(tcp::acceptor::reuse_address(true), ec);
    a.bind(endpoint, ec);
  }
  if (!ec) {
    a.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    throw std::runtime_error("cannot listen on " + listen_address + ": " + ec.message());
  }
  // Asked of the socket, since for port 0 the system picks the number.
  unsigned short port = a.local_endpoint().port();
  // Queued before the thread starts: run() returns at once when the io_context has no work.
  impl_->accept();
  impl_->running = true;
  impl_->thread = start_named_thread("sim-tws", [this] { impl_->io.run(); });
  return port;
}

void TwsGateway::stop() {
  if (!impl_->running) {
    return;
  }
  impl_->on_io([this] {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    // A copy, because close() erases the session from the original set during the loop.
    auto sessions = impl_->sessions;
    for (const auto& s : sessions) {
      s->close();
    }
  });
  impl_->running = false;
  impl_->io.stop();
  impl_->thread.join();
}

// Reads the answers directly rather than through on_io(), so the record stays available after
// stop().
std::vector<RecordedRequest> TwsGateway::requests() const { return impl_->answers.requests(); }

std::vector<std::string> TwsGateway::hellos() const { return impl_->answers.hellos(); }

void TwsGateway::push(const std::vector<std::string>& fields) {
  impl_->on_io([this, &fields] {
    // Safe to walk the live set here: send() only queues, and a failed write closes its session in
    // a later handler.
    for (const auto& s : impl_->sessions) {
      if (s->peer.started) {
        s->send(fields);
      }
    }
  });
}

void TwsGateway::drop_connections() {
  impl_->on_io([this] {
    auto sessions = impl_->sessions;
    for (const auto& s : sessions) {
      s->close();
    }
  });
}

}  // namespace corvane::sim::tws
