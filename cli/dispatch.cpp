/*
 * Connects to the chosen back end and runs one command on the resulting session, returning the
 * exit status. connect_and_run reports progress, makes the connection and builds the session;
 * run_body then checks that the broker supports the command and hands it to the function for its
 * type. The remaining functions help commands that follow live events: start the stream first,
 * then either empty what is queued or wait for events up to a deadline.
 */
#include "cli/dispatch.h"

#include <ostream>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "cli/account_views.h"
#include "cli/backends/dxtrade_backend.h"
#include "cli/capability_check.h"
#include "cli/json_views.h"
#include "cli/locate.h"
#include "cli/lookup.h"
#include "cli/order_history.h"
#include "cli/quote.h"
#include "cli/trading/trading.h"
#include "cli/watch.h"
#include "core/ibkr/connect.h"

namespace corvane::cli {

namespace {

// Joins several lambdas into one visitor whose call operators form a single overload set.
// std::visit must be able to call it with every alternative, so a new command type without a
// lambda does not compile.
template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

Result<ConnectResult> connect_dxtrade(const Config& config, DiagnosticsPtr diagnostics) {
  return connect_dxtrade_backend(config, std::move(diagnostics));
}

// Has the same signature as connect_dxtrade, so backend_connector can return either.
Result<ConnectResult> connect_ibkr(const Config& config, DiagnosticsPtr diagnostics) {
  return ibkr::connect(config, std::move(diagnostics));
}

// The account views read the snapshot only.
int view(Session& session, void (*show)(const BrokerState&, std::ostream&),
         void (*write)(const BrokerState&, JsonObjectWriter&)) {
  // Exactly one of the two callbacks runs, and neither path starts the event stream.
  if (session.json) {
    print_document(session, [&](JsonObjectWriter& w) { write(session.connected.state, w); });
  } else {
    show(session.connected.state, session.out);
  }
  return 0;
}

}  // namespace

// The last return is reached only by a value outside the enum.
Connector backend_connector(BrokerType type) {
  switch (type) {
    case BrokerType::Dxtrade: return connect_dxtrade;
    case BrokerType::Ibkr: return connect_ibkr;
  }
  return connect_dxtrade;
}

// Supplies the real connector and clock; the longer overload takes both from the caller.
int connect_and_run(const Config& config, BrokerType type, const Command& command,
                    const CommandContext& context) {
  return connect_and_run(config, type, command, backend_connector(type), context,
                         steady_monotonic_clock());
}

int connect_and_run(const Config& config, BrokerType type, const Command& command,
                    const Connector& connect, const CommandContext& context,
                    const MonotonicClock& clock) {
  // A command a warm session runs was connected long before it came.
  std::ostream& progress = context.connection_progress();
  // The address the chosen back end is about to reach: the base URL means
  // nothing to a TWS connection.
  const std::string target =
      type == BrokerType::Ibkr ? ibkr::gateway_address(config) : config.broker.base_url;
  progress << fmt::format("Connecting to {} ({})...\n", target, display_name(type));
  // Flushed because connecting may block, and the line should be visible during the wait.
  progress.flush();
  auto connected = connect(config, context.diagnostics());
  if (!connected) {
    context.fail(connected.error(), fmt::format("Connection failed: {}\n", connected.error()));
    return 1;
  }
  Session session{*connected, config, context, clock, type};
  // The session holds only a pointer, so the connector must outlive it. It does here: the caller's
  // object lives until this call returns, and the session is local.
  session.connector = &connect;
  return run_body(session, command);
  // The snapshot, the broker handle and an unused starter are released here.
}

// Needs a session that is already connected, as the broker is dereferenced at once. The support
// check comes before the dispatch, so a command the broker cannot run fails with status 1 before
// it has done anything.
int run_body(Session& session, const Command& command) {
  if (auto supported = check_supported(*session.connected.broker, command); !supported) {
    session.context.fail(supported.error(), fmt::format("Cannot run {}: {}\n",
                                                        command_label(command), supported.error()));
    return 1;
  }
  return std::visit(
      Overloaded{
          [&](const cmd::Status&) { return view(session, show_status, write_status); },
          [&](const cmd::Positions&) { return view(session, show_positions, write_positions); },
          [&](const cmd::Orders&) { return view(session, show_orders, write_orders); },
          [&](const cmd::Accounts&) { return view(session, show_accounts, write_accounts); },
          [&](const cmd::ProbeHistory&) { return run_probe_history(session); },
          [&](const cmd::OrderHistory& c) {
            // Its JSON form already exists and keeps its shape.
            if (!session.json)
              return run_order_history(session, c);
            // The command is const, so a copy carries the changed format. A JSON session thus
            // overrides whatever output the command asked for.
            cmd::OrderHistory as_json = c;
            as_json.output = "json";
            return run_order_history(session, as_json);
          },
          [&](const cmd::Lookup& c) {
            if (session.json)
              return run_lookup_json(session, c.symbols);
            return run_lookup(session, c.symbols);
          },
          [&](const cmd::Locate& c) { return run_locate(session, c); },
          [&](const cmd::Quote& c) { return run_quote(session, c); },
          [&](const cmd::Watch& c) { return run_watch(session, c); },
          [&](const cmd::Order& c) { return run_order(session, c); },
          [&](const cmd::Position& c) { return run_position(session, c); },
          [&](const cmd::Short& c) { return run_short(session, c); },
          // Answered before any connection; never reach a body.
          [&](const cmd::Completions&) { return 0; },
          [&](const cmd::Config&) { return 0; },
          [&](const cmd::Login&) { return 0; },
          [&](const cmd::Logout&) { return 0; },
          [&](const cmd::Session&) { return 0; },
      },
      command);
}

// On failure the error has already been reported when nullopt is returned, so a caller only has to
// end with a failing status.
std::optional<EventStream> start_event_stream(Session& session) {
  auto stream = session.connected.stream_starter.run();
  if (!stream) {
    session.context.fail(stream.error(),
                         fmt::format("Failed to start WS stream: {}\n", stream.error()));
    return std::nullopt;
  }
  return std::move(*stream);
}

// Takes what is queued without waiting and returns how many events that was. An empty callback is
// allowed: the events are then discarded but still counted. Any failed receive ends the loop, so
// the count does not tell an empty queue from a closed one.
std::size_t drain_events(EventReceiver& receiver,
                         const std::function<void(BrokerEvent&&)>& on_event) {
  std::size_t taken = 0;
  for (;;) {
    auto event = receiver.try_recv();
    if (!event)
      return taken;
    ++taken;
    if (on_event)
      on_event(std::move(*event));
  }
}

// Unlike in drain_events the callback is required, since calling an empty std::function throws. A
// limit of zero or less times out at once, without looking at the queue.
WaitEnd wait_until_deadline(EventReceiver& receiver, std::chrono::milliseconds limit,
                            const std::function<WaitStep(BrokerEvent&&)>& on_event,
                            const MonotonicClock& clock) {
  // Fixed once, so events do not extend the wait. With a limit of 2000 ms and an event after 1500
  // ms, the next receive waits at most 500 ms.
  const auto deadline = clock.now() + limit;
  for (;;) {
    const auto left = deadline - clock.now();
    if (left <= std::chrono::steady_clock::duration::zero())
      return WaitEnd::TimedOut;
    auto event = receiver.recv_for(left);
    if (!event) {
      return event.error() == RecvError::Disconnected ? WaitEnd::Disconnected : WaitEnd::TimedOut;
    }
    // Idle events never reach the callback; the loop goes back to the deadline test.
    if (std::holds_alternative<event::Idle>(*event))
      continue;
    if (on_event(std::move(*event)) == WaitStep::Stop)
      return WaitEnd::Stopped;
  }
}

}  // namespace corvane::cli
