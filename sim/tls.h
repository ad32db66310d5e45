#pragma once

#include <expected>
#include <string>

namespace corvane::sim {

// A throw-away certificate authority and a server certificate it signed, for
// 127.0.0.1 and localhost, all PEM. Made fresh at every start so no private
// key ever sits in the repository; tests trust `ca_pem` only.
struct TlsMaterial {
  std::string ca_pem;
  std::string cert_pem;
  std::string key_pem;
};

std::expected<TlsMaterial, std::string> generate_tls_material();

}  // namespace corvane::sim
