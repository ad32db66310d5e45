// Secret Service (GNOME Keyring, KWallet) through libsecret.
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/config/credentials.h"

namespace corvane {

namespace {

// The generic schema lets `secret-tool lookup service corvane username password`
// find our entries. Lookups match on the two attributes only, so entries a
// user stored by hand with secret-tool (which carry no schema name) are found.
const SecretSchema* corvane_schema() {
  // Static, so the pointer handed out stays valid for the whole run. The attribute with a null
  // name ends the attribute list.
  static const SecretSchema schema = {"org.freedesktop.Secret.Generic",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// unique_ptr does not call its deleter on null, so an ErrorPtr may be built from a GError that was
// never set.
struct GErrorFree {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// secret_password_free wipes the text before it frees it, which a plain g_free would not do.
struct SecretFree {
  void operator()(gchar* p) const noexcept { secret_password_free(p); }
};
using SecretPtr = std::unique_ptr<gchar, SecretFree>;

struct ObjectUnref {
  void operator()(gpointer p) const noexcept { g_object_unref(p); }
};

// A GError code has a meaning only within its domain, so the domain is tested first. The codes
// listed say that the service or the bus could not be reached or started; other errors count as a
// failure of a store that was there.
bool is_unreachable(const GError* e) {
  if (e->domain == G_DBUS_ERROR) {
    return e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
           e->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED || e->code == G_DBUS_ERROR_SPAWN_FAILED ||
           e->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND ||
           e->code == G_DBUS_ERROR_SPAWN_SERVICE_INVALID || e->code == G_DBUS_ERROR_NO_SERVER ||
           e->code == G_DBUS_ERROR_DISCONNECTED;
  }
  return false;
}

// Takes ownership of an error that must not be null. The text is copied into the Failure before
// the GError is freed on return. NoEntry never comes from here, because libsecret reports a
// missing entry without an error.
CredentialStore::Failure failure_from(ErrorPtr error) {
  std::string text = error->message != nullptr ? error->message : "unknown error";
  if (is_unreachable(error.get())) {
    return {CredentialStore::FailureKind::NoBackend,
            fmt::format("Platform secure storage is not available: {}", text)};
  }
  return {CredentialStore::FailureKind::Other,
          fmt::format("Platform secure storage failure: {}", text)};
}

constexpr auto kProbeTimeout = std::chrono::seconds(5);

// The bus and the service, asked once on a thread of their own: a bus
// address that accepts and never answers would otherwise hold the program
// for good (the connection's handshake has no time limit). The thread is
// left behind when it does not answer in time; the process has failed by
// then anyway.
std::expected<void, CredentialStore::Failure> probe_service() {
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::expected<void, CredentialStore::Failure>> result;
  };
  auto state = std::make_shared<State>();
  std::thread([state] {
    std::expected<void, CredentialStore::Failure> result;
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    if (bus == nullptr) {
      ErrorPtr error(raw);
      result = std::unexpected(CredentialStore::Failure{
          CredentialStore::FailureKind::NoBackend,
          fmt::format("no D-Bus session bus ({})",
                      error && error->message ? error->message : "unknown error")});
    } else {
      std::unique_ptr<GDBusConnection, ObjectUnref> holder(bus);
      // Ping starts the service when the bus knows how to.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer",
          "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
          static_cast<gint>(std::chrono::milliseconds(kProbeTimeout).count()), nullptr, &raw);
      if (reply == nullptr) {
        ErrorPtr error(raw);
        result = std::unexpected(CredentialStore::Failure{
            CredentialStore::FailureKind::NoBackend,
            fmt::format("no Secret Service on the D-Bus session bus ({})",
                        error && error->message ? error->message : "unknown error")});
      } else {
        g_variant_unref(reply);
      }
    }
    std::lock_guard lock(state->mutex);
    state->result = std::move(result);
    state->done.notify_one();
  }).detach();
  std::unique_lock lock(state->mutex);
  if (!state->done.wait_for(lock, kProbeTimeout, [&] { return state->result.has_value(); })) {
    return std::unexpected(CredentialStore::Failure{
        CredentialStore::FailureKind::NoBackend,
        fmt::format("the D-Bus session bus or the Secret Service did not answer within {} s",
                    std::chrono::seconds(kProbeTimeout).count())});
  }
  return *state->result;
}

class SecretServiceStore final : public CredentialStore {
 public:
  // Every operation asks the service first; once it has answered, or
  // failed to, that answer stands for the rest of the process.
  std::expected<void, Failure> check_session_bus() {
    if (!probed_)
      probed_ = probe_service();
    return *probed_;
  }

  std::expected<void, Failure> set(std::string_view entry, std::string_view secret) override {
    if (auto bus = check_session_bus(); !bus)
      return std::unexpected(bus.error());
    // The C calls need null-terminated text, which a string_view does not promise, hence the
    // copies.
    const std::string name(entry);
    const std::string value(secret);
    // The label is what a keyring manager shows, such as username@corvane; lookups do not use it.
    const std::string label = fmt::format("{}@{}", name, kCredentialService);
    const std::string service(kCredentialService);
    GError* raw = nullptr;
    // The attribute called "username" holds the entry name, so the password is filed under
    // username=password. Storing again with the same attributes replaces the earlier secret. The
    // final nullptr ends the attribute list and must stay.
    gboolean ok = secret_password_store_sync(corvane_schema(), SECRET_COLLECTION_DEFAULT,
                                             label.c_str(), value.c_str(), nullptr, &raw, "service",
                                             service.c_str(), "username", name.c_str(), nullptr);
    if (!ok)
      return std::unexpected(failure_from(ErrorPtr(raw)));
    return {};
  }

  std::expected<std::string, Failure> get(std::string_view entry) override {
    if (auto bus = check_session_bus(); !bus)
      return std::unexpected(bus.error());
    const std::string name(entry);
    const std::string service(kCredentialService);
    GError* raw = nullptr;
    SecretPtr secret(secret_password_lookup_sync(corvane_schema(), nullptr, &raw, "service",
                                                 service.c_str(), "username", name.c_str(),
                                                 nullptr));
    // A null secret can mean a failure or no match, and only the error tells them apart, so it is
    // tested first.
    if (raw != nullptr)
      return std::unexpected(failure_from(ErrorPtr(raw)));
    if (!secret) {
      return std::unexpected(
          Failure{FailureKind::NoEntry, "No matching entry found in secure storage"});
    }
    // Copies the text out before SecretPtr wipes and frees the original.
    return std::string(secret.get());
  }

  std::expected<void, Failure> remove(std::string_view entry) override {
    if (auto bus = check_session_bus(); !bus)
      return std::unexpected(bus.error());
    const std::string name(entry);
    const std::string service(kCredentialService);
    GError* raw = nullptr;
    // FALSE without an error only says nothing matched, which is what removing wants.
    secret_password_clear_sync(corvane_schema(), nullptr, &raw, "service", service.c_str(),
                               "username", name.c_str(), nullptr);
    // Only the error decides here, which makes removing an entry that is not there a success.
    if (raw != nullptr)
      return std::unexpected(failure_from(ErrorPtr(raw)));
    return {};
  }

 private:
  std::optional<std::expected<void, Failure>> probed_;
};

}  // namespace

// Succeeds even when no keyring is running; that shows up as a Failure from the first operation.
std::unique_ptr<CredentialStore> make_os_credential_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace corvane
