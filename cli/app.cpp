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
#include "core/config/config.h"

namespace corvane::cli {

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

  // The override is checked only once the configuration has loaded, so a
  // broken file is reported first.
  BrokerType type = config->broker.broker_type;
  if (cli.broker) {
    auto chosen = parse_broker_type(*cli.broker);
    if (!chosen) {
      err << fmt::format("Unknown broker type '{}' (expected: dxtrade, ibkr)\n", *cli.broker);
      return 1;
    }
    type = *chosen;
  }

  const CommandContext context(out, err, cli.output, setup.debug, setup.diagnostics_sink);
  return connect_and_run(*config, type, cli.command, context);
}

}  // namespace corvane::cli
