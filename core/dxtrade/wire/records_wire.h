#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/model/error.h"
#include "core/model/records.h"

namespace simdjson::dom {
class element;
}

// The platform's JSON forms of the trading records, as pushed bodies and REST
// answers carry them. Each field is read by its kind's rule of
// `json_read::Fields` (core/dxtrade/wire/json_fields.h); a missing key and JSON null
// both give no value, unknown keys are ignored, and of repeated keys the last
// one counts. A record that is not a JSON object is a `Json` error; so is a
// list that is not an array, and one failing element fails the whole list.
namespace corvane::dxtrade::wire {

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

// The lists of the busiest pushes again, over simdjson's document
// (core/dxtrade/wire/fast_fields.h): the same records where that reading is
// certain to agree, else they throw `json_read::Undecided`.
std::vector<Position> positions_from(const simdjson::dom::element& value);
std::vector<Order> orders_from(const simdjson::dom::element& value);

// The same readers in their throwing form, for readers of larger bodies that
// run inside `json_read::guarded`: they throw `json_read::Failure`.
AccountMetrics account_metrics_from(const nlohmann::json& value);
Instrument instrument_from(const nlohmann::json& value);

}  // namespace corvane::dxtrade::wire
