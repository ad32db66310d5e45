#pragma once

#include <memory>
#include <string_view>

#include "core/config/credentials.h"

// The Secret Service store as the executable reaches it: a module of its own
// beside the executable, loaded only when the configuration chooses that
// store, so GLib and libsecret stay out of every other run (the DXtrade
// back end included).
namespace corvane::cli {

// `build` must equal the executable's own build text, as for the DXtrade module.
struct SecretServiceModuleApi {
  std::string_view build;
  std::unique_ptr<CredentialStore> (*credential_store)();
};

}  // namespace corvane::cli

// The one symbol the module exports by name.
extern "C" const corvane::cli::SecretServiceModuleApi* corvane_secret_service_module();
