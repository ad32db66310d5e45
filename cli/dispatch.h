#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>

#include "cli/command.h"
#include "core/config/config.h"
#include "core/model/broker.h"
#include "core/model/clock.h"

// Connecting the chosen back end and running one subcommand body,
// with the drain and wait-until-deadline routines the event-driven bodies use.
namespace corvane::cli {

// A back end's connect operation: the whole configuration in, a
// connect result or the failure out.
using Connector = std::function<Result<ConnectResult>(const Config&)>;

// The connect operation of the back end of `type`. This is the one place a
// back end is plugged in.
Connector backend_connector(BrokerType type);

// What a subcommand body works with. The front end runs on the main thread
// only and never locks anything: it reads the snapshot in `connected.state`.
struct Session {
  ConnectResult& connected;
  const Config& config;
  std::ostream& out;
  std::ostream& err;
  const MonotonicClock& clock;
  // Progress lines go here: `err`, unless a quiet run set a stream that
  // drops them. Errors and warnings always go to `err`.
  std::ostream* progress_stream = nullptr;
  bool json = false;  // the views print one JSON document instead of text
  BrokerType broker = BrokerType::Dxtrade;

  std::ostream& progress() const { return progress_stream ? *progress_stream : err; }
};

// Prints "Connecting to {base_url} ({type})..." on `err` before anything
// else happens, connects with `backend_connector(type)` and runs the body of
// `command`. Returns the exit status: 1 when connecting fails, otherwise the
// body's (0 also when it found nothing or a wait timed out).
// `output` chooses JSON documents and quiet progress.
int connect_and_run(const Config& config, BrokerType type, const Command& command,
                    std::ostream& out, std::ostream& err, const OutputOptions& output = {});

// Same with a given connect operation and clock (tests).
int connect_and_run(const Config& config, BrokerType type, const Command& command,
                    const Connector& connect, std::ostream& out, std::ostream& err,
                    const MonotonicClock& clock = steady_monotonic_clock(),
                    const OutputOptions& output = {});

// Runs the body of `command` on a connected session; returns the exit status.
int run_body(Session& session, const Command& command);

// Runs the session's `StreamStarter`. On failure prints "Failed to start WS
// stream: {}" on `session.err` and gives nothing (the body then exits with 1).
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
