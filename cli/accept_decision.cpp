/*
 * Judges a locate quote by a chain of checks in which the first failure returns with one refusal
 * line. The chain goes from the quote's state through its numbers to the quantity, so the later
 * comparisons work on values already known to be finite and positive. The fee limits come last and
 * do not stop at the first: both are tested, and each one exceeded is added to the result. Nothing
 * is kept between calls, and the caller gets a decision and its text to act on.
 */
#include "cli/accept_decision.h"

#include <cmath>

#include <fmt/format.h>

#include "core/util/float_text.h"

namespace corvane::cli {

namespace {

// The comparison alone turns away NaN, zero and negative values; isfinite is there for plus
// infinity.
bool positive_finite(double value) { return std::isfinite(value) && value > 0.0; }

// Totals are quoted in cents; the product carries the rate's full digits.
// Half a cent, and a hair for binary fractions, is "to the cent".
bool agrees_to_the_cent(double total, double rate, std::int64_t quantity) {
  const double product = rate * static_cast<double>(quantity);
  // Two finite factors can still overflow to infinity when multiplied.
  if (!std::isfinite(product))
    return false;
  // A rate of 0.01234 for 100 shares gives 1.234: a total of 1.23 is 0.004 off and passes, 1.24 is
  // 0.006 off and fails.
  return std::abs(total - product) <= 0.005 + 1e-9 * std::max(1.0, std::abs(product));
}

std::string refusal(const ShortLocateRequest& quote, const std::string& why) {
  return fmt::format("Not accepted: locate {} {}; locate {} is left open.\n", quote.id, why,
                     quote.id);
}

}  // namespace

AcceptDecision decide_accept(const ShortLocateRequest& q, std::int64_t requested,
                             const AcceptLimits& limits) {
  AcceptDecision d;
  if (q.status != ShortLocateStatus::Quoted || !q.expiresAt) {
    d.refusal =
        fmt::format("Not accepted: locate {} was not quoted (status {}).\n", q.id, q.status);
    return d;
  }
  if (q.availableQuantity <= 0) {
    d.refusal = refusal(q, fmt::format("offers no shares ({})", q.availableQuantity));
    return d;
  }
  if (!positive_finite(q.ratePerShare)) {
    d.refusal = refusal(
        q, fmt::format("states no usable rate per share ({})", display_float_text(q.ratePerShare)));
    return d;
  }
  if (!positive_finite(q.totalCost)) {
    d.refusal = refusal(
        q, fmt::format("states no usable total cost ({})", display_float_text(q.totalCost)));
    return d;
  }
  // Multiplied by the shares offered, not those requested, so a partial quote is held to its own
  // total.
  if (!agrees_to_the_cent(q.totalCost, q.ratePerShare, q.availableQuantity)) {
    d.refusal = refusal(q, fmt::format("states a total cost {} that is not {} shares x {}",
                                       display_float_text(q.totalCost), q.availableQuantity,
                                       display_float_text(q.ratePerShare)));
    return d;
  }
  if (q.availableQuantity > requested) {
    d.refusal = refusal(q, fmt::format("offers {} shares, more than the {} requested",
                                       q.availableQuantity, requested));
    return d;
  }
  if (q.availableQuantity < requested && !limits.partial) {
    d.refusal = refusal(q, fmt::format("offers {} of the {} shares requested (--accept-partial "
                                       "accepts a partial quote)",
                                       q.availableQuantity, requested));
    return d;
  }
  if (limits.rate && q.ratePerShare > *limits.rate) {
    d.exceeded.push_back(
        {"accept_max_rate",
         fmt::format("Not accepted: the rate per share {} is above --accept-max-rate {}; locate "
                     "{} is left open.\n",
                     display_float_text(q.ratePerShare), display_float_text(*limits.rate), q.id)});
  }
  if (limits.cost && q.totalCost > *limits.cost) {
    d.exceeded.push_back(
        {"accept_max_cost",
         fmt::format("Not accepted: the total cost {} is above --accept-max-cost {}; locate {} "
                     "is left open.\n",
                     display_float_text(q.totalCost), display_float_text(*limits.cost), q.id)});
  }
  // With no fee limit given, accept stays false for a sound quote too, while refusal and exceeded
  // are both empty; that tells this case from a refused quote.
  d.accept = limits.any() && d.exceeded.empty();
  return d;
}

}  // namespace corvane::cli
