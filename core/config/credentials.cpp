/*
 * Saves and loads the broker user name and password through whichever credential store the
 * configuration selects, and turns store failures into messages that tell the user what to do
 * next. Loading from a configuration opens the chosen store, reads the user name entry, then the
 * password entry, and checks that both are text before handing them out. A failed read passes
 * through one translation step, which words the message by failure kind, by entry and by whether a
 * configured choice is known. Saving works on a store the caller has already opened and undoes its
 * first write when the second fails.
 */
#include "core/config/credentials.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/config/credential_stores.h"
#include "core/util/utf8.h"

namespace corvane {

namespace {
// Reached only for the user name entry, and only when the store is the Secret Service or no choice
// is known. The kinds that break out of the switch share the general advice after it.
std::string_view hint_for(CredentialStore::FailureKind kind) {
  switch (kind) {
    case CredentialStore::FailureKind::NoEntry:
      return "No credentials saved. Open Settings and enter your broker username/password.";
    case CredentialStore::FailureKind::NoBackend:
      return "No credential-store back end is available. Make sure the desktop keyring "
             "service is running and that credential-store support is enabled in this build.";
    case CredentialStore::FailureKind::ReadOnly:
    case CredentialStore::FailureKind::NotConfigured:
    case CredentialStore::FailureKind::Other: break;
  }
  return "Check that your OS keyring service is running.";
}
}  // namespace

Status store_credentials(CredentialStore& store, std::string_view username,
                         std::string_view password) {
  // What the user name entry held before, to put back if the password fails.
  auto previous = store.get(kUsernameEntry);
  // A missing entry is fine here: it means there is nothing to put back. Other read errors stop
  // the call before the first write, since a later undo would not know the old value.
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
    // Only the user name needs undoing, as the password write is the one that failed. If the entry
    // held "ann" and this call wrote "bob", "ann" is written back; if there was no entry, "bob" is
    // removed. A failed undo is added to the message and does not replace the password error.
    auto undone = previous ? store.set(kUsernameEntry, *previous) : store.remove(kUsernameEntry);
    if (!undone) {
      message += fmt::format(" (the user name stored just before could not be taken back: {})",
                             undone.error().text);
    }
    return std::unexpected(BrokerError::config(std::move(message)));
  }
  return {};
}

namespace {

// The configured store and the file that chose it, for messages that tell
// the user what to change.
struct StoreChoice {
  CredentialStoreKind kind;
  std::string config_file;
};

// A configuration built in memory has no file path, so messages fall back to a general phrase.
std::string shown_config(const Config& config) {
  return config.file.empty() ? std::string("the configuration file") : config.file.string();
}

// "... — on a machine without a desktop session set [credentials] store = ..."
std::string other_stores_hint(const StoreChoice& choice) {
  constexpr std::pair<CredentialStoreKind, std::string_view> kChoices[] = {
      {CredentialStoreKind::SecretService, "\"secret-service\""},
      {CredentialStoreKind::KernelKeyring, "\"kernel-keyring\""},
      {CredentialStoreKind::Command, "\"command\" (with password_command)"},
      {CredentialStoreKind::File, "\"file\" (with password_file)"},
  };
  // The format call below indexes three elements, which holds because the table has four stores
  // and exactly one equals the choice. For File, the list is secret-service, kernel-keyring,
  // command. A new store kind needs a row in the table and another placeholder in the message.
  std::vector<std::string_view> others;
  for (auto [kind, text] : kChoices)
    if (kind != choice.kind)
      others.push_back(text);
  const std::string_view intro = choice.kind == CredentialStoreKind::SecretService
                                     ? "on a machine without a desktop session"
                                     : "to use another store";
  return fmt::format("{} set [credentials] store = {}, {} or {} in {} and run `corvane-cli login`.",
                     intro, others[0], others[1], others[2], choice.config_file);
}

// What the configured store's failure means to the user. The Secret Service
// keeps the messages it always had where it answers; every store that cannot
// be reached or fails says so and names the others.
BrokerError store_failure(const CredentialStore::Failure& failure, std::string_view entry,
                          const StoreChoice* choice) {
  using Kind = CredentialStore::FailureKind;
  // A null choice means the caller passed in a store directly, so it gets the Secret Service
  // wording. When this is false, choice is therefore not null, which the later dereferences rely
  // on.
  const bool secret_service =
      choice == nullptr || choice->kind == CredentialStoreKind::SecretService;
  // The store's text already names the missing key, so naming other stores would only distract.
  if (choice != nullptr && failure.kind == Kind::NotConfigured)
    return BrokerError::config(fmt::format("Failed to load credentials: {}", failure.text));
  // A missing entry is left out because the store did answer. A Secret Service failure other than
  // NoBackend also falls through, to the messages at the end.
  if (choice != nullptr &&
      (failure.kind == Kind::NoBackend || (!secret_service && failure.kind != Kind::NoEntry))) {
    return BrokerError::config(fmt::format(
        "Failed to load credentials: the {} store {}: {} \u2014 {}", config_name(choice->kind),
        failure.kind == Kind::NoBackend ? "cannot be reached" : "failed", failure.text,
        other_stores_hint(*choice)));
  }
  if (!secret_service && failure.kind == Kind::NoEntry) {
    return BrokerError::config(fmt::format(
        "Failed to load credentials: {} \u2014 No credentials saved in the {} store. Run "
        "`corvane-cli login`.",
        failure.text, config_name(choice->kind)));
  }
  // The user name is read first, so an empty store shows up on this entry and gets the hint. A
  // failure on the password means the user name was found, and the store's text is given alone.
  if (entry == kUsernameEntry) {
    return BrokerError::config(fmt::format("Failed to load credentials: {} \u2014 {}", failure.text,
                                           hint_for(failure.kind)));
  }
  return BrokerError::config(fmt::format("Failed to load password from keyring: {}", failure.text));
}

Result<Credentials> load_from(CredentialStore& store, const StoreChoice* choice) {
  auto username = store.get(kUsernameEntry);
  if (!username)
    return std::unexpected(store_failure(username.error(), kUsernameEntry, choice));
  // Not read unless the user name was found, so one load reports one failure.
  auto password = store.get(kPasswordEntry);
  if (!password)
    return std::unexpected(store_failure(password.error(), kPasswordEntry, choice));
  // The login body is JSON, which holds text only; a secret stored by hand
  // in another encoding could never log in. The message names the entry,
  // never its bytes.
  for (auto [entry, value] :
       {std::pair{kUsernameEntry, &*username}, std::pair{kPasswordEntry, &*password}}) {
    // The loop holds pointers, so neither secret is copied for the check. The user name comes
    // first and is the one named if both are bad.
    if (!valid_utf8(*value)) {
      return std::unexpected(BrokerError::config(fmt::format(
          "The {} stored in the credential store (service \"{}\") is not valid UTF-8 text. "
          "Store it again.",
          entry, kCredentialService)));
    }
  }
  return Credentials{std::move(*username), std::move(*password)};
}

}  // namespace

Result<Credentials> load_credentials(CredentialStore& store) { return load_from(store, nullptr); }

// Success means a store object was made, not that it can be reached: the Secret Service store, for
// one, asks its bus at its first operation, so that failure comes out of get or set.
Result<std::unique_ptr<CredentialStore>> open_credential_store(const Config& config) {
  const CredentialsConfig& c = config.credentials;
  UserKeptStoreSetup setup{c.username, config.file};
  switch (c.store) {
    case CredentialStoreKind::SecretService: return make_platform_credential_store();
    case CredentialStoreKind::KernelKeyring: return make_kernel_keyring_store();
    case CredentialStoreKind::Command:
      // An unset command and an empty one are treated alike: both leave the switch for the error
      // below, as does a missing password_file.
      if (!c.password_command || c.password_command->empty())
        break;
      return make_command_store(std::move(setup), *c.password_command);
    case CredentialStoreKind::File:
      if (!c.password_file || c.password_file->empty())
        break;
      return make_file_store(std::move(setup), *c.password_file);
  }
  // Loading refuses such a file; a record built in memory may still lack it.
  return std::unexpected(BrokerError::config(
      fmt::format("Failed to load credentials: [credentials] store = \"{}\" needs {} in {}",
                  config_name(c.store),
                  c.store == CredentialStoreKind::Command ? "password_command" : "password_file",
                  shown_config(config))));
}

Result<Credentials> load_credentials(const Config& config) {
  auto store = open_credential_store(config);
  if (!store)
    return std::unexpected(store.error());
  // Lives on this stack frame and is lent by pointer for the length of the load. The returned
  // credentials own their strings, so they outlast both it and the store.
  const StoreChoice choice{config.credentials.store, shown_config(config)};
  return load_from(**store, &choice);
}

}  // namespace corvane
