/*
 * Checks how JSON becomes orders, positions, instruments, account metrics and text maps, and how
 * orders are written back as text. Order reading is largely observed through the writer: a case
 * reads one object and compares the complete printed order, so a value that is dropped or lands in
 * the wrong field shows up. Recorded messages are loaded through the test support and checked
 * against known values, and for orders also against a golden file. Wrong types go through
 * failure_of, which brings readers with different result types into one table of exact error
 * texts.
 */
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/dxtrade/wire/records_wire.h"
#include "core/model/records_json.h"
#include "tests/unit/model/test_support.h"

namespace corvane::dxtrade::wire {
namespace {

using nlohmann::json;

// The order of this list is the order in which the writer must print the fields. A key that a case
// names but this list lacks would be left out of the expected text without notice, so a newly
// written field has to be added here at its place.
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
  // Walks the key list and not the map, because the map is sorted by name and holds just the
  // fields that have a value.
  for (const char* key : kOrderKeys) {
    // The separator goes in front of each key, so no comma follows the last one.
    out += first ? "\n" : ",\n";
    first = false;
    auto it = values.find(key);
    // The value is pasted in unchanged, so a text in the table brings its own quotes and a list
    // its own line breaks and indentation. An orderId of "A-1" with its quotes gives the line
    // "orderId": "A-1", and a key that is not in the map gives null.
    out += std::string("  \"") + key + "\": " + (it == values.end() ? "null" : it->second);
  }
  return out + "\n}";
}

// A case states its input and the fields that should then hold a value. An empty map means that
// the order is still read but prints null for every key, which is how ignored keys and unusable
// amounts are expressed.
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
    // The read must succeed in every case, even where an amount has the wrong type: a text,
    // boolean, array or object in an order's amount leaves that field without a value. Text,
    // integer and flag fields are strict instead, and their failures are listed in kReadFailures.
    auto order = read_order(json::parse(c.input));
    ASSERT_TRUE(order.has_value()) << order.error().to_string();
    // Comparing the complete text also proves that the fields a case does not name are null.
    // Amounts keep a decimal point or an exponent, so the integer 100 is printed as 100.0, 1e15 as
    // 1000000000000000.0 and 1e16 as 1e16.
    EXPECT_EQ(write_order_json(*order), expected_order(c.written));
  }
}

TEST(OrderJsonTest, RawAndTimeFieldsAreKeptWhenRead) {
  // The writer leaves these fields out, so the cases above cannot show whether they were read;
  // they are checked on the record itself.
  auto order = read_order(json::parse(
      R"({"instruments":{"TSLA":{"id":1},"AAPL":{"id":2}},"createdTime":1741357805123,
          "modifiedTime":-5,"lastFillTime":0})"));
  ASSERT_TRUE(order.has_value());
  ASSERT_TRUE(order->instruments.has_value());
  // The members are listed in another order than in the input, which makes no difference because
  // nlohmann::json sorts object keys.
  EXPECT_EQ(order->instruments->value(), json::parse(R"({"AAPL":{"id":2},"TSLA":{"id":1}})"));
  EXPECT_EQ(order->createdTime, 1741357805123);
  // Reading does not judge times: a negative value and a zero are kept as they are, and zero is
  // not turned into an unset field.
  EXPECT_EQ(order->modifiedTime, -5);
  EXPECT_EQ(order->lastFillTime, 0);
}

TEST(OrderJsonTest, RecordedOrdersPushMatchesItsGoldenOutput) {
  auto orders = read_orders(test::message_body("ORDERS.json"));
  ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
  // The size is asserted before the elements are indexed, since operator[] does not check its
  // range.
  ASSERT_EQ(orders->size(), 4u);
  EXPECT_EQ((*orders)[0].orderId, "91827364");
  EXPECT_EQ((*orders)[1].orderChainId, "3870853");
  // These amounts are unset without failing the read, which is the lenient rule for order amounts
  // applied to a whole recorded message, including its legs.
  EXPECT_FALSE((*orders)[0].averagePrice.has_value());
  EXPECT_FALSE((*orders)[0].legs->at(0).averagePrice.has_value());  // "0" as a string
  EXPECT_FALSE((*orders)[3].quantity.has_value());                  // "10" as a string
  // The writer ends without a line break while the golden file has one, so it is added before
  // comparing.
  EXPECT_EQ(write_orders_json(*orders) + "\n", test::read_data("ORDERS.order-history.json"));
}

TEST(OrderJsonTest, OneBadOrderFailsTheWholeList) {
  auto body = test::message_body("ORDERS.json");
  // The third order gets a text where an integer is required. The other orders are untouched, yet
  // the caller gets an error and no partial list.
  body[2]["version"] = "2";
  auto orders = read_orders(body);
  ASSERT_FALSE(orders.has_value());
  EXPECT_EQ(orders.error().kind(), BrokerError::Kind::Json);
  // An empty list is a success with no orders, not a failure.
  EXPECT_TRUE(read_orders(json::parse("[]"))->empty());
}

TEST(PositionJsonTest, ReadsRecordedPositions) {
  auto positions = read_positions(test::message_body("POSITIONS.json"));
  ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
  ASSERT_EQ(positions->size(), 2u);
  const Position& aapl = (*positions)[0];
  EXPECT_EQ(aapl.uid, "8b3e1f0a-AAPL");
  // The nested key is optional, so its presence is asserted before the lines below reach into it.
  ASSERT_TRUE(aapl.positionKey.has_value());
  EXPECT_EQ(aapl.positionKey->instrumentId, "31547");
  EXPECT_EQ(aapl.positionKey->positionCode, "8b3e1f0a-AAPL");
  EXPECT_EQ(aapl.quantity, 200.0);
  EXPECT_EQ(aapl.costBasis, 187.0625);
  EXPECT_EQ(aapl.time, 1741271405000);
  EXPECT_FALSE(aapl.takeProfit.has_value());
  ASSERT_TRUE(aapl.stopLoss.has_value());
  // The stop loss is kept as raw JSON, so its members are looked up by name in the stored value.
  EXPECT_EQ(aapl.stopLoss->value().at("fixedPrice"), 180.0);
  EXPECT_FALSE(aapl.symbol.has_value());
  // The second entry shows fields that differ from the first: its symbol is set, while the first
  // has none.
  EXPECT_EQ((*positions)[1].positionKey->instrumentId, "40211");
  EXPECT_EQ((*positions)[1].symbol, "TSLA");
}

// The platform signs a short position's costs; the record keeps the side in
// the quantity only, as the other back end does.
TEST(PositionJsonTest, CostsAreAmountsWhateverTheSide) {
  // The quantity keeps its sign and both costs lose theirs: -75 with a cost of -19762.5 is read as
  // -75 and 19762.5. A cost that is not in the input stays unset and does not become 0, which the
  // last two cases cover.
  const struct {
    const char* body;
    std::optional<double> quantity, cost, open_cost;
  } cases[] = {
      {R"({"quantity":-75,"cost":-19762.5,"openCost":-19762.5})", -75.0, 19762.5, 19762.5},
      {R"({"quantity":200,"cost":37412.5,"openCost":37412.5})", 200.0, 37412.5, 37412.5},
      {R"({"quantity":-1,"cost":-0.0})", -1.0, 0.0, std::nullopt},
      {R"({"quantity":-5})", -5.0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto p = read_position(json::parse(c.body));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->quantity, c.quantity);
    EXPECT_EQ(p->cost, c.cost);
    EXPECT_EQ(p->openCost, c.open_cost);
    // -0.0 compares equal to 0.0, so the comparison above would accept a cost that kept its minus
    // sign. The sign bit is what tells them apart, and it can be checked only when there is a
    // cost.
    if (p->cost) {
      EXPECT_FALSE(std::signbit(*p->cost));
    }
  }
  auto recorded = read_positions(test::message_body("POSITIONS.json"));
  ASSERT_TRUE(recorded.has_value());
  // The recorded short position obeys the same rule, and its numbers agree: 75 × 263.5 = 19762.5,
  // with the minus sign left on the quantity.
  EXPECT_EQ((*recorded)[1].quantity, -75.0);
  EXPECT_EQ((*recorded)[1].cost, 19762.5);
  EXPECT_EQ((*recorded)[1].costBasis, 263.5);
}

TEST(PositionJsonTest, ReadsNumbers) {
  // Integers are accepted where a floating-point number is expected, so -3 is read as -3.0.
  auto ok = read_position(json::parse(R"({"quantity":-3,"cost":12,"marginRate":0.5})"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->quantity, -3.0);
  EXPECT_EQ(ok->cost, 12.0);

  // A position whose quantity is a string fails the whole body it came in.
  auto body = test::message_body("POSITIONS.json");
  // Position numbers are strict, in contrast to order amounts, where the same kind of text would
  // merely leave the field unset.
  body[1]["quantity"] = "-75";
  EXPECT_FALSE(read_positions(body).has_value());
}

TEST(InstrumentJsonTest, ReadsRecordedInstruments) {
  auto instruments = read_instruments(test::message_body("INSTRUMENTS.json"));
  ASSERT_TRUE(instruments.has_value()) << instruments.error().to_string();
  ASSERT_EQ(instruments->size(), 2u);
  const Instrument& aapl = (*instruments)[0];
  // An optional equals a plain value only when it is set, so a comparison like this one checks
  // presence and value together.
  EXPECT_EQ(aapl.id, "31547");
  EXPECT_EQ(aapl.symbol, "AAPL");
  EXPECT_EQ(aapl.currencyPrecision, 2);
  EXPECT_EQ(aapl.pipsSize, 0.01);
  EXPECT_EQ(aapl.lotSize, 1.0);
  EXPECT_EQ(aapl.open, true);
  EXPECT_EQ(aapl.tradingHours, "0930-1600");
  // The map itself is optional, so it is asserted before its members are looked up.
  ASSERT_TRUE(aapl.additionalFields.has_value());
  EXPECT_EQ(aapl.additionalFields->at("borrowStatus"), "ETB");
  EXPECT_EQ(aapl.additionalFields->size(), 3u);
  EXPECT_FALSE((*instruments)[1].subtype.has_value());
}

TEST(InstrumentJsonTest, SmallIntegersAtTheirLimitsAndNulls) {
  // These are the outermost values that fit a signed 32-bit integer; one step further in either
  // direction is refused, as kReadFailures shows with 2147483648 and -2147483649. Null leaves a
  // field unset, for the map as well as for the id.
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

TEST(AccountMetricsJsonTest, ReadsRecordedMetrics) {
  auto body = test::message_body("ACCOUNT_METRICS.json");
  // The metrics sit one level down in the message, and the reader expects that inner object, not
  // the body around it.
  auto metrics = read_account_metrics(body.at("allMetrics"));
  ASSERT_TRUE(metrics.has_value()) << metrics.error().to_string();
  EXPECT_EQ(metrics->equity, 99687.6);
  EXPECT_EQ(metrics->stockBuyingPower, 193000.68);
  EXPECT_EQ(metrics->dayClosedPl, 1204.25);
  EXPECT_EQ(metrics->settledFunds, 62587.5);
  EXPECT_EQ(metrics->dayOpenPl, -312.4);

  // Metrics may come in part: a null member is left unset while the others are read, and the
  // integer 100000 is accepted as a floating-point number.
  auto partial = read_account_metrics(json::parse(R"({"equity":100000,"openPl":null})"));
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->equity, 100000.0);
  EXPECT_FALSE(partial->openPl.has_value());
}

TEST(TextMapJsonTest, ReadsStringMembers) {
  // Keys are taken as they are, including spaces, and an empty text is kept as a value of its own.
  // Null is not accepted for a member here, unlike in the record fields that treat it as absent.
  auto ok = read_text_map(json::parse(R"({"DEFAULT_ORDER_ROUTE_A STOCK":"SMART","b":""})"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->at("DEFAULT_ORDER_ROUTE_A STOCK"), "SMART");
  EXPECT_EQ(ok->at("b"), "");
}

// The failure text of one reader, none when it read the input.
template <auto Read>
std::optional<BrokerError> failure_of(const json& value) {
  // The reader is a template argument, so every instance is a plain function with the same
  // signature. That lets readers of orders, positions and maps share one table although their
  // result types differ.
  auto result = Read(value);
  if (result)
    return std::nullopt;
  // The error is returned by value, so it outlives the local result it is taken from.
  return result.error();
}

// One reader, one bad input and the full text that must come out. The text is part of what is
// tested, so rewording an error message means changing the table as well.
struct FailureCase {
  const char* name;
  std::optional<BrokerError> (*read)(const json&);
  const char* input;
  const char* message;  // expected display text
};

// A whole number written as a float, such as 3.0, is still refused for an integer field. Values
// that are integers but too large or too small are reported as an invalid value, other mismatches
// as an invalid type. Errors inside a nested record name that record: a bad instrument in a leg is
// reported for OrderLeg, not for Order.
const FailureCase kReadFailures[] = {
    {"order not an object", failure_of<read_order>, R"([1])",
     "JSON error: invalid type: sequence, expected struct Order"},
    {"order text from number", failure_of<read_order>, R"({"type":5})",
     "JSON error: invalid type: integer `5`, expected a string (field `type` of Order)"},
    {"order integer from float", failure_of<read_order>, R"({"version":3.0})",
     "JSON error: invalid type: floating point `3.0`, expected i64 (field `version` of Order)"},
    {"order integer from string", failure_of<read_order>, R"({"legCount":"1"})",
     "JSON error: invalid type: string \"1\", expected i64 (field `legCount` of Order)"},
    {"order integer beyond 64 bits", failure_of<read_order>,
     R"({"createdTime":9223372036854775808})",
     "JSON error: invalid value: integer `9223372036854775808`, expected i64 (field "
     "`createdTime` of Order)"},
    {"order flag from string", failure_of<read_order>, R"({"finalStatus":"true"})",
     "JSON error: invalid type: string \"true\", expected a boolean (field `finalStatus` of "
     "Order)"},
    {"order flag from number", failure_of<read_order>, R"({"finalStatus":1})",
     "JSON error: invalid type: integer `1`, expected a boolean (field `finalStatus` of Order)"},
    {"order legs not a list", failure_of<read_order>, R"({"legs":{}})",
     "JSON error: invalid type: map, expected a sequence (field `legs` of Order)"},
    {"order leg not an object", failure_of<read_order>, R"({"legs":[5]})",
     "JSON error: invalid type: integer `5`, expected struct OrderLeg"},
    {"order leg text from boolean", failure_of<read_order>, R"({"legs":[{"instrument":false}]})",
     "JSON error: invalid type: boolean `false`, expected a string (field `instrument` of "
     "OrderLeg)"},
    {"orders not a list", failure_of<read_orders>, R"({"a":1})",
     "JSON error: invalid type: map, expected a sequence"},
    {"position quantity as string", failure_of<read_position>, R"({"quantity":"5"})",
     "JSON error: invalid type: string \"5\", expected f64 (field `quantity` of Position)"},
    {"position time as float", failure_of<read_position>, R"({"time":1.5})",
     "JSON error: invalid type: floating point `1.5`, expected i64 (field `time` of "
     "Position)"},
    {"position key not an object", failure_of<read_position>, R"({"positionKey":"x"})",
     "JSON error: invalid type: string \"x\", expected struct PositionKey"},
    {"position code as number", failure_of<read_position>, R"({"positionKey":{"positionCode":7}})",
     "JSON error: invalid type: integer `7`, expected a string (field `positionCode` of "
     "PositionKey)"},
    {"instrument precision above 32 bits", failure_of<read_instrument>,
     R"({"precision":2147483648})",
     "JSON error: invalid value: integer `2147483648`, expected i32 (field `precision` of "
     "Instrument)"},
    {"instrument precision below 32 bits", failure_of<read_instrument>,
     R"({"quantityPrecision":-2147483649})",
     "JSON error: invalid value: integer `-2147483649`, expected i32 (field "
     "`quantityPrecision` of Instrument)"},
    {"instrument precision as float", failure_of<read_instrument>, R"({"currencyPrecision":2.0})",
     "JSON error: invalid type: floating point `2.0`, expected i32 (field "
     "`currencyPrecision` of Instrument)"},
    {"instrument number as string", failure_of<read_instrument>, R"({"pipsSize":"0.01"})",
     "JSON error: invalid type: string \"0.01\", expected f64 (field `pipsSize` of "
     "Instrument)"},
    {"instrument open as string", failure_of<read_instrument>, R"({"open":"yes"})",
     "JSON error: invalid type: string \"yes\", expected a boolean (field `open` of "
     "Instrument)"},
    {"instrument additional field not a string", failure_of<read_instrument>,
     R"({"additionalFields":{"a":"x","b":1}})",
     "JSON error: invalid type: integer `1`, expected a string (field `additionalFields` of "
     "Instrument)"},
    {"instrument additional fields not a map", failure_of<read_instrument>,
     R"({"additionalFields":["a"]})",
     "JSON error: invalid type: sequence, expected a map (field `additionalFields` of "
     "Instrument)"},
    {"metrics number as string", failure_of<read_account_metrics>, R"({"equity":"1"})",
     "JSON error: invalid type: string \"1\", expected f64 (field `equity` of AccountMetrics)"},
    {"text map member a number", failure_of<read_text_map>, R"({"a":1})",
     "JSON error: invalid type: integer `1`, expected a string (member `a`)"},
    {"text map member null", failure_of<read_text_map>, R"({"a":null})",
     "JSON error: invalid type: null, expected a string (member `a`)"},
    {"text map not an object", failure_of<read_text_map>, R"(["a"])",
     "JSON error: invalid type: sequence, expected a map"},
};

TEST(RecordJsonTest, WrongTypesAreJsonErrors) {
  for (const auto& c : kReadFailures) {
    SCOPED_TRACE(c.name);
    auto error = c.read(json::parse(c.input));
    // A reader that accepts the input yields no error, so this stops the test before an empty
    // optional is used.
    ASSERT_TRUE(error.has_value());
    // The kind is checked apart from the text, so that a failure is also known to be classed as a
    // JSON error.
    EXPECT_EQ(error->kind(), BrokerError::Kind::Json);
    EXPECT_EQ(error->to_string(), c.message);
  }
}

}  // namespace
}  // namespace corvane::dxtrade::wire
