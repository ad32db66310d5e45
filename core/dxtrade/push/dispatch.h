#pragma once

#include <string>
#include <vector>

#include "core/dxtrade/push/envelope.h"
#include "core/dxtrade/push/push_message.h"
#include "core/model/clock.h"
#include "core/model/diagnostics.h"
#include "core/model/events.h"

// From envelope to message to events. Dispatch reads the body by the
// message type (exact, case-sensitive); a body that does not have the shape
// of its type, or an unknown type, gives `Unhandled` and never affects other
// messages. Debug lines go to `diag`.
namespace corvane::dxtrade::push {

// `clock` gives "now" to short-locate records without a creation time.
PushMessage dispatch(WsEnvelope envelope, const WallClock& clock, const Diagnostics& diag);
PushMessage dispatch(WsEnvelope envelope, const Diagnostics& diag);  // with the system clock

// The "ORDERS" message for the envelope's account text (`account`, "" for
// none): each order completed from the fields it did send and the account.
message::Orders orders_message(std::string account, std::vector<Order> orders);

// Appends the events of `message` to `out`, in body order. The rvalue form
// moves the message's records into the events.
void append_events(PushMessage&& message, std::vector<BrokerEvent>& out, const Diagnostics& diag);
void append_events(const PushMessage& message, std::vector<BrokerEvent>& out,
                   const Diagnostics& diag);

}  // namespace corvane::dxtrade::push
