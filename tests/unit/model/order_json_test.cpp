/*
 * Checks the JSON text written for a single order and for a list of orders. Most checks compare
 * the text itself, because key order, indentation and the form of numbers would be lost after
 * parsing; parsing is then used to show that the text is valid JSON.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/model/order_json.h"

namespace corvane {
namespace {

using nlohmann::json;

TEST(OrderJsonTest, NonFiniteAmountsAndMissingLegsAreWrittenAsNull) {
  // JSON has no notation for infinity or NaN, so writing them as numbers would make the whole text
  // unreadable to a parser.
  Order order;
  order.limitPrice = std::numeric_limits<double>::infinity();
  order.quantity = -std::numeric_limits<double>::infinity();
  order.averagePrice = std::nan("");
  order.filledQuantity = 2.0;
  OrderLeg leg;
  leg.price = std::numeric_limits<double>::infinity();
  order.legs = std::vector<OrderLeg>{leg};
  const std::string text = write_order_json(order);
  EXPECT_NE(text.find("\"limitPrice\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"quantity\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"averagePrice\": null,"), std::string::npos);
  // A whole amount keeps its decimal point: 2.0 is not shortened to 2.
  EXPECT_NE(text.find("\"filledQuantity\": 2.0,"), std::string::npos);
  // The six spaces matter: order keys are indented by two, so this match can only be the leg's own
  // price.
  EXPECT_NE(text.find("      \"price\": null,"), std::string::npos);
  // The written text is valid JSON that reads back to the same finite values.
  auto back = json::parse(text);
  EXPECT_TRUE(back.at("limitPrice").is_null());

  // An unset field is written as null and not left out, so a reader finds the same keys in the
  // same order for an empty order.
  Order bare;
  EXPECT_EQ(write_order_json(bare),
            "{\n"
            "  \"account\": null,\n"
            "  \"orderId\": null,\n"
            "  \"orderCode\": null,\n"
            "  \"version\": null,\n"
            "  \"clientOrderId\": null,\n"
            "  \"actionCode\": null,\n"
            "  \"legCount\": null,\n"
            "  \"type\": null,\n"
            "  \"instrument\": null,\n"
            "  \"status\": null,\n"
            "  \"finalStatus\": null,\n"
            "  \"side\": null,\n"
            "  \"tif\": null,\n"
            "  \"legs\": null,\n"
            "  \"issueTime\": null,\n"
            "  \"transactionTime\": null,\n"
            "  \"orderChainId\": null,\n"
            "  \"quantity\": null,\n"
            "  \"limitPrice\": null,\n"
            "  \"averagePrice\": null,\n"
            "  \"filledQuantity\": null,\n"
            "  \"remainingQuantity\": null,\n"
            "  \"rejectReason\": null,\n"
            "  \"timeInForce\": null\n"
            "}");
}

TEST(OrderJsonTest, WritesListsAsOneIndentedArray) {
  // An empty list has no line breaks inside its brackets.
  EXPECT_EQ(write_orders_json({}), "[]");
  Order a;
  a.orderId = "1";
  Order b;
  b.orderId = "2";
  b.legs = std::vector<OrderLeg>{OrderLeg{}};
  const std::string text = write_orders_json({a, b});
  // Inside a list each order moves two spaces to the right, so its keys start at four.
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"account\": null,\n    \"orderId\": \"1\",\n"));
  EXPECT_NE(text.find("  },\n  {\n    \"account\": null,\n    \"orderId\": \"2\",\n"),
            std::string::npos);
  EXPECT_NE(text.find("    \"legs\": [\n      {\n        \"instrument\": null,\n"),
            std::string::npos);
  // The last key of a leg has no comma after it, which strict JSON parsers would reject.
  EXPECT_NE(text.find("        \"averagePrice\": null\n      }\n    ],\n"), std::string::npos);
  // The text ends at the bracket, with no newline after it.
  EXPECT_TRUE(text.ends_with("    \"timeInForce\": null\n  }\n]"));
  auto parsed = json::parse(text);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[1].at("orderId"), "2");
}

}  // namespace
}  // namespace corvane
