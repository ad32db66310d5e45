// The gateway's order answers: open orders, placing (fills against the
// scenario's quotes, the order rules' rejections, what-if answers) and
// cancelling, with the orders placed during the run kept beside the
// scenario's own.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include "core/ibkr/tws/wire.h"
#include "sim/tws/answers.h"
#include "sim/tws/field_text.h"

namespace corvane::sim::tws {

using json = nlohmann::json;

namespace {

// The order state's figures of a what-if answer in OPEN_ORDER's order.
constexpr const char* kMarginFigures[] = {
    "initMarginBefore", "maintMarginBefore", "equityWithLoanBefore",
    "initMarginChange", "maintMarginChange", "equityWithLoanChange",
    "initMarginAfter",  "maintMarginAfter",  "equityWithLoanAfter"};
constexpr const char* kCommissionFigures[] = {"commission", "minCommission", "maxCommission"};
// Positions in the finished field list, counted from 0. Field 93 is the what-if flag and 94 the
// status; the margin figures fill 95 to 103, the commissions 104 to 106, the currency 107 and the
// warning text 108. Adding or removing a field before these shifts them all.
constexpr std::size_t kWhatIfField = 93;
constexpr std::size_t kFirstFigureField = 95;

// The 136-field OPEN_ORDER of a plain stock order, as TWS sends it at 176.
// `what_if`: the answer to a what-if order, its figures from that object
// (a figure it lacks or holds null goes out as not computed).
Fields open_order_fields(const json& o, const json* what_if = nullptr) {
  std::string account = text(o, "account");
  std::string perm = text(o, "permId", "0");
  std::string qty = text(o, "totalQuantity", "0");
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
  // Nine places for the margin figures, fields 95 to 103, sent as unset unless a what-if answer
  // overwrites them below.
  for (int i = 0; i < 9; ++i) {
    f.push_back(kUnsetDouble);
  }
  f.insert(f.end(), {"", "", "", "", "", "0", "0", "0", "None"});
  for (int i = 0; i < 6; ++i) {
    f.push_back(kUnsetDouble);
  }
  f.insert(f.end(), {"0", "", "", "", "0", "1", "0", "0", "0", "", "", "0", "", "", "", "", ""});
  if (what_if) {
    f[kWhatIfField] = "1";
    // `at` runs on through both loops, so the order of the keys in the two arrays is the order on
    // the wire. It ends at 108, inside the list already built, so the total stays at 136.
    std::size_t at = kFirstFigureField;
    for (const char* key : kMarginFigures) {
      f[at++] = price(*what_if, key);
    }
    for (const char* key : kCommissionFigures) {
      f[at++] = price(*what_if, key);
    }
    f[at++] = text(*what_if, "commissionCurrency");
    f[at] = text(*what_if, "warningText");
  }
  return f;
}

// Orders placed by a client keep their request fields as strings, while scenario data may hold
// real numbers, so both are read: "150.5" and 150.5 give the same result. A missing key, a null or
// text that does not parse gives the fallback.
double number(const json& j, const char* key, double fallback = 0.0) {
  auto it = j.find(key);
  if (it != j.end() && it->is_number()) {
    return it->get<double>();
  }
  if (it != j.end() && it->is_string()) {
    return corvane::tws::parse_double(it->get<std::string>()).value_or(fallback);
  }
  return fallback;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// `o` supplies the order's identity and `s` its state. They are separate so that cancel_order can
// report a fresh status for an order without writing it into that order.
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

// Sends the scenario's orders, then the listed ones placed during the run, each followed by its
// status if it has one. The end message 53 goes out even when there are no orders, so the client
// does not wait for more.
void Answers::open_orders(Answer& out) const {
  std::vector<json> orders;
  for (const auto& o : scenario_.value("open_orders", json::array())) {
    orders.push_back(o);
  }
  {
    // Orders are copied under the lock and the frames built after it is released, so a cancel or
    // fill meanwhile cannot change an order halfway through its answer.
    std::lock_guard lock(mutex_);
    for (const auto& [id, placed] : placed_) {
      // Rejected and cancelled orders stay in placed_ but unlisted, so they are skipped here while
      // cancel_order can still find them.
      if (placed.listed) {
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
    // True for the first order alone, so the noise lands once, between the first order and
    // whatever follows. With no orders it is not sent.
    if (std::exchange(first, false)) {
      send_noise(out);
    }
  }
  out.frames.push_back({"53", "1"});
}

// Returns the reason for a refusal, or nullopt when the order may go on. The symbol's own rule is
// tried before the quantity limit, so its reason wins when both apply.
std::optional<std::string> Answers::rejection(const json& order) const {
  const json rules = scenario_.value("order_rules", json::object());
  const std::string symbol = text(order, "symbol");
  const std::string action = text(order, "action");
  const json reject = rules.value("reject", json::object());
  if (auto rule = reject.find(symbol); rule != reject.end() && rule->is_object()) {
    const std::string side = text(*rule, "side");
    // SSHORT is a sell to TWS as well.
    const std::string sold = action == "BUY" ? "BUY" : "SELL";
    // A rule without a side stops both directions. With side "SELL" it stops SELL and SSHORT but
    // lets BUY through to the quantity check.
    if (side.empty() || side == sold) {
      return text(*rule, "reason", "Rejected by the order rules");
    }
  }
  // The limit itself is allowed: with a maximum of 1000, an order for 1000 passes and one for 1001
  // is refused. A maximum that is not a JSON number is ignored.
  if (auto max = rules.find("max_quantity"); max != rules.end() && max->is_number() &&
                                             number(order, "totalQuantity") > max->get<double>()) {
    return "Order quantity exceeds the maximum of " + text(rules, "max_quantity");
  }
  return std::nullopt;
}

// The price an order would trade against: a buyer pays the ask, any other action receives the bid.
// A quote that is missing or not a JSON number gives nullopt, which place_order takes as nothing
// to fill against.
std::optional<double> Answers::opposite_side(const std::string& symbol,
                                             const std::string& action) const {
  const json md = scenario_.value("market_data", json::object()).value(symbol, json::object());
  const char* side = action == "BUY" ? "ask" : "bid";
  if (auto it = md.find(side); it != md.end() && it->is_number()) {
    return it->get<double>();
  }
  return std::nullopt;
}

// The figures TWS would compute, in round numbers: initial margin 25 % and
// maintenance margin 20 % of the order's value, commission 0.005 a share
// with a minimum of 1.00 USD; "before" from the account summary. A scenario
// "what_if" object replaces any of them.
void Answers::what_if(const json& order, Answer& out) const {
  const std::string symbol = text(order, "symbol");
  const std::string action = text(order, "action");
  const double quantity = number(order, "totalQuantity");
  // The limit price is used first, and the auxiliary price when the limit is missing or does not
  // parse. A result of zero falls through to the opposite quote, then to the last price. With none
  // of these the value is 0 and so are the margin changes.
  double at = number(order, "lmtPrice", number(order, "auxPrice", 0.0));
  if (at == 0.0) {
    at = opposite_side(symbol, action)
             .value_or(number(
                 scenario_.value("market_data", json::object()).value(symbol, json::object()),
                 "last"));
  }
  const double value = quantity * at;
  const std::string account = text(order, "account");
  // The first summary row for this account and tag counts; a missing row gives 0, so the "after"
  // figures then equal the change alone.
  auto summary = [&](const char* tag) {
    for (const auto& row : scenario_.value("account_summary", json::array())) {
      if (text(row, "account") == account && text(row, "tag") == tag) {
        return number(row, "value");
      }
    }
    return 0.0;
  };
  // For 100 shares the rate gives 0.50, so the minimum of 1.00 applies; for 1000 shares it gives
  // 5.00.
  const double commission = std::max(1.0, 0.005 * quantity);
  // For 200 shares at 50 the value is 10000: initial margin changes by 2500, maintenance margin by
  // 2000, and equity by -1.00 for the commission.
  json figures = {{"initMarginBefore", summary("InitMarginReq")},
                  {"maintMarginBefore", summary("MaintMarginReq")},
                  {"equityWithLoanBefore", summary("EquityWithLoanValue")},
                  {"initMarginChange", 0.25 * value},
                  {"maintMarginChange", 0.20 * value},
                  {"equityWithLoanChange", -commission},
                  {"commission", commission},
                  {"minCommission", commission},
                  {"maxCommission", commission},
                  {"commissionCurrency", "USD"},
                  {"warningText", ""}};
  // Worked out before the scenario's overrides, which replace single figures and recompute
  // nothing. A scenario that sets a "before" or a "change" must also give the matching "after" if
  // the three are to add up.
  figures["initMarginAfter"] = figures["initMarginBefore"].get<double>() + 0.25 * value;
  figures["maintMarginAfter"] = figures["maintMarginBefore"].get<double>() + 0.20 * value;
  figures["equityWithLoanAfter"] = figures["equityWithLoanBefore"].get<double>() - commission;
  if (auto given = scenario_.find("what_if"); given != scenario_.end() && given->is_object()) {
    for (const auto& [key, v] : given->items()) {
      figures[key] = v;
    }
  }
  // The status is set on a copy, so the caller's order is left as it was.
  json answer = order;
  answer["status"] = "PreSubmitted";
  out.frames.push_back(open_order_fields(answer, &figures));
}

// Fills the whole order at one price. The caller must hold mutex_, because positions_ and fills_
// change here. The order is updated in place, so the caller can send and store its Filled state
// afterwards; this method itself sends just the execution.
void Answers::fill_locked(json& order, double at, Answer& out) {
  const std::string quantity = text(order, "totalQuantity", "0");
  const double shares = number(order, "totalQuantity");
  const std::string action = text(order, "action");
  const std::string account = text(order, "account");
  const std::string symbol = text(order, "symbol");
  order["status"] = "Filled";
  order["orderStatus"] = {{"status", "Filled"},
                          {"filled", quantity},
                          {"remaining", "0"},
                          {"avgFillPrice", at},
                          {"lastFillPrice", at}};

  // Positions are signed, long above zero and short below, so anything other than BUY counts as
  // negative shares.
  const double signed_shares = action == "BUY" ? shares : -shares;
  auto held = std::find_if(positions_.begin(), positions_.end(), [&](const json& p) {
    return text(p, "account") == account && text(p, "symbol") == symbol;
  });
  if (held == positions_.end()) {
    // A new holding starts as a zero row, so the arithmetic below serves first trades and later
    // ones alike. The zero also selects the branch that takes the fill price as cost.
    positions_.push_back({{"account", account},
                          {"conId", number(order, "conId")},
                          {"symbol", symbol},
                          {"exchange", "NASDAQ"},
                          {"currency", "USD"},
                          {"localSymbol", symbol},
                          {"tradingClass", "NMS"},
                          {"position", 0.0},
                          {"avgCost", 0.0}});
    held = std::prev(positions_.end());
  }
  const double before = number(*held, "position");
  const double after = before + signed_shares;
  double cost = number(*held, "avgCost");
  // Buying 100 at 12 on top of 100 at 10 gives (1000 + 1200) / 200 = 11. Selling 150 from a long
  // 100 leaves -50, which takes the fill price as its cost. A return to exactly zero is tested
  // first, which keeps the division below from dividing by zero; the row stays, with cost 0.
  if (after == 0.0) {
    cost = 0.0;
  } else if ((before >= 0) != (after >= 0) || before == 0.0) {
    cost = at;  // opened, or turned from long to short (or back)
  } else if ((before > 0) == (signed_shares > 0)) {
    cost = (before * cost + signed_shares * at) / after;  // added to
  }                                                       // reduced: the average cost stays
  (*held)["position"] = after;
  (*held)["avgCost"] = cost;

  // One fill completes an order, so the suffix is fixed at ".1": order 7 gives "sim.7.1".
  json fill = {{"execId", "sim." + text(order, "orderId") + ".1"},
               {"orderId", order["orderId"]},
               {"permId", order["permId"]},
               {"clientId", order["clientId"]},
               {"conId", order["conId"]},
               {"symbol", symbol},
               {"account", account},
               {"time", now_ms()},
               {"side", action == "BUY" ? "BOT" : "SLD"},
               {"shares", quantity},
               {"price", at},
               {"commission", std::max(1.0, 0.005 * shares)}};
  fills_.push_back(fill);
  // The same record is stored and sent. Request id -1 marks an execution that the client did not
  // ask for.
  out.frames.push_back(execution_fields("-1", fill, scenario_.value("time_zone", "US/Eastern")));
}

// Takes one order through its checks in a fixed order: field count, id bookkeeping, rejection
// rules, what-if, then fill or rest. The rules come before the what-if branch, so a what-if order
// can be refused as well.
void Answers::place_order(const Peer& peer, const Fields& f, Answer& out) {
  auto at = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
  int order_id = to_int(at(1));
  // The fields below are read by fixed position, so a request of any other length is refused
  // before its values are used. It does not use up the order id either.
  if (f.size() != 115) {
    out.frames.push_back(error_notice(
        at(1), "320", "Error reading request. Unexpected field count " + std::to_string(f.size())));
    return;
  }
  // Quantity and prices stay as the client's text, so they are echoed back unchanged; number()
  // parses them where arithmetic needs them. The permanent id is the order id plus 1000000, added
  // in 64 bits so a large id cannot overflow: order 7 gets 1000007.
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
  const bool what_if_order = at(85) == "1";
  const std::string id = at(1);
  // TWS takes each id once, what-if orders' included.
  {
    std::lock_guard lock(mutex_);
    // The largest id has no successor; the client refuses to go past it.
    if (order_id < std::numeric_limits<int>::max())
      next_order_id_ = std::max(next_order_id_, order_id + 1);
  }
  if (auto reason = rejection(o)) {
    out.frames.push_back(error_notice(id, "201", "Order rejected - reason:" + *reason));
    if (what_if_order) {
      return;  // nothing was placed, so nothing goes inactive
    }
    // A rejected order is still kept, unlisted, so a later cancel is told that it is Inactive
    // rather than that it was not found.
    o["status"] = "Inactive";
    o["orderStatus"] = {
        {"status", "Inactive"}, {"filled", "0"}, {"remaining", at(17)}, {"avgFillPrice", "0"}};
    {
      std::lock_guard lock(mutex_);
      placed_[order_id] = PlacedOrder{o, false};
    }
    out.frames.push_back(open_order_fields(o));
    out.frames.push_back(order_status_fields(o, o["orderStatus"]));
    return;
  }
  if (what_if_order) {
    what_if(o, out);  // never kept, never filled
    return;
  }

  // Market orders fill against the quote; limit orders when they cross it;
  // stop orders wait for a trigger that never comes (TWS holds them as
  // PreSubmitted).
  const std::string type = at(18);
  const auto opposite = opposite_side(at(3), at(16));
  // Stays empty when the order is to rest: a market order without a quote, a limit that does not
  // cross, or any other order type.
  std::optional<double> fill_at;
  if (type == "MKT") {
    fill_at = opposite;
  } else if (type == "LMT" && opposite) {
    const double limit = number(o, "lmtPrice");
    // With an ask of 100.10, a BUY limit of 100.20 crosses and fills at 100.10, the quote, not at
    // its own limit. An equal price counts as crossing.
    const bool crosses = at(16) == "BUY" ? limit >= *opposite : limit <= *opposite;
    if (crosses) {
      fill_at = opposite;
    }
  }
  const std::string resting = type == "STP" || type == "STP LMT" ? "PreSubmitted" : "Submitted";
  o["status"] = resting;
  // The frames below need this working state, also for an order about to fill; fill_locked then
  // overwrites it with the Filled one.
  o["orderStatus"] = {
      {"status", resting}, {"filled", "0"}, {"remaining", at(17)}, {"avgFillPrice", "0"}};
  // As TWS reports a fill: the working order first, then the execution,
  // the Filled status with its prices, and the order in its final state.
  out.frames.push_back(open_order_fields(o));
  out.frames.push_back(order_status_fields(o, o["orderStatus"]));
  // Held to the end of the method, so the position, the fill and the stored order change together
  // for anyone who takes the lock. fill_locked relies on it and does not lock for itself.
  std::lock_guard lock(mutex_);
  if (fill_at) {
    fill_locked(o, *fill_at, out);
    out.frames.push_back(order_status_fields(o, o["orderStatus"]));
    out.frames.push_back(open_order_fields(o));
  }
  // Stored after the fill, so the kept copy has the final status that cancel_order checks. A
  // reused id replaces the earlier entry.
  placed_[order_id] = PlacedOrder{o, true};
}

// Looks among the orders placed during the run first, then in the scenario's. Under the lock it
// either notes why the order cannot be cancelled or marks it and takes a copy; the frames are
// built from those after the lock is released.
void Answers::cancel_order(const Fields& f, Answer& out) {
  std::string id_text = f.size() > 2 ? f[2] : "0";
  int order_id = to_int(id_text);
  std::optional<json> order;
  std::string final_status;
  {
    std::lock_guard lock(mutex_);
    auto it = placed_.find(order_id);
    if (it != placed_.end()) {
      const std::string status = text(it->second.order, "status");
      if (status == "Filled" || status == "Inactive") {
        final_status = status;
      } else if (!it->second.listed) {
        final_status = "Cancelled";
      } else {
        // The entry is unlisted, not erased, so a second cancel gets 10148 with its state instead
        // of 10147, not found.
        it->second.listed = false;
        it->second.order["status"] = "Cancelled";
        order = it->second.order;
      }
    }
  }
  if (!final_status.empty()) {
    out.frames.push_back(error_notice(id_text, "10148",
                                      "OrderId " + id_text +
                                          " that needs to be cancelled cannot be cancelled, "
                                          "state: " +
                                          final_status + "."));
    return;
  }
  // Reached with no order when the id was not placed during the run; an order just cancelled above
  // skips this search.
  if (!order) {
    for (const auto& o : scenario_.value("open_orders", json::array())) {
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
  // An order placed during the run fills completely or not at all, so one that can still be
  // cancelled has its full quantity remaining.
  json status = {{"status", "Cancelled"},
                 {"filled", "0"},
                 {"remaining", text(*order, "totalQuantity", "0")},
                 {"avgFillPrice", "0"}};
  // The Cancelled status goes first and notice 202 confirms it; both carry the order's id.
  out.frames.push_back(order_status_fields(*order, status));
  out.frames.push_back(error_notice(id_text, "202", "Order Canceled - reason:"));
}

}  // namespace corvane::sim::tws
