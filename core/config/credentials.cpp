#include "core/config/credentials.h"

#include <utility>

#include <fmt/format.h>

#include "core/util/utf8.h"

namespace corvane {

namespace {
std::string_view hint_for(CredentialStore::FailureKind kind) {
  switch (kind) {
    case CredentialStore::FailureKind::NoEntry:
      return "No credentials saved. Open Settings and enter your broker username/password.";
    case CredentialStore::FailureKind::NoBackend:
      return "No credential-store back end is available. Make sure the desktop keyring "
             "service is running and that credential-store support is enabled in this build.";
    case CredentialStore::FailureKind::Other: break;
  }
  return "Check that your OS keyring service is running.";
}
}  // namespace

Status store_credentials(CredentialStore& store, std::string_view username,
                         std::string_view password) {
  // What the user name entry held before, to put back if the password fails.
  auto previous = store.get(kUsernameEntry);
  if (!previous && previous.error().kind != CredentialStore::FailureKind::NoEntry) {
    return std::unexpected(BrokerError::config(
        fmt::format("Failed to save username to keyring: {}", previous.error().text)));
  }
  if (auto r = store.set(kUsernameEntry, username); !r) {
    return std::unexpected(
        BrokerError::config(fmt::format("Failed to save username to keyring: {}", r.error().text)));
  }
  if (auto r = store.set(kPasswordEntry, password); !r) {
    std::string message = fmt::format("Failed to save password to keyring: {}", r.error().text);
    auto undone = previous ? store.set(kUsernameEntry, *previous) : store.remove(kUsernameEntry);
    if (!undone) {
      message += fmt::format(" (the user name stored just before could not be taken back: {})",
                             undone.error().text);
    }
    return std::unexpected(BrokerError::config(std::move(message)));
  }
  return {};
}

Result<Credentials> load_credentials(CredentialStore& store) {
  auto username = store.get(kUsernameEntry);
  if (!username) {
    return std::unexpected(
        BrokerError::config(fmt::format("Failed to load credentials: {} \u2014 {}",
                                        username.error().text, hint_for(username.error().kind))));
  }
  auto password = store.get(kPasswordEntry);
  if (!password) {
    return std::unexpected(BrokerError::config(
        fmt::format("Failed to load password from keyring: {}", password.error().text)));
  }
  // The login body is JSON, which holds text only; a secret stored by hand
  // in another encoding could never log in. The message names the entry,
  // never its bytes.
  for (auto [entry, value] :
       {std::pair{kUsernameEntry, &*username}, std::pair{kPasswordEntry, &*password}}) {
    if (!valid_utf8(*value)) {
      return std::unexpected(BrokerError::config(fmt::format(
          "The {} stored in the credential store (service \"{}\") is not valid UTF-8 text. "
          "Store it again.",
          entry, kCredentialService)));
    }
  }
  return Credentials{std::move(*username), std::move(*password)};
}

Result<std::unique_ptr<CredentialStore>> open_credential_store(const Config& config) {
  (void)config;
  return make_platform_credential_store();
}

Result<Credentials> load_credentials(const Config& config) {
  auto store = open_credential_store(config);
  if (!store)
    return std::unexpected(store.error());
  return load_credentials(**store);
}

}  // namespace corvane
