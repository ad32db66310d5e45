#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/records.h"

// Writing records as indented JSON text: the order-history form of `Order`
// and the same form for every other record, so that every JSON view of the
// program has one set of writing rules. Keys are the records' own field
// names in declaration order; a field without a value is written as null, so
// is an amount that is not finite; integers as integers, amounts in the
// shortest decimal form that reads back to the same value (a whole value
// with ".0"), flags as true or false. Two spaces per nesting level.
namespace corvane {

// Writes one JSON object member by member into `out`. The opening brace is
// written by the constructor, the closing one by `finish`, which must be
// called once; nested values are indented one level deeper than the object.
// `Compact` writes the same members on one line, without spaces.
enum class JsonLayout { Indented, Compact };

class JsonObjectWriter {
 public:
  JsonObjectWriter(std::string& out, int level, JsonLayout layout = JsonLayout::Indented);

  void text(std::string_view key, const std::optional<std::string>& value);
  void text(std::string_view key, std::string_view value);
  void text(std::string_view key, const char* value) { text(key, std::string_view(value)); }
  void integer(std::string_view key, const std::optional<std::int64_t>& value);
  void amount(std::string_view key, const std::optional<double>& value);
  void flag(std::string_view key, const std::optional<bool>& value);
  void null(std::string_view key);
  // Stored as received, re-indented to sit at this level.
  void raw(std::string_view key, const std::optional<RawJson>& value);
  void texts(std::string_view key, const std::optional<std::vector<std::string>>& values);
  // A JSON object of strings, keys in the map's (ascending) order.
  void text_map(std::string_view key,
                const std::optional<std::map<std::string, std::string>>& values);

  // A nested object whose members `fill` writes.
  void object(std::string_view key, const std::function<void(JsonObjectWriter&)>& fill);

  // A nested record (null when absent) and a list of records ("[]" when
  // empty). `T` is any record with a `write_fields` overload below.
  template <typename T>
  void record(std::string_view key, const std::optional<T>& value) {
    start(key);
    if (!value) {
      out_ += "null";
      return;
    }
    JsonObjectWriter nested(out_, level_ + 1, layout_);
    write_fields(nested, *value);
    nested.finish();
  }
  template <typename T>
  void records(std::string_view key, const std::optional<std::vector<T>>& values) {
    if (values) {
      records(key, *values);
    } else {
      null(key);
    }
  }
  template <typename T>
  void records(std::string_view key, const std::vector<T>& values) {
    start(key);
    open_array();
    for (const auto& v : values) {
      next_element();
      JsonObjectWriter nested(out_, level_ + 2, layout_);
      write_fields(nested, v);
      nested.finish();
    }
    close_array(values.empty());
  }

  void finish();

 private:
  void start(std::string_view key);
  void open_array();
  void next_element();
  void close_array(bool empty);
  void indent(int level);

  std::string& out_;
  int level_;
  JsonLayout layout_;
  bool any_ = false;
  bool first_element_ = true;
};

// The members of each record, in declaration order. `Order` writes fields 1
// to 24 only. A `ShortLocateRequest` without a quote (no `expiresAt`) writes
// null for the three quote numbers, which mean nothing before the quote.
void write_fields(JsonObjectWriter& w, const Account& account);
void write_fields(JsonObjectWriter& w, const AccountMetrics& metrics);
void write_fields(JsonObjectWriter& w, const PositionKey& key);
void write_fields(JsonObjectWriter& w, const Position& position);
void write_fields(JsonObjectWriter& w, const OrderLeg& leg);
void write_fields(JsonObjectWriter& w, const Order& order);
void write_fields(JsonObjectWriter& w, const Instrument& instrument);
void write_fields(JsonObjectWriter& w, const ShortLocateRequest& request);
void write_fields(JsonObjectWriter& w, const SymbolSuggestion& suggestion);

// An `Order` as indented JSON. The first line is not indented; nested lines
// get `indent` extra levels. No trailing line feed.
std::string write_order_json(const Order& order, int indent = 0);
// A list of orders as one indented JSON array ("[]" when empty), no trailing
// line feed.
std::string write_orders_json(const std::vector<Order>& orders);

}  // namespace corvane
