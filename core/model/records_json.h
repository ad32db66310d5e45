#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/model/error.h"
#include "core/model/records.h"

// Reading the records from JSON values, and writing `Order`.
//
// Reading rules per field kind (a missing key and JSON null both give no
// value; unknown keys are ignored; the last of repeated keys counts):
//   text          JSON string, else a `Json` error
//   identifier    string unchanged, number as its decimal text, true/false,
//                 arrays and objects as compact JSON; never an error
//   amount        any JSON number as a float; any other type gives no value
//   number        any JSON number, else an error
//   integer       a JSON integer in signed 64-bit range, else an error
//   small integer a JSON integer in signed 32-bit range, else an error
//   flag          JSON boolean, else an error
//   raw           any value, kept unchanged
// A record that is not a JSON object is an error; so is a list that is not an
// array, and one failing element fails the whole list.
namespace corvane {

[[nodiscard]] Result<AccountMetrics> read_account_metrics(const nlohmann::json& value);
[[nodiscard]] Result<PositionKey> read_position_key(const nlohmann::json& value);
[[nodiscard]] Result<Position> read_position(const nlohmann::json& value);
[[nodiscard]] Result<OrderLeg> read_order_leg(const nlohmann::json& value);
[[nodiscard]] Result<Order> read_order(const nlohmann::json& value);
[[nodiscard]] Result<Instrument> read_instrument(const nlohmann::json& value);

[[nodiscard]] Result<std::vector<Position>> read_positions(const nlohmann::json& value);
[[nodiscard]] Result<std::vector<Order>> read_orders(const nlohmann::json& value);
[[nodiscard]] Result<std::vector<Instrument>> read_instruments(const nlohmann::json& value);

// A JSON object whose every member value is a string (additionalFields,
// user settings).
[[nodiscard]] Result<std::map<std::string, std::string>> read_text_map(const nlohmann::json& value);

// The lenient identifier rule on its own: none only for JSON null.
std::optional<std::string> identifier_text(const nlohmann::json& value);

// An `Order` as indented JSON: fields 1 to 24 under their keys in table
// order, two spaces per level, no value and non-finite amounts as null. The
// first line is not indented; nested lines get `indent` extra levels. No
// trailing line feed.
std::string write_order_json(const Order& order, int indent = 0);
// A list of orders as one indented JSON array ("[]" when empty), no trailing
// line feed.
std::string write_orders_json(const std::vector<Order>& orders);

}  // namespace corvane
