#pragma once

#include <optional>
#include <string>

namespace corvane {

// A CA bundle the user named for TLS verification: CURL_CA_BUNDLE, else
// SSL_CERT_FILE, as curl and OpenSSL users expect. Empty: the system store.
std::optional<std::string> custom_ca_bundle();

}  // namespace corvane
