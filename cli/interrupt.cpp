/*
 * Turns SIGINT and SIGTERM into one process-wide flag that a running command can read while a
 * watch object lives.
 */
#include "cli/interrupt.h"

#include <csignal>

namespace corvane::cli {

namespace {

// Lock-free, so the handler may set it.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) { interrupted.store(true, std::memory_order_relaxed); }

}  // namespace

InterruptWatch::InterruptWatch() {
  // Cleared before the handlers go in, so a signal arriving in between is not wiped out.
  interrupted.store(false);
  previous_int_ = std::signal(SIGINT, on_interrupt);
  previous_term_ = std::signal(SIGTERM, on_interrupt);
}

InterruptWatch::~InterruptWatch() {
  // SIG_ERR marks an installation that failed and is no handler to put back, so the default action
  // is set.
  std::signal(SIGINT, previous_int_ == SIG_ERR ? SIG_DFL : previous_int_);
  std::signal(SIGTERM, previous_term_ == SIG_ERR ? SIG_DFL : previous_term_);
}

const std::atomic<bool>& InterruptWatch::requested() const { return interrupted; }

}  // namespace corvane::cli
