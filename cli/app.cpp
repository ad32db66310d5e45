#include "cli/app.h"

#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/completions.h"
#include "cli/dispatch.h"
#include "cli/grammar.h"
#include "core/config/config.h"
#include "core/model/debug.h"

namespace corvane::cli {

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  ParseOutcome parsed = parse_command_line(argc, argv, out, err);
  if (const int* status = std::get_if<int>(&parsed))
    return *status;
  const Cli& cli = std::get<Cli>(parsed);

  if (const auto* completions = std::get_if<cmd::Completions>(&cli.command)) {
    // The grammar checked the shell's name.
    out << completion_script(command_tree(), completions->shell).value_or("");
    return 0;
  }

  // Quiet filters the back ends' lines where they all pass, at the sink. It
  // stays installed until the process ends: back-end threads (the push
  // stream, the TWS streams) may still write after the command returns.
  if (cli.output.quiet) {
    static auto* quiet_sink = new QuietSink(error_sink());
    static auto* installed = new ScopedErrorSink(*quiet_sink);
    (void)installed;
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

  return connect_and_run(*config, type, cli.command, out, err, cli.output);
}

}  // namespace corvane::cli
