#pragma once

#include <iosfwd>
#include <variant>

#include "cli/command.h"

namespace corvane::cli {

// Either the parsed command line, or the exit status to end with after help,
// version or a usage error has been printed (0 or 2).
using ParseOutcome = std::variant<Cli, int>;

ParseOutcome parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                std::ostream& err);

}  // namespace corvane::cli
