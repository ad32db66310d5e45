// quote and watch end to end: the real binary subscribes on corvane-sim and
// prints what the platform pushes; stalls, lost connections and Ctrl-C.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "tests/e2e/dxtrade_fixture.h"

namespace corvane::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Fixed times, so the lines are exact: 2025-03-05T18:40:00Z and half a
// second later.
constexpr std::int64_t kQuoteTime = 1741200000000;
// Differs from the quote's time so that the tests can tell which of the two events a printed time
// came from.
constexpr std::int64_t kTradeTime = 1741200000500;

// There is no SetUp that starts the simulator: each test first makes its changes to the scenario
// and then calls start_sim() itself.
class MarketDataTest : public DxtradeTest {
 protected:
  MarketDataTest() {
    auto& md = scenario["marketData"];
    md["AAPL"]["quote"]["date"] = kQuoteTime;
    md["AAPL"]["trade"]["time"] = kTradeTime;
    // A quote with no trade: the snapshot's last is the mark price.
    md["MSFT"] = {{"quote", {{"bid", 410.5}, {"ask", 410.75}, {"markPrice", 410.6},
                             {"date", kQuoteTime}}}};
  }

  // Subscribing and letting go use the same path, so both are in this list, in the order sent, and
  // the body tells them apart.
  std::vector<json> market_data_puts() const {
    return recorded("http", "/api/marketdata");
  }
};

// One known symbol in lower case, one the platform has no data for, and one without a trade. The
// unknown one makes the command wait out its timeout, yet the status is 0 because the others were
// answered.
TEST_F(MarketDataTest, QuoteTableMergesQuoteAndTradeAndReportsMissingSymbols) {
  start_sim();
  write_dx_config();
  auto run = cli({"--timeout", "1", "quote", "aapl", "ZZZZ", "msft"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The AAPL row joins two events: bid and ask from the quote, volume and the later time, .500Z,
  // from the trade. MSFT had no trade, so its last is the mark price 410.6, its volume is a dash
  // and its time is the quote's.
  EXPECT_EQ(run.out,
            "Symbol            Bid  Bid Size          Ask  Ask Size         Last       Volume  "
            "Time\n"
            "AAPL              181        --        181.2        --        181.1         1000  "
            "2025-03-05T18:40:00.500Z\n"
            "MSFT            410.5        --       410.75        --        410.6           --  "
            "2025-03-05T18:40:00.000Z\n");
  EXPECT_THAT(run.err, HasSubstr("No quote for ZZZZ within 1s\n"));
  EXPECT_THAT(run.err, Not(HasSubstr("No quote for AAPL")));
  // Asked for once, in upper case, and let go afterwards.
  auto puts = market_data_puts();
  // Two requests for three symbols: they are added together and removed together, not one by one.
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(json::parse(puts[0]["body"].get<std::string>()),
            json::parse(R"({"symbolsToAdd":["AAPL","ZZZZ","MSFT"],"symbolsToRemove":[]})"));
  EXPECT_EQ(json::parse(puts[1]["body"].get<std::string>()),
            json::parse(R"({"symbolsToAdd":[],"symbolsToRemove":["AAPL","ZZZZ","MSFT"]})"));
}

TEST_F(MarketDataTest, QuoteJsonDocumentListsQuotesAndMissingSymbols) {
  start_sim();
  write_dx_config();
  auto run = cli({"--json", "--timeout", "0.5", "quote", "AAPL", "NOPE"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The whole of standard output must parse as one document, so the notice about NOPE has to go to
  // standard error.
  const json doc = json::parse(run.out);
  EXPECT_EQ(doc["schema_version"], 1);
  EXPECT_EQ(doc["broker"], "dxtrade");
  ASSERT_EQ(doc["quotes"].size(), 1u);
  // Sizes the platform did not send are null and not 0, which would read as a real size.
  EXPECT_EQ(doc["quotes"][0], json::parse(R"({"symbol":"AAPL","bid":181.0,"bid_size":null,
      "ask":181.2,"ask_size":null,"last":181.1,"volume":1000,
      "time":"2025-03-05T18:40:00.500Z"})"));
  EXPECT_EQ(doc["missing"], json::array({"NOPE"}));
  EXPECT_THAT(run.err, HasSubstr("No quote for NOPE within 500ms\n"));
}

// The counterpart of the two tests above: one answered symbol is enough for status 0, none at all
// gives status 1.
TEST_F(MarketDataTest, QuoteWithoutAnyDataFails) {
  start_sim();
  write_dx_config();
  // The messages on standard error are the same in both forms; the difference is that --json also
  // puts an error document on standard output, which otherwise stays empty.
  for (bool as_json : {false, true}) {
    SCOPED_TRACE(as_json ? "json" : "text");
    std::vector<std::string> args{"--timeout", "0.3", "quote", "NOPE", "NADA"};
    if (as_json)
      args.insert(args.begin(), "--json");
    auto run = cli(args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("No quote for NOPE within 300ms\n"));
    EXPECT_THAT(run.err, HasSubstr("No quote for NADA within 300ms\n"));
    EXPECT_THAT(run.err, HasSubstr("No quote received for any symbol.\n"));
    if (as_json) {
      const json doc = json::parse(run.out);
      EXPECT_EQ(doc["error"]["kind"], "not_found");
    } else {
      EXPECT_EQ(run.out, "");
    }
  }
}

TEST_F(MarketDataTest, WatchPrintsOneLinePerEventOfEachKind) {
  // Account pushes repeat every 100 ms, so that the account, position and order rows are not left
  // waiting for their count.
  scenario["push"]["accountRepeatMs"] = 100;
  start_sim();
  write_dx_config();
  // A row with no expected lines skips the exact comparison, and an empty first_has matches any
  // line, so each row fills in the check that suits it.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;  // exact lines, when the times are the scenario's
    std::size_t count;
    std::string first_has;  // the first line holds this
  };
  // Unlike the quote table, watch does not merge: the quote event prints bid and ask with no
  // volume, and the trade event prints last and volume with dashes for bid and ask. That makes two
  // lines with two times for AAPL.
  const std::vector<Case> cases = {
      {{"watch", "quotes", "aapl", "--count", "2"},
       {"2025-03-05T18:40:00.000Z AAPL bid 181 x --  ask 181.2 x --  last 181.1  volume --",
        "2025-03-05T18:40:00.500Z AAPL bid -- x --  ask -- x --  last 181.1  volume 1000"},
       2,
       ""},
      {{"watch", "trades", "AAPL", "--count", "1"},
       {"2025-03-05T18:40:00.000Z AAPL trade 181.1 x 10 Q"},
       1,
       ""},
      {{"watch", "depth", "AAPL", "--levels", "1", "--count", "1"},
       {},
       1,
       " AAPL bids 181 x 300 | asks 181.2 x 100"},
      {{"watch", "account", "--count", "1"}, {}, 1, " account ACC-"},
      {{"watch", "positions", "--count", "1"}, {}, 1, " position "},
      {{"watch", "orders", "--count", "2"}, {}, 2, " order "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    auto run = cli(c.args);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto got = lines(run.out);
    // Has to stop the test on a mismatch, because got[0] is read below.
    ASSERT_EQ(got.size(), c.count) << run.out;
    if (!c.expected.empty()) {
      EXPECT_EQ(got, c.expected);
    }
    EXPECT_THAT(got[0], HasSubstr(c.first_has));
  }
}

TEST_F(MarketDataTest, WatchJsonIsOneObjectPerLineWithTheEnvelope) {
  scenario["push"]["accountRepeatMs"] = 100;
  start_sim();
  write_dx_config();
  // The type in the output is the singular of the word on the command line, so it is given for
  // each row: "positions" prints lines of type "position".
  struct Case {
    std::vector<std::string> args;
    std::string type;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {{"watch", "quotes", "AAPL", "--count", "2"}, "quote", 2},
      {{"watch", "trades", "AAPL", "--count", "1"}, "trade", 1},
      {{"watch", "depth", "AAPL", "--count", "1"}, "depth", 1},
      {{"watch", "account", "--count", "1"}, "account", 1},
      {{"watch", "positions", "--count", "2"}, "position", 2},
      {{"watch", "orders", "--count", "3"}, "order", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto args = c.args;
    args.push_back("--json");
    auto run = cli(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto docs = ndjson(run.out);
    ASSERT_EQ(docs.size(), c.count) << run.out;
    // Goes over the raw lines again because the plain json type sorts its keys and would hide the
    // order in which they were written.
    for (const auto& line : lines(run.out)) {
      // The envelope comes first, in this order.
      const auto ordered = nlohmann::ordered_json::parse(line);
      std::vector<std::string> keys;
      // Stops after four keys; what follows the envelope differs from type to type.
      for (auto it = ordered.begin(); it != ordered.end() && keys.size() < 4; ++it)
        keys.push_back(it.key());
      EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "type", "time", "broker"}));
    }
    for (const auto& doc : docs) {
      EXPECT_EQ(doc["schema_version"], 1);
      EXPECT_EQ(doc["type"], c.type);
      EXPECT_TRUE(doc["time"].is_string());
      EXPECT_THAT(doc["time"].get<std::string>(), ::testing::EndsWith("Z"));
      EXPECT_EQ(doc["broker"], "dxtrade");
    }
  }
  // The members of the market-data lines, exactly.
  auto quotes = cli({"--json", "watch", "quotes", "AAPL", "--count", "1"});
  ASSERT_EQ(quotes.status, 0) << quotes.err;
  // Compared as text, which also fixes the order of the members and the form of the numbers: 181
  // and not 181.0.
  EXPECT_EQ(quotes.out,
            "{\"schema_version\":1,\"type\":\"quote\",\"time\":\"2025-03-05T18:40:00.000Z\","
            "\"broker\":\"dxtrade\",\"symbol\":\"AAPL\",\"bid\":181,\"bid_size\":null,"
            "\"ask\":181.2,\"ask_size\":null,\"last\":181.1,\"volume\":null}\n");
  auto depth = cli({"--json", "watch", "depth", "AAPL", "--count", "1"});
  ASSERT_EQ(depth.status, 0) << depth.err;
  // Parsed before comparing, so here the order of the members does not matter, just the price
  // levels.
  const json book = json::parse(depth.out);
  EXPECT_EQ(book["bids"], json::parse(R"([{"price":181,"size":300}])"));
  EXPECT_EQ(book["asks"], json::parse(R"([{"price":181.2,"size":100}])"));
}

// The simulator's fastest feed: every quote becomes its own line, in the
// order sent, nothing lost or glued together.
TEST_F(MarketDataTest, WatchKeepsEveryQuoteOfTheFeed) {
  scenario["feed"] = {{"symbols", {"ZZZ", "QQQ"}}, {"rate", 0}};
  start_sim();
  write_dx_config();
  // The count ends the command; the feed itself does not stop after 20000 quotes, so some may be
  // sent that are never printed.
  auto run = cli({"--json", "watch", "quotes", "ZZZ", "QQQ", "--count", "20000"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto docs = ndjson(run.out);
  ASSERT_EQ(docs.size(), 20000u);
  std::size_t qqq = 0;
  for (const auto& doc : docs) {
    ASSERT_EQ(doc["type"], "quote");
    ASSERT_TRUE(doc["bid"].is_number()) << doc;
    qqq += doc["symbol"] == "QQQ" ? 1 : 0;
  }
  // Even shares would be 10000 each. The bound of 5000 leaves room for an uneven mix and still
  // fails if one symbol crowds out the other.
  EXPECT_GT(qqq, 5000u);
}

TEST_F(MarketDataTest, StallWarnsAndSubscribesAgain) {
  // The platform pushes once per subscription, then stays silent.
  start_sim();
  write_dx_config();
  // One subscription brings two lines, the quote and the trade, so a count of 4 can be reached
  // only by subscribing a second time after the 0.4 seconds of silence.
  auto run = cli({"watch", "quotes", "AAPL", "--count", "4", "--stall", "0.4"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines(run.out).size(), 4u);
  EXPECT_THAT(run.err, HasSubstr("[stall] nothing received for 400ms; subscribing again\n"));
  // Subscribed, let go and subscribed again, then let go.
  auto puts = market_data_puts();
  // In order: add, remove and add again on the stall, and the last remove when the count is
  // reached. Removing first is what makes the second add a new subscription.
  ASSERT_EQ(puts.size(), 4u);
  EXPECT_THAT(puts[1]["body"].get<std::string>(), HasSubstr("\"symbolsToRemove\":[\"AAPL\"]"));
  EXPECT_THAT(puts[2]["body"].get<std::string>(), HasSubstr("\"symbolsToAdd\":[\"AAPL\"]"));
  EXPECT_THAT(puts[3]["body"].get<std::string>(), HasSubstr("\"symbolsToRemove\":[\"AAPL\"]"));
}

TEST_F(MarketDataTest, LostConnectionReconnectsAndSubscribesAgain) {
  // The first push connection is dropped right after the first quotes.
  scenario["faults"]["ws"] = {{"connections", {1}},
                              {"closeOnRequest", "/api/marketdata"},
                              {"closeAfterPushes", true},
                              {"closeDelayMs", 100}};
  start_sim();
  // Must come before write_dx_config(), which writes the timings into the file. The short wait
  // keeps the reconnect quick.
  timings += "reconnect_wait_ms = 50\n";
  write_dx_config();
  // Two lines come from the first connection and two from the second, so the count of 4 cannot be
  // met without a reconnect that subscribes again.
  auto run = cli({"watch", "quotes", "AAPL", "--count", "4"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines(run.out).size(), 4u);
  EXPECT_THAT(run.err, HasSubstr("[gap] connection lost; reconnecting (5 tries)\n"));
  EXPECT_THAT(run.err, HasSubstr("[gap] reconnected after "));
  // The second connection logs in anew; it does not carry on with the first session.
  EXPECT_EQ(recorded("http", "/api/auth/login").size(), 2u);
  // A lower bound, because at least one add per connection is needed, while the number of removes
  // is left open.
  EXPECT_GE(market_data_puts().size(), 2u);
}

TEST_F(MarketDataTest, GivesUpWhenThePlatformIsGone) {
  start_sim();
  // Small waits let the two tries allowed by --reconnect run out quickly, so the test need not sit
  // through the usual ones.
  timings += "reconnect_wait_ms = 20\nreconnect_max_ms = 40\n";
  write_dx_config();
  BackgroundProcess watch({CORVANE_CLI_BINARY, "watch", "quotes", "AAPL", "--reconnect", "2"},
                          options);
  // Waits for the first quote, so that the simulator is taken away from a running watch and not
  // from one that is still connecting.
  ASSERT_THAT(watch.read_line(), HasSubstr(" AAPL bid 181 "));
  // Ends the simulator for good, so each try to reconnect finds nobody there and the command gives
  // up with status 1.
  sim.reset();
  EXPECT_EQ(watch.wait_exit(), 1);
}

TEST_F(MarketDataTest, InterruptUnsubscribesAndExitsZero) {
  start_sim();
  write_dx_config();
  // Both signals must end the command in the same orderly way: let go of the symbols, then exit
  // with 0 instead of dying from the signal.
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    BackgroundProcess watch({CORVANE_CLI_BINARY, "watch", "quotes", "AAPL"}, options);
    // The signal is sent after the first line was printed, when the subscription is known to exist
    // and there is something to remove.
    ASSERT_THAT(watch.read_line(), HasSubstr(" AAPL bid 181 "));
    ::kill(watch.pid(), signal);
    EXPECT_EQ(watch.wait_exit(), 0);
    // The simulator runs on through both rounds and its record grows, so the last entry is the one
    // to look at. If the second watch did not unsubscribe, its own add would stand there and fail
    // the check.
    auto puts = market_data_puts();
    ASSERT_FALSE(puts.empty());
    EXPECT_THAT(puts.back()["body"].get<std::string>(),
                HasSubstr("\"symbolsToRemove\":[\"AAPL\"]"));
  }
}

TEST_F(MarketDataTest, UsageErrorsNeedNoConnection) {
  // A closed port: reaching for it would fail differently.
  base_url = "http://127.0.0.1:9";
  write_dx_config();
  // Missing words, a second symbol where depth takes one, and values out of range or not a number.
  // Status 2 sets these apart from the status 1 of a command that ran and failed.
  const std::vector<std::vector<std::string>> cases = {
      {"watch"},
      {"watch", "quotes"},
      {"watch", "depth", "AAPL", "MSFT"},
      {"watch", "quotes", "AAPL", "--count", "0"},
      {"watch", "quotes", "AAPL", "--count", "x"},
      {"watch", "depth", "AAPL", "--levels", "0"},
      {"watch", "quotes", "AAPL", "--stall", "-1"},
      {"watch", "quotes", "AAPL", "--reconnect", "1000"},
      {"quote"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto run = cli(args);
    EXPECT_EQ(run.status, 2) << run.err;
    // The status alone would not show that the arguments were checked first; the absence of this
    // line shows that no connection was tried.
    EXPECT_THAT(run.err, Not(HasSubstr("Connecting to")));
  }
}

}  // namespace
}  // namespace corvane::test
