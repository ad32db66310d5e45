/*
 * Checks how push message bodies become the program's own records: short-locate orders and
 * updates, orders, accounts, default routes, summaries and depth books. Most tests parse a small
 * JSON text, hand it to a read_ function and pass what it yields to a to_, complete_ or append_
 * step, whose result is compared field by field. Input of the wrong shape is refused at the read
 * step, before a conversion runs. Times that depend on the present come from one fixed clock, so
 * they can be compared as exact texts.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/dxtrade/push/accounts_orders_wire.h"
#include "core/dxtrade/push/dispatch.h"
#include "core/dxtrade/push/envelope.h"
#include "core/dxtrade/push/market_data_wire.h"
#include "core/dxtrade/push/short_locate_wire.h"
#include "push_test_support.h"

namespace corvane::dxtrade::push {
namespace {

using nlohmann::json;
using testing::Captured;
using testing::FixedClock;

// 2025-03-07T14:30:05Z
constexpr std::int64_t kNowMs = 1741357805000;
// A time filled in from this clock reads 2025-03-07T14:30:05Z, which cannot be confused with the
// times near 1970 that the inputs carry.
const FixedClock kClock(kNowMs);

// ---- short-locate orders ---------------------------------------------------

ShortLocateRequest locate_order(const std::string& element) {
  // The reader accepts a list and refuses a bare object, so the single element is wrapped in
  // brackets first.
  auto orders = read_short_locate_orders(json::parse("[" + element + "]"));
  // EXPECT rather than ASSERT, because ASSERT's plain return does not compile in a function that
  // returns a value.
  EXPECT_TRUE(orders.has_value()) << (orders ? "" : orders.error().message());
  return to_short_locate_request(orders->at(0), kClock);
}

TEST(ShortLocateOrder, QuotedOfferWithoutExpiryGivesEmptyExpiry) {
  ShortLocateRequest r = locate_order(
      R"({"orderId":42,"state":"LOCATE_OFFER_RECEIVED","symbol":"GME","provider":"LOC",)"
      R"("requestedQuantity":120,"offerQuantity":100,"offerPrice":0.05,"totalPrice":5.0,)"
      R"("expiresIn":0,"createdTime":1000})");
  // orderId is a number in the input and becomes a text in the record.
  EXPECT_EQ(r.id, "42");
  EXPECT_EQ(r.symbol, "GME");
  // The destination is taken from the input's provider.
  EXPECT_EQ(r.destination, "LOC");
  EXPECT_EQ(r.status, ShortLocateStatus::Quoted);
  EXPECT_EQ(r.availableQuantity, 100);
  EXPECT_EQ(r.requestedQuantity, 120);
  EXPECT_DOUBLE_EQ(r.ratePerShare, 0.05);
  EXPECT_DOUBLE_EQ(r.totalCost, 5.0);
  // 100 are offered but expiresIn is 0, so the expiry is present and empty. That differs from
  // nullopt, which the next test expects when nothing is offered.
  EXPECT_EQ(r.expiresAt, std::optional<std::string>(""));
  // createdTime counts milliseconds from the epoch, so 1000 is one second past it.
  EXPECT_EQ(r.createdTime, "1970-01-01T00:00:01Z");
}

TEST(ShortLocateOrder, ExpiryOnlyOnceSomethingIsOffered) {
  // The same expiresIn gives no expiry for an offer of 0 and a time for an offer of 1. It is read
  // as a point in time, not as a span from now: 5000 becomes five seconds past the epoch, although
  // the clock stands in 2025.
  EXPECT_EQ(locate_order(R"({"orderId":1,"offerQuantity":0,"expiresIn":5000})").expiresAt,
            std::nullopt);
  EXPECT_EQ(locate_order(R"({"orderId":1,"offerQuantity":1,"expiresIn":5000})").expiresAt,
            std::optional<std::string>("1970-01-01T00:00:05Z"));
}

TEST(ShortLocateOrder, MissingCreationTimeIsNow) {
  // A createdTime of 0 counts as missing, so the clock's time is used instead of 1970.
  EXPECT_EQ(locate_order(R"({"orderId":-7,"createdTime":0})").createdTime, "2025-03-07T14:30:05Z");
  EXPECT_EQ(locate_order(R"({"orderId":-7})").id, "-7");
}

TEST(ShortLocateOrder, StrictFieldsRejectNullAndWrongTypes) {
  // Each element has one bad field: an id given as text, a null symbol, a price given as text and
  // an id with a fraction.
  for (const char* element : {R"({"orderId":"42"})", R"({"orderId":1,"symbol":null})",
                              R"({"orderId":1,"offerPrice":"0.1"})", R"({"orderId":1.5})"}) {
    EXPECT_FALSE(read_short_locate_orders(json::parse(std::string("[") + element + "]")))
        << element;
  }
  // rejectReason is an exception to the strict rule: null is accepted there and later gives no
  // reason.
  EXPECT_TRUE(read_short_locate_orders(json::parse(R"([{"orderId":1,"rejectReason":null}])")));
  EXPECT_FALSE(read_short_locate_orders(json::parse(R"({"orderId":1})")));
}

TEST(ShortLocateStatusWords, BothTables) {
  // One word can mean different things in the two tables, so each row states both results.
  // LOCATE_FILLED is Accepted as an order state but Pending as an update status, and FILLED is the
  // other way round.
  struct Word {
    const char* word;
    ShortLocateStatus order;   // as a locate-order state
    ShortLocateStatus update;  // as a locate-update status
  };
  using S = ShortLocateStatus;
  // Words that belong to one table come out as Pending in the other instead of failing. Case
  // matters: FILLED is Accepted as an update, while filled is Pending. CANCELLED is Pending in
  // both.
  const Word words[] = {
      {"PRICE_INQUIRED", S::Pending, S::Pending},
      {"LOCATE_OFFER_RECEIVED", S::Quoted, S::Pending},
      {"LOCATE_OFFER_ACCEPTED", S::Accepted, S::Pending},
      {"LOCATE_FILLED", S::Accepted, S::Pending},
      {"REJECTED", S::Failed, S::Failed},
      {"EXPIRED", S::Expired, S::Expired},
      {"PENDING", S::Pending, S::Pending},
      {"SUBMITTED", S::Pending, S::Pending},
      {"PROCESSING", S::Pending, S::Pending},
      {"QUOTED", S::Pending, S::Quoted},
      {"OFFER", S::Pending, S::Quoted},
      {"AVAILABLE", S::Pending, S::Quoted},
      {"ACCEPTED", S::Pending, S::Accepted},
      {"FILLED", S::Pending, S::Accepted},
      {"CONFIRMED", S::Pending, S::Accepted},
      {"DECLINED", S::Pending, S::Declined},
      {"REJECTED_BY_USER", S::Pending, S::Declined},
      {"TIMEOUT", S::Pending, S::Expired},
      {"FAILED", S::Pending, S::Failed},
      {"ERROR", S::Pending, S::Failed},
      {"CANCELLED", S::Pending, S::Pending},
      {"filled", S::Pending, S::Pending},
  };
  for (const Word& w : words) {
    EXPECT_EQ(locate_order_status(w.word), w.order) << w.word;
    EXPECT_EQ(locate_update_status(w.word), w.update) << w.word;
  }
}

// ---- short-locate updates --------------------------------------------------

std::optional<ShortLocateRequest> locate_update(const std::string& body) {
  // Reading and converting can end differently: a body without a usable id is read successfully
  // but gives no request, hence the optional result.
  auto update = read_short_locate_update(json::parse(body));
  EXPECT_TRUE(update.has_value()) << body;
  return to_short_locate_request(*update, kClock);
}

TEST(ShortLocateUpdate, QuoteFromRequestIdAndRate) {
  auto r = locate_update(
      R"({"requestId":"R-1","status":"OFFER","rate":0.02,"availableQuantity":300,"quantity":500})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "R-1");
  EXPECT_EQ(r->status, ShortLocateStatus::Quoted);
  EXPECT_DOUBLE_EQ(r->ratePerShare, 0.02);
  EXPECT_EQ(r->availableQuantity, 300);
  EXPECT_EQ(r->requestedQuantity, 500);
  // The total is worked out from the available quantity, not the requested one: 0.02 × 300 = 6.0,
  // where 500 would give 10.0.
  EXPECT_DOUBLE_EQ(r->totalCost, 6.0);
  // The quote names no expiry, which gives an empty text rather than nullopt.
  EXPECT_EQ(r->expiresAt, std::optional<std::string>(""));
  EXPECT_EQ(r->createdTime, "2025-03-07T14:30:05Z");
  EXPECT_EQ(r->symbol, "");
}

TEST(ShortLocateUpdate, PreferencesBetweenAlternativeKeys) {
  // Both spellings of several keys are present with different values, so the result shows which
  // one wins: id over requestId, requestedQuantity over quantity, ratePerShare over rate, and
  // expiresAt over expirationTime.
  auto r =
      locate_update(R"({"id":"I","requestId":"R","requestedQuantity":10,"quantity":20,"rate":1,)"
                    R"("ratePerShare":0.5,"totalCost":99,"expiresAt":"soon","expirationTime":2000,)"
                    R"("createdTime":3000,"symbol":"X","destination":"D","message":"m"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "I");
  EXPECT_EQ(r->requestedQuantity, 10);
  EXPECT_EQ(r->availableQuantity, 10);  // no availableQuantity: the requested one
  EXPECT_DOUBLE_EQ(r->ratePerShare, 0.5);
  // A total that is given is kept; working it out from 0.5 × 10 would have made it 5.
  EXPECT_DOUBLE_EQ(r->totalCost, 99);
  EXPECT_EQ(r->expiresAt, std::optional<std::string>("soon"));
  EXPECT_EQ(r->createdTime, "1970-01-01T00:00:03Z");
  EXPECT_EQ(r->status, ShortLocateStatus::Pending);  // no status

  // With no expiresAt text, expirationTime is formatted instead: 2000 ms is two seconds past the
  // epoch.
  auto by_time = locate_update(R"({"id":"I","availableQuantity":1,"expirationTime":2000})");
  ASSERT_TRUE(by_time);
  EXPECT_EQ(by_time->expiresAt, std::optional<std::string>("1970-01-01T00:00:02Z"));
}

TEST(ShortLocateUpdate, StatusOnlyHasNoExpiry) {
  auto r = locate_update(R"({"id":"L","status":"FILLED"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, ShortLocateStatus::Accepted);
  EXPECT_EQ(r->expiresAt, std::nullopt);
  // With a null id and no requestId there is nothing to identify the locate by, so no request
  // results even though the status is valid.
  EXPECT_FALSE(locate_update(R"({"status":"QUOTED","id":null})"));
}

// The platform's reason travels with a failed locate, so that the trader is
// told why; an update's message on any other news is not a reason.
TEST(ShortLocateRecords, RejectReasonOfFailedLocates) {
  EXPECT_EQ(
      locate_order(R"({"orderId":5,"state":"REJECTED","rejectReason":"No shares"})").rejectReason,
      std::optional<std::string>("No shares"));
  // A null reason leaves the field unset; it does not become an empty text.
  EXPECT_EQ(locate_order(R"({"orderId":5,"state":"REJECTED","rejectReason":null})").rejectReason,
            std::nullopt);
  struct Case {
    const char* body;
    std::optional<std::string> reason;
  };
  // An empty message on a failed locate is kept as an empty reason, distinct from an absent
  // message, which gives nullopt.
  const Case cases[] = {
      {R"({"id":"A","status":"REJECTED","message":"Hard to borrow"})", "Hard to borrow"},
      {R"({"id":"A","status":"FAILED","message":""})", ""},
      {R"({"id":"A","status":"ERROR"})", std::nullopt},
      {R"({"id":"A","status":"OFFER","rate":0.1,"message":"Locate offer"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = locate_update(c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rejectReason, c.reason);
  }
}

TEST(ShortLocateUpdate, NullsAreAbsentButWrongTypesFail) {
  // An update takes null as a missing key, unlike a locate order, where a null symbol fails the
  // read.
  EXPECT_TRUE(read_short_locate_update(json::parse(R"({"id":"a","rate":null,"status":null})")));
  EXPECT_FALSE(read_short_locate_update(json::parse(R"({"id":"a","rate":"0.1"})")));
  EXPECT_FALSE(read_short_locate_update(json::parse(R"(["id"])")));
}

TEST(ShortLocateUpdate, DispatchUsesTheGivenClock) {
  auto envelope = parse_envelope(R"({"type":"SHORT_LOCATE_REQUEST","body":{"id":"Z"}})");
  ASSERT_TRUE(envelope);
  Captured quiet(false);
  std::vector<BrokerEvent> events;
  // The event is delivered through the vector, so a false result here does not mean that nothing
  // came of the message. The envelope is moved from and must not be used afterwards.
  EXPECT_FALSE(dispatch(std::move(*envelope), kClock, events, quiet));
  ASSERT_EQ(events.size(), 1u);
  // get_if gives a null pointer when the event is of another type, so the pointer is asserted
  // before it is used.
  const auto* update = std::get_if<event::ShortLocateUpdate>(&events[0]);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->request.createdTime, "2025-03-07T14:30:05Z");
}

// ---- order completion ------------------------------------------------------

TEST(OrderCompletion, FillsOnlyMissingFields) {
  // Each derived field starts unset and has a source to be filled from. A quantity of 0 still
  // gives the side BUY, lastFillTime wins over modifiedTime, and 1500 ms is cut down to the whole
  // second 00:00:01.
  Order o;
  o.quantity = 0;
  o.timeInForce = "GTC";
  o.createdTime = 1500;
  o.modifiedTime = 1000;
  o.lastFillTime = 2000;
  // nlohmann::json keeps object keys sorted, so the first key is AAA although ZZZ is written
  // first.
  o.instruments = RawJson(json::parse(R"({"ZZZ":1,"AAA":2})"));
  complete_order(o, "acct");
  EXPECT_EQ(o.account, std::optional<std::string>("acct"));
  EXPECT_EQ(o.instrument, std::optional<std::string>("AAA"));
  EXPECT_EQ(o.side, std::optional<std::string>("BUY"));
  EXPECT_EQ(o.tif, std::optional<std::string>("GTC"));
  EXPECT_EQ(o.issueTime, std::optional<std::string>("1970-01-01T00:00:01Z"));
  EXPECT_EQ(o.transactionTime, std::optional<std::string>("1970-01-01T00:00:02Z"));

  // Here the derived fields are already set and several sources disagree with them, such as DAY
  // against GTC or BUY against a quantity of -5. Comparing the whole record with a copy shows that
  // completion overwrites nothing.
  Order given;
  given.account = "own";
  given.instrument = "X";
  given.side = "BUY";
  given.quantity = -5;
  given.tif = "DAY";
  given.timeInForce = "GTC";
  given.issueTime = "i";
  given.transactionTime = "t";
  given.createdTime = 1;
  given.lastFillTime = 1;
  given.instruments = RawJson(json::parse(R"({"AAA":1})"));
  Order before = given;
  complete_order(given, "acct");
  EXPECT_EQ(given, before);
}

TEST(OrderCompletion, ModifiedTimeWhenNeverFilledAndNothingFromEmptySources) {
  Order o;
  o.modifiedTime = 1000;
  o.instruments = RawJson(json::parse("{}"));
  // An empty account name and an empty instruments object count as no source, so the fields stay
  // unset instead of becoming empty texts.
  complete_order(o, "");
  EXPECT_EQ(o.transactionTime, std::optional<std::string>("1970-01-01T00:00:01Z"));
  EXPECT_EQ(o.account, std::nullopt);
  EXPECT_EQ(o.instrument, std::nullopt);
  // An unset quantity gives no side, whereas a quantity of 0 gives BUY in the test above.
  EXPECT_EQ(o.side, std::nullopt);
  EXPECT_EQ(o.tif, std::nullopt);
  EXPECT_EQ(o.issueTime, std::nullopt);
}

// ---- accounts, settings, routes -------------------------------------------

TEST(AccountsBody, IdByTheIdentifierRule) {
  // An id may be any JSON value. Null becomes an empty text, and other values that are not strings
  // become their JSON text, so the list [1,"a"] turns into [1,"a"] without spaces.
  auto body = read_accounts_body(json::parse(
      R"({"availableAccounts":[{"id":1001},{"id":null},{"id":true},{"id":[1,"a"]},{"id":1.5}]})"));
  ASSERT_TRUE(body);
  event::Accounts e = to_accounts_event(*body);
  std::vector<std::string> ids;
  for (const Account& a : e.accounts)
    ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"1001", "", "true", "[1,\"a\"]", "1.5"}));
  // One wrongly typed member inside an account fails the whole body, in the list as well as in
  // currentAccount.
  EXPECT_FALSE(
      read_accounts_body(json::parse(R"({"availableAccounts":[{"id":1,"paperMoney":"yes"}]})")));
  EXPECT_FALSE(
      read_accounts_body(json::parse(R"({"currentAccount":{"id":1,"tradeAssetTypes":[1]}})")));
}

TEST(DefaultRoutesBody, NestedValuesMustBeTexts) {
  // The value must be a map of maps of texts. The inputs break it at the second level, at the
  // innermost value and at the top.
  EXPECT_FALSE(read_default_routes_body(json::parse(R"({"defaultRoutes":{"A":"SMART"}})")));
  EXPECT_FALSE(read_default_routes_body(json::parse(R"({"defaultRoutes":{"A":{"STOCK":1}}})")));
  EXPECT_FALSE(read_default_routes_body(json::parse(R"({"defaultRoutes":null})")));
  // An empty map is a valid answer with no routes, unlike null, which is refused.
  auto empty = read_default_routes_body(json::parse(R"({"defaultRoutes":{}})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// ---- market data -----------------------------------------------------------

TEST(SummaryPrices, LenientReading) {
  // value is pasted into the document as raw JSON, so a text case carries its own quotes. ok tells
  // a value that was read as absent, such as null or "NaN", from one that fails the read, such as
  // "" or "1.5x"; expected is empty for both.
  struct Case {
    const char* value;
    std::optional<double> expected;
    bool ok;
  };
  const Case cases[] = {
      {"188.5", 188.5, true},           {R"("186.02")", 186.02, true},
      {R"("NaN")", std::nullopt, true}, {R"("nan")", std::nullopt, true},
      {"null", std::nullopt, true},     {R"("+2")", 2.0, true},
      {R"("-1e3")", -1000.0, true},     {R"("abc")", std::nullopt, false},
      {R"("")", std::nullopt, false},   {R"("1.5x")", std::nullopt, false},
      {"true", std::nullopt, false},    {"[1]", std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto s = read_summaries(json::parse(std::string(R"([{"dayHigh":)") + c.value + "}]"));
    ASSERT_EQ(s.has_value(), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(s->at(0).dayHigh, c.expected) << c.value;
    }
  }
}

TEST(Ladder, LevelsKeepOrderAndExchanges) {
  auto books = read_ladder(json::parse(testing::read_data("push/LADDER.json"))["body"]);
  ASSERT_TRUE(books);
  std::vector<BrokerEvent> events;
  append_depth_events(*books, events);
  // Levels are expected in this exact order. An exchange of size 0 stays in the list, and a level
  // without exchanges has an empty one.
  const std::vector<BrokerEvent> expected = {event::DepthBook{
      "AAPL",
      {DepthLevel{187.21, 300, {DepthExchange{"NSDQ", 200}, DepthExchange{"ARCA", 0}}},
       DepthLevel{187.2, 500, {}}},
      {DepthLevel{187.26, 200, {DepthExchange{"EDGX", 200}}}}}};
  EXPECT_EQ(events, expected);
  // Refused here are a book with no orderBookSymbol, one whose orderBookSymbol holds nothing but a
  // symbol, and one with a market maker entry that holds nothing but a size.
  EXPECT_FALSE(read_ladder(json::parse(R"([{"bids":[]}])")));
  EXPECT_FALSE(read_ladder(json::parse(R"([{"orderBookSymbol":{"symbol":"A"}}])")));
  EXPECT_FALSE(read_ladder(json::parse(
      R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"bids":[{"price":1,"size":1,)"
      R"("marketMakerTOs":[{"size":1}]}]}])")));
}

}  // namespace
}  // namespace corvane::dxtrade::push
