#include "core/ibkr/tws/client.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "core/ibkr/tws/decoder.h"
#include "core/ibkr/tws/wire.h"

namespace corvane::tws {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFirstRequestId = 1'000'000'000;

const char* const kClosedDuringHandshake =
    "TWS/Gateway closed the connection during the handshake (connection reset; duplicate "
    "client id, address not allowed, or API connections not enabled)";
const char* const kConnectionClosed = "TWS/Gateway closed the connection";
const char* const kClientReleased = "TWS client released";

BrokerError tws_error(const ErrorNotice& e) {
  return BrokerError::io("TWS error " + std::to_string(e.code) + ": " + e.message);
}

bool is_terminal_status(const std::string& status) {
  return status == "Cancelled" || status == "ApiCancelled" || status == "Filled" ||
         status == "Inactive";
}

// Splits "host:port" / "[v6]:port".
std::optional<std::pair<std::string, std::string>> split_address(std::string_view address) {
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

enum class Step { Continue, Done, Failed };

// Where the messages of one request go. `on_message` sees only messages the
// dispatcher addressed to this route; `cancel` is sent when the route ends
// while the server may still be streaming (end marker or end() by the caller).
struct Route {
  std::function<Step(IncomingMessage&)> on_message;
  std::function<Step(const ErrorNotice&)> on_error;
  std::shared_ptr<detail::QueueBase> queue;
  std::string cancel;
};

enum Slot { kPositionsSlot, kOpenOrdersSlot, kManagedAccountsSlot, kSlotCount };

// A route whose queue fails on the first non-informational error notice.
template <typename T>
std::function<Step(const ErrorNotice&)> fail_on_error(std::shared_ptr<detail::Queue<T>> queue) {
  return [queue](const ErrorNotice& e) {
    if (is_informational(e.code)) {
      return Step::Continue;
    }
    queue->finish(tws_error(e));
    return Step::Failed;
  };
}

}  // namespace

class TwsClient::Core : public std::enable_shared_from_this<TwsClient::Core> {
 public:
  explicit Core(ConnectOptions options) : options_(std::move(options)), socket_(io_) {}
  ~Core() {
    // Only reachable on the reader thread when a notice callback dropped the
    // last holder; the thread cannot join itself.
    if (reader_.joinable() && reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();
    }
    close(std::nullopt);
  }

  Status connect_socket(std::string_view address);
  Status handshake(int client_id);
  void start_reader();
  // Stops the connection; pending requests fail with `error`, or end when it
  // is absent (the client was released).
  void close(std::optional<BrokerError> error);

  Status send(const std::string& bytes);

  template <typename T>
  Result<Subscription<T>> add_id_route(
      std::function<Route(int req_id, std::shared_ptr<detail::Queue<T>>)> make,
      const std::function<std::string(int)>& request);
  template <typename T>
  Result<Subscription<T>> add_slot_route(Slot slot, Route route,
                                         std::shared_ptr<detail::Queue<T>> queue,
                                         const std::string& request);

  Result<Subscription<OrderUpdate>> add_order_stream();
  Result<Subscription<CancelResponse>> add_cancel(int order_id, const std::string& request);

  int next_order_id() {
    std::lock_guard lock(ids_mutex_);
    return next_order_id_++;
  }

  ConnectOptions options_;
  int server_version_ = 0;
  std::string connection_time_;
  int client_id_ = 0;
  std::vector<std::string> accounts_at_connect_;
  std::atomic<bool> connected_{false};

 private:
  void reader_loop();
  void dispatch(IncomingMessage message);

 public:
  void note_order_id(int order_id) {
    std::lock_guard lock(ids_mutex_);
    if (order_id >= next_order_id_) {
      next_order_id_ = order_id + 1;
    }
  }

 private:
  void notice(const ErrorNotice& e) {
    if (options_.on_notice) {
      options_.on_notice(e);
    }
  }
  // A route reached its end marker: its cancel goes out (outside the lock)
  // before the consumer is woken, so the consumer's next request follows it.
  struct Completion {
    std::string cancel;
    std::shared_ptr<detail::QueueBase> queue;
  };
  void complete(Route& route, Step step, std::vector<Completion>& done) {
    if (step == Step::Done) {
      done.push_back(Completion{std::move(route.cancel), route.queue});
    }
  }
  std::function<void()> end_id_route(int req_id);
  std::function<void()> end_slot_route(Slot slot, const std::shared_ptr<detail::QueueBase>& queue);
  Status check_open() {
    if (!connected_) {
      std::lock_guard lock(routes_mutex_);
      return std::unexpected(
          BrokerError::io(closed_reason_.empty() ? kConnectionClosed : closed_reason_));
    }
    return {};
  }

  asio::io_context io_;
  tcp::socket socket_;
  std::mutex write_mutex_;
  std::thread reader_;
  FrameBuffer frames_;
  std::vector<std::string> early_frames_;  // read during the handshake

  std::mutex ids_mutex_;
  int next_order_id_ = 1;
  std::atomic<int> next_req_id_{kFirstRequestId};

  std::mutex routes_mutex_;
  std::condition_variable slot_cv_;
  std::map<int, Route> by_id_;
  std::array<std::optional<Route>, kSlotCount> slots_;
  std::map<int, Route> cancels_;
  std::map<int, std::shared_ptr<detail::Queue<OrderUpdate>>> order_streams_;
  int next_stream_token_ = 0;
  std::string closed_reason_;
  bool closing_ = false;
};

// --- connection and handshake -------------------------------------------

namespace {

// Runs one asynchronous operation on `io` until it completes or `deadline`
// passes; on time-out the operation is cancelled and `timed_out` reported.
template <typename Start>
boost::system::error_code run_until(asio::io_context& io, tcp::socket& socket,
                                    Clock::time_point deadline, Start start) {
  std::optional<boost::system::error_code> result;
  start([&](const boost::system::error_code& ec, auto&&...) { result = ec; });
  io.restart();
  while (!result) {
    if (io.run_one_until(deadline) == 0 && !result) {
      if (Clock::now() >= deadline) {
        boost::system::error_code ignored;
        socket.cancel(ignored);
        io.restart();
        io.run();
        return asio::error::timed_out;
      }
      io.restart();
    }
  }
  return *result;
}

}  // namespace

Status TwsClient::Core::connect_socket(std::string_view address) {
  auto parts = split_address(address);
  if (!parts) {
    return std::unexpected(
        BrokerError::io("invalid address '" + std::string(address) + "' (expected host:port)"));
  }
  tcp::resolver resolver(io_);
  boost::system::error_code ec;
  auto endpoints = resolver.resolve(parts->first, parts->second, ec);
  if (ec) {
    return std::unexpected(BrokerError::io(ec.message()));
  }
  boost::system::error_code last = asio::error::host_not_found;
  for (const auto& entry : endpoints) {
    boost::system::error_code ignored;
    socket_.close(ignored);
    auto deadline = Clock::now() + options_.handshake_timeout;
    last = run_until(io_, socket_, deadline,
                     [&](auto handler) { socket_.async_connect(entry.endpoint(), handler); });
    if (!last) {
      socket_.set_option(tcp::no_delay(true), ignored);
      return {};
    }
  }
  socket_.close(ec);
  return std::unexpected(BrokerError::io(last.message()));
}

Status TwsClient::Core::handshake(int client_id) {
  client_id_ = client_id;
  auto deadline = Clock::now() + options_.handshake_timeout;
  std::array<char, 8192> chunk{};
  std::string rejection;  // text of a notice seen before the server closed

  auto write_all = [&](const std::string& bytes) {
    return run_until(io_, socket_, deadline, [&](auto handler) {
      asio::async_write(socket_, asio::buffer(bytes), handler);
    });
  };
  auto closed_error = [&](const boost::system::error_code& ec) {
    if (ec == asio::error::timed_out) {
      return BrokerError::io("timed out waiting for the TWS/Gateway handshake");
    }
    std::string text = kClosedDuringHandshake;
    if (!rejection.empty()) {
      text += ": " + rejection;
    }
    return BrokerError::io(text);
  };
  // Reads until one more frame is buffered.
  auto next_frame = [&]() -> Result<std::string> {
    for (;;) {
      if (auto frame = frames_.next()) {
        return std::move(*frame);
      }
      if (frames_.broken()) {
        return std::unexpected(BrokerError::io("bad message length from TWS/Gateway"));
      }
      std::size_t got = 0;
      auto ec = run_until(io_, socket_, deadline, [&](auto handler) {
        socket_.async_read_some(asio::buffer(chunk),
                                [&got, handler](const boost::system::error_code& e, std::size_t n) {
                                  got = n;
                                  handler(e);
                                });
      });
      if (ec) {
        return std::unexpected(closed_error(ec));
      }
      frames_.append(std::string_view(chunk.data(), got));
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
    if (auto hello = decode_server_hello(*frame)) {
      server_version_ = hello->server_version;
      connection_time_ = hello->connection_time;
      break;
    }
  }
  if (server_version_ != kServerVersion) {
    return std::unexpected(BrokerError::io("unsupported server version " +
                                           std::to_string(server_version_) + " (" +
                                           std::to_string(kServerVersion) + " required)"));
  }
  if (auto ec = write_all(encode_start_api(client_id))) {
    return std::unexpected(closed_error(ec));
  }
  // Ready once the first order id and the accounts are known; a rejected
  // client id shows as the server closing the socket here.
  bool have_id = false;
  bool have_accounts = false;
  while (!have_id || !have_accounts) {
    auto frame = next_frame();
    if (!frame) {
      return std::unexpected(frame.error());
    }
    auto decoded = decode_message(*frame);
    if (decoded.message) {
      if (auto* id = std::get_if<NextValidId>(&*decoded.message)) {
        have_id = true;
        std::lock_guard lock(ids_mutex_);
        next_order_id_ = std::max(next_order_id_, id->order_id);
      } else if (auto* accounts = std::get_if<ManagedAccounts>(&*decoded.message)) {
        have_accounts = !accounts->accounts.empty();
        accounts_at_connect_ = accounts->accounts;
      } else if (auto* e = std::get_if<ErrorNotice>(&*decoded.message)) {
        if (!is_informational(e->code)) {
          rejection = "TWS error " + std::to_string(e->code) + ": " + e->message;
        }
      }
    }
    early_frames_.push_back(std::move(*frame));
  }
  connected_ = true;
  return {};
}

void TwsClient::Core::start_reader() {
  // Frames that came with the handshake (ids, accounts, notices, the start
  // of an open-order download) are applied before connect returns, so they
  // cannot be taken for the answer to a request made right after.
  for (auto& frame : early_frames_) {
    auto decoded = decode_message(frame);
    if (decoded.message) {
      dispatch(std::move(*decoded.message));
    }
  }
  early_frames_.clear();
  while (auto frame = frames_.next()) {
    auto decoded = decode_message(*frame);
    if (decoded.message) {
      dispatch(std::move(*decoded.message));
    }
  }
  reader_ = std::thread([this] { reader_loop(); });
}

void TwsClient::Core::reader_loop() {
  std::array<char, 65536> chunk{};
  std::optional<BrokerError> failure;
  for (;;) {
    while (auto frame = frames_.next()) {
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
    if (frames_.broken()) {
      failure = BrokerError::io("bad message length from TWS/Gateway");
      break;
    }
    boost::system::error_code ec;
    std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
    if (ec) {
      failure = BrokerError::io(ec == asio::error::eof
                                    ? std::string(kConnectionClosed)
                                    : std::string(kConnectionClosed) + ": " + ec.message());
      break;
    }
    frames_.append(std::string_view(chunk.data(), n));
  }
  close(failure);
}

void TwsClient::Core::close(std::optional<BrokerError> error) {
  std::vector<std::shared_ptr<detail::QueueBase>> queues;
  bool first = false;
  {
    std::lock_guard lock(routes_mutex_);
    if (!closing_) {
      first = true;
      closing_ = true;
      closed_reason_ = error ? error->message() : std::string(kClientReleased);
      connected_ = false;
      for (auto& [id, route] : by_id_) {
        queues.push_back(route.queue);
      }
      for (auto& slot : slots_) {
        if (slot) {
          queues.push_back(slot->queue);
        }
      }
      for (auto& [id, route] : cancels_) {
        queues.push_back(route.queue);
      }
      for (auto& [token, queue] : order_streams_) {
        queues.push_back(queue);
      }
      by_id_.clear();
      slots_ = {};
      cancels_.clear();
      order_streams_.clear();
    }
  }
  if (first) {
    slot_cv_.notify_all();
    for (auto& queue : queues) {
      queue->finish(error);
    }
    // Wakes the reader's blocking read and any writer blocked on a full
    // socket (so this takes no lock a writer could hold); the descriptor
    // stays open until the reader has been joined.
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
  }
  // The reader itself only fails the requests; whoever releases the client joins it.
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id()) {
      return;
    }
    reader_.join();
  }
  std::lock_guard lock(write_mutex_);
  boost::system::error_code ignored;
  socket_.close(ignored);
}

Status TwsClient::Core::send(const std::string& bytes) {
  std::lock_guard lock(write_mutex_);
  if (auto open = check_open(); !open) {
    return open;
  }
  boost::system::error_code ec;
  asio::write(socket_, asio::buffer(bytes), ec);
  if (ec) {
    return std::unexpected(BrokerError::io("failed to send to TWS/Gateway: " + ec.message()));
  }
  return {};
}

// --- routing --------------------------------------------------------------

void TwsClient::Core::dispatch(IncomingMessage message) {
  std::vector<Completion> to_send;
  std::optional<ErrorNotice> unclaimed_notice;
  {
    std::lock_guard lock(routes_mutex_);
    auto to_order_streams = [&](OrderUpdate update) {
      for (auto& [token, queue] : order_streams_) {
        queue->push(update);
      }
    };
    auto to_slot = [&](Slot slot) {
      if (!slots_[slot]) {
        return false;
      }
      Step step = slots_[slot]->on_message(message);
      if (step != Step::Continue) {
        complete(*slots_[slot], step, to_send);
        slots_[slot].reset();
        slot_cv_.notify_all();
      }
      return true;
    };
    auto to_id = [&](int req_id) {
      auto it = by_id_.find(req_id);
      if (it == by_id_.end()) {
        return;
      }
      Step step = it->second.on_message(message);
      if (step != Step::Continue) {
        complete(it->second, step, to_send);
        by_id_.erase(it);
      }
    };
    auto to_cancel = [&](int order_id, CancelResponse response, bool terminal) {
      auto it = cancels_.find(order_id);
      if (it == cancels_.end()) {
        return false;
      }
      auto queue = std::static_pointer_cast<detail::Queue<CancelResponse>>(it->second.queue);
      queue->push(std::move(response));
      if (terminal) {
        queue->finish(std::nullopt);
        cancels_.erase(it);
      }
      return true;
    };

    std::visit(
        [&](auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, ErrorNotice>) {
            if (m.id >= 0) {
              if (auto it = by_id_.find(m.id); it != by_id_.end()) {
                Step step = it->second.on_error(m);
                if (step != Step::Continue) {
                  complete(it->second, step, to_send);
                  by_id_.erase(it);
                } else {
                  unclaimed_notice = m;
                }
                return;
              }
              if (to_cancel(m.id, m, !is_informational(m.code))) {
                return;
              }
              to_order_streams(m);
              unclaimed_notice = m;
              return;
            }
            unclaimed_notice = m;
            if (is_informational(m.code)) {
              return;
            }
            // Requests routed by kind carry no id; a request-level error
            // without an id (e.g. "Error validating request") is theirs.
            for (int s = 0; s < kSlotCount; ++s) {
              if (slots_[s]) {
                Step step = slots_[s]->on_error(m);
                if (step != Step::Continue) {
                  complete(*slots_[s], step, to_send);
                  slots_[s].reset();
                }
              }
            }
            slot_cv_.notify_all();
          } else if constexpr (std::is_same_v<M, NextValidId>) {
            std::lock_guard ids(ids_mutex_);
            next_order_id_ = std::max(next_order_id_, m.order_id);
          } else if constexpr (std::is_same_v<M, ManagedAccounts>) {
            to_slot(kManagedAccountsSlot);
          } else if constexpr (std::is_same_v<M, PositionRow> || std::is_same_v<M, PositionEnd>) {
            to_slot(kPositionsSlot);
          } else if constexpr (std::is_same_v<M, AccountSummaryRow> ||
                               std::is_same_v<M, AccountSummaryEnd> || std::is_same_v<M, Pnl> ||
                               std::is_same_v<M, SymbolSamples> ||
                               std::is_same_v<M, ContractDetails> ||
                               std::is_same_v<M, ContractDataEnd>) {
            to_id(m.req_id);
          } else if constexpr (std::is_same_v<M, OpenOrder>) {
            note_order_id(m.order_id);
            if (!to_slot(kOpenOrdersSlot)) {
              to_order_streams(m);
            }
          } else if constexpr (std::is_same_v<M, OrderStatus>) {
            note_order_id(m.order_id);
            to_cancel(m.order_id, m, is_terminal_status(m.status));
            if (!to_slot(kOpenOrdersSlot)) {
              to_order_streams(m);
            }
          } else if constexpr (std::is_same_v<M, OpenOrderEnd>) {
            if (!to_slot(kOpenOrdersSlot)) {
              to_order_streams(m);
            }
          } else if constexpr (std::is_same_v<M, OtherMessage>) {
            if (m.msg_id == in::kExecutionData || m.msg_id == in::kCommissionReport ||
                m.msg_id == in::kOrderBound) {
              to_order_streams(m);
            }
            // Anything else (ticks, bulletins, account updates) is not ours.
          }
        },
        message);
  }
  if (unclaimed_notice) {
    notice(*unclaimed_notice);
  }
  for (auto& done : to_send) {
    if (!done.cancel.empty()) {
      (void)send(done.cancel);
    }
    done.queue->finish(std::nullopt);
  }
}

std::function<void()> TwsClient::Core::end_id_route(int req_id) {
  std::weak_ptr<Core> weak = weak_from_this();
  return [weak, req_id] {
    auto core = weak.lock();
    if (!core) {
      return;
    }
    std::string cancel;
    {
      std::lock_guard lock(core->routes_mutex_);
      auto it = core->by_id_.find(req_id);
      if (it == core->by_id_.end()) {
        return;
      }
      cancel = std::move(it->second.cancel);
      core->by_id_.erase(it);
    }
    if (!cancel.empty()) {
      (void)core->send(cancel);
    }
  };
}

std::function<void()> TwsClient::Core::end_slot_route(
    Slot slot, const std::shared_ptr<detail::QueueBase>& queue) {
  std::weak_ptr<Core> weak = weak_from_this();
  std::weak_ptr<detail::QueueBase> weak_queue = queue;
  return [weak, slot, weak_queue] {
    auto core = weak.lock();
    if (!core) {
      return;
    }
    std::string cancel;
    {
      std::lock_guard lock(core->routes_mutex_);
      auto& route = core->slots_[slot];
      // The slot may already serve a later request of the same kind.
      if (!route || route->queue != weak_queue.lock()) {
        return;
      }
      cancel = std::move(route->cancel);
      route.reset();
    }
    core->slot_cv_.notify_all();
    if (!cancel.empty()) {
      (void)core->send(cancel);
    }
  };
}

template <typename T>
Result<Subscription<T>> TwsClient::Core::add_id_route(
    std::function<Route(int, std::shared_ptr<detail::Queue<T>>)> make,
    const std::function<std::string(int)>& request) {
  int req_id = next_req_id_++;
  auto queue = std::make_shared<detail::Queue<T>>();
  {
    std::lock_guard lock(routes_mutex_);
    if (closing_) {
      return std::unexpected(BrokerError::io(closed_reason_));
    }
    by_id_[req_id] = make(req_id, queue);
  }
  Subscription<T> subscription(queue, end_id_route(req_id));
  if (auto sent = send(request(req_id)); !sent) {
    std::lock_guard lock(routes_mutex_);
    by_id_.erase(req_id);
    return std::unexpected(sent.error());
  }
  return subscription;
}

template <typename T>
Result<Subscription<T>> TwsClient::Core::add_slot_route(Slot slot, Route route,
                                                        std::shared_ptr<detail::Queue<T>> queue,
                                                        const std::string& request) {
  {
    std::unique_lock lock(routes_mutex_);
    auto deadline = Clock::now() + options_.request_timeout;
    if (!slot_cv_.wait_until(lock, deadline, [&] { return closing_ || !slots_[slot]; })) {
      return std::unexpected(
          BrokerError::io("timed out waiting for an earlier request of the same kind"));
    }
    if (closing_) {
      return std::unexpected(BrokerError::io(closed_reason_));
    }
    slots_[slot] = std::move(route);
  }
  Subscription<T> subscription(queue, end_slot_route(slot, queue));
  if (auto sent = send(request); !sent) {
    {
      std::lock_guard lock(routes_mutex_);
      slots_[slot].reset();
    }
    slot_cv_.notify_all();
    return std::unexpected(sent.error());
  }
  return subscription;
}

Result<Subscription<OrderUpdate>> TwsClient::Core::add_order_stream() {
  auto queue = std::make_shared<detail::Queue<OrderUpdate>>();
  int token = 0;
  {
    std::lock_guard lock(routes_mutex_);
    if (closing_) {
      return std::unexpected(BrokerError::io(closed_reason_));
    }
    token = next_stream_token_++;
    order_streams_[token] = queue;
  }
  std::weak_ptr<Core> weak = weak_from_this();
  return Subscription<OrderUpdate>(queue, [weak, token] {
    if (auto core = weak.lock()) {
      std::lock_guard lock(core->routes_mutex_);
      core->order_streams_.erase(token);
    }
  });
}

Result<Subscription<CancelResponse>> TwsClient::Core::add_cancel(int order_id,
                                                                 const std::string& request) {
  auto queue = std::make_shared<detail::Queue<CancelResponse>>();
  {
    std::lock_guard lock(routes_mutex_);
    if (closing_) {
      return std::unexpected(BrokerError::io(closed_reason_));
    }
    if (auto it = cancels_.find(order_id); it != cancels_.end()) {
      it->second.queue->finish(std::nullopt);
    }
    cancels_[order_id] = Route{{}, {}, queue, {}};
  }
  std::weak_ptr<Core> weak = weak_from_this();
  std::weak_ptr<detail::QueueBase> weak_queue = queue;
  Subscription<CancelResponse> subscription(queue, [weak, order_id, weak_queue] {
    if (auto core = weak.lock()) {
      std::lock_guard lock(core->routes_mutex_);
      auto it = core->cancels_.find(order_id);
      if (it != core->cancels_.end() && it->second.queue == weak_queue.lock()) {
        core->cancels_.erase(it);
      }
    }
  });
  if (auto sent = send(request); !sent) {
    return std::unexpected(sent.error());
  }
  return subscription;
}

// --- public interface -----------------------------------------------------

Result<std::shared_ptr<TwsClient>> TwsClient::connect(std::string_view address, int client_id,
                                                      ConnectOptions options) {
  auto core = std::make_shared<Core>(std::move(options));
  if (auto connected = core->connect_socket(address); !connected) {
    return std::unexpected(connected.error());
  }
  if (auto shaken = core->handshake(client_id); !shaken) {
    core->close(shaken.error());
    return std::unexpected(shaken.error());
  }
  core->start_reader();
  return std::shared_ptr<TwsClient>(new TwsClient(std::move(core)));
}

TwsClient::TwsClient(std::shared_ptr<Core> core) : core_(std::move(core)) {}

TwsClient::~TwsClient() { core_->close(std::nullopt); }

int TwsClient::server_version() const noexcept { return core_->server_version_; }
const std::string& TwsClient::connection_time() const noexcept { return core_->connection_time_; }
int TwsClient::client_id() const noexcept { return core_->client_id_; }
bool TwsClient::is_connected() const noexcept { return core_->connected_; }
int TwsClient::next_order_id() { return core_->next_order_id(); }

namespace {

Status check_text(std::string_view what, std::string_view text) {
  if (!is_sendable_text(text)) {
    return std::unexpected(
        BrokerError::io("invalid character in " + std::string(what) + " (ASCII only)"));
  }
  return {};
}

template <typename T>
Result<std::vector<T>> collect(Result<Subscription<T>> subscription,
                               std::chrono::milliseconds limit, std::string_view what) {
  if (!subscription) {
    return std::unexpected(subscription.error());
  }
  std::vector<T> items;
  auto deadline = Clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto polled = subscription->next_for(std::max(left, std::chrono::milliseconds(0)));
    if (!polled) {
      return std::unexpected(polled.error());
    }
    if (auto* item = std::get_if<T>(&*polled)) {
      items.push_back(std::move(*item));
    } else if (std::holds_alternative<Ended>(*polled)) {
      return items;
    } else {
      return std::unexpected(
          BrokerError::io("timed out waiting for " + std::string(what) + " from TWS/Gateway"));
    }
  }
}

}  // namespace

Result<std::vector<std::string>> TwsClient::managed_accounts() {
  auto queue = std::make_shared<detail::Queue<std::string>>();
  Route route;
  route.queue = queue;
  route.on_message = [queue](IncomingMessage& m) {
    for (auto& account : std::get<ManagedAccounts>(m).accounts) {
      queue->push(account);
    }
    return Step::Done;
  };
  route.on_error = fail_on_error(queue);
  return collect(core_->add_slot_route(kManagedAccountsSlot, std::move(route), queue,
                                       encode_req_managed_accounts()),
                 core_->options_.request_timeout, "managed accounts");
}

Result<Subscription<PositionRow>> TwsClient::positions() {
  auto queue = std::make_shared<detail::Queue<PositionRow>>();
  Route route;
  route.queue = queue;
  route.cancel = encode_cancel_positions();
  route.on_message = [queue](IncomingMessage& m) {
    if (auto* row = std::get_if<PositionRow>(&m)) {
      queue->push(std::move(*row));
      return Step::Continue;
    }
    return Step::Done;
  };
  route.on_error = fail_on_error(queue);
  return core_->add_slot_route(kPositionsSlot, std::move(route), queue, encode_req_positions());
}

Result<Subscription<AccountSummaryRow>> TwsClient::account_summary(std::string_view group,
                                                                   std::string_view tags) {
  if (auto ok = check_text("account group", group); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_text("account summary tags", tags); !ok) {
    return std::unexpected(ok.error());
  }
  std::string group_text(group);
  std::string tag_text(tags);
  return core_->add_id_route<AccountSummaryRow>(
      [](int req_id, std::shared_ptr<detail::Queue<AccountSummaryRow>> queue) {
        Route route;
        route.queue = queue;
        route.cancel = encode_cancel_account_summary(req_id);
        route.on_message = [queue](IncomingMessage& m) {
          if (auto* row = std::get_if<AccountSummaryRow>(&m)) {
            queue->push(std::move(*row));
            return Step::Continue;
          }
          return std::holds_alternative<AccountSummaryEnd>(m) ? Step::Done : Step::Continue;
        };
        route.on_error = fail_on_error(queue);
        return route;
      },
      [&](int req_id) { return encode_req_account_summary(req_id, group_text, tag_text); });
}

Result<Subscription<OpenOrdersItem>> TwsClient::all_open_orders() {
  auto queue = std::make_shared<detail::Queue<OpenOrdersItem>>();
  Route route;
  route.queue = queue;
  route.on_message = [queue](IncomingMessage& m) {
    if (auto* order = std::get_if<OpenOrder>(&m)) {
      queue->push(std::move(*order));
      return Step::Continue;
    }
    if (auto* status = std::get_if<OrderStatus>(&m)) {
      queue->push(*status);
      return Step::Continue;
    }
    return Step::Done;
  };
  route.on_error = fail_on_error(queue);
  return core_->add_slot_route(kOpenOrdersSlot, std::move(route), queue,
                               encode_req_all_open_orders());
}

Result<Subscription<OrderUpdate>> TwsClient::order_updates() { return core_->add_order_stream(); }

Result<Subscription<Pnl>> TwsClient::pnl(std::string_view account, std::string_view model_code) {
  if (auto ok = check_text("account", account); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_text("model code", model_code); !ok) {
    return std::unexpected(ok.error());
  }
  std::string account_text(account);
  std::string model_text(model_code);
  return core_->add_id_route<Pnl>(
      [](int req_id, std::shared_ptr<detail::Queue<Pnl>> queue) {
        Route route;
        route.queue = queue;
        route.cancel = encode_cancel_pnl(req_id);
        route.on_message = [queue](IncomingMessage& m) {
          if (auto* p = std::get_if<Pnl>(&m)) {
            queue->push(*p);
          }
          return Step::Continue;
        };
        route.on_error = fail_on_error(queue);
        return route;
      },
      [&](int req_id) { return encode_req_pnl(req_id, account_text, model_text); });
}

Status TwsClient::place_order(int order_id, const Contract& contract, const Order& order) {
  for (auto [what, text] :
       {std::pair<std::string_view, std::string_view>{"symbol", contract.symbol},
        {"security type", contract.sec_type},
        {"exchange", contract.exchange},
        {"primary exchange", contract.primary_exchange},
        {"currency", contract.currency},
        {"action", order.action},
        {"order type", order.order_type},
        {"time in force", order.tif},
        {"account", order.account},
        {"order reference", order.order_ref}}) {
    if (auto ok = check_text(what, text); !ok) {
      return ok;
    }
  }
  // An id chosen by the caller must not be handed out again.
  core_->note_order_id(order_id);
  return core_->send(encode_place_order(order_id, contract, order));
}

Result<Subscription<CancelResponse>> TwsClient::cancel_order(int order_id,
                                                             std::string_view manual_cancel_time) {
  if (auto ok = check_text("manual cancel time", manual_cancel_time); !ok) {
    return std::unexpected(ok.error());
  }
  return core_->add_cancel(order_id, encode_cancel_order(order_id, manual_cancel_time));
}

Result<std::vector<ContractDescription>> TwsClient::matching_symbols(std::string_view pattern) {
  if (auto ok = check_text("symbol pattern", pattern); !ok) {
    return std::unexpected(ok.error());
  }
  std::string pattern_text(pattern);
  return collect(core_->add_id_route<ContractDescription>(
                     [](int, std::shared_ptr<detail::Queue<ContractDescription>> queue) {
                       Route route;
                       route.queue = queue;
                       route.on_message = [queue](IncomingMessage& m) {
                         if (auto* samples = std::get_if<SymbolSamples>(&m)) {
                           for (auto& d : samples->descriptions) {
                             queue->push(std::move(d));
                           }
                         }
                         return Step::Done;
                       };
                       route.on_error = fail_on_error(queue);
                       return route;
                     },
                     [&](int req_id) { return encode_req_matching_symbols(req_id, pattern_text); }),
                 core_->options_.request_timeout, "matching symbols");
}

Result<std::vector<ContractDetails>> TwsClient::contract_details(const Contract& contract) {
  for (auto [what, text] :
       {std::pair<std::string_view, std::string_view>{"symbol", contract.symbol},
        {"security type", contract.sec_type},
        {"exchange", contract.exchange},
        {"currency", contract.currency}}) {
    if (auto ok = check_text(what, text); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return collect(core_->add_id_route<ContractDetails>(
                     [](int, std::shared_ptr<detail::Queue<ContractDetails>> queue) {
                       Route route;
                       route.queue = queue;
                       route.on_message = [queue](IncomingMessage& m) {
                         if (auto* details = std::get_if<ContractDetails>(&m)) {
                           queue->push(std::move(*details));
                           return Step::Continue;
                         }
                         return std::holds_alternative<ContractDataEnd>(m) ? Step::Done
                                                                           : Step::Continue;
                       };
                       route.on_error = [queue](const ErrorNotice& e) {
                         if (is_informational(e.code)) {
                           return Step::Continue;
                         }
                         // "No security definition": an empty answer, not a failure.
                         if (e.code == 200) {
                           queue->finish(std::nullopt);
                           return Step::Failed;
                         }
                         queue->finish(tws_error(e));
                         return Step::Failed;
                       };
                       return route;
                     },
                     [&](int req_id) { return encode_req_contract_data(req_id, contract); }),
                 core_->options_.request_timeout, "contract details");
}

}  // namespace corvane::tws
