#pragma once

#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

#include "cli/command.h"

namespace corvane::cli {

// Either the parsed command line, or the exit status to end with after help,
// version or a usage error has been printed (0 or 2).
using ParseOutcome = std::variant<Cli, int>;

ParseOutcome parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                std::ostream& err);

// The grammar as plain data, read off the parser's own definition so that
// what is built from it (the completion scripts) cannot drift from it.
struct OptionSpec {
  std::vector<std::string> names;  // "-c", "--config"
  std::string help;
  bool takes_value = false;
  std::vector<std::string> values;  // the fixed values, when the option has them
  bool is_path = false;             // the value names a file
};
struct CommandSpec {
  std::string name;  // the program name at the top
  std::string about;
  std::vector<OptionSpec> options;
  // One entry per positional argument: its fixed values, empty when free.
  std::vector<std::vector<std::string>> positionals;
  std::vector<CommandSpec> subcommands;
};

CommandSpec command_tree();

}  // namespace corvane::cli
