#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/model/broker.h"
#include "core/util/clock.h"

// A broker whose answers the test scripts, and a push stream that sends a
// scripted list of events. The only fake broker of the project: the real
// back ends are tested against the simulator.
namespace corvane::test {

class ScriptedBroker final : public Broker {
 public:
  std::vector<std::string> calls;  // operation names, in call order
  Result<HistoryReply> history_result = HistoryReply{};
  // Called when the history is requested, before the reply (a test queues
  // the answer of a back end that answers whole from here).
  std::function<void()> on_history;
  Status switch_result;
  // What `request_short_locate` answers: the locate id the platform gave.
  Result<std::optional<std::string>> locate_result;
  Status accept_result;
  // Called when the locate is requested, after it is noted (a test pushes
  // the platform's answer from here).
  std::function<void()> on_locate_request;
  // What the broker says it can do; everything unless a test says otherwise.
  Capabilities can{"scripted", {}};

  Result<std::string> place_order(const OrderRequest&) override { return note("place_order"); }
  Result<std::string> cancel_order(std::string_view, std::string_view) override {
    return note("cancel_order");
  }
  Result<std::string> close_position(std::string_view, std::string_view) override {
    return note("close_position");
  }
  Result<std::vector<SymbolSuggestion>> search_symbols(std::string_view) override {
    calls.push_back("search_symbols");
    return std::vector<SymbolSuggestion>{};
  }
  Result<Instrument> instrument_info(std::string_view) override {
    calls.push_back("instrument_info");
    return Instrument{};
  }
  Status switch_account(std::string_view) override {
    calls.push_back("switch_account");
    return switch_result;
  }
  // Market-data calls with their symbols ("subscribe_quotes AAPL,MSFT";
  // "subscribe_depth +AAPL -MSFT"), in call order.
  std::vector<std::string> market_calls;

  Status subscribe_quotes(std::span<const std::string> symbols) override {
    market_calls.push_back("subscribe_quotes " + joined(symbols));
    return status("subscribe_quotes");
  }
  Status unsubscribe_quotes(std::span<const std::string> symbols) override {
    market_calls.push_back("unsubscribe_quotes " + joined(symbols));
    return {};
  }
  Status subscribe_depth(std::span<const std::string> symbols,
                         std::span<const std::string> removing) override {
    market_calls.push_back("subscribe_depth +" + joined(symbols) + " -" + joined(removing));
    return status("subscribe_depth");
  }
  Status subscribe_time_and_sales(std::span<const std::string> symbols,
                                  std::span<const std::string> removing) override {
    market_calls.push_back("subscribe_time_and_sales +" + joined(symbols) + " -" +
                           joined(removing));
    return status("subscribe_time_and_sales");
  }
  Result<std::vector<Position>> fetch_positions() override {
    calls.push_back("fetch_positions");
    return std::vector<Position>{};
  }
  Result<std::vector<Order>> fetch_open_orders() override {
    calls.push_back("fetch_open_orders");
    return std::vector<Order>{};
  }
  std::string_view broker_name() const override { return "scripted"; }
  Result<HistoryReply> fetch_order_history(std::int64_t, std::int64_t) override {
    calls.push_back("fetch_order_history");
    if (on_history)
      on_history();
    return history_result;
  }
  Result<std::optional<std::string>> request_short_locate(std::string_view, std::int64_t,
                                                          std::string_view) override {
    calls.push_back("request_short_locate");
    if (on_locate_request)
      on_locate_request();
    return locate_result;
  }
  Status accept_short_locate(std::string_view id) override {
    calls.push_back("accept_short_locate " + std::string(id));
    return accept_result;
  }
  Status decline_short_locate(std::string_view) override { return status("decline_short_locate"); }
  void disconnect() override { calls.push_back("disconnect"); }
  Capabilities capabilities() const override { return can; }

 private:
  static std::string joined(std::span<const std::string> symbols) {
    std::string text;
    for (const std::string& symbol : symbols)
      text += (text.empty() ? "" : ",") + symbol;
    return text;
  }
  Result<std::string> note(const char* name) {
    calls.push_back(name);
    return std::string("ok");
  }
  Status status(const char* name) {
    calls.push_back(name);
    return {};
  }
};

// A push stream: a thread that sends `events` in order, then either ends
// (the channel disconnects) or, with `hold_open`, keeps its sender until
// `release()` so that waits end by time-out.
class ScriptedStream {
 public:
  std::vector<BrokerEvent> events;
  bool hold_open = false;
  std::atomic<int> runs{0};
  // With `keep_sender`, the channel's sending end once the stream runs, for
  // events a test sends itself; it keeps the channel open after the script
  // without a thread waiting on this object.
  bool keep_sender = false;
  std::optional<EventSender> sender;

  // The reader thread is detached when its handle goes, so it may outlive
  // this object: what it touches after the script lives in `shared_`.
  StreamStarter starter() {
    return StreamStarter([this]() -> Result<EventStream> {
      runs.fetch_add(1);
      auto [tx, rx] = Channel<BrokerEvent>::open();
      if (keep_sender)
        sender = tx;
      std::thread reader([shared = shared_, hold = hold_open, sender = std::move(tx),
                          script = events]() mutable {
        for (auto& e : script) {
          if (!sender.send(std::move(e))) {
            shared->send_failed = true;
            return;
          }
        }
        if (hold) {
          std::unique_lock lock(shared->mutex);
          shared->released_cv.wait(lock, [&] { return shared->released; });
          if (!sender.send(event::Idle{}))
            shared->send_failed = true;
        }
      });
      return EventStream{std::move(rx), ThreadHandle(std::move(reader))};
    });
  }

  void release() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->released = true;
    }
    shared_->released_cv.notify_all();
  }

  bool send_failed() const { return shared_->send_failed.load(); }

 private:
  struct Shared {
    std::atomic<bool> send_failed{false};
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// A monotonic clock that moves only when told, or by `step` on every read.
class ManualClock final : public MonotonicClock {
 public:
  explicit ManualClock(std::chrono::steady_clock::duration step = {}) : step_(step) {}
  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    auto t = now_;
    now_ += step_;
    return t;
  }
  void advance(std::chrono::steady_clock::duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::chrono::steady_clock::time_point now_{};
  std::chrono::steady_clock::duration step_;
};

}  // namespace corvane::test
