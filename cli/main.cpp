#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "cli/app.h"
#include "cli/terminal_stream.h"
#include "core/model/debug.h"
#include "core/model/terminal_text.h"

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
  const bool err_is_terminal = ::isatty(STDERR_FILENO) == 1;
  if (err_is_terminal) {
    // Never destroyed: back-end threads may still write while the process exits.
    static auto* sink = new TerminalErrorSink;
    static auto* installed = new corvane::ScopedErrorSink(*sink);
    (void)installed;
  }
  corvane::cli::TerminalGuard out(std::cout, ::isatty(STDOUT_FILENO) == 1);
  corvane::cli::TerminalGuard err(std::cerr, err_is_terminal);
  return corvane::cli::run(argc, argv, std::cout, std::cerr);
}
