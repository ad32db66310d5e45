// Instruments (search, info) and the market-data subscriptions, whose
// answers come as pushes of the scenario's records.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sim/feed.h"
#include "sim/framing.h"
#include "sim/platform.h"
#include "sim/platform/context.h"
#include "sim/platform/record_fields.h"
#include "core/util/ascii.h"

namespace corvane::sim {

using nlohmann::json;

// Answers instrument searches and lookups from the scenario's list and turns subscription requests
// into pushes. The subscribe endpoint checks the body against the feeds() row for the request
// path, gathers the scenario's records by message type, queues them with the market-data delay and
// replies with an empty object. For quotes it also calls follow_feed, which keeps at most one
// FeedRun on the session; feed_tick reschedules itself while that run is still current and
// connections remain. Instrument lookup ignores ASCII case and returns a pointer into the
// scenario's list, not a copy.
const json* Platform::instrument(std::string_view symbol) const {
  for (const auto& i : s_.instruments) {
    if (i.contains("symbol") && i["symbol"].is_string() &&
        ascii_iequals(i["symbol"].get_ref<const std::string&>(), symbol)) {
      return &i;
    }
  }
  return nullptr;
}

HttpReply Platform::suggest(Ctx& ctx) {
  // Missing or empty text gives an empty suggestion list, not the whole instrument list.
  const auto text = ascii_upper(param(ctx.query, "text").value_or(""));
  // The parameter may repeat, so its values are collected; an empty set means no type filter.
  std::set<std::string> types;
  for (auto [it, end] = ctx.query.equal_range("instrumentTypes"); it != end; ++it) {
    types.insert(it->second);
  }
  std::vector<std::pair<int, const json*>> hits;
  if (!text.empty()) {
    for (const json& i : s_.instruments) {
      if (!types.empty() && !types.contains(str(i, "type")))
        continue;
      const auto sym = ascii_upper(str(i, "symbol"));
      const auto desc = ascii_upper(str(i, "description"));
      // For the text "aa", the symbol AA ranks 0, AAPL ranks 1, and an instrument with "aa" only
      // inside its description ranks 2; -1 drops it.
      int rank = sym == text                            ? 0
                 : sym.starts_with(text)                ? 1
                 : desc.find(text) != std::string::npos ? 2
                                                        : -1;
      if (rank >= 0)
        hits.emplace_back(rank, &i);
    }
  }
  // Stability keeps the scenario's order within a rank, and sorting has to come before the cut at
  // ten or better matches could be lost.
  std::ranges::stable_sort(hits, {}, &std::pair<int, const json*>::first);
  auto suggests = json::array();
  for (const auto& [rank, i] : hits) {
    if (suggests.size() == 10)
      break;
    suggests.push_back(json{{"id", member(*i, "id")},
                            {"name", member(*i, "symbol")},
                            {"description", member(*i, "description")},
                            {"type", member(*i, "type")},
                            {"exchange", member(*i, "exchange")},
                            {"tickSize", member(*i, "priceIncrement")}});
  }
  return json_reply(200, json{{"root", {{"suggests", suggests}}}});
}

HttpReply Platform::instrument_info(Ctx& ctx) {
  const auto symbol = param(ctx.query, "symbol").value_or("");
  const json* i = instrument(symbol);
  if (!i) {
    return error_reply(404, "INSTRUMENT_NOT_FOUND", fmt::format("Instrument {} not found", symbol));
  }
  // Erasing from a copy leaves the scenario's record whole, since suggest still reports the
  // exchange.
  json out = *i;
  out.erase("exchange");
  return json_reply(200, out);
}

namespace {

// What one subscription endpoint takes and pushes.
enum class Feed { Instruments, Quotes, Depth, TimeAndSales };

// The position of a name in types is the index of its array in subscribe's found, so reordering
// types means changing the switch there too.
struct FeedInfo {
  std::string_view path;
  Feed feed;
  std::string_view list;  // the body's array of requested entries
  std::string_view expected;
  std::vector<std::string_view> types;  // pushed messages, in this order
};

// A path routed to subscribe must have a row here, spelled exactly as in the request path. The
// table is static, so the reference subscribe takes to a row stays valid.
const std::vector<FeedInfo>& feeds() {
  static const std::vector<FeedInfo> table = {
      {"/api/instruments/subscribeInstrumentSymbols",
       Feed::Instruments,
       "instruments",
       "Expected {\"instruments\": [...]}",
       {"INSTRUMENTS"}},
      {"/api/marketdata",
       Feed::Quotes,
       "symbolsToAdd",
       "Expected symbolsToAdd and symbolsToRemove",
       {"QUOTE", "TRADE", "SUMMARY"}},
      {"/api/marketdepth",
       Feed::Depth,
       "symbolsToAdd",
       "Expected symbolsToAdd and symbolsToRemove",
       {"LADDER"}},
      {"/api/timeandsale",
       Feed::TimeAndSales,
       "symbolsToAdd",
       "Expected symbolsToAdd and symbolsToRemove",
       {"TIME_AND_SALE"}},
  };
  return table;
}

// A record of the scenario with the subscribed symbol, and a time when the
// scenario gives none.
json stamped(const json& record, const std::string& symbol, const char* time_key,
             std::int64_t now) {
  json out = record;
  out["symbol"] = symbol;
  // A null key, as passed for SUMMARY, adds no time at all.
  if (time_key && !out.contains(time_key))
    out[time_key] = now;
  return out;
}

}  // namespace

HttpReply Platform::subscribe(Ctx& ctx) {
  const auto& info = *std::ranges::find(feeds(), ctx.path, &FeedInfo::path);
  auto body = json_body(ctx.req);
  const std::string list(info.list);
  // The object test must come first because value() throws on other JSON types. A missing list
  // reads as null and fails is_array, so symbolsToRemove has to be sent, even if empty, except for
  // instruments.
  const bool shaped =
      body && body->is_object() && body->value(list, json()).is_array() &&
      (info.feed == Feed::Instruments || body->value("symbolsToRemove", json()).is_array());
  if (!shaped)
    return error_reply(400, "BAD_REQUEST", info.expected);

  const auto now = now_epoch_ms();
  std::vector<json> found(info.types.size(), json::array());
  for (const auto& entry : (*body)[list]) {
    // One malformed depth entry refuses the whole request, and nothing has been pushed by then;
    // the other feeds just skip entries that are not strings.
    if (info.feed == Feed::Depth && !entry.is_object())
      return error_reply(400, "BAD_REQUEST", "Depth entries are {modelFilter, symbol} objects");
    if (info.feed != Feed::Depth && !entry.is_string())
      continue;
    const auto symbol = info.feed == Feed::Depth ? str(entry, "symbol") : entry.get<std::string>();
    if (info.feed == Feed::Instruments) {
      if (const json* i = instrument(symbol))
        found[0].push_back(*i);
      continue;
    }
    auto md = s_.market_data.find(symbol);
    // A symbol without market data is passed over silently and the reply is still 200.
    if (md == s_.market_data.end())
      continue;
    const auto& d = md->second;
    switch (info.feed) {
      case Feed::Quotes:
        if (d.quote)
          found[0].push_back(stamped(*d.quote, symbol, "date", now));
        if (d.trade)
          found[1].push_back(stamped(*d.trade, symbol, "time", now));
        if (d.summary)
          found[2].push_back(stamped(*d.summary, symbol, nullptr, now));
        break;
      case Feed::Depth:
        if (d.ladder) {
          found[0].push_back(json{
              {"orderBookSymbol", {{"symbol", symbol}, {"modelFilter", str(entry, "modelFilter")}}},
              {"bids", d.ladder->value("bids", json::array())},
              {"asks", d.ladder->value("asks", json::array())}});
        }
        break;
      case Feed::TimeAndSales:
        if (d.time_and_sales) {
          // Times go into a copy, so a later subscription stamps the entries with its own time.
          json entries = *d.time_and_sales;
          for (auto& e : entries) {
            if (!e.contains("time"))
              e["time"] = now;
          }
          found[0].push_back(json{{"symbol", symbol}, {"list", entries}});
        }
        break;
      case Feed::Instruments: break;
    }
  }
  std::vector<std::string> frames;
  for (std::size_t k = 0; k < found.size(); ++k) {
    // Types without records send no frame: symbols with quotes but no trades or summaries yield a
    // single QUOTE frame.
    if (!found[k].empty())
      frames.push_back(frame_message(envelope(info.types[k], nullptr, found[k])));
  }
  push(ctx.session, std::move(frames), std::chrono::milliseconds(s_.push.market_data_delay_ms));
  if (info.feed == Feed::Quotes && s_.feed)
    follow_feed(ctx.session, (*body)[list], (*body)["symbolsToRemove"]);
  return json_reply(200, json::object());
}

// The symbol set is fixed for the life of a run; follow_feed builds a new run, with a fresh pacer
// and walk, when the set changes.
struct Platform::FeedRun {
  FeedRun(std::int64_t rate, std::vector<std::string> symbols, bool stamp)
      : pacer(rate, std::chrono::steady_clock::now()), walk(std::move(symbols), stamp) {}
  FeedPacer pacer;
  QuoteWalk walk;
};

// Only symbols of the scenario's feed count. With feed symbols A and B and A subscribed, adding B
// and removing A leaves B. A symbol in both lists ends up removed, because the erase follows the
// insert.
void Platform::follow_feed(const std::shared_ptr<Session>& session, const json& add,
                           const json& remove) {
  std::set<std::string> subscribed;
  if (session->feed)
    subscribed.insert(session->feed->walk.symbols().begin(), session->feed->walk.symbols().end());
  const auto before = subscribed;
  for (const auto& symbol : s_.feed->symbols) {
    if (std::find(add.begin(), add.end(), json(symbol)) != add.end())
      subscribed.insert(symbol);
    if (std::find(remove.begin(), remove.end(), json(symbol)) != remove.end())
      subscribed.erase(symbol);
  }
  // An unchanged set keeps the current run, so repeating a subscription does not restart its pacer
  // and walk.
  if (subscribed == before)
    return;
  // A new run replaces the old one; the old one's timer sees that and stops.
  session->feed.reset();
  if (subscribed.empty())
    return;
  auto run = std::make_shared<FeedRun>(
      s_.feed->rate, std::vector<std::string>(subscribed.begin(), subscribed.end()),
      s_.feed->stamp);
  session->feed = run;
  // The task holds shared pointers, so session and run stay alive until it has run.
  io_.schedule(FeedPacer::kTick, [this, session, run] { feed_tick(session, run); });
}

void Platform::feed_tick(const std::shared_ptr<Session>& session,
                         const std::shared_ptr<FeedRun>& run) {
  if (session->feed != run)
    return;
  // Clearing the run matters: with it left in place, a later subscription to the same symbols
  // would look unchanged to follow_feed and no timer would start.
  if (session->conns.empty()) {  // the client has gone: nobody to feed
    session->feed.reset();
    return;
  }
  // The connection with the longest queue decides for the whole session; above the limit this tick
  // sends nothing but the timer goes on.
  std::size_t backlog = 0;
  for (ConnId id : session->conns)
    backlog = std::max(backlog, io_.pending_frames(id));
  if (backlog <= FeedPacer::kMaxBacklog) {
    if (const std::size_t n = run->pacer.take(std::chrono::steady_clock::now()); n > 0) {
      // Written by hand: the feed must outrun the client it measures, and a
      // JSON tree per quote would not.
      std::string msg = R"({"accountId":null,"body":[)";
      msg.reserve(n * 110 + 64);
      const auto now_us = epoch_micros();
      const auto date = std::to_string(now_us / 1000);
      for (std::size_t i = 0; i < n; ++i) {
        const FeedQuote q = run->walk.next(now_us);
        if (i > 0)
          msg += ',';
        msg += R"({"symbol":")";
        msg += q.symbol;
        msg += R"(","bid":)";
        append_cents(msg, q.bid_cents);
        msg += R"(,"ask":)";
        append_cents(msg, q.ask_cents);
        // The microsecond stamp travels in the markPrice field; a zero stamp leaves the field out.
        if (q.stamp_us != 0)
          fmt::format_to(std::back_inserter(msg), R"(,"markPrice":{})", q.stamp_us);
        fmt::format_to(std::back_inserter(msg), R"(,"bidSize":{},"askSize":{},"date":{}}})",
                       q.bid_size, q.ask_size, date);
      }
      msg += R"(],"type":"QUOTE"})";
      // Framed once, then the same text goes to each of the session's connections.
      const std::string frame = frame_message(msg);
      for (ConnId id : session->conns)
        send(id, frame);
    }
  }
  io_.schedule(FeedPacer::kTick, [this, session, run] { feed_tick(session, run); });
}

}  // namespace corvane::sim
