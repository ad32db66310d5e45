#pragma once

#include "cli/command.h"
#include "cli/dispatch.h"

// The five short-locate subcommands: the destinations and requests of the
// connect snapshot, a quote request that waits for its answer on the event
// stream, and accepting or declining a quote by its id.
namespace corvane::cli {

int run_locate(Session& session, const cmd::Locate& command);

}  // namespace corvane::cli
