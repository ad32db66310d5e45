#pragma once

// Market data of the Interactive Brokers back end: the quote, depth and
// time-and-sales subscriptions behind the broker's subscribe operations,
// each read by a thread of its own that turns TWS's ticks into the same
// events the DXtrade back end emits, and the short read of the shortable
// ticks that lookup shows.
//
// Thread safety: MarketDataStreams may be used from any thread; the state
// records below belong to one reader thread.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/ibkr/shared.h"
#include "core/ibkr/tws/messages.h"
#include "core/model/broker.h"

namespace corvane::ibkr {

// The quote of one market-data request as its ticks build it. `apply`
// returns true when the change is one a PriceUpdate shows (so one is sent).
struct QuoteState {
  event::PriceUpdate quote;
  bool delayed = false;  // the request's data type or a "delayed" notice said so

  bool apply(const tws::MarketDataItem& item, std::int64_t now_ms);
  event::PriceUpdate update() const {
    event::PriceUpdate out = quote;
    out.delayed = delayed;
    return out;
  }
};

// Applies one depth change to the book kept for its request: insert at a
// row (the rows below move down), update a row, delete a row (the rows below
// move up). False, leaving the book as it was, for a row the book does not
// have (an update or delete past its end, an insert beyond one past it).
bool apply_depth(event::DepthBook& book, const tws::DepthUpdate& update);

// The newest quote or book of a stream. While the command is far behind
// (kHoldAt events or more wait for it), a state is held instead of
// queued, each newer one replacing it, and goes out once the command has
// caught up or the ticks pause: a feed faster than the command's lines
// would otherwise grow the queue, and the process, without end. A trade
// print is never held: each one is news.
template <typename E>
class Newest {
 public:
  // Events the command may be behind before states are held.
  static constexpr std::size_t kHoldAt = 16384;

  explicit Newest(EventSender& events, std::size_t hold_at = kHoldAt)
      : events_(events), hold_at_(hold_at) {}

  // False when the receiver is gone.
  bool offer(E value) {
    if (events_.queued() >= hold_at_) {
      held_ = std::move(value);
      return true;
    }
    held_.reset();
    return events_.send(std::move(value));
  }
  bool flush() {
    if (!held_) {
      return true;
    }
    E value = std::move(*held_);
    held_.reset();
    return events_.send(std::move(value));
  }
  bool holding() const { return held_.has_value(); }

 private:
  EventSender& events_;
  std::size_t hold_at_;
  std::optional<E> held_;
};

// The shortable ticks of one instrument (tick 46 and tick 89).
struct Shortable {
  std::optional<double> value;
  std::optional<double> shares;
};
// Asks for the shortable ticks of `symbol` and waits for both at most
// `wait`, then cancels the request. A refusal of the request is an error;
// ticks that did not come in time are simply absent.
Result<Shortable> read_shortable(tws::TwsClient& client, const std::string& symbol,
                                 std::chrono::milliseconds wait);

// The open subscriptions, by kind and symbol. Each has a reader thread that
// ends when its subscription is removed, the broker shuts down, the stream
// fails (after a problem line saying why) or the event receiver is gone.
class MarketDataStreams {
 public:
  enum class Kind { Quotes, Depth, TimeAndSales };

  // Rows asked for per depth book.
  static constexpr int kDepthRows = 10;

  // Starts the symbols not already subscribed; an empty span does nothing.
  // Before the first quotes it asks for delayed data where there is no live
  // subscription (TWS still sends live data where there is one), so a login
  // without one sees quotes marked delayed rather than none.
  Status add(const std::shared_ptr<Shared>& shared, Kind kind, std::span<const std::string> symbols);
  // Ends the subscriptions of these symbols (TWS is told to cancel them).
  void remove(Kind kind, std::span<const std::string> symbols);
  // Ends every subscription.
  void remove_all();

 private:
  // Set by the owner to end the thread; set by the thread when it ended on
  // its own (a failed stream is started afresh by the next add).
  struct Flags {
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
  };
  std::mutex mutex_;
  std::map<std::pair<Kind, std::string>, std::shared_ptr<Flags>> running_;
  std::atomic<bool> asked_delayed_{false};
};

}  // namespace corvane::ibkr
