/*
 * Pins down the JSON text produced for orders, accounts, positions and similar records, then
 * parses most of it back with nlohmann to show that the values survive. Orders go through
 * write_order_json and write_orders_json, which return a finished string; the other records go
 * through write_fields on a JsonObjectWriter that appends to a string owned by the test. A writer
 * is used in a set order: construct it on the text with a nesting level, write the members, call
 * finish, and only then parse. Key order and indentation are checked on the raw text, since the
 * parsed object keeps neither.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/model/records_json.h"

namespace corvane {
namespace {

using nlohmann::json;

// JSON has no literal for infinity or NaN, so a number that is not finite has to come out as null
// or the text could not be parsed.
TEST(OrderJsonTest, NonFiniteAmountsAndMissingLegsAreWrittenAsNull) {
  Order order;
  order.limitPrice = std::numeric_limits<double>::infinity();
  order.quantity = -std::numeric_limits<double>::infinity();
  order.averagePrice = std::nan("");
  // A finite whole number keeps its decimal point: 2.0 is written as 2.0, not 2.
  order.filledQuantity = 2.0;
  OrderLeg leg;
  leg.price = std::numeric_limits<double>::infinity();
  order.legs = std::vector<OrderLeg>{leg};
  const std::string text = write_order_json(order);
  EXPECT_NE(text.find("\"limitPrice\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"quantity\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"averagePrice\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"filledQuantity\": 2.0,"), std::string::npos);
  // Six spaces place this key inside a leg: the legs key sits at two, the leg's brace at four and
  // its members at six. A key of the order itself could not match.
  EXPECT_NE(text.find("      \"price\": null,"), std::string::npos);
  // The written text is valid JSON that reads back to the same finite values.
  auto back = json::parse(text);
  // at() throws when a key is absent, so this tells a written null from a key that was left out.
  EXPECT_TRUE(back.at("limitPrice").is_null());

  // Comparing the whole string fixes the key order, the two-space indent, the lack of a comma
  // after the last member and of a newline after the brace. Unset legs give null, not an empty
  // array.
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
  EXPECT_EQ(write_orders_json({}), "[]");
  Order a;
  a.orderId = "1";
  Order b;
  b.orderId = "2";
  // One default leg turns legs into an array, where order a, with legs unset, writes null.
  b.legs = std::vector<OrderLeg>{OrderLeg{}};
  const std::string text = write_orders_json({a, b});
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"account\": null,\n    \"orderId\": \"1\",\n"));
  // This is the seam between the two orders: the comma follows the first closing brace, and the
  // second object opens on its own line.
  EXPECT_NE(text.find("  },\n  {\n    \"account\": null,\n    \"orderId\": \"2\",\n"),
            std::string::npos);
  EXPECT_NE(text.find("    \"legs\": [\n      {\n        \"instrument\": null,\n"),
            std::string::npos);
  // averagePrice closes the leg, so it has no comma, while the bracket after it has one because
  // more order members follow.
  EXPECT_NE(text.find("        \"averagePrice\": null\n      }\n    ],\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("    \"timeInForce\": null\n  }\n]"));
  auto parsed = json::parse(text);
  // Must stop the test on failure: indexing a non-const nlohmann array past its end would grow it
  // with nulls instead of reporting an error.
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[1].at("orderId"), "2");
}

// Every record through the same writer: its keys in declaration order, the
// values it holds, null for the rest, and text that a JSON reader accepts.
TEST(RecordJsonTest, EachRecordWritesItsOwnFieldsInOrder) {
  Account account;
  account.id = "ACC-1";
  account.tradeAssetTypes = std::vector<std::string>{"STOCK", "ETF"};
  account.paperMoney = false;
  AccountMetrics metrics;
  metrics.equity = 100000.0;
  metrics.openPl = -12.5;
  Position position;
  // The key has a first part but no second, so the nested object must still appear, with
  // positionCode as null.
  position.positionKey = PositionKey{std::string("101"), std::nullopt};
  position.quantity = -50;
  // Too large for 32 bits, so the time has to be carried and written as a 64-bit integer to read
  // back the same.
  position.time = 1741000000000;
  position.takeProfit = RawJson(json::parse(R"({"price": 190.5, "legs": [1, {"a": null}]})"));
  Instrument instrument;
  instrument.symbol = "AAPL";
  instrument.precision = 2;
  instrument.open = true;
  instrument.additionalFields = std::map<std::string, std::string>{{"EASY_TO_BORROW", "true"}};
  SymbolSuggestion suggestion;
  suggestion.name = "AAPL";
  suggestion.tickSize = 0.01;
  // Positional initialisation, so the values must follow the member order of the struct. The
  // numbers agree with each other: 80 shares at 0.05 cost 4.0.
  ShortLocateRequest quoted{"51001",
                            "GME",
                            "LOC-A",
                            "2025-03-03T11:06:40Z",
                            "2030-01-01T00:00:00Z",
                            80,
                            0.05,
                            4.0,
                            100,
                            ShortLocateStatus::Quoted,
                            std::nullopt};
  // The copy still holds 80, 0.05 and 4.0, yet the pending case expects null for those keys. The
  // writer therefore has to decide from the request's state, not from what the fields contain;
  // requestedQuantity stays 100.
  ShortLocateRequest pending = quoted;
  pending.expiresAt.reset();
  pending.status = ShortLocateStatus::Pending;
  // Quoted or not, a locate writes every member.
  const std::vector<std::string> locate_keys{"id",           "symbol",    "destination",
                                             "createdTime",  "expiresAt", "availableQuantity",
                                             "ratePerShare", "totalCost", "requestedQuantity",
                                             "status"};

  // The closure hides the record type, so one loop can run every write_fields overload; what
  // labels a failure.
  struct Case {
    std::string what;
    std::function<void(JsonObjectWriter&)> write;
    std::vector<std::string> keys;
    json expected;  // the members that hold values; every other key is null
  };
  // The lambdas capture the records above by reference, which works because they outlive this
  // array. In the expected values, nlohmann reads a list of pairs that start with a string as an
  // object, and other lists, such as the asset types, as arrays.
  const Case cases[] = {
      {"account",
       [&](JsonObjectWriter& w) { write_fields(w, account); },
       {"id", "accountCode", "cashType", "tradeAssetTypes", "currency", "paperMoney"},
       {{"id", "ACC-1"}, {"tradeAssetTypes", {"STOCK", "ETF"}}, {"paperMoney", false}}},
      {"metrics",
       [&](JsonObjectWriter& w) { write_fields(w, metrics); },
       {"availableFunds", "openPl", "equity", "initialMargin", "maintenanceMargin",
        "netLiquidation", "cashWithoutLoan", "stockBuyingPower", "settledFunds", "dayClosedPl",
        "dayNetPl", "dayOpenPl"},
       {{"openPl", -12.5}, {"equity", 100000.0}}},
      {"position",
       [&](JsonObjectWriter& w) { write_fields(w, position); },
       {"uid", "accountId", "positionKey", "quantity", "cost", "costBasis", "openCost",
        "marginRate", "time", "modifiedTime", "userLogin", "takeProfit", "stopLoss", "symbol"},
       {{"positionKey", {{"instrumentId", "101"}, {"positionCode", nullptr}}},
        {"quantity", -50.0},
        {"time", 1741000000000},
        {"takeProfit", {{"price", 190.5}, {"legs", {1, {{"a", nullptr}}}}}}}},
      {"instrument",
       [&](JsonObjectWriter& w) { write_fields(w, instrument); },
       {"id", "symbol", "description", "type", "subtype", "currency", "currencyPrecision",
        "precision", "pipsSize", "quantityIncrement", "quantityPrecision", "priceIncrement",
        "lotSize", "multiplier", "open", "tradingHours", "additionalFields"},
       {{"symbol", "AAPL"},
        {"precision", 2},
        {"open", true},
        {"additionalFields", {{"EASY_TO_BORROW", "true"}}}}},
      {"suggestion",
       [&](JsonObjectWriter& w) { write_fields(w, suggestion); },
       {"id", "name", "description", "type", "exchange", "tickSize"},
       {{"name", "AAPL"}, {"tickSize", 0.01}}},
      {"quoted locate",
       [&](JsonObjectWriter& w) { write_fields(w, quoted); },
       locate_keys,
       {{"id", "51001"},
        {"symbol", "GME"},
        {"destination", "LOC-A"},
        {"createdTime", "2025-03-03T11:06:40Z"},
        {"expiresAt", "2030-01-01T00:00:00Z"},
        {"availableQuantity", 80},
        {"ratePerShare", 0.05},
        {"totalCost", 4.0},
        {"requestedQuantity", 100},
        {"status", "Quoted"}}},
      // Before the quote the three quote numbers mean nothing: null, not 0.
      {"pending locate",
       [&](JsonObjectWriter& w) { write_fields(w, pending); },
       locate_keys,
       {{"id", "51001"},
        {"symbol", "GME"},
        {"destination", "LOC-A"},
        {"createdTime", "2025-03-03T11:06:40Z"},
        {"requestedQuantity", 100},
        {"status", "Pending"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Nested one level deep, as inside a document.
    std::string text;
    JsonObjectWriter outer(text, 0);
    outer.text("view", "test");
    outer.null("gap");
    {
      // This member is appended by hand, without the outer writer knowing, so the comma and the
      // indent must be supplied here. It has to be the last member, and the inner writer must
      // finish before the outer one for the braces to nest.
      text += ",\n  \"record\": ";
      JsonObjectWriter inner(text, 1);
      c.write(inner);
      inner.finish();
    }
    outer.finish();
    const json doc = json::parse(text);
    const json& record = doc.at("record");
    ASSERT_TRUE(record.is_object()) << text;
    std::vector<std::string> keys;
    // nlohmann's default object sorts keys: read the order off the text.
    for (std::size_t at = text.find("\n    \""); at != std::string::npos;
         at = text.find("\n    \"", at + 1)) {
      // The match is six characters long: a newline, four spaces and a quote. Skipping it leaves
      // the key name up to the next quote. Keys of the outer object sit at two spaces and those of
      // nested values deeper than four, so neither is collected.
      const auto start = at + 6;
      keys.push_back(text.substr(start, text.find('"', start) - start));
    }
    EXPECT_EQ(keys, c.keys) << text;
    for (const auto& key : c.keys) {
      // A key without an expected value must still be present and null; at() on the record throws
      // if it is not there.
      const json want = c.expected.contains(key) ? c.expected.at(key) : json(nullptr);
      EXPECT_EQ(record.at(key), want) << key;
    }
  }
}

// A raw value keeps its own shape, re-indented to the level it sits at.
TEST(RecordJsonTest, RawValuesAreReindentedWhereTheySit) {
  Position p;
  p.stopLoss = RawJson(json::parse(R"({"a": [1, 2]})"));
  std::string text;
  // At level 1 the members sit at four spaces, so the raw object's key moves to six and the
  // array's numbers to eight. The comma after the raw value is needed because symbol follows it.
  JsonObjectWriter w(text, 1);
  write_fields(w, p);
  w.finish();
  EXPECT_NE(
      text.find("    \"stopLoss\": {\n      \"a\": [\n        1,\n        2\n      ]\n    },\n"),
      std::string::npos)
      << text;
}

// Text from the platform may carry terminal controls. JSON output escapes
// every one of them (also DEL and the C1 controls, which JSON would allow
// raw), so it reads back to the same text and is inert on a terminal.
TEST(RecordJsonTest, ControlCharactersAreEscapedAndReadBackUnchanged) {
  struct Case {
    std::string text;
    std::string written;
  };
  // The csi literal is split because a hex escape takes in every hex digit after it, and the 2
  // would join \x9B. U+0080 to U+009F are escaped, but U+00A0, which shares the lead byte C2,
  // stays raw, so the lead byte alone cannot decide.
  const Case cases[] = {
      {"\x1B]0;owned\x07", R"("\u001b]0;owned\u0007")"},
      {"tab\tline\ncr\r", R"("tab\tline\ncr\r")"},
      {"del\x7F", R"("del\u007f")"},
      {"csi \xC2\x9B"
       "2J nel \xC2\x85",
       R"("csi \u009b2J nel \u0085")"},
      {"nbsp \xC2\xA0 \xC3\xA9", "\"nbsp \xC2\xA0 \xC3\xA9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    Position position;
    // The same text goes in twice, as an ordinary member and inside a raw value, so that both ways
    // of writing a string must escape alike.
    position.symbol = c.text;
    position.stopLoss = RawJson(json{{"name", c.text}});
    std::string text;
    JsonObjectWriter w(text, 0);
    write_fields(w, position);
    w.finish();
    EXPECT_NE(text.find("\"symbol\": " + c.written), std::string::npos) << text;
    EXPECT_NE(text.find("\"name\": " + c.written), std::string::npos) << text;
    const json back = json::parse(text);
    EXPECT_EQ(back["symbol"], c.text);
    EXPECT_EQ(back["stopLoss"]["name"], c.text);
  }
}

}  // namespace
}  // namespace corvane
