// The order engine: validation, the pre-check, placing (market orders and
// limits that cross the book fill at the scenario's prices, other limits and
// stops rest WORKING; rejections by the order rules), cancelling and closing.
#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "sim/framing.h"
#include "sim/platform.h"
#include "sim/platform/context.h"
#include "sim/platform/record_fields.h"
#include "core/util/ascii.h"

namespace corvane::sim {

using nlohmann::json;

namespace {
// Validates order requests and keeps the accounts' orders and positions in step with them. Both
// precheck_order and place_order start from read_payload, which yields this struct or an error
// text they answer with status 400. new_order builds a WORKING record without storing it; fill
// rewrites that record and the account's positions, and the caller then appends the order, so the
// stored copy already shows its outcome. Pushes are built last, after the account has changed.
// Cancelling edits a stored order in place, while closing a position builds and fills an opposite
// market order.
struct OrderPayload {
  std::string account;
  std::string symbol;
  std::string side;
  std::string type;
  std::string tif;
  std::string position_effect;
  std::string request_id;
  double quantity = 0;  // signed
  std::optional<double> limit;
  std::optional<double> stop;
};

// The first failed check decides the error text. Parsing runs with exceptions off, so broken JSON
// gives a discarded value that fails is_object just as an array or a number would.
std::variant<OrderPayload, std::string> read_payload(const std::string& text) {
  json p = json::parse(text, nullptr, false);
  if (!p.is_object())
    return std::string("Malformed order request");
  OrderPayload o;
  o.account = str(p, "accountId");
  o.side = str(p, "orderSide");
  o.type = str(p, "orderType");
  o.tif = str(p, "timeInForce", "DAY");
  o.request_id = str(p, "requestId");
  // The order of these tests matters: legs[0] may be read only once legs is known to be an array
  // of one element.
  if (!p.contains("legs") || !p["legs"].is_array() || p["legs"].size() != 1 ||
      !p["legs"][0].is_object()) {
    return std::string("An order needs exactly one leg");
  }
  o.symbol = str(p["legs"][0], "symbol");
  o.position_effect = str(p["legs"][0], "positionEffect", "OPENING");
  if (o.symbol.empty())
    return std::string("The leg has no symbol");
  if (o.side != "BUY" && o.side != "SELL")
    return fmt::format("Unknown order side '{}'", o.side);
  if (o.type.empty())
    return std::string("Missing orderType");
  if (!p.contains("quantity") || !p["quantity"].is_number() || p["quantity"].get<double>() == 0) {
    return std::string("Quantity must be a non-zero number");
  }
  o.quantity = p["quantity"].get<double>();
  // A SELL of -100 passes since both sides are true; a SELL of 100 or a BUY of -5 makes them
  // differ and is refused.
  if ((o.side == "SELL") != (o.quantity < 0)) {
    return std::string("Quantity sign does not match the order side");
  }
  // A price that is not a number counts as absent, which is an error only for the order types that
  // need it below.
  if (p.contains("limitPrice") && p["limitPrice"].is_number())
    o.limit = p["limitPrice"].get<double>();
  if (p.contains("stopPrice") && p["stopPrice"].is_number())
    o.stop = p["stopPrice"].get<double>();
  // place_order dereferences the limit of a LIMIT order without testing it and relies on this
  // check.
  if ((o.type == "LIMIT" || o.type == "STOP_LIMIT") && !o.limit) {
    return fmt::format("A {} order needs a limit price", o.type);
  }
  if ((o.type == "STOP_MARKET" || o.type == "STOP_LIMIT") && !o.stop) {
    return fmt::format("A {} order needs a stop price", o.type);
  }
  return o;
}
}  // namespace

// Only an estimate: no order id is used up, nothing is stored and nothing is pushed.
HttpReply Platform::precheck_order(Ctx& ctx) {
  auto parsed = read_payload(ctx.req.body);
  if (auto* err = std::get_if<std::string>(&parsed)) {
    return error_reply(400, "VALIDATION_ERROR", *err);
  }
  const auto& o = std::get<OrderPayload>(parsed);
  const AccountSpec* acct = account(o.account);
  if (!acct)
    return error_reply(400, "ACCOUNT_NOT_FOUND", "Unknown account");
  const double price = o.limit.value_or(market_price(o.symbol, o.side == "BUY"));
  // The effect is negative for buys and sells alike. A quantity of 100 at 12.5 gives -1250, so
  // buying power of 10000 becomes 8750.
  const double effect = -std::fabs(o.quantity) * price;
  // Works on a copy, so the potentialDayTrader flag set below never reaches the account.
  json metrics = acct->metrics;
  const double bp = num(metrics, "stockBuyingPower");
  metrics["potentialDayTrader"] = false;
  return json_reply(
      200, json{{"estimatedBPEffect", effect}, {"resultingBP", bp + effect}, {"metrics", metrics}});
}

// No value means there is no such side in the quote, which is different from a price of 0:
// place_order lets a limit order rest in that case.
std::optional<double> Platform::opposite_quote(const std::string& symbol, bool buy) const {
  auto md = s_.market_data.find(symbol);
  if (md == s_.market_data.end())
    return std::nullopt;
  const json quote = md->second.quote.value_or(json::object());
  const char* side = buy ? "ask" : "bid";
  if (!quote.contains(side))
    return std::nullopt;
  return num(quote, side);
}

double Platform::market_price(const std::string& symbol, bool buy) const {
  // Tests whether a quote is present, not its value, so a quoted 0 is returned without trying the
  // fallbacks.
  if (auto quoted = opposite_quote(symbol, buy))
    return *quoted;
  auto md = s_.market_data.find(symbol);
  if (md == s_.market_data.end())
    return 0.0;
  const json quote = md->second.quote.value_or(json::object());
  if (quote.contains("markPrice"))
    return num(quote, "markPrice");
  const json trade = md->second.trade.value_or(json::object());
  if (trade.contains("last"))
    return num(trade, "last");
  return 0.0;
}

// Takes the next id and uses it as orderId, orderChainId and, as text, orderCode. The caller has
// to append the result to the account, and cancel_order later finds it by the chain id.
json Platform::new_order(const std::string& account_id, const std::string& symbol,
                         const std::string& type, double signed_quantity,
                         std::optional<double> limit, std::optional<double> stop,
                         const std::string& tif, const std::string& position_effect,
                         const std::string& client_order_id) {
  const auto id = next_order_id_++;
  const auto now = now_epoch_ms();
  // The quantity keeps its sign but the remaining amount does not: a sale of 50 has quantity -50
  // and remainingQuantity 50.
  json leg{{"instrument", symbol},
           {"positionEffect", position_effect},
           {"price", limit ? json(*limit) : json(nullptr)},
           {"legRatio", 1},
           {"quantity", quantity_json(signed_quantity)},
           {"filledQuantity", 0},
           {"remainingQuantity", quantity_json(std::fabs(signed_quantity))},
           {"averagePrice", nullptr}};
  json order{{"account", account_id},
             {"orderId", id},
             {"orderCode", fmt::format("{}", id)},
             {"version", 1},
             {"clientOrderId", client_order_id},
             {"actionCode", "NEW"},
             {"legCount", 1},
             {"type", type},
             {"instrument", symbol},
             {"status", "WORKING"},
             {"finalStatus", false},
             {"legs", json::array({leg})},
             {"orderChainId", id},
             {"quantity", quantity_json(signed_quantity)},
             {"limitPrice", limit ? json(*limit) : json(nullptr)},
             {"averagePrice", nullptr},
             {"filledQuantity", 0},
             {"remainingQuantity", quantity_json(std::fabs(signed_quantity))},
             {"timeInForce", tif},
             {"createdTime", now},
             {"modifiedTime", now}};
  // An order without a stop has no stopPrice key at all, whereas a missing limit is written as
  // null.
  if (stop)
    order["stopPrice"] = *stop;
  if (const json* inst = instrument(symbol)) {
    order["instruments"] = json{{symbol, {{"id", inst->value("id", json())}}}};
  }
  return order;
}

// Fills the whole quantity at one price; there are no partial fills. The order must come from
// new_order or have the same fields, and its status is not checked here.
void Platform::fill(json& order, AccountSpec& acct, double price) {
  const double q = order["quantity"].get<double>();
  const auto now = now_epoch_ms();
  order["status"] = "FILLED";
  order["finalStatus"] = true;
  order["actionCode"] = "FILL";
  // A new order has version 1, so a filled one shows 2.
  order["version"] = integer(order, "version", 1) + 1;
  order["averagePrice"] = price;
  order["filledQuantity"] = quantity_json(std::fabs(q));
  order["remainingQuantity"] = 0;
  order["lastFillTime"] = now;
  order["modifiedTime"] = now;
  for (auto& leg : order["legs"]) {
    leg["filledQuantity"] = quantity_json(std::fabs(q));
    leg["remainingQuantity"] = 0;
    leg["averagePrice"] = price;
  }

  const std::string symbol = order["instrument"].get<std::string>();
  auto& positions = acct.positions;
  // Positions opened below carry a symbol; the second test also matches a record whose
  // positionCode is the symbol itself.
  auto pos = std::find_if(positions.begin(), positions.end(), [&](const json& p) {
    return str(p, "symbol") == symbol ||
           (p.contains("positionKey") && str(p["positionKey"], "positionCode") == symbol);
  });
  if (pos == positions.end()) {
    const json* inst = instrument(symbol);
    // The position code comes from the order id counter, so the two never share a number: the
    // first order of a process takes 7340001 and a position it opens takes 7340002. Quantity and
    // cost are signed, so selling 10 at 20 opens with cost -200 and cost basis 20.
    positions.push_back(json{{"uid", random_uuid()},
                             {"accountId", acct.id},
                             {"positionKey",
                              {{"instrumentId", inst ? inst->value("id", json()) : json()},
                               {"positionCode", fmt::format("{}", next_order_id_++)}}},
                             {"quantity", q},
                             {"cost", q * price},
                             {"costBasis", price},
                             {"openCost", q * price},
                             {"marginRate", 0.25},
                             {"time", now},
                             {"modifiedTime", now},
                             {"userLogin", s_.username},
                             {"takeProfit", nullptr},
                             {"stopLoss", nullptr},
                             {"symbol", symbol}});
    return;
  }
  const double old_q = num(*pos, "quantity");
  const double new_q = old_q + q;
  // Sums of doubles can miss zero by a tiny residue, hence the tolerance. Returning here also
  // keeps new_q from being a zero divisor below, and pos is invalid after the erase.
  if (std::fabs(new_q) < 1e-9) {
    positions.erase(pos);
    return;
  }
  double cost = num(*pos, "cost");
  // Adding to a position averages its price: 100 held at cost 1000 plus 100 bought at 12 gives
  // cost 2200 and a cost basis of 11.
  if ((old_q >= 0) == (q >= 0)) {
    cost += q * price;
  } else {
    // Reducing a position leaves its cost basis alone whatever the fill price: selling 50 of 200
    // held at basis 11 gives cost 1650 for 150, still 11 each.
    cost = num(*pos, "costBasis") * new_q;
  }
  (*pos)["quantity"] = new_q;
  (*pos)["cost"] = cost;
  (*pos)["costBasis"] = cost / new_q;
  (*pos)["modifiedTime"] = now;
}

// The frames are built at once and only their sending is delayed, so they show the account as it
// is at this call. Call it after the changes, with positions set when a fill has touched them.
void Platform::push_orders_and_positions(const std::shared_ptr<Session>& session,
                                         const std::string& account_id, bool positions) {
  std::vector<std::string> frames{frame_message(message("ORDERS", account_id))};
  if (positions) {
    frames.push_back(frame_message(message("POSITIONS", account_id)));
    frames.push_back(frame_message(message("ACCOUNT_METRICS", account_id)));
  }
  push(session, std::move(frames), std::chrono::milliseconds(s_.push.order_delay_ms));
}

// Status 400 is for bad payloads, unknown accounts and unknown symbols, all caught before an id is
// taken. An order refused by the order rules is still stored and answered with 200; the client
// learns of the rejection from the pushes.
HttpReply Platform::place_order(Ctx& ctx) {
  auto parsed = read_payload(ctx.req.body);
  if (auto* err = std::get_if<std::string>(&parsed)) {
    return error_reply(400, "VALIDATION_ERROR", *err);
  }
  const auto& o = std::get<OrderPayload>(parsed);
  AccountSpec* acct = account(o.account);
  if (!acct)
    return error_reply(400, "ACCOUNT_NOT_FOUND", "Unknown account");
  if (!instrument(o.symbol)) {
    return error_reply(400, "INSTRUMENT_NOT_FOUND", fmt::format("Unknown symbol {}", o.symbol));
  }
  // The symbol is stored in upper case, and the price and position lookups below read it back from
  // the order, so a request for "aapl" works on AAPL.
  json order = new_order(o.account, ascii_upper(o.symbol), o.type, o.quantity, o.limit, o.stop, o.tif,
                         o.position_effect, o.request_id);
  const auto& rules = s_.order_rules;
  std::optional<std::string> reason;
  // A reject rule without a side applies to both sides. One for SELL does not stop a BUY, which
  // then goes on to the quantity limit; when both would refuse, the symbol's rule gives the
  // reason.
  if (auto rule = rules.reject.find(ascii_upper(o.symbol));
      rule != rules.reject.end() && rule->second.side.value_or(o.side) == o.side) {
    reason = rule->second.reason;
  } else if (rules.max_quantity && std::fabs(o.quantity) > *rules.max_quantity) {
    reason = fmt::format("Order quantity exceeds the maximum of {}", *rules.max_quantity);
  }
  bool filled = false;
  if (reason) {
    order["status"] = "REJECTED";
    order["finalStatus"] = true;
    order["actionCode"] = "REJECT";
  } else if (o.type == "MARKET") {
    fill(order, *acct, market_price(order["instrument"].get<std::string>(), o.side == "BUY"));
    filled = true;
  } else if (o.type == "LIMIT") {
    // A limit that crosses the book fills at once at the book's price; any
    // other rests WORKING until cancelled, as stop orders do.
    const bool buy = o.side == "BUY";
    const auto book = opposite_quote(order["instrument"].get<std::string>(), buy);
    // With an ask of 10.05, a buy limit of 10.10 fills at 10.05, not at its own price; a limit
    // equal to the quote fills too. Without a quote the order rests.
    if (book && (buy ? *o.limit >= *book : *o.limit <= *book)) {
      fill(order, *acct, *book);
      filled = true;
    }
  }
  // Rejected and resting orders are kept as well, so the account lists them and cancel_order can
  // find them.
  acct->orders.push_back(order);
  push_orders_and_positions(ctx.session, o.account, filled);
  if (reason) {
    json msg = json::array({json{{"messageCategory", "TRADE_LOG"},
                                 {"messageType", "ORDER_STATUS"},
                                 {"timeStamp", now_epoch_ms()},
                                 {"parameters",
                                  {{"orderStatus", "REJECTED"},
                                   {"rejectReason", *reason},
                                   {"symbol", order["instrument"]},
                                   {"orderKey", order["orderCode"]},
                                   {"orderCode", order["orderCode"]}}}}});
    push(ctx.session, {frame_message(envelope("MESSAGE", o.account, msg))},
         std::chrono::milliseconds(s_.push.order_delay_ms));
  }
  return json_reply(200, json{{"orderId", order["orderId"]},
                              {"orderCode", order["orderCode"]},
                              {"requestId", o.request_id}});
}

HttpReply Platform::cancel_order(Ctx& ctx) {
  const auto account_id = param(ctx.query, "accountId").value_or("");
  const auto chain = param(ctx.query, "orderChainId").value_or("");
  AccountSpec* acct = account(account_id);
  if (!acct)
    return error_reply(400, "ACCOUNT_NOT_FOUND", "Unknown account");
  for (auto& order : acct->orders) {
    const auto c = member(order, "orderChainId");
    // Orders made here hold the chain id as a number, others may hold a string; dump() turns
    // 7340001 into the same text the query carries.
    if ((c.is_string() && c.get<std::string>() == chain) || (c.is_number() && c.dump() == chain)) {
      // Filled, rejected and already cancelled orders stop here with their record and version
      // untouched.
      if (flag(order, "finalStatus", false)) {
        return error_reply(400, "ORDER_FINAL",
                           fmt::format("Order {} is already {}", chain, str(order, "status")));
      }
      order["status"] = "CANCELLED";
      order["finalStatus"] = true;
      order["actionCode"] = "CANCEL";
      order["version"] = integer(order, "version", 1) + 1;
      order["remainingQuantity"] = 0;
      order["modifiedTime"] = now_epoch_ms();
      // A cancel moves no position, so just the orders are pushed.
      push_orders_and_positions(ctx.session, account_id, false);
      return json_reply(200, json{{"orderChainId", c}, {"status", "OK"}});
    }
  }
  return error_reply(404, "ORDER_NOT_FOUND", fmt::format("Order {} not found", chain));
}

// The closing order goes straight to new_order and fill, so the scenario's reject rules and
// maximum quantity do not apply to it.
HttpReply Platform::close_position(Ctx& ctx) {
  auto body = json_body(ctx.req);
  if (!body || !body->is_object() || !body->contains("positionKey") ||
      !(*body)["positionKey"].is_object()) {
    return error_reply(400, "BAD_REQUEST", "Expected a positionKey");
  }
  const auto& key = (*body)["positionKey"];
  // The account in the key is optional and defaults to the session's current one, so the route has
  // to supply a session.
  const auto account_id = str(key, "accountId", ctx.session->account);
  AccountSpec* acct = account(account_id);
  if (!acct)
    return error_reply(400, "ACCOUNT_NOT_FOUND", "Unknown account");
  const auto code = str(key, "positionCode");
  auto& positions = acct->positions;
  auto pos = std::find_if(positions.begin(), positions.end(), [&](const json& p) {
    return p.contains("positionKey") && str(p["positionKey"], "positionCode") == code;
  });
  if (pos == positions.end()) {
    return error_reply(404, "POSITION_NOT_FOUND", fmt::format("Position {} not found", code));
  }
  // Symbol and quantity are copied out before the fill, because fill can erase the record pos
  // refers to.
  std::string symbol = str(*pos, "symbol", str(key, "symbol"));
  // Negating the quantity closes either direction: a long 100 becomes a sale of 100 priced from
  // the bid, a short 40 a purchase of 40 priced from the ask, and fill then nets the position to
  // zero and removes it.
  const double q = -num(*pos, "quantity");
  json order = new_order(account_id, symbol, "MARKET", q, std::nullopt, std::nullopt, "DAY",
                         "CLOSING", str(*body, "requestId"));
  fill(order, *acct, market_price(symbol, q > 0));
  acct->orders.push_back(order);
  push_orders_and_positions(ctx.session, account_id, true);
  return json_reply(200, json{{"orderId", order["orderId"]}, {"status", "OK"}});
}

}  // namespace corvane::sim
