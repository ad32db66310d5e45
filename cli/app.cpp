#include "cli/app.h"

#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/command_context.h"
#include "cli/completions.h"
#include "cli/dispatch.h"
#include "cli/error_document.h"
#include "cli/grammar.h"
#include "cli/terminal_stream.h"
#include "core/config/config.h"

namespace corvane::cli {

namespace {

// Everything after parsing; every failure is reported through `context`.
int configure_and_run(const Cli& cli, const CommandContext& context) {
  std::vector<std::string> warnings;
  auto config = load_config(cli.config, warnings);
  for (const std::string& warning : warnings)
    context.warn(warning + '\n');
  if (!config) {
    context.fail(config.error(), fmt::format("Error loading config: {}\n", config.error()));
    return 1;
  }

  // The override is checked only once the configuration has loaded, so a
  // broken file is reported first.
  BrokerType type = config->broker.broker_type;
  if (cli.broker) {
    auto chosen = parse_broker_type(*cli.broker);
    if (!chosen) {
      context.fail(error_kind::kUsage,
                   fmt::format("Unknown broker type '{}' (expected: dxtrade, ibkr)\n", *cli.broker));
      return 1;
    }
    type = *chosen;
  }
  return connect_and_run(*config, type, cli.command, context);
}

}  // namespace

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

  const bool colour = colour_wanted(cli.output.color, setup.stderr_terminal,
                                    setup.no_color ? setup.no_color->c_str() : nullptr);
  const CommandContext context(out, err, cli.output, setup.debug, setup.diagnostics_sink, colour);
  return context.finish(configure_and_run(cli, context));
}

}  // namespace corvane::cli
