// Windows has no warm session: every command connects for itself.
#include "cli/session/session.h"

#include "cli/command_context.h"
#include "cli/error_document.h"

namespace corvane::cli {

int run_session_command(const cmd::Session&, const Config&, const Cli&,
                        const CommandContext& context) {
  context.fail(error_kind::kFailed, "The warm session is not supported on Windows.\n");
  return 1;
}

std::optional<int> hand_off_to_session(int, const char* const*, const Cli&, bool) {
  return std::nullopt;
}

void stop_sessions_of(const Config&, const CommandContext&) {}

}  // namespace corvane::cli
