#pragma once

#include "cli/command.h"
#include "cli/dispatch.h"

// The commands that send: `order buy|sell`, `order cancel`, `position
// close` and `short`. Every order goes through one gate: a preview (the
// account, the order, the market, the back end's own what-if), the [risk]
// limits, the never-twice record, then --dry-run, --execute or the
// trader's yes; once sent, the command waits for the platform's own report
// of the order and exits by it.
namespace corvane::cli {

// Whether the command would ask the trader before sending (neither
// --dry-run nor --execute): with no terminal to ask on, it is refused
// before anything connects.
bool needs_confirmation(const Command& command);

int run_order(Session& session, const cmd::Order& command);
int run_position(Session& session, const cmd::Position& command);
int run_short(Session& session, const cmd::Short& command);

}  // namespace corvane::cli
