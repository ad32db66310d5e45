// The entry of the loadable DXtrade module. Everything else the module
// calls of ours (model, configuration) it takes from the executable, so the
// once-per-process values (the diagnostic log's place) stay one per process.
#include <utility>

#include "cli/backends/dxtrade_backend.h"
#include "core/dxtrade/connect.h"
#include "core/dxtrade/diag_log.h"
#include "version.h"

namespace {

const corvane::cli::DxtradeModuleApi kApi{
    corvane::cli::kVersion,
    [](const corvane::Config& config, corvane::DiagnosticsPtr diagnostics) {
      // The log belongs beside the configuration in use, `-c` or not.
      corvane::place_diag_log(config.file);
      return corvane::dxtrade::connect(config, std::move(diagnostics));
    },
    [](const corvane::Config& config, const corvane::Credentials& credentials,
       corvane::DiagnosticsPtr diagnostics) {
      return corvane::dxtrade::verify_login(config, credentials, std::move(diagnostics));
    },
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const corvane::cli::DxtradeModuleApi*
corvane_dxtrade_module() {
  return &kApi;
}
