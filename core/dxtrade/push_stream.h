#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/config/timings.h"
#include "core/dxtrade/cookie_jar.h"
#include "core/dxtrade/push/websocket.h"
#include "core/util/channel.h"
#include "core/model/diagnostics.h"
#include "core/model/events.h"
#include "core/model/state.h"

namespace corvane::dxtrade {

// What opening the push stream yields: the state its first pushes built
// (marked connected), the socket, and the tracking id the platform announced
// (empty when none came).
struct PushConnection {
  BrokerState state;
  push::PushSocket socket;
  std::string tracking_id;
};

// Opens the Atmosphere socket and runs the initial synchronisation: reads
// until the accounts have arrived (at most `sync_deadline`), then for
// `sync_tail`. Read failures end the synchronisation early but do not fail it.
[[nodiscard]] Result<PushConnection> open_push_stream(std::string_view base_url,
                                                      std::string_view cookie_header,
                                                      const Diagnostics& diag,
                                                      const Timings& timings = {});

// Reads frames for `duration` with short reads, applying every event to
// `state`; announced tracking ids are ignored. A close or read failure ends it.
void drain_into(push::PushSocket& socket, BrokerState& state, std::chrono::milliseconds duration,
                std::chrono::milliseconds read_timeout, const Diagnostics& diag);

// What the push thread needs to keep the platform's HTTP session alive.
struct SessionRefresh {
  std::string base_url;
  std::string csrf_token;
  std::string tracking_id;
  std::string account_id;
  std::shared_ptr<SharedCookieJar> jar;
};

// Performs one refresh: re-posts the account switch with a fresh 10 s client
// and merges the cookies it returns. Never fails; outcomes are logged.
void refresh_session(const SessionRefresh& refresh, const Diagnostics& diag);

// Starts the push-stream thread, which owns the socket from now on. It sends
// every pushed event, an Idle on every quiet 5 s read, keeps the socket alive
// and refreshes the session, and ends when the server closes, a read fails
// or the receiver is gone. The thread keeps `diagnostics` for as long as it runs.
std::pair<Channel<BrokerEvent>::Receiver, std::thread> start_event_stream(
    push::PushSocket socket, std::optional<SessionRefresh> refresh, DiagnosticsPtr diagnostics);

}  // namespace corvane::dxtrade
