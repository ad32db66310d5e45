#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>

#include "cli/command.h"
#include "cli/command_context.h"
#include "core/config/config.h"
#include "core/model/broker.h"
#include "core/util/clock.h"

// Connecting the chosen back end and running one subcommand body,
// with the drain and wait-until-deadline routines the event-driven bodies use.
namespace corvane::cli {

// A back end's connect operation: the whole configuration and the command's
// diagnostics in, a connect result or the failure out. The back end and its
// threads keep the diagnostics for as long as they write.
using Connector = std::function<Result<ConnectResult>(const Config&, DiagnosticsPtr)>;

// The connect operation of the back end of `type`. This is the one place a
// back end is plugged in.
Connector backend_connector(BrokerType type);

// What a subcommand body works with: the connection and the command's
// context. The front end runs on the main thread only and never locks
// anything: it reads the snapshot in `connected.state`.
struct Session {
  Session(ConnectResult& connected, const Config& config, const CommandContext& context,
          const MonotonicClock& clock, BrokerType broker = BrokerType::Dxtrade)
      : connected(connected),
        config(config),
        context(context),
        out(context.out()),
        err(context.err()),
        json(context.json()),
        clock(clock),
        broker(broker) {}

  ConnectResult& connected;
  const Config& config;
  const CommandContext& context;
  // The context's streams and JSON switch, by their short names.
  std::ostream& out;
  std::ostream& err;
  const bool json;  // the views print one JSON document instead of text
  const MonotonicClock& clock;
  BrokerType broker;
  // How this session was connected, for a command that connects anew after
  // losing the connection (watch); nullptr when there is no way to.
  const Connector* connector = nullptr;

  // Progress lines; errors and warnings go to `err`.
  std::ostream& progress() const { return context.progress(); }
  const Diagnostics& diagnostics() const { return *context.diagnostics(); }
};

// Prints "Connecting to {address} ({type})..." (the DXtrade base URL, or the
// TWS gateway address for Interactive Brokers) on the context's progress
// stream before anything else happens, connects with
// `backend_connector(type)` and runs the body of `command`. Returns the exit
// status: 1 when connecting fails, otherwise the body's (0 also when it found
// nothing or a wait timed out).
int connect_and_run(const Config& config, BrokerType type, const Command& command,
                    const CommandContext& context);

// Same with a given connect operation and clock (tests).
int connect_and_run(const Config& config, BrokerType type, const Command& command,
                    const Connector& connect, const CommandContext& context,
                    const MonotonicClock& clock = steady_monotonic_clock());

// Runs the body of `command` on a connected session; returns the exit status.
int run_body(Session& session, const Command& command);

// Runs the session's `StreamStarter`. On failure reports "Failed to start WS
// stream: {}" as the command's failure and gives nothing (the body then
// exits with 1).
std::optional<EventStream> start_event_stream(Session& session);

// Takes every event already queued, without blocking, until the channel is
// empty (or closed), handing each to `on_event` when given. Returns how many
// were taken.
std::size_t drain_events(EventReceiver& receiver,
                         const std::function<void(BrokerEvent&&)>& on_event = {});

enum class WaitEnd {
  TimedOut,      // the deadline passed
  Disconnected,  // the channel is closed and empty
  Stopped,       // the body ended the wait
};

enum class WaitStep { Continue, Stop };

// Waits on `receiver` until now + `limit` on `clock`, handing every event
// except `Idle` to `on_event`, which continues or stops the wait. Each
// receive blocks for at most the time left.
WaitEnd wait_until_deadline(EventReceiver& receiver, std::chrono::milliseconds limit,
                            const std::function<WaitStep(BrokerEvent&&)>& on_event,
                            const MonotonicClock& clock);

}  // namespace corvane::cli
