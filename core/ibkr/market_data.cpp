// GCC 12 reports the move of a variant out of a subscription's Polled as
// possibly uninitialised; it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "core/ibkr/market_data.h"

#include <cmath>
#include <optional>
#include <thread>

#include "core/ibkr/tws/router.h"
#include "core/ibkr/tws/wire.h"
#include "core/util/thread_name.h"

namespace corvane::ibkr {

namespace {

// How often an idle reader thread looks at its stop flag.
constexpr std::chrono::milliseconds kStopCheck{100};
// How long a held quote or book waits for a newer one before it is sent.
constexpr std::chrono::milliseconds kHeldCheck{1};

// REQ_MARKET_DATA_TYPE 3: live data where subscribed, delayed elsewhere.
constexpr int kDelayedWhereNotSubscribed = 3;

// Wall-clock milliseconds since the epoch, the same scale as the last-trade time that
// `QuoteState::apply` converts from seconds.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// TWS's "no quote on this side": price -1 (or 0) with size 0.
std::optional<double> side_price(const tws::TickPrice& t) {
  // A missing size counts as 0, so -1 without a size means no quote, while -1 with size 5 is kept
  // as a price.
  if (!t.price || (*t.price <= 0 && t.size.value_or(0) == 0)) {
    return std::nullopt;
  }
  return t.price;
}

// Rounds to the nearest whole number, halves away from zero: 2.5 becomes 3. NaN and infinity give
// nothing, as `llround` has no meaningful result for them.
std::optional<std::int64_t> whole(const std::optional<double>& size) {
  if (!size || !std::isfinite(*size)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(std::llround(*size));
}

}  // namespace

// Folds one stream item into the running quote and returns whether the result is worth sending.
// Fields the item does not mention keep their earlier values, so each update is a full picture
// rather than a difference.
bool QuoteState::apply(const tws::MarketDataItem& item, std::int64_t now) {
  bool changed = false;
  auto stamp = [&] {
    changed = true;
    quote.time = now;
  };
  if (const auto* p = std::get_if<tws::TickPrice>(&item)) {
    // Sticky: a tick can turn the delayed mark on but not off. Only a `MarketDataType` message
    // clears it.
    delayed = delayed || p->delayed;
    switch (p->tick_type) {
      case tws::tick::kBid:
        // Price and size are replaced together, so a side that goes empty does not keep its old
        // price.
        quote.bid = side_price(*p);
        quote.bid_size = p->size;
        stamp();
        break;
      case tws::tick::kAsk:
        quote.ask = side_price(*p);
        quote.ask_size = p->size;
        stamp();
        break;
      case tws::tick::kLast:
        quote.last = side_price(*p);
        stamp();
        break;
      default: break;
    }
  } else if (const auto* s = std::get_if<tws::TickSize>(&item)) {
    delayed = delayed || s->delayed;
    switch (s->tick_type) {
      case tws::tick::kBidSize:
        quote.bid_size = s->size;
        stamp();
        break;
      case tws::tick::kAskSize:
        quote.ask_size = s->size;
        stamp();
        break;
      case tws::tick::kVolume:
        // Volume counts as a change but leaves the quote's time alone.
        quote.volume = whole(s->size);
        changed = true;
        break;
      default: break;
    }
  } else if (const auto* t = std::get_if<tws::TickString>(&item)) {
    // The last trade's own time, in epoch seconds.
    if (t->tick_type == tws::tick::kLastTimestamp) {
      if (auto seconds = tws::parse_integer(t->value)) {
        // Replaces the arrival time with the trade's: 1700000000 becomes 1700000000000. Text that
        // is not an integer is ignored.
        quote.time = *seconds * 1000;
        changed = true;
      }
    }
  } else if (const auto* m = std::get_if<tws::MarketDataType>(&item)) {
    changed = delayed != m->delayed();
    delayed = m->delayed();
  } else if (const auto* n = std::get_if<tws::ErrorNotice>(&item)) {
    if (n->code == tws::detail::kDelayedDataShown && !delayed) {
      delayed = true;
      changed = true;
    }
  }
  // A quote with no price and no volume is not sent. A delayed mark that arrives first therefore
  // returns false here, but stays in the state for the first real tick.
  return changed && (quote.bid || quote.ask || quote.last || quote.volume);
}

// Applies one row change to its side of the book. False means the row does not exist, and the book
// is then unchanged.
bool apply_depth(event::DepthBook& book, const tws::DepthUpdate& u) {
  auto& rows = u.side == tws::DepthUpdate::kBid ? book.bids : book.asks;
  // A negative position turns into a huge index here, which is why each case tests `u.position`
  // itself before using `at`.
  const auto at = static_cast<std::size_t>(u.position);
  DepthLevel level{u.price, whole(u.size).value_or(0), {}};
  if (!u.market_maker.empty()) {
    level.exchanges.push_back(DepthExchange{u.market_maker, level.size});
  }
  switch (u.operation) {
    case tws::DepthUpdate::kInsert:
      // Inserting may also append, so `at` can equal the row count. With 3 rows, insert accepts 0
      // to 3, while update and delete accept 0 to 2.
      if (u.position < 0 || at > rows.size()) {
        return false;
      }
      rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), std::move(level));
      return true;
    case tws::DepthUpdate::kUpdate:
      if (u.position < 0 || at >= rows.size()) {
        return false;
      }
      rows[at] = std::move(level);
      return true;
    case tws::DepthUpdate::kDelete:
      if (u.position < 0 || at >= rows.size()) {
        return false;
      }
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
      return true;
    default: return false;
  }
}

// Opens a short-lived market-data stream and reads it until both shortable ticks have come or
// `wait` is over. Running out of time is not an error: the result then holds whichever values
// arrived, perhaps none.
Result<Shortable> read_shortable(tws::TwsClient& client, const std::string& symbol,
                                 std::chrono::milliseconds wait) {
  auto stream = client.market_data(tws::Contract::stock(symbol), tws::kShortableTicks);
  if (!stream) {
    return std::unexpected(stream.error());
  }
  Shortable found;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!found.value || !found.shares) {
    // The wait is measured against one fixed deadline, so a run of unrelated ticks cannot prolong
    // it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) {
      break;
    }
    auto polled = stream->next_for(left);
    if (!polled) {
      return std::unexpected(polled.error());
    }
    if (!std::holds_alternative<tws::MarketDataItem>(*polled)) {
      break;  // nothing more in time, or the client is gone
    }
    const auto& item = std::get<tws::MarketDataItem>(*polled);
    if (const auto* g = std::get_if<tws::TickGeneric>(&item);
        g && g->tick_type == tws::tick::kShortable) {
      found.value = g->value;
    } else if (const auto* s = std::get_if<tws::TickSize>(&item);
               s && s->tick_type == tws::tick::kShortableShares) {
      found.shares = s->size;
    }
  }
  stream->end();  // cancels the request
  return found;
}

namespace {

void send_problem(const Shared& shared, std::string_view what, const std::string& symbol,
                  const BrokerError& error) {
  shared.diagnostics->problem(Log::Ibkr, "{} for {} failed: {}\n", what, symbol, error.message());
}

// Streams whose every item is sent as it comes.
struct NothingHeld {
  // True means the receiver is still there; false would make `read_stream` stop.
  bool flush() { return true; }
  bool holding() const { return false; }
};

// The loop every reader thread runs: takes the stream's items until it is
// told to stop, the broker shuts down, the stream ends or fails, or `on_item`
// (or sending what `held` holds, once the items pause) says the receiver is
// gone.
template <typename T, typename OnItem, typename Held = NothingHeld>
void read_stream(Shared& shared, tws::Subscription<T>& stream, std::atomic<bool>& stop,
                 std::string_view what, const std::string& symbol, OnItem on_item,
                 Held&& held = NothingHeld{}) {
  // Both flags are tested before the first wait too, so a stream removed before its thread got
  // going is ended without reading an item.
  while (!stop && !shared.shutdown) {
    // The timeout bounds how late a stop is noticed, about 100 ms when idle. With something held
    // it drops to 1 ms, so the last value before a pause goes out promptly.
    auto polled = stream.next_for(held.holding() ? kHeldCheck : kStopCheck);
    if (!polled) {
      send_problem(shared, what, symbol, polled.error());
      break;
    }
    if (std::holds_alternative<tws::Ended>(*polled)) {
      break;
    }
    // Held values are flushed only when no item is waiting; during a burst, newer ones can replace
    // them first.
    if (std::holds_alternative<tws::NothingYet>(*polled) && !held.flush()) {
      break;
    }
    if (auto* item = std::get_if<T>(&*polled); item && !on_item(*item)) {
      break;
    }
  }
  // Reached from every exit of the loop, so the subscription is ended whichever way reading
  // stopped.
  stream.end();
}

}  // namespace

// Starts one detached reader thread per symbol that is not yet streaming. Symbols are handled in
// order and the first refusal returns at once, leaving the streams already started for earlier
// symbols running.
Status MarketDataStreams::add(const std::shared_ptr<Shared>& shared, Kind kind,
                              std::span<const std::string> symbols) {
  if (symbols.empty()) {
    return {};
  }
  auto client = shared->client_handle();
  if (!client) {
    return std::unexpected(client.error());
  }
  auto sender = shared->event_sender();
  if (!sender) {
    return std::unexpected(
        BrokerError::config("market data needs the event stream started first"));
  }
  // The exchange lets just one caller send this connection-wide request, ahead of its first quote
  // subscription. A failure resets the flag, so the next quote subscription asks again.
  if (kind == Kind::Quotes && !asked_delayed_.exchange(true)) {
    if (auto asked = (*client)->request_market_data_type(kDelayedWhereNotSubscribed); !asked) {
      asked_delayed_ = false;
      return asked;
    }
  }
  for (const std::string& symbol : symbols) {
    auto flags = std::make_shared<Flags>();
    {
      // The slot is claimed under the lock before TWS is asked, so a second call for the same
      // symbol, or a duplicate in `symbols`, sees it and skips. The lock is released before the
      // request, which may take time.
      std::lock_guard lock(mutex_);
      auto& slot = running_[{kind, symbol}];
      // A new key yields a null slot, and a finished thread leaves one marked done; both are free
      // to be claimed.
      if (slot && !slot->done) {
        continue;  // already streaming
      }
      slot = flags;
    }
    auto contract = tws::Contract::stock(symbol);
    auto forget = [&] {
      std::lock_guard lock(mutex_);
      // The flags are compared because `remove` and another `add` may have put a newer stream
      // under this key meanwhile, and that entry must stay.
      if (auto it = running_.find({kind, symbol}); it != running_.end() && it->second == flags) {
        running_.erase(it);
      }
    };
    switch (kind) {
      case Kind::Quotes: {
        auto stream = (*client)->market_data(contract, "");
        if (!stream) {
          forget();
          return std::unexpected(stream.error());
        }
        // The thread is detached, so it owns what it uses: copies of the `shared` and `flags`
        // pointers, the symbol and the sender. It never touches this `MarketDataStreams`, which
        // may be gone before it ends.
        start_named_thread(
            "ib-quotes",
            [shared, symbol, flags, events = *sender](
                tws::Subscription<tws::MarketDataItem> s) mutable {
              QuoteState state;
              state.quote.symbol = symbol;
              Newest<event::PriceUpdate> newest(events);
              read_stream(
                  *shared, s, flags->stop, "quotes", symbol,
                  [&](const tws::MarketDataItem& item) {
                    // An item that changes nothing worth sending returns true and reading goes on;
                    // only a failed `offer` ends the loop.
                    return !state.apply(item, now_ms()) || newest.offer(state.update());
                  },
                  newest);
              // Set last, after the stream has ended, so that a later `add` can replace an entry
              // whose thread stopped by itself.
              flags->done = true;
            },
            std::move(*stream))
            .detach();
        break;
      }
      case Kind::Depth: {
        auto stream = (*client)->market_depth(contract, kDepthRows, true);
        if (!stream) {
          forget();
          return std::unexpected(stream.error());
        }
        start_named_thread(
            "ib-depth",
            [shared, symbol, flags, events = *sender](
                tws::Subscription<tws::DepthUpdate> s) mutable {
              event::DepthBook book{symbol, {}, {}};
              Newest<event::DepthBook> newest(events);
              read_stream(
                  *shared, s, flags->stop, "depth", symbol,
                  [&](const tws::DepthUpdate& u) {
                    // A change to a missing row is logged and skipped; returning false here would
                    // end the whole depth stream.
                    if (!apply_depth(book, u)) {
                      shared->diagnostics->debug(Log::Ibkr, "depth of {}: no row {} to change\n",
                                                 symbol, u.position);
                      return true;
                    }
                    // The complete book is offered each time, so a receiver that misses an
                    // intermediate one loses nothing.
                    return newest.offer(book);
                  },
                  newest);
              flags->done = true;
            },
            std::move(*stream))
            .detach();
        break;
      }
      case Kind::TimeAndSales: {
        auto stream = (*client)->tick_by_tick(contract, "AllLast");
        if (!stream) {
          forget();
          return std::unexpected(stream.error());
        }
        start_named_thread(
            "ib-tas",
            [shared, symbol, flags, events = *sender](tws::Subscription<tws::TickByTick> s) mutable {
              // No `Newest` here: each trade is an event of its own, and replacing one with the
              // next would lose it.
              read_stream(*shared, s, flags->stop, "time and sales", symbol,
                          [&](const tws::TickByTick& t) {
                            if (t.tick_type != 1 && t.tick_type != 2) {
                              return true;
                            }
                            // Seconds become milliseconds, and a price or size that TWS left out
                            // is sent as 0.
                            return events.send(event::TimeAndSale{symbol, t.exchange,
                                                                  t.time * 1000,
                                                                  t.price.value_or(0.0),
                                                                  t.size.value_or(0.0)});
                          });
              flags->done = true;
            },
            std::move(*stream))
            .detach();
        break;
      }
    }
  }
  return {};
}

// Only signals the threads and does not wait for them. Symbols that are not streaming are ignored.
void MarketDataStreams::remove(Kind kind, std::span<const std::string> symbols) {
  std::lock_guard lock(mutex_);
  for (const std::string& symbol : symbols) {
    if (auto it = running_.find({kind, symbol}); it != running_.end()) {
      it->second->stop = true;
      // Erasing at once lets an `add` right afterwards start a new stream while the old thread is
      // still winding down; that thread keeps its own pointer to the flags.
      running_.erase(it);
    }
  }
}

// Signals every stream of every kind, again without waiting, so `disconnect` does not block on the
// readers.
void MarketDataStreams::remove_all() {
  std::lock_guard lock(mutex_);
  for (auto& [key, flags] : running_) {
    flags->stop = true;
  }
  running_.clear();
}

}  // namespace corvane::ibkr
