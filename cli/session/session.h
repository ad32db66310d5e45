#pragma once

#include <optional>

#include "cli/command.h"

// The warm session: a background process that keeps one logged-in
// connection and runs the other commands of its configuration file and back
// end, so they skip the connection sequence. POSIX only; on Windows every
// command runs on its own connection.
namespace corvane {
struct Config;
}  // namespace corvane

namespace corvane::cli {

class CommandContext;

// `session start|status|stop` for the configuration and back end in use.
int run_session_command(const cmd::Session& command, const Config& config, const Cli& cli,
                        const CommandContext& context);

// The command side: when a healthy session of the command's configuration
// and back end is running and may run `cli`, hands it the command (its
// arguments and its standard input, output and error) and gives the status
// the session reports. None: run it here (no session, a session that is
// gone or reconnecting, a command that never runs through one).
std::optional<int> hand_off_to_session(int argc, const char* const* argv, const Cli& cli,
                                       bool debug);

// Stops the sessions of `config` (either back end), saying so on the
// context's progress stream: `login` and `logout` change the credentials
// they were logged in with.
void stop_sessions_of(const Config& config, const CommandContext& context);

}  // namespace corvane::cli
