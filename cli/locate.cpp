#include "cli/locate.h"

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "cli/columns.h"
#include "cli/json_views.h"
#include "cli/text_case.h"
#include "core/model/float_text.h"

namespace corvane::cli {

namespace {

using namespace std::chrono_literals;

constexpr auto kQuoteWait = 30s;

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

int destinations(Session& session) {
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
    const bool quoted = r.expiresAt.has_value();
    out << list_line(first_chars(r.id, 12), r.symbol, std::to_string(r.requestedQuantity),
                     to_string(r.status), quoted ? std::to_string(r.availableQuantity) : "--",
                     quoted ? fixed(r.ratePerShare, 4) : "--",
                     quoted ? fixed(r.totalCost, 2) : "--");
  }
  return 0;
}

void print_result(std::ostream& out, const ShortLocateRequest& r) {
  out << "=== Short Locate Result ===\n";
  out << "ID:          " << r.id << '\n';
  out << "Symbol:      " << r.symbol << '\n';
  out << "Requested:   " << r.requestedQuantity << " shares\n";
  out << "Status:      " << to_string(r.status) << '\n';
  if (!r.expiresAt)
    return;
  out << "Available:   " << r.availableQuantity << " shares\n";
  out << "Rate/Share:  $" << fixed(r.ratePerShare, 4) << '\n';
  out << "Total Cost:  $" << fixed(r.totalCost, 2) << '\n';
  out << "Expires:     " << *r.expiresAt << '\n';
  out << '\n';
  out << "To accept:  corvane-cli locate accept " << r.id << '\n';
  out << "To decline: corvane-cli locate decline " << r.id << '\n';
}

// A fee limit a quote is above: the limit's name in the document and the
// line that tells the trader.
struct Exceeded {
  std::string key;
  std::string line;
};

// The fee limits of a request, and which of them a quote exceeds.
struct FeeLimits {
  std::optional<double> rate;  // per share
  std::optional<double> cost;  // total

  bool any() const { return rate || cost; }

  // Every limit the quote is above; none when it is within all of them (a
  // fee equal to its limit is within it).
  std::vector<Exceeded> exceeded(const ShortLocateRequest& quote) const {
    std::vector<Exceeded> out;
    if (rate && quote.ratePerShare > *rate) {
      out.push_back({"accept_max_rate",
                     fmt::format("Not accepted: the rate per share {} is above --accept-max-rate "
                                 "{}; locate {} is left open.\n",
                                 display_float_text(quote.ratePerShare), display_float_text(*rate),
                                 quote.id)});
    }
    if (cost && quote.totalCost > *cost) {
      out.push_back(
          {"accept_max_cost",
           fmt::format("Not accepted: the total cost {} is above --accept-max-cost {}; "
                       "locate {} is left open.\n",
                       display_float_text(quote.totalCost), display_float_text(*cost), quote.id)});
    }
    return out;
  }
};

// What the fee limits made of the awaited record.
struct Decision {
  std::optional<bool> accepted;  // none without limits
  std::vector<Exceeded> exceeded;
  std::string why_not;  // when not accepted for any other reason
};

void print_request_document(Session& session, const std::optional<ShortLocateRequest>& found,
                            WaitEnd end, const FeeLimits& limits, const Decision& decision) {
  print_document(session, [&](JsonObjectWriter& w) {
    w.record("short_locate_request", found);
    w.text("wait_end", end == WaitEnd::Stopped        ? "update"
                       : end == WaitEnd::Disconnected ? "disconnected"
                                                      : "timed_out");
    w.amount("accept_max_rate", limits.rate);
    w.amount("accept_max_cost", limits.cost);
    w.flag("accepted", decision.accepted);
    std::optional<std::vector<std::string>> exceeded;
    if (limits.any()) {
      exceeded.emplace();
      for (const auto& e : decision.exceeded)
        exceeded->push_back(e.key);
    }
    w.texts("limits_exceeded", exceeded);
  });
}

int request(Session& session, const cmd::Request& args) {
  auto& err = session.err;
  auto& progress = session.progress();
  if (args.quantity <= 0) {
    err << "Quantity must be a positive number.\n";
    return 1;
  }
  std::string destination;
  if (args.destination) {
    destination = *args.destination;
  } else {
    const auto& codes = session.connected.state.short_locate_destinations;
    if (codes.empty()) {
      err << "No short locate destinations available. Cannot submit request.\n";
      return 1;
    }
    destination = codes.front();
    progress << fmt::format("Using destination: {}\n", destination);
  }
  const FeeLimits limits{args.accept_max_rate, args.accept_max_cost};
  const std::string symbol = unicode_upper(args.symbol);
  progress << fmt::format("Requesting short locate: {} x {} shares via {}...\n", symbol,
                          args.quantity, destination);
  progress.flush();

  auto stream = start_event_stream(session);
  if (!stream)
    return 1;
  drain_events(stream->receiver);
  if (auto sent =
          session.connected.broker->request_short_locate(symbol, args.quantity, destination);
      !sent) {
    err << fmt::format("Request failed: {}\n", sent.error());
    return 1;
  }
  progress << "Waiting for quote (up to 30s)...\n";
  progress.flush();
  std::optional<ShortLocateRequest> found;
  const auto end = wait_until_deadline(
      stream->receiver, kQuoteWait,
      [&](BrokerEvent&& event) {
        auto* update = std::get_if<event::ShortLocateUpdate>(&event);
        if (!update || !ascii_iequals(update->request.symbol, symbol))
          return WaitStep::Continue;
        found = std::move(update->request);
        // A limit cannot be checked before there is a quote: keep waiting
        // for it, within the same deadline.
        if (limits.any() && !found->expiresAt && found->status == ShortLocateStatus::Pending)
          return WaitStep::Continue;
        return WaitStep::Stop;
      },
      session.clock);
  const bool ended_by_update = end == WaitEnd::Stopped;
  // With limits, `found` may hold a Pending update the wait went past; only
  // an update that ended the wait can be accepted.
  Decision decision;
  if (limits.any()) {
    decision.accepted = false;
    if (!ended_by_update) {
      decision.why_not = fmt::format("Not accepted: no quote for {} arrived.\n", symbol);
    } else if (!found->expiresAt) {
      decision.why_not = fmt::format("Not accepted: locate {} was not quoted (status {}).\n",
                                     found->id, found->status);
    } else {
      decision.exceeded = limits.exceeded(*found);
    }
  }
  if (found && !session.json)
    print_result(session.out, *found);
  if (!ended_by_update)
    err << (end == WaitEnd::Disconnected ? "WS disconnected.\n"
                                         : "Timed out waiting for locate quote.\n");
  if (!limits.any()) {
    if (session.json)
      print_request_document(session, found, end, limits, decision);
    return 0;
  }
  // A script must be able to tell that nothing was accepted: status 1.
  if (!decision.why_not.empty() || !decision.exceeded.empty()) {
    if (session.json)
      print_request_document(session, found, end, limits, decision);
    err << decision.why_not;
    for (const auto& e : decision.exceeded)
      err << e.line;
    return 1;
  }
  auto accepted = session.connected.broker->accept_short_locate(found->id);
  decision.accepted = accepted.has_value();
  if (session.json)
    print_request_document(session, found, end, limits, decision);
  if (!accepted) {
    err << fmt::format("Failed to accept locate {}: {}\n", found->id, accepted.error());
    return 1;
  }
  if (!session.json)
    session.out << fmt::format("Locate {} accepted.\n", found->id);
  return 0;
}

int respond(Session& session, const std::string& id, bool accept) {
  auto& broker = *session.connected.broker;
  auto done = accept ? broker.accept_short_locate(id) : broker.decline_short_locate(id);
  if (!done) {
    session.err << fmt::format("Failed to {} locate {}: {}\n", accept ? "accept" : "decline", id,
                               done.error());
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

int run_locate(Session& session, const cmd::Locate& command) {
  return std::visit(
      [&](const auto& c) -> int {
        using C = std::decay_t<decltype(c)>;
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
