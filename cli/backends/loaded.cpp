// The executable's way to the DXtrade back end: the module next to it,
// loaded on first use and kept until the process ends (its threads and the
// broker's code live in it).
#include <dlfcn.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "cli/backends/dxtrade_backend.h"
#include "core/config/credentials.h"
#include "version.h"

namespace corvane::cli {

namespace {

constexpr const char* kModuleName = "corvane-dxtrade.so";

// Looked up beside the real executable, never on a search path: a library
// dropped into the working directory or LD_LIBRARY_PATH's first entry must
// not become the code that reads the trader's password.
std::expected<std::filesystem::path, std::string> module_path() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return std::unexpected(fmt::format("cannot find this program's own file: {}", ec.message()));
  return self.parent_path() / kModuleName;
}

std::expected<const DxtradeModuleApi*, std::string> load_module() {
  auto path = module_path();
  if (!path)
    return std::unexpected(path.error());
  // Lazy: libcurl, GLib and the forty libraries under them would otherwise
  // bind every function they import before the first request. The module
  // itself is linked to bind all of its own at once (-z now), so a symbol it
  // misses in the executable still fails here.
  void* handle = ::dlopen(path->c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr)
    return std::unexpected(std::string(::dlerror()));
  auto* entry = reinterpret_cast<decltype(&corvane_dxtrade_module)>(
      ::dlsym(handle, "corvane_dxtrade_module"));
  if (entry == nullptr)
    return std::unexpected(fmt::format("{} has no DXtrade module entry", path->string()));
  const DxtradeModuleApi* api = entry();
  if (api == nullptr || api->build != kVersion)
    return std::unexpected(fmt::format("{} belongs to another build of corvane-cli ({})",
                                       path->string(), api == nullptr ? "" : api->build));
  return api;
}

// Once per process: the first command that needs the back end loads it.
const std::expected<const DxtradeModuleApi*, std::string>& dxtrade_module() {
  static const auto module = load_module();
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
  const auto& module = cli::dxtrade_module();
  if (!module)
    return std::make_unique<cli::UnavailableStore>(cli::unavailable(module.error()));
  return (*module)->credential_store();
}

}  // namespace corvane
