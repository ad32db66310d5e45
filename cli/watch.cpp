#include "cli/watch.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "cli/capability_check.h"
#include "cli/error_document.h"
#include "cli/interrupt.h"
#include "cli/text_case.h"
#include "cli/watch_lines.h"
#include "core/config/timings.h"

namespace corvane::cli {

namespace {

using std::chrono::milliseconds;
using Kind = cmd::WatchKind;

// How often a quiet wait looks whether it was interrupted.
constexpr milliseconds kPollSlice{100};
// Lines held back for one write at most this long (bytes), within a batch.
constexpr std::size_t kWriteAt = 64 * 1024;

// Asks the back end for the stream of `kind` (or, with `add` false, to stop
// it). The account kinds need no subscription: the back end pushes them.
Status subscription(Broker& broker, Kind kind, const std::vector<std::string>& symbols, bool add) {
  const std::vector<std::string> none;
  const auto& adding = add ? symbols : none;
  const auto& removing = add ? none : symbols;
  switch (kind) {
    case Kind::Quotes:
      return add ? broker.subscribe_quotes(symbols) : broker.unsubscribe_quotes(symbols);
    case Kind::Trades: return broker.subscribe_time_and_sales(adding, removing);
    case Kind::Depth: return broker.subscribe_depth(adding, removing);
    case Kind::Orders:
    case Kind::Positions:
    case Kind::Account: return {};
  }
  return {};
}

class Watcher {
 public:
  Watcher(Session& session, const cmd::Watch& args, const WatchEnv& env)
      : session_(session),
        args_(args),
        env_(env),
        style_{session.json, config_name(session.broker)},
        market_(watch_is_market_data(args.kind)) {
    for (const auto& typed : args.symbols) {
      std::string symbol = unicode_upper(typed);
      if (std::ranges::find(symbols_, symbol) == symbols_.end())
        symbols_.push_back(std::move(symbol));
    }
  }

  int run() {
    auto stream = start_event_stream(session_);
    if (!stream)
      return 1;
    // What was queued before the stream was ours to read is history.
    drain_events(stream->receiver);
    receiver_.emplace(std::move(stream->receiver));
    if (market_) {
      if (auto subscribed = subscription(broker(), args_.kind, symbols_, true); !subscribed) {
        session_.context.fail(subscribed.error(),
                              fmt::format("Subscription failed: {}\n", subscribed.error()));
        return 1;
      }
    }
    const auto& clock = session_.clock;
    const auto start = clock.now();
    std::optional<std::chrono::steady_clock::time_point> end_at;
    if (args_.duration)
      end_at = start + *args_.duration;
    last_event_ = start;

    for (;;) {
      if (stopped() || done() || !receiver_)
        break;
      const auto now = clock.now();
      if (end_at && now >= *end_at)
        break;
      if (market_ && now - last_event_ >= args_.stall) {
        session_.context.warn(fmt::format("[stall] nothing received for {}; subscribing again\n",
                                          wait_text(args_.stall)));
        // Cancelled first: a back end may take a request for what it
        // already streams as nothing new (TWS answers a request once).
        (void)subscription(broker(), args_.kind, symbols_, false);
        (void)subscription(broker(), args_.kind, symbols_, true);
        last_event_ = now;
        continue;
      }
      auto wait = std::chrono::steady_clock::duration(kPollSlice);
      if (end_at)
        wait = std::min(wait, *end_at - now);
      if (market_)
        wait = std::min(wait, last_event_ + args_.stall - now);
      auto got = receiver_->recv_all_for(wait, batch_);
      if (!got) {
        if (got.error() != RecvError::Disconnected)
          continue;
        if (!reconnect())
          return 1;
        continue;
      }
      for (BrokerEvent& event : batch_) {
        take(std::move(event));
        if (done() || stopped())
          break;
      }
      batch_.clear();
      write_lines();
      if (!session_.out) {
        // Standard output is gone (a closed pipe): nobody reads the lines.
        session_.context.fail(error_kind::kFailed, "Cannot write to standard output.\n");
        return 1;
      }
    }
    if (market_ && receiver_)
      (void)subscription(broker(), args_.kind, symbols_, false);
    return 0;
  }

 private:
  Broker& broker() { return *session_.connected.broker; }
  bool stopped() const { return env_.interrupted && env_.interrupted->load(); }
  bool done() const { return args_.count && shown_ >= *args_.count; }

  bool open_stream(ConnectResult& connected) {
    auto stream = connected.stream_starter.run();
    if (!stream) {
      last_error_ = stream.error().to_string();
      return false;
    }
    // Not drained, unlike the first start: what a new connection pushes
    // first is the state after the gap, which the trader did not see.
    receiver_.emplace(std::move(stream->receiver));
    return true;
  }

  bool wanted(std::string_view symbol) const {
    return std::ranges::find(symbols_, symbol) != symbols_.end();
  }

  // Lines gather in `line_` while a batch of events is taken and go out in
  // one write after it: the batch is everything that was waiting, so no line
  // waits for a later event, and a fast feed costs one write a batch rather
  // than one a line.
  void emit() {
    ++shown_;
    if (line_.size() >= kWriteAt)
      write_lines();
  }

  void write_lines() {
    if (line_.size() == 0)
      return;
    session_.out.write(line_.data(), static_cast<std::streamsize>(line_.size()));
    session_.out.flush();
    line_.clear();
  }

  // One event: a line for each record it carries that this watch shows.
  void take(BrokerEvent&& event) {
    const auto seen = [&] { last_event_ = session_.clock.now(); };
    switch (args_.kind) {
      case Kind::Quotes:
        if (const auto* q = std::get_if<event::PriceUpdate>(&event); q && wanted(q->symbol)) {
          seen();
          append_price_line(line_, style_, *q, env_.wall_ms());
          emit();
        }
        return;
      case Kind::Trades:
        if (const auto* t = std::get_if<event::TimeAndSale>(&event); t && wanted(t->symbol)) {
          seen();
          append_trade_line(line_, style_, *t, env_.wall_ms());
          emit();
        }
        return;
      case Kind::Depth:
        if (const auto* b = std::get_if<event::DepthBook>(&event); b && wanted(b->symbol)) {
          seen();
          append_depth_line(line_, style_, *b, args_.levels, env_.wall_ms());
          emit();
        }
        return;
      case Kind::Orders:
        if (const auto* o = std::get_if<event::Orders>(&event)) {
          for (const auto& order : o->orders) {
            if (done())
              return;
            append_order_line(line_, style_, o->account_id, order, env_.wall_ms());
            emit();
          }
        }
        return;
      case Kind::Positions:
        if (const auto* p = std::get_if<event::Positions>(&event)) {
          for (const auto& position : p->positions) {
            if (done())
              return;
            append_position_line(line_, style_, p->account_id, position, env_.wall_ms());
            emit();
          }
        }
        return;
      case Kind::Account:
        if (const auto* m = std::get_if<event::MetricsUpdate>(&event)) {
          append_account_line(line_, style_, *m, env_.wall_ms());
          emit();
        }
        return;
    }
  }

  // After the stream ended: connects anew with backoff and subscribes
  // again. False when it gave up (reported) or was interrupted (not a
  // failure: the caller's loop ends with 0 then).
  bool reconnect() {
    const auto& clock = session_.clock;
    const auto lost_at = clock.now();
    receiver_.reset();
    // The old back end's own threads are told to end; DXtrade has none left.
    session_.connected.broker->disconnect();
    const int tries = session_.connector ? args_.reconnect : 0;
    session_.context.warn(fmt::format("[gap] connection lost; reconnecting ({} {})\n", tries,
                                      tries == 1 ? "try" : "tries"));
    const Timings& t = session_.config.timings;
    for (int attempt = 0; attempt < tries; ++attempt) {
      env_.pause(backoff_delay(attempt, t.reconnect_backoff, t.reconnect_backoff_max));
      if (stopped())
        return true;  // the loop ends with 0; there is nothing to unsubscribe
      auto connected = (*session_.connector)(session_.config, session_.context.diagnostics());
      if (!connected) {
        last_error_ = connected.error().to_string();
        session_.context.warn(fmt::format("[gap] reconnect {} of {} failed: {}\n", attempt + 1,
                                          tries, last_error_));
        continue;
      }
      if (!open_stream(*connected)) {
        session_.context.warn(fmt::format("[gap] reconnect {} of {} failed: {}\n", attempt + 1,
                                          tries, last_error_));
        continue;
      }
      session_.connected = std::move(*connected);
      if (market_)
        (void)subscription(broker(), args_.kind, symbols_, true);
      const auto gap = std::chrono::duration<double>(clock.now() - lost_at).count();
      session_.context.warn(fmt::format("[gap] reconnected after {:.1f} s\n", gap));
      last_event_ = clock.now();
      return true;
    }
    if (last_error_.empty()) {
      session_.context.fail(error_kind_word(BrokerError::connection("")),
                            fmt::format("Connection lost; gave up after {} reconnect {}\n", tries,
                                        tries == 1 ? "try" : "tries"));
    } else {
      session_.context.fail(error_kind_word(BrokerError::connection("")),
                            fmt::format("Connection lost; gave up after {} reconnect {}: {}\n",
                                        tries, tries == 1 ? "try" : "tries", last_error_));
    }
    return false;
  }

  Session& session_;
  const cmd::Watch& args_;
  const WatchEnv& env_;
  const LineStyle style_;
  const bool market_;
  std::vector<std::string> symbols_;
  std::optional<EventReceiver> receiver_;
  std::deque<BrokerEvent> batch_;  // events taken at once, being shown
  LineBuffer line_;                // lines not written yet
  std::uint64_t shown_ = 0;
  std::chrono::steady_clock::time_point last_event_;
  std::string last_error_;
};

}  // namespace

milliseconds backoff_delay(int attempt, milliseconds first, milliseconds most) {
  milliseconds wait = first;
  for (int i = 0; i < attempt && wait < most; ++i)
    wait *= 2;
  return std::min(wait, most);
}

int run_watch(Session& session, const cmd::Watch& args, const WatchEnv& env) {
  return Watcher(session, args, env).run();
}

int run_watch(Session& session, const cmd::Watch& args) {
  // A warm session's command is interrupted through its own connection;
  // signals reach the process as a whole, every command of it together.
  std::optional<InterruptWatch> own;
  const std::atomic<bool>* given = session.context.interrupted();
  if (given == nullptr)
    own.emplace();
  const std::atomic<bool>& interrupted = given != nullptr ? *given : own->requested();
  WatchEnv env;
  env.interrupted = &interrupted;
  env.wall_ms = [] {
    return std::chrono::duration_cast<milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  env.pause = [&interrupted](milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!interrupted.load()) {
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero())
        return;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kPollSlice));
    }
  };
  return run_watch(session, args, env);
}

}  // namespace corvane::cli
