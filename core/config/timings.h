#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

// The fixed waits of the DXtrade session and of the commands that listen for
// an answer on the push stream. The defaults are what the platform needs in
// production; a slow link may want longer ones, the end-to-end tests much
// shorter ones.
struct Timings {
  using ms = std::chrono::milliseconds;

  // After the accounts arrive on a new push connection: the rest of the first
  // snapshot (positions, orders, settings) follows within this.
  ms sync_tail{3000};
  // The longest wait for the accounts on a new push connection.
  ms sync_deadline{12000};
  // One read while waiting for them.
  ms sync_read{15000};
  // After an account switch, before reading what it pushes.
  ms switch_settle{2000};
  // Reading what the switch pushed, in reads of `drain_read`.
  ms drain{2000};
  ms drain_read{500};
  // After saving the default stock route over the push connection.
  ms settings_settle{500};
  // How long order-history listens for the platform's answer.
  ms history_window{15000};
  // How long probe-history listens.
  ms probe_window{10000};
  // How long a locate request waits for its quote.
  ms quote_wait{30000};
  // How long an order's preview waits for a quote of its symbol.
  ms preview_quote{2000};
  // How long an order preview waits for Interactive Brokers' answer to its
  // what-if order.
  ms what_if_wait{5000};
  // A watch that lost its connection waits this long before the first
  // reconnect, doubling the wait each try up to `reconnect_backoff_max`.
  ms reconnect_backoff{1000};
  ms reconnect_backoff_max{30000};

  friend bool operator==(const Timings&, const Timings&) = default;
};

// The configuration's name of each wait (the [timings] table, in
// milliseconds), in the order they are written.
struct TimingField {
  std::string_view key;
  std::chrono::milliseconds Timings::* member;
};
std::span<const TimingField> timing_fields();

// "30s" for whole seconds, else "1500ms": the wait as the progress lines show it.
std::string wait_text(std::chrono::milliseconds wait);

}  // namespace corvane
