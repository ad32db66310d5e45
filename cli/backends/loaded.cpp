// The executable's way to the back ends it loads: the DXtrade module and the
// Secret Service module next to it, each loaded on first use and kept until
// the process ends (their threads and code live in them).
#include <dlfcn.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "cli/backends/dxtrade_backend.h"
#include "cli/backends/secret_service_backend.h"
#include "core/config/credentials.h"
#include "version.h"

namespace corvane::cli {

namespace {

// Looked up beside the real executable (a build tree, a copied folder), else
// in the installed layout's module folder relative to it; never on a search
// path: a library dropped into the working directory or LD_LIBRARY_PATH's
// first entry must not become the code that reads the trader's password.
// When neither file is there, the path beside the program is the one the
// error names.
std::expected<std::filesystem::path, std::string> module_path(const char* name) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return std::unexpected(fmt::format("cannot find this program's own file: {}", ec.message()));
  auto beside = self.parent_path() / name;
  auto installed = (self.parent_path() / kInstalledModuleDir / name).lexically_normal();
  if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(installed, ec))
    return installed;
  return beside;
}

// `Api` has a `build` text; `entry` names the function that returns it.
template <typename Api>
std::expected<const Api*, std::string> load_module(const char* name, const char* entry,
                                                   std::string_view what) {
  auto path = module_path(name);
  if (!path)
    return std::unexpected(path.error());
  // Lazy: libcurl, GLib and the forty libraries under them would otherwise
  // bind every function they import before the first request. The module
  // itself is linked to bind all of its own at once (-z now), so a symbol it
  // misses in the executable still fails here.
  void* handle = ::dlopen(path->c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr)
    return std::unexpected(std::string(::dlerror()));
  using Entry = const Api* (*)();
  auto* function = reinterpret_cast<Entry>(::dlsym(handle, entry));
  if (function == nullptr)
    return std::unexpected(fmt::format("{} has no {} module entry", path->string(), what));
  const Api* api = function();
  if (api == nullptr || api->build != kVersion)
    return std::unexpected(fmt::format("{} belongs to another build of corvane-cli ({})",
                                       path->string(), api == nullptr ? "" : api->build));
  return api;
}

// Once per process: the first command that needs the back end loads it.
const std::expected<const DxtradeModuleApi*, std::string>& dxtrade_module() {
  static const auto module =
      load_module<DxtradeModuleApi>("corvane-dxtrade.so", "corvane_dxtrade_module", "DXtrade");
  return module;
}

const std::expected<const SecretServiceModuleApi*, std::string>& secret_service_module() {
  static const auto module = load_module<SecretServiceModuleApi>(
      "corvane-secret-service.so", "corvane_secret_service_module", "Secret Service");
  return module;
}

std::string unavailable(const std::string& why) {
  return fmt::format("The DXtrade back end could not be loaded: {}", why);
}

// Stands in for the credential store when the module that holds it is missing.
class UnavailableStore final : public CredentialStore {
 public:
  explicit UnavailableStore(std::string text) : text_(std::move(text)) {}
  std::expected<void, Failure> set(std::string_view, std::string_view) override { return fail(); }
  std::expected<std::string, Failure> get(std::string_view) override { return fail(); }
  std::expected<void, Failure> remove(std::string_view) override { return fail(); }

 private:
  std::unexpected<Failure> fail() const {
    return std::unexpected(Failure{FailureKind::NoBackend, text_});
  }
  std::string text_;
};

}  // namespace

Result<ConnectResult> connect_dxtrade_backend(const Config& config, DiagnosticsPtr diagnostics) {
  const auto& module = dxtrade_module();
  if (!module)
    return std::unexpected(BrokerError::config(unavailable(module.error())));
  return (*module)->connect(config, std::move(diagnostics));
}

Status verify_dxtrade_login(const Config& config, const Credentials& credentials,
                            DiagnosticsPtr diagnostics) {
  const auto& module = dxtrade_module();
  if (!module)
    return std::unexpected(BrokerError::config(unavailable(module.error())));
  return (*module)->verify_login(config, credentials, std::move(diagnostics));
}

}  // namespace corvane::cli

namespace corvane {

std::unique_ptr<CredentialStore> make_platform_credential_store() {
  const auto& module = cli::secret_service_module();
  if (!module) {
    return std::make_unique<cli::UnavailableStore>(
        fmt::format("the Secret Service module could not be loaded: {}", module.error()));
  }
  return (*module)->credential_store();
}

}  // namespace corvane
