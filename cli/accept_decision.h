#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/records.h"

// Whether `locate request` with fee limits may accept the quote it got. Kept
// apart from the waiting and printing so every rule can be tried on its own:
// a wrong "yes" spends the trader's money on a locate they did not ask for.
namespace corvane::cli {

// What the trader allowed on the command line.
struct AcceptLimits {
  std::optional<double> rate;  // --accept-max-rate: per share
  std::optional<double> cost;  // --accept-max-cost: total
  bool partial = false;        // --accept-partial: fewer shares than requested will do

  bool any() const { return rate || cost; }
};

// A limit the quote is above: the limit's key in the document and the line
// that tells the trader.
struct ExceededLimit {
  std::string key;  // "accept_max_rate" or "accept_max_cost"
  std::string line;
};

struct AcceptDecision {
  bool accept = false;
  // Why the quote is not one that can be accepted at all (not offered, an
  // offer that does not add up, other shares than requested): one
  // "Not accepted: ..." line; empty otherwise.
  std::string refusal;
  // The limits the quote is above, when it could otherwise be accepted.
  std::vector<ExceededLimit> exceeded;
};

// Accept only a quote in the offered state that states a positive, finite
// rate and total for a positive offered quantity, whose total agrees with
// rate x offered quantity to the cent, that offers the requested quantity
// (fewer only with `partial`, never more), and that is within every limit
// given (a fee equal to its limit is within it). Each line names the locate
// and ends with a line feed.
AcceptDecision decide_accept(const ShortLocateRequest& quote, std::int64_t requested,
                             const AcceptLimits& limits);

}  // namespace corvane::cli
