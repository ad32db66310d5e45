/*
 * Runs the commands that place, cancel and close orders and sell short, each from its arguments to
 * its exit status. place, run_position and run_short fill an OrderRun and hand it to
 * run_through_gate, which checks, previews, asks, records, sends and waits, and writes what
 * happened back into the same OrderRun for the JSON document. cancel goes its own shorter way,
 * without preview, limits or question. The event stream has to be started before anything is sent,
 * because the platform's reports are read from it.
 */
#include "cli/trading/trading.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/columns.h"
#include "cli/error_document.h"
#include "cli/json_views.h"
#include "cli/locate.h"
#include "cli/lookup.h"
#include "cli/quote.h"
#include "cli/text_case.h"
#include "cli/trading/order_report.h"
#include "cli/trading/order_ticket.h"
#include "cli/trading/recent_orders.h"
#include "core/util/ascii.h"
#include "core/util/float_text.h"

namespace corvane::cli {

namespace {

using std::chrono::milliseconds;

// After a rejection without its reason or a fill without its price, how
// long to listen for the report that gives it.
constexpr milliseconds kReasonGrace{1000};

std::string amount(double value) { return display_float_text(value); }
std::string money(double value) { return fixed(value, 2); }
std::string price_or_dash(const std::optional<double>& p) { return p ? amount(*p) : "--"; }

// Wall-clock time, not the session's clock that measures the waits: the number is stored in the
// record file and compared by later runs.
std::int64_t now_ms() {
  return std::chrono::duration_cast<milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "Paper", "Live", or what the account list leaves open.
std::string account_kind(const std::optional<bool>& paper) {
  if (!paper)
    return "not known to be paper";
  return *paper ? "Paper" : "Live";
}

// The first list entry with this id decides; current_account is asked only when the list does not
// hold the account. Without either the flag stays unset, which account_kind words as not known to
// be paper.
std::optional<bool> paper_flag(const BrokerState& state, const std::string& account) {
  for (const Account& a : state.accounts) {
    if (a.id == account)
      return a.paperMoney;
  }
  if (state.current_account && state.current_account->id == account)
    return state.current_account->paperMoney;
  return std::nullopt;
}

// The account's positions in `symbol`.
std::vector<const Position*> positions_in(const BrokerState& state, const std::string& symbol) {
  // The pointers lead into state.positions and hold only while that list is unchanged. Entries
  // without a symbol, without a quantity or with quantity 0 are left out, so callers may
  // dereference the quantity unchecked.
  std::vector<const Position*> found;
  for (const Position& p : state.positions) {
    if (p.symbol && ascii_iequals(*p.symbol, symbol) && p.quantity && *p.quantity != 0)
      found.push_back(&p);
  }
  return found;
}

// The sum keeps its signs, as limit_refusals expects: holdings of 100 and -30 give 70, and no
// position gives 0.
double position_size(const BrokerState& state, const std::string& symbol) {
  double total = 0;
  for (const Position* p : positions_in(state, symbol))
    total += *p->quantity;
  return total;
}

// The quote the preview shows: what the snapshot knows, then what a fresh
// subscription brings within the preview's wait.
MarketView look_at_market(Session& session, EventReceiver& events, const std::string& symbol) {
  event::PriceUpdate seen{symbol, {}, {}, {}, {}, {}, {}, {}};
  // The snapshot's quote goes in first, so that updates from the subscription are merged over it
  // and not the other way round.
  if (auto known = session.connected.state.quotes.find(symbol);
      known != session.connected.state.quotes.end())
    merge_price(seen, known->second);
  Broker& broker = *session.connected.broker;
  const std::vector<std::string> symbols{symbol};
  // When the subscription fails, the preview goes on with whatever the snapshot knew.
  if (broker.subscribe_quotes(symbols)) {
    Activity waiting = session.diagnostics().activity("Waiting for a quote");
    wait_until_deadline(
        events, session.config.timings.preview_quote,
        [&](BrokerEvent&& event) {
          const auto* price = std::get_if<event::PriceUpdate>(&event);
          if (price && price->symbol == symbol)
            merge_price(seen, *price);
          // Checked after each event of whatever kind. All three prices end the wait early;
          // otherwise it ends at the preview_quote deadline and the prices still missing stay
          // unset.
          return seen.bid && seen.ask && seen.last ? WaitStep::Stop : WaitStep::Continue;
        },
        session.clock);
    (void)broker.unsubscribe_quotes(symbols);
  }
  return {seen.bid, seen.ask, seen.last};
}

// Everything one order goes through, and what the document reports of it.
struct OrderRun {
  OrderRequest order;
  cmd::OrderGate gate;
  std::string account;
  std::optional<bool> paper;
  MarketView market;
  std::optional<OrderPreview> what_if;
  // Filled when what_if is not: the broker's error, shown as the reason the preview is
  // unavailable.
  std::string what_if_error;
  std::vector<LimitRefusal> refused;
  // Set only when the order is refused as a duplicate; the document carries the key only then.
  std::optional<milliseconds> duplicate_age;
  // Lines the preview adds for the command (the short sale's borrow and
  // locate), each "Label:  text".
  std::vector<std::string> notes;
  // Also true when the outcome of the sending is unknown, because the order may have reached the
  // platform.
  bool sent = false;
  // Stays unset when the sending returned an error, even one that leaves the outcome unknown.
  std::optional<SubmittedOrder> submitted;
  std::optional<OrderReport> report;
  // One of the fixed words set below, such as "refused", "dry_run" or "no_confirmation", or the
  // platform's own status in lower case.
  std::string result;  // the document's word for how it ended

  // How the order goes out, and how its outcome is heard; the defaults
  // submit and wait for the order's report.
  std::function<Result<SubmittedOrder>()> send;
  // Set together with `send` when the submission yields no order id to watch for, as in the
  // platform close of a position.
  std::function<std::optional<OrderReport>(EventReceiver&)> await;
};

std::string what_if_text(const OrderPreview& p) {
  std::vector<std::string> parts;
  if (p.resulting_buying_power)
    parts.push_back("buying power after " + money(*p.resulting_buying_power));
  if (p.buying_power_effect)
    parts.push_back("effect " + money(*p.buying_power_effect));
  if (p.day_trader)
    parts.push_back(fmt::format("day trader: {}", *p.day_trader ? "yes" : "no"));
  if (p.initial_margin_change)
    parts.push_back("initial margin change " + money(*p.initial_margin_change));
  if (p.maintenance_margin_change)
    parts.push_back("maintenance margin change " + money(*p.maintenance_margin_change));
  // One known commission wins over a range, and a range needs both ends: 1 and 2.5 with currency
  // USD read "commission 1.00 to 2.50 USD". With only one end known, nothing is said of it.
  if (p.commission) {
    parts.push_back(fmt::format("commission {}{}", money(*p.commission),
                                p.commission_currency.empty() ? "" : " " + p.commission_currency));
  } else if (p.min_commission && p.max_commission) {
    parts.push_back(fmt::format("commission {} to {}{}", money(*p.min_commission),
                                money(*p.max_commission),
                                p.commission_currency.empty() ? "" : " " + p.commission_currency));
  }
  if (!p.warning.empty())
    parts.push_back("warning: " + p.warning);
  // The raw answer is a last resort, shown when none of the fields above held anything.
  if (parts.empty() && !p.raw.empty())
    parts.push_back("answer: " + p.raw);
  if (parts.empty())
    return "nothing said";
  std::string text;
  for (const auto& part : parts)
    text += (text.empty() ? "" : ", ") + part;
  return text;
}

void show_preview(std::ostream& out, const OrderRun& run) {
  const OrderRequest& o = run.order;
  out << "=== Order Preview ===\n";
  out << fmt::format("Account:       {} ({})\n", run.account, account_kind(run.paper));
  out << fmt::format("Side:          {}\n", o.side);
  out << fmt::format("Quantity:      {}\n", amount(o.quantity));
  out << fmt::format("Symbol:        {}\n", o.symbol);
  out << fmt::format("Type:          {}\n", o.order_type);
  if (o.limit_price)
    out << fmt::format("Limit Price:   {}\n", amount(*o.limit_price));
  if (o.stop_price)
    out << fmt::format("Stop Price:    {}\n", amount(*o.stop_price));
  out << fmt::format("Time in Force: {}\n", o.time_in_force);
  const MarketView& m = run.market;
  // One known price is enough for the line; the missing ones show as "--".
  if (m.bid || m.ask || m.last) {
    out << fmt::format("Bid/Ask/Last:  {} / {} / {}\n", price_or_dash(m.bid), price_or_dash(m.ask),
                       price_or_dash(m.last));
  } else {
    out << "Bid/Ask/Last:  no quote arrived\n";
  }
  // Computed from the same prices that limit_refusals was given, so the value shown is the value
  // judged.
  const auto value = notional(o, m);
  out << fmt::format("Notional:      {}\n", value ? money(*value) : "--");
  if (run.what_if)
    out << fmt::format("What-if:       {}\n", what_if_text(*run.what_if));
  else
    out << fmt::format("What-if:       unavailable ({})\n", run.what_if_error);
  for (const auto& note : run.notes)
    out << note << '\n';
  // The question or the wait for the platform may come next, so the preview must be visible by
  // then.
  out.flush();
}

void write_request(JsonObjectWriter& w, const OrderRequest& o) {
  w.object("request", [&](JsonObjectWriter& r) {
    r.text("side", std::string_view(o.side));
    r.text("symbol", std::string_view(o.symbol));
    r.amount("quantity", o.quantity);
    r.text("type", std::string_view(o.order_type));
    r.amount("limit_price", o.limit_price);
    r.amount("stop_price", o.stop_price);
    r.text("time_in_force", std::string_view(o.time_in_force));
    r.text("position_effect", o.position_effect);
  });
}

void write_what_if(JsonObjectWriter& w, const OrderPreview& p) {
  w.amount("resulting_buying_power", p.resulting_buying_power);
  w.amount("buying_power_effect", p.buying_power_effect);
  w.flag("day_trader", p.day_trader);
  w.amount("initial_margin_change", p.initial_margin_change);
  w.amount("maintenance_margin_change", p.maintenance_margin_change);
  w.amount("equity_with_loan_change", p.equity_with_loan_change);
  w.amount("commission", p.commission);
  w.amount("min_commission", p.min_commission);
  w.amount("max_commission", p.max_commission);
  w.text("commission_currency", std::string_view(p.commission_currency));
  w.text("warning", std::string_view(p.warning));
  w.text("raw", std::string_view(p.raw));
}

void write_report(JsonObjectWriter& w, const std::optional<OrderReport>& report) {
  // The key is written as null rather than left out, so a reader of the document finds it after a
  // failure too.
  if (!report) {
    w.null("report");
    return;
  }
  w.object("report", [&](JsonObjectWriter& r) {
    r.text("order_id", std::string_view(report->order_id));
    r.text("status", std::string_view(report->status));
    r.amount("fill_price", report->fill_price);
    r.amount("filled_quantity", report->filled_quantity);
    // An empty reason means that none was given, and is written as an unset value, not as empty
    // text.
    r.text("reason", report->reason.empty() ? std::nullopt : std::optional(report->reason));
  });
}

void write_order_run(JsonObjectWriter& w, const OrderRun& run) {
  write_request(w, run.order);
  w.object("preview", [&](JsonObjectWriter& p) {
    p.text("account", std::string_view(run.account));
    p.flag("paper", run.paper);
    p.amount("bid", run.market.bid);
    p.amount("ask", run.market.ask);
    p.amount("last", run.market.last);
    p.amount("notional", notional(run.order, run.market));
    // A missing preview gives a null what_if with the error beside it; the error key appears in
    // that case only.
    if (run.what_if) {
      p.object("what_if", [&](JsonObjectWriter& wi) { write_what_if(wi, *run.what_if); });
    } else {
      p.null("what_if");
      p.text("what_if_error", std::string_view(run.what_if_error));
    }
  });
  // Only the keys go into the document; the sentences for the trader went to context.fail.
  std::vector<std::string> keys;
  for (const auto& r : run.refused)
    keys.push_back(r.key);
  w.texts("limits_refused", keys);
  if (run.duplicate_age)
    w.integer("duplicate_sent_ms_ago", run.duplicate_age->count());
  w.flag("sent", run.sent);
  w.text("answer", run.submitted ? std::optional(run.submitted->answer) : std::nullopt);
  w.text("order_id", run.submitted ? run.submitted->order_id : std::nullopt);
  write_report(w, run.report);
  w.text("result", std::string_view(run.result));
}

// Ends the command: under --json the one document (with `extra` first:
// the short sale's steps), then the status.
int finish_run(Session& session, OrderRun& run, int status,
               const std::function<void(JsonObjectWriter&)>& extra = {}) {
  // Without --json nothing is left to print, as the text was written along the way.
  // run_through_gate leaves through here on failures as well, so its refusals also produce a
  // document. `run` must be complete by now, its result word included.
  if (session.json) {
    print_document(session, [&](JsonObjectWriter& w) {
      if (extra)
        extra(w);
      write_order_run(w, run);
    });
  }
  return status;
}

bool confirmed(const std::expected<std::string, std::string>& answer) {
  if (!answer)
    return false;
  // Trailing and then leading blanks are cut: " Yes\r" becomes "yes". For an answer of blanks
  // alone find_last_not_of returns npos, and npos + 1 is 0, so the word is empty and counts as no.
  std::string word = ascii_lower(answer->substr(0, answer->find_last_not_of(" \t\r") + 1));
  word.erase(0, word.find_first_not_of(" \t"));
  return word == "y" || word == "yes";
}

// The wait for the platform's report of the order just sent. A market order
// is expected to fill: its working report does not end the wait, its fill
// does (or, at the end, the last report heard is the answer). A resting
// order is answered by its first working report.
std::optional<OrderReport> await_order_report(Session& session, EventReceiver& events,
                                              const SubmittedOrder& sent,
                                              const OrderRequest& order, milliseconds wait) {
  OrderWatch watch(sent);
  // The newest report, completed with what earlier ones said; still unset at the end when none
  // arrived.
  std::optional<OrderReport> last;
  const bool market = order.order_type == words::kMarket;
  const bool stop_order = order.order_type == "STOP_MARKET" || order.order_type == "STOP_LIMIT";
  const auto& clock = session.clock;
  const auto deadline = clock.now() + wait;
  // Set once a report lacks its reason or price: the moment at which the wait for the missing part
  // ends.
  std::optional<std::chrono::steady_clock::time_point> reason_until;
  Activity waiting = session.diagnostics().activity("Waiting for the platform's report");
  for (;;) {
    // The grace can shorten the wait but not lengthen it: with 400 ms left before the deadline,
    // the deadline wins over the 1000 ms of grace.
    const auto until = reason_until ? std::min(deadline, *reason_until) : deadline;
    const auto left = until - clock.now();
    if (left <= std::chrono::steady_clock::duration::zero())
      break;
    auto event = events.recv_for(left);
    // Running out of time is no special case: the loop goes round and the check of `left` above
    // ends it.
    if (!event) {
      if (event.error() == RecvError::Disconnected)
        break;  // nothing more can come: what was heard is the answer
      continue;
    }
    auto report = watch.on(*event);
    if (!report)
      continue;
    // A later report may omit what an earlier one told, so the reason and the fill price are
    // carried over before the old report is replaced.
    if (last && report->reason.empty())
      report->reason = last->reason;
    if (last && !report->fill_price)
      report->fill_price = last->fill_price;
    // A stop order the platform holds until its trigger is working as far
    // as the trader is concerned (TWS reports it PreSubmitted).
    if (stop_order && report->kind == ReportKind::Pending)
      report->kind = ReportKind::Working;
    last = std::move(report);
    // A rejection without its reason, or a fill without its price, is
    // followed by the report that gives it (TWS sends the order, then its
    // status; DXtrade the order, then the rejection notice).
    const bool lacking = (last->kind == ReportKind::Rejected && last->reason.empty()) ||
                         (last->kind == ReportKind::Filled && !last->fill_price);
    // Nothing below may end the wait while the report is incomplete, although Rejected and Filled
    // are both final.
    if (lacking) {
      // Set at the first incomplete report only, so that further incomplete ones cannot push the
      // end of the grace back.
      if (!reason_until)
        reason_until = clock.now() + kReasonGrace;
      continue;
    }
    if (is_final(last->kind))
      break;
    // `market` is true for plain market orders alone, so a stop-market order is answered by its
    // working report. A Pending report ends the wait for neither: the loop listens on until
    // something better or the deadline comes.
    if (!market && (last->kind == ReportKind::Working || last->kind == ReportKind::PartiallyFilled))
      break;
  }
  // At the deadline this may be a report that is not final, such as a market order still WORKING,
  // which is_success accepts.
  return last;
}

std::string send_failure_text(const BrokerError& error) {
  // Kept apart from a plain failure: reading "not sent" here, the trader would send again an order
  // that may already be working.
  if (error.outcome_unknown()) {
    return fmt::format(
        "Order outcome unknown: {}. It may have reached the platform: check `corvane-cli orders` "
        "before sending it again.\n",
        error.message());
  }
  return fmt::format("Order not sent: {}\n", error.to_string());
}

// The gate, the sending and the report, for an order whose preview notes
// are set. Returns the exit status.
int run_through_gate(Session& session, EventReceiver& events, OrderRun& run,
                     const std::function<void(JsonObjectWriter&)>& extra = {}) {
  const CommandContext& context = session.context;
  const BrokerState& state = session.connected.state;
  // The account has to be known first: the paper flag, the preview's heading and the duplicate
  // identity are all built from it.
  run.account = state.current_account_id().value_or("");
  if (run.account.empty()) {
    run.result = "failed";
    context.fail(error_kind::kFailed, "No account is selected: nothing was sent.\n");
    return finish_run(session, run, 1, extra);
  }
  run.paper = paper_flag(state, run.account);
  // The quote comes before the limits, since max_order_value and max_price_deviation may need the
  // last price and refuse without it.
  run.market = look_at_market(session, events, run.order.symbol);
  run.refused = limit_refusals(session.config.risk, run.order, run.market,
                               position_size(state, run.order.symbol));
  // A failed what-if does not stop the order; its error is kept for the preview. It is asked for
  // even when limits are broken, so the trader sees the preview together with the refusals.
  auto what_if = session.connected.broker->preview_order(run.order);
  if (what_if)
    run.what_if = std::move(*what_if);
  else
    run.what_if_error = what_if.error().to_string();
  // Under --json standard output is left to the document alone, so the preview goes to standard
  // error, and only when a question follows.
  if (!session.json)
    show_preview(session.out, run);
  else if (run.gate.send == cmd::SendChoice::Ask)
    show_preview(session.err, run);  // whoever answers the question sees what it is about

  // Tested before the dry run, so a dry run of an order that breaks a limit ends with status 1 and
  // not 0. All broken limits are told at once.
  if (!run.refused.empty()) {
    run.result = "refused";
    std::string lines;
    for (const auto& r : run.refused)
      lines += r.line;
    context.fail(error_kind::kRiskLimit, lines + "Nothing was sent.\n");
    return finish_run(session, run, 1, extra);
  }
  // Ends before the record is touched: a dry run must not make the real order after it look like a
  // duplicate.
  if (run.gate.send == cmd::SendChoice::DryRun) {
    run.result = "dry_run";
    if (!session.json)
      session.out << "Dry run: nothing was sent.\n";
    return finish_run(session, run, 0, extra);
  }

  auto file = recent_orders_file();
  // Without a place for the record the never-twice rule cannot be kept, so the order is refused
  // rather than sent unrecorded.
  if (!file) {
    run.result = "failed";
    context.fail(error_kind::kFailed,
                 "Cannot keep the record of orders sent from here (no state folder: set "
                 "XDG_STATE_HOME or HOME): nothing was sent.\n");
    return finish_run(session, run, 1, extra);
  }
  const RecentOrders recent(*file);
  const std::string identity = order_identity(run.account, run.order);
  // Shared by the early check and by the check under the lock, so both refusals read alike; an age
  // of 2500 ms is told as 2.5 s.
  auto duplicate_refusal = [&](milliseconds age) {
    run.duplicate_age = age;
    run.result = "duplicate";
    context.fail(error_kind::kDuplicate,
                 fmt::format("Refused: the same order was sent from this machine {:.1f} s ago. "
                             "Add --allow-duplicate to send it again. Nothing was sent.\n",
                             static_cast<double>(age.count()) / 1000.0));
    return finish_run(session, run, 1, extra);
  };
  if (!run.gate.allow_duplicate) {
    // Told before the question, so nobody says yes to an order that would
    // be refused anyway.
    auto age = recent.sent_within(identity, now_ms());
    // Two layers are tested: that the check succeeded, and that it holds an age. An age of 0 ms
    // still counts, because the optional is tested and not the number.
    if (age && *age)
      return duplicate_refusal(**age);
  }

  if (run.gate.send == cmd::SendChoice::Ask) {
    // Without a way to ask, the answer is an error, which `confirmed` takes as no: silence never
    // sends an order.
    const auto answer = context.ask() ? context.ask()("Send this order? [y/N] ", true)
                                      : std::expected<std::string, std::string>(
                                            std::unexpected(std::string("no terminal")));
    if (!confirmed(answer)) {
      run.result = "declined";
      context.fail(error_kind::kDeclined, "Not sent.\n");
      return finish_run(session, run, 1, extra);
    }
  }

  // Recorded before it goes: a run cut short while sending still counts.
  auto recorded = recent.record(identity, now_ms(), run.gate.allow_duplicate);
  // An order that could not be recorded is not sent either, or a second run would not see it.
  if (!recorded) {
    run.result = "failed";
    context.fail(recorded.error(),
                 fmt::format("{}: nothing was sent.\n", recorded.error().to_string()));
    return finish_run(session, run, 1, extra);
  }
  // Another run may have sent the same order while the question stood open. record looks again
  // under its lock, and this answer is the one that counts.
  if (*recorded)
    return duplicate_refusal(**recorded);

  // Drops events queued before the sending, so the wait begins with what follows it. Done after
  // the sending, this could throw away the very report waited for.
  drain_events(events);
  // A command that sets `send` replaces the submission only; the limits, the question and the
  // record above apply to it all the same.
  auto submitted = run.send ? run.send() : session.connected.broker->submit_order(run.order);
  if (!submitted) {
    run.result = submitted.error().outcome_unknown() ? "outcome_unknown" : "failed";
    // An unknown outcome is documented as sent, the cautious reading, while the result word tells
    // the two cases apart.
    run.sent = submitted.error().outcome_unknown();
    context.fail(submitted.error(), send_failure_text(submitted.error()));
    return finish_run(session, run, 1, extra);
  }
  run.sent = true;
  run.submitted = std::move(*submitted);
  const milliseconds wait = run.gate.wait;
  run.report = run.await ? run.await(events)
                         : await_order_report(session, events, *run.submitted, run.order, wait);
  // The order is out and `sent` stays true; only its fate is unknown, so the status is 1 and the
  // text points to the order list.
  if (!run.report) {
    run.result = "no_confirmation";
    context.fail(error_kind::kNoConfirmation,
                 fmt::format("sent; no confirmation within {} \u2014 check `corvane-cli orders`\n",
                             wait_text(wait)));
    return finish_run(session, run, 1, extra);
  }
  const OrderReport& report = *run.report;
  // The platform's word in lower case, so FILLED becomes "filled".
  run.result = ascii_lower(report.status);
  const bool ok = is_success(report.kind);
  if (!session.json)
    session.out << report_line(report);
  if (!ok) {
    // A rejection heard as a report gets the same error kind as one returned by the broker call.
    // Other endings without success, such as CANCELLED or a status still pending, are plain
    // failures.
    context.fail(report.kind == ReportKind::Rejected ? error_kind_word(BrokerError::rejected(""))
                                                     : error_kind::kFailed,
                 report_line(report));
  }
  return finish_run(session, run, ok ? 0 : 1, extra);
}

int place(Session& session, const cmd::PlaceOrder& args) {
  // Opened before the order exists, as a report can follow the sending at once.
  auto stream = start_event_stream(session);
  if (!stream)
    return 1;
  OrderRun run;
  // Upper-cased at the start because look_at_market finds the quote by exact comparison, and the
  // record's identity holds the symbol as text.
  run.order.symbol = unicode_upper(args.symbol);
  run.order.side = args.side;
  // The type follows from the prices given: a limit of 101 with a stop of 100 is STOP_LIMIT,
  // neither is MARKET.
  run.order.order_type = order_type_for(args.limit, args.stop);
  run.order.quantity = args.quantity;
  run.order.limit_price = args.limit;
  run.order.stop_price = args.stop;
  run.order.time_in_force = args.time_in_force;
  run.gate = args.gate;
  return run_through_gate(session, stream->receiver, run);
}

int cancel(Session& session, const cmd::CancelOrder& args) {
  const CommandContext& context = session.context;
  const BrokerState& state = session.connected.state;
  const std::string account = state.current_account_id().value_or("");
  OrderRun run;  // what was sent and heard, for the document
  // The counterpart of finish_run for a cancel: its document names the order id in place of an
  // order request, and has no preview.
  auto done = [&](int status) {
    if (session.json) {
      print_document(session, [&](JsonObjectWriter& w) {
        w.object("request", [&](JsonObjectWriter& r) {
          r.text("cancel_order_id", std::string_view(args.order_id));
        });
        w.flag("sent", run.sent);
        w.text("answer", run.submitted ? std::optional(run.submitted->answer) : std::nullopt);
        write_report(w, run.report);
        w.text("result", std::string_view(run.result));
      });
    }
    return status;
  };
  // DXtrade cancels by the order's chain: the snapshot says which.
  std::string chain = args.order_id;
  if (session.broker == BrokerType::Dxtrade) {
    // The trader may give either id. If order 1001 belongs to chain C7, both 1001 and C7 find it,
    // and C7 is what gets sent.
    auto known = std::ranges::find_if(state.orders, [&](const Order& o) {
      return o.orderId == args.order_id || o.orderChainId == args.order_id;
    });
    if (known == state.orders.end()) {
      run.result = "not_found";
      context.fail(error_kind_word(BrokerError::not_found("")),
                   fmt::format("Order {} is not among the orders of account {} (see "
                               "`corvane-cli orders`): nothing was sent.\n",
                               args.order_id, account));
      return done(1);
    }
    // An order without a chain id is cancelled by the id the trader typed.
    chain = known->orderChainId.value_or(args.order_id);
  }
  auto stream = start_event_stream(session);
  if (!stream)
    return 1;
  // Has to precede the cancel: an older event about this order could otherwise pass for the answer
  // to it.
  drain_events(stream->receiver);
  auto answer = session.connected.broker->cancel_order(account, chain);
  if (!answer) {
    run.result = answer.error().outcome_unknown() ? "outcome_unknown" : "failed";
    // As with a new order, a cancel whose outcome is unknown counts as sent.
    run.sent = answer.error().outcome_unknown();
    context.fail(answer.error(), fmt::format("Cancel failed: {}\n", answer.error().to_string()));
    return done(1);
  }
  run.sent = true;
  run.submitted = SubmittedOrder{*answer, args.order_id, std::nullopt};
  if (session.broker == BrokerType::Ibkr) {
    // TWS's cancel answers only once TWS confirmed it.
    run.report = OrderReport{args.order_id, std::string(words::kCancelled), ReportKind::Cancelled,
                             {}, {}, {}, "Order"};
  } else {
    Activity waiting = session.diagnostics().activity("Waiting for the platform's report");
    wait_until_deadline(
        stream->receiver, args.wait,
        [&](BrokerEvent&& event) {
          if (const auto* orders = std::get_if<event::Orders>(&event)) {
            // Each match overwrites the one before, so the last record of a batch stands.
            for (const Order& o : orders->orders) {
              if (o.orderChainId == chain || o.orderId == args.order_id)
                run.report = report_of(o);
            }
          }
          // A report that is not final is kept but does not end the wait: an order that still
          // shows as working has not answered the cancel.
          return run.report && is_final(run.report->kind) ? WaitStep::Stop : WaitStep::Continue;
        },
        session.clock);
  }
  // Reached at the deadline with no report or with one that is not final; either way the cancel is
  // out but unconfirmed.
  if (!run.report || !is_final(run.report->kind)) {
    run.result = "no_confirmation";
    context.fail(error_kind::kNoConfirmation,
                 fmt::format("cancel sent; no confirmation within {} \u2014 check `corvane-cli "
                             "orders`\n",
                             wait_text(args.wait)));
    return done(1);
  }
  run.result = ascii_lower(run.report->status);
  // The order ended some other way first, for instance FILLED before the cancel reached it. That
  // is final, but not what was asked, so the status is 1.
  if (run.report->kind != ReportKind::Cancelled) {
    context.fail(error_kind_word(BrokerError::rejected("")),
                 fmt::format("Order {} is {}: it can no longer be cancelled.\n", args.order_id,
                             run.report->status));
    return done(1);
  }
  if (!session.json)
    session.out << fmt::format("Order {} {}\n", args.order_id, run.report->status);
  return done(0);
}

}  // namespace

bool needs_confirmation(const Command& command) {
  if (const auto* order = std::get_if<cmd::Order>(&command)) {
    // Null for a cancel, which is sent without a question.
    const auto* place = std::get_if<cmd::PlaceOrder>(&order->command);
    return place && place->gate.send == cmd::SendChoice::Ask;
  }
  if (const auto* position = std::get_if<cmd::Position>(&command))
    return position->command.gate.send == cmd::SendChoice::Ask;
  if (const auto* sale = std::get_if<cmd::Short>(&command))
    return sale->gate.send == cmd::SendChoice::Ask;
  return false;
}

int run_order(Session& session, const cmd::Order& command) {
  // Whatever is not a new order is taken as a cancel; std::get throws if the variant should hold
  // anything else.
  if (const auto* place_args = std::get_if<cmd::PlaceOrder>(&command.command))
    return place(session, *place_args);
  return cancel(session, std::get<cmd::CancelOrder>(command.command));
}

int run_position(Session& session, const cmd::Position& command) {
  const cmd::ClosePosition& args = command.command;
  const CommandContext& context = session.context;
  const BrokerState& state = session.connected.state;
  const std::string symbol = unicode_upper(args.symbol);
  // Zero quantities are already left out, so `size` below is never 0 and its sign always tells the
  // side.
  const auto held = positions_in(state, symbol);
  if (held.empty()) {
    context.fail(error_kind_word(BrokerError::not_found("")),
                 fmt::format("No open position in {}: nothing was sent.\n", symbol));
    return 1;
  }
  // The order built below takes its size and side from one position, so with several there is no
  // telling which one is meant.
  if (held.size() > 1) {
    context.fail(error_kind::kFailed,
                 fmt::format("{} is held in {} positions; close them on the platform: nothing "
                             "was sent.\n",
                             symbol, held.size()));
    return 1;
  }
  const Position& position = *held.front();
  const double size = *position.quantity;
  const double whole = std::fabs(size);
  // Against a position of -50, a --qty of 60 is refused: the 10 left over would open a position on
  // the other side.
  if (args.quantity && *args.quantity > whole) {
    context.fail(error_kind::kUsage,
                 fmt::format("--qty {} is more than the position of {} {}: nothing was sent.\n",
                             amount(*args.quantity), amount(size), symbol));
    return 1;
  }
  auto stream = start_event_stream(session);
  if (!stream)
    return 1;
  OrderRun run;
  run.order.symbol = symbol;
  // The closing side is the opposite of the position's sign: 100 is closed by a SELL of 100, -50
  // by a BUY of 50.
  run.order.side = size > 0 ? std::string(words::kSell) : std::string(words::kBuy);
  run.order.order_type = std::string(words::kMarket);
  run.order.quantity = args.quantity.value_or(whole);
  run.order.time_in_force = std::string(words::kDay);
  run.gate = args.gate;
  // Naming the full size with --qty is the same as leaving it out.
  const bool whole_position = !args.quantity || *args.quantity == whole;
  const std::optional<std::string> code =
      position.positionKey ? position.positionKey->positionCode : std::nullopt;
  if (session.broker == BrokerType::Dxtrade) {
    run.order.position_effect = "CLOSING";
    // A partial close, or a position without a code, stays an ordinary market order marked CLOSING
    // and uses the gate's default sending and waiting.
    if (whole_position && code) {
      // The platform's own close, by the position's code.
      run.notes.push_back(fmt::format("Close:         the whole position {} (platform close)",
                                      *code));
      // Code and symbol are captured by value, because the gate calls this after the block they
      // come from has ended.
      run.send = [&session, code = *code, symbol]() -> Result<SubmittedOrder> {
        auto answer = session.connected.broker->close_position(code, symbol);
        if (!answer)
          return std::unexpected(answer.error());
        // The answer brings no order id and no client id, so an OrderWatch could match nothing;
        // that is why `await` is set as well.
        return SubmittedOrder{std::move(*answer), std::nullopt, std::nullopt};
      };
      run.await = [&session, code = *code, symbol, wait = args.gate.wait](
                      EventReceiver& events) -> std::optional<OrderReport> {
        std::optional<OrderReport> report;
        Activity waiting = session.diagnostics().activity("Waiting for the platform's report");
        wait_until_deadline(
            events, wait,
            [&](BrokerEvent&& event) {
              const auto* positions = std::get_if<event::Positions>(&event);
              if (!positions)
                return WaitStep::Continue;
              // The position counts as closed when a Positions event no longer lists its code, or
              // lists it with quantity 0. Events of other kinds say nothing about it.
              const bool open = std::ranges::any_of(positions->positions, [&](const Position& p) {
                return p.positionKey && p.positionKey->positionCode == code && p.quantity &&
                       *p.quantity != 0;
              });
              if (open)
                return WaitStep::Continue;
              // Filled makes is_success accept it, and with no price set the line reads
              // "Position", the symbol and "CLOSED".
              report = OrderReport{symbol, "CLOSED", ReportKind::Filled, {}, {}, {}, "Position"};
              return WaitStep::Stop;
            },
            session.clock);
        return report;
      };
    }
  }
  return run_through_gate(session, stream->receiver, run);
}

int run_short(Session& session, const cmd::Short& args) {
  const CommandContext& context = session.context;
  const std::string symbol = unicode_upper(args.symbol);
  const bool dxtrade = session.broker == BrokerType::Dxtrade;
  OrderRun run;
  run.order.symbol = symbol;
  run.order.side = std::string(words::kSell);
  // No stop price is passed, so a short sale is LIMIT with a limit and MARKET without one.
  run.order.order_type = order_type_for(args.limit, std::nullopt);
  run.order.quantity = static_cast<double>(args.quantity);
  run.order.limit_price = args.limit;
  run.order.time_in_force = std::string(words::kDay);
  run.order.position_effect = "OPENING";
  run.gate = args.gate;

  // The steps before the sale, as the document tells them.
  std::string borrow_word;
  // Unset means that no count was given, which is not the same as 0 shares.
  std::optional<std::int64_t> shortable;
  std::vector<std::string> used_locates;
  // Shares that accepted locates provide; it may exceed the quantity asked for.
  std::int64_t covered = 0;
  std::optional<ShortLocateRequest> requested;
  std::optional<bool> locate_accepted;
  std::optional<double> locate_cost;
  // Captures by reference, so the document shows the values as they stand when the command ends,
  // at whichever step that is.
  auto steps = [&](JsonObjectWriter& w) {
    w.object("borrow", [&](JsonObjectWriter& b) {
      b.text("status", borrow_word.empty() ? std::nullopt : std::optional(borrow_word));
      b.integer("shortable_shares", shortable);
    });
    w.object("locate", [&](JsonObjectWriter& l) {
      l.texts("used", used_locates);
      l.integer("covered", covered);
      l.record("requested", requested);
      l.flag("accepted", locate_accepted);
      l.amount("cost", locate_cost);
    });
  };
  // For endings before the gate: the result is "refused" and `sent` keeps its false, while `steps`
  // still tells how far the borrow and locate came.
  auto stop = [&](std::string_view kind, const std::string& text) {
    run.result = "refused";
    context.fail(kind, text);
    return finish_run(session, run, 1, steps);
  };

  // limit_refusals knows this limit too, but looks at it only in the gate. Testing it here keeps a
  // locate from being requested and paid for a sale that is not allowed.
  if (!session.config.risk.allow_short) {
    // The line stays empty because the text goes through `stop`; the document needs only the key.
    run.refused.push_back({"allow_short", ""});
    return stop(error_kind::kRiskLimit,
                fmt::format("Refused by allow_short: short sales are not allowed (allow_short = "
                            "false). Nothing was sold.\n"));
  }
  auto instrument = session.connected.broker->instrument_info(symbol);
  if (!instrument) {
    return stop(error_kind_word(instrument.error()),
                fmt::format("Borrow check for {} failed: {}. Nothing was sold.\n", symbol,
                            instrument.error().to_string()));
  }
  const Borrow borrow = borrow_of(instrument->additionalFields);
  shortable = borrow.shortable_shares;
  // An unknown kind gives an empty word, which `steps` writes as an unset status.
  borrow_word = borrow.kind == BorrowKind::Easy   ? "ETB"
                : borrow.kind == BorrowKind::Hard ? "HTB"
                : borrow.kind == BorrowKind::None ? "NOT_SHORTABLE"
                                                  : "";
  auto stream = start_event_stream(session);
  if (!stream)
    return 1;

  if (!dxtrade) {
    // TWS counts the shares it can lend; without a count nothing is known.
    if (!borrow.shortable_shares) {
      return stop(error_kind::kNotShortable,
                  fmt::format("TWS gave no count of shares to short for {}. Nothing was sold.\n",
                              symbol));
    }
    // A count equal to the quantity is enough; 300 available for 500 asked is refused.
    if (*borrow.shortable_shares < args.quantity) {
      return stop(error_kind::kNotShortable,
                  fmt::format("Only {} shares of {} are available to short; {} asked for. "
                              "Nothing was sold.\n",
                              *borrow.shortable_shares, symbol, args.quantity));
    }
    run.notes.push_back(fmt::format("Borrow:        {} shares available to short",
                                    *borrow.shortable_shares));
    return run_through_gate(session, stream->receiver, run, steps);
  }

  if (borrow.kind == BorrowKind::Easy) {
    run.notes.push_back("Borrow:        ETB (easy to borrow): no locate needed");
    return run_through_gate(session, stream->receiver, run, steps);
  }
  // Easy has returned above, so what stops here is either not shortable or unknown, and unknown is
  // refused as well.
  if (borrow.kind != BorrowKind::Hard) {
    return stop(error_kind::kNotShortable,
                fmt::format("The platform says {} is {}. Nothing was sold.\n", symbol,
                            borrow.kind == BorrowKind::None ? "not shortable"
                                                            : "of unknown borrow status"));
  }

  // Hard to borrow: the account's accepted locates first, then one more for
  // what they leave.
  std::vector<ShortLocateRequest> locates = session.connected.state.short_locate_requests;
  // The snapshot may be older than the queued events. An update replaces the locate with the same
  // id or adds a new one; without this a locate accepted since then would be missed and another
  // one requested.
  drain_events(stream->receiver, [&](BrokerEvent&& event) {
    if (auto* update = std::get_if<event::ShortLocateUpdate>(&event)) {
      auto same = std::ranges::find(locates, update->request.id, &ShortLocateRequest::id);
      if (same == locates.end())
        locates.push_back(std::move(update->request));
      else
        *same = std::move(update->request);
    }
  });
  // Locates are taken in list order until they suffice, each with its whole available quantity:
  // for 500 shares, locates of 300 and 400 are both used and `covered` is 700.
  for (const auto& l : locates) {
    if (covered >= args.quantity)
      break;
    if (l.status == ShortLocateStatus::Accepted && ascii_iequals(l.symbol, symbol) &&
        l.availableQuantity > 0) {
      used_locates.push_back(l.id);
      covered += l.availableQuantity;
    }
  }
  std::string locate_note;
  if (covered >= args.quantity) {
    locate_note = fmt::format("HTB; covered by accepted locate{} {} ({} shares)",
                              used_locates.size() > 1 ? "s" : "", fmt::join(used_locates, ", "),
                              covered);
  } else {
    // Only the gap is requested: with 500 asked and 300 covered, a locate for 200.
    const std::int64_t missing = args.quantity - covered;
    const AcceptLimits limits{args.locate_max_rate, args.locate_max_cost, false};
    // A locate costs money, so none is requested unless the trader gave a highest rate or a
    // highest cost.
    if (!limits.any()) {
      return stop(error_kind::kNotAccepted,
                  fmt::format("{} is hard to borrow and {} shares need a locate: give "
                              "--locate-max-rate or --locate-max-cost to accept one. Nothing was "
                              "sold.\n",
                              symbol, missing));
    }
    if (run.gate.send == cmd::SendChoice::DryRun) {
      // A dry run spends nothing: the locate is only described.
      run.notes.push_back(
          fmt::format("Borrow:        HTB; would request a locate for {} shares within the "
                      "limits given",
                      missing));
      return run_through_gate(session, stream->receiver, run, steps);
    }
    std::string destination;
    if (args.destination) {
      // A destination the platform does not list is refused before any request goes out.
      auto listed =
          listed_destination(session.connected.state.short_locate_destinations, *args.destination);
      if (!listed) {
        return stop(error_kind::kUsage,
                    fmt::format("Destination {} is not offered by the platform. Nothing was "
                                "sold.\n",
                                *args.destination));
      }
      destination = *listed;
    }
    session.progress() << fmt::format("Requesting a short locate: {} x {} shares...\n", symbol,
                                      missing);
    session.progress().flush();
    LocateAttempt attempt =
        attempt_locate(session, stream->receiver, symbol, missing, destination, limits);
    // Kept before the outcome is looked at, so the document shows the locate even when it was not
    // accepted.
    requested = attempt.found;
    if (attempt.request_error) {
      return stop(error_kind_word(*attempt.request_error),
                  fmt::format("Locate request failed: {}. Nothing was sold.\n",
                              locate_failure_text(*attempt.request_error)));
    }
    // `accept` has two layers: unset means that no acceptance was tried, as the offer was not
    // taken; set but holding an error, handled further down, means that the acceptance itself
    // failed.
    if (!attempt.accept) {
      locate_accepted = false;
      return stop(error_kind::kNotAccepted,
                  attempt.outcome.problems + "The locate was not accepted. Nothing was sold.\n");
    }
    locate_accepted = attempt.accept->has_value();
    if (!*locate_accepted) {
      return stop(error_kind_word(attempt.accept->error()),
                  fmt::format("Failed to accept locate {}: {}. Nothing was sold.\n",
                              attempt.found->id, locate_failure_text(attempt.accept->error())));
    }
    // Filled in only after the acceptance succeeded, so a cost in the document means that a locate
    // was taken.
    locate_cost = attempt.found->totalCost;
    used_locates.push_back(attempt.found->id);
    covered += attempt.found->availableQuantity;
    locate_note = fmt::format("HTB; locate {} accepted for {} shares at {}/share, {} total",
                              attempt.found->id, attempt.found->availableQuantity,
                              fixed(attempt.found->ratePerShare, 4),
                              money(attempt.found->totalCost));
  }
  // The note becomes the preview's borrow line, so it has to be added before the gate shows the
  // preview.
  run.notes.push_back("Borrow:        " + locate_note);
  return run_through_gate(session, stream->receiver, run, steps);
}

}  // namespace corvane::cli
