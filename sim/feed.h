#pragma once

// A quote feed for measuring clients, shared by the DXtrade platform and the
// TWS gateway: once a client subscribes to one of the feed's symbols, quotes
// for the subscribed feed symbols keep coming at a set rate, or as fast as
// the connection takes them. Plain C++, no I/O: the servers own the timers
// and sockets, this says how much is due and what it says.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace corvane::sim {

struct FeedSpec {
  std::vector<std::string> symbols;
  // Quotes a second per subscription (DXtrade: quote records; TWS: TICK_PRICE
  // frames); 0: as fast as the client reads them.
  std::int64_t rate = 0;
  // Each quote carries the moment it was made, in microseconds since the
  // epoch, in a number the client shows as it is (the platform's mark price,
  // which becomes the client's last; the TWS bid size), so a reader can
  // measure how late each line arrives.
  bool stamp = false;
};

// Reads {"symbols": [...], "rate": N, "stamp": bool}; the error names `path`.
std::expected<FeedSpec, std::string> read_feed(const nlohmann::json& value, std::string_view path);

// Paces one subscription. The servers tick every kTick and ask how many
// quotes to send; a connection with more than kMaxBacklog frames still
// unwritten gets none that tick, so a slow client slows the feed instead of
// filling the server's memory.
class FeedPacer {
 public:
  static constexpr std::chrono::milliseconds kTick{1};
  static constexpr std::size_t kMaxBacklog = 4;
  // At most this many quotes go into one tick's frame.
  static constexpr std::size_t kMaxBatch = 2000;

  FeedPacer(std::int64_t rate, std::chrono::steady_clock::time_point start)
      : rate_(rate), start_(start) {}

  // Quotes to send now, counted as sent.
  std::size_t take(std::chrono::steady_clock::time_point now);

 private:
  std::int64_t rate_;
  std::chrono::steady_clock::time_point start_;
  std::int64_t sent_ = 0;
};

// One quote of the feed; prices in cents, so writing them needs no
// floating-point formatting (the feed must outrun the client it measures).
struct FeedQuote {
  std::size_t index = 0;  // of the symbol in the walk's list
  std::string_view symbol;
  std::int64_t bid_cents = 0;
  std::int64_t ask_cents = 0;
  std::int64_t bid_size = 0;
  std::int64_t ask_size = 0;
  std::int64_t stamp_us = 0;  // 0 unless the feed is stamped
};

// Walks the subscribed symbols in turn, each one's prices moving a cent at a
// time around its own base, so consecutive quotes of a symbol differ.
class QuoteWalk {
 public:
  QuoteWalk(std::vector<std::string> symbols, bool stamp);
  FeedQuote next(std::int64_t now_us);
  const std::vector<std::string>& symbols() const { return symbols_; }

 private:
  std::vector<std::string> symbols_;
  bool stamp_;
  std::uint64_t seq_ = 0;
};

// "123.45".
void append_cents(std::string& out, std::int64_t cents);

// Microseconds since the epoch, for stamped quotes.
std::int64_t epoch_micros();

}  // namespace corvane::sim
