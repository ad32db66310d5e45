#include "cli/locate.h"

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "cli/columns.h"
#include "cli/text_case.h"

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

int request(Session& session, const cmd::Request& args) {
  auto& err = session.err;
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
    err << fmt::format("Using destination: {}\n", destination);
  }
  const std::string symbol = unicode_upper(args.symbol);
  err << fmt::format("Requesting short locate: {} x {} shares via {}...\n", symbol, args.quantity,
                     destination);
  err.flush();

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
  err << "Waiting for quote (up to 30s)...\n";
  err.flush();
  std::optional<ShortLocateRequest> found;
  const auto end = wait_until_deadline(
      stream->receiver, kQuoteWait,
      [&](BrokerEvent&& event) {
        auto* update = std::get_if<event::ShortLocateUpdate>(&event);
        if (!update || !ascii_iequals(update->request.symbol, symbol))
          return WaitStep::Continue;
        found = std::move(update->request);
        return WaitStep::Stop;
      },
      session.clock);
  if (found) {
    print_result(session.out, *found);
  } else if (end == WaitEnd::Disconnected) {
    err << "WS disconnected.\n";
  } else {
    err << "Timed out waiting for locate quote.\n";
  }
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
  session.out << fmt::format("Locate {} {}.\n", id, accept ? "accepted" : "declined");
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
