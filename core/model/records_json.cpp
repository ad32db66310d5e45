/*
 * Writes the trading records as JSON text, appending to a string the caller owns. JsonObjectWriter
 * handles braces, separators, indentation and escaping in an indented or a compact layout, and the
 * write_fields overloads choose the keys and their order for each record. The constructor writes
 * the opening brace and finish() the closing one, so whoever creates a writer must finish it
 * before appending anything else to the string. Nested objects get a writer of their own on the
 * same string, one level deeper.
 */
#include "core/model/records_json.h"

#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/util/float_text.h"

namespace corvane {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_unicode_escape(std::string& out, unsigned char c) {
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// JSON string escapes as serde writes them: the two mandatory escapes, the
// five short forms, \u00XX for the other control characters. DEL and the C1
// controls (U+0080..U+009F), which JSON lets through raw, are escaped too:
// the text stays the same to a JSON reader and stays inert on a terminal.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // Indexed rather than range-based, because a C1 control takes two bytes in UTF-8 and the loop
  // has to look ahead.
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          append_unicode_escape(out, c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          append_unicode_escape(out, static_cast<unsigned char>(text[++i]));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// The library writes DEL and C1 controls raw; in its output they can only sit
// inside strings (the rest is ASCII), and the output is valid UTF-8, so each
// C2 80..C2 9F pair is one C1 character.
std::string escape_raw_controls(const std::string& dumped) {
  std::string out;
  out.reserve(dumped.size());
  for (std::size_t i = 0; i < dumped.size(); ++i) {
    const auto c = static_cast<unsigned char>(dumped[i]);
    // Zero stands in after the last byte; it lies outside 80..9F, so a C2 at the end is never
    // taken for a pair.
    const auto next = i + 1 < dumped.size() ? static_cast<unsigned char>(dumped[i + 1]) : 0;
    if (c == 0x7F) {
      append_unicode_escape(out, c);
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      append_unicode_escape(out, next);
      ++i;
    } else {
      out += dumped[i];
    }
  }
  return out;
}

}  // namespace

// Holds a reference to the string, which must outlive the writer. The level is that of the
// object's own braces; members go one level deeper.
JsonObjectWriter::JsonObjectWriter(std::string& out, int level, JsonLayout layout)
    : out_(out), level_(level), layout_(layout) {
  out_ += '{';
}

// The nested writer is finished here, so the callback only adds members and must not call finish()
// itself.
void JsonObjectWriter::object(std::string_view key,
                              const std::function<void(JsonObjectWriter&)>& fill) {
  start(key);
  JsonObjectWriter nested(out_, level_ + 1, layout_);
  fill(nested);
  nested.finish();
}

void JsonObjectWriter::text(std::string_view key, const std::optional<std::string>& value) {
  if (value) {
    // The explicit view selects the overload below that takes a plain value; an absent value goes
    // to null() instead, which writes the key itself.
    text(key, std::string_view(*value));
  } else {
    null(key);
  }
}

// An empty string is written as "", not as null.
void JsonObjectWriter::text(std::string_view key, std::string_view value) {
  start(key);
  append_json_string(out_, value);
}

void JsonObjectWriter::integer(std::string_view key, const std::optional<std::int64_t>& value) {
  start(key);
  out_ += value ? std::to_string(*value) : "null";
}

void JsonObjectWriter::amount(std::string_view key, const std::optional<double>& value) {
  start(key);
  // NaN and infinity have no JSON notation, so they are written as null, the same as no value.
  out_ += (value && std::isfinite(*value)) ? json_number_text(*value) : "null";
}

void JsonObjectWriter::flag(std::string_view key, const std::optional<bool>& value) {
  start(key);
  out_ += value ? (*value ? "true" : "false") : "null";
}

void JsonObjectWriter::null(std::string_view key) {
  start(key);
  out_ += "null";
}

void JsonObjectWriter::raw(std::string_view key, const std::optional<RawJson>& value) {
  start(key);
  if (!value) {
    out_ += "null";
    return;
  }
  // The library indents from column 0; shift every following line to this
  // member's level. Invalid UTF-8 from the platform is replaced, not thrown.
  const bool compact = layout_ == JsonLayout::Compact;
  // An indent of -1 makes the library print on one line, 2 makes it print nested lines. The false
  // keeps non-ASCII text as UTF-8 instead of escaping it, which is why the raw controls have to be
  // escaped afterwards.
  const std::string text = escape_raw_controls(value->value().dump(
      compact ? -1 : 2, ' ', false, nlohmann::json::error_handler_t::replace));
  const std::string shift(static_cast<std::size_t>(level_ + 1) * 2, ' ');
  // Line breaks inside JSON strings are already escaped, so each raw line feed is layout and may
  // be followed by padding. With level_ 0, a line the library indents by 2 ends up at 4 and the
  // closing brace at 2, under its key. Compact text has no line feeds and passes through
  // unchanged.
  for (char c : text) {
    out_ += c;
    if (c == '\n')
      out_ += shift;
  }
}

void JsonObjectWriter::texts(std::string_view key,
                             const std::optional<std::vector<std::string>>& values) {
  start(key);
  if (!values) {
    out_ += "null";
    return;
  }
  open_array();
  for (const auto& v : *values) {
    next_element();
    append_json_string(out_, v);
  }
  // An empty list closes right after the opening bracket as "[]", while an absent one was written
  // as null above.
  close_array(values->empty());
}

void JsonObjectWriter::text_map(std::string_view key,
                                const std::optional<std::map<std::string, std::string>>& values) {
  start(key);
  if (!values) {
    out_ += "null";
    return;
  }
  // The map becomes an object of its own whose keys come out in ascending order, as std::map
  // iterates them. An empty map gives "{}".
  JsonObjectWriter nested(out_, level_ + 1, layout_);
  for (const auto& [k, v] : *values)
    nested.text(k, std::string_view(v));
  nested.finish();
}

// Closes the object in the column of its level. An object without members, or any in compact
// layout, gets no line break before the brace.
void JsonObjectWriter::finish() {
  if (any_ && layout_ == JsonLayout::Indented) {
    out_ += '\n';
    indent(level_);
  }
  out_ += '}';
}

// Every member passes through here before its value is written. It puts the separator in front of
// the key, so no trailing comma can arise, and any_ remembers whether one is due.
void JsonObjectWriter::start(std::string_view key) {
  if (layout_ == JsonLayout::Compact) {
    if (any_)
      out_ += ',';
    any_ = true;
    append_json_string(out_, key);
    out_ += ':';
    return;
  }
  out_ += any_ ? ",\n" : "\n";
  any_ = true;
  indent(level_ + 1);
  append_json_string(out_, key);
  out_ += ": ";
}

// There is one first_element_ flag per writer, so a writer can have only one array open at a time;
// an inner array needs a nested writer.
void JsonObjectWriter::open_array() {
  out_ += '[';
  first_element_ = true;
}

void JsonObjectWriter::next_element() {
  if (layout_ == JsonLayout::Compact) {
    if (!first_element_)
      out_ += ',';
    first_element_ = false;
    return;
  }
  out_ += first_element_ ? "\n" : ",\n";
  first_element_ = false;
  // Elements sit one level below the array's key, which is itself at level_ + 1. At level_ 0 the
  // key has 2 spaces, the elements 4 and the closing bracket 2 again.
  indent(level_ + 2);
}

void JsonObjectWriter::close_array(bool empty) {
  if (!empty && layout_ == JsonLayout::Indented) {
    out_ += '\n';
    indent(level_ + 1);
  }
  out_ += ']';
}

void JsonObjectWriter::indent(int level) { out_.append(static_cast<std::size_t>(level) * 2, ' '); }

// The write_fields overloads add members only. The braces belong to the caller, so one overload
// serves a record wherever it is nested.
void write_fields(JsonObjectWriter& w, const Account& a) {
  w.text("id", std::string_view(a.id));
  w.text("accountCode", a.accountCode);
  w.text("cashType", a.cashType);
  w.texts("tradeAssetTypes", a.tradeAssetTypes);
  w.text("currency", a.currency);
  w.flag("paperMoney", a.paperMoney);
}

void write_fields(JsonObjectWriter& w, const AccountMetrics& m) {
  w.amount("availableFunds", m.availableFunds);
  w.amount("openPl", m.openPl);
  w.amount("equity", m.equity);
  w.amount("initialMargin", m.initialMargin);
  w.amount("maintenanceMargin", m.maintenanceMargin);
  w.amount("netLiquidation", m.netLiquidation);
  w.amount("cashWithoutLoan", m.cashWithoutLoan);
  w.amount("stockBuyingPower", m.stockBuyingPower);
  w.amount("settledFunds", m.settledFunds);
  w.amount("dayClosedPl", m.dayClosedPl);
  w.amount("dayNetPl", m.dayNetPl);
  w.amount("dayOpenPl", m.dayOpenPl);
}

void write_fields(JsonObjectWriter& w, const PositionKey& k) {
  w.text("instrumentId", k.instrumentId);
  w.text("positionCode", k.positionCode);
}

void write_fields(JsonObjectWriter& w, const Position& p) {
  w.text("uid", p.uid);
  w.text("accountId", p.accountId);
  // The key is a record of its own, written through its write_fields overload rather than
  // flattened into the position.
  w.record("positionKey", p.positionKey);
  w.amount("quantity", p.quantity);
  w.amount("cost", p.cost);
  w.amount("costBasis", p.costBasis);
  w.amount("openCost", p.openCost);
  w.amount("marginRate", p.marginRate);
  w.integer("time", p.time);
  w.integer("modifiedTime", p.modifiedTime);
  w.text("userLogin", p.userLogin);
  w.raw("takeProfit", p.takeProfit);
  w.raw("stopLoss", p.stopLoss);
  w.text("symbol", p.symbol);
}

void write_fields(JsonObjectWriter& w, const OrderLeg& leg) {
  w.text("instrument", leg.instrument);
  w.text("positionEffect", leg.positionEffect);
  w.amount("price", leg.price);
  w.amount("legRatio", leg.legRatio);
  w.amount("quantity", leg.quantity);
  w.amount("filledQuantity", leg.filledQuantity);
  w.amount("remainingQuantity", leg.remainingQuantity);
  w.amount("averagePrice", leg.averagePrice);
}

void write_fields(JsonObjectWriter& w, const Order& o) {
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
  w.records("legs", o.legs);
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
}

void write_fields(JsonObjectWriter& w, const Instrument& i) {
  // Widens to the type integer() takes and keeps an absent value absent, so it is written as null
  // and not as 0.
  auto small = [](const std::optional<std::int32_t>& v) -> std::optional<std::int64_t> {
    return v ? std::optional<std::int64_t>(*v) : std::nullopt;
  };
  w.text("id", i.id);
  w.text("symbol", i.symbol);
  w.text("description", i.description);
  w.text("type", i.type);
  w.text("subtype", i.subtype);
  w.text("currency", i.currency);
  w.integer("currencyPrecision", small(i.currencyPrecision));
  w.integer("precision", small(i.precision));
  w.amount("pipsSize", i.pipsSize);
  w.amount("quantityIncrement", i.quantityIncrement);
  w.integer("quantityPrecision", small(i.quantityPrecision));
  w.amount("priceIncrement", i.priceIncrement);
  w.amount("lotSize", i.lotSize);
  w.amount("multiplier", i.multiplier);
  w.flag("open", i.open);
  w.text("tradingHours", i.tradingHours);
  w.text_map("additionalFields", i.additionalFields);
}

void write_fields(JsonObjectWriter& w, const ShortLocateRequest& r) {
  // The expiry time marks a request as quoted. Before that, the quantity and cost fields hold only
  // their zero defaults, and writing them as null keeps a reader from taking 0 for a real offer.
  // The requested quantity is known from the start and is written regardless.
  const bool quoted = r.expiresAt.has_value();
  w.text("id", std::string_view(r.id));
  w.text("symbol", std::string_view(r.symbol));
  w.text("destination", std::string_view(r.destination));
  w.text("createdTime", std::string_view(r.createdTime));
  w.text("expiresAt", r.expiresAt);
  w.integer("availableQuantity",
            quoted ? std::optional<std::int64_t>(r.availableQuantity) : std::nullopt);
  w.amount("ratePerShare", quoted ? std::optional<double>(r.ratePerShare) : std::nullopt);
  w.amount("totalCost", quoted ? std::optional<double>(r.totalCost) : std::nullopt);
  w.integer("requestedQuantity", r.requestedQuantity);
  w.text("status", to_string(r.status));
}

void write_fields(JsonObjectWriter& w, const SymbolSuggestion& s) {
  w.text("id", s.id);
  w.text("name", s.name);
  w.text("description", s.description);
  w.text("type", s.type);
  w.text("exchange", s.exchange);
  w.amount("tickSize", s.tickSize);
}

// The level shifts the nested lines and the closing brace but not the opening one: with indent 1
// the members get 4 spaces and the closing brace 2.
std::string write_order_json(const Order& order, int indent) {
  std::string out;
  out.reserve(1024);
  JsonObjectWriter w(out, indent);
  write_fields(w, order);
  w.finish();
  return out;
}

std::string write_orders_json(const std::vector<Order>& orders) {
  if (orders.empty())
    return "[]";
  std::string out = "[";
  bool first = true;
  for (const auto& order : orders) {
    // The literal two spaces match level 1 given to the writer below; changing one without the
    // other would misalign the braces.
    out += first ? "\n  " : ",\n  ";
    first = false;
    JsonObjectWriter w(out, 1);
    write_fields(w, order);
    w.finish();
  }
  out += "\n]";
  return out;
}

}  // namespace corvane
