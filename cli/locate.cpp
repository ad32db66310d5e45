/*
 * Runs the short-locate subcommands: two print lists from the connect snapshot, one asks for a
 * quote and may accept it, and two answer a quote by its id. A request passes its input checks,
 * starts the event stream and hands over to attempt_locate, which sends, waits, judges and perhaps
 * accepts; the caller then reports. The stream has to run before the request is sent, because the
 * quote arrives on it as an event. Handlers return 0 or 1 as the exit status.
 */
#include "cli/locate.h"

#include <chrono>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/accept_decision.h"
#include "cli/columns.h"
#include "cli/error_document.h"
#include "cli/json_views.h"
#include "cli/quote_outcome.h"
#include "cli/text_case.h"
#include "core/util/float_text.h"
#include "core/util/ascii.h"

namespace corvane::cli {

// The destination code the platform listed that `wanted` names, in the
// platform's spelling.
std::optional<std::string> listed_destination(const std::vector<std::string>& codes,
                                              std::string_view wanted) {
  // The first match wins. If the platform lists "ABCD", then "abcd" finds it and the caller gets
  // "ABCD" back.
  for (const auto& code : codes) {
    if (ascii_iequals(code, wanted))
      return code;
  }
  return std::nullopt;
}

// The display text of a failed locate operation. One whose answer was lost
// may have taken effect: retrying could locate twice, so the trader is sent
// to look instead.
std::string locate_failure_text(const BrokerError& error) {
  if (error.outcome_unknown()) {
    return "outcome unknown: the request may have reached the platform; check with "
           "`corvane-cli locate list`";
  }
  return error.to_string();
}

namespace {

int destinations(Session& session) {
  // The JSON form is settled before the check for an empty list, so a script gets a document even
  // when there is nothing to list.
  if (session.json) {
    print_document(session,
                   [&](JsonObjectWriter& w) { write_destinations(session.connected.state, w); });
    return 0;
  }
  const auto& codes = session.connected.state.short_locate_destinations;
  if (codes.empty()) {
    session.out << "No short locate destinations available.\n";
    return 0;
  }
  session.out << "=== Short Locate Destinations ===\n";
  for (const auto& code : codes)
    session.out << "  " << code << '\n';
  return 0;
}

// Formats the heading as well as the rows, so a width changed here moves both together.
std::string list_line(std::string_view id, std::string_view symbol, std::string_view requested,
                      std::string_view status, std::string_view available, std::string_view rate,
                      std::string_view total) {
  return fmt::format("{} {} {} {} {} {} {}\n", left(id, 12), left(symbol, 8), right(requested, 8),
                     right(status, 10), right(available, 12), right(rate, 12), right(total, 10));
}

int list(Session& session) {
  if (session.json) {
    print_document(session,
                   [&](JsonObjectWriter& w) { write_locate_requests(session.connected.state, w); });
    return 0;
  }
  const auto& requests = session.connected.state.short_locate_requests;
  if (requests.empty()) {
    session.out << "No short locate requests.\n";
    return 0;
  }
  auto& out = session.out;
  out << list_line("ID", "Symbol", "ReqQty", "Status", "AvailQty", "Rate/Share", "TotalCost");
  out << std::string(76, '-') << '\n';
  for (const auto& r : requests) {
    // An expiry time is the mark of a quote. Without one the quantity, rate and cost are no offer,
    // and "--" keeps them from being read as one.
    const bool quoted = r.expiresAt.has_value();
    // The id is cut to its column's 12 characters here; print_result shows it whole.
    out << list_line(first_chars(r.id, 12), r.symbol, std::to_string(r.requestedQuantity),
                     to_string(r.status), quoted ? std::to_string(r.availableQuantity) : "--",
                     quoted ? fixed(r.ratePerShare, 4) : "--",
                     quoted ? fixed(r.totalCost, 2) : "--");
  }
  return 0;
}

// The hints are left out once the command has accepted the quote itself:
// a second accept would only fail, a decline would be too late.
void print_result(std::ostream& out, const ShortLocateRequest& r, bool hints) {
  out << "=== Short Locate Result ===\n";
  out << "ID:          " << r.id << '\n';
  out << "Symbol:      " << r.symbol << '\n';
  out << "Requested:   " << r.requestedQuantity << " shares\n";
  out << "Status:      " << to_string(r.status) << '\n';
  // No expiry means there is no offer, so the price lines and the hints to accept or decline are
  // left out.
  if (!r.expiresAt)
    return;
  out << "Available:   " << r.availableQuantity << " shares\n";
  out << "Rate/Share:  $" << fixed(r.ratePerShare, 4) << '\n';
  out << "Total Cost:  $" << fixed(r.totalCost, 2) << '\n';
  out << "Expires:     " << *r.expiresAt << '\n';
  if (!hints)
    return;
  out << '\n';
  out << "To accept:  corvane-cli locate accept " << r.id << '\n';
  out << "To decline: corvane-cli locate decline " << r.id << '\n';
}


void print_request_document(Session& session, const std::optional<ShortLocateRequest>& found,
                            WaitEnd end, const AcceptLimits& limits,
                            const std::optional<bool>& accepted,
                            const std::vector<ExceededLimit>& exceeded) {
  print_document(session, [&](JsonObjectWriter& w) {
    w.record("short_locate_request", found);
    // Stopped means that an update ended the wait. Whatever is neither that nor a lost stream is
    // written as a timeout, so a new WaitEnd value needs its own word here.
    w.text("wait_end", end == WaitEnd::Stopped        ? "update"
                       : end == WaitEnd::Disconnected ? "disconnected"
                                                      : "timed_out");
    w.amount("accept_max_rate", limits.rate);
    w.amount("accept_max_cost", limits.cost);
    w.flag("accepted", accepted);
    // Tells "no limits given" from "no limit exceeded": without limits `keys` stays unset, while
    // limits that the quote kept give an empty list.
    std::optional<std::vector<std::string>> keys;
    if (limits.any()) {
      keys.emplace();
      for (const auto& e : exceeded)
        keys->push_back(e.key);
    }
    w.texts("limits_exceeded", keys);
  });
}

// The kind of a failed wait for a quote, in the order `judge_quote` names
// the problems: a lost stream, a locate the platform failed, then a quote
// the limits did not take.
std::string_view outcome_kind(WaitEnd end, const std::optional<ShortLocateRequest>& found) {
  // The errors with empty text are built just to look up their kind word; the message the trader
  // sees is outcome.problems.
  if (end == WaitEnd::Disconnected)
    return error_kind_word(BrokerError::connection(""));
  if (found && found->status == ShortLocateStatus::Failed)
    return error_kind_word(BrokerError::rejected(""));
  return error_kind::kNotAccepted;
}


// Checks the input, lets attempt_locate do the exchange and reports how it ended: the request
// failed, the quote was not accepted, or an accept was tried and went well or badly. Quantity and
// destination are checked before the stream starts, so a typing error sends no request.
int request(Session& session, const cmd::Request& args) {
  const CommandContext& context = session.context;
  auto& progress = session.progress();
  if (args.quantity <= 0) {
    context.fail(error_kind::kUsage, "Quantity must be a positive number.\n");
    return 1;
  }
  const auto& codes = session.connected.state.short_locate_destinations;
  // Done once here, so "abc" is requested, shown and matched against updates as "ABC".
  const std::string symbol = unicode_upper(args.symbol);
  // The issue request has no member for a destination: the platform picks
  // it. A destination asked for is checked against the platform's list so a
  // typing error is caught, and the trader is told it cannot be sent.
  std::string destination;  // empty: the platform's choice
  if (args.destination) {
    auto listed = listed_destination(codes, *args.destination);
    if (!listed) {
      // An empty list gets its own wording, as joining it would leave the other sentence without
      // an ending.
      if (codes.empty()) {
        context.fail(error_kind::kUsage,
                     fmt::format("Destination {} is not offered: the platform listed no short "
                                 "locate destinations.\n",
                                 *args.destination));
      } else {
        context.fail(error_kind::kUsage,
                     fmt::format("Destination {} is not offered: the platform lists {}.\n",
                                 *args.destination, fmt::join(codes, ", ")));
      }
      return 1;
    }
    destination = std::move(*listed);
    progress << fmt::format(
        "Requesting short locate: {} x {} shares (the platform picks the "
        "destination; {} cannot be sent with the request)...\n",
        symbol, args.quantity, destination);
  } else {
    // Reported as a failure and not as a usage error: the trader named no destination, so nothing
    // on the command line is wrong.
    if (codes.empty()) {
      context.fail(error_kind::kFailed,
                   "No short locate destinations available. Cannot submit request.\n");
      return 1;
    }
    progress << fmt::format(
        "Requesting short locate: {} x {} shares (the platform picks the destination)...\n", symbol,
        args.quantity);
  }
  const AcceptLimits limits{args.accept_max_rate, args.accept_max_cost, args.accept_partial};
  progress.flush();

  auto stream = start_event_stream(session);
  if (!stream)
    return 1;
  LocateAttempt attempt =
      attempt_locate(session, stream->receiver, symbol, args.quantity, destination, limits);
  // With a request error the other members of `attempt` still hold their defaults, so this return
  // has to come before they are read.
  if (attempt.request_error) {
    context.fail(*attempt.request_error,
                 fmt::format("Request failed: {}\n", locate_failure_text(*attempt.request_error)));
    return 1;
  }
  const WaitEnd end = attempt.end;
  std::optional<ShortLocateRequest>& found = attempt.found;
  const QuoteOutcome& outcome = attempt.outcome;
  // A copy, unlike its neighbours, because the result of the accept replaces it further down.
  std::optional<bool> accepted = outcome.accepted;
  const AcceptDecision& decision = outcome.decision;
  // Under --json the failure is recorded first, so the document carries it.
  if (!decision.accept) {
    if (found && !session.json)
      print_result(session.out, *found, true);
    if (outcome.failed)
      context.fail(outcome_kind(end, found), outcome.problems);
    else
      session.err << outcome.problems;
    if (session.json)
      print_request_document(session, found, end, limits, accepted, decision.exceeded);
    return outcome.failed ? 1 : 0;
  }

  // Safe to dereference: attempt_locate tries the accept exactly when decision.accept is true, and
  // the other case has returned above. `found` is set by then too, since the accept used its id.
  const Status done = *attempt.accept;
  accepted = done.has_value();
  // Shared because the two output forms report at different moments: before the document under
  // --json, after the result text otherwise.
  auto report = [&] {
    context.fail(done.error(), fmt::format("Failed to accept locate {}: {}\n", found->id,
                                           locate_failure_text(done.error())));
  };
  if (session.json) {
    if (!done)
      report();
    print_request_document(session, found, end, limits, accepted, decision.exceeded);
  } else {
    print_result(session.out, *found, false);
    if (done) {
      session.out << fmt::format("Locate {} accepted.\n", found->id);
    } else {
      // Pushes the result text out ahead of the error message, which would otherwise be able to
      // overtake it.
      session.out.flush();
      report();
    }
  }
  return done ? 0 : 1;
}

// Sends the id to the broker as given, without looking it up in the snapshot, so a quote newer
// than the snapshot can be answered too. `accept` picks both the call and the wording. After a
// failure no result document is written here, even under --json.
int respond(Session& session, const std::string& id, bool accept) {
  auto& broker = *session.connected.broker;
  auto done = accept ? broker.accept_short_locate(id) : broker.decline_short_locate(id);
  if (!done) {
    session.context.fail(done.error(),
                         fmt::format("Failed to {} locate {}: {}\n", accept ? "accept" : "decline",
                                     id, locate_failure_text(done.error())));
    return 1;
  }
  if (session.json) {
    print_document(session, [&](JsonObjectWriter& w) {
      w.text("locate_id", std::string_view(id));
      w.text("result", accept ? "accepted" : "declined");
    });
  } else {
    session.out << fmt::format("Locate {} {}.\n", id, accept ? "accepted" : "declined");
  }
  return 0;
}

}  // namespace

// Works in a fixed order: note the known locates, send, wait for the quote, judge it, then accept
// if the judgement allows. A failed request returns at once with the rest of the attempt at its
// defaults.
LocateAttempt attempt_locate(Session& session, EventReceiver& receiver, const std::string& symbol,
                             std::int64_t quantity, const std::string& destination,
                             const AcceptLimits& limits) {
  auto& progress = session.progress();
  LocateAttempt attempt;
  // Locates known before the request: when the platform's answer names no
  // id, only a locate that is not among them can be the one asked for.
  std::set<std::string, std::less<>> known;
  for (const auto& r : session.connected.state.short_locate_requests)
    known.insert(r.id);
  // Updates already queued count as known too, or a locate that came in after the snapshot could
  // pass for the new one. This has to happen before the request is sent: afterwards it could
  // swallow the very quote being waited for.
  drain_events(receiver, [&](BrokerEvent&& event) {
    if (auto* update = std::get_if<event::ShortLocateUpdate>(&event))
      known.insert(update->request.id);
  });
  auto sent = session.connected.broker->request_short_locate(symbol, quantity, destination);
  if (!sent) {
    attempt.request_error = sent.error();
    return attempt;
  }
  const std::optional<std::string> locate_id = std::move(*sent);
  // With an id from the platform, that id alone decides. Without one, symbol, quantity and newness
  // have to agree: for ABC x 500, an update for ABC x 300 is passed over, and so is an ABC x 500
  // whose id was known before.
  auto ours = [&](const ShortLocateRequest& r) {
    if (locate_id)
      return r.id == *locate_id;
    return ascii_iequals(r.symbol, symbol) && r.requestedQuantity == quantity &&
           !known.contains(r.id);
  };
  const auto quote_wait = session.config.timings.quote_wait;
  progress << fmt::format("Waiting for quote (up to {})...\n", wait_text(quote_wait));
  progress.flush();
  std::optional<ShortLocateRequest>& found = attempt.found;
  Activity waiting = session.diagnostics().activity("Waiting for the locate quote");
  attempt.end = wait_until_deadline(
      receiver, quote_wait,
      [&](BrokerEvent&& event) {
        auto* update = std::get_if<event::ShortLocateUpdate>(&event);
        if (!update || !ours(update->request))
          return WaitStep::Continue;
        // Stored even when the wait goes on, so after a timeout `found` still holds the last
        // update, such as a Pending one, for the judgement and the report.
        found = std::move(update->request);
        // A limit cannot be checked before there is an offer: keep waiting
        // for it, within the same deadline.
        if (limits.any() && found->status == ShortLocateStatus::Pending)
          return WaitStep::Continue;
        // Without limits the first matching update ends the wait, even a Pending one. With limits
        // it is the first that is not Pending, a Failed one included.
        return WaitStep::Stop;
      },
      session.clock);
  waiting.end();

  attempt.outcome = judge_quote(attempt.end, found, locate_id, symbol, quantity, limits);
  // `accept` stays empty unless the decision says yes, which lets the caller tell an accept that
  // was not tried from one that failed.
  if (attempt.outcome.decision.accept)
    attempt.accept = session.connected.broker->accept_short_locate(found->id);
  return attempt;
}


int run_locate(Session& session, const cmd::Locate& command) {
  return std::visit(
      [&](const auto& c) -> int {
        using C = std::decay_t<decltype(c)>;
        // The handler is picked by the type the variant holds. The last branch takes whatever is
        // not named before it, so a new subcommand that carries a locate_id needs its own branch,
        // or it would be run as a decline.
        if constexpr (std::is_same_v<C, cmd::Destinations>)
          return destinations(session);
        else if constexpr (std::is_same_v<C, cmd::List>)
          return list(session);
        else if constexpr (std::is_same_v<C, cmd::Request>)
          return request(session, c);
        else if constexpr (std::is_same_v<C, cmd::Accept>)
          return respond(session, c.locate_id, true);
        else
          return respond(session, c.locate_id, false);
      },
      command.command);
}

}  // namespace corvane::cli
