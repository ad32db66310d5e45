#pragma once

#include <string>
#include <vector>

#include "core/model/records.h"

// Writing `Order` records as the order-history JSON text.
namespace corvane {

// An `Order` as indented JSON: fields 1 to 24 under their keys in table
// order, two spaces per level, no value and non-finite amounts as null. The
// first line is not indented; nested lines get `indent` extra levels. No
// trailing line feed.
std::string write_order_json(const Order& order, int indent = 0);
// A list of orders as one indented JSON array ("[]" when empty), no trailing
// line feed.
std::string write_orders_json(const std::vector<Order>& orders);

}  // namespace corvane
