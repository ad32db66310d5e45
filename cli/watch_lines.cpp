/*
 * Formats streamed events as single lines, each either readable text or a JSON object, chosen by
 * the style passed in. In JSON, a line function opens the envelope with open_json, adds each
 * member as a key followed by its value, and ends with close_json; in text it writes the time
 * first and the fields after it. The small put helpers decide how a missing value looks, so the
 * line functions mostly pass optional fields straight through. Nothing is kept between calls: all
 * output goes to the end of the caller's buffer, after whatever it already holds.
 */
#include "cli/watch_lines.h"

#include <chrono>
#include <cmath>
#include <iterator>
#include <optional>
#include <string>

#include "cli/json_views.h"
#include "core/model/records_json.h"

namespace corvane::cli {

namespace {

// Stands for a missing value in text lines; the JSON branches write null instead.
constexpr std::string_view kNone = "--";

// Copies by length, so the view needs no terminating null.
void put(LineBuffer& out, std::string_view text) {
  out.append(text.data(), text.data() + text.size());
}

// A JSON string; symbols and codes seldom need escaping, so plain runs are
// copied whole.
void put_json_string(LineBuffer& out, std::string_view text) {
  // `run` is the start of the bytes not copied yet. For a"b the quote at index 1 flushes "a",
  // writes the escape and moves `run` to 2; the final put then copies "b".
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a plain char may be negative for bytes from 0x80 up and would then pass
    // for a control character. As it is, UTF-8 sequences are copied unchanged.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\')
      continue;
    put(out, text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': put(out, "\\\""); break;
      case '\\': put(out, "\\\\"); break;
      case '\n': put(out, "\\n"); break;
      case '\r': put(out, "\\r"); break;
      case '\t': put(out, "\\t"); break;
      default: fmt::format_to(std::back_inserter(out), "\\u{:04x}", c); break;
    }
  }
  put(out, text.substr(run));
  out.push_back('"');
}

// Shortest text that reads back to the same value; JSON has no NaN or
// infinity, so those are null there.
void put_number(LineBuffer& out, const LineStyle& style, std::optional<double> value) {
  // Only JSON turns a NaN or an infinity into a missing value; a text line prints it as fmt writes
  // it.
  if (!value || (style.json && !std::isfinite(*value))) {
    put(out, style.json ? "null" : kNone);
    return;
  }
  fmt::format_to(std::back_inserter(out), "{}", *value);
}

void put_integer(LineBuffer& out, const LineStyle& style, std::optional<std::int64_t> value) {
  if (!value) {
    put(out, style.json ? "null" : kNone);
    return;
  }
  fmt::format_to(std::back_inserter(out), "{}", *value);
}

// `"key":` after the first member.
void key(LineBuffer& out, std::string_view name) {
  // The comma comes first, so an object must already hold a member when this is called; open_json
  // sees to that. The name is written without escaping and must be plain.
  out.push_back(',');
  out.push_back('"');
  put(out, name);
  put(out, "\":");
}

// Leaves the object open after "broker", so the caller goes on with key() and must finish with
// close_json. `type` goes in unescaped, unlike the broker name. The doubled brace in the format
// string prints a single one.
void open_json(LineBuffer& out, const LineStyle& style, std::string_view type,
               std::int64_t time_ms) {
  fmt::format_to(std::back_inserter(out), "{{\"schema_version\":{},\"type\":\"{}\",\"time\":\"",
                 kJsonSchemaVersion, type);
  append_utc_millis(out, time_ms);
  put(out, "\",\"broker\":");
  put_json_string(out, style.broker);
}

void close_json(LineBuffer& out) { put(out, "}\n"); }

// The members a record writer gives, moved into the line: orders,
// positions and metrics are not the busy stream.
template <typename Record>
void put_record(LineBuffer& out, const Record& record) {
  // The writer fills a string of its own, which is copied over once the object is finished. This
  // costs a temporary string per record, which the quote, trade and depth lines avoid.
  std::string text;
  JsonObjectWriter w(text, 0, JsonLayout::Compact);
  write_fields(w, record);
  w.finish();
  put(out, text);
}

void put_levels(LineBuffer& out, const LineStyle& style, const std::vector<DepthLevel>& levels,
                std::size_t most) {
  // Asking for 5 levels of a side that has 3 shows 3. An empty side, or a limit of 0, gives [] in
  // JSON and "--" in text.
  const std::size_t n = std::min(most, levels.size());
  if (style.json) {
    out.push_back('[');
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0)
        out.push_back(',');
      put(out, "{\"price\":");
      put_number(out, style, levels[i].price);
      // In the format string, {} is the size and the doubled brace after it closes the level's
      // object.
      fmt::format_to(std::back_inserter(out), ",\"size\":{}}}", levels[i].size);
    }
    out.push_back(']');
    return;
  }
  if (n == 0) {
    put(out, kNone);
    return;
  }
  // Two levels read as "150.1 x 200, 150.05 x 100", with no separator after the last.
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0)
      put(out, ", ");
    put_number(out, style, levels[i].price);
    fmt::format_to(std::back_inserter(out), " x {}", levels[i].size);
  }
}

}  // namespace

void append_utc_millis(LineBuffer& out, std::int64_t epoch_ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds(epoch_ms)};
  // floor rather than a cast that cuts toward zero, so that the time of day is never negative. For
  // -1 ms the day is 1969-12-31 and the rest 23:59:59.999; cutting would give 1970-01-01 and a
  // rest of -1 ms.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z",
                 static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                 static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                 hms.seconds().count(), hms.subseconds().count());
}

void append_price_line(LineBuffer& out, const LineStyle& style, const event::PriceUpdate& q,
                       std::int64_t received_ms) {
  // The quote's own time wins; the time of receipt fills in when it has none. Both output forms
  // below share the choice.
  const std::int64_t time = q.time.value_or(received_ms);
  if (style.json) {
    open_json(out, style, "quote", time);
    key(out, "symbol");
    put_json_string(out, q.symbol);
    key(out, "bid");
    put_number(out, style, q.bid);
    key(out, "bid_size");
    put_number(out, style, q.bid_size);
    key(out, "ask");
    put_number(out, style, q.ask);
    key(out, "ask_size");
    put_number(out, style, q.ask_size);
    key(out, "last");
    put_number(out, style, q.last);
    key(out, "volume");
    // The volume is the one whole-number field of a quote; the prices and sizes go through
    // put_number.
    put_integer(out, style, q.volume);
    // Only Interactive Brokers data without a subscription is delayed; live
    // quotes keep the members they always had.
    if (q.delayed)
      put(out, ",\"delayed\":true");
    close_json(out);
    return;
  }
  append_utc_millis(out, time);
  out.push_back(' ');
  put(out, q.symbol);
  put(out, " bid ");
  put_number(out, style, q.bid);
  put(out, " x ");
  put_number(out, style, q.bid_size);
  put(out, "  ask ");
  put_number(out, style, q.ask);
  put(out, " x ");
  put_number(out, style, q.ask_size);
  put(out, "  last ");
  put_number(out, style, q.last);
  put(out, "  volume ");
  put_integer(out, style, q.volume);
  if (q.delayed)
    put(out, "  delayed");
  out.push_back('\n');
}

void append_trade_line(LineBuffer& out, const LineStyle& style, const event::TimeAndSale& t,
                       std::int64_t received_ms) {
  (void)received_ms;  // a print always carries its time
  if (style.json) {
    open_json(out, style, "trade", t.time);
    key(out, "symbol");
    put_json_string(out, t.symbol);
    key(out, "price");
    put_number(out, style, t.price);
    key(out, "size");
    put_number(out, style, t.size);
    key(out, "exchange");
    // An empty exchange is the missing value here, since the field is tested as a string and not
    // as an optional: null in JSON, "--" in text.
    if (t.exchange.empty())
      put(out, "null");
    else
      put_json_string(out, t.exchange);
    close_json(out);
    return;
  }
  append_utc_millis(out, t.time);
  out.push_back(' ');
  put(out, t.symbol);
  put(out, " trade ");
  put_number(out, style, t.price);
  put(out, " x ");
  put_number(out, style, t.size);
  out.push_back(' ');
  put(out, t.exchange.empty() ? kNone : std::string_view(t.exchange));
  out.push_back('\n');
}

void append_depth_line(LineBuffer& out, const LineStyle& style, const event::DepthBook& book,
                       std::size_t levels, std::int64_t received_ms) {
  // The line carries the time of receipt in both forms. The level limit applies to each side
  // separately, so a limit of 5 can show 5 bids and 5 asks.
  if (style.json) {
    open_json(out, style, "depth", received_ms);
    key(out, "symbol");
    put_json_string(out, book.symbol);
    key(out, "bids");
    put_levels(out, style, book.bids, levels);
    key(out, "asks");
    put_levels(out, style, book.asks, levels);
    close_json(out);
    return;
  }
  append_utc_millis(out, received_ms);
  out.push_back(' ');
  put(out, book.symbol);
  put(out, " bids ");
  put_levels(out, style, book.bids, levels);
  put(out, " | asks ");
  put_levels(out, style, book.asks, levels);
  out.push_back('\n');
}

void append_order_line(LineBuffer& out, const LineStyle& style, std::string_view account_id,
                       const Order& o, std::int64_t received_ms) {
  // Latest known time first: when it was modified, else when it was created, else when it was
  // received. An order created at 1000 and modified at 2000 shows 2000.
  const std::int64_t time = o.modifiedTime.value_or(o.createdTime.value_or(received_ms));
  if (style.json) {
    open_json(out, style, "order", time);
    key(out, "account");
    put_json_string(out, account_id);
    key(out, "order");
    // The record is nested under its own key, so its member names cannot clash with those of the
    // envelope.
    put_record(out, o);
    close_json(out);
    return;
  }
  // Returns a view into the order's own string, with no copy, so it must be given fields that
  // outlive the call to put. An optional that holds an empty string prints as nothing, not as
  // "--".
  const auto text = [](const std::optional<std::string>& v) {
    return v ? std::string_view(*v) : kNone;
  };
  append_utc_millis(out, time);
  put(out, " order ");
  put(out, text(o.orderId));
  put(out, " account ");
  put(out, account_id.empty() ? kNone : account_id);
  out.push_back(' ');
  put(out, text(o.side));
  out.push_back(' ');
  put_number(out, style, o.quantity);
  out.push_back(' ');
  put(out, text(o.instrument));
  out.push_back(' ');
  put(out, text(o.type));
  put(out, " limit ");
  // An order without a limit price shows "limit --", so the words of the line keep their places.
  put_number(out, style, o.limitPrice);
  out.push_back(' ');
  put(out, text(o.status));
  put(out, " filled ");
  put_number(out, style, o.filledQuantity);
  out.push_back('\n');
}

void append_position_line(LineBuffer& out, const LineStyle& style, std::string_view account_id,
                          const Position& p, std::int64_t received_ms) {
  // Same order of preference as for orders: the modified time, then the position's own time, then
  // the time of receipt.
  const std::int64_t time = p.modifiedTime.value_or(p.time.value_or(received_ms));
  if (style.json) {
    open_json(out, style, "position", time);
    key(out, "account");
    put_json_string(out, account_id);
    key(out, "position");
    put_record(out, p);
    close_json(out);
    return;
  }
  append_utc_millis(out, time);
  put(out, " position ");
  put(out, p.symbol ? std::string_view(*p.symbol) : kNone);
  put(out, " account ");
  put(out, account_id.empty() ? kNone : account_id);
  put(out, " quantity ");
  put_number(out, style, p.quantity);
  put(out, " cost ");
  put_number(out, style, p.cost);
  out.push_back('\n');
}

void append_account_line(LineBuffer& out, const LineStyle& style,
                         const event::MetricsUpdate& update, std::int64_t received_ms) {
  // The text form shows five chosen figures, while the JSON form hands the whole metrics record to
  // put_record. A new figure in the text line therefore has to be added by hand below.
  const AccountMetrics& m = update.metrics;
  if (style.json) {
    open_json(out, style, "account", received_ms);
    key(out, "account");
    put_json_string(out, update.account_id);
    key(out, "metrics");
    put_record(out, m);
    close_json(out);
    return;
  }
  append_utc_millis(out, received_ms);
  put(out, " account ");
  put(out, update.account_id.empty() ? kNone : std::string_view(update.account_id));
  put(out, " equity ");
  put_number(out, style, m.equity);
  put(out, "  available ");
  put_number(out, style, m.availableFunds);
  put(out, "  buying power ");
  put_number(out, style, m.stockBuyingPower);
  put(out, "  open P&L ");
  put_number(out, style, m.openPl);
  put(out, "  day P&L ");
  put_number(out, style, m.dayNetPl);
  out.push_back('\n');
}

}  // namespace corvane::cli
