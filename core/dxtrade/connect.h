#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/config/config.h"
#include "core/config/credentials.h"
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

// Which account the connect aligns the platform with (the configured one,
// else the platform's current one; none when neither is known), and whether
// that needs a second push connection (the first one was on another account).
struct AccountAlignment {
  std::optional<std::string> target;
  bool needs_new_ws = false;
};
[[nodiscard]] AccountAlignment plan_alignment(const std::optional<std::string>& configured,
                                              const std::optional<std::string>& current);

// The account operations use: the configured one (the switch to it
// succeeded), else the platform's current one after alignment.
[[nodiscard]] std::optional<std::string> operated_account(
    const std::optional<std::string>& configured, const std::optional<std::string>& current);

// Logs in with `credentials` (start page, CSRF token, login post) and stops
// there: no push connection, no account switch, nothing kept. A refusal's
// text sends the trader to the `login` command rather than the file.
[[nodiscard]] Status verify_login(const Config& config, const Credentials& credentials,
                                  DiagnosticsPtr diagnostics);

// Credentials, login, push connection with its first state, account
// alignment (a second push connection when the account changes), the
// live-account guard, the default stock route and the diagnostic log.
// Blocks for several seconds on the happy path: the waits the platform needs,
// taken from `config.timings`.
[[nodiscard]] Result<DxtradeConnection> connect_session(const Config& config,
                                                       DiagnosticsPtr diagnostics);

// The back end's connect: the sequence above, with a stream starter that
// hands the push socket to its own thread when run. Every line of the
// connection, its broker and its push thread goes to `diagnostics`.
[[nodiscard]] Result<ConnectResult> connect(const Config& config, DiagnosticsPtr diagnostics);

}  // namespace corvane::dxtrade
