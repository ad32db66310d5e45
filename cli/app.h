#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/dispatch.h"
#include "cli/login.h"
#include "core/config/config.h"
#include "core/model/diagnostics.h"

namespace corvane::cli {

// What the process hands a run besides its arguments and streams.
struct RunSetup {
  bool debug = false;  // the CORVANE_DEBUG switch, read once by the caller
  // Takes the back ends' diagnostic lines (nullptr: they are dropped).
  std::shared_ptr<ErrorSink> diagnostics_sink;
  // Whether standard error is a terminal, and the NO_COLOR variable (none:
  // unset): what `--color auto` goes by.
  bool stderr_terminal = false;
  std::optional<std::string> no_color;
  // Standard input, read by `login --password-stdin` only (nullptr: empty).
  std::istream* in = nullptr;
  // Asks the person at the terminal (`login`); empty when standard input is
  // no terminal.
  AskLine ask;
  // Runs the parsed command elsewhere when it can (a warm session): its exit
  // status, or none to run it here. Empty: always here.
  std::function<std::optional<int>(int, const char* const*, const Cli&)> hand_off;
  // A warm session's own connect operation for the commands it runs, in
  // place of the back end's; their lines about connecting are dropped.
  std::optional<Connector> connector;
  // Set when the command is asked to stop, for a command whose process gets
  // no signal of its own (a warm session's); nullptr: the signals say it.
  const std::atomic<bool>* interrupted = nullptr;
};

// The whole program: parse, load the configuration, choose the back end,
// connect and run one subcommand. Returns the exit status.
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        const RunSetup& setup);

// Puts what the command line chose over the loaded configuration, in memory
// only (the file is never rewritten with it): `--broker` (the broker type),
// `-a` (`account.id`), `--timeout` (the quote wait and the order-history
// window) and `--client-id` (`broker.client_id`). The error is the line to
// print for a broker name that is neither "dxtrade" nor "ibkr" (exit status
// 1, after the configuration has loaded, so a broken file is reported first).
[[nodiscard]] std::expected<void, std::string> apply_command_line(Config& config, const Cli& cli);

// `connect`, and then a failure unless the back end is on `account`: an
// account asked for on the command line is used or nothing is, never
// another one with a warning, as a configured one may be.
Connector requiring_account(Connector connect, std::string account);

}  // namespace corvane::cli
