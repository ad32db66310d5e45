// Instruments (search, info) and the market-data subscriptions, whose
// answers come as pushes of the scenario's records.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "sim/framing.h"
#include "sim/platform.h"
#include "sim/platform/context.h"
#include "sim/platform/record_fields.h"
#include "core/util/ascii.h"

namespace corvane::sim {

using nlohmann::json;

// Compares symbols without regard to case and returns the first match. The string check has to
// come before get_ref, which throws on any other JSON type.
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
  const auto text = ascii_upper(param(ctx.query, "text").value_or(""));
  std::set<std::string> types;
  // The parameter may be repeated, once for each wanted type. If it is absent, the set stays empty
  // and nothing is filtered out.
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
      // Lower ranks are better matches. For the text "AA", the symbol AA ranks 0, AAPL ranks 1,
      // and an instrument that only has "AA" somewhere in its description ranks 2.
      int rank = sym == text                            ? 0
                 : sym.starts_with(text)                ? 1
                 : desc.find(text) != std::string::npos ? 2
                                                        : -1;
      if (rank >= 0)
        hits.emplace_back(rank, &i);
    }
  }
  // Sorting by rank alone, and stably, keeps the scenario's order among equal matches. It must
  // precede the cut to ten entries below, or better matches could be dropped.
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
  // Works on a copy, so that dropping the exchange leaves the scenario's record intact for
  // suggest, which does report it.
  json out = *i;
  out.erase("exchange");
  return json_reply(200, out);
}

namespace {

// What one subscription endpoint takes and pushes.
enum class Feed { Instruments, Quotes, Depth, TimeAndSales };

// The position of a message type in types is also the index of its records in subscribe's found,
// so reordering types means changing the indexes used there.
struct FeedInfo {
  std::string_view path;
  Feed feed;
  std::string_view list;  // the body's array of requested entries
  std::string_view expected;
  std::vector<std::string_view> types;  // pushed messages, in this order
};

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
  // The symbol is overwritten with the one asked for, but a time given by the scenario is kept. A
  // null time_key adds no time.
  out["symbol"] = symbol;
  if (time_key && !out.contains(time_key))
    out[time_key] = now;
  return out;
}

}  // namespace

HttpReply Platform::subscribe(Ctx& ctx) {
  // The result is dereferenced unchecked, so every path routed to this method needs a row in
  // feeds().
  const auto& info = *std::ranges::find(feeds(), ctx.path, &FeedInfo::path);
  auto body = json_body(ctx.req);
  const std::string list(info.list);
  // The object test must come first, as value() throws on other JSON types. A missing list reads
  // as null and fails the array test. The instruments feed takes no symbolsToRemove.
  const bool shaped =
      body && body->is_object() && body->value(list, json()).is_array() &&
      (info.feed == Feed::Instruments || body->value("symbolsToRemove", json()).is_array());
  if (!shaped)
    return error_reply(400, "BAD_REQUEST", info.expected);

  const auto now = now_epoch_ms();
  std::vector<json> found(info.types.size(), json::array());
  for (const auto& entry : (*body)[list]) {
    // A malformed depth entry fails the whole request, and nothing is pushed since the frames are
    // sent only at the end. The other feeds skip entries that are not strings.
    if (info.feed == Feed::Depth && !entry.is_object())
      return error_reply(400, "BAD_REQUEST", "Depth entries are {modelFilter, symbol} objects");
    if (info.feed != Feed::Depth && !entry.is_string())
      continue;
    const auto symbol = info.feed == Feed::Depth ? str(entry, "symbol") : entry.get<std::string>();
    if (info.feed == Feed::Instruments) {
      // Unknown symbols are passed over without an error, here and in the market data lookup
      // below.
      if (const json* i = instrument(symbol))
        found[0].push_back(*i);
      continue;
    }
    auto md = s_.market_data.find(symbol);
    if (md == s_.market_data.end())
      continue;
    const auto& d = md->second;
    switch (info.feed) {
      // Slots 0, 1 and 2 match QUOTE, TRADE and SUMMARY in the feed's types. Each part is
      // optional, so a symbol may fill only some of them.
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
          // Edits a copy, so the scenario's entries stay without a time and get a fresh one on the
          // next subscription.
          json entries = *d.time_and_sales;
          for (auto& e : entries) {
            if (!e.contains("time"))
              e["time"] = now;
          }
          found[0].push_back(json{{"symbol", symbol}, {"list", entries}});
        }
        break;
      // Not reached, as instruments were handled before the switch; the case keeps the switch
      // complete over Feed.
      case Feed::Instruments: break;
    }
  }
  std::vector<std::string> frames;
  // Records are grouped by message type, not by symbol. Two symbols with quotes, one of them also
  // with a trade, give a QUOTE message with two records, then a TRADE message with one, and no
  // SUMMARY.
  for (std::size_t k = 0; k < found.size(); ++k) {
    if (!found[k].empty())
      frames.push_back(frame_message(envelope(info.types[k], nullptr, found[k])));
  }
  push(ctx.session, std::move(frames), std::chrono::milliseconds(s_.push.market_data_delay_ms));
  return json_reply(200, json::object());
}

}  // namespace corvane::sim
