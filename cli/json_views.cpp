/*
 * Builds each `--json` document in memory and then writes it out whole. `print_document` opens the
 * object, hands the writer to a callback for the view's own members and closes it; the `write_`
 * functions supply such members from the broker state.
 */
#include "cli/json_views.h"

#include <ostream>
#include <string>

namespace corvane::cli {

void print_document(const Session& session, const std::function<void(JsonObjectWriter&)>& fill) {
  std::string text;
  JsonObjectWriter w(text, 0);
  w.integer("schema_version", kJsonSchemaVersion);
  w.text("broker", config_name(session.broker));
  w.text("account", session.connected.state.current_account_id());
  fill(w);
  // A view that fails after it has its result says why in the document.
  if (const auto& failure = session.context.failure()) {
    // The failure is looked up after `fill` has run, so one recorded before or during it is
    // included; a caller must record its failure before printing.
    w.object("error", [&](JsonObjectWriter& e) {
      e.text("kind", std::string_view(failure->kind));
      e.text("message", std::string_view(failure->message));
    });
  }
  w.finish();
  // Nothing reaches `out` before the object is closed, so a `fill` that throws leaves no half
  // document behind.
  session.out << text << '\n';
  session.out.flush();
  session.context.note_document();
}

void write_status(const BrokerState& state, JsonObjectWriter& w) {
  w.record("current_account", state.current_account);
  w.record("metrics", state.metrics);
  w.integer("position_count", static_cast<std::int64_t>(state.positions.size()));
  w.integer("order_count", static_cast<std::int64_t>(state.orders.size()));
}

void write_positions(const BrokerState& state, JsonObjectWriter& w) {
  w.records("positions", state.positions);
}

void write_orders(const BrokerState& state, JsonObjectWriter& w) {
  w.records("orders", state.orders);
}

void write_accounts(const BrokerState& state, JsonObjectWriter& w) {
  w.records("accounts", state.accounts);
}

void write_destinations(const BrokerState& state, JsonObjectWriter& w) {
  w.texts("destinations", state.short_locate_destinations);
}

void write_locate_requests(const BrokerState& state, JsonObjectWriter& w) {
  w.records("short_locate_requests", state.short_locate_requests);
}

}  // namespace corvane::cli
