#pragma once

#include <iosfwd>

#include "core/model/state.h"

// The status, positions, orders and accounts views: plain text on
// standard output from the connect snapshot. They call no broker operation,
// start no stream and cannot fail.
namespace corvane::cli {

void show_status(const BrokerState& state, std::ostream& out);
void show_positions(const BrokerState& state, std::ostream& out);
void show_orders(const BrokerState& state, std::ostream& out);
void show_accounts(const BrokerState& state, std::ostream& out);

}  // namespace corvane::cli
