#pragma once

#include <iosfwd>

#include "cli/command.h"
#include "core/config/config.h"

namespace corvane::cli {

// Prints the connecting line, connects the chosen back end and runs the
// subcommand body. Returns the exit status.
int connect_and_run(const Config& config, BrokerType type, const Command& command,
                    std::ostream& out, std::ostream& err);

}  // namespace corvane::cli
