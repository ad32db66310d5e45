#include "cli/app.h"

#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/command_context.h"
#include "cli/completions.h"
#include "cli/config_commands.h"
#include "cli/dispatch.h"
#include "cli/grammar.h"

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

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        const RunSetup& setup) {
  ParseOutcome parsed = parse_command_line(argc, argv, out, err);
  if (const int* status = std::get_if<int>(&parsed))
    return *status;
  const Cli& cli = std::get<Cli>(parsed);

  if (const auto* completions = std::get_if<cmd::Completions>(&cli.command)) {
    // The grammar checked the shell's name.
    out << completion_script(command_tree(), completions->shell).value_or("");
    return 0;
  }
  if (const auto* config_command = std::get_if<cmd::Config>(&cli.command)) {
    const CommandContext context(out, err, cli.output, setup.debug, setup.diagnostics_sink);
    return run_config_command(*config_command, cli, context);
  }

  std::vector<std::string> warnings;
  auto config = load_config(cli.config, warnings);
  for (const std::string& warning : warnings)
    err << warning << '\n';
  if (!config) {
    err << fmt::format("Error loading config: {}\n", config.error());
    return 1;
  }
  if (auto applied = apply_command_line(*config, cli); !applied) {
    err << applied.error() << '\n';
    return 1;
  }

  const BrokerType type = config->broker.broker_type;
  Connector connect = backend_connector(type);
  if (cli.account)
    connect = requiring_account(std::move(connect), *cli.account);
  const CommandContext context(out, err, cli.output, setup.debug, setup.diagnostics_sink);
  return connect_and_run(*config, type, cli.command, connect, context);
}

}  // namespace corvane::cli
