#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

#include "cli/command.h"

namespace corvane::cli {

// Either the parsed command line, or the exit status to end with after help,
// version or a usage error has been printed (0 or 2; 1 when a check could
// not be made at all, such as a time zone database without New York).
using ParseOutcome = std::variant<Cli, int>;

// Parses and checks everything the command line alone can tell, so that a
// usage error (exit status 2) comes before any loading or connecting: one
// "error: ..." line, with a "did you mean" for a near miss, then where to
// find the usage. `now` decides the default dates that order-history's range
// is checked with.
ParseOutcome parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                std::ostream& err);
ParseOutcome parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                std::ostream& err, std::chrono::system_clock::time_point now);

// The grammar as plain data, read off the parser's own definition so that
// what is built from it (the completion scripts) cannot drift from it.
struct OptionSpec {
  std::vector<std::string> names;  // "-c", "--config"
  std::string help;
  bool takes_value = false;
  std::string value_name;           // "CONFIG", when it takes a value
  std::vector<std::string> values;  // the fixed values, when the option has them
  bool is_path = false;             // the value names a file
  bool global = false;              // the program's own option, valid after this command too
};
struct PositionalSpec {
  std::string name;  // "SYMBOL"
  std::string help;
  std::vector<std::string> values;  // the fixed values, empty when free
  bool required = false;
  bool repeats = false;  // takes one or more words
};
struct CommandSpec {
  std::string name;  // the program name at the top
  std::string about;
  std::vector<OptionSpec> options;
  std::vector<PositionalSpec> positionals;  // in the order they are given
  std::vector<CommandSpec> subcommands;
};

CommandSpec command_tree();

// A command's place in the tree: its names below the program, joined by
// spaces ("" for the program itself, "locate request"). `spec` points into
// the tree it was taken from.
struct CommandLevel {
  std::string path;
  const CommandSpec* spec;
};
// Every command of `top`, `top` first, then depth first in definition order.
std::vector<CommandLevel> command_levels(const CommandSpec& top);

}  // namespace corvane::cli
