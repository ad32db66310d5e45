#include "cli/app.h"

#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cli/command_context.h"
#include "cli/backends/dxtrade_backend.h"
#include "cli/completions.h"
#include "cli/config_commands.h"
#include "cli/dispatch.h"
#include "cli/error_document.h"
#include "cli/grammar.h"
#include "cli/session/session.h"
#include "cli/terminal_stream.h"
#include "cli/trading/trading.h"
#include "core/config/config.h"
#include "core/config/credentials.h"

namespace corvane::cli {

std::expected<void, std::string> apply_command_line(Config& config, const Cli& cli) {
  if (cli.broker) {
    auto chosen = parse_broker_type(*cli.broker);
    if (!chosen)
      return std::unexpected(
          fmt::format("Unknown broker type '{}' (expected: dxtrade, ibkr)", *cli.broker));
    config.broker.broker_type = *chosen;
  }
  if (cli.account)
    config.account.id = *cli.account;
  if (cli.timeout) {
    config.timings.quote_wait = *cli.timeout;
    config.timings.history_window = *cli.timeout;
  }
  if (cli.client_id)
    config.broker.client_id = *cli.client_id;
  return {};
}

Connector requiring_account(Connector connect, std::string account) {
  return [connect = std::move(connect), account = std::move(account)](
             const Config& config, DiagnosticsPtr diagnostics) -> Result<ConnectResult> {
    auto connected = connect(config, std::move(diagnostics));
    if (!connected)
      return connected;
    const std::optional<std::string> in_use = connected->state.current_account_id();
    if (in_use == account)
      return connected;
    // The connection is released here, before anything was read or sent on
    // the account it is on.
    return std::unexpected(BrokerError::config(fmt::format(
        "account {} (given with --account) is not available: the {} back end is on {}", account,
        display_name(config.broker.broker_type), in_use.value_or("no account"))));
  };
}

namespace {

// Everything after parsing; every failure is reported through `context`.
int configure_and_run(const Cli& cli, const CommandContext& context, const RunSetup& setup) {
  std::vector<std::string> warnings;
  auto config = load_config(cli.config, warnings);
  for (const std::string& warning : warnings)
    context.warn(warning + '\n');
  if (!config) {
    context.fail(config.error(), fmt::format("Error loading config: {}\n", config.error()));
    return 1;
  }
  // The broker override is checked only once the configuration has loaded,
  // so a broken file is reported first.
  if (auto applied = apply_command_line(*config, cli); !applied) {
    context.fail(error_kind::kUsage, applied.error() + '\n');
    return 1;
  }
  // Neither connects: they only check a login and keep what it used.
  if (std::holds_alternative<cmd::Login>(cli.command) ||
      std::holds_alternative<cmd::Logout>(cli.command)) {
    const LoginIo io{setup.in, setup.ask, verify_dxtrade_login,
                     [](const Config& c) { return open_credential_store(c); }};
    // A session logged in with what is being changed must not outlive it.
    stop_sessions_of(*config, context);
    if (const auto* login = std::get_if<cmd::Login>(&cli.command))
      return run_login(*login, *config, context, io);
    return run_logout(*config, context, io);
  }
  // An order that would have to be confirmed with no one to ask is refused
  // before anything connects.
  if (needs_confirmation(cli.command) && !context.ask()) {
    context.fail(error_kind::kUsage,
                 "error: standard input is not a terminal, so the order cannot be confirmed: add "
                 "--execute to send it, or --dry-run to preview\n");
    return 2;
  }
  if (const auto* session = std::get_if<cmd::Session>(&cli.command))
    return run_session_command(*session, *config, cli, context);
  const BrokerType type = config->broker.broker_type;
  Connector connect = setup.connector ? *setup.connector : backend_connector(type);
  if (cli.account)
    connect = requiring_account(std::move(connect), *cli.account);
  return connect_and_run(*config, type, cli.command, connect, context);
}

// Whether the words ask for --json. A usage error may stop the parse before
// it reaches the option, so the words themselves are read.
bool asks_for_json(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--")
      return false;
    if (word == "--json")
      return true;
  }
  return false;
}

}  // namespace

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        const RunSetup& setup) {
  std::ostringstream parse_errors;
  ParseOutcome parsed = parse_command_line(argc, argv, out, parse_errors);
  const std::string usage = std::move(parse_errors).str();
  err << usage;
  if (const int* status = std::get_if<int>(&parsed)) {
    // A script reading standard output gets JSON for a usage error too: its
    // first line, without the "error: " every usage error starts with.
    constexpr std::string_view kTag = "error: ";
    if (*status != 0 && usage.starts_with(kTag) && asks_for_json(argc, argv)) {
      const std::string_view line = std::string_view(usage).substr(0, usage.find('\n'));
      out << error_document(error_kind::kUsage, line.substr(kTag.size()));
    }
    return *status;
  }
  const Cli& cli = std::get<Cli>(parsed);
  if (setup.hand_off) {
    if (auto status = setup.hand_off(argc, argv, cli))
      return *status;
  }

  if (const auto* completions = std::get_if<cmd::Completions>(&cli.command)) {
    // The grammar checked the shell's name.
    out << completion_script(command_tree(), completions->shell).value_or("");
    return 0;
  }

  const bool colour = colour_wanted(cli.output.color, setup.stderr_terminal,
                                    setup.no_color ? setup.no_color->c_str() : nullptr);
  CommandContext context(out, err, cli.output, setup.debug, setup.diagnostics_sink, colour,
                         !setup.connector, setup.interrupted);
  context.set_ask(setup.ask);
  if (const auto* config_command = std::get_if<cmd::Config>(&cli.command))
    return context.finish(run_config_command(*config_command, cli, context));
  return context.finish(configure_and_run(cli, context, setup));
}

}  // namespace corvane::cli
