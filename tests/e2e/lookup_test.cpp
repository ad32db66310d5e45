// lookup end to end: the real binary searches and reads instruments on
// corvane-sim, one block per symbol, failures on standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/e2e/dxtrade_fixture.h"

namespace corvane::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Both tails are compared as complete text, in the recorded targets and in the failure lines, so a
// parameter that is dropped, added or moved breaks the test.
constexpr const char* kSearchQuery = "&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE";
constexpr const char* kInfoQuery = "&timezoneOffset=-300&withExDividends=true";

// A stock whose only interesting member is its additional fields.
json borrow_instrument(int id, const std::string& symbol, const json& fields) {
  json i = {{"id", id}, {"symbol", symbol}, {"type", "STOCK"}};
  // A null `fields` leaves the member out altogether, which is not the same input as an empty
  // object; the NOMAP row depends on it.
  if (!fields.is_null())
    i["additionalFields"] = fields;
  return i;
}

TEST_F(DxtradeTest, LookupBlocksFailuresAndTheEmptyLineBetweenSymbols) {
  // The first search fails, the second is answered with an empty object; the
  // others reach the scenario's instruments.
  scenario["faults"]["http"] = json::array({{{"path", "/api/suggest/multiasset"},
                                             {"status", 500},
                                             {"body", "search down"},
                                             {"contentType", "text/plain"},
                                             {"times", 1}},
                                            {{"path", "/api/suggest/multiasset"},
                                             {"status", 200},
                                             {"body", json::object()},
                                             {"times", 1}}});
  start_sim();
  write_dx_config();

  // "apple" finds AAPL by its description, but there is no instrument APPLE.
  auto run = cli({"lookup", "zfail", "empty", "aapl", "apple"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The empty line is a separator between symbols and comes even when a symbol printed nothing.
  // Four symbols give three of them: after ZFAIL, after EMPTY and after the first AAPL block. The
  // last block stops at Exchange because its instrument request failed, so it shows just what the
  // search had found.
  EXPECT_EQ(run.out,
            "\n"
            "\n"
            "=== AAPL ===\n"
            "Description: Apple Inc.\n"
            "Type:        STOCK\n"
            "Exchange:    NASDAQ\n"
            "Borrow:      ETB (Easy to Borrow)\n"
            "Qty Incr:    1\n"
            "Price Incr:  0.01\n"
            "Multiplier:  1\n"
            "Market Open: Yes\n"
            "\n"
            "=== AAPL ===\n"
            "Description: Apple Inc.\n"
            "Type:        STOCK\n"
            "Exchange:    NASDAQ\n");
  EXPECT_THAT(run.err,
              HasSubstr("Symbol search failed for 'ZFAIL': HTTP error: HTTP 500 from " + base_url +
                        "/api/suggest/multiasset?text=ZFAIL" + kSearchQuery + ": search down\n"));
  EXPECT_THAT(run.err, HasSubstr("No results for 'EMPTY'\n"));
  // The instrument is asked for by the symbol as typed, APPLE, and not by the AAPL that the search
  // found. The text after the last colon is left unchecked.
  EXPECT_THAT(run.err,
              HasSubstr("Instrument info failed for 'APPLE': not found: no instrument APPLE (HTTP "
                        "404 from " +
                        base_url + "/api/instruments/info?symbol=APPLE" + kInfoQuery + ": "));

  std::vector<std::string> searches;
  for (const auto& r : recorded("http", "/api/suggest/multiasset"))
    searches.push_back(r["target"]);
  // ElementsAre checks number and order as well: four symbols make four searches, so the one that
  // failed was not tried again.
  EXPECT_THAT(searches, ::testing::ElementsAre(
                            std::string("/api/suggest/multiasset?text=ZFAIL") + kSearchQuery,
                            std::string("/api/suggest/multiasset?text=EMPTY") + kSearchQuery,
                            std::string("/api/suggest/multiasset?text=AAPL") + kSearchQuery,
                            std::string("/api/suggest/multiasset?text=APPLE") + kSearchQuery));
  std::vector<std::string> infos;
  for (const auto& r : recorded("http", "/api/instruments/info"))
    infos.push_back(r["target"]);
  // ZFAIL and EMPTY are missing here because a symbol without a search result never gets as far as
  // the instrument request.
  EXPECT_THAT(infos, ::testing::ElementsAre(
                         std::string("/api/instruments/info?symbol=AAPL") + kInfoQuery,
                         std::string("/api/instruments/info?symbol=APPLE") + kInfoQuery));
}

TEST_F(DxtradeTest, LookupBorrowLines) {
  struct Case {
    const char* symbol;
    json fields;
    const char* line;
  };
  // Three spellings of the key are read, and the value decides the line: "true", "1" and "Y" give
  // ETB, "false", "0" and "N" give HTB. Another value, such as the small "y", is shown raw, and a
  // missing map or key gives "--". In BOTH the two keys disagree and EASY_TO_BORROW wins.
  const Case cases[] = {
      {"ETBT", {{"EASY_TO_BORROW", "true"}}, "ETB (Easy to Borrow)"},
      {"ETBO", {{"EASY_TO_BORROW", "1"}}, "ETB (Easy to Borrow)"},
      {"ETBY", {{"easyToBorrow", "Y"}}, "ETB (Easy to Borrow)"},
      {"HTBF", {{"easy_to_borrow", "false"}}, "HTB (Hard to Borrow)"},
      {"HTBZ", {{"EASY_TO_BORROW", "0"}}, "HTB (Hard to Borrow)"},
      {"HTBN", {{"EASY_TO_BORROW", "N"}}, "HTB (Hard to Borrow)"},
      {"RAWY", {{"EASY_TO_BORROW", "y"}}, "y (raw)"},
      {"NOMAP", nullptr, "--"},
      {"NOKEY", {{"borrowStatus", "ETB"}}, "--"},
      {"BOTH", {{"easyToBorrow", "false"}, {"EASY_TO_BORROW", "true"}}, "ETB (Easy to Borrow)"},
  };
  std::vector<std::string> args{"lookup"};
  std::string expected;
  int id = 900;
  for (const auto& c : cases) {
    // The scenario has to be complete before start_sim() below, so the instruments, the arguments
    // and the expected text are built together in one pass.
    scenario["instruments"].push_back(borrow_instrument(++id, c.symbol, c.fields));
    args.push_back(c.symbol);
    // True from the second row on, which puts the empty line between blocks and none before the
    // first or after the last.
    if (!expected.empty())
      expected += "\n";
    expected += fmt::format("=== {} ===\nType:        STOCK\nBorrow:      {}\n", c.symbol, c.line);
  }
  start_sim();
  write_dx_config();

  auto run = cli(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, expected);
}

}  // namespace
}  // namespace corvane::test
