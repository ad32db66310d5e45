#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/accept_decision.h"
#include "cli/dispatch.h"
#include "core/model/records.h"

namespace corvane::cli {

// What `locate request` makes of the end of its wait for a quote, before it
// prints anything or accepts.
struct QuoteOutcome {
  // Lines for standard error, printed after the result block.
  std::string problems;
  // Exit status 1 when the command ends here without accepting (with fee
  // limits, anything but an accept is a failure).
  bool failed = false;
  // false when fee limits were given (the command accepts only itself, and
  // has not yet); nothing without limits.
  std::optional<bool> accepted;
  // Whether to accept, with the limits exceeded; never an accept without a
  // quote that arrived.
  AcceptDecision decision;
};

// `found` is the last update of the locate asked for (none when none came),
// `locate_id` the id the platform answered the request with.
[[nodiscard]] QuoteOutcome judge_quote(WaitEnd end, const std::optional<ShortLocateRequest>& found,
                                       const std::optional<std::string>& locate_id,
                                       std::string_view symbol, std::int64_t quantity,
                                       const AcceptLimits& limits);

}  // namespace corvane::cli
