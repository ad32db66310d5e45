/*
 * Converts parsed JSON into the trading records. Each `_from` reader opens a field view on one
 * JSON value, passes the record name for the failure text, and fills the record key by key,
 * throwing when a field can't be read. The `read_` functions run those readers inside
 * `json_read::guarded`, which turns a throw into a `Result`. Position, order, leg and key readers
 * are templates, so the nlohmann document and simdjson's share one list of fields and can't drift
 * apart; metrics and instruments are read from nlohmann only.
 */
#include "core/dxtrade/wire/records_wire.h"

#include <cmath>
#include <optional>

#include "core/dxtrade/wire/fast_fields.h"
#include "core/dxtrade/wire/json_fields.h"

namespace corvane::dxtrade::wire {

using json_read::FastValue;
using json_read::Fields;
using json_read::FieldsOf;
using nlohmann::json;

// A plain function rather than a template, and it throws: call it inside `guarded`, as
// `read_account_metrics` does, or from a reader that already runs there.
AccountMetrics account_metrics_from(const json& v) {
  Fields f(v, "AccountMetrics");
  AccountMetrics m;
  m.availableFunds = f.number("availableFunds");
  m.openPl = f.number("openPl");
  m.equity = f.number("equity");
  m.initialMargin = f.number("initialMargin");
  m.maintenanceMargin = f.number("maintenanceMargin");
  m.netLiquidation = f.number("netLiquidation");
  m.cashWithoutLoan = f.number("cashWithoutLoan");
  m.stockBuyingPower = f.number("stockBuyingPower");
  m.settledFunds = f.number("settledFunds");
  m.dayClosedPl = f.number("dayClosedPl");
  m.dayNetPl = f.number("dayNetPl");
  m.dayOpenPl = f.number("dayOpenPl");
  return m;
}

// Serves single instruments and lists alike: `read_instrument` calls it directly and
// `read_instruments` passes it on as the element reader, so a change here reaches both.
Instrument instrument_from(const json& v) {
  Fields f(v, "Instrument");
  Instrument i;
  i.id = f.identifier("id");
  i.symbol = f.text("symbol");
  i.description = f.text("description");
  i.type = f.text("type");
  i.subtype = f.text("subtype");
  i.currency = f.text("currency");
  i.currencyPrecision = f.small_integer("currencyPrecision");
  i.precision = f.small_integer("precision");
  i.pipsSize = f.number("pipsSize");
  i.quantityIncrement = f.number("quantityIncrement");
  i.quantityPrecision = f.small_integer("quantityPrecision");
  i.priceIncrement = f.number("priceIncrement");
  i.lotSize = f.number("lotSize");
  i.multiplier = f.number("multiplier");
  i.open = f.flag("open");
  i.tradingHours = f.text("tradingHours");
  i.additionalFields = f.text_map("additionalFields");
  return i;
}

namespace {

// The records the fast pushes carry are read by templates over the document,
// one reader for both.

template <typename Value>
PositionKey position_key_from(const Value& v) {
  // `FieldsOf<Value>` picks the field reader that fits the document type. Whatever is called on
  // `f` in these templates must therefore exist for both document types, or one of the two
  // instantiations stops compiling.
  FieldsOf<Value> f(v, "PositionKey");
  PositionKey k;
  k.instrumentId = f.identifier("instrumentId");
  k.positionCode = f.text("positionCode");
  return k;
}

namespace {

// Drops the sign and keeps absence: -2500 becomes 2500, while no value stays no value instead of
// turning into 0.
std::optional<double> magnitude(std::optional<double> amount) {
  if (amount)
    *amount = std::fabs(*amount);
  return amount;
}

}  // namespace

template <typename Value>
Position position_from(const Value& v) {
  FieldsOf<Value> f(v, "Position");
  Position p;
  p.uid = f.text("uid");
  p.accountId = f.text("accountId");
  // The `template` keyword is required because the type of `f` depends on `Value`; without it the
  // `<` would parse as a comparison. The key reader is instantiated for the same `Value`, since
  // the nested object belongs to the same document.
  p.positionKey = f.template nested<PositionKey>("positionKey", position_key_from<Value>);
  p.quantity = f.number("quantity");
  // The platform signs a short position's costs like its quantity; a cost is
  // an amount paid or received, and the quantity alone carries the side (as
  // the Interactive Brokers back end builds it).
  p.cost = magnitude(f.number("cost"));
  // Kept with the sign it arrives with, unlike `cost` and `openCost` around it.
  p.costBasis = f.number("costBasis");
  p.openCost = magnitude(f.number("openCost"));
  p.marginRate = f.number("marginRate");
  p.time = f.integer("time");
  p.modifiedTime = f.integer("modifiedTime");
  p.userLogin = f.text("userLogin");
  p.takeProfit = f.raw("takeProfit");
  p.stopLoss = f.raw("stopLoss");
  p.symbol = f.text("symbol");
  return p;
}

template <typename Value>
OrderLeg order_leg_from(const Value& v) {
  FieldsOf<Value> f(v, "OrderLeg");
  OrderLeg l;
  l.instrument = f.text("instrument");
  l.positionEffect = f.text("positionEffect");
  // Legs and orders read prices and quantities with `amount`, positions with `number`. These are
  // separate rules of the field reader, so keep the kind when copying a field from one record to
  // another.
  l.price = f.amount("price");
  l.legRatio = f.amount("legRatio");
  l.quantity = f.amount("quantity");
  l.filledQuantity = f.amount("filledQuantity");
  l.remainingQuantity = f.amount("remainingQuantity");
  l.averagePrice = f.amount("averagePrice");
  return l;
}

template <typename Value>
Order order_from(const Value& v) {
  FieldsOf<Value> f(v, "Order");
  Order o;
  o.account = f.text("account");
  o.orderId = f.identifier("orderId");
  o.orderCode = f.text("orderCode");
  o.version = f.integer("version");
  o.clientOrderId = f.text("clientOrderId");
  o.actionCode = f.text("actionCode");
  o.legCount = f.integer("legCount");
  o.type = f.text("type");
  o.instrument = f.text("instrument");
  o.status = f.text("status");
  o.finalStatus = f.flag("finalStatus");
  o.side = f.text("side");
  // `tif` here and `timeInForce` below are separate keys, and neither fills in for the other, so a
  // record may hold just one of them.
  o.tif = f.text("tif");
  // Legs are read in the order's own document type, and a leg that can't be read fails the order
  // with it.
  o.legs = f.template list<OrderLeg>("legs", order_leg_from<Value>);
  o.issueTime = f.text("issueTime");
  o.transactionTime = f.text("transactionTime");
  o.orderChainId = f.identifier("orderChainId");
  o.quantity = f.amount("quantity");
  o.limitPrice = f.amount("limitPrice");
  o.averagePrice = f.amount("averagePrice");
  o.filledQuantity = f.amount("filledQuantity");
  o.remainingQuantity = f.amount("remainingQuantity");
  o.rejectReason = f.text("rejectReason");
  o.timeInForce = f.text("timeInForce");
  o.instruments = f.raw("instruments");
  // These three times are integers, whereas `issueTime` and `transactionTime` above are text, so
  // the two groups can't be compared directly.
  o.createdTime = f.integer("createdTime");
  o.modifiedTime = f.integer("modifiedTime");
  o.lastFillTime = f.integer("lastFillTime");
  return o;
}

// A top-level list names no element type in its failure text.
template <typename Record, typename ReadOne>
Result<std::vector<Record>> read_list(const json& value, ReadOne read_one) {
  return json_read::guarded([&] { return json_read::list_of<Record>(value, "", read_one); });
}

}  // namespace

Result<AccountMetrics> read_account_metrics(const json& value) {
  return json_read::guarded([&] { return account_metrics_from(value); });
}
Result<PositionKey> read_position_key(const json& value) {
  return json_read::guarded([&] { return position_key_from<json>(value); });
}
Result<Position> read_position(const json& value) {
  return json_read::guarded([&] { return position_from<json>(value); });
}
Result<OrderLeg> read_order_leg(const json& value) {
  return json_read::guarded([&] { return order_leg_from<json>(value); });
}
Result<Order> read_order(const json& value) {
  return json_read::guarded([&] { return order_from<json>(value); });
}
Result<Instrument> read_instrument(const json& value) {
  return json_read::guarded([&] { return instrument_from(value); });
}

Result<std::vector<Position>> read_positions(const json& value) {
  // The `<json>` must be spelled out: `read_list` deduces its reader's type, and a bare template
  // name gives it nothing to deduce from. `instrument_from` below needs no argument because it is
  // an ordinary function.
  return read_list<Position>(value, position_from<json>);
}
Result<std::vector<Order>> read_orders(const json& value) {
  return read_list<Order>(value, order_from<json>);
}
Result<std::vector<Instrument>> read_instruments(const json& value) {
  return read_list<Instrument>(value, instrument_from);
}

// No `guarded` here: `Undecided` has to reach the caller as an exception, because it means the
// fast reading was uncertain, not that the JSON is wrong.
std::vector<Position> positions_from(const FastValue& value) {
  return json_read::FastFields::items_of<Position>(value, position_from<FastValue>);
}
std::vector<Order> orders_from(const FastValue& value) {
  return json_read::FastFields::items_of<Order>(value, order_from<FastValue>);
}

Result<std::map<std::string, std::string>> read_text_map(const json& value) {
  return json_read::guarded([&] { return json_read::text_map_of(value); });
}

}  // namespace corvane::dxtrade::wire
