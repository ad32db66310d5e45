/*
 * Compares the text that the account views print from a BrokerState with exact expected strings.
 * Small helpers build accounts, positions, orders and legs with chosen fields left empty, and
 * render runs one view on one state and returns what it wrote. The expected strings therefore pin
 * the layout: headings, column widths, rounding, and what stands in for a missing value. The last
 * test takes the longer path through connect_and_run, where the view gets the snapshot that the
 * connector returned. Each test builds its own state, so their order does not matter.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/account_views.h"
#include "cli/dispatch.h"
#include "tests/unit/cli/scripted_broker.h"

namespace corvane::cli {
namespace {

// The paper flag stays optional because a record may not say; the views print both an unset flag
// and false as Live.
Account account(std::string id, std::optional<std::string> code, std::optional<bool> paper,
                std::optional<std::vector<std::string>> assets = {}) {
  Account a;
  a.id = std::move(id);
  a.accountCode = std::move(code);
  a.paperMoney = paper;
  a.tradeAssetTypes = std::move(assets);
  return a;
}

Position position(std::optional<std::string> symbol, std::optional<std::string> code,
                  std::optional<double> qty, std::optional<double> cost,
                  std::optional<double> basis) {
  Position p;
  p.symbol = std::move(symbol);
  // Without a code the position key is left unset, rather than set with nothing in it.
  if (code)
    p.positionKey = PositionKey{std::nullopt, std::move(code)};
  p.quantity = qty;
  p.cost = cost;
  p.costBasis = basis;
  return p;
}

Order order(std::optional<std::string> symbol, std::optional<std::string> side,
            std::optional<std::string> type, std::optional<std::string> status,
            std::optional<std::vector<OrderLeg>> legs) {
  Order o;
  o.instrument = std::move(symbol);
  o.side = std::move(side);
  o.type = std::move(type);
  o.status = std::move(status);
  o.legs = std::move(legs);
  o.quantity = 999;  // with legs the views show the first leg's values, not these
  o.limitPrice = 999;
  return o;
}

OrderLeg leg(std::optional<double> quantity, std::optional<double> price) {
  OrderLeg l;
  l.quantity = quantity;
  l.price = price;
  return l;
}

// The view writes to a stream local to this call, so one state can be rendered by several views,
// or again after a change, with no text carried over.
template <typename Show>
std::string render(Show show, const BrokerState& state) {
  std::ostringstream out;
  show(state, out);
  return out.str();
}

// With nothing in the snapshot the status view drops its account and metrics parts but still
// prints both counts. The position and order views print a sentence in place of the table header,
// while the accounts view keeps its heading and lists nothing.
TEST(AccountViewsTest, EmptySnapshot) {
  const BrokerState empty;
  EXPECT_EQ(render(show_status, empty),
            "=== Account Status ===\n"
            "\n"
            "Positions: 0\n"
            "Orders:    0\n");
  EXPECT_EQ(render(show_positions, empty), "No open positions.\n");
  EXPECT_EQ(render(show_orders, empty), "No pending orders.\n");
  EXPECT_EQ(render(show_accounts, empty), "=== Accounts ===\n");
}

TEST(AccountViewsTest, StatusOfAPaperAccountWithMissingFields) {
  BrokerState state;
  state.current_account = account("ACC-9", std::nullopt, true);
  // Default-made records are enough, because the status view prints only how many there are.
  state.positions.resize(2);
  state.orders.resize(3);
  EXPECT_EQ(render(show_status, state),
            "=== Account Status ===\n"
            "Account:  ACC-9 (?)\n"
            "Type:     Paper\n"
            "\n"
            "Positions: 2\n"
            "Orders:    3\n");
}

TEST(AccountViewsTest, StatusOfALiveAccountWithMetrics) {
  BrokerState state;
  // The paper flag is unset here and the type must still read Live, so an account that does not
  // say what it is never passes for a paper one.
  Account live = account("default:dx-7731042", "7731042", std::nullopt);
  live.currency = "USD";
  state.current_account = live;
  AccountMetrics m;
  m.equity = 99687.6;
  m.cashWithoutLoan = 62587.5;
  m.availableFunds = 48250.17;
  m.openPl = -312.4;
  m.initialMargin = 14262.5;
  m.stockBuyingPower = 193000.68;  // not shown
  state.metrics = m;
  EXPECT_EQ(render(show_status, state),
            "=== Account Status ===\n"
            "Account:  default:dx-7731042 (7731042)\n"
            "Type:     Live\n"
            "Currency: USD\n"
            "\n"
            "--- Metrics ---\n"
            "Equity:              99687.60\n"
            "Cash Balance:        62587.50\n"
            "Available Funds:     48250.17\n"
            "Open P&L:             -312.40\n"
            "Initial Margin:      14262.50\n"
            "\n"
            "Positions: 0\n"
            "Orders:    0\n");

  // Going from unset to false must leave the Type line as it was.
  state.current_account->paperMoney = false;
  AccountMetrics partial;
  // It rounds to 12345678902.00, which is 14 characters in a column of 12, so the line grows by
  // two and no digit is cut.
  partial.equity = 12345678901.999;  // wider than its column
  // Zero is a value and prints as 0.00, whereas the fields left unset lose their whole line.
  partial.initialMargin = 0;
  state.metrics = partial;
  EXPECT_EQ(render(show_status, state),
            "=== Account Status ===\n"
            "Account:  default:dx-7731042 (7731042)\n"
            "Type:     Live\n"
            "Currency: USD\n"
            "\n"
            "--- Metrics ---\n"
            "Equity:          12345678902.00\n"
            "Initial Margin:          0.00\n"
            "\n"
            "Positions: 0\n"
            "Orders:    0\n");
}

// The heading depends on whether there is a metrics record, and each line on whether its own field
// is set, so a record without values prints a bare heading.
TEST(AccountViewsTest, MetricsWithoutValuesAndWithoutAccount) {
  BrokerState state;
  state.metrics = AccountMetrics{};
  EXPECT_EQ(render(show_status, state),
            "=== Account Status ===\n"
            "\n"
            "--- Metrics ---\n"
            "\n"
            "Positions: 0\n"
            "Orders:    0\n");
}

// The rows walk through the fallbacks for the name: the symbol, then the code of the position key,
// then "?". Missing numbers print as zero. Values are rounded for display only, so 187.0625 shows
// as 187.06, and -0.004 keeps its sign as -0.00. The 13 characters of 8b3e1f0a-TSLA exceed the
// name column of 10 and push the rest of that row three places to the right.
TEST(AccountViewsTest, Positions) {
  BrokerState state;
  state.positions = {
      position("AAPL", "8b3e1f0a-AAPL", 200, 37412.5, 187.0625),
      position(std::nullopt, "8b3e1f0a-TSLA", -75, -19762.5, 263.5),
      position(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
      position("BRK.B", std::nullopt, 0.5, 1234567890.126, -0.004),
  };
  EXPECT_EQ(render(show_positions, state),
            "Symbol          Qty         Cost   Cost Basis\n"
            "----------------------------------------------\n"
            "AAPL          200.0     37412.50       187.06\n"
            "8b3e1f0a-TSLA    -75.0    -19762.50       263.50\n"
            "?               0.0         0.00         0.00\n"
            "BRK.B           0.5 1234567890.13        -0.00\n");
}

TEST(AccountViewsTest, PositionSymbolsCountCharactersNotBytes) {
  BrokerState state;
  state.positions = {
      position("\xC3\x89"
               "DF",
               std::nullopt, 1, 2, 3)};  // "ÉDF"
  // The cut at 93 skips the header (45 characters and a line feed) and the rule (46 dashes and a
  // line feed). The symbol has three characters in four bytes; padding by bytes would leave the
  // row one space short.
  EXPECT_EQ(render(show_positions, state).substr(93),
            "\xC3\x89"
            "DF             1.0         2.00         3.00\n");
}

// The first row has two legs and must show 100 at 187.25, neither the second leg nor the order's
// own 999. In the third row the leg exists but holds no values, and zeros are printed: having a
// leg decides the choice, so there is no fallback to the order's numbers field by field.
TEST(AccountViewsTest, OrdersShowTheirFirstLegOrTheirOwnValues) {
  BrokerState state;
  state.orders = {
      order("AAPL", "BUY", "LIMIT", "WORKING", std::vector<OrderLeg>{leg(100, 187.25), leg(1, 1)}),
      order("TSLA", "SELL", "MARKET", "FILLED", std::vector<OrderLeg>{}),
      order(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            std::vector<OrderLeg>{leg(std::nullopt, std::nullopt)}),
      order("VERYLONGSYMBOL.XNAS", "SELL", "STOP_LIMIT", "CANCELLED",
            std::vector<OrderLeg>{leg(-10, 842.5)}),
      order("GME", "SELL", "LIMIT", "REJECTED", std::nullopt),
  };
  // Without legs the order's own quantity and limit price (an empty list is no legs).
  state.orders[1].quantity = 25;
  // An order with neither legs nor a limit price shows 0.00.
  state.orders[1].limitPrice.reset();
  EXPECT_EQ(render(show_orders, state),
            "Symbol       Side     Type      Qty      Price     Status\n"
            "---------------------------------------------------------\n"
            "AAPL          BUY    LIMIT    100.0     187.25    WORKING\n"
            "TSLA         SELL   MARKET     25.0       0.00     FILLED\n"
            "?               ?        ?      0.0       0.00          ?\n"
            "VERYLONGSYMBOL.XNAS   SELL STOP_LIMIT    -10.0     842.50  CANCELLED\n"
            "GME          SELL    LIMIT    999.0     999.00   REJECTED\n");
}

// The last two accounts have no asset types, one unset and one an empty list. Both print alike,
// and the space that would come before the types stays at the end of the line.
TEST(AccountViewsTest, AccountsMarkTheCurrentOne) {
  BrokerState state;
  state.accounts = {
      account("default:dx-7731042", "7731042", true, std::vector<std::string>{"STOCK", "ETF"}),
      account("default:dx-7731043", std::nullopt, false, std::vector<std::string>{"STOCK"}),
      account("ACC3", "C3", std::nullopt),
      account("ACC4", "C4", true, std::vector<std::string>{}),
  };
  // Only the id matches the second account. The star must still land there, and the line must keep
  // the listed record's "?" and Live instead of taking the code and paper flag from this one.
  state.current_account = account("default:dx-7731043", "other record, same id", true);
  EXPECT_EQ(render(show_accounts, state),
            "=== Accounts ===\n"
            "  default:dx-7731042 (7731042) - Paper STOCK, ETF\n"
            "  default:dx-7731043 (?) - Live STOCK *\n"
            "  ACC3 (C3) - Live \n"
            "  ACC4 (C4) - Paper \n");

  state.current_account.reset();
  EXPECT_EQ(render(show_accounts, state).find('*'), std::string::npos);
}

// The connector copies the same snapshot into each result, so the four commands start from equal
// data. The connecting line goes to standard error, which leaves standard output with the view
// alone.
TEST(AccountViewsTest, ViewCommandsPrintTheSnapshotAndExitWithZero) {
  BrokerState snapshot;
  snapshot.current_account = account("ACC1", "C1", true);
  snapshot.accounts = {*snapshot.current_account};
  test::ScriptedStream stream;
  auto connect = [&](const Config&, DiagnosticsPtr) -> Result<ConnectResult> {
    ConnectResult r;
    r.state = snapshot;
    r.broker = std::make_shared<test::ScriptedBroker>();
    r.stream_starter = stream.starter();
    return r;
  };
  Config config;
  config.broker.base_url = "https://dx.example";
  const std::pair<Command, std::string> cases[] = {
      {cmd::Status{},
       "=== Account Status ===\nAccount:  ACC1 (C1)\nType:     Paper\n\nPositions: 0\n"
       "Orders:    0\n"},
      {cmd::Positions{}, "No open positions.\n"},
      {cmd::Orders{}, "No pending orders.\n"},
      {cmd::Accounts{}, "=== Accounts ===\n  ACC1 (C1) - Paper  *\n"},
  };
  for (const auto& [command, expected] : cases) {
    std::ostringstream out;
    std::ostringstream err;
    const CommandContext context(out, err, {}, false, nullptr);
    EXPECT_EQ(connect_and_run(config, BrokerType::Dxtrade, command, connect, context), 0);
    EXPECT_EQ(out.str(), expected);
    EXPECT_EQ(err.str(), "Connecting to https://dx.example (Dxtrade)...\n");
  }
  // The views answer from the snapshot, so the starter they were given is never run.
  EXPECT_EQ(stream.runs.load(), 0);
}

}  // namespace
}  // namespace corvane::cli
