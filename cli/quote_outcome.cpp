/*
 * Turns the way a wait for a quote ended, the last update seen and the fee limits into message
 * lines, a failure flag and a decision, without printing or accepting anything itself. The wait is
 * judged first; the limits, if given, then add their own verdict and lines to the same text.
 */
#include "cli/quote_outcome.h"

#include <fmt/format.h>

namespace corvane::cli {

QuoteOutcome judge_quote(WaitEnd end, const std::optional<ShortLocateRequest>& found,
                         const std::optional<std::string>& locate_id, std::string_view symbol,
                         std::int64_t quantity, const AcceptLimits& limits) {
  QuoteOutcome outcome;
  std::string& problems = outcome.problems;
  if (end == WaitEnd::Disconnected) {
    outcome.failed = true;
    problems += "WS disconnected.\n";
    // The id from an update is preferred; the one from the request's answer serves when no update
    // came.
    const auto id = found ? std::optional(found->id) : locate_id;
    problems +=
        id ? fmt::format(
                 "The push connection ended before the answer to locate {}; it may still "
                 "be quoted: see `corvane-cli locate list`, then accept or decline it "
                 "by its id.\n",
                 *id)
           : "The push connection ended before the locate's answer, and the platform gave no "
             "locate id: see `corvane-cli locate list`.\n";
  } else if (end == WaitEnd::TimedOut) {
    // A timeout alone does not set `failed`; it becomes a failure only when limits were given.
    problems += "Timed out waiting for locate quote.\n";
  } else if (found && found->status == ShortLocateStatus::Failed) {
    outcome.failed = true;
    problems += found->rejectReason && !found->rejectReason->empty()
                    ? fmt::format("Locate {} failed: {}\n", found->id, *found->rejectReason)
                    : fmt::format("Locate {} failed; the platform gave no reason.\n", found->id);
  }
  if (limits.any()) {
    // Set before the decision is made and left set even when that decision is to accept, so the
    // caller has to look at `decision` before it ends on this flag.
    outcome.failed = true;
    outcome.accepted = false;
    if (end != WaitEnd::Stopped || !found)
      problems += fmt::format("Not accepted: no quote for {} arrived.\n", symbol);
    else
      outcome.decision = decide_accept(*found, quantity, limits);
    problems += outcome.decision.refusal;
    for (const auto& e : outcome.decision.exceeded)
      problems += e.line;
  }
  return outcome;
}

}  // namespace corvane::cli
