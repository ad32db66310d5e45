// The stores that need a POSIX system are not part of the Windows build:
// each answers that it cannot be reached there.
#include <fmt/format.h>

#include "core/config/credential_stores.h"

namespace corvane {

namespace {

class UnsupportedStore final : public CredentialStore {
 public:
  explicit UnsupportedStore(std::string_view name) : name_(name) {}
  std::expected<void, Failure> set(std::string_view, std::string_view) override { return fail(); }
  std::expected<std::string, Failure> get(std::string_view) override { return fail(); }
  std::expected<void, Failure> remove(std::string_view) override { return fail(); }

 private:
  std::unexpected<Failure> fail() const {
    return std::unexpected(Failure{FailureKind::NoBackend,
                                   fmt::format("the {} store is not available on Windows", name_)});
  }
  std::string_view name_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_kernel_keyring_store() {
  return std::make_unique<UnsupportedStore>("kernel-keyring");
}

std::unique_ptr<CredentialStore> make_command_store(UserKeptStoreSetup, std::string,
                                                    std::chrono::milliseconds) {
  return std::make_unique<UnsupportedStore>("command");
}

std::unique_ptr<CredentialStore> make_file_store(UserKeptStoreSetup, std::filesystem::path) {
  return std::make_unique<UnsupportedStore>("file");
}

}  // namespace corvane
