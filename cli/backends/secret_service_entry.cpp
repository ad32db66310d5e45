// The entry of the loadable Secret Service module.
#include "cli/backends/secret_service_backend.h"
#include "core/config/credentials.h"
#include "version.h"

namespace {

const corvane::cli::SecretServiceModuleApi kApi{
    corvane::cli::kVersion,
    [] { return corvane::make_os_credential_store(); },
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const corvane::cli::SecretServiceModuleApi*
corvane_secret_service_module() {
  return &kApi;
}
