#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "cli/app.h"
#include "cli/prompt.h"
#include "cli/session/session.h"
#include "cli/terminal_stream.h"
#include "core/model/core_dumps.h"
#include "core/model/diagnostics.h"
#include "core/util/terminal_device.h"

int main(int argc, char** argv) {
  // Before anything reads a secret: a core taken mid-command would hold the
  // session cookie and the CSRF token many times over.
  if (auto hidden = corvane::disable_core_dumps(); !hidden) {
    std::fprintf(stderr, "Warning: crash dumps of this process could not be turned off: %s\n",
                 hidden.error().to_string().c_str());
  }
  corvane::cli::RunSetup setup;
  setup.debug = corvane::debug_switch_from(std::getenv("CORVANE_DEBUG"));
  setup.stderr_terminal = corvane::stderr_is_terminal();
  if (const char* no_color = std::getenv("NO_COLOR"))
    setup.no_color = no_color;
  setup.in = &std::cin;
  setup.hand_off = [debug = setup.debug](int count, const char* const* words,
                                         const corvane::cli::Cli& cli) {
    return corvane::cli::hand_off_to_session(count, words, cli, debug);
  };
  if (corvane::cli::is_prompt_terminal()) {
    setup.ask = [](std::string_view prompt, bool echo) {
      return corvane::cli::prompt_line(prompt, echo);
    };
  }
  // The one writer of standard error: the command's lines, the back ends'
  // diagnostics and, on a terminal, the activity line. Server text (account
  // names, symbols, rejection reasons, error bodies) is filtered whether or
  // not the output is a terminal: a file or a pipe into a pager reaches one
  // later. Back-end threads that may still write while the process exits
  // hold the renderer themselves.
  auto renderer = std::make_shared<corvane::cli::TerminalRenderer>(
      corvane::cli::process_terminal(),
      corvane::cli::TerminalRenderer::Options{.activities = setup.stderr_terminal});
  setup.diagnostics_sink = renderer;
  // Standard output goes round the activity line only when it is on the
  // same screen; otherwise it is written as it always was.
  std::optional<corvane::cli::TerminalGuard> out;
  if (setup.stderr_terminal && corvane::stdout_is_terminal()) {
    out.emplace(std::cout, [renderer](std::string_view text) {
      renderer->write_out(text);
      return true;
    });
  } else {
    out.emplace(std::cout);
  }
  int status = 0;
  {
    corvane::cli::TerminalGuard err(std::cerr, [renderer](std::string_view text) {
      renderer->write(text);
      return true;
    });
    status = corvane::cli::run(argc, argv, std::cout, std::cerr, setup);
  }
  out.reset();
  renderer.reset();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  // The back ends' stream threads are detached and may still be reading
  // when the command is done (a failure ends it without waiting for them).
  // Returning from main would run the static destructors under those threads,
  // which then die in freed memory ("pure virtual method called", an abort)
  // and turn a clean status 1 into 134. Everything the program writes is
  // flushed above, and the diagnostic log writes straight to its file, so
  // nothing is lost by leaving without the destructors.
  std::_Exit(status);
}
