#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/accept_decision.h"
#include "cli/command.h"
#include "cli/dispatch.h"
#include "cli/quote_outcome.h"

// The five short-locate subcommands: the destinations and requests of the
// connect snapshot, a quote request that waits for its answer on the event
// stream, and accepting or declining a quote by its id.
namespace corvane::cli {

int run_locate(Session& session, const cmd::Locate& command);

// One locate asked for on a running event stream: the request, the wait for
// its quote (the configured quote wait, with its progress line), the
// judgement against `limits` and, when it passes, the accept. Prints nothing
// but progress; the caller reports.
struct LocateAttempt {
  // The request itself failed: nothing was waited for.
  std::optional<BrokerError> request_error;
  WaitEnd end = WaitEnd::TimedOut;
  std::optional<ShortLocateRequest> found;  // the last update of this locate
  QuoteOutcome outcome;
  // The accept's result, when the quote passed and it was tried.
  std::optional<Status> accept;
};
LocateAttempt attempt_locate(Session& session, EventReceiver& receiver, const std::string& symbol,
                             std::int64_t quantity, const std::string& destination,
                             const AcceptLimits& limits);

// The display text of a failed locate operation (one whose answer was lost
// sends the trader to look rather than retry).
std::string locate_failure_text(const BrokerError& error);

// The destination code the platform listed that `wanted` names, in any
// letter case; given in the platform's spelling.
std::optional<std::string> listed_destination(const std::vector<std::string>& codes,
                                              std::string_view wanted);

}  // namespace corvane::cli
