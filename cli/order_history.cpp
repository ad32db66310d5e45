/*
 * Fetches an account's past orders and prints them as a table, CSV or JSON, and offers a probe
 * that shows the raw events behind such a request. Orders arrive as events on the push stream,
 * while the direct reply to the request says whether it failed and whether the answer is already
 * complete. Both commands therefore start the stream and empty its queue first, then send the
 * request, then collect. Results go to the session's output and running notes to its progress
 * stream, so the output can be piped on its own.
 */
#include "cli/order_history.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "cli/columns.h"
#include "cli/eastern_time.h"
#include "cli/error_document.h"
#include "cli/history_orders.h"
#include "cli/history_range.h"
#include "core/model/records_json.h"

namespace corvane::cli {

namespace {

// Prefers the transaction time and falls back to the issue time, which may be empty too. The
// result refers into `o`, so it must not outlive the order or be taken from a temporary.
const std::optional<std::string>& time_text(const Order& o) {
  return o.transactionTime ? o.transactionTime : o.issueTime;
}

// RFC 4180: a field holding a separator, a quote or a line break is quoted
// with inner quotes doubled, so it cannot shift the columns after it. Every
// other field is written as it is.
std::string csv_field(std::string_view s) {
  // For example, the field 5" pipe, steel is written as "5"" pipe, steel".
  if (s.find_first_of(",\"\r\n") == std::string_view::npos)
    return std::string(s);
  std::string out = "\"";
  for (char c : s) {
    if (c == '"')
      out += '"';
    out += c;
  }
  return out + '"';
}

std::string csv_text(const std::optional<std::string>& s) { return s ? csv_field(*s) : ""; }

// A missing amount leaves the cell empty, which keeps it apart from a real zero.
std::string csv_amount(const std::optional<double>& v, int decimals) {
  return v ? fixed(*v, decimals) : "";
}

// The header and the format arguments are matched by position alone: eleven of each, to be changed
// together. The status stands fifth here, whereas the table has it last.
void print_csv(std::ostream& out, const std::vector<Order>& orders) {
  out << "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n";
  for (const auto& o : orders) {
    out << fmt::format("{},{},{},{},{},{},{},{},{},{},{}\n", csv_text(time_text(o)),
                       csv_text(o.instrument), csv_text(o.side), csv_text(o.type),
                       csv_text(o.status), csv_amount(o.quantity, 1), csv_amount(o.limitPrice, 4),
                       csv_amount(o.averagePrice, 4), csv_amount(o.filledQuantity, 1),
                       csv_text(o.tif ? o.tif : o.timeInForce), csv_text(o.orderChainId));
  }
}

std::string amount_or_dashes(const std::optional<double>& v, int decimals) {
  return v ? fixed(*v, decimals) : "--";
}

// The heading and the rows go through the same lambda, so the column widths are set in one place.
void print_table(std::ostream& out, const std::vector<Order>& orders) {
  auto line = [&](std::string_view time, std::string_view symbol, std::string_view side,
                  std::string_view type, std::string_view qty, std::string_view limit,
                  std::string_view fill, std::string_view filled, std::string_view status) {
    out << fmt::format("{} {} {} {} {} {} {} {} {}\n", left(time, 20), left(symbol, 8),
                       right(side, 6), right(type, 8), right(qty, 8), right(limit, 10),
                       right(fill, 10), right(filled, 8), right(status, 10));
  };
  line("Time", "Symbol", "Side", "Type", "Qty", "Limit", "Fill", "Filled", "Status");
  // The nine widths add up to 88 and the eight spaces between them make 96; a changed width
  // changes this number too.
  out << std::string(96, '-') << '\n';
  for (const auto& o : orders) {
    const auto& t = time_text(o);
    // Nineteen characters hold a date and time to the second, as in 2025-01-02T09:30:00, and cut
    // off fractions and zone. A missing quantity is printed as zero, while the other amounts show
    // dashes.
    line(t ? first_chars(*t, 19) : "--", or_unknown(o.instrument), or_unknown(o.side),
         or_unknown(o.type), fixed(o.quantity.value_or(0.0), 1), amount_or_dashes(o.limitPrice, 2),
         amount_or_dashes(o.averagePrice, 2), amount_or_dashes(o.filledQuantity, 1),
         or_unknown(o.status));
  }
}

// Starts the stream and passes on what was queued before the request, so that those events are not
// counted as its answer. The result is empty when the stream could not start, and both callers
// then end with status 1.
std::optional<EventStream> stream_after_drain(Session& session,
                                              const std::function<void(BrokerEvent&&)>& drained) {
  auto stream = start_event_stream(session);
  if (stream)
    drain_events(stream->receiver, drained);
  return stream;
}

}  // namespace

int run_order_history(Session& session, const cmd::OrderHistory& args) {
  const CommandContext& context = session.context;
  auto& err = session.err;
  auto& progress = session.progress();
  auto& broker = *session.connected.broker;
  const auto range = history_range(args.from, args.to, std::chrono::system_clock::now());
  // The command line was checked before connecting; only a day that turned
  // over in New York meanwhile can make the range empty now.
  if (!range) {
    context.fail(error_kind::kUsage, range.error().message + '\n');
    return 1;
  }
  const auto [from_ms, to_ms] = *range;
  progress << fmt::format("Requesting order history: {} to {} (ET)\n", utc_text(from_ms),
                          utc_text(to_ms));
  progress.flush();

  // This has to come before the request: a drain after it could throw away part of the answer. The
  // history command has no use for the earlier events and gives no callback.
  auto stream = stream_after_drain(session, {});
  if (!stream)
    return 1;
  const auto reply = broker.fetch_order_history(from_ms, to_ms);
  if (!reply) {
    context.fail(reply.error(), fmt::format("Request failed: {}\n", reply.error()));
    return 1;
  }
  if (reply->kept_since_ms) {
    progress << fmt::format("{}: orders before {} may be missing.\n", reply->kept,
                            eastern_text(*reply->kept_since_ms));
  }
  // The account connect made current: the configured one, or the one given
  // with -a (the connect switched to it).
  std::optional<std::string> account;
  if (session.connected.state.current_account)
    account = session.connected.state.current_account->id;
  HistoryOrders history(std::move(account), from_ms, to_ms);
  // Events other than orders are dropped. The orders are moved out of the event, which is not used
  // again.
  const auto collect = [&](BrokerEvent&& event) {
    if (auto* orders = std::get_if<event::Orders>(&event))
      history.add(std::move(*orders));
  };
  // Stays at this value when the reply was complete and no wait takes place, so that case cannot
  // be taken for a lost connection further down.
  WaitEnd end = WaitEnd::Stopped;
  if (reply->complete) {
    // The whole answer is queued already; waiting would only add order updates.
    drain_events(stream->receiver, collect);
  } else {
    // Ended explicitly after the wait, before the summary lines are written.
    Activity collecting = session.diagnostics().activity("Collecting the order history");
    end = wait_until_deadline(
        stream->receiver, session.config.timings.history_window,
        [&](BrokerEvent&& event) {
          // The handler never asks to stop, because no single event marks the end of the answer;
          // the wait runs until its window closes or the connection is lost.
          collect(std::move(event));
          return WaitStep::Continue;
        },
        session.clock);
    collecting.end();
  }
  // The push stream also carries today's order updates and other accounts'
  // orders; leaving them out silently would hide an order the platform sent.
  if (history.other_account() + history.out_of_range() + history.without_time() > 0) {
    progress << fmt::format(
        "Left out {} orders: {} of another account, {} outside the range, {} without a usable "
        "time.\n",
        history.other_account() + history.out_of_range() + history.without_time(),
        history.other_account(), history.out_of_range(), history.without_time());
  }
  const bool incomplete = end == WaitEnd::Disconnected;
  // take() is called on an rvalue and gives up the collected orders, so the counters are read
  // before it.
  std::vector<Order> collected = std::move(history).take();
  // After a lost connection an empty result proves nothing, so the notice is held back and the
  // failure at the end speaks instead.
  if (collected.empty()) {
    if (!incomplete)
      err << "No orders found for the specified date range.\n";
  } else {
    // Orders without a time text sort first; equal texts keep their arrival order.
    std::ranges::stable_sort(collected, [](const Order& a, const Order& b) {
      // The comparison is by text, which gives time order as long as the texts share one format
      // with the largest unit first.
      return time_text(a).value_or("") < time_text(b).value_or("");
    });
    progress << fmt::format("{} orders found.\n", collected.size());
  }
  // The machine forms stay readable when nothing was found: an empty array,
  // the header line. The table prints nothing then; the notice says why.
  if (args.output == "json") {
    session.out << write_orders_json(collected) << '\n';
    context.note_document();
  } else if (args.output == "csv") {
    print_csv(session.out, collected);
  } else if (!collected.empty()) {
    print_table(session.out, collected);
  }
  // What arrived is printed, but a lost connection may have cut the answer short.
  if (incomplete) {
    // Flushed first so that the orders that did arrive come out ahead of the error message.
    session.out.flush();
    context.fail(error_kind::kFailed,
                 "The push connection ended before the wait was over: the order history is "
                 "incomplete.\n");
    return 1;
  }
  return 0;
}

// Shows each stage in turn: the orders known from connecting, events queued before the request,
// then whatever arrives in the probe window. Unlike the history command it does not filter by
// account or range, nor sort.
int run_probe_history(Session& session) {
  auto& progress = session.progress();
  auto& out = session.out;
  const auto& snapshot = session.connected.state.orders;
  progress << fmt::format("Orders from WS handshake: {}\n", snapshot.size());
  for (const auto& o : snapshot) {
    progress << fmt::format("  [handshake] {} {} chain={}\n", or_unknown(o.instrument),
                            or_unknown(o.status), or_unknown(o.orderChainId));
  }
  auto stream = stream_after_drain(session, [&](BrokerEvent&& event) {
    if (auto* orders = std::get_if<event::Orders>(&event))
      progress << fmt::format("[pre-POST ws] got {} orders\n", orders->orders.size());
  });
  if (!stream)
    return 1;
  const auto now = std::chrono::system_clock::now();
  // If no instant can be worked out for that midnight, the range starts at 0, the Unix epoch.
  const std::int64_t from_ms = eastern_instant(local_today(now), 0, 0, 0).value_or(0);
  const std::int64_t to_ms = epoch_ms(now);
  progress << fmt::format("POST /api/orders/historyToOrders from={} to={} ({} -> {})\n", from_ms,
                          to_ms, eastern_text(from_ms), local_text(now));
  // Only a failure is looked at; the reply's own statement of completeness is not used, so the
  // probe listens either way.
  if (auto sent = session.connected.broker->fetch_order_history(from_ms, to_ms); !sent) {
    session.context.fail(sent.error(), fmt::format("POST failed: {}\n", sent.error()));
    return 1;
  }
  progress << "POST sent, listening for WS response...\n";
  progress.flush();
  std::size_t total = 0;
  Activity listening = session.diagnostics().activity("Listening for order events");
  const auto end = wait_until_deadline(
      stream->receiver, session.config.timings.probe_window,
      [&](BrokerEvent&& event) {
        if (auto* orders = std::get_if<event::Orders>(&event)) {
          out << fmt::format("=== ORDERS event: account={} count={} ===\n", orders->account_id,
                             orders->orders.size());
          for (const auto& o : orders->orders)
            out << write_order_json(o) << '\n';
          total += orders->orders.size();
        } else {
          // The number is the zero-based position of the event's type in the variant, so it shifts
          // when the alternatives are reordered.
          progress << fmt::format("[ws] other event: Discriminant({})\n", event.index());
        }
        return WaitStep::Continue;
      },
      session.clock);
  listening.end();
  // A lost connection is merely noted here and the status stays 0, whereas the history command
  // treats it as a failure.
  if (end == WaitEnd::Disconnected)
    progress << "[ws] disconnected\n";
  if (total > 0) {
    out << fmt::format("Total orders received: {}\n", total);
  } else {
    out << fmt::format("No ORDERS events received within {} after POST.\n",
                       wait_text(session.config.timings.probe_window));
  }
  return 0;
}

}  // namespace corvane::cli
