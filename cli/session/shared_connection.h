#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/model/broker.h"
#include "core/model/diagnostics.h"

// One logged-in connection that many commands use at once: the state kept
// current from the push stream, the fan-out of that stream to each command's
// own channel, and the broker every command reaches through a proxy of its
// own. Portable; the process that serves it is in session_server_posix.cpp.
namespace corvane::cli {

// Which market-data stream a subscription is of.
enum class MarketKind { Quotes, Depth, TimeAndSales };

class SharedConnection {
 public:
  // Events a command has not taken yet. Beyond this, market data for it is
  // dropped (a newer quote follows) and an account event ends its stream: a
  // command that stopped reading must cost the session neither memory nor
  // time.
  static constexpr std::size_t kBacklog = 4096;

  SharedConnection(ConnectResult connected, DiagnosticsPtr diagnostics);
  SharedConnection(const SharedConnection&) = delete;
  SharedConnection& operator=(const SharedConnection&) = delete;

  // The session's own thread: applies `event` to the state and hands it to
  // every command's channel.
  void publish(BrokerEvent event);

  // After a lost connection was made again: the new broker and state take
  // the place of the old ones, and every market-data stream a command still
  // holds is asked for again on the new connection. Returns the first
  // failure of those subscriptions (they are all tried).
  Status replace(ConnectResult connected);

  // Healthy: connected; false while reconnecting. A command waits for it.
  void set_healthy(bool healthy);
  bool wait_healthy(std::chrono::milliseconds limit) const;

  // An order-history request is out: its answer comes as Orders events like
  // the day's own, so until the requesting command is done they reach the
  // commands but not the state (the state would take the range's orders
  // for the day's). When the last hold ends and such an event was held
  // back, the broker is asked for the orders again; a back end that cannot
  // say leaves the session's orders uncertain until the next Orders event.
  void hold_orders();
  void release_orders();

  struct Stats {
    bool healthy = true;
    bool orders_uncertain = false;
    std::optional<std::string> account;
    std::optional<std::chrono::steady_clock::time_point> last_event;
    std::uint64_t events = 0;
    std::size_t subscribers = 0;
  };
  Stats stats() const;

  std::shared_ptr<Broker> broker() const;
  // A copy of the state and a new channel for a command, taken together so
  // that every event is in exactly one of the two; the channel's id.
  struct Joined {
    BrokerState state;
    std::uint64_t id = 0;
    std::optional<EventReceiver> receiver;
  };
  Joined join();

  // For the proxies (session_broker.cpp): market-data streams counted over
  // every command, so one command's unsubscribe leaves another's stream on.
  // Each gives the symbols whose count went from 0 to 1 (subscribe) or from
  // 1 to 0 (release).
  std::vector<std::string> take(MarketKind kind, std::span<const std::string> symbols);
  std::vector<std::string> release(MarketKind kind, std::span<const std::string> symbols);
  // Queues the latest known quote of each of `symbols` on subscriber `id`'s
  // channel: a stream that was already on sends nothing new until the price
  // moves.
  void seed_quotes(std::uint64_t id, std::span<const std::string> symbols);

 private:
  struct Subscriber {
    std::uint64_t id;
    EventSender sender;
  };

  const DiagnosticsPtr diagnostics_;

  mutable std::mutex mutex_;  // everything below
  mutable std::condition_variable health_changed_;
  BrokerState state_;
  std::shared_ptr<Broker> broker_;
  std::vector<Subscriber> subscribers_;
  std::map<std::pair<MarketKind, std::string>, std::size_t> market_;
  std::uint64_t next_id_ = 1;
  bool healthy_ = true;
  int order_holds_ = 0;
  bool orders_held_back_ = false;
  bool orders_uncertain_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_event_;
  std::uint64_t events_ = 0;
};

// What a command connects to: a copy of the current state, a proxy of the
// broker and a starter that opens the command's own channel.
ConnectResult connect_command(const std::shared_ptr<SharedConnection>& shared);

// A command's way to the shared broker: every call goes to the session's
// current broker, except that `disconnect` does nothing (the connection is
// not the command's to end), `switch_account` refuses another account, and
// market-data subscriptions are counted so the command's own are released
// when it ends.
// `subscriber`: the id of the command's channel, where a quote already
// streaming for another command is given at once.
std::shared_ptr<Broker> session_broker(std::shared_ptr<SharedConnection> shared,
                                       std::uint64_t subscriber);

}  // namespace corvane::cli
