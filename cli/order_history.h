#pragma once

#include "cli/command.h"
#include "cli/dispatch.h"

// order-history: the orders of a range of US Eastern dates, collected from
// the order events that follow the request, as a table, CSV or JSON.
// probe-history: a diagnostic dump of every order event after requesting
// today's orders.
namespace corvane::cli {

int run_order_history(Session& session, const cmd::OrderHistory& command);
int run_probe_history(Session& session);

}  // namespace corvane::cli
