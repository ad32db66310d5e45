#pragma once

#include <memory>
#include <string_view>

#include "core/config/config.h"
#include "core/config/credentials.h"
#include "core/model/broker.h"
#include "core/model/diagnostics.h"

// The DXtrade back end as the front end reaches it. The executable loads that
// back end (HTTP client, TLS, WebSocket and the libraries under them) only when a command needs it,
// so `--version`, usage errors and the Interactive Brokers commands never map those libraries; test
// programs link it in.
namespace corvane::cli {

[[nodiscard]] Result<ConnectResult> connect_dxtrade_backend(const Config& config,
                                                            DiagnosticsPtr diagnostics);

// Logs in to the platform with `credentials` and goes no further (no push
// connection): what `login` checks before it stores anything.
[[nodiscard]] Status verify_dxtrade_login(const Config& config, const Credentials& credentials,
                                          DiagnosticsPtr diagnostics);

// What the loadable module hands the executable. `build` must equal the
// executable's own build text: a module of another build is refused rather
// than called with types it may lay out differently.
struct DxtradeModuleApi {
  std::string_view build;
  Result<ConnectResult> (*connect)(const Config&, DiagnosticsPtr);
  Status (*verify_login)(const Config&, const Credentials&, DiagnosticsPtr);
};

}  // namespace corvane::cli

// The one symbol the module exports by name.
extern "C" const corvane::cli::DxtradeModuleApi* corvane_dxtrade_module();
