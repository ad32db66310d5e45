/*
 * Takes the first variable that is set and not empty; whether the file exists is not checked.
 */
#include "core/config/ca_bundle.h"

#include <cstdlib>

namespace corvane {

std::optional<std::string> custom_ca_bundle() {
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0')
      return std::string(value);
  }
  return std::nullopt;
}

}  // namespace corvane
