#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/dxtrade/push/envelope.h"
#include "core/util/clock.h"
#include "core/model/diagnostics.h"
#include "core/model/events.h"
#include "core/model/raw_json.h"

// From envelope to broker events. Dispatch reads the body by the message
// type (exact, case-sensitive); a body that does not have the shape of its
// type, or an unknown type, gives no events and never affects other
// messages. Debug lines go to `diag`.
namespace corvane::dxtrade::push {

// A message dispatch could not use: an unknown type, or a body that did not
// have the shape of its type. Kept whole so it can be shown.
struct Unhandled {
  std::string type;
  RawJson body;
};

// Empty when the message was read into its events.
using Outcome = std::optional<Unhandled>;

// Appends the events of one message to `out`, in body order, possibly none;
// a message it cannot use appends nothing and comes back. `clock` gives
// "now" to short-locate records without a creation time.
Outcome dispatch(WsEnvelope envelope, const WallClock& clock, std::vector<BrokerEvent>& out,
                 const Diagnostics& diag);
// With the system clock.
Outcome dispatch(WsEnvelope envelope, std::vector<BrokerEvent>& out, const Diagnostics& diag);

// "[ws] Unhandled message type=... body=..." when the debug switch is on.
// The frame reader shows these after the whole frame's other lines.
void show_unhandled(const Unhandled& message, const Diagnostics& diag);

// The "ORDERS" event for the envelope's account text (`account`, "" for
// none): each order completed from the fields it did send and the account.
event::Orders orders_event(std::string account, std::vector<Order> orders);

}  // namespace corvane::dxtrade::push
