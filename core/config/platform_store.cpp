// Programs that link the platform's credential store in directly.
#include "core/config/credentials.h"

namespace corvane {

std::unique_ptr<CredentialStore> make_platform_credential_store() {
  return make_os_credential_store();
}

}  // namespace corvane
