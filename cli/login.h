#pragma once

#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cli/command_context.h"
#include "core/config/config.h"
#include "core/config/credentials.h"

// `login` and `logout`: the DXtrade credentials in the configured store,
// without editing a file. `login` logs in to the platform with what it was
// given (start page, CSRF token, login post; no push connection) and stores
// only what the platform accepted; a refused login leaves the store as it
// was. `logout` never touches the network.
namespace corvane::cli {

// What the two commands reach beyond the configuration, so that a test can
// stand in for each.
struct LoginIo {
  std::istream* in = nullptr;  // standard input, for --password-stdin (nullptr: empty)
  AskLine ask;                 // empty: there is no terminal to ask on
  std::function<Status(const Config&, const Credentials&, DiagnosticsPtr)> verify;
  std::function<Result<std::unique_ptr<CredentialStore>>(const Config&)> open_store;
};

// Run after the configuration has loaded and the command line's overrides
// were applied (`-b`). Return the exit status: 0 done, 1 a failure (refused
// login, unreachable store or platform), 2 a command that cannot be used
// this way (no terminal and no --password-stdin, no user name, an empty
// password, the Interactive Brokers back end).
int run_login(const cmd::Login& command, const Config& config, const CommandContext& context,
              const LoginIo& io);
int run_logout(const Config& config, const CommandContext& context, const LoginIo& io);

}  // namespace corvane::cli
