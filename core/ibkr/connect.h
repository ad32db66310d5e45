#pragma once

// The Interactive Brokers back end's connect: the TWS connection, the
// account selection with the live-account guard, the first snapshot and the
// two subscriptions the background threads read.

#include <atomic>
#include <string>

#include "core/config/config.h"
#include "core/ibkr/streams.h"
#include "core/model/broker.h"
#include "core/model/diagnostics.h"

namespace corvane::ibkr {

inline constexpr const char* kDefaultGatewayAddress = "127.0.0.1:4002";
inline constexpr int kDefaultClientId = 2001;

// The TWS API address connect uses: the configured one, or the default.
std::string gateway_address(const Config& config);

// Blocks until the snapshot is read. The client id is the configured one (or
// 2001) plus the number of earlier attempts in this process, so a second
// connection never collides with the first. Every line of the connection,
// the broker and its threads goes to `diagnostics`.
[[nodiscard]] Result<ConnectResult> connect(const Config& config, DiagnosticsPtr diagnostics,
                                            StreamTimings timings = {});

}  // namespace corvane::ibkr
