/*
 * Feeds parsed JSON bodies to read_suggest_response and checks both outcomes: the list of
 * SymbolSuggestion values, or the BrokerError for a body of the wrong shape. Absent and null
 * containers count as an empty list, while a present value of the wrong type fails the whole read.
 * The tests share no state and need no connection.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/dxtrade/wire/suggest_wire.h"

namespace corvane::dxtrade::wire {
namespace {

using nlohmann::json;

TEST(SuggestResponseTest, ReadsSuggestionsInOrder) {
  auto read = read_suggest_response(json::parse(R"({"root":{"suggests":[
      {"id":12345,"name":"AAPL","description":"Apple Inc.","type":"STOCK","exchange":"NASDAQ",
       "tickSize":0.01,"extra":[1]},
      {"id":null,"name":null,"tickSize":null},
      {"name":"SPY"},
      {"id":1.5},{"id":"x-1"},{"id":true},{"id":[1,"a"]},{"id":{"b":1,"a":2}}]}})"));
  ASSERT_TRUE(read) << read.error().to_string();
  // The unknown member "extra" does not make the first entry fail.
  ASSERT_EQ(read->size(), 8u);
  const SymbolSuggestion& aapl = (*read)[0];
  EXPECT_EQ(aapl.id, "12345");
  EXPECT_EQ(aapl.name, "AAPL");
  EXPECT_EQ(aapl.description, "Apple Inc.");
  EXPECT_EQ(aapl.type, "STOCK");
  EXPECT_EQ(aapl.exchange, "NASDAQ");
  EXPECT_EQ(aapl.tickSize, 0.01);
  // Comparing whole structs also proves that the null name and tickSize equal the defaults of a
  // fresh SymbolSuggestion.
  SymbolSuggestion empty_id;
  empty_id.id = "";
  EXPECT_EQ((*read)[1], empty_id) << "a null id is present and empty";
  EXPECT_EQ((*read)[2].id, std::nullopt) << "no id member, no id";
  // An id that is not a string becomes its compact JSON text. Object keys come out sorted, so
  // {"b":1,"a":2} reads as {"a":2,"b":1}.
  const std::vector<std::string> ids = {"1.5", "x-1", "true", R"([1,"a"])", R"({"a":2,"b":1})"};
  // Entries 0 to 2 are checked above, so ids[0], "1.5", belongs to entry 3.
  for (std::size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ((*read)[3 + i].id, ids[i]);
}

TEST(SuggestResponseTest, MissingPartsAreAnEmptyList) {
  for (const char* body : {R"({})", R"({"root":null})", R"({"root":{}})",
                           R"({"root":{"suggests":null}})", R"({"root":{"suggests":[]}})"}) {
    auto read = read_suggest_response(json::parse(body));
    ASSERT_TRUE(read) << body << ": " << read.error().to_string();
    EXPECT_TRUE(read->empty()) << body;
  }
}

TEST(SuggestResponseTest, WrongTypesMakeTheBodyUnreadable) {
  struct Case {
    const char* body;
    const char* message;
  };
  // The message names a field only when a member of a struct has the wrong type; a bad list
  // element, such as 5, names just the struct.
  const Case cases[] = {
      {R"([])", "invalid type: sequence, expected struct MultiAssetSuggestResponse"},
      {R"({"root":[]})", "invalid type: sequence, expected struct MultiAssetRoot"},
      {R"({"root":{"suggests":{}}})",
       "invalid type: map, expected a sequence (field `suggests` of MultiAssetRoot)"},
      {R"({"root":{"suggests":[5]}})", "invalid type: integer `5`, expected struct DxTradeSuggest"},
      {R"({"root":{"suggests":[{"tickSize":"0.01"}]}})",
       "invalid type: string \"0.01\", expected f64 (field `tickSize` of DxTradeSuggest)"},
      {R"({"root":{"suggests":[{"name":1}]}})",
       "invalid type: integer `1`, expected a string (field `name` of DxTradeSuggest)"},
  };
  for (const auto& c : cases) {
    auto read = read_suggest_response(json::parse(c.body));
    ASSERT_FALSE(read) << c.body;
    EXPECT_EQ(read.error().kind(), BrokerError::Kind::Json);
    EXPECT_EQ(read.error().message(), c.message);
  }
}

}  // namespace
}  // namespace corvane::dxtrade::wire
