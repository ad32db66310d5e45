#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/config/config.h"
#include "core/model/error.h"

namespace corvane {

// The program's view of a credential store: secrets kept under the
// service "corvane", one entry per account name ("username", "password").
// Called from the main thread only.
class CredentialStore {
 public:
  enum class FailureKind {
    NoEntry,    // the store answered: there is no such entry
    NoBackend,  // no store could be reached at all (no session bus, no provider)
    ReadOnly,   // a store that only reads what the user keeps ("command", "file")
    NotConfigured,  // the configuration lacks what the store needs (names the key)
    Other,
  };
  struct Failure {
    FailureKind kind;
    std::string text;  // the store's own error text
  };

  virtual ~CredentialStore() = default;
  virtual std::expected<void, Failure> set(std::string_view entry, std::string_view secret) = 0;
  virtual std::expected<std::string, Failure> get(std::string_view entry) = 0;
  // Removing an entry that does not exist succeeds.
  virtual std::expected<void, Failure> remove(std::string_view entry) = 0;
};

inline constexpr std::string_view kCredentialService = "corvane";
inline constexpr std::string_view kUsernameEntry = "username";
inline constexpr std::string_view kPasswordEntry = "password";

// The store of this platform: Secret Service, or the Windows Credential Manager.
// Programs reach it through make_platform_credential_store(): linked in
// directly, or (the executable) through the module that holds the DXtrade
// back end, so the store's libraries load only when a command needs them.
std::unique_ptr<CredentialStore> make_os_credential_store();
std::unique_ptr<CredentialStore> make_platform_credential_store();

// Stores both entries or neither: when the second write fails, the entries
// this call overwrote are put back (or removed when they did not exist), so a
// new user name never pairs with an old password.
[[nodiscard]] Status store_credentials(CredentialStore& store, std::string_view username,
                                       std::string_view password);

struct Credentials {
  std::string username;
  std::string password;
};

[[nodiscard]] Result<Credentials> load_credentials(CredentialStore& store);

// The store `config.credentials` chooses, opened for use. Never another
// store instead: when the chosen one cannot be reached the error names it,
// says why, and names the other stores and the `login` command.
[[nodiscard]] Result<std::unique_ptr<CredentialStore>> open_credential_store(const Config& config);
// The user name and password from the configured store.
[[nodiscard]] Result<Credentials> load_credentials(const Config& config);

}  // namespace corvane
