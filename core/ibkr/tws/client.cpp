#include "core/ibkr/tws/client.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "core/ibkr/tws/connection.h"
#include "core/ibkr/tws/decoder.h"
#include "core/ibkr/tws/router.h"
#include "core/ibkr/tws/wire.h"

namespace corvane::tws {

using detail::collecting_route;
using detail::NoEnd;
using detail::Route;
using detail::Sink;
using detail::Slot;

namespace {

constexpr int kFirstRequestId = 1'000'000'000;
const char* const kClientReleased = "TWS client released";
// "No security definition": a contract-details answer that is empty, not a failure.
constexpr int kNoSecurityDefinition = 200;

}  // namespace

// One connection: the socket, the routing table and the reader thread that
// feeds the table. Shared by the public handles; the last release closes it.
class TwsClient::Core : public std::enable_shared_from_this<TwsClient::Core> {
 public:
  explicit Core(ConnectOptions options)
      : options_(std::move(options)), router_(options_.request_timeout) {}
  ~Core() {
    // On the reader thread when its own reference was the last (the last
    // handle was released from a notice callback); it cannot join itself.
    {
      std::lock_guard lock(reader_mutex_);
      if (reader_.joinable() && reader_.get_id() == std::this_thread::get_id()) {
        reader_.detach();
      }
    }
    close(std::nullopt);
  }

  Status connect(std::string_view address, int client_id);
  // Stops the connection; pending requests fail with `error`, or end when it
  // is absent (the client was released).
  void close(std::optional<BrokerError> error);
  Status send(const std::string& bytes);

  // A request answered under its own request id; `make` builds its route
  // from the id and the stream's sink, `request` its bytes from the id.
  template <typename T, typename Make, typename Request>
  Result<Subscription<T>> request_by_id(Make make, Request request);
  // A request answered by message kind, one of each kind in flight.
  template <typename T, typename Make>
  Result<Subscription<T>> request_by_slot(Slot slot, Make make, const std::string& request);
  Result<Subscription<OrderUpdate>> order_stream();
  Result<Subscription<CancelResponse>> cancel(int order_id, const std::string& request);

  Result<int> next_order_id() {
    std::lock_guard lock(ids_mutex_);
    if (next_order_id_ > std::numeric_limits<int>::max()) {
      return std::unexpected(BrokerError::io("no order id left (the largest one is in use)"));
    }
    return static_cast<int>(next_order_id_++);
  }
  // An id the server or the caller used must not be handed out again.
  void note_order_id(int order_id) { raise_next_order_id(std::int64_t{order_id} + 1); }
  void raise_next_order_id(std::int64_t at_least) {
    std::lock_guard lock(ids_mutex_);
    next_order_id_ = std::max(next_order_id_, at_least);
  }

  ConnectOptions options_;
  int server_version_ = 0;
  std::string connection_time_;
  int client_id_ = 0;
  std::atomic<bool> connected_{false};

 private:
  void start_reader(std::vector<std::string> early_frames);
  void reader_loop();
  void dispatch(IncomingMessage message);
  void notice(const ErrorNotice& e) {
    if (options_.on_notice) {
      options_.on_notice(e);
    }
  }
  Status check_open() {
    if (!connected_) {
      auto reason = router_.closed_reason();
      return std::unexpected(BrokerError::io(reason.empty() ? kConnectionClosed : reason));
    }
    return {};
  }

  Connection connection_;
  detail::Router router_;

  // The reader thread may fail the connection (and so run close()) before
  // its creator has finished storing its handle.
  std::mutex reader_mutex_;
  std::thread reader_;
  std::thread::id reader_id_;
  // Held by a thread joining the reader, so a second closer waits for it.
  std::mutex join_mutex_;

  std::mutex ids_mutex_;
  std::int64_t next_order_id_ = 1;  // wider than an id: one past the largest is representable
  std::atomic<int> next_req_id_{kFirstRequestId};
};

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
  reader_ = std::thread([self = shared_from_this()] { self->reader_loop(); });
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

// --- registering requests -------------------------------------------------

template <typename T, typename Make, typename Request>
Result<Subscription<T>> TwsClient::Core::request_by_id(Make make, Request request) {
  int req_id = next_req_id_++;
  auto [sink, receiver] = detail::open_stream<T>();
  if (auto added = router_.add_id(req_id, make(req_id, std::move(sink))); !added) {
    return std::unexpected(added.error());
  }
  std::weak_ptr<Core> weak = weak_from_this();
  Subscription<T> subscription(std::move(receiver), [weak, req_id] {
    if (auto core = weak.lock()) {
      if (auto cancel = core->router_.remove_id(req_id); !cancel.empty()) {
        (void)core->send(cancel);
      }
    }
  });
  if (auto sent = send(request(req_id)); !sent) {
    (void)router_.remove_id(req_id);
    return std::unexpected(sent.error());
  }
  return subscription;
}

template <typename T, typename Make>
Result<Subscription<T>> TwsClient::Core::request_by_slot(Slot slot, Make make,
                                                         const std::string& request) {
  auto [sink, receiver] = detail::open_stream<T>();
  std::weak_ptr<detail::SinkBase> weak_sink = sink;
  if (auto added = router_.add_slot(slot, make(std::move(sink))); !added) {
    return std::unexpected(added.error());
  }
  std::weak_ptr<Core> weak = weak_from_this();
  Subscription<T> subscription(std::move(receiver), [weak, slot, weak_sink] {
    if (auto core = weak.lock()) {
      if (auto cancel = core->router_.remove_slot(slot, weak_sink.lock()); !cancel.empty()) {
        (void)core->send(cancel);
      }
    }
  });
  if (auto sent = send(request); !sent) {
    (void)router_.remove_slot(slot, weak_sink.lock());
    return std::unexpected(sent.error());
  }
  return subscription;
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
  auto [sink, receiver] = detail::open_stream<CancelResponse>();
  std::weak_ptr<detail::SinkBase> weak_sink = sink;
  if (auto added = router_.add_cancel(order_id, std::move(sink)); !added) {
    return std::unexpected(added.error());
  }
  std::weak_ptr<Core> weak = weak_from_this();
  Subscription<CancelResponse> subscription(std::move(receiver), [weak, order_id, weak_sink] {
    if (auto core = weak.lock()) {
      core->router_.remove_cancel(order_id, weak_sink.lock());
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
  if (auto connected = core->connect(address, client_id); !connected) {
    return std::unexpected(connected.error());
  }
  return std::shared_ptr<TwsClient>(new TwsClient(std::move(core)));
}

TwsClient::TwsClient(std::shared_ptr<Core> core) : core_(std::move(core)) {}

TwsClient::~TwsClient() { core_->close(std::nullopt); }

int TwsClient::server_version() const noexcept { return core_->server_version_; }
const std::string& TwsClient::connection_time() const noexcept { return core_->connection_time_; }
int TwsClient::client_id() const noexcept { return core_->client_id_; }
bool TwsClient::is_connected() const noexcept { return core_->connected_; }
Result<int> TwsClient::next_order_id() { return core_->next_order_id(); }

namespace {

Status check_text(std::string_view what, std::string_view text) {
  if (!is_sendable_text(text)) {
    return std::unexpected(
        BrokerError::io("invalid character in " + std::string(what) + " (ASCII only)"));
  }
  return {};
}

Status check_texts(
    std::initializer_list<std::pair<std::string_view, std::string_view>> named_texts) {
  for (auto [what, text] : named_texts) {
    if (auto ok = check_text(what, text); !ok) {
      return ok;
    }
  }
  return {};
}

// Every item of a finite request, within `limit`.
template <typename T>
Result<std::vector<T>> collect(Result<Subscription<T>> subscription,
                               std::chrono::milliseconds limit, std::string_view what) {
  if (!subscription) {
    return std::unexpected(subscription.error());
  }
  return tws::collect(*subscription, limit, what);
}

}  // namespace

Result<std::vector<std::string>> TwsClient::managed_accounts() {
  return collect(core_->request_by_slot<std::string>(
                     detail::kManagedAccountsSlot,
                     [max = core_->options_.max_rows](std::shared_ptr<Sink<std::string>> sink) {
                       return collecting_route<std::string, ManagedAccounts, ManagedAccounts>(
                           std::move(sink), {}, std::nullopt, max);
                     },
                     encode_req_managed_accounts()),
                 core_->options_.request_timeout, "managed accounts");
}

Result<Subscription<PositionRow>> TwsClient::positions() {
  return core_->request_by_slot<PositionRow>(
      detail::kPositionsSlot,
      [max = core_->options_.max_rows](std::shared_ptr<Sink<PositionRow>> sink) {
        return collecting_route<PositionRow, PositionEnd, PositionRow>(
            std::move(sink), encode_cancel_positions(), std::nullopt, max);
      },
      encode_req_positions());
}

Result<Subscription<AccountSummaryRow>> TwsClient::account_summary(std::string_view group,
                                                                   std::string_view tags) {
  if (auto ok = check_texts({{"account group", group}, {"account summary tags", tags}}); !ok) {
    return std::unexpected(ok.error());
  }
  return core_->request_by_id<AccountSummaryRow>(
      [max = core_->options_.max_rows](int req_id, std::shared_ptr<Sink<AccountSummaryRow>> sink) {
        return collecting_route<AccountSummaryRow, AccountSummaryEnd, AccountSummaryRow>(
            std::move(sink), encode_cancel_account_summary(req_id), std::nullopt, max);
      },
      [&](int req_id) { return encode_req_account_summary(req_id, group, tags); });
}

Result<Subscription<OpenOrdersItem>> TwsClient::all_open_orders() {
  return core_->request_by_slot<OpenOrdersItem>(
      detail::kOpenOrdersSlot,
      [max = core_->options_.max_rows](std::shared_ptr<Sink<OpenOrdersItem>> sink) {
        return collecting_route<OpenOrdersItem, OpenOrderEnd, OpenOrder, OrderStatus>(
            std::move(sink), {}, std::nullopt, max);
      },
      encode_req_all_open_orders());
}

Result<Subscription<OrderUpdate>> TwsClient::order_updates() { return core_->order_stream(); }

Result<Subscription<Pnl>> TwsClient::pnl(std::string_view account, std::string_view model_code) {
  if (auto ok = check_texts({{"account", account}, {"model code", model_code}}); !ok) {
    return std::unexpected(ok.error());
  }
  return core_->request_by_id<Pnl>(
      [](int req_id, std::shared_ptr<Sink<Pnl>> sink) {
        return collecting_route<Pnl, NoEnd, Pnl>(std::move(sink), encode_cancel_pnl(req_id));
      },
      [&](int req_id) { return encode_req_pnl(req_id, account, model_code); });
}

Status TwsClient::place_order(int order_id, const Contract& contract, const Order& order) {
  if (auto ok = check_texts({{"symbol", contract.symbol},
                             {"security type", contract.sec_type},
                             {"exchange", contract.exchange},
                             {"primary exchange", contract.primary_exchange},
                             {"currency", contract.currency},
                             {"action", order.action},
                             {"order type", order.order_type},
                             {"time in force", order.tif},
                             {"account", order.account},
                             {"order reference", order.order_ref}});
      !ok) {
    return ok;
  }
  core_->note_order_id(order_id);
  return core_->send(encode_place_order(order_id, contract, order));
}

Result<Subscription<CancelResponse>> TwsClient::cancel_order(int order_id,
                                                             std::string_view manual_cancel_time) {
  if (auto ok = check_text("manual cancel time", manual_cancel_time); !ok) {
    return std::unexpected(ok.error());
  }
  return core_->cancel(order_id, encode_cancel_order(order_id, manual_cancel_time));
}

Result<std::vector<ContractDescription>> TwsClient::matching_symbols(std::string_view pattern) {
  if (auto ok = check_text("symbol pattern", pattern); !ok) {
    return std::unexpected(ok.error());
  }
  return collect(
      core_->request_by_id<ContractDescription>(
          [max = core_->options_.max_rows](int, std::shared_ptr<Sink<ContractDescription>> sink) {
            return collecting_route<ContractDescription, SymbolSamples, SymbolSamples>(
                std::move(sink), {}, std::nullopt, max);
          },
          [&](int req_id) { return encode_req_matching_symbols(req_id, pattern); }),
      core_->options_.request_timeout, "matching symbols");
}

Result<std::vector<ContractDetails>> TwsClient::contract_details(const Contract& contract) {
  if (auto ok = check_texts({{"symbol", contract.symbol},
                             {"security type", contract.sec_type},
                             {"exchange", contract.exchange},
                             {"currency", contract.currency}});
      !ok) {
    return std::unexpected(ok.error());
  }
  return collect(
      core_->request_by_id<ContractDetails>(
          [max = core_->options_.max_rows](int, std::shared_ptr<Sink<ContractDetails>> sink) {
            return collecting_route<ContractDetails, ContractDataEnd, ContractDetails>(
                std::move(sink), {}, kNoSecurityDefinition, max);
          },
          [&](int req_id) { return encode_req_contract_data(req_id, contract); }),
      core_->options_.request_timeout, "contract details");
}

}  // namespace corvane::tws
