// The gateway's order answers: open orders, placing and cancelling, with the
// orders placed during the run kept beside the scenario's own.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "sim/tws/answers.h"
#include "sim/tws/field_text.h"

namespace corvane::sim::tws {

using json = nlohmann::json;

namespace {

// The 136-field OPEN_ORDER of a plain stock order, as TWS sends it at 176.
Fields open_order_fields(const json& o) {
  std::string account = text(o, "account");
  std::string perm = text(o, "permId", "0");
  std::string qty = text(o, "totalQuantity", "0");
  // Position gives each field its meaning, so unset ones must still be present. The joined field
  // combines three values: permId 1000007, account ACC-P1 and quantity 100 give
  // "1000007.0/ACC-P1/100".
  Fields f{"5", text(o, "orderId", "0"), text(o, "conId", "0"), text(o, "symbol"),
           text(o, "secType", "STK"), "", "0", "?", "", text(o, "exchange", "SMART"),
           text(o, "currency", "USD"), text(o, "localSymbol", text(o, "symbol")),
           text(o, "tradingClass", "NMS"), text(o, "action", "BUY"), qty,
           text(o, "orderType", "LMT"), price(o, "lmtPrice", "0.0"), price(o, "auxPrice", "0.0"),
           text(o, "tif", "DAY"), "", account, "", "0", "", text(o, "clientId", "0"), perm, "0",
           "0", "0", "", perm + ".0/" + account + "/" + qty, "", "", "", "", "", "", "", "", "",
           "0", "", "-1", "0", "", "", "", "", "", "2147483647", "0", "0", "0", "", "3", "0", "0",
           "", "0", "0", "", "0", "None", "",
           // delta-neutral group (present because the type above is "None")
           "0", "", "", "", "?", "0", "0", "", "0", "0", "", "", "", "", "", "0", "0", "0",
           "2147483647", "2147483647", "", "", "0", "", "IB", "0", "0", "", "0", "0",
           text(o, "status", "Submitted")};
  for (int i = 0; i < 9; ++i) {
    f.push_back(kUnsetDouble);
  }
  f.insert(f.end(), {"", "", "", "", "", "0", "0", "0", "None"});
  for (int i = 0; i < 6; ++i) {
    f.push_back(kUnsetDouble);
  }
  f.insert(f.end(), {"0", "", "", "", "0", "1", "0", "0", "0", "", "", "0", "", "", "", "", ""});
  return f;
}

// The ids come from the order `o`, the state and amounts from `s`, so cancel_order() can pair a
// stored order with a fresh status.
Fields order_status_fields(const json& o, const json& s) {
  return {"3",
          text(o, "orderId", "0"),
          text(s, "status"),
          text(s, "filled", "0"),
          text(s, "remaining", "0"),
          text(s, "avgFillPrice", "0"),
          text(o, "permId", "0"),
          "0",
          text(s, "lastFillPrice", "0"),
          text(o, "clientId", "0"),
          text(s, "whyHeld"),
          "0"};
}

}  // namespace

// Lists the scenario's orders first, then the placed ones not cancelled. The end marker follows
// even when there are none.
void Answers::open_orders(Answer& out) const {
  std::vector<json> orders;
  for (const auto& o : scenario_.value("open_orders", json::array())) {
    orders.push_back(o);
  }
  {
    // Held only while copying; the frames are built from the copies afterwards.
    std::lock_guard lock(mutex_);
    for (const auto& [id, placed] : placed_) {
      if (!placed.cancelled) {
        orders.push_back(placed.order);
      }
    }
  }
  bool first = true;
  for (const auto& o : orders) {
    out.frames.push_back(open_order_fields(o));
    if (o.contains("orderStatus")) {
      out.frames.push_back(order_status_fields(o, o["orderStatus"]));
    }
    // True on the first pass only, so the noise comes once, after the first order and its status,
    // and not at all when the list is empty.
    if (std::exchange(first, false)) {
      send_noise(out);
    }
  }
  out.frames.push_back({"53", "1"});
}

// Stores the order, then answers with its open-order and status frames. Values are picked by fixed
// index, so any field count other than 115 gets error 320 and nothing is stored.
void Answers::place_order(const Peer& peer, const Fields& f, Answer& out) {
  auto at = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
  int order_id = to_int(at(1));
  if (f.size() != 115) {
    out.frames.push_back(error_notice(
        at(1), "320", "Error reading request. Unexpected field count " + std::to_string(f.size())));
    return;
  }
  // Quantity and prices stay the strings the client sent, and text() and price() pass strings
  // through, so "150.5" comes back as "150.5". permId is summed in 64 bits because adding 1000000
  // to a large id would overflow an int.
  json o = {{"orderId", order_id},
            {"conId", to_int(at(2))},
            {"symbol", at(3)},
            {"secType", at(4)},
            {"exchange", at(9)},
            {"currency", at(11)},
            {"localSymbol", at(3)},
            {"action", at(16)},
            {"totalQuantity", at(17)},
            {"orderType", at(18)},
            {"lmtPrice", at(19)},
            {"auxPrice", at(20)},
            {"tif", at(21)},
            {"account", at(23)},
            {"clientId", peer.client_id},
            {"permId", std::int64_t{1000000} + order_id},
            {"status", "Submitted"}};
  o["orderStatus"] = {
      {"status", "Submitted"}, {"filled", "0"}, {"remaining", at(17)}, {"avgFillPrice", "0"}};
  {
    std::lock_guard lock(mutex_);
    // A repeated id replaces the stored order and clears its cancelled mark. The next id only
    // rises: if it is 5, order 7 makes it 8, and order 3 after that leaves it at 8.
    placed_[order_id] = PlacedOrder{o, false};
    // The largest id has no successor; the client refuses to go past it.
    if (order_id < std::numeric_limits<int>::max())
      next_order_id_ = std::max(next_order_id_, order_id + 1);
  }
  out.frames.push_back(open_order_fields(o));
  out.frames.push_back(order_status_fields(o, o["orderStatus"]));
}

// Looks among the placed orders first and falls back to the scenario's. Success sends a status
// frame and then notice 202; an id found in neither place gets error 10147.
void Answers::cancel_order(const Fields& f, Answer& out) {
  std::string id_text = f.size() > 2 ? f[2] : "0";
  int order_id = to_int(id_text);
  std::optional<json> order;
  {
    std::lock_guard lock(mutex_);
    auto it = placed_.find(order_id);
    // A placed order can be cancelled once. A second attempt skips it here and, unless the
    // scenario has the same id, ends as not found.
    if (it != placed_.end() && !it->second.cancelled) {
      it->second.cancelled = true;
      order = it->second.order;
    }
  }
  if (!order) {
    for (const auto& o : scenario_.value("open_orders", json::array())) {
      // An order without an id counts as -1. The loop runs to the end, so the last match wins.
      if (o.value("orderId", -1) == order_id) {
        order = o;
      }
    }
  }
  if (!order) {
    out.frames.push_back(error_notice(
        id_text, "10147", "OrderId " + id_text + " that needs to be cancelled is not found."));
    return;
  }
  // Built fresh instead of taken from the order's own status, with the full quantity as remaining:
  // an order for 100 reports filled 0 and remaining 100.
  json status = {{"status", "Cancelled"},
                 {"filled", "0"},
                 {"remaining", text(*order, "totalQuantity", "0")},
                 {"avgFillPrice", "0"}};
  out.frames.push_back(order_status_fields(*order, status));
  out.frames.push_back(error_notice(id_text, "202", "Order Canceled - reason:"));
}

}  // namespace corvane::sim::tws
