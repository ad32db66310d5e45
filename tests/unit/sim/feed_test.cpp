// The quote feed's pacing and quotes, without a server.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/feed.h"

namespace corvane::sim {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

TEST(SimFeed, PacerSendsWhatIsDueAndOwesNoBurstAfterAStall) {
  // The pacer is handed the time on each call, so the test uses made-up instants and never sleeps.
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  struct Step {
    // Counted from t0, not from the previous step.
    std::chrono::microseconds at;
    std::size_t expected;
  };
  struct Case {
    std::string name;
    // Quotes per second; 0 means no limit, and each call then yields a full batch.
    std::int64_t rate;
    std::vector<Step> steps;
  };
  // At 1000 a second, 1 is due after 1 ms. At 1.5 ms still only 1 whole quote is due and it has
  // been sent, so the answer is 0; from 2 ms to 12 ms another 10 fall due.
  const std::vector<Case> cases = {
      {"a thousand a second", 1000, {{0us, 0}, {1ms, 1}, {1500us, 0}, {2ms, 1}, {12ms, 10}}},
      {"more than a tick's batch", 5'000'000, {{1ms, FeedPacer::kMaxBatch}}},
      // A client that could not read for a second gets one full batch, then
      // the rate again, not the second's backlog.
      {"after a stall",
       100'000,
       {{1ms, 100}, {1001ms, FeedPacer::kMaxBatch}, {1002ms, 100}, {1003ms, 100}}},
      {"as fast as it is read", 0, {{0us, FeedPacer::kMaxBatch}, {0us, FeedPacer::kMaxBatch}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One pacer serves all steps of a case, since each answer depends on what was taken before.
    FeedPacer pacer(c.rate, t0);
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.at.count());
      EXPECT_EQ(pacer.take(t0 + step.at), step.expected);
    }
  }
}

TEST(SimFeed, WalkTakesTheSymbolsInTurnAndMovesTheirPrices) {
  QuoteWalk walk({"AAPL", "MSFT"}, false);
  // Declarators are initialised from left to right, so the three calls happen in the order
  // written.
  const FeedQuote a1 = walk.next(0), m1 = walk.next(0), a2 = walk.next(0);
  EXPECT_EQ(a1.symbol, "AAPL");
  EXPECT_EQ(m1.symbol, "MSFT");
  EXPECT_EQ(m1.index, 1u);
  EXPECT_EQ(a2.symbol, "AAPL");
  EXPECT_NE(a1.bid_cents, a2.bid_cents);
  EXPECT_NE(a1.bid_cents, m1.bid_cents);
  EXPECT_LT(a1.bid_cents, a1.ask_cents);

  QuoteWalk stamped({"AAPL"}, true);
  EXPECT_EQ(stamped.next(1'767'430'000'123'456).stamp_us, 1'767'430'000'123'456);
  EXPECT_EQ(a1.stamp_us, 0);

  std::string text;
  // Appends to the text without clearing it. Cents are padded to two digits: 7 becomes 0.07 and
  // 100 becomes 1.00.
  for (std::int64_t cents : {10'005, 7, 100})
    (append_cents(text, cents), text += ' ');
  EXPECT_EQ(text, "100.05 0.07 1.00 ");
}

TEST(SimFeed, SectionIsCheckedWhenRead) {
  auto ok =
      read_feed(json::parse(R"({"symbols": ["AAPL"], "rate": 500000, "stamp": true})"), "feed");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->symbols, std::vector<std::string>{"AAPL"});
  EXPECT_EQ(ok->rate, 500'000);
  EXPECT_TRUE(ok->stamp);
  // The rate may be left out and is then 0, the value the pacer treats as no limit.
  EXPECT_EQ(read_feed(json::parse(R"({"symbols": ["A"]})"), "feed")->rate, 0);

  struct Case {
    const char* text;
    const char* error;
  };
  // Wrong types are refused rather than converted: 1.5 is not rounded and "yes" is not taken as
  // true. A missing symbols list and an empty one give the same message.
  const Case bad[] = {
      {R"([])", "\"ibkr.feed\" must be an object"},
      {R"({})", "\"ibkr.feed.symbols\" must be a list of symbols"},
      {R"({"symbols": []})", "\"ibkr.feed.symbols\" must be a list of symbols"},
      {R"({"symbols": [1]})", "\"ibkr.feed.symbols\" must be a list of symbols"},
      {R"({"symbols": ["A"], "rate": -1})",
       "\"ibkr.feed.rate\" must be a whole number from 0 to 100000000"},
      {R"({"symbols": ["A"], "rate": 1.5})",
       "\"ibkr.feed.rate\" must be a whole number from 0 to 100000000"},
      {R"({"symbols": ["A"], "stamp": "yes"})", "\"ibkr.feed.stamp\" must be true or false"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    // The second argument is the section's path, which the messages put before the key at fault.
    auto got = read_feed(json::parse(c.text), "ibkr.feed");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
}

}  // namespace
}  // namespace corvane::sim
