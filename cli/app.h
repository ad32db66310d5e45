#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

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
};

// The whole program: parse, load the configuration, choose the back end,
// connect and run one subcommand. Returns the exit status.
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        const RunSetup& setup);

}  // namespace corvane::cli
