// Orders from the command line against corvane-sim's TWS gateway: the same
// gate as on DXtrade, with TWS's what-if order as the preview's pre-check,
// the order status of the order id as its report, cancel, close by a market
// order, and a short sale judged by the shares TWS can lend. The gateway's
// record of PLACE_ORDER requests is the witness: a what-if is one with
// whatIf set, and a real order is sent exactly once.
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/ibkr_fixture.h"

namespace corvane::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Message ids as they stand in the gateway's record, given to tws_requests as text to pick out one
// kind of request.
constexpr const char* kPlaceOrder = "3";
constexpr const char* kCancelOrder = "4";
// Counted from 0 in the fields of one recorded PLACE_ORDER. The number depends on the layout of
// that message, so a change of the layout moves it and placed() would then miscount.
constexpr std::size_t kWhatIfField = 85;
// Starts with a line break and its own table header, so it can follow a [risk] table in the same
// configuration text without its keys landing in that table.
constexpr const char* kTimings = "\n[timings]\npreview_quote_ms = 500\nwhat_if_wait_ms = 2000\n";

class IbkrTradingTest : public IbkrCliTest {
 protected:
  // A test that edits the scenario afterwards calls start_sim() and write_ibkr_config() again,
  // because the gateway started here was given the scenario as it was before the edit.
  void SetUp() override {
    start_sim();
    write_ibkr_config(kTimings);
  }

  // The back end option goes in front of the command. The list is taken by value, so the insertion
  // leaves the caller's arguments as they were.
  ProcessResult trade(std::vector<std::string> args) {
    args.insert(args.begin(), {"-b", "ibkr"});
    return cli(args);
  }

  // Real orders and what-if orders the gateway received.
  std::pair<std::size_t, std::size_t> placed() const {
    std::size_t real = 0, what_if = 0;
    for (const auto& fields : tws_requests(kPlaceOrder)) {
      // The size is checked before the field is read. A message too short to hold the flag counts
      // as a real order, so it makes a test that expects none fail instead of passing unseen.
      if (fields.size() > kWhatIfField && fields[kWhatIfField] == "1")
        ++what_if;
      else
        ++real;
    }
    return {real, what_if};
  }
};

// The orders differ in quantity, 10 to 13, so none is a repeat of another. The gate's outcomes are
// told apart by exit status: 0 for a preview or a sent order, 2 for a missing choice, 1 for a
// declined prompt.
TEST_F(IbkrTradingTest, TheGateAndThePreviewWithTwsWhatIf) {
  auto dry = trade({"order", "buy", "AAPL", "10", "--limit", "150", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_THAT(dry.out, HasSubstr("Account:       DU1234567 (Paper)\n"));
  EXPECT_THAT(dry.out, HasSubstr("Bid/Ask/Last:  150.24 / 150.26 / 150.25\n"));
  // Worth 10 x 150, by the limit price and not by the last price of 150.25.
  EXPECT_THAT(dry.out, HasSubstr("Notional:      1500.00\n"));
  // MatchesRegex has to match the whole output, so both ends of the pattern take up the lines
  // around this one. The amounts are left open and only their form is checked.
  EXPECT_THAT(dry.out, MatchesRegex("(.|\n)*What-if:       initial margin change [0-9.]+, "
                                    "maintenance margin change [0-9.]+, commission [0-9.]+ "
                                    "USD\n(.|\n)*"));
  EXPECT_THAT(dry.out, EndsWith("Dry run: nothing was sent.\n"));
  EXPECT_EQ(placed(), std::make_pair(std::size_t{0}, std::size_t{1}));

  // Neither flag and no terminal to ask on: the command stops before the preview, so this order
  // adds no what-if to the count below.
  auto refused = trade({"order", "buy", "AAPL", "11", "--limit", "150"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_THAT(refused.err, HasSubstr("add --execute to send it, or --dry-run to preview"));

  options.terminal_dialogue = {{"Send this order? [y/N] ", "n\n"}};
  auto declined = trade({"order", "buy", "AAPL", "12", "--limit", "150"});
  EXPECT_EQ(declined.status, 1);
  options.terminal_dialogue = {{"Send this order? [y/N] ", "y\n"}};
  auto yes = trade({"order", "buy", "AAPL", "13", "--limit", "150"});
  EXPECT_EQ(yes.status, 0) << yes.err;
  options.terminal_dialogue.clear();
  EXPECT_THAT(yes.out, HasSubstr("WORKING"));
  // The dry run, the declined and the confirmed order each sent one what-if, which makes three;
  // the one real order is the confirmed one.
  EXPECT_EQ(placed(), std::make_pair(std::size_t{1}, std::size_t{3}));
}

TEST_F(IbkrTradingTest, LimitsAndTheNeverTwiceRule) {
  // Each row sets one limit and an order just or clearly beyond it. Without a limit price the
  // order is valued at the last price, 10 x 150.25 = 1502.50. The deviation is (150.25 - 140) /
  // 150.25 = 6.82 %. Selling 101 with 100 held would leave a position of -1.
  struct Case {
    const char* risk;
    std::vector<std::string> args;
    const char* line;
  };
  // AAPL: last 150.25, 100 shares held.
  const Case cases[] = {
      {"max_order_quantity = 50", {"order", "buy", "AAPL", "51"},
       "Refused by max_order_quantity: 51 shares is above the limit of 50.\n"},
      {"max_order_value = 1000", {"order", "buy", "AAPL", "10"},
       "Refused by max_order_value: the order is worth 1502.50 (at 150.25), above the limit of "
       "1000.00.\n"},
      {"max_price_deviation = 0.01", {"order", "buy", "AAPL", "10", "--limit", "140"},
       "Refused by max_price_deviation: the limit 140 is 6.82 % from the last price 150.25, "
       "more than 1.00 %.\n"},
      {"allow_short = false", {"order", "sell", "AAPL", "101", "--limit", "150"},
       "Refused by allow_short: selling 101 AAPL would open or add to a short position "
       "(allow_short = false).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.risk);
    write_ibkr_config(std::string("[risk]\n") + c.risk + "\n" + kTimings);
    std::vector<std::string> args = c.args;
    // With --execute given, the refusal can come only from the risk rule and not from the gate.
    args.push_back("--execute");
    auto run = trade(args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.line));
  }
  // Just the real orders are compared, so the test leaves open whether a what-if went out before a
  // refusal.
  EXPECT_EQ(placed().first, 0u);

  // Drops the [risk] table of the last row, so that what follows is judged by the repeat rule
  // alone.
  write_ibkr_config(kTimings);
  auto first = trade({"order", "buy", "AAPL", "5", "--limit", "149", "--execute"});
  ASSERT_EQ(first.status, 0) << first.err;
  // Word for word the same order as the first. The count must stay at 1 afterwards, which shows
  // that it was stopped before the gateway.
  auto second = trade({"order", "buy", "AAPL", "5", "--limit", "149", "--execute"});
  EXPECT_EQ(second.status, 1);
  EXPECT_THAT(second.err, HasSubstr("Refused: the same order was sent from this machine"));
  EXPECT_EQ(placed().first, 1u);
}

TEST_F(IbkrTradingTest, EveryOutcomeOfTheWaitForTheOrderStatus) {
  scenario["ibkr"]["order_rules"]["reject"]["TSLA"] = {{"reason", "No trading permissions"}};
  // SetUp started a gateway without the reject rule, so it is started again with the changed
  // scenario.
  start_sim();
  write_ibkr_config(kTimings);
  // The prices decide the outcome: a limit of 140 lies below the ask of 150.26 and rests, and a
  // sell stop at 140 lies below the market and waits. Just the end of the output is compared,
  // since the order id comes before it.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out_end;
  };
  const Case cases[] = {
      {"a market order fills at the ask", {"order", "buy", "AAPL", "10"}, 0, "FILLED at 150.26\n"},
      {"a resting limit order", {"order", "buy", "AAPL", "10", "--limit", "140"}, 0, "WORKING\n"},
      {"a stop order held until its trigger", {"order", "sell", "AAPL", "10", "--stop", "140"},
       0, "PENDING\n"},
      {"a rejected order", {"order", "buy", "TSLA", "10", "--limit", "200"}, 1,
       "REJECTED: Order rejected - reason:No trading permissions\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.push_back("--execute");
    auto run = trade(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.out, EndsWith(c.out_end));
  }
  // The rejected order counts too: it reached the gateway and was turned down there.
  EXPECT_EQ(placed().first, 4u);
}

TEST_F(IbkrTradingTest, CancelAndCloseByAMarketOrder) {
  auto resting = trade({"order", "buy", "AAPL", "10", "--limit", "140", "--execute"});
  ASSERT_EQ(resting.status, 0) << resting.err;
  // The match points into resting.out, so that string must stay alive and unchanged while id is in
  // use.
  std::smatch id;
  ASSERT_TRUE(std::regex_search(resting.out, id, std::regex("Order ([0-9]+) WORKING")));
  auto cancel = trade({"order", "cancel", id[1]});
  ASSERT_EQ(cancel.status, 0) << cancel.err;
  EXPECT_EQ(cancel.out, "Order " + id[1].str() + " CANCELLED\n");
  EXPECT_EQ(tws_requests(kCancelOrder).size(), 1u);

  // The cancelled buy never filled, so the position is still 100 shares. The market sell fills at
  // the bid, 150.24, where a market buy fills at the ask.
  auto close = trade({"position", "close", "AAPL", "--execute"});
  ASSERT_EQ(close.status, 0) << close.err;
  EXPECT_THAT(close.out, EndsWith("FILLED at 150.24\n"));
  const auto orders = tws_requests(kPlaceOrder);
  // A reference into the local copy of the record, which therefore has to be kept in a variable of
  // its own.
  const auto& last = orders.back();
  EXPECT_EQ(last[16], "SELL");
  EXPECT_EQ(last[17], "100");
  EXPECT_EQ(last[18], "MKT");
  // The resting buy and the closing sell; the cancel is a different message and is not counted
  // here.
  EXPECT_EQ(placed().first, 2u);
}

TEST_F(IbkrTradingTest, AShortSaleNeedsTheSharesTwsCanLend) {
  // GME: hard to borrow, 1200 shares to lend.
  auto& ibkr = scenario["ibkr"];
  // A copy, so renaming it to GME leaves the AAPL contract in the list as it was.
  auto contract = ibkr["contracts"][0];
  contract["symbol"] = "GME";
  ibkr["contracts"].push_back(contract);
  start_sim();
  write_ibkr_config(kTimings);
  auto too_many = trade({"short", "GME", "2000", "--limit", "20", "--execute"});
  EXPECT_EQ(too_many.status, 1);
  EXPECT_THAT(too_many.err,
              HasSubstr("Only 1200 shares of GME are available to short; 2000 asked for. "
                        "Nothing was sold.\n"));
  // Not even a what-if was sent: the check of the lendable shares comes before the preview.
  EXPECT_EQ(placed(), std::make_pair(std::size_t{0}, std::size_t{0}));

  // 1000 is within the 1200 shares to lend, so the same command now goes through and reports the
  // borrow figures in its document.
  auto enough = trade({"--json", "short", "GME", "1000", "--limit", "20.5", "--execute"});
  ASSERT_EQ(enough.status, 0) << enough.err;
  const auto doc = nlohmann::json::parse(enough.out);
  EXPECT_EQ(doc["borrow"]["shortable_shares"], 1200);
  EXPECT_EQ(doc["request"]["side"], "SELL");
  EXPECT_EQ(doc["sent"], true);
  EXPECT_EQ(placed().first, 1u);
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

// TWS takes the order with a warning and then says nothing more: the order
// may be live, so the command fails and says where to look.
TEST_F(IbkrTradingTest, NoOrderStatusInTimeIsAFailureThatSaysWhereToLook) {
  // The first PLACE_ORDER is the preview's what-if; the real one is the second.
  scenario["ibkr"]["errors"] = nlohmann::json::array(
      {{{"request", "place_order"}, {"code", 399}, {"message", "Order Message: warning"},
        {"after", 1}}});
  start_sim();
  write_ibkr_config(kTimings);
  // The wait of 0.5 seconds keeps the test short and appears as 500ms in the message.
  auto run = trade({"order", "buy", "AAPL", "10", "--limit", "140", "--execute", "--wait", "0.5"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err,
              HasSubstr("sent; no confirmation within 500ms \u2014 check `corvane-cli orders`\n"));
  // The command failed although the real order did go out once, so the failure must not be read as
  // "not sent".
  EXPECT_EQ(placed(), std::make_pair(std::size_t{1}, std::size_t{1}));
}

}  // namespace
}  // namespace corvane::test
