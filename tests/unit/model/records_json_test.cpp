#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/model/float_text.h"
#include "core/model/records_json.h"
#include "tests/unit/model/test_support.h"

namespace corvane {
namespace {

using nlohmann::json;

const char* const kOrderKeys[] = {"account",
                                  "orderId",
                                  "orderCode",
                                  "version",
                                  "clientOrderId",
                                  "actionCode",
                                  "legCount",
                                  "type",
                                  "instrument",
                                  "status",
                                  "finalStatus",
                                  "side",
                                  "tif",
                                  "legs",
                                  "issueTime",
                                  "transactionTime",
                                  "orderChainId",
                                  "quantity",
                                  "limitPrice",
                                  "averagePrice",
                                  "filledQuantity",
                                  "remainingQuantity",
                                  "rejectReason",
                                  "timeInForce"};

// The written form of an order whose fields are all null except `values`
// (key -> JSON text as written).
std::string expected_order(const std::map<std::string, std::string>& values) {
  std::string out = "{";
  bool first = true;
  for (const char* key : kOrderKeys) {
    out += first ? "\n" : ",\n";
    first = false;
    auto it = values.find(key);
    out += std::string("  \"") + key + "\": " + (it == values.end() ? "null" : it->second);
  }
  return out + "\n}";
}

struct OrderCase {
  const char* name;
  const char* input;  // one JSON object
  std::map<std::string, std::string> written;
};

// Reading by the rules of each field kind, shown through the writer.
const OrderCase kOrderCases[] = {
    {"empty object", R"({})", {}},
    {"unknown keys are ignored", R"({"statusDescription":"Working","route":"SMART"})", {}},
    {"null leaves no value", R"({"account":null,"orderId":null,"quantity":null,"legs":null})", {}},
    {"identifier from string", R"({"orderId":"A-1"})", {{"orderId", R"("A-1")"}}},
    {"identifier from integer", R"({"orderId":123})", {{"orderId", R"("123")"}}},
    {"identifier from negative integer", R"({"orderId":-7})", {{"orderId", R"("-7")"}}},
    {"identifier from large unsigned",
     R"({"orderId":18446744073709551615})",
     {{"orderId", R"("18446744073709551615")"}}},
    {"identifier from float", R"({"orderId":1.5})", {{"orderId", R"("1.5")"}}},
    {"identifier from boolean", R"({"orderChainId":true})", {{"orderChainId", R"("true")"}}},
    {"identifier from array", R"({"orderChainId":[1,"a"]})", {{"orderChainId", R"("[1,\"a\"]")"}}},
    {"identifier from object, keys sorted",
     R"({"orderChainId":{"b":1,"a":2}})",
     {{"orderChainId", R"("{\"a\":2,\"b\":1}")"}}},
    {"amount from integer", R"({"quantity":100})", {{"quantity", "100.0"}}},
    {"amount from negative integer", R"({"quantity":-25})", {{"quantity", "-25.0"}}},
    {"amount from float", R"({"limitPrice":187.25})", {{"limitPrice", "187.25"}}},
    {"amount from huge unsigned",
     R"({"quantity":18446744073709551615})",
     {{"quantity", "1.8446744073709552e19"}}},
    {"amount from string gives no value", R"({"quantity":"10"})", {}},
    {"amount from boolean gives no value", R"({"averagePrice":true})", {}},
    {"amount from array gives no value", R"({"filledQuantity":[1]})", {}},
    {"amount from object gives no value", R"({"remainingQuantity":{"v":1}})", {}},
    {"amount shortest forms",
     R"({"quantity":0.1,"limitPrice":1e16,"averagePrice":1.5e-7,"filledQuantity":0.00001,
         "remainingQuantity":1e15})",
     {{"quantity", "0.1"},
      {"limitPrice", "1e16"},
      {"averagePrice", "1.5e-7"},
      {"filledQuantity", "0.00001"},
      {"remainingQuantity", "1000000000000000.0"}}},
    {"integers",
     R"({"version":9223372036854775807,"legCount":-1})",
     {{"version", "9223372036854775807"}, {"legCount", "-1"}}},
    {"flag", R"({"finalStatus":false})", {{"finalStatus", "false"}}},
    {"text with escapes",
     "{\"rejectReason\":\"say \\\"no\\\"\\n\\tnow \\\\ \\u0001 \\u00e9\"}",
     {{"rejectReason", "\"say \\\"no\\\"\\n\\tnow \\\\ \\u0001 \xC3\xA9\""}}},
    {"empty legs", R"({"legs":[]})", {{"legs", "[]"}}},
    {"fields 25 to 28 are never written",
     R"({"instruments":{"AAPL":{}},"createdTime":1,"modifiedTime":2,"lastFillTime":3})",
     {}},
    {"legs with lenient amounts",
     R"({"legs":[{"instrument":"AAPL","positionEffect":"OPENING","price":"187.25","legRatio":1,
                  "quantity":100,"averagePrice":null,"positionCode":"x"},{}]})",
     {{"legs",
       "[\n"
       "    {\n"
       "      \"instrument\": \"AAPL\",\n"
       "      \"positionEffect\": \"OPENING\",\n"
       "      \"price\": null,\n"
       "      \"legRatio\": 1.0,\n"
       "      \"quantity\": 100.0,\n"
       "      \"filledQuantity\": null,\n"
       "      \"remainingQuantity\": null,\n"
       "      \"averagePrice\": null\n"
       "    },\n"
       "    {\n"
       "      \"instrument\": null,\n"
       "      \"positionEffect\": null,\n"
       "      \"price\": null,\n"
       "      \"legRatio\": null,\n"
       "      \"quantity\": null,\n"
       "      \"filledQuantity\": null,\n"
       "      \"remainingQuantity\": null,\n"
       "      \"averagePrice\": null\n"
       "    }\n"
       "  ]"}}},
};

TEST(OrderJsonTest, ReadsEachFieldKindAndWritesFieldsOneToTwentyFour) {
  for (const auto& c : kOrderCases) {
    SCOPED_TRACE(c.name);
    auto order = read_order(json::parse(c.input));
    ASSERT_TRUE(order.has_value()) << order.error().to_string();
    EXPECT_EQ(write_order_json(*order), expected_order(c.written));
  }
}

struct FailureCase {
  const char* name;
  const char* input;
  const char* message;  // expected display text
};

const FailureCase kOrderFailures[] = {
    {"not an object", R"([1])", "JSON error: invalid type: sequence, expected struct Order"},
    {"text from number", R"({"type":5})",
     "JSON error: invalid type: integer `5`, expected a string (field `type` of Order)"},
    {"integer from float", R"({"version":3.0})",
     "JSON error: invalid type: floating point `3.0`, expected i64 (field `version` of Order)"},
    {"integer from string", R"({"legCount":"1"})",
     "JSON error: invalid type: string \"1\", expected i64 (field `legCount` of Order)"},
    {"integer beyond 64 bits", R"({"createdTime":9223372036854775808})",
     "JSON error: invalid value: integer `9223372036854775808`, expected i64 (field "
     "`createdTime` of Order)"},
    {"flag from string", R"({"finalStatus":"true"})",
     "JSON error: invalid type: string \"true\", expected a boolean (field `finalStatus` of "
     "Order)"},
    {"flag from number", R"({"finalStatus":1})",
     "JSON error: invalid type: integer `1`, expected a boolean (field `finalStatus` of Order)"},
    {"legs not a list", R"({"legs":{}})",
     "JSON error: invalid type: map, expected a sequence (field `legs` of Order)"},
    {"leg not an object", R"({"legs":[5]})",
     "JSON error: invalid type: integer `5`, expected struct OrderLeg"},
    {"leg text from boolean", R"({"legs":[{"instrument":false}]})",
     "JSON error: invalid type: boolean `false`, expected a string (field `instrument` of "
     "OrderLeg)"},
};

TEST(OrderJsonTest, WrongTypesAreJsonErrors) {
  for (const auto& c : kOrderFailures) {
    SCOPED_TRACE(c.name);
    auto order = read_order(json::parse(c.input));
    ASSERT_FALSE(order.has_value());
    EXPECT_EQ(order.error().kind(), BrokerError::Kind::Json);
    EXPECT_EQ(order.error().to_string(), c.message);
  }
}

TEST(OrderJsonTest, RawAndTimeFieldsAreKeptWhenRead) {
  auto order = read_order(json::parse(
      R"({"instruments":{"TSLA":{"id":1},"AAPL":{"id":2}},"createdTime":1741357805123,
          "modifiedTime":-5,"lastFillTime":0})"));
  ASSERT_TRUE(order.has_value());
  ASSERT_TRUE(order->instruments.has_value());
  EXPECT_EQ(order->instruments->value(), json::parse(R"({"AAPL":{"id":2},"TSLA":{"id":1}})"));
  EXPECT_EQ(order->createdTime, 1741357805123);
  EXPECT_EQ(order->modifiedTime, -5);
  EXPECT_EQ(order->lastFillTime, 0);
}

TEST(OrderJsonTest, NonFiniteAmountsAndMissingLegsAreWrittenAsNull) {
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
  EXPECT_NE(text.find("\"filledQuantity\": 2.0,"), std::string::npos);
  EXPECT_NE(text.find("      \"price\": null,"), std::string::npos);
  // The written text is valid JSON that reads back to the same finite values.
  auto back = json::parse(text);
  EXPECT_TRUE(back.at("limitPrice").is_null());

  Order bare;
  EXPECT_EQ(write_order_json(bare), expected_order({}));
  EXPECT_NE(write_order_json(bare).find("\"legs\": null"), std::string::npos);
}

TEST(OrderJsonTest, WritesListsAsOneIndentedArray) {
  EXPECT_EQ(write_orders_json({}), "[]");
  Order a;
  a.orderId = "1";
  Order b;
  b.orderId = "2";
  b.legs = std::vector<OrderLeg>{OrderLeg{}};
  const std::string text = write_orders_json({a, b});
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"account\": null,\n    \"orderId\": \"1\",\n"));
  EXPECT_NE(text.find("  },\n  {\n    \"account\": null,\n    \"orderId\": \"2\",\n"),
            std::string::npos);
  EXPECT_NE(text.find("    \"legs\": [\n      {\n        \"instrument\": null,\n"),
            std::string::npos);
  EXPECT_NE(text.find("        \"averagePrice\": null\n      }\n    ],\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("    \"timeInForce\": null\n  }\n]"));
  auto parsed = json::parse(text);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[1].at("orderId"), "2");
}

TEST(OrderJsonTest, RecordedOrdersPushMatchesItsGoldenOutput) {
  auto orders = read_orders(test::message_body("ORDERS.json"));
  ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
  ASSERT_EQ(orders->size(), 4u);
  EXPECT_EQ((*orders)[0].orderId, "91827364");
  EXPECT_EQ((*orders)[1].orderChainId, "3870853");
  EXPECT_FALSE((*orders)[0].averagePrice.has_value());
  EXPECT_FALSE((*orders)[0].legs->at(0).averagePrice.has_value());  // "0" as a string
  EXPECT_FALSE((*orders)[3].quantity.has_value());                  // "10" as a string
  EXPECT_EQ(write_orders_json(*orders) + "\n",
            test::read_data("ORDERS.order-history.json"));
}

TEST(OrderJsonTest, OneBadOrderFailsTheWholeList) {
  auto body = test::message_body("ORDERS.json");
  body[2]["version"] = "2";
  auto orders = read_orders(body);
  ASSERT_FALSE(orders.has_value());
  EXPECT_EQ(orders.error().kind(), BrokerError::Kind::Json);
  EXPECT_FALSE(read_orders(json::parse(R"({"a":1})")).has_value());
  EXPECT_TRUE(read_orders(json::parse("[]"))->empty());
}

TEST(PositionJsonTest, ReadsRecordedPositions) {
  auto positions = read_positions(test::message_body("POSITIONS.json"));
  ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
  ASSERT_EQ(positions->size(), 2u);
  const Position& aapl = (*positions)[0];
  EXPECT_EQ(aapl.uid, "8b3e1f0a-AAPL");
  ASSERT_TRUE(aapl.positionKey.has_value());
  EXPECT_EQ(aapl.positionKey->instrumentId, "31547");
  EXPECT_EQ(aapl.positionKey->positionCode, "8b3e1f0a-AAPL");
  EXPECT_EQ(aapl.quantity, 200.0);
  EXPECT_EQ(aapl.costBasis, 187.0625);
  EXPECT_EQ(aapl.time, 1741271405000);
  EXPECT_FALSE(aapl.takeProfit.has_value());
  ASSERT_TRUE(aapl.stopLoss.has_value());
  EXPECT_EQ(aapl.stopLoss->value().at("fixedPrice"), 180.0);
  EXPECT_FALSE(aapl.symbol.has_value());
  EXPECT_EQ((*positions)[1].positionKey->instrumentId, "40211");
  EXPECT_EQ((*positions)[1].symbol, "TSLA");
}

TEST(PositionJsonTest, NumbersAreStrict) {
  const FailureCase cases[] = {
      {"quantity as string", R"({"quantity":"5"})",
       "JSON error: invalid type: string \"5\", expected f64 (field `quantity` of Position)"},
      {"time as float", R"({"time":1.5})",
       "JSON error: invalid type: floating point `1.5`, expected i64 (field `time` of "
       "Position)"},
      {"position key not an object", R"({"positionKey":"x"})",
       "JSON error: invalid type: string \"x\", expected struct PositionKey"},
      {"position code as number", R"({"positionKey":{"positionCode":7}})",
       "JSON error: invalid type: integer `7`, expected a string (field `positionCode` of "
       "PositionKey)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = read_position(json::parse(c.input));
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().to_string(), c.message);
  }
  auto ok = read_position(json::parse(R"({"quantity":-3,"cost":12,"marginRate":0.5})"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->quantity, -3.0);
  EXPECT_EQ(ok->cost, 12.0);

  // A position whose quantity is a string fails the whole body it came in.
  auto body = test::message_body("POSITIONS.json");
  body[1]["quantity"] = "-75";
  EXPECT_FALSE(read_positions(body).has_value());
}

TEST(InstrumentJsonTest, ReadsRecordedInstruments) {
  auto instruments = read_instruments(test::message_body("INSTRUMENTS.json"));
  ASSERT_TRUE(instruments.has_value()) << instruments.error().to_string();
  ASSERT_EQ(instruments->size(), 2u);
  const Instrument& aapl = (*instruments)[0];
  EXPECT_EQ(aapl.id, "31547");
  EXPECT_EQ(aapl.symbol, "AAPL");
  EXPECT_EQ(aapl.currencyPrecision, 2);
  EXPECT_EQ(aapl.pipsSize, 0.01);
  EXPECT_EQ(aapl.lotSize, 1.0);
  EXPECT_EQ(aapl.open, true);
  EXPECT_EQ(aapl.tradingHours, "0930-1600");
  ASSERT_TRUE(aapl.additionalFields.has_value());
  EXPECT_EQ(aapl.additionalFields->at("borrowStatus"), "ETB");
  EXPECT_EQ(aapl.additionalFields->size(), 3u);
  EXPECT_FALSE((*instruments)[1].subtype.has_value());
}

TEST(InstrumentJsonTest, SmallIntegersFlagsAndMapsAreStrict) {
  const FailureCase cases[] = {
      {"precision above 32 bits", R"({"precision":2147483648})",
       "JSON error: invalid value: integer `2147483648`, expected i32 (field `precision` of "
       "Instrument)"},
      {"precision below 32 bits", R"({"quantityPrecision":-2147483649})",
       "JSON error: invalid value: integer `-2147483649`, expected i32 (field "
       "`quantityPrecision` of Instrument)"},
      {"precision as float", R"({"currencyPrecision":2.0})",
       "JSON error: invalid type: floating point `2.0`, expected i32 (field "
       "`currencyPrecision` of Instrument)"},
      {"number as string", R"({"pipsSize":"0.01"})",
       "JSON error: invalid type: string \"0.01\", expected f64 (field `pipsSize` of "
       "Instrument)"},
      {"open as string", R"({"open":"yes"})",
       "JSON error: invalid type: string \"yes\", expected a boolean (field `open` of "
       "Instrument)"},
      {"additional field not a string", R"({"additionalFields":{"a":"x","b":1}})",
       "JSON error: invalid type: integer `1`, expected a string (field `additionalFields` of "
       "Instrument)"},
      {"additional fields not a map", R"({"additionalFields":["a"]})",
       "JSON error: invalid type: sequence, expected a map (field `additionalFields` of "
       "Instrument)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto i = read_instrument(json::parse(c.input));
    ASSERT_FALSE(i.has_value());
    EXPECT_EQ(i.error().to_string(), c.message);
  }
  auto ok = read_instrument(json::parse(
      R"({"precision":-2147483648,"quantityPrecision":2147483647,"id":null,
          "additionalFields":null,"multiplier":100})"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->precision, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(ok->quantityPrecision, std::numeric_limits<std::int32_t>::max());
  EXPECT_FALSE(ok->id.has_value());
  EXPECT_FALSE(ok->additionalFields.has_value());
  EXPECT_EQ(ok->multiplier, 100.0);
}

TEST(AccountMetricsJsonTest, ReadsRecordedMetricsStrictly) {
  auto body = test::message_body("ACCOUNT_METRICS.json");
  auto metrics = read_account_metrics(body.at("allMetrics"));
  ASSERT_TRUE(metrics.has_value()) << metrics.error().to_string();
  EXPECT_EQ(metrics->equity, 99687.6);
  EXPECT_EQ(metrics->stockBuyingPower, 193000.68);
  EXPECT_EQ(metrics->dayClosedPl, 1204.25);
  EXPECT_EQ(metrics->settledFunds, 62587.5);
  EXPECT_EQ(metrics->dayOpenPl, -312.4);

  auto partial = read_account_metrics(json::parse(R"({"equity":100000,"openPl":null})"));
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->equity, 100000.0);
  EXPECT_FALSE(partial->openPl.has_value());

  auto bad = read_account_metrics(json::parse(R"({"equity":"1"})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), BrokerError::Kind::Json);
}

TEST(TextMapJsonTest, EveryMemberMustBeAString) {
  auto ok = read_text_map(json::parse(R"({"DEFAULT_ORDER_ROUTE_A STOCK":"SMART","b":""})"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->at("DEFAULT_ORDER_ROUTE_A STOCK"), "SMART");
  EXPECT_FALSE(read_text_map(json::parse(R"({"a":1})")).has_value());
  EXPECT_FALSE(read_text_map(json::parse(R"({"a":null})")).has_value());
  EXPECT_FALSE(read_text_map(json::parse(R"(["a"])")).has_value());
}

TEST(FloatTextTest, JsonNumbersInShortestRoundTripForm) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-25.0, "-25.0"},
      {187.25, "187.25"},
      {263.4075, "263.4075"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},
      {2.5e20, "2.5e20"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(json_number_text(value), text) << value;
  }
}

TEST(FloatTextTest, DebugFormOfFloats) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},
      {1.5, "1.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {0.0001, "0.0001"},
      {0.00001, "1e-5"},
      {123.456, "123.456"},
      {1.5e-7, "1.5e-7"},
      {2.5e20, "2.5e20"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(debug_float_text(value), text) << value;
  }
}

}  // namespace
}  // namespace corvane
