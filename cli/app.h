#pragma once

#include <iosfwd>

namespace corvane::cli {

// The whole program: parse, load the configuration, choose the back end,
// connect and run one subcommand. Returns the exit status.
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace corvane::cli
