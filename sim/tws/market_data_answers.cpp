// The gateway's market data: top-of-book ticks (with the shortable ticks
// when asked for), depth rows and tick-by-tick prints from the scenario's
// "market_data" section, per symbol.
#include <algorithm>
#include <utility>

#include "sim/tws/answers.h"
#include "sim/tws/field_text.h"

namespace corvane::sim::tws {

using json = nlohmann::json;

namespace {

// TWS sends version 6 on its tick messages; clients never branch on it.
const std::string kTickVersion = "6";

// Delayed data renumbers the ticks: bid 66, ask 67, last 68, bid size 69,
// ask size 70, last size 71, volume 74.
std::string tick_number(int live, bool delayed) {
  // Live numbers go out unchanged, and so do delayed ones without a case below. Delayed 1 (bid)
  // becomes "66", while delayed 45 would stay "45", which is why market_data picks its timestamp
  // number itself.
  if (!delayed) {
    return std::to_string(live);
  }
  switch (live) {
    case 0: return "69";
    case 1: return "66";
    case 2: return "67";
    case 3: return "70";
    case 4: return "68";
    case 5: return "71";
    case 8: return "74";
    default: return std::to_string(live);
  }
}

}  // namespace

// Looks the symbol up in the scenario first, then among the feed's symbols. A null result means
// the error 200 notice is already in `out`, so callers just return. Otherwise the pointer leads
// into scenario_ or to a shared empty object; it is not owned by the caller and must not outlive
// scenario_.
const json* Answers::market_data_of(const std::string& symbol, const std::string& req,
                                    Answer& out) const {
  static const json kNoData = json::object();
  if (auto all = scenario_.find("market_data"); all != scenario_.end() && all->is_object()) {
    if (auto it = all->find(symbol); it != all->end()) {
      return &*it;
    }
  }
  // Checked after the scenario, so a feed symbol that also has scenario data keeps that data.
  if (fed(symbol)) {
    return &kNoData;  // a feed symbol needs no data of its own
  }
  out.frames.push_back(
      error_notice(req, "200", "No security definition has been found for the request"));
  return nullptr;
}

// Without a feed the left side is false and its symbol list is not touched.
bool Answers::fed(const std::string& symbol) const {
  return feed_ && std::ranges::find(feed_->symbols, symbol) != feed_->symbols.end();
}

// Reads the request id from field 2, the symbol from field 4 and the generic tick list from field
// 16. A field past the end of the request reads as empty instead of being indexed out of range.
void Answers::market_data(const Peer& peer, const Fields& f, Answer& out) const {
  auto at = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
  const std::string req = at(2);
  const json* data = market_data_of(at(4), req, out);
  if (data == nullptr) {
    return;
  }
  bool delayed = false;
  if (!scenario_.value("market_data_subscribed", true)) {
    // Types 3 (delayed) and 4 (delayed frozen) are the ones that accept late data. Any other type
    // gets error 354 and no ticks.
    if (peer.market_data_type != 3 && peer.market_data_type != 4) {
      out.frames.push_back(error_notice(
          req, "354",
          "Requested market data is not subscribed.Delayed market data is available."));
      return;
    }
    delayed = true;
    out.frames.push_back(error_notice(
        req, "10167",
        "Requested market data is not subscribed. Displaying delayed market data."));
  }
  out.frames.push_back({"81", req, price(*data, "minTick", "0.01"), "a6", "3"});
  // The market data type goes out ahead of the ticks, so the client knows whether they are live
  // (1) or delayed (3) before it reads one.
  out.frames.push_back({"58", "1", req, delayed ? "3" : "1"});
  // Price and size share one frame, keyed on the price: a missing price drops the side, a missing
  // size goes out as "0". A delayed bid, for example, is sent as tick 66 with its size beside it.
  auto side = [&](int price_tick, const char* price_key, const char* size_key) {
    if (data->contains(price_key)) {
      out.frames.push_back({"1", kTickVersion, req, tick_number(price_tick, delayed),
                            price(*data, price_key), text(*data, size_key, "0"), "3"});
    }
  };
  side(1, "bid", "bidSize");
  side(2, "ask", "askSize");
  side(4, "last", "lastSize");
  if (data->contains("volume")) {
    out.frames.push_back(
        {"2", kTickVersion, req, tick_number(8, delayed), text(*data, "volume")});
  }
  // The last trade's time is a string tick, numbered 45 live and 88 delayed. tick_number has no
  // case for it, so the choice is made here.
  if (data->contains("lastTimestamp")) {
    out.frames.push_back({"46", kTickVersion, req, delayed ? "88" : "45",
                          text(*data, "lastTimestamp")});
  }
  // The shortable ticks come only for the generic tick list naming them.
  const std::string generic = at(16);
  bool shortable = false;
  // Walks the comma-separated list and compares whole items, so "2360" does not match. For
  // "233,236" the first item ends at comma 3, start becomes 4, and the second item matches and
  // ends the loop. An empty list gives one empty item and stops.
  for (std::size_t start = 0; start <= generic.size();) {
    std::size_t comma = generic.find(',', start);
    if (generic.substr(start, comma == std::string::npos ? std::string::npos : comma - start) ==
        "236") {
      shortable = true;
    }
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
  if (shortable) {
    if (data->contains("shortable")) {
      out.frames.push_back({"45", kTickVersion, req, "46", price(*data, "shortable")});
    }
    if (data->contains("shortableShares")) {
      out.frames.push_back({"2", kTickVersion, req, "89", text(*data, "shortableShares")});
    }
  }
  // Set last, after the scenario's own ticks are queued. A refused request has returned above and
  // leaves feed_start alone.
  if (fed(at(4))) {
    out.feed_start = std::pair{req, at(4)};
  }
}

// An unknown symbol is answered with the lookup's error notice; a known one without "depth" gets
// no rows and no notice.
void Answers::market_depth(const Fields& f, Answer& out) const {
  auto at = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
  const std::string req = at(2);
  const json* data = market_data_of(at(4), req, out);
  if (data == nullptr) {
    return;
  }
  // Field 16 chooses the row's form: "1" gives message 13, which adds the market maker and a
  // closing flag, and anything else gives the shorter message 12.
  const bool smart = at(16) == "1";
  for (const auto& row : data->value("depth", json::array())) {
    const std::string position = text(row, "position", "0");
    const std::string operation = text(row, "operation", "0");
    const std::string side = text(row, "side", "1");
    if (smart) {
      out.frames.push_back({"13", "1", req, position, text(row, "marketMaker", "SMART"),
                            operation, side, price(row, "price", "0.0"), text(row, "size", "0"),
                            "1"});
    } else {
      out.frames.push_back({"12", "1", req, position, operation, side,
                            price(row, "price", "0.0"), text(row, "size", "0")});
    }
  }
}

// This request has no version field, so its id sits in field 1 and the symbol in field 3, one
// place earlier than in the two requests above.
void Answers::tick_by_tick(const Fields& f, Answer& out) const {
  auto at = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
  const std::string req = at(1);
  const json* data = market_data_of(at(3), req, out);
  if (data == nullptr) {
    return;
  }
  const std::string type = at(14);
  if (type != "Last" && type != "AllLast") {
    return;  // only trade prints are played
  }
  for (const auto& p : data->value("prints", json::array())) {
    // The third field tells the client which stream the print belongs to: 1 for Last, 2 for
    // AllLast. The same scenario prints serve both.
    out.frames.push_back({"99", req, type == "Last" ? "1" : "2", text(p, "time", "0"),
                          price(p, "price", "0.0"), text(p, "size", "0"), "0",
                          text(p, "exchange"), text(p, "specialConditions")});
  }
}

}  // namespace corvane::sim::tws
