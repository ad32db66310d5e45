/*
 * Writes orders as indented JSON text by appending straight to one output string, with no document
 * tree in between. Each JSON object gets its own ObjectWriter, which opens the brace when
 * constructed, adds members in call order and needs finish() to close it. Absent values are
 * written as null, so every order carries the same set of keys.
 */
#include "core/model/order_json.h"

#include <cmath>
#include <cstdint>

#include "core/model/float_text.h"

namespace corvane {

namespace {

// JSON string escapes as serde writes them: the two mandatory escapes, the
// five short forms, \u00XX for the other control characters.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    // Bytes from 0x80 up are negative where char is signed; without the cast they would pass the
    // "below 0x20" test and be escaped as control characters.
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
  // The opening brace is not indented here, because the caller has already placed it after a key
  // or an indent.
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
    // JSON has no notation for NaN or infinity, so they become null like an absent value.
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
    // An empty list stays distinct from an absent one: "[]" against null.
    if (legs->empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const auto& leg : *legs) {
      out_ += first ? "\n" : ",\n";
      first = false;
      // The key sits at level_ + 1, so the elements go one deeper. For an order at level 0 the key
      // has 2 spaces, each leg's braces 4 and the leg's members 6.
      indent(level_ + 2);
      write_leg(leg, level_ + 2);
    }
    out_ += '\n';
    indent(level_ + 1);
    out_ += ']';
  }

  // Must be called once, after the last member. With no members the result is "{}" on one line.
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
    // The comma goes before a member rather than after it, so the last one leaves no trailing
    // comma.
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

// The call order here is the key order in the text.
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
    // The two spaces match level 1 passed below, so each order's opening and closing braces line
    // up.
    out += first ? "\n  " : ",\n  ";
    first = false;
    append_order(out, order, 1);
  }
  out += "\n]";
  return out;
}

}  // namespace corvane
