/*
 * Drives a BrokerState with one event at a time and checks the session it builds: the current
 * account, its lists and metrics, the metrics cached per account, and the debug text. The free
 * functions build small records so that a test spells out just the fields it depends on. Events
 * within a test accumulate in the fixture's single state, so their order matters: a list that
 * names an account is parked until an accounts event arrives, and is then applied or dropped. The
 * captured text is compared whole, which is why many tests call lines() and ignore the result:
 * that discards the output of the setup steps.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/model/state.h"
#include "tests/unit/model/test_support.h"

namespace corvane {
namespace {

// The other fields follow from the id, so a second account("B") compares equal to the one a test
// already put in the accounts list.
Account account(std::string id, std::optional<bool> paper = true) {
  Account a;
  a.id = std::move(id);
  a.accountCode = "code-" + a.id;
  a.paperMoney = paper;
  return a;
}

// Without an instrument id the position key stays unset, so there is nothing to look a symbol up
// by. Without a symbol the position is a candidate for the fill from the known instruments.
Position position(std::optional<std::string> instrument_id,
                  std::optional<std::string> symbol = {}) {
  Position p;
  if (instrument_id)
    p.positionKey = PositionKey{instrument_id, "pos-" + *instrument_id};
  p.symbol = std::move(symbol);
  p.quantity = 10;
  return p;
}

// The optional id goes to orderId, which is separate from orderCode; a rejection can name an order
// by either one.
Order order(std::string code, std::string symbol, std::string status,
            std::optional<std::string> id = {}) {
  Order o;
  o.orderCode = std::move(code);
  o.instrument = std::move(symbol);
  o.status = std::move(status);
  o.orderId = std::move(id);
  return o;
}

// Both parts are optional because the tests need an instrument that has an id but no symbol.
Instrument instrument(std::optional<std::string> id, std::optional<std::string> symbol) {
  Instrument i;
  i.id = std::move(id);
  i.symbol = std::move(symbol);
  return i;
}

// The equity serves as the marker by which a test recognises a record: metrics(1000) also has a
// stock buying power of 2000, and dayClosedPl is left for the test to set.
AccountMetrics metrics(double equity) {
  AccountMetrics m;
  m.equity = equity;
  m.stockBuyingPower = equity * 2;
  m.openPl = -1.5;
  return m;
}

// The current account is built separately from the list, and nothing here checks that its id is
// among the ids. A test can therefore change the current record without touching the list entry.
event::Accounts accounts_event(std::vector<std::string> ids, std::optional<std::string> current) {
  event::Accounts e;
  for (auto& id : ids)
    e.accounts.push_back(account(id));
  if (current)
    e.current = account(*current);
  return e;
}

// Two requests made with the same id differ only in status, which is what the replace-by-id check
// needs.
ShortLocateRequest locate(std::string id, ShortLocateStatus status) {
  ShortLocateRequest r;
  r.id = std::move(id);
  r.symbol = "GME";
  r.destination = "LOCATE1";
  r.createdTime = "2025-03-07T15:00:00Z";
  r.status = status;
  return r;
}

// Every test runs with the debug switch on and reads the "[state]" lines.
class BrokerStateTest : public ::testing::Test {
 protected:
  // Clearing after each read makes the next comparison cover only what was logged since, so an
  // unexpected extra line fails a test as surely as a missing one.
  std::string lines() {
    std::string text = captured_.text();
    captured_.clear();
    return text;
  }

  test::Captured captured_{true};
  BrokerState state_;
};

// An empty id matches whether or not there is a current account. A named id also matches while
// none is set; once one is, the comparison is exact, so "a" does not match "A".
TEST_F(BrokerStateTest, AccountMatches) {
  EXPECT_TRUE(state_.account_matches(""));
  EXPECT_TRUE(state_.account_matches("A"));  // no current account
  state_.apply_event(accounts_event({"A", "B"}, "A"), captured_);
  EXPECT_TRUE(state_.account_matches(""));
  EXPECT_TRUE(state_.account_matches("A"));
  EXPECT_FALSE(state_.account_matches("B"));
  EXPECT_FALSE(state_.account_matches("a"));
  EXPECT_EQ(state_.current_account_id(), "A");
}

TEST_F(BrokerStateTest, PositionsParkedUntilTheAccountsArrive) {
  state_.apply_event(event::Instruments{{instrument("7", "AAPL")}}, captured_);
  lines();
  // The three positions cover the outcomes of the later fill: an instrument already known, one
  // that arrives only while the list is parked, and a position with no instrument id.
  state_.apply_event(event::Positions{"A", {position("7"), position("8"), position({})}}, captured_);
  EXPECT_TRUE(state_.positions.empty());
  ASSERT_EQ(state_.pending_positions.count("A"), 1u);
  // Parking is silent; the log mentions the list only when it is applied.
  EXPECT_EQ(lines(), "");

  // Filled from the instruments known when the list is applied.
  state_.apply_event(event::Instruments{{instrument("8", "TSLA")}}, captured_);
  lines();
  state_.apply_event(accounts_event({"A", "B"}, "A"), captured_);
  EXPECT_EQ(lines(),
            "[state] ACCOUNTS: old_current=None new_current=Some(\"A\") available=2\n"
            "[state] Account changed \u2014 metrics_cached=false\n"
            "[state] Applying 3 buffered positions for account A\n");
  ASSERT_EQ(state_.positions.size(), 3u);
  EXPECT_EQ(state_.positions[0].symbol, "AAPL");
  // Instrument 8 arrived after the list was parked, so a fill done at parking time would have left
  // this symbol absent.
  EXPECT_EQ(state_.positions[1].symbol, "TSLA");
  EXPECT_FALSE(state_.positions[2].symbol);
  EXPECT_TRUE(state_.pending_positions.empty());
}

// Lists parked for A are of no use once B becomes current. They are removed as well as not
// applied, so a later change to A cannot bring stale lists back, and no "Applying" line is logged.
TEST_F(BrokerStateTest, ParkedListsOfAnotherAccountAreDiscarded) {
  state_.apply_event(event::Positions{"A", {position("7")}}, captured_);
  state_.apply_event(event::Orders{"A", {order("O1", "AAPL", "WORKING")}}, captured_);
  state_.apply_event(accounts_event({"A", "B"}, "B"), captured_);
  EXPECT_TRUE(state_.positions.empty());
  EXPECT_TRUE(state_.orders.empty());
  EXPECT_TRUE(state_.pending_positions.empty());
  EXPECT_TRUE(state_.pending_orders.empty());
  EXPECT_EQ(lines(),
            "[state] ACCOUNTS: old_current=None new_current=Some(\"B\") available=2\n"
            "[state] Account changed \u2014 metrics_cached=false\n");
}

TEST_F(BrokerStateTest, OnlyTheLastParkedOrderListIsApplied) {
  state_.apply_event(event::Orders{"A", {order("O1", "AAPL", "WORKING")}}, captured_);
  state_.apply_event(
      event::Orders{"A", {order("O2", "TSLA", "WORKING"), order("O3", "GME", "FILLED")}}, captured_);
  state_.apply_event(accounts_event({"A"}, "A"), captured_);
  // Parking keeps one list per account and the newer one overwrites the older: two orders, O2 and
  // O3, rather than three with O1.
  ASSERT_EQ(state_.orders.size(), 2u);
  EXPECT_EQ(state_.orders[0].orderCode, "O2");
  EXPECT_EQ(lines(),
            "[state] ACCOUNTS: old_current=None new_current=Some(\"A\") available=1\n"
            "[state] Account changed \u2014 metrics_cached=false\n"
            "[state] Applying 2 buffered orders for account A\n");
}

TEST_F(BrokerStateTest, ListsWithoutAccountIdApplyWhateverTheCurrentAccount) {
  // No current account and an empty id: applied at once, not parked.
  state_.apply_event(event::Orders{"", {order("O0", "AAPL", "WORKING")}}, captured_);
  EXPECT_EQ(state_.orders.size(), 1u);
  EXPECT_TRUE(state_.pending_orders.empty());

  state_.apply_event(accounts_event({"A", "B"}, "A"), captured_);
  state_.apply_event(event::Orders{"A", {order("O1", "AAPL", "WORKING")}}, captured_);
  state_.apply_event(event::Orders{"", {order("O2", "TSLA", "WORKING")}}, captured_);
  // An accepted list replaces the previous one as a whole, so O1 is gone and only O2 remains.
  ASSERT_EQ(state_.orders.size(), 1u);
  EXPECT_EQ(state_.orders[0].orderCode, "O2");

  // Another account's list is dropped.
  state_.apply_event(event::Orders{"B", {}}, captured_);
  // The list for B was empty, so applying it would have left no orders; the remaining one shows
  // that it was ignored.
  EXPECT_EQ(state_.orders.size(), 1u);
  state_.apply_event(event::Positions{"B", {position("1")}}, captured_);
  EXPECT_TRUE(state_.positions.empty());
}

TEST_F(BrokerStateTest, PositionsForTheCurrentAccountGetTheSymbolFill) {
  state_.apply_event(accounts_event({"A"}, "A"), captured_);
  // Instruments are told apart by symbol, so both entries with id 7 are kept, and the fill has to
  // choose between AAPL and DUP.
  state_.apply_event(event::Instruments{
      {instrument("7", "AAPL"), instrument("9", std::nullopt), instrument("7", "DUP")}}, captured_);
  lines();
  state_.apply_event(event::Positions{
      "A", {position("7"), position("7", "KEEP"), position("9"), position("404")}}, captured_);
  ASSERT_EQ(state_.positions.size(), 4u);
  EXPECT_EQ(state_.positions[0].symbol, "AAPL");  // the first instrument with that id
  // The fill only supplies a missing symbol; one that came with the position is left alone, even
  // though instrument 7 says AAPL.
  EXPECT_EQ(state_.positions[1].symbol, "KEEP");
  EXPECT_FALSE(state_.positions[2].symbol);  // the instrument itself has no symbol
  // No instrument has id 404, and the position is kept without a symbol rather than dropped.
  EXPECT_FALSE(state_.positions[3].symbol);
  EXPECT_EQ(lines(), "");
}

TEST_F(BrokerStateTest, MetricsForAnotherAccountAreCachedForLater) {
  state_.apply_event(accounts_event({"A", "B"}, "A"), captured_);
  state_.apply_event(event::MetricsUpdate{"A", metrics(1000)}, captured_);
  lines();
  state_.apply_event(event::MetricsUpdate{"B", metrics(2000)}, captured_);
  // The update for B goes to the cache only; the metrics on show are still A's 1000.
  EXPECT_EQ(state_.metrics->equity, 1000.0);
  EXPECT_EQ(state_.metrics_cache.at("B").equity, 2000.0);
  // An update that does not match the current account logs this one line and no "Metrics values"
  // line.
  EXPECT_EQ(lines(), "[state] ACCOUNT_METRICS accountId=B current=Some(\"A\") matches=false\n");

  state_.apply_event(event::AccountSwitched{"B"}, captured_);
  // Nothing new was received for B after the switch: the 2000 comes from the cache.
  EXPECT_EQ(state_.metrics->equity, 2000.0);
  EXPECT_EQ(lines(),
            "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=B\n"
            "[state] Switched to account B, same=false, metrics_cached=true\n");
}

TEST_F(BrokerStateTest, MetricsWithoutAccountIdReplaceAndAreNotCached) {
  state_.apply_event(accounts_event({"A"}, "A"), captured_);
  lines();
  AccountMetrics m;
  m.equity = 99687.6;
  m.stockBuyingPower = 193000.68;
  m.dayClosedPl = 1204.25;
  state_.apply_event(event::MetricsUpdate{"", m}, captured_);
  EXPECT_EQ(state_.metrics, m);
  // An empty id counts as the current account for display, but the record is not filed in the
  // cache, not even under A.
  EXPECT_TRUE(state_.metrics_cache.empty());
  // A matching update logs a second line with its values. Fields the update lacks print as None,
  // as openPl does here.
  EXPECT_EQ(lines(),
            "[state] ACCOUNT_METRICS accountId= current=Some(\"A\") matches=true\n"
            "[state] Metrics values: equity=Some(99687.6) bp=Some(193000.68) openPl=None "
            "dayRpl=Some(1204.25)\n");

  // Whole record replaced, absent fields included.
  AccountMetrics partial;
  partial.openPl = 5;
  state_.apply_event(event::MetricsUpdate{"A", partial}, captured_);
  EXPECT_EQ(state_.metrics, partial);
  // The cache holds the same whole record: the equity of 99687.6 from the earlier update is not
  // carried over into it.
  EXPECT_EQ(state_.metrics_cache.at("A"), partial);
}

TEST_F(BrokerStateTest, SwitchToTheSameAccountKeepsListsButReloadsMetrics) {
  state_.apply_event(accounts_event({"A"}, "A"), captured_);
  state_.apply_event(event::Orders{"A", {order("O1", "AAPL", "WORKING")}}, captured_);
  state_.apply_event(event::Positions{"A", {position("7")}}, captured_);
  state_.apply_event(event::MetricsUpdate{"", metrics(5)}, captured_);  // current but never cached
  lines();
  state_.apply_event(event::AccountSwitched{"A"}, captured_);
  EXPECT_EQ(state_.orders.size(), 1u);
  EXPECT_EQ(state_.positions.size(), 1u);
  // Even a switch to the same account reloads the metrics from the cache. The 5 came with an empty
  // id and was never cached, so the reload leaves nothing.
  EXPECT_FALSE(state_.metrics);
  EXPECT_EQ(lines(),
            "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=A\n"
            "[state] Switched to account A, same=true, metrics_cached=false\n");

  state_.apply_event(event::MetricsUpdate{"A", metrics(7)}, captured_);
  // Removing the metrics by hand means that the 7 seen after the switch can only have come from
  // the cache.
  state_.metrics.reset();
  state_.apply_event(event::AccountSwitched{"A"}, captured_);
  EXPECT_EQ(state_.metrics->equity, 7.0);
}

TEST_F(BrokerStateTest, SwitchToAnotherAccountEmptiesTheLists) {
  state_.apply_event(accounts_event({"A", "B"}, "A"), captured_);
  state_.apply_event(event::Orders{"A", {order("O1", "AAPL", "WORKING")}}, captured_);
  state_.apply_event(event::Positions{"A", {position("7")}}, captured_);
  state_.apply_event(event::AccountSwitched{"B"}, captured_);
  EXPECT_TRUE(state_.orders.empty());
  EXPECT_TRUE(state_.positions.empty());
  // The switch event carries only an id; the full record is taken from the accounts list and
  // compared here field for field.
  EXPECT_EQ(state_.current_account, account("B"));
  // No metrics for B were ever received, so there is nothing in the cache to load and A's must not
  // remain on show.
  EXPECT_FALSE(state_.metrics);
}

TEST_F(BrokerStateTest, SwitchToAnUnknownAccountChangesNothing) {
  state_.apply_event(accounts_event({"A"}, "A"), captured_);
  state_.apply_event(event::MetricsUpdate{"A", metrics(1)}, captured_);
  state_.apply_event(event::Orders{"A", {order("O1", "AAPL", "WORKING")}}, captured_);
  lines();
  // A copy of the whole state, so that the fields compared after the failed switch are checked
  // against what was really there.
  const BrokerState before = state_;
  state_.apply_event(event::AccountSwitched{"Z"}, captured_);
  EXPECT_EQ(state_.current_account, before.current_account);
  EXPECT_EQ(state_.metrics, before.metrics);
  EXPECT_EQ(state_.orders, before.orders);
  EXPECT_EQ(lines(),
            "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=Z\n"
            "[state] ACCOUNT_SWITCHED: account Z not found in accounts list\n");

  // The same holds with no accounts at all: the switch is logged as not found and no current
  // account is made up from the id.
  BrokerState empty;
  empty.apply_event(event::AccountSwitched{"Z"}, captured_);
  EXPECT_FALSE(empty.current_account);
  EXPECT_EQ(lines(),
            "[state] ACCOUNT_SWITCHED: old=None new=Z\n"
            "[state] ACCOUNT_SWITCHED: account Z not found in accounts list\n");
}

TEST_F(BrokerStateTest, AccountsWithTheSameCurrentIdKeepTheSessionButEmptyParking) {
  state_.apply_event(accounts_event({"A"}, "A"), captured_);
  state_.apply_event(event::MetricsUpdate{"A", metrics(1)}, captured_);
  state_.apply_event(event::Orders{"A", {order("O1", "AAPL", "WORKING")}}, captured_);
  state_.apply_event(event::Positions{"A", {position("7")}}, captured_);
  lines();

  event::Accounts again = accounts_event({"A", "C"}, "A");
  again.current->currency = "EUR";  // the record is replaced even with the same id
  state_.apply_event(again, captured_);
  // With the current id still A, the metrics and both lists survive, although the accounts list
  // itself has been replaced and now holds two entries.
  EXPECT_EQ(state_.metrics->equity, 1.0);
  EXPECT_EQ(state_.orders.size(), 1u);
  EXPECT_EQ(state_.positions.size(), 1u);
  EXPECT_EQ(state_.current_account->currency, "EUR");
  EXPECT_EQ(state_.accounts.size(), 2u);
  // No "Account changed" line follows, because the ids are compared and not the records: the new
  // currency alone is no change.
  EXPECT_EQ(lines(),
            "[state] ACCOUNTS: old_current=Some(\"A\") new_current=Some(\"A\") available=2\n");

  // Without a current account on either side: parked lists are still dropped.
  BrokerState none;
  none.apply_event(event::MetricsUpdate{"", metrics(3)}, captured_);
  none.apply_event(event::Positions{"A", {position("7")}}, captured_);
  none.apply_event(event::Orders{"B", {order("O1", "AAPL", "WORKING")}}, captured_);
  ASSERT_EQ(none.pending_positions.size(), 1u);
  ASSERT_EQ(none.pending_orders.size(), 1u);
  lines();
  // Going from no current account to none is not a change, so the metrics of 3 stay. The lists
  // parked for A and B are dropped all the same, though both accounts are in the new list.
  none.apply_event(accounts_event({"A", "B"}, std::nullopt), captured_);
  EXPECT_TRUE(none.pending_positions.empty());
  EXPECT_TRUE(none.pending_orders.empty());
  EXPECT_EQ(none.metrics->equity, 3.0);
  EXPECT_EQ(lines(), "[state] ACCOUNTS: old_current=None new_current=None available=2\n");
}

TEST_F(BrokerStateTest, AccountChangeLoadsCachedMetrics) {
  state_.apply_event(event::MetricsUpdate{"B", metrics(20)}, captured_);  // no current: matches, cached
  EXPECT_EQ(state_.metrics->equity, 20.0);
  state_.apply_event(accounts_event({"A", "B"}, "A"), captured_);
  // The change to A takes B's figures off display, since A has none cached. B's own entry stays in
  // the cache, and the next change reads it back.
  EXPECT_FALSE(state_.metrics);
  lines();
  state_.apply_event(accounts_event({"A", "B"}, "B"), captured_);
  EXPECT_EQ(state_.metrics->equity, 20.0);
  EXPECT_EQ(lines(),
            "[state] ACCOUNTS: old_current=Some(\"A\") new_current=Some(\"B\") available=2\n"
            "[state] Account changed \u2014 metrics_cached=true\n");
  // Losing the current account is a change too: the metrics are cleared and not left over from B.
  state_.apply_event(accounts_event({"A", "B"}, std::nullopt), captured_);
  EXPECT_FALSE(state_.metrics);
  EXPECT_FALSE(state_.current_account);
}

TEST_F(BrokerStateTest, PriceUpdatesMergeFieldByField) {
  state_.apply_event(event::PriceUpdate{"AAPL", 187.24, 187.26, 187.25, 1741357805000, {}, {}, {}}, captured_);
  // This update has no bid or ask, so 187.24 and 187.26 must survive from the first one, while the
  // last price goes from 187.25 to 187.3 and a volume appears.
  state_.apply_event(event::PriceUpdate{"AAPL", {}, {}, 187.3, 1741357806000, 300, {}, {}}, captured_);
  const event::PriceUpdate& q = state_.quotes.at("AAPL");
  EXPECT_EQ(q.symbol, "AAPL");
  EXPECT_EQ(q.bid, 187.24);
  EXPECT_EQ(q.ask, 187.26);
  EXPECT_EQ(q.last, 187.3);
  EXPECT_EQ(q.time, 1741357806000);
  EXPECT_EQ(q.volume, 300);
  // The log shows each update as it arrived, not the merged quote: the second line says bid=None
  // although the stored bid is still 187.24.
  EXPECT_EQ(lines(),
            "[state] PRICE_UPDATE symbol=AAPL bid=Some(187.24) ask=Some(187.26) "
            "last=Some(187.25)\n"
            "[state] PRICE_UPDATE symbol=AAPL bid=None ask=None last=Some(187.3)\n");

  state_.apply_event(event::PriceUpdate{"TSLA", {}, {}, {}, {}, {}, {}, {}}, captured_);
  // An update with no values at all still creates an entry for its symbol.
  EXPECT_EQ(state_.quotes.at("TSLA"), (event::PriceUpdate{"TSLA", {}, {}, {}, {}, {}, {}, {}}));
  EXPECT_EQ(state_.quotes.size(), 2u);
}

TEST_F(BrokerStateTest, InstrumentsReplaceBySymbolOrAppend) {
  Instrument aapl = instrument("7", "AAPL");
  aapl.additionalFields = std::map<std::string, std::string>{{"borrowStatus", "ETB"}};
  state_.apply_event(event::Instruments{{aapl, instrument("8", "TSLA"), instrument("1", {})}}, captured_);
  EXPECT_EQ(lines(),
            "[state] INSTRUMENT sym=Some(\"AAPL\") additionalFields=Some({\"borrowStatus\": "
            "\"ETB\"})\n"
            "[state] INSTRUMENT sym=Some(\"TSLA\") additionalFields=None\n"
            "[state] INSTRUMENT sym=None additionalFields=None\n");
  state_.apply_event(
      event::Instruments{{instrument("70", "AAPL"), instrument("2", {}), instrument("9", "GME")}}, captured_);
  // Of the second three, AAPL and the one without a symbol replace existing entries and only GME
  // is added: 3 + 1 = 4.
  ASSERT_EQ(state_.instruments.size(), 4u);
  EXPECT_EQ(state_.instruments[0].id, "70");  // replaced in place
  // Replacing is not merging, unlike with quotes: the borrowStatus of the first AAPL record is
  // gone.
  EXPECT_FALSE(state_.instruments[0].additionalFields);
  EXPECT_EQ(state_.instruments[1].id, "8");
  EXPECT_EQ(state_.instruments[2].id, "2");  // two absent symbols are equal
  EXPECT_EQ(state_.instruments[3].symbol, "GME");
}

TEST_F(BrokerStateTest, ShortLocates) {
  state_.apply_event(event::ShortLocateDestinations{{"LOCATE1", "LOCATE2"}}, captured_);
  EXPECT_EQ(state_.short_locate_destinations, (std::vector<std::string>{"LOCATE1", "LOCATE2"}));
  EXPECT_EQ(lines(), "[state] SHORT_LOCATE_DESTINATIONS: [\"LOCATE1\", \"LOCATE2\"]\n");
  // An empty list is a real value that replaces the earlier destinations; it does not mean "no
  // news".
  state_.apply_event(event::ShortLocateDestinations{{}}, captured_);
  EXPECT_TRUE(state_.short_locate_destinations.empty());
  EXPECT_EQ(lines(), "[state] SHORT_LOCATE_DESTINATIONS: []\n");

  state_.apply_event(event::ShortLocateUpdate{locate("101", ShortLocateStatus::Pending)}, captured_);
  state_.apply_event(event::ShortLocateUpdate{locate("102", ShortLocateStatus::Pending)}, captured_);
  // Request 101 comes back with a new status and a price. It must take the place of the pending
  // one, at the same index, and leave 102 alone, so the size stays 2.
  ShortLocateRequest quoted = locate("101", ShortLocateStatus::Quoted);
  quoted.expiresAt = "2025-03-07T15:05:00Z";
  quoted.ratePerShare = 0.012;
  state_.apply_event(event::ShortLocateUpdate{quoted}, captured_);
  ASSERT_EQ(state_.short_locate_requests.size(), 2u);
  EXPECT_EQ(state_.short_locate_requests[0], quoted);
  EXPECT_EQ(state_.short_locate_requests[1].id, "102");
  EXPECT_EQ(lines(),
            "[state] SHORT_LOCATE_UPDATE: id=101 symbol=GME status=Pending\n"
            "[state] SHORT_LOCATE_UPDATE: id=102 symbol=GME status=Pending\n"
            "[state] SHORT_LOCATE_UPDATE: id=101 symbol=GME status=Quoted\n");
}

TEST_F(BrokerStateTest, RejectionByCodeOrderIdOrRejectedSymbol) {
  state_.apply_event(accounts_event({"A"}, "A"), captured_);
  state_.apply_event(
      event::Orders{"A",
                    {order("O1", "GME", "REJECTED"), order("O2", "GME", "WORKING"),
                     order("O3", "AMC", "REJECTED"), order("O4", "TSLA", "WORKING", "9001"),
                     order("O5", "GME", "REJECTED")}}, captured_);
  lines();
  // With an empty code only the symbol is left to go by, and it counts only for orders whose
  // status is REJECTED. O1 and O5 both get the reason; O2 is GME but working, and O3 is rejected
  // but AMC.
  state_.apply_event(event::OrderRejection{"", "GME", "No locate"}, captured_);
  EXPECT_EQ(state_.orders[0].rejectReason, "No locate");
  EXPECT_FALSE(state_.orders[1].rejectReason);
  EXPECT_FALSE(state_.orders[2].rejectReason);
  EXPECT_FALSE(state_.orders[3].rejectReason);
  EXPECT_EQ(state_.orders[4].rejectReason, "No locate");
  EXPECT_EQ(lines(), "[state] ORDER_REJECTION: code= symbol=GME reason=No locate\n");

  // A match by code does not look at the status: O2 is still WORKING and gets the reason.
  state_.apply_event(event::OrderRejection{"O2", "", "Insufficient buying power"}, captured_);
  EXPECT_EQ(state_.orders[1].rejectReason, "Insufficient buying power");
  // 9001 is the orderId of O4, not its orderCode; a rejection may carry either in the same field.
  state_.apply_event(event::OrderRejection{"9001", "", "Halted"}, captured_);
  EXPECT_EQ(state_.orders[3].rejectReason, "Halted");
  // A code that matches nothing still lets a rejected symbol match.
  state_.apply_event(event::OrderRejection{"nope", "AMC", "Hard to borrow"}, captured_);
  EXPECT_EQ(state_.orders[2].rejectReason, "Hard to borrow");
  // Neither code nor symbol: nothing matches.
  state_.apply_event(event::OrderRejection{"", "", "x"}, captured_);
  // The earlier reason still stands, so the empty code was not taken as equal to the missing
  // orderId of O1.
  EXPECT_EQ(state_.orders[0].rejectReason, "No locate");
}

TEST_F(BrokerStateTest, RoutesAndSettings) {
  DefaultRouteMap routes{{"A", {{"STOCK", "SMART"}}}};
  state_.apply_event(event::DefaultRoutes{routes}, captured_);
  EXPECT_EQ(state_.default_routes, routes);
  EXPECT_EQ(lines(), "[state] DEFAULT_ROUTES: {\"A\": {\"STOCK\": \"SMART\"}}\n");

  // The settings key is the prefix, the account id, a space and the asset class, so this entry
  // speaks for account A only.
  SettingsMap settings{{"DEFAULT_ORDER_ROUTE_A STOCK", "SMART"}, {"THEME", "dark"}};
  state_.apply_event(event::UserSettings{settings}, captured_);
  EXPECT_EQ(state_.user_settings, settings);
  // Only the number of settings is logged, not their keys or values.
  EXPECT_EQ(lines(), "[state] USER_SETTINGS: 2 keys\n");

  // No current account: false even though the key is there.
  EXPECT_FALSE(state_.has_default_stock_route());
  state_.apply_event(accounts_event({"A", "B"}, "A"), captured_);
  EXPECT_TRUE(state_.has_default_stock_route());
  state_.apply_event(event::AccountSwitched{"B"}, captured_);
  // The settings did not change, only the current account: the lookup uses the id current at the
  // time of the call, and B has no key yet.
  EXPECT_FALSE(state_.has_default_stock_route());
  state_.apply_event(event::UserSettings{{{"DEFAULT_ORDER_ROUTE_B ETF", "ARCA"}}}, captured_);
  // A route for another asset class does not count as a stock route.
  EXPECT_FALSE(state_.has_default_stock_route());
  state_.apply_event(event::UserSettings{{{"DEFAULT_ORDER_ROUTE_B STOCK", "ARCA"}}}, captured_);
  // The default routes still hold an entry for A only, so the settings key alone is enough for the
  // answer.
  EXPECT_TRUE(state_.has_default_stock_route());
}

TEST_F(BrokerStateTest, DepthTimeAndSalesAndIdleChangeNothing) {
  state_.apply_event(accounts_event({"A"}, "A"), captured_);
  state_.apply_event(event::Orders{"A", {order("O1", "AAPL", "WORKING")}}, captured_);
  lines();
  const BrokerState before = state_;
  state_.apply_event(event::DepthBook{"AAPL", {DepthLevel{1.0, 100, {{"NSDQ", 100}}}}, {}}, captured_);
  state_.apply_event(event::TimeAndSale{"AAPL", "NSDQ", 1741357805000, 187.25, 100}, captured_);
  state_.apply_event(event::Idle{}, captured_);
  // These events are not even logged, though the debug switch is on.
  EXPECT_EQ(lines(), "");
  EXPECT_EQ(state_.orders, before.orders);
  EXPECT_EQ(state_.accounts, before.accounts);
  EXPECT_TRUE(state_.quotes.empty());
  EXPECT_TRUE(state_.instruments.empty());
}

TEST(BrokerStateQuietTest, NoDebugLinesWhenTheSwitchIsOff) {
  // The switch silences the text only: the same kinds of event that log lines in the tests above
  // still update the state, as the equity checked at the end shows.
  test::Captured captured(false);
  BrokerState state;
  state.apply_event(accounts_event({"A"}, "A"), captured);
  state.apply_event(event::MetricsUpdate{"A", metrics(1)}, captured);
  state.apply_event(event::PriceUpdate{"AAPL", 1.0, 2.0, 1.5, {}, {}, {}, {}}, captured);
  EXPECT_EQ(captured.text(), "");
  EXPECT_EQ(state.metrics->equity, 1.0);
}

}  // namespace
}  // namespace corvane
