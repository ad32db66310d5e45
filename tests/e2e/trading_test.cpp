// Orders from the command line against corvane-sim's DXtrade platform: the
// gate, the [risk] limits, the never-twice record, the wait for the
// platform's report, cancel and close, and the short sale with its locate.
// The simulator's record is the witness: each case names exactly the
// requests it expects, and never a second submission.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/dxtrade_fixture.h"

namespace corvane::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The order path is not contained in the pre-check path, so counting requests for one never picks
// up the other: a dry run can show one pre-check and still zero orders.
constexpr const char* kOrderPath = "/api/orders/single";
constexpr const char* kPreCheckPath = "/api/prospectiveMetrics/orders/single";

// Tests follow one sequence: change the scenario if needed, start the simulator, write the
// configuration, run the command line, then compare its status and text with the requests the
// simulator recorded.
class TradingTest : public DxtradeTest {
 protected:
  // Appends to the timing text instead of assigning it, so the settings the base fixture put there
  // stay in force.
  TradingTest() {
    // Quick quotes for the preview; the orders' reports come at once.
    timings += "preview_quote_ms = 300\n";
  }

  // The count runs from the start of the simulator and is not reset between command runs, so a
  // test that runs several commands compares against a running total.
  std::size_t requests_to(const std::string& path) const { return recorded("http", path).size(); }

  // Runs the command with a scripted answer to the confirmation prompt. The dialogue goes into the
  // shared options, where cli() picks it up, and the saved copy is put back afterwards so that
  // later runs are again without a terminal. An empty answer still sends the newline, which is a
  // bare Enter.
  ProcessResult at_terminal(std::vector<std::string> args, const std::string& answer) {
    ProcessOptions saved = options;
    options.terminal_dialogue = {{"Send this order? [y/N] ", answer + "\n"}};
    auto result = cli(args);
    options = saved;
    return result;
  }
};

// The statuses separate two ways of not sending: 2 when there is no terminal to ask at and neither
// --execute nor --dry-run was given, 1 when the person was asked and did not agree.
TEST_F(TradingTest, TheGateSendsOnlyWhatWasAskedFor) {
  start_sim();
  write_dx_config();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> answer;  // typed at a terminal
    int status;
    std::size_t orders;  // order submissions the platform received after this case
    // An empty part is found in any text, so a case leaves a stream unchecked by giving "" for it.
    std::string out_part, err_part;
  };
  // Each case another quantity, so the never-twice rule stays out of it.
  const Case cases[] = {
      {"dry run", {"order", "buy", "AAPL", "1", "--limit", "150", "--dry-run"}, std::nullopt, 0,
       0, "Dry run: nothing was sent.\n", ""},
      {"no terminal to ask", {"order", "buy", "AAPL", "2", "--limit", "150"}, std::nullopt, 2, 0,
       "", "add --execute to send it, or --dry-run to preview"},
      {"answered no", {"order", "buy", "AAPL", "3", "--limit", "150"}, "n", 1, 0, "",
       "Not sent."},
      {"answered with nothing", {"order", "buy", "AAPL", "4", "--limit", "150"}, "", 1, 0, "",
       "Not sent."},
      {"answered yes", {"order", "buy", "AAPL", "5", "--limit", "150"}, "yes", 0, 1, "", ""},
      {"execute", {"order", "buy", "AAPL", "6", "--limit", "150", "--execute"}, std::nullopt, 0,
       2, "WORKING\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Tests whether an answer is present, not whether it has text: the "" of the bare Enter case
    // still goes to the terminal, while nullopt runs without one.
    auto run = c.answer ? at_terminal(c.args, *c.answer) : cli(c.args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.out_part));
    EXPECT_THAT(run.err, HasSubstr(c.err_part));
    // All cases share one simulator, so this total depends on their order: it stays 0 through the
    // first four, is 1 after the typed yes and 2 after --execute.
    EXPECT_EQ(requests_to(kOrderPath), c.orders);
  }
  // The refusal without a terminal came before any connection: five
  // connected runs, five pre-checks.
  EXPECT_EQ(requests_to(kPreCheckPath), 5u);
}

// The figures follow from the limit price, not the bid: 10 x 181.5 = 1815.00, which is also the
// amount the what-if takes from buying power. The symbol is typed in lower case and must come out
// in upper case.
TEST_F(TradingTest, ThePreviewShowsTheAccountTheOrderTheMarketAndThePreCheck) {
  start_sim();
  write_dx_config();
  auto run = cli({"order", "sell", "aapl", "10", "--limit", "181.5", "--stop", "181.4", "--tif",
                  "GTC", "--dry-run"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "=== Order Preview ===\n"
            "Account:       ACC-P1 (Paper)\n"
            "Side:          SELL\n"
            "Quantity:      10\n"
            "Symbol:        AAPL\n"
            "Type:          STOP_LIMIT\n"
            "Limit Price:   181.5\n"
            "Stop Price:    181.4\n"
            "Time in Force: GTC\n"
            "Bid/Ask/Last:  181 / 181.2 / 181.1\n"
            "Notional:      1815.00\n"
            "What-if:       buying power after 198185.00, effect -1815.00, day trader: no\n"
            "Dry run: nothing was sent.\n");
  // The pre-check is the payload the order would be: the same account, leg and prices.
  auto checks = recorded("http", kPreCheckPath);
  // Stops the test here if the count is wrong, because the next line indexes the first record.
  ASSERT_EQ(checks.size(), 1u);
  // The simulator records the body as a string, so it has to be parsed before its fields can be
  // compared.
  const json payload = json::parse(checks[0]["body"].get<std::string>());
  EXPECT_EQ(payload["accountId"], "ACC-P1");
  EXPECT_EQ(payload["orderType"], "STOP_LIMIT");
  // A sale carries a negative quantity in the payload, although the preview prints a plain 10.
  EXPECT_EQ(payload["quantity"], -10);
  EXPECT_EQ(payload["limitPrice"], 181.5);
  EXPECT_EQ(payload["stopPrice"], 181.4);
  EXPECT_EQ(payload["timeInForce"], "GTC");
  EXPECT_EQ(requests_to(kOrderPath), 0u);
}

// Each order is just the kind its limit must catch. Without a limit price the value comes from the
// last price: 10 x 181.1 = 1811.00, above 1000. The deviation is a fraction of the last price:
// (181.1 - 150) / 181.1 = 17.17 %, above 0.01, shown as 1.00 %. Selling 101 is one more than the
// 100 AAPL held.
TEST_F(TradingTest, EachRiskLimitRefusesBeforeAnythingIsSent) {
  start_sim();
  struct Case {
    const char* risk;
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {"max_order_quantity = 5", {"order", "buy", "AAPL", "10", "--limit", "150"},
       "Refused by max_order_quantity: 10 shares is above the limit of 5.\n"},
      {"max_order_value = 1000", {"order", "buy", "AAPL", "10"},
       "Refused by max_order_value: the order is worth 1811.00 (at 181.1), above the limit of "
       "1000.00.\n"},
      {"max_price_deviation = 0.01", {"order", "buy", "AAPL", "10", "--limit", "150"},
       "Refused by max_price_deviation: the limit 150 is 17.17 % from the last price 181.1, "
       "more than 1.00 %.\n"},
      {"allow_short = false", {"order", "sell", "AAPL", "101", "--limit", "181"},
       "Refused by allow_short: selling 101 AAPL would open or add to a short position "
       "(allow_short = false).\n"},
      {"allow_short = false", {"short", "GME", "10"},
       "Refused by allow_short: short sales are not allowed (allow_short = false). Nothing was "
       "sold.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.risk);
    // Rewritten for each case with a single limit, so a refusal can be traced to that limit alone.
    // The simulator keeps running throughout.
    write_dx_config(std::string("[risk]\n") + c.risk + "\n");
    std::vector<std::string> args = c.args;
    // Without --execute the run would stop at the missing terminal with status 2 and never show
    // that the limit refuses it.
    args.push_back("--execute");
    auto run = cli(args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.line));
  }
  EXPECT_EQ(requests_to(kOrderPath), 0u);
  // Covers both the issue and the accept requests: the refused short sale must not even ask for a
  // locate.
  EXPECT_EQ(requests_to("/api/shortlocate/"), 0u);
}

// Of four runs three reach the platform: the first, the one at another price and the one with
// --allow-duplicate. The second is refused locally, so the count stays at 1 after it.
TEST_F(TradingTest, TheSameOrderWithinTenSecondsIsSentOnce) {
  start_sim();
  write_dx_config();
  std::vector<std::string> args{"order", "buy", "AAPL", "7", "--limit", "150", "--execute"};
  auto first = cli(args);
  ASSERT_EQ(first.status, 0) << first.err;
  auto second = cli(args);
  EXPECT_EQ(second.status, 1);
  EXPECT_THAT(second.err, HasSubstr("Refused: the same order was sent from this machine"));
  EXPECT_THAT(second.err, HasSubstr("Add --allow-duplicate to send it again. Nothing was sent."));
  EXPECT_EQ(requests_to(kOrderPath), 1u);
  // Another price is another order; the same one again only when asked for.
  auto other = cli({"order", "buy", "AAPL", "7", "--limit", "150.5", "--execute"});
  EXPECT_EQ(other.status, 0) << other.err;
  args.push_back("--allow-duplicate");
  auto again = cli(args);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(requests_to(kOrderPath), 3u);

  struct stat st{};
  const auto file = home.path() / ".local" / "state" / "corvane" / "recent-orders";
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
  // the owner, nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The simulator's quote decides the outcome. Buying at 150 is below the ask of 181.2 and rests;
// selling at 180 is below the bid of 181 and fills at the better 181.
TEST_F(TradingTest, EveryOutcomeOfTheWaitForThePlatformsReport) {
  start_sim();
  write_dx_config();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out, err_part;
  };
  const Case cases[] = {
      {"a resting limit order", {"order", "buy", "AAPL", "8", "--limit", "150"}, 0,
       "WORKING\n", ""},
      {"a market order fills at the ask", {"order", "buy", "AAPL", "9"}, 0, "FILLED at 181.2\n",
       ""},
      {"a crossing limit fills at the bid", {"order", "sell", "AAPL", "9", "--limit", "180"}, 0,
       "FILLED at 181\n", ""},
      {"a rejected order", {"order", "sell", "GME", "10", "--limit", "20"}, 1,
       "REJECTED: Hard to borrow\n", "REJECTED: Hard to borrow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.push_back("--execute");
    auto run = cli(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.out, StartsWith("=== Order Preview ==="));
    // The outcome must be the last thing printed, after the preview. A rejection appears on
    // standard output and on standard error.
    EXPECT_THAT(run.out, ::testing::EndsWith(c.out));
    EXPECT_THAT(run.err, HasSubstr(c.err_part));
  }
  // The rejected order counts too: the refusal is the platform's answer to a submission, not a
  // local check.
  EXPECT_EQ(requests_to(kOrderPath), 4u);
}

TEST_F(TradingTest, NoReportInTimeIsAFailureThatSaysWhereToLook) {
  // The report comes after 3000 ms while the command waits 0.5 s, so the wait must run out first.
  // The scenario has to be changed before the simulator starts.
  scenario["push"]["orderDelayMs"] = 3000;
  start_sim();
  write_dx_config();
  auto run = cli({"order", "buy", "AAPL", "10", "--limit", "150", "--execute", "--wait", "0.5"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err,
              HasSubstr("sent; no confirmation within 500ms \u2014 check `corvane-cli orders`\n"));
  // The failing status does not mean that nothing was sent: the order did reach the platform,
  // once.
  EXPECT_EQ(requests_to(kOrderPath), 1u);
}

// The steps build on each other and cannot be reordered. The position starts at 100 AAPL; selling
// 40 leaves 60, so asking for 61 is one too many; closing the rest leaves nothing for the last run
// to close.
TEST_F(TradingTest, CancelAndCloseWaitForThePlatform) {
  start_sim();
  write_dx_config();
  auto cancel = cli({"order", "cancel", "5001"});
  ASSERT_EQ(cancel.status, 0) << cancel.err;
  EXPECT_EQ(cancel.out, "Order 5001 CANCELLED\n");
  auto cancels = recorded("http", "/api/orders/cancel");
  ASSERT_EQ(cancels.size(), 1u);
  // The cancel request names the order by its chain id, not by the 5001 given on the command line,
  // and also carries the account.
  EXPECT_EQ(cancels[0]["target"], "/api/orders/cancel?accountId=ACC-P1&orderChainId=chain-5001");

  auto unknown = cli({"order", "cancel", "999"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, HasSubstr("Order 999 is not among the orders of account ACC-P1"));
  // Still the one request from before: an unknown number is refused without asking the platform to
  // cancel anything.
  EXPECT_EQ(recorded("http", "/api/orders/cancel").size(), 1u);

  // Part of the position is an order that closes; the rest the platform's close.
  auto part = cli({"position", "close", "aapl", "--qty", "40", "--execute"});
  ASSERT_EQ(part.status, 0) << part.err;
  EXPECT_THAT(part.out, ::testing::EndsWith("FILLED at 181\n"));
  auto orders = recorded("http", kOrderPath);
  ASSERT_EQ(orders.size(), 1u);
  const json payload = json::parse(orders[0]["body"].get<std::string>());
  EXPECT_EQ(payload["orderSide"], "SELL");
  EXPECT_EQ(payload["orderType"], "MARKET");
  EXPECT_EQ(payload["quantity"], -40);
  EXPECT_EQ(payload["legs"][0]["positionEffect"], "CLOSING");

  auto too_many = cli({"position", "close", "AAPL", "--qty", "61", "--execute"});
  EXPECT_EQ(too_many.status, 1);
  EXPECT_THAT(too_many.err, HasSubstr("--qty 61 is more than the position of 60 AAPL"));

  auto whole = cli({"position", "close", "AAPL", "--execute"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_THAT(whole.out, ::testing::EndsWith("Position AAPL CLOSED\n"));
  auto closes = recorded("http", "/api/positions/close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(json::parse(closes[0]["body"].get<std::string>())["positionKey"]["positionCode"],
            "POS-AAPL");
  // The whole close went through the positions request, so the partial close remains the only
  // order.
  EXPECT_EQ(recorded("http", kOrderPath).size(), 1u);

  auto none = cli({"position", "close", "AAPL", "--execute"});
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.err, HasSubstr("No open position in AAPL: nothing was sent."));
}

// Sets up the scenario in the constructor, before a test body starts the simulator with it.
class ShortSaleTest : public TradingTest {
 protected:
  ShortSaleTest() {
    // GME is hard to borrow; its quote offers the whole 100 at 0.05 a share.
    scenario["shortLocate"]["quotes"]["GME"]["available"] = 100;
    // With the fixture's own rules a sale of GME at 20 is rejected as hard to borrow; emptying
    // them lets the same sale come back as working, so these tests depend on the locate alone.
    scenario["orderRules"] = json::object();
  }
  // Matches issue and accept alike, so zero means that no locate was asked for or taken.
  std::size_t locate_requests() const { return requests_to("/api/shortlocate/"); }
};

TEST_F(ShortSaleTest, EasyToBorrowNeedsNoLocate) {
  start_sim();
  write_dx_config();
  auto run = cli({"short", "SPY", "10", "--limit", "400", "--execute"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("Borrow:        ETB (easy to borrow): no locate needed\n"));
  EXPECT_EQ(locate_requests(), 0u);
  auto orders = recorded("http", kOrderPath);
  ASSERT_EQ(orders.size(), 1u);
  const json payload = json::parse(orders[0]["body"].get<std::string>());
  EXPECT_EQ(payload["orderSide"], "SELL");
  EXPECT_EQ(payload["quantity"], -10);
}

// The accepted locate covers exactly the 100 shares sold, so the run succeeds without a locate
// limit on the command line and without a new locate request.
TEST_F(ShortSaleTest, HardToBorrowCoveredByAnAcceptedLocate) {
  scenario["accounts"][0]["locateOrders"] = json::parse(R"([
      {"orderId": 61, "accountId": "ACC-P1", "createdTime": 1741000000000,
       "state": "LOCATE_FILLED", "symbol": "GME", "requestedQuantity": 100,
       "offerQuantity": 100, "offerPrice": 0.04, "totalPrice": 4.0, "provider": "LOC-A",
       "expiresIn": 1893456000000}])");
  start_sim();
  write_dx_config();
  auto run = cli({"short", "GME", "100", "--limit", "20", "--execute"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("Borrow:        HTB; covered by accepted locate 61 (100 shares)"));
  EXPECT_EQ(locate_requests(), 0u);
  EXPECT_EQ(requests_to(kOrderPath), 1u);
}

// The quote of 0.05 a share is within the limit of 0.06, so it is accepted, and 100 x 0.05 gives
// the cost of 5.0. Parsing the output also proves that --json prints a single document, preview
// included.
TEST_F(ShortSaleTest, HardToBorrowFindsItsLocateWithinTheLimit) {
  start_sim();
  write_dx_config();
  auto run = cli({"--json", "short", "GME", "100", "--limit", "20", "--locate-max-rate", "0.06",
                  "--execute"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(run.out);
  EXPECT_EQ(doc["borrow"]["status"], "HTB");
  EXPECT_EQ(doc["locate"]["accepted"], true);
  EXPECT_EQ(doc["locate"]["cost"], 5.0);
  EXPECT_EQ(doc["locate"]["used"].size(), 1u);
  EXPECT_EQ(requests_to("/api/shortlocate/issue"), 1u);
  EXPECT_EQ(requests_to("/api/shortlocate/accept"), 1u);
  EXPECT_EQ(doc["request"]["side"], "SELL");
  EXPECT_EQ(doc["sent"], true);
  EXPECT_EQ(doc["result"], "working");
  EXPECT_EQ(requests_to(kOrderPath), 1u);
}

// In the first run the quote of 0.05 is above the limit of 0.01, which is known only after a
// locate was requested. The second run gives no limit and stops before requesting one.
TEST_F(ShortSaleTest, ALocateOverTheLimitOrWithoutOneSellsNothing) {
  start_sim();
  write_dx_config();
  auto over = cli({"short", "GME", "100", "--limit", "20", "--locate-max-rate", "0.01",
                   "--execute"});
  EXPECT_EQ(over.status, 1);
  EXPECT_THAT(over.err, HasSubstr("The locate was not accepted. Nothing was sold.\n"));
  auto without = cli({"short", "GME", "100", "--limit", "20", "--execute"});
  EXPECT_EQ(without.status, 1);
  EXPECT_THAT(without.err, HasSubstr("give --locate-max-rate or --locate-max-cost"));
  EXPECT_EQ(requests_to(kOrderPath), 0u);
  // One locate was asked for (the first run) and none accepted.
  EXPECT_EQ(requests_to("/api/shortlocate/issue"), 1u);
  EXPECT_EQ(requests_to("/api/shortlocate/accept"), 0u);
}

}  // namespace
}  // namespace corvane::test
