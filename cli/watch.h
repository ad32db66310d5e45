#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "cli/command.h"
#include "cli/dispatch.h"

// The watch command: one line per event of a stream until interrupted, a
// count or a duration.
namespace corvane::cli {

// The wait before reconnect try `attempt` (0 for the first): `first`
// doubled per earlier try, never above `most`.
std::chrono::milliseconds backoff_delay(int attempt, std::chrono::milliseconds first,
                                        std::chrono::milliseconds most);

// What a watch waits with; tests put their own in.
struct WatchEnv {
  // The time a line gives an event that carries none (epoch milliseconds).
  std::function<std::int64_t()> wall_ms;
  // Waits between reconnect tries; returns early once `interrupted` is set.
  std::function<void(std::chrono::milliseconds)> pause;
  // Set when the trader asks to stop; nullptr: never.
  const std::atomic<bool>* interrupted = nullptr;
};

// Starts the stream, subscribes (market data), prints each event as a line
// (see cli/watch_lines.h) flushed at once, and ends on `--count`, `--for`
// or an interrupt, unsubscribing first: status 0. Market data quiet for
// `--stall` is warned about and subscribed again. A lost connection is
// connected anew through `session.connector` after the backoff
// (`reconnect_backoff` doubling up to `reconnect_backoff_max` of the
// configured timings), up to `--reconnect` tries, with "[gap] reconnected
// after {} s" once it is back; status 1 when it gives up.
int run_watch(Session& session, const cmd::Watch& args, const WatchEnv& env);

// The same with the real clock, pauses and SIGINT/SIGTERM.
int run_watch(Session& session, const cmd::Watch& args);

}  // namespace corvane::cli
