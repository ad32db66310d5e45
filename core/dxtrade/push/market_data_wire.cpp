#include "core/dxtrade/push/market_data_wire.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/dxtrade/wire/fast_fields.h"
#include "core/dxtrade/wire/json_fields.h"

namespace corvane::dxtrade::push {

namespace {

using json_read::Failure;
using json_read::Fields;
using nlohmann::json;

// Makes NaN read as a missing price, so that later comparisons and arithmetic do not meet it.
std::optional<double> not_nan(double value) {
  if (std::isnan(value))
    return std::nullopt;
  return value;
}

// A decimal float written as text ("187.25", "-1e3", "+2", "inf"). Values
// beyond the float range saturate to infinity or zero, as they would had the
// platform sent them as JSON numbers.
std::optional<double> parse_decimal(std::string_view text) {
  std::string_view body = text;
  // `from_chars` does not accept a leading plus, so it is removed first. The check for a minus
  // after it keeps "+-2" from being read as -2.
  if (!body.empty() && body.front() == '+') {
    body.remove_prefix(1);
    if (!body.empty() && body.front() == '-')
      return std::nullopt;
  }
  if (body.empty())
    return std::nullopt;
  double value = 0.0;
  const char* last = body.data() + body.size();
  auto [end, ec] = std::from_chars(body.data(), last, value);
  // The whole text has to be used up: "12abc" stops after the 2 and is refused, and so is " 1",
  // where nothing is read at all.
  if (end != last)
    return std::nullopt;
  // On overflow or underflow `from_chars` leaves `value` untouched, which would give 0 for both.
  // `strtod` gives the saturated result instead: "1e999" becomes infinity and "1e-999" becomes 0.
  // It needs a terminated string, hence the copy.
  if (ec == std::errc::result_out_of_range)
    return std::strtod(std::string(body).c_str(), nullptr);
  if (ec != std::errc())
    return std::nullopt;
  return value;
}

// Accepts a price as a JSON number or as decimal text. A missing price and NaN both give an empty
// result, but text such as "abc" is thrown as a `Failure` and not passed off as a missing price.
std::optional<double> lenient_price(const Fields& f, std::string_view key) {
  const json* v = f.present(key);
  if (v == nullptr)
    return std::nullopt;
  if (v->is_number())
    return not_nan(v->get<double>());
  if (v->is_string()) {
    const std::string& text = v->get_ref<const std::string&>();
    if (text == "NaN" || text == "nan")
      return std::nullopt;
    if (auto value = parse_decimal(text))
      return not_nan(*value);
    throw Failure{fmt::format("invalid value: {}, expected a decimal price (field `{}` of {})",
                              json_read::describe(*v), key, f.record())};
  }
  // Has to leave by an exception, because the function has no value to return past this point.
  json_read::fail_type(*v, "a number or a decimal string", f.record(), key);
}

// Instantiated for both JSON libraries; `FieldsOf` supplies the matching field access. The values
// are given by position, so their order must follow the members of `QuoteWire`: swapping bid and
// ask here would still compile.
template <typename Value>
QuoteWire quote_from(const Value& value) {
  json_read::FieldsOf<Value> f(value, "QuoteWire");
  return QuoteWire{f.text("symbol"), f.number("bid"), f.number("ask"), f.number("markPrice"),
                   f.integer("date")};
}

template <typename Value>
TradeWire trade_from(const Value& value) {
  json_read::FieldsOf<Value> f(value, "TradeWire");
  return TradeWire{f.text("symbol"),      f.number("last"),  f.integer("volume"),
                   f.integer("quantity"), f.integer("time"), f.integer("lastDirection")};
}

// The five prices go through `lenient_price`, so they may come as text, while quotes and trades
// read theirs with `number`.
SummaryWire summary_from(const json& value) {
  Fields f(value, "SummaryWire");
  SummaryWire s;
  s.symbol = f.text("symbol");
  s.dayHigh = lenient_price(f, "dayHigh");
  s.dayLow = lenient_price(f, "dayLow");
  s.dayOpen = lenient_price(f, "dayOpen");
  s.dayClosePrice = lenient_price(f, "dayClosePrice");
  s.prevDayClose = lenient_price(f, "prevDayClose");
  s.openInterest = f.integer("openInterest");
  s.quantity = f.integer("quantity");
  return s;
}

// A list that the platform may leave out; JSON null reads like absence.
template <typename Record, typename ReadOne>
std::vector<Record> optional_list(const Fields& f, std::string_view key, std::string_view what,
                                  ReadOne read_one) {
  // The caller gets an empty vector both for a missing list and for an empty one, and cannot tell
  // them apart.
  const json* v = f.present(key);
  if (v == nullptr)
    return {};
  return json_read::list_of<Record>(*v, what, read_one);
}

LadderExchangeWire exchange_from(const json& value) {
  Fields f(value, "LadderExchangeWire");
  // The code is required, but a missing size counts as 0.
  return LadderExchangeWire{
      json_read::as_text(f.required("exchangeCode"), f.record(), "exchangeCode"),
      f.integer("size").value_or(0)};
}

LadderLevelWire level_from(const json& value) {
  Fields f(value, "LadderLevelWire");
  LadderLevelWire l;
  l.price = json_read::as_number(f.required("price"), f.record(), "price");
  l.size = json_read::as_integer(f.required("size"), f.record(), "size");
  l.marketMakerTOs =
      optional_list<LadderExchangeWire>(f, "marketMakerTOs", "LadderExchangeWire", exchange_from);
  return l;
}

LadderBookWire book_from(const json& value) {
  Fields f(value, "LadderBookWire");
  LadderBookWire b;
  // The symbol is an object of its own inside the book, so it gets its own `Fields`, and an error
  // in it names `LadderSymbolWire` instead of the book.
  Fields s(f.required("orderBookSymbol"), "LadderSymbolWire");
  b.orderBookSymbol.symbol = json_read::as_text(s.required("symbol"), s.record(), "symbol");
  b.orderBookSymbol.modelFilter =
      json_read::as_text(s.required("modelFilter"), s.record(), "modelFilter");
  b.bids = optional_list<LadderLevelWire>(f, "bids", "LadderLevelWire", level_from);
  b.asks = optional_list<LadderLevelWire>(f, "asks", "LadderLevelWire", level_from);
  return b;
}

TimeAndSaleEntryWire entry_from(const json& value) {
  Fields f(value, "TimeAndSaleEntryWire");
  TimeAndSaleEntryWire e;
  // Time, price and size are required, while the exchange code and type may be absent. The type is
  // kept in the record but does not reach the event.
  e.time = json_read::as_integer(f.required("time"), f.record(), "time");
  e.exchangeCode = f.text("exchangeCode");
  e.price = json_read::as_number(f.required("price"), f.record(), "price");
  e.size = json_read::as_number(f.required("size"), f.record(), "size");
  e.type = f.text("type");
  return e;
}

TimeAndSaleSymbolWire tas_symbol_from(const json& value) {
  Fields f(value, "TimeAndSaleSymbolWire");
  TimeAndSaleSymbolWire s;
  s.symbol = json_read::as_text(f.required("symbol"), f.record(), "symbol");
  s.list = optional_list<TimeAndSaleEntryWire>(f, "list", "TimeAndSaleEntryWire", entry_from);
  return s;
}

// The record readers report errors by throwing; `guarded` turns that into the `Result` that the
// callers test.
template <typename Record, typename ReadOne>
Result<std::vector<Record>> read_body(const json& body, std::string_view what, ReadOne read_one) {
  return json_read::guarded([&] { return json_read::list_of<Record>(body, what, read_one); });
}

}  // namespace

Result<std::vector<QuoteWire>> read_quotes(const json& body) {
  return read_body<QuoteWire>(body, "QuoteWire", quote_from<json>);
}
Result<std::vector<TradeWire>> read_trades(const json& body) {
  return read_body<TradeWire>(body, "TradeWire", trade_from<json>);
}
Result<std::vector<SummaryWire>> read_summaries(const json& body) {
  return read_body<SummaryWire>(body, "SummaryWire", summary_from);
}
Result<std::vector<LadderBookWire>> read_ladder(const json& body) {
  return read_body<LadderBookWire>(body, "LadderBookWire", book_from);
}
Result<std::vector<TimeAndSaleSymbolWire>> read_time_and_sales(const json& body) {
  return read_body<TimeAndSaleSymbolWire>(body, "TimeAndSaleSymbolWire", tas_symbol_from);
}

// Not wrapped in `guarded`: an `Undecided` thrown while reading has to reach `FastDispatch::read`,
// which catches it and leaves the message to the usual reader.
std::vector<QuoteWire> quotes_from(const simdjson::dom::element& body) {
  return json_read::FastFields::items_of<QuoteWire>(body, quote_from<json_read::FastValue>);
}
std::vector<TradeWire> trades_from(const simdjson::dom::element& body) {
  return json_read::FastFields::items_of<TradeWire>(body, trade_from<json_read::FastValue>);
}

void append_quote_events(const std::vector<QuoteWire>& quotes, std::vector<BrokerEvent>& out) {
  for (const QuoteWire& q : quotes) {
    if (!q.symbol)
      continue;
    out.emplace_back(event::PriceUpdate{*q.symbol, q.bid, q.ask, q.markPrice, q.date, std::nullopt,
                                        std::nullopt, std::nullopt});
  }
}

void append_trade_events(const std::vector<TradeWire>& trades, std::vector<BrokerEvent>& out) {
  for (const TradeWire& t : trades) {
    if (!t.symbol)
      continue;
    out.emplace_back(event::PriceUpdate{*t.symbol, std::nullopt, std::nullopt, t.last, t.time,
                                        t.volume, std::nullopt, std::nullopt});
  }
}

namespace {
// Copies the levels in the order the platform sent them, without sorting or merging; a level
// without exchanges keeps an empty list.
std::vector<DepthLevel> depth_levels(const std::vector<LadderLevelWire>& levels) {
  std::vector<DepthLevel> out;
  out.reserve(levels.size());
  for (const LadderLevelWire& l : levels) {
    DepthLevel level{l.price, l.size, {}};
    level.exchanges.reserve(l.marketMakerTOs.size());
    for (const LadderExchangeWire& x : l.marketMakerTOs) {
      level.exchanges.push_back(DepthExchange{x.exchangeCode, x.size});
    }
    out.push_back(std::move(level));
  }
  return out;
}
}  // namespace

void append_depth_events(const std::vector<LadderBookWire>& books, std::vector<BrokerEvent>& out) {
  for (const LadderBookWire& b : books) {
    // Books with another filter have been read in full by now, so an error in one still fails the
    // message, but they give no event.
    if (b.orderBookSymbol.modelFilter != "ORDER")
      continue;
    out.emplace_back(
        event::DepthBook{b.orderBookSymbol.symbol, depth_levels(b.bids), depth_levels(b.asks)});
  }
}

void append_time_and_sale_events(const std::vector<TimeAndSaleSymbolWire>& symbols,
                                 std::vector<BrokerEvent>& out) {
  for (const TimeAndSaleSymbolWire& s : symbols) {
    // Flattens the two levels into one event per entry, each with its symbol: two symbols with 3
    // and 0 entries give 3 events. A missing exchange code becomes "".
    for (const TimeAndSaleEntryWire& e : s.list) {
      out.emplace_back(
          event::TimeAndSale{s.symbol, e.exchangeCode.value_or(""), e.time, e.price, e.size});
    }
  }
}

}  // namespace corvane::dxtrade::push
