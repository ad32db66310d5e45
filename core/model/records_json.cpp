#include "core/model/records_json.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/model/float_text.h"

namespace corvane {

namespace {

using nlohmann::json;

// Internal only: a field that breaks its rule. Caught at the public entry
// points and turned into a `Json` error there.
struct ReadFailure {
  std::string message;
};

// How a value shows in an error message, after serde's wording, so that the
// texts read the same whichever back end reports them.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", json_number_text(v.get<double>()));
    case json::value_t::string: return fmt::format("string {}", v.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

[[noreturn]] void fail_type(const json& v, std::string_view expected, std::string_view record,
                            std::string_view key) {
  throw ReadFailure{fmt::format("invalid type: {}, expected {} (field `{}` of {})", describe(v),
                                expected, key, record)};
}

[[noreturn]] void fail_value(const json& v, std::string_view expected, std::string_view record,
                             std::string_view key) {
  throw ReadFailure{fmt::format("invalid value: {}, expected {} (field `{}` of {})", describe(v),
                                expected, key, record)};
}

// The members of one record object, with the record's name for messages.
class Fields {
 public:
  Fields(const json& object, std::string_view record) : object_(object), record_(record) {
    if (!object.is_object()) {
      throw ReadFailure{
          fmt::format("invalid type: {}, expected struct {}", describe(object), record)};
    }
  }

  // The member, or null when it is missing or JSON null.
  const json* find(std::string_view key) const {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null())
      return nullptr;
    return &*it;
  }

  std::optional<std::string> text(std::string_view key) const {
    const json* v = find(key);
    if (!v)
      return std::nullopt;
    if (!v->is_string())
      fail_type(*v, "a string", record_, key);
    return v->get_ref<const std::string&>();
  }

  std::optional<std::string> identifier(std::string_view key) const {
    const json* v = find(key);
    if (!v)
      return std::nullopt;
    return identifier_text(*v);
  }

  std::optional<double> amount(std::string_view key) const {
    const json* v = find(key);
    if (!v || !v->is_number())
      return std::nullopt;
    return v->get<double>();
  }

  std::optional<double> number(std::string_view key) const {
    const json* v = find(key);
    if (!v)
      return std::nullopt;
    if (!v->is_number())
      fail_type(*v, "f64", record_, key);
    return v->get<double>();
  }

  std::optional<std::int64_t> integer(std::string_view key) const {
    const json* v = find(key);
    if (!v)
      return std::nullopt;
    if (v->is_number_integer() && !v->is_number_unsigned())
      return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
      auto u = v->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        fail_value(*v, "i64", record_, key);
      }
      return static_cast<std::int64_t>(u);
    }
    fail_type(*v, "i64", record_, key);
  }

  std::optional<std::int32_t> small_integer(std::string_view key) const {
    const json* v = find(key);
    if (!v)
      return std::nullopt;
    if (!v->is_number_integer())
      fail_type(*v, "i32", record_, key);
    bool in_range = false;
    if (v->is_number_unsigned()) {
      in_range = v->get<std::uint64_t>() <=
                 static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    } else {
      auto i = v->get<std::int64_t>();
      in_range = i >= std::numeric_limits<std::int32_t>::min() &&
                 i <= std::numeric_limits<std::int32_t>::max();
    }
    if (!in_range)
      fail_value(*v, "i32", record_, key);
    return static_cast<std::int32_t>(v->get<std::int64_t>());
  }

  std::optional<bool> flag(std::string_view key) const {
    const json* v = find(key);
    if (!v)
      return std::nullopt;
    if (!v->is_boolean())
      fail_type(*v, "a boolean", record_, key);
    return v->get<bool>();
  }

  std::optional<RawJson> raw(std::string_view key) const {
    const json* v = find(key);
    if (!v)
      return std::nullopt;
    return RawJson(*v);
  }

  std::optional<std::map<std::string, std::string>> text_map(std::string_view key) const {
    const json* v = find(key);
    if (!v)
      return std::nullopt;
    if (!v->is_object())
      fail_type(*v, "a map", record_, key);
    std::map<std::string, std::string> out;
    for (const auto& [k, item] : v->items()) {
      if (!item.is_string())
        fail_type(item, "a string", record_, key);
      out.emplace(k, item.get_ref<const std::string&>());
    }
    return out;
  }

  template <typename Record, typename ReadOne>
  std::optional<std::vector<Record>> list(std::string_view key, ReadOne read_one) const {
    const json* v = find(key);
    if (!v)
      return std::nullopt;
    if (!v->is_array())
      fail_type(*v, "a sequence", record_, key);
    std::vector<Record> out;
    out.reserve(v->size());
    for (const auto& item : *v)
      out.push_back(read_one(item));
    return out;
  }

  template <typename Record, typename ReadOne>
  std::optional<Record> nested(std::string_view key, ReadOne read_one) const {
    const json* v = find(key);
    if (!v)
      return std::nullopt;
    return read_one(*v);
  }

 private:
  const json& object_;
  std::string_view record_;
};

AccountMetrics metrics_from(const json& v) {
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

PositionKey position_key_from(const json& v) {
  Fields f(v, "PositionKey");
  PositionKey k;
  k.instrumentId = f.identifier("instrumentId");
  k.positionCode = f.text("positionCode");
  return k;
}

Position position_from(const json& v) {
  Fields f(v, "Position");
  Position p;
  p.uid = f.text("uid");
  p.accountId = f.text("accountId");
  p.positionKey = f.nested<PositionKey>("positionKey", position_key_from);
  p.quantity = f.number("quantity");
  p.cost = f.number("cost");
  p.costBasis = f.number("costBasis");
  p.openCost = f.number("openCost");
  p.marginRate = f.number("marginRate");
  p.time = f.integer("time");
  p.modifiedTime = f.integer("modifiedTime");
  p.userLogin = f.text("userLogin");
  p.takeProfit = f.raw("takeProfit");
  p.stopLoss = f.raw("stopLoss");
  p.symbol = f.text("symbol");
  return p;
}

OrderLeg order_leg_from(const json& v) {
  Fields f(v, "OrderLeg");
  OrderLeg l;
  l.instrument = f.text("instrument");
  l.positionEffect = f.text("positionEffect");
  l.price = f.amount("price");
  l.legRatio = f.amount("legRatio");
  l.quantity = f.amount("quantity");
  l.filledQuantity = f.amount("filledQuantity");
  l.remainingQuantity = f.amount("remainingQuantity");
  l.averagePrice = f.amount("averagePrice");
  return l;
}

Order order_from(const json& v) {
  Fields f(v, "Order");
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
  o.tif = f.text("tif");
  o.legs = f.list<OrderLeg>("legs", order_leg_from);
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
  o.createdTime = f.integer("createdTime");
  o.modifiedTime = f.integer("modifiedTime");
  o.lastFillTime = f.integer("lastFillTime");
  return o;
}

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

template <typename Fn>
auto guarded(Fn fn) -> Result<decltype(fn())> {
  try {
    return fn();
  } catch (const ReadFailure& failure) {
    return std::unexpected(BrokerError::json(failure.message));
  }
}

template <typename Record, typename ReadOne>
Result<std::vector<Record>> read_list(const json& value, ReadOne read_one) {
  return guarded([&] {
    if (!value.is_array()) {
      throw ReadFailure{fmt::format("invalid type: {}, expected a sequence", describe(value))};
    }
    std::vector<Record> out;
    out.reserve(value.size());
    for (const auto& item : value)
      out.push_back(read_one(item));
    return out;
  });
}

// JSON string escapes as serde writes them: the two mandatory escapes, the
// five short forms, \u00XX for the other control characters.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Writes one object's members, each on its own line, two spaces per level.
class ObjectWriter {
 public:
  ObjectWriter(std::string& out, int level) : out_(out), level_(level) { out_ += '{'; }

  void text(std::string_view key, const std::optional<std::string>& v) {
    start(key);
    if (v) {
      append_json_string(out_, *v);
    } else {
      out_ += "null";
    }
  }
  void integer(std::string_view key, const std::optional<std::int64_t>& v) {
    start(key);
    out_ += v ? std::to_string(*v) : "null";
  }
  void amount(std::string_view key, const std::optional<double>& v) {
    start(key);
    out_ += (v && std::isfinite(*v)) ? json_number_text(*v) : "null";
  }
  void flag(std::string_view key, const std::optional<bool>& v) {
    start(key);
    out_ += v ? (*v ? "true" : "false") : "null";
  }
  void legs(std::string_view key, const std::optional<std::vector<OrderLeg>>& legs) {
    start(key);
    if (!legs) {
      out_ += "null";
      return;
    }
    if (legs->empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const auto& leg : *legs) {
      out_ += first ? "\n" : ",\n";
      first = false;
      indent(level_ + 2);
      write_leg(leg, level_ + 2);
    }
    out_ += '\n';
    indent(level_ + 1);
    out_ += ']';
  }

  void finish() {
    if (any_) {
      out_ += '\n';
      indent(level_);
    }
    out_ += '}';
  }

  void write_leg(const OrderLeg& leg, int level) {
    ObjectWriter w(out_, level);
    w.text("instrument", leg.instrument);
    w.text("positionEffect", leg.positionEffect);
    w.amount("price", leg.price);
    w.amount("legRatio", leg.legRatio);
    w.amount("quantity", leg.quantity);
    w.amount("filledQuantity", leg.filledQuantity);
    w.amount("remainingQuantity", leg.remainingQuantity);
    w.amount("averagePrice", leg.averagePrice);
    w.finish();
  }

 private:
  void indent(int level) { out_.append(static_cast<std::size_t>(level) * 2, ' '); }
  void start(std::string_view key) {
    out_ += any_ ? ",\n" : "\n";
    any_ = true;
    indent(level_ + 1);
    append_json_string(out_, key);
    out_ += ": ";
  }

  std::string& out_;
  int level_;
  bool any_ = false;
};

void append_order(std::string& out, const Order& o, int level) {
  ObjectWriter w(out, level);
  w.text("account", o.account);
  w.text("orderId", o.orderId);
  w.text("orderCode", o.orderCode);
  w.integer("version", o.version);
  w.text("clientOrderId", o.clientOrderId);
  w.text("actionCode", o.actionCode);
  w.integer("legCount", o.legCount);
  w.text("type", o.type);
  w.text("instrument", o.instrument);
  w.text("status", o.status);
  w.flag("finalStatus", o.finalStatus);
  w.text("side", o.side);
  w.text("tif", o.tif);
  w.legs("legs", o.legs);
  w.text("issueTime", o.issueTime);
  w.text("transactionTime", o.transactionTime);
  w.text("orderChainId", o.orderChainId);
  w.amount("quantity", o.quantity);
  w.amount("limitPrice", o.limitPrice);
  w.amount("averagePrice", o.averagePrice);
  w.amount("filledQuantity", o.filledQuantity);
  w.amount("remainingQuantity", o.remainingQuantity);
  w.text("rejectReason", o.rejectReason);
  w.text("timeInForce", o.timeInForce);
  // instruments, createdTime, modifiedTime and lastFillTime are never written.
  w.finish();
}

}  // namespace

std::optional<std::string> identifier_text(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return std::nullopt;
    case json::value_t::string: return value.get_ref<const std::string&>();
    case json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case json::value_t::number_float: {
      double d = value.get<double>();
      return std::isfinite(d) ? json_number_text(d) : value.dump();
    }
    default: return value.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

Result<AccountMetrics> read_account_metrics(const json& value) {
  return guarded([&] { return metrics_from(value); });
}
Result<PositionKey> read_position_key(const json& value) {
  return guarded([&] { return position_key_from(value); });
}
Result<Position> read_position(const json& value) {
  return guarded([&] { return position_from(value); });
}
Result<OrderLeg> read_order_leg(const json& value) {
  return guarded([&] { return order_leg_from(value); });
}
Result<Order> read_order(const json& value) {
  return guarded([&] { return order_from(value); });
}
Result<Instrument> read_instrument(const json& value) {
  return guarded([&] { return instrument_from(value); });
}

Result<std::vector<Position>> read_positions(const json& value) {
  return read_list<Position>(value, position_from);
}
Result<std::vector<Order>> read_orders(const json& value) {
  return read_list<Order>(value, order_from);
}
Result<std::vector<Instrument>> read_instruments(const json& value) {
  return read_list<Instrument>(value, instrument_from);
}

Result<std::map<std::string, std::string>> read_text_map(const json& value) {
  return guarded([&] {
    if (!value.is_object()) {
      throw ReadFailure{fmt::format("invalid type: {}, expected a map", describe(value))};
    }
    std::map<std::string, std::string> out;
    for (const auto& [k, item] : value.items()) {
      if (!item.is_string()) {
        throw ReadFailure{
            fmt::format("invalid type: {}, expected a string (member `{}`)", describe(item), k)};
      }
      out.emplace(k, item.get_ref<const std::string&>());
    }
    return out;
  });
}

std::string write_order_json(const Order& order, int indent) {
  std::string out;
  out.reserve(1024);
  append_order(out, order, indent);
  return out;
}

std::string write_orders_json(const std::vector<Order>& orders) {
  if (orders.empty())
    return "[]";
  std::string out = "[";
  bool first = true;
  for (const auto& order : orders) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    append_order(out, order, 1);
  }
  out += "\n]";
  return out;
}

}  // namespace corvane
