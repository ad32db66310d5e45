#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "cli/app.h"
#include "cli/terminal_stream.h"
#include "core/model/core_dumps.h"
#include "core/model/diagnostics.h"
#include "core/util/terminal_text.h"

namespace {

// Diagnostic lines quote server text (bodies, rejection reasons) too.
class TerminalErrorSink final : public corvane::ErrorSink {
 public:
  void write(std::string_view text) override {
    const std::string safe = corvane::terminal_safe(text);
    std::fwrite(safe.data(), 1, safe.size(), stderr);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Before anything reads a secret: a core taken mid-command would hold the
  // session cookie and the CSRF token many times over.
  if (auto hidden = corvane::disable_core_dumps(); !hidden) {
    std::fprintf(stderr, "Warning: crash dumps of this process could not be turned off: %s\n",
                 hidden.error().to_string().c_str());
  }
  // Server text (account names, symbols, rejection reasons, error bodies)
  // is filtered whether or not the output is a terminal: a file or a pipe
  // into a pager reaches one later. Back-end threads that may still write
  // while the process exits hold the sink themselves.
  corvane::cli::RunSetup setup;
  setup.debug = corvane::debug_switch_from(std::getenv("CORVANE_DEBUG"));
  setup.diagnostics_sink = std::make_shared<TerminalErrorSink>();
  corvane::cli::TerminalGuard out(std::cout);
  corvane::cli::TerminalGuard err(std::cerr);
  return corvane::cli::run(argc, argv, std::cout, std::cerr, setup);
}
