#include "cli/session/shared_connection.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvane::cli {

namespace {

bool is_market_data(const BrokerEvent& event) {
  return std::holds_alternative<event::PriceUpdate>(event) ||
         std::holds_alternative<event::DepthBook>(event) ||
         std::holds_alternative<event::TimeAndSale>(event) ||
         std::holds_alternative<event::Idle>(event);
}

}  // namespace

SharedConnection::SharedConnection(ConnectResult connected, DiagnosticsPtr diagnostics)
    : diagnostics_(std::move(diagnostics)),
      state_(std::move(connected.state)),
      broker_(std::move(connected.broker)) {}

void SharedConnection::publish(BrokerEvent event) {
  // The state and the channels change under one lock, so a command that
  // copies the state and opens its channel sees every event exactly once:
  // in the copy or on the channel.
  std::lock_guard lock(mutex_);
  ++events_;
  last_event_ = std::chrono::steady_clock::now();
  const bool market = is_market_data(event);
  const bool orders = std::holds_alternative<event::Orders>(event);
  std::erase_if(subscribers_, [&](Subscriber& s) {
    if (s.sender.queued() >= kBacklog) {
      if (market)
        return false;
      // Missing an account event would leave the command with a wrong
      // picture; its stream ends instead, which it reports.
      return true;
    }
    return !s.sender.send(event);
  });
  if (orders && order_holds_ > 0) {
    orders_held_back_ = true;
    return;
  }
  if (orders)
    orders_uncertain_ = false;
  state_.apply_event(std::move(event), *diagnostics_);
}

void SharedConnection::hold_orders() {
  std::lock_guard lock(mutex_);
  ++order_holds_;
}

void SharedConnection::release_orders() {
  std::shared_ptr<Broker> broker;
  {
    std::lock_guard lock(mutex_);
    if (--order_holds_ > 0 || !orders_held_back_)
      return;
    orders_held_back_ = false;
    orders_uncertain_ = true;
    broker = broker_;
  }
  // A back end that reads its open orders on request puts the picture right
  // at once; the others wait for their next Orders event.
  if (!broker || !broker->capabilities().require(Feature::OpenOrderFetch))
    return;
  auto orders = broker->fetch_open_orders();
  if (!orders)
    return;
  std::lock_guard lock(mutex_);
  if (order_holds_ > 0 || orders_held_back_)
    return;
  state_.orders = std::move(*orders);
  orders_uncertain_ = false;
}

Status SharedConnection::replace(ConnectResult connected) {
  std::shared_ptr<Broker> broker = connected.broker;
  std::vector<std::pair<MarketKind, std::string>> held;
  {
    std::lock_guard lock(mutex_);
    state_ = std::move(connected.state);
    broker_ = broker;
    for (const auto& [key, count] : market_)
      if (count > 0)
        held.push_back(key);
  }
  Status first;
  for (const auto& [kind, symbol] : held) {
    const std::string one[] = {symbol};
    Status done = kind == MarketKind::Quotes ? broker->subscribe_quotes(one)
                  : kind == MarketKind::Depth ? broker->subscribe_depth(one, {})
                                              : broker->subscribe_time_and_sales(one, {});
    if (!done && first)
      first = std::move(done);
  }
  return first;
}

void SharedConnection::set_healthy(bool healthy) {
  {
    std::lock_guard lock(mutex_);
    healthy_ = healthy;
  }
  health_changed_.notify_all();
}

bool SharedConnection::wait_healthy(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return health_changed_.wait_for(lock, limit, [&] { return healthy_; });
}

SharedConnection::Stats SharedConnection::stats() const {
  std::lock_guard lock(mutex_);
  return Stats{healthy_, orders_uncertain_, state_.current_account_id(), last_event_, events_,
               subscribers_.size()};
}

std::shared_ptr<Broker> SharedConnection::broker() const {
  std::lock_guard lock(mutex_);
  return broker_;
}

SharedConnection::Joined SharedConnection::join() {
  auto [sender, receiver] = Channel<BrokerEvent>::open();
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  subscribers_.push_back({id, std::move(sender)});
  return Joined{state_, id, std::move(receiver)};
}

std::vector<std::string> SharedConnection::take(MarketKind kind,
                                                std::span<const std::string> symbols) {
  std::vector<std::string> first;
  std::lock_guard lock(mutex_);
  for (const std::string& symbol : symbols)
    if (market_[{kind, symbol}]++ == 0)
      first.push_back(symbol);
  return first;
}

std::vector<std::string> SharedConnection::release(MarketKind kind,
                                                   std::span<const std::string> symbols) {
  std::vector<std::string> last;
  std::lock_guard lock(mutex_);
  for (const std::string& symbol : symbols) {
    auto it = market_.find({kind, symbol});
    if (it == market_.end())
      continue;
    if (--it->second == 0) {
      market_.erase(it);
      last.push_back(symbol);
    }
  }
  return last;
}

void SharedConnection::seed_quotes(std::uint64_t id, std::span<const std::string> symbols) {
  std::lock_guard lock(mutex_);
  auto subscriber = std::ranges::find(subscribers_, id, &Subscriber::id);
  if (subscriber == subscribers_.end())
    return;
  for (const std::string& symbol : symbols) {
    if (auto quote = state_.quotes.find(symbol); quote != state_.quotes.end())
      (void)subscriber->sender.send(quote->second);
  }
}

namespace {

// The symbols a command holds, counted per kind, so that what it did not
// release itself is released when it ends.
class SessionBroker final : public Broker {
 public:
  SessionBroker(std::shared_ptr<SharedConnection> shared,
                std::uint64_t subscriber)
      : shared_(std::move(shared)), subscriber_(subscriber) {}

  ~SessionBroker() override {
    for (int i = 0; i < order_holds_; ++i)
      shared_->release_orders();
    for (const auto& [key, count] : held_) {
      const std::vector<std::string> symbols(count, key.second);
      (void)stop(key.first, shared_->release(key.first, symbols));
    }
  }

  Result<std::string> place_order(const OrderRequest& request) override {
    return b()->place_order(request);
  }
  Result<std::string> cancel_order(std::string_view account_id,
                                   std::string_view order_chain_id) override {
    return b()->cancel_order(account_id, order_chain_id);
  }
  Result<std::string> close_position(std::string_view position_code,
                                     std::string_view symbol) override {
    return b()->close_position(position_code, symbol);
  }
  Result<std::vector<SymbolSuggestion>> search_symbols(std::string_view query) override {
    return b()->search_symbols(query);
  }
  Result<Instrument> instrument_info(std::string_view symbol) override {
    return b()->instrument_info(symbol);
  }
  Status switch_account(std::string_view account_id) override {
    // Every command of the session shares its account; moving it under the
    // others would send their requests to an account they did not choose.
    const auto current = shared_->stats().account;
    if (current && *current == account_id)
      return {};
    return std::unexpected(BrokerError::config(
        "a warm session stays on the account it connected to; use --no-session"));
  }
  Status subscribe_quotes(std::span<const std::string> symbols) override {
    return start(MarketKind::Quotes, symbols, {});
  }
  Status unsubscribe_quotes(std::span<const std::string> symbols) override {
    return stop(MarketKind::Quotes, give_back(MarketKind::Quotes, symbols));
  }
  Status subscribe_depth(std::span<const std::string> symbols,
                         std::span<const std::string> symbols_to_remove) override {
    return start(MarketKind::Depth, symbols, symbols_to_remove);
  }
  Status subscribe_time_and_sales(std::span<const std::string> symbols,
                                  std::span<const std::string> symbols_to_remove) override {
    return start(MarketKind::TimeAndSales, symbols, symbols_to_remove);
  }
  Result<std::vector<Position>> fetch_positions() override { return b()->fetch_positions(); }
  Result<std::vector<Order>> fetch_open_orders() override { return b()->fetch_open_orders(); }
  std::string_view broker_name() const override { return b()->broker_name(); }
  Result<HistoryReply> fetch_order_history(std::int64_t from_ms, std::int64_t to_ms) override {
    // Held from before the request: a back end may answer before it returns.
    shared_->hold_orders();
    ++order_holds_;
    return b()->fetch_order_history(from_ms, to_ms);
  }
  Result<std::optional<std::string>> request_short_locate(std::string_view symbol,
                                                          std::int64_t quantity,
                                                          std::string_view destination) override {
    return b()->request_short_locate(symbol, quantity, destination);
  }
  Status accept_short_locate(std::string_view locate_id) override {
    return b()->accept_short_locate(locate_id);
  }
  Status decline_short_locate(std::string_view locate_id) override {
    return b()->decline_short_locate(locate_id);
  }
  // The connection is the session's; a command that is done with it just
  // lets go of its proxy.
  void disconnect() override {}
  Capabilities capabilities() const override { return b()->capabilities(); }
  Result<OrderPreview> preview_order(const OrderRequest& request) override {
    return b()->preview_order(request);
  }
  Result<SubmittedOrder> submit_order(const OrderRequest& request) override {
    return b()->submit_order(request);
  }

 private:
  std::shared_ptr<Broker> b() const { return shared_->broker(); }

  // Counts `symbols` as this command's and asks the broker only for those no
  // other command holds; a quote already streaming is given from the state.
  // A symbol this command holds already is asked for again, uncounted: the
  // command means to kick a stream gone quiet.
  Status start(MarketKind kind, std::span<const std::string> symbols,
               std::span<const std::string> removing) {
    const std::vector<std::string> stopped = give_back(kind, removing);
    std::vector<std::string> adding;
    std::vector<std::string> asked;
    for (const std::string& symbol : symbols) {
      if (held_.contains({kind, symbol})) {
        asked.push_back(symbol);
      } else {
        ++held_[{kind, symbol}];
        adding.push_back(symbol);
      }
    }
    const std::vector<std::string> fresh = shared_->take(kind, adding);
    std::vector<std::string> streaming;
    for (const std::string& symbol : adding)
      if (std::ranges::find(fresh, symbol) == fresh.end())
        streaming.push_back(symbol);
    if (kind == MarketKind::Quotes && !streaming.empty())
      shared_->seed_quotes(subscriber_, streaming);
    asked.insert(asked.end(), fresh.begin(), fresh.end());
    if (asked.empty() && stopped.empty())
      return {};
    auto broker = b();
    switch (kind) {
      case MarketKind::Quotes: return broker->subscribe_quotes(asked);
      case MarketKind::Depth: return broker->subscribe_depth(asked, stopped);
      case MarketKind::TimeAndSales: return broker->subscribe_time_and_sales(asked, stopped);
    }
    return {};
  }

  // This command's hold on `symbols` ends; the symbols nobody holds now.
  std::vector<std::string> give_back(MarketKind kind, std::span<const std::string> symbols) {
    std::vector<std::string> mine;
    for (const std::string& symbol : symbols) {
      auto it = held_.find({kind, symbol});
      if (it == held_.end())
        continue;
      if (--it->second == 0)
        held_.erase(it);
      mine.push_back(symbol);
    }
    return shared_->release(kind, mine);
  }

  Status stop(MarketKind kind, const std::vector<std::string>& symbols) {
    if (symbols.empty())
      return {};
    auto broker = b();
    switch (kind) {
      case MarketKind::Quotes: return broker->unsubscribe_quotes(symbols);
      case MarketKind::Depth: return broker->subscribe_depth({}, symbols);
      case MarketKind::TimeAndSales: return broker->subscribe_time_and_sales({}, symbols);
    }
    return {};
  }

  const std::shared_ptr<SharedConnection> shared_;
  const std::uint64_t subscriber_;
  std::map<std::pair<MarketKind, std::string>, std::size_t> held_;
  int order_holds_ = 0;
};

}  // namespace

std::shared_ptr<Broker> session_broker(std::shared_ptr<SharedConnection> shared,
                                       std::uint64_t subscriber) {
  return std::make_shared<SessionBroker>(std::move(shared), std::move(subscriber));
}

ConnectResult connect_command(const std::shared_ptr<SharedConnection>& shared) {
  // The channel opens now, as a cold connect's stream queues what comes
  // after it, whether or not the command ever starts its stream.
  SharedConnection::Joined joined = shared->join();
  ConnectResult result;
  result.state = std::move(joined.state);
  result.broker = session_broker(shared, joined.id);
  result.stream_starter =
      StreamStarter([receiver = std::move(joined.receiver)]() mutable -> Result<EventStream> {
        return EventStream{std::move(*receiver), ThreadHandle{}};
      });
  return result;
}

}  // namespace corvane::cli
