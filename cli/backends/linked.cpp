// Programs that link the DXtrade back end in (the test suites, the benchmarks).
#include <utility>

#include "cli/backends/dxtrade_backend.h"
#include "core/dxtrade/connect.h"
#include "core/dxtrade/diag_log.h"

namespace corvane::cli {

Result<ConnectResult> connect_dxtrade_backend(const Config& config, DiagnosticsPtr diagnostics) {
  place_diag_log(config.file);
  return dxtrade::connect(config, std::move(diagnostics));
}

Status verify_dxtrade_login(const Config& config, const Credentials& credentials,
                            DiagnosticsPtr diagnostics) {
  return dxtrade::verify_login(config, credentials, std::move(diagnostics));
}

}  // namespace corvane::cli
