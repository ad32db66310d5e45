/*
 * Ties each configuration key to its Timings member through a member pointer, so that callers can
 * loop over the waits, and turns a wait into text.
 */
#include "core/config/timings.h"

#include <fmt/format.h>

namespace corvane {

std::span<const TimingField> timing_fields() {
  // Static, so the returned span stays valid after the call.
  static constexpr TimingField kFields[] = {
      {"sync_tail_ms", &Timings::sync_tail},
      {"sync_deadline_ms", &Timings::sync_deadline},
      {"sync_read_ms", &Timings::sync_read},
      {"switch_settle_ms", &Timings::switch_settle},
      {"drain_ms", &Timings::drain},
      {"drain_read_ms", &Timings::drain_read},
      {"settings_settle_ms", &Timings::settings_settle},
      {"history_window_ms", &Timings::history_window},
      {"probe_window_ms", &Timings::probe_window},
      {"quote_wait_ms", &Timings::quote_wait},
      {"preview_quote_ms", &Timings::preview_quote},
      {"what_if_wait_ms", &Timings::what_if_wait},
      {"reconnect_wait_ms", &Timings::reconnect_backoff},
      {"reconnect_max_ms", &Timings::reconnect_backoff_max},
  };
  return kFields;
}

std::string wait_text(std::chrono::milliseconds wait) {
  // 2000 gives "2s" and 0 gives "0s"; 2500 leaves a remainder of 500 and gives "2500ms".
  if (wait.count() % 1000 == 0)
    return fmt::format("{}s", wait.count() / 1000);
  return fmt::format("{}ms", wait.count());
}

}  // namespace corvane
