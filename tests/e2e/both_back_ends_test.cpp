// The same views on both back ends, through the real binary against one
// corvane-sim serving the DXtrade platform and the TWS gateway at once: a
// trader switching back ends reads the same words, signs and marks.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/dxtrade_fixture.h"

namespace corvane::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class BothBackEndsTest : public DxtradeTest {
 protected:
  const std::vector<std::string> brokers = {"dxtrade", "ibkr"};

  BothBackEndsTest() { with_tws_scenario(); }

  void start_both() { start_both_back_ends(); }

  ProcessResult run(const std::string& broker, std::vector<std::string> args) const {
    args.insert(args.begin(), {"-b", broker});
    return cli(args);
  }
};

TEST_F(BothBackEndsTest, ConnectingLineNamesWhatEachBackEndReaches) {
  start_both();
  for (const auto& broker : brokers) {
    SCOPED_TRACE(broker);
    auto r = run(broker, {"accounts"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err,
                StartsWith(broker == "ibkr" ? "Connecting to " + tws_address + " (Ibkr)...\n"
                                            : "Connecting to " + base_url + "/ (Dxtrade)...\n"));
  }
}

// The instrument type in the platform's word, and "--" where the listing has
// no exchange code, in the text and in the JSON form alike.
TEST_F(BothBackEndsTest, LookupShowsTheSameTypeWordAndExchangeMarks) {
  scenario["instruments"].push_back({{"id", 990},
                                     {"symbol", "NOEX"},
                                     {"description", "No Exchange Corp"},
                                     {"type", "STOCK"},
                                     {"exchange", ""}});
  scenario["ibkr"]["symbols"].push_back({{"conId", 990},
                                         {"symbol", "NOEX"},
                                         {"secType", "STK"},
                                         {"primaryExchange", ""},
                                         {"currency", "USD"},
                                         {"derivativeSecTypes", json::array()},
                                         {"description", "No Exchange Corp"},
                                         {"issuerId", ""}});
  json contract = scenario["ibkr"]["contracts"][0];
  contract["symbol"] = "NOEX";
  contract["conId"] = 990;
  scenario["ibkr"]["contracts"].push_back(contract);
  start_both();

  struct Case {
    std::string symbol;
    std::string block_start;  // the same on both back ends
    std::string exchange;     // in the JSON form
  };
  const Case cases[] = {
      {"noex", "=== NOEX ===\nDescription: No Exchange Corp\nType:        STOCK\nExchange:    --\n",
       ""},
      {"aapl", "Type:        STOCK\nExchange:    NASDAQ\n", "NASDAQ"},
  };
  for (const auto& broker : brokers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(broker + " " + c.symbol);
      auto text = run(broker, {"lookup", c.symbol});
      EXPECT_EQ(text.status, 0) << text.err;
      EXPECT_THAT(text.out, HasSubstr(c.block_start));
      EXPECT_THAT(text.out, ::testing::Not(HasSubstr("Exchange(")));

      auto as_json = run(broker, {"--json", "lookup", c.symbol});
      EXPECT_EQ(as_json.status, 0) << as_json.err;
      const json doc = json::parse(as_json.out);
      const json& found = doc.at("lookups").at(0);
      EXPECT_EQ(found.at("match").at("type"), "STOCK");
      EXPECT_EQ(found.at("match").at("exchange"), c.exchange);
      EXPECT_EQ(found.at("instrument").at("type"), "STOCK");
    }
  }
}

// A short position of 50 at 10 costs 500 on both back ends: the quantity
// carries the side, the cost is the amount.
TEST_F(BothBackEndsTest, AShortPositionsCostHasTheSameSignOnBoth) {
  for (json& account : scenario["accounts"]) {
    if (account["id"] == "ACC-P1") {
      account["positions"].push_back(
          {{"uid", "p-2"},
           {"accountId", "ACC-P1"},
           {"positionKey", {{"instrumentId", 999}, {"positionCode", "POS-TSLA"}}},
           {"quantity", -50},
           {"cost", -500.0},
           {"costBasis", 10.0},
           {"openCost", -500.0},
           {"symbol", "TSLA"}});
    }
  }
  start_both();
  const std::string short_line = "TSLA          -50.0       500.00        10.00\n";
  for (const auto& broker : brokers) {
    SCOPED_TRACE(broker);
    auto text = run(broker, {"positions"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr(short_line));

    auto as_json = run(broker, {"--json", "positions"});
    EXPECT_EQ(as_json.status, 0) << as_json.err;
    int shorts = 0;
    const json doc = json::parse(as_json.out);
    for (const json& p : doc.at("positions")) {
      if (p.value("symbol", std::string()) != "TSLA")
        continue;
      ++shorts;
      EXPECT_EQ(p.at("quantity"), -50.0);
      EXPECT_EQ(p.at("cost"), 500.0);
      EXPECT_EQ(p.at("costBasis"), 10.0);
      if (p.contains("openCost") && !p.at("openCost").is_null()) {
        EXPECT_EQ(p.at("openCost"), 500.0);
      }
    }
    EXPECT_EQ(shorts, 1);
  }
}

}  // namespace
}  // namespace corvane::test
