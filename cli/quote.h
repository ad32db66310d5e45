#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/dispatch.h"
#include "core/model/events.h"

// The quote command: one snapshot per symbol from the back end's quote
// stream.
namespace corvane::cli {

// What one symbol's updates add up to: each update's values replace the
// ones it carries (a quote brings bid and ask, a trade last and volume).
void merge_price(event::PriceUpdate& into, const event::PriceUpdate& update);

// Subscribes the symbols (upper-cased, each once), collects their updates
// until every one has bid, ask and last, or, once every one has something,
// for a short while more, or until `args.timeout`. Prints a table (or with
// `--json` one document, "quotes": one object per symbol that had data),
// reports each symbol without data on standard error, and unsubscribes.
// Status 0 when at least one symbol printed, 1 otherwise.
int run_quote(Session& session, const cmd::Quote& args);

}  // namespace corvane::cli
