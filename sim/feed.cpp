/*
 * Reads a quote feed's settings from JSON and produces the quotes at the asked pace. A feed loop
 * can ask FeedPacer how many quotes are due, then draw that many from QuoteWalk, whose prices are
 * whole cents that append_cents turns into decimal text. Pacer and walk each keep their own
 * running count, so every call moves them on.
 */
#include "sim/feed.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace corvane::sim {

using json = nlohmann::json;

std::expected<FeedSpec, std::string> read_feed(const json& value, std::string_view path) {
  if (!value.is_object())
    return std::unexpected(fmt::format("\"{}\" must be an object", path));
  FeedSpec out;
  const auto symbols = value.find("symbols");
  if (symbols == value.end() || !symbols->is_array() || symbols->empty())
    return std::unexpected(fmt::format("\"{}.symbols\" must be a list of symbols", path));
  for (const auto& s : *symbols) {
    if (!s.is_string() || s.get_ref<const std::string&>().empty())
      return std::unexpected(fmt::format("\"{}.symbols\" must be a list of symbols", path));
    out.symbols.push_back(s.get<std::string>());
  }
  // Optional, as is "stamp": an absent key leaves the FeedSpec default.
  if (const auto rate = value.find("rate"); rate != value.end()) {
    // 5.0 is refused too, being stored as a float.
    if (!rate->is_number_integer() || rate->get<std::int64_t>() < 0 ||
        rate->get<std::int64_t>() > 100'000'000)
      return std::unexpected(
          fmt::format("\"{}.rate\" must be a whole number from 0 to 100000000", path));
    out.rate = rate->get<std::int64_t>();
  }
  if (const auto stamp = value.find("stamp"); stamp != value.end()) {
    if (!stamp->is_boolean())
      return std::unexpected(fmt::format("\"{}.stamp\" must be true or false", path));
    out.stamp = stamp->get<bool>();
  }
  return out;
}

std::size_t FeedPacer::take(std::chrono::steady_clock::time_point now) {
  // Rate 0 means unpaced: a full batch on every call, with nothing counted.
  if (rate_ == 0)
    return kMaxBatch;
  const auto elapsed_us =
      std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count();
  // Counting from the start keeps rounding from adding up: at rate 1000, 2500 us allow 2 quotes,
  // and the lost half counts later.
  const std::int64_t due = elapsed_us * rate_ / 1'000'000 - sent_;
  const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(due, 0, kMaxBatch));
  sent_ += static_cast<std::int64_t>(n);
  // What a slow client could not take is not owed later in one burst.
  if (due > static_cast<std::int64_t>(kMaxBatch))
    sent_ = elapsed_us * rate_ / 1'000'000;
  return n;
}

QuoteWalk::QuoteWalk(std::vector<std::string> symbols, bool stamp)
    : symbols_(std::move(symbols)), stamp_(stamp) {}

FeedQuote QuoteWalk::next(std::int64_t now_us) {
  // Needs at least one symbol, which read_feed ensures.
  const std::size_t k = seq_ % symbols_.size();
  const auto step = static_cast<std::int64_t>((seq_ / symbols_.size()) % 200);
  ++seq_;
  const std::int64_t base = 10'000 + static_cast<std::int64_t>(k) * 2'500;
  // Climbs 100 cents, then falls back: with two symbols, seq_ 300 gives k 0, step 150 and bid
  // 10050.
  const std::int64_t bid = base + (step < 100 ? step : 200 - step);
  return FeedQuote{k, symbols_[k], bid, bid + 2, 100 + step, 200 + step, stamp_ ? now_us : 0};
}

void append_cents(std::string& out, std::int64_t cents) {
  // The padding keeps 10005 as "100.05".
  fmt::format_to(std::back_inserter(out), "{}.{:02}", cents / 100, cents % 100);
}

std::int64_t epoch_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace corvane::sim
