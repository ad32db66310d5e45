/*
 * Collects streamed price updates into one snapshot per requested symbol and prints them as a
 * table or a JSON document. run_quote opens the event stream, empties it, subscribes, and then
 * passes matching updates through merge_price until the snapshots are complete, the time is up or
 * the stream disconnects. Snapshots keep the order in which the symbols were typed, and that order
 * carries through to the output. A symbol that got no update is reported as missing and does not
 * fail the command as long as another one has data.
 */
#include "cli/quote.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string_view>

#include <fmt/format.h>

#include "cli/columns.h"
#include "cli/error_document.h"
#include "cli/json_views.h"
#include "cli/text_case.h"
#include "cli/watch_lines.h"
#include "core/config/timings.h"
#include "core/util/float_text.h"

namespace corvane::cli {

namespace {

// Once every symbol has some data, how long to wait for what is still
// missing (a quote and its trade come as separate pushes).
constexpr std::chrono::milliseconds kSettle{250};

// An empty price means no update has come for the symbol yet; this alone later separates the
// printed symbols from the missing ones.
struct Snapshot {
  std::string symbol;
  std::optional<event::PriceUpdate> price;
};

// Volume too: on Interactive Brokers each figure is a tick of its own, and
// a snapshot cut at the last price would miss the volume right behind it.
bool complete(const Snapshot& s) {
  return s.price && s.price->bid && s.price->ask && s.price->last && s.price->volume;
}

// Only an absent value becomes "--"; a zero is printed as a number.
std::string number(const std::optional<double>& v) {
  return v ? display_float_text(*v) : std::string("--");
}

std::string quote_time(const std::optional<std::int64_t>& ms) {
  if (!ms)
    return "--";
  LineBuffer b;
  append_utc_millis(b, *ms);
  return fmt::to_string(b);
}

// Takes every cell as text so that the heading and the rows go through the same widths and line
// up.
std::string table_line(std::string_view symbol, std::string_view bid, std::string_view bid_size,
                       std::string_view ask, std::string_view ask_size, std::string_view last,
                       std::string_view volume, std::string_view time) {
  return fmt::format("{} {} {} {} {} {} {}  {}\n", left(symbol, 8), right(bid, 12),
                     right(bid_size, 9), right(ask, 12), right(ask_size, 9), right(last, 12),
                     right(volume, 12), time);
}

void print_table(std::ostream& out, const std::vector<Snapshot>& found) {
  out << table_line("Symbol", "Bid", "Bid Size", "Ask", "Ask Size", "Last", "Volume", "Time");
  for (const auto& s : found) {
    // Needs a price in each entry; run_quote passes only snapshots that have one.
    const auto& p = *s.price;
    out << table_line(s.symbol, number(p.bid), number(p.bid_size), number(p.ask),
                      number(p.ask_size), number(p.last),
                      p.volume ? std::to_string(*p.volume) : "--",
                      p.delayed ? quote_time(p.time) + " delayed" : quote_time(p.time));
  }
  out.flush();
}

// One symbol of the JSON document.
struct QuoteRow {
  std::string symbol;
  event::PriceUpdate price;
};

void write_fields(JsonObjectWriter& w, const QuoteRow& row) {
  const auto& p = row.price;
  w.text("symbol", std::string_view(row.symbol));
  w.amount("bid", p.bid);
  w.amount("bid_size", p.bid_size);
  w.amount("ask", p.ask);
  w.amount("ask_size", p.ask_size);
  w.amount("last", p.last);
  w.integer("volume", p.volume);
  // Tested here because quote_time would turn a missing time into the text "--", where JSON
  // readers get null.
  if (p.time)
    w.text("time", std::string_view(quote_time(p.time)));
  else
    w.null("time");
  // Only Interactive Brokers data without a subscription is delayed; live
  // quotes keep the members they always had.
  if (p.delayed)
    w.flag("delayed", true);
}

}  // namespace

void merge_price(event::PriceUpdate& into, const event::PriceUpdate& update) {
  // An absent value leaves the earlier one standing: a quote with bid 10.00 and ask 10.02 followed
  // by a trade with last 10.01 ends with all three.
  const auto take = [](auto& to, const auto& from) {
    if (from)
      to = from;
  };
  take(into.bid, update.bid);
  take(into.ask, update.ask);
  take(into.last, update.last);
  take(into.time, update.time);
  take(into.volume, update.volume);
  take(into.bid_size, update.bid_size);
  take(into.ask_size, update.ask_size);
  // Copied without a test, so the newest update decides whether the whole snapshot is shown as
  // delayed.
  into.delayed = update.delayed;
}

int run_quote(Session& session, const cmd::Quote& args) {
  std::vector<Snapshot> snaps;
  std::vector<std::string> symbols;
  // Upper-casing comes before the duplicate check, so "aapl AAPL msft" becomes AAPL, MSFT. The
  // same spelling is later compared exactly with the symbol of each update.
  for (const auto& typed : args.symbols) {
    std::string symbol = unicode_upper(typed);
    if (std::ranges::find(symbols, symbol) != symbols.end())
      continue;
    symbols.push_back(symbol);
    snaps.push_back({std::move(symbol), std::nullopt});
  }

  auto stream = start_event_stream(session);
  if (!stream)
    return 1;
  // Must come before the subscription: draining afterwards could throw away the first quotes.
  drain_events(stream->receiver);
  Broker& broker = *session.connected.broker;
  if (auto subscribed = broker.subscribe_quotes(symbols); !subscribed) {
    session.context.fail(subscribed.error(),
                         fmt::format("Quote subscription failed: {}\n", subscribed.error()));
    return 1;
  }

  const auto& clock = session.clock;
  // Fixed once, so updates that keep arriving cannot push the end back.
  const auto deadline = clock.now() + args.timeout;
  std::optional<std::chrono::steady_clock::time_point> settle_until;
  for (;;) {
    if (std::ranges::all_of(snaps, complete))
      break;
    // Set a single time, when the last symbol without data gets its first update; later updates do
    // not restart the settling.
    if (!settle_until &&
        std::ranges::all_of(snaps, [](const Snapshot& s) { return s.price.has_value(); }))
      settle_until = clock.now() + kSettle;
    // The settling never outlasts the timeout. With a timeout of 5 s, first data for the last
    // symbol at 1 s ends the wait at 1.25 s at the latest, and at 4.9 s it ends at 5 s.
    const auto until = settle_until ? std::min(deadline, *settle_until) : deadline;
    const auto left = until - clock.now();
    if (left <= std::chrono::steady_clock::duration::zero())
      break;
    auto event = stream->receiver.recv_for(left);
    if (!event) {
      // A disconnect ends only the collecting; what arrived before it is still printed.
      if (event.error() == RecvError::Disconnected)
        break;
      continue;  // the loop head sees the time is up
    }
    const auto* price = std::get_if<event::PriceUpdate>(&*event);
    if (!price)
      continue;
    // The stream can carry other symbols and other kinds of events; both are skipped without
    // touching a snapshot.
    auto snap = std::ranges::find(snaps, price->symbol, &Snapshot::symbol);
    if (snap == snaps.end())
      continue;
    // Starts with the symbol alone, so the merge below treats a first update like any later one.
    if (!snap->price)
      snap->price = event::PriceUpdate{snap->symbol, {}, {}, {}, {}, {}, {}, {}};
    merge_price(*snap->price, *price);
  }
  // Nothing more is wanted; a back end without per-symbol streams ignores it.
  (void)broker.unsubscribe_quotes(symbols);

  std::vector<Snapshot> found;
  for (const auto& s : snaps) {
    if (s.price)
      found.push_back(s);
    else
      session.context.report_error(
          fmt::format("No quote for {} within {}\n", s.symbol, wait_text(args.timeout)));
  }
  if (found.empty()) {
    session.context.fail(error_kind_word(BrokerError::not_found("")),
                         "No quote received for any symbol.\n");
    return 1;
  }
  if (session.json) {
    std::vector<QuoteRow> rows;
    for (const auto& s : found)
      rows.push_back({s.symbol, *s.price});
    // Repeats in the document what went to standard error, so a JSON reader can tell which symbols
    // had no data.
    std::vector<std::string> missing;
    for (const auto& s : snaps) {
      if (!s.price)
        missing.push_back(s.symbol);
    }
    print_document(session, [&](JsonObjectWriter& w) {
      w.records("quotes", rows);
      w.texts("missing", missing);
    });
  } else {
    print_table(session.out, found);
  }
  return 0;
}

}  // namespace corvane::cli
