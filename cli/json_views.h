#pragma once

#include <functional>

#include "cli/dispatch.h"
#include "core/model/records_json.h"
#include "core/model/state.h"

// The JSON documents of the views (`--json`). Every document is one object:
// the envelope ("schema_version", "broker": "dxtrade" or "ibkr",
// "account": the snapshot's current account id or null), then the view's
// members, whose records carry their own field names. Bump the version when
// a member changes meaning or goes away; adding members keeps it.
namespace corvane::cli {

inline constexpr int kJsonSchemaVersion = 1;

// Writes the envelope, then what `fill` adds, as one document and a line
// feed on `session.out`. When the command has already recorded a failure,
// an "error" member ({"kind", "message"}, as in the error document) ends it.
void print_document(const Session& session, const std::function<void(JsonObjectWriter&)>& fill);

// The members of each snapshot view.
void write_status(const BrokerState& state, JsonObjectWriter& w);
void write_positions(const BrokerState& state, JsonObjectWriter& w);
void write_orders(const BrokerState& state, JsonObjectWriter& w);
void write_accounts(const BrokerState& state, JsonObjectWriter& w);
void write_destinations(const BrokerState& state, JsonObjectWriter& w);
void write_locate_requests(const BrokerState& state, JsonObjectWriter& w);

}  // namespace corvane::cli
