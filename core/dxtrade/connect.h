#pragma once

#include <memory>

#include "core/config/config.h"
#include "core/dxtrade/dxtrade_broker.h"
#include "core/dxtrade/push_stream.h"
#include "core/model/broker.h"
#include "core/model/diagnostics.h"
#include "core/model/state.h"

namespace corvane::dxtrade {

// Everything a finished connection sequence hands over: the state its pushes
// built, the broker, and the open push socket with what its thread needs to
// keep the session alive.
struct DxtradeConnection {
  BrokerState state;
  std::shared_ptr<DxTradeBroker> broker;
  push::PushSocket socket;
  SessionRefresh refresh;
};

// Credentials, login, push connection with its first state, account
// alignment (a second push connection when the account changes), the
// live-account guard, the default stock route and the diagnostic log.
// Blocks for several seconds on the happy path (fixed waits the platform needs).
[[nodiscard]] Result<DxtradeConnection> connect_session(const Config& config,
                                                       DiagnosticsPtr diagnostics);

// The back end's connect: the sequence above, with a stream starter that
// hands the push socket to its own thread when run. Every line of the
// connection, its broker and its push thread goes to `diagnostics`.
[[nodiscard]] Result<ConnectResult> connect(const Config& config, DiagnosticsPtr diagnostics);

}  // namespace corvane::dxtrade
