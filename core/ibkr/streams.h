#pragma once

// The three background threads of the Interactive Brokers back end and the
// starter that launches them:
// - position polling: every ten seconds a Positions event of the selected
//   account (empty when the read failed); it starts the other two;
// - profit and loss: each P&L tick of the account selected when it started
//   becomes a MetricsUpdate (one account-summary read per tick);
// - order stream: order traffic becomes Orders events of one order each.
// Each writes its "[ibkr] ... exited" line once when it ends: on shutdown,
// an emptied client, an ended subscription, or a send that finds the
// receiver gone.

#include <chrono>
#include <memory>

#include "core/ibkr/account_data.h"
#include "core/ibkr/shared.h"
#include "core/ibkr/tws/client.h"
#include "core/model/broker.h"

namespace corvane::ibkr {

struct StreamTimings {
  // The polling thread checks `shutdown` every `poll_step`, and reads
  // positions after `poll_steps` of them.
  std::chrono::milliseconds poll_step{1000};
  int poll_steps = 10;
  // The order thread's pause when no order message is waiting.
  std::chrono::milliseconds order_idle{100};
  // The longest one account read waits for its answer (connect's snapshot,
  // the polls, the broker's reads).
  std::chrono::milliseconds read_limit{kReadLimit};
  // The longest lookup waits for the shortable ticks; shorter when the
  // configured quote wait (`--timeout`) is.
  std::chrono::milliseconds shortable_wait{3000};
};

StreamStarter make_stream_starter(std::shared_ptr<Shared> shared,
                                  tws::Subscription<tws::OrderUpdate> order_updates,
                                  tws::Subscription<tws::Pnl> pnl, StreamTimings timings = {});

}  // namespace corvane::ibkr
