#pragma once

#include <atomic>

// Ctrl-C and a polite kill, for commands that run until interrupted.
namespace corvane::cli {

// While alive, SIGINT and SIGTERM set `requested()` instead of ending the
// process, so the command can unsubscribe and exit 0; the handlers that were
// there before come back when it ends. Signals are delivered to the process
// as a whole, so this is the one place the front end keeps a process-wide
// flag: the handler can reach nothing else. One at a time.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Set by the first SIGINT or SIGTERM.
  const std::atomic<bool>& requested() const;

 private:
  using Handler = void (*)(int);
  Handler previous_int_;
  Handler previous_term_;
};

}  // namespace corvane::cli
