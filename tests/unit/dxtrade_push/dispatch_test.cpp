/*
 * Feeds single pushed messages through events_of_frame() and compares both results of that call:
 * the broker events and the debug text. The cases are rows of one table, built in cases() and run
 * by a parameterized test, which sends each message alone and then again with a second message
 * behind it. Two separate tests cover the cut of long bodies and the one line that is printed with
 * debug output off. Across the table a body that cannot be used gives no events and ends in an
 * "Unhandled message" line, often after a line that says why.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/dxtrade/push/frame_events.h"
#include "push_test_support.h"

// Each case is one pushed message in a frame: the events it must give and
// every line it must print with debug output on ("Got message" included).
namespace corvane::dxtrade::push {
namespace {

using testing::Captured;
using testing::part;

// One row of the table. The name also becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores, as GoogleTest requires.
struct DispatchCase {
  const char* name;
  std::string envelope;
  std::vector<BrokerEvent> events;
  std::string lines;  // after the "Got message" line
};

// The full first line for a message, for tests that compare the whole output. An envelope without
// an account prints as null, hence the default.
std::string got(std::string_view type, std::string_view account = "null") {
  return fmt::format("[ws] Got message type={} accountId={}\n", type, account);
}

class DispatchTable : public ::testing::TestWithParam<DispatchCase> {};

// Runs each row twice: alone with debug output on, to check events and lines, then followed by a
// valid message with debug off, to check that a refused body does not stop the rest of the frame.
TEST_P(DispatchTable, EventsAndDebugLines) {
  const DispatchCase& c = GetParam();
  {
    Captured err;
    FrameEvents f = events_of_frame(part(c.envelope), err);
    EXPECT_EQ(f.events, c.events);
    const auto first_break = err.text().find('\n');
    // Must stop the test here: without a line break, npos + 1 wraps to 0 and the comparison below
    // would take the whole text as the remaining lines.
    ASSERT_NE(first_break, std::string::npos);
    // Only the start of this line is checked, so rows need not repeat the type and account they
    // already give in the envelope.
    EXPECT_TRUE(err.text().starts_with("[ws] Got message type=")) << err.text();
    EXPECT_EQ(err.text().substr(first_break + 1), c.lines);
  }
  // Whatever became of this message, the one after it comes through.
  Captured quiet(false);
  const std::string after = R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"next"}})";
  FrameEvents f = events_of_frame(part(c.envelope) + part(after), quiet);
  // Events of one frame come in message order, so the row's own events stand before the account
  // switch.
  std::vector<BrokerEvent> expected = c.events;
  expected.emplace_back(event::AccountSwitched{"next"});
  EXPECT_EQ(f.events, expected);
}

// Leaves the other fields at their defaults, so a comparison also shows that nothing else was
// filled in.
Account account(std::string id) {
  Account a;
  a.id = std::move(id);
  return a;
}

// Takes the fields that conversion may complete or use to do so: the account from the envelope and
// the side from the sign of the quantity.
Order order_with(std::optional<std::string> account_id, std::optional<std::string> side,
                 std::optional<double> quantity) {
  Order o;
  o.account = std::move(account_id);
  o.side = std::move(side);
  o.quantity = quantity;
  return o;
}

// The last three fields stay unset because a quote does not supply them; the sixth is the volume,
// which the trade row sets.
event::PriceUpdate quote(std::string symbol, double bid, double ask, double mark, std::int64_t t) {
  return event::PriceUpdate{std::move(symbol), bid,          ask,         mark, t,
                            std::nullopt,      std::nullopt, std::nullopt};
}

// The preset time matches createdTime 1000 in the messages, read as milliseconds since 1970. A row
// with another time must overwrite it.
ShortLocateRequest locate(std::string id, ShortLocateStatus status) {
  ShortLocateRequest r;
  r.id = std::move(id);
  r.status = status;
  r.createdTime = "1970-01-01T00:00:01Z";
  return r;
}

// Builds the table once, on the first call, and returns the same object afterwards. In the
// expected lines a body is printed from the parsed JSON, whose object keys are sorted, so its
// members may stand in a different order than in the message above it.
const std::vector<DispatchCase>& cases() {
  static const std::vector<DispatchCase> all = [] {
    std::vector<DispatchCase> v;
    // Accounts
    {
      // The id arrives as the number 1001 and must come out as the text "1001". A null paperMoney
      // counts as absent, so the second account equals one with nothing but its id.
      Account current = account("1001");
      current.paperMoney = true;
      current.tradeAssetTypes = std::vector<std::string>{"STOCK"};
      v.push_back({"AccountsNumericIdAndCurrent",
                   R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":1001,"paperMoney":true,)"
                   R"("tradeAssetTypes":["STOCK"]},"availableAccounts":[{"id":1001,"paperMoney":)"
                   R"(true,"tradeAssetTypes":["STOCK"]},{"id":"B","paperMoney":null}]}})",
                   {event::Accounts{{current, account("B")}, current}},
                   ""});
    }
    // A missing currentAccount is no error; the event just carries no current account.
    v.push_back({"AccountsWithoutCurrent",
                 R"({"type":"ACCOUNTS","body":{"availableAccounts":[{"id":"A"}]}})",
                 {event::Accounts{{account("A")}, std::nullopt}},
                 ""});
    // A null list is not taken as an empty one: the body fails to parse and no event results.
    v.push_back({"AccountsNullList",
                 R"({"type":"ACCOUNTS","body":{"availableAccounts":null}})",
                 {},
                 "[ws] Failed to parse ACCOUNTS body: invalid type: null, expected a sequence of "
                 "DxTradeAccount\n"
                 "[ws] Unhandled message type=ACCOUNTS body={\"availableAccounts\":null}\n"});
    // An account needs its id; accountCode does not stand in for it.
    v.push_back({"AccountsWithoutId",
                 R"({"type":"ACCOUNTS","body":{"availableAccounts":[{"accountCode":"X"}]}})",
                 {},
                 "[ws] Failed to parse ACCOUNTS body: missing field `id` (in DxTradeAccount)\n"
                 "[ws] Unhandled message type=ACCOUNTS "
                 "body={\"availableAccounts\":[{\"accountCode\":\"X\"}]}\n"});
    // Account switched
    v.push_back({"AccountSwitchedNumericIsEmpty",
                 R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":77}})",
                 {event::AccountSwitched{""}},
                 "[ws] ACCOUNT_SWITCHED to \n"});
    // Metrics
    {
      // The account comes from the envelope, not the body, and a numeric one is turned into text:
      // 12345 becomes "12345".
      AccountMetrics m;
      m.equity = 30000;
      m.openPl = -12.5;
      v.push_back({"MetricsNumericEnvelopeAccount",
                   R"({"type":"ACCOUNT_METRICS","accountId":12345,)"
                   R"("body":{"allMetrics":{"equity":30000,"openPl":-12.5}}})",
                   {event::MetricsUpdate{"12345", m}},
                   ""});
    }
    // A body without allMetrics is not a parse error, so only the "Unhandled" line appears.
    v.push_back({"MetricsEmptyBodyIsUnhandledOnly",
                 R"({"type":"ACCOUNT_METRICS","accountId":"A","body":{}})",
                 {},
                 "[ws] Unhandled message type=ACCOUNT_METRICS body={}\n"});
    // Text is not converted to a number here, even if it holds one, and the single bad field costs
    // the whole message.
    v.push_back(
        {"MetricsStringNumber",
         R"({"type":"ACCOUNT_METRICS","body":{"allMetrics":{"equity":"1"}}})",
         {},
         "[ws] Failed to parse ACCOUNT_METRICS body: invalid type: string \"1\", expected "
         "f64 (field `equity` of AccountMetrics)\n"
         "[ws] Unhandled message type=ACCOUNT_METRICS body={\"allMetrics\":{\"equity\":\"1\"}}\n"});
    // Orders
    {
      // The first order lacks account, side and instrument. It gets the envelope's account, SELL
      // because -5 is negative, and AAPL, which sorts before MSFT although the message lists it
      // second. The second order has its own account and side, and both survive, even BUY with a
      // negative quantity.
      Order o = order_with("12345", "SELL", -5);
      o.instrument = "AAPL";
      o.instruments = RawJson(nlohmann::json::parse(R"({"MSFT":{},"AAPL":{}})"));
      Order keep = order_with("mine", "BUY", -5);
      v.push_back(
          {"OrdersCompleted",
           R"({"type":"ORDERS","accountId":12345,"body":[{"quantity":-5,)"
           R"("instruments":{"MSFT":{},"AAPL":{}}},)"
           R"({"account":"mine","side":"BUY","quantity":-5}]})",
           {event::Orders{"12345", {o, keep}}},
           "[ws] ORDERS raw body: [{\"instruments\":{\"AAPL\":{},\"MSFT\":{}},\"quantity\":-5},"
           "{\"account\":\"mine\",\"quantity\":-5,\"side\":\"BUY\"}]\n"});
    }
    // An empty envelope account stays on the event but is not copied into the orders. Quantity 0
    // counts as BUY, while an order without a quantity gets no side.
    v.push_back({"OrdersEmptyAccountKeepsNone",
                 R"({"type":"ORDERS","accountId":"","body":[{"quantity":0},{}]})",
                 {event::Orders{"",
                                {order_with(std::nullopt, "BUY", 0),
                                 order_with(std::nullopt, std::nullopt, std::nullopt)}}},
                 "[ws] ORDERS raw body: [{\"quantity\":0},{}]\n"});
    // The list is taken whole or not at all: the valid order A is lost along with the bad one. The
    // raw body is printed before parsing, so it appears even for a body that fails.
    v.push_back(
        {"OrdersOneBadElementFailsAll",
         R"({"type":"ORDERS","body":[{"orderCode":"A"},{"orderCode":7}]})",
         {},
         "[ws] ORDERS raw body: [{\"orderCode\":\"A\"},{\"orderCode\":7}]\n"
         "[ws] Failed to parse ORDERS body: invalid type: integer `7`, expected a string "
         "(field `orderCode` of Order)\n"
         "[ws] Unhandled message type=ORDERS body=[{\"orderCode\":\"A\"},{\"orderCode\":7}]\n"});
    // An object instead of a list is a parse error even when empty, unlike the empty metrics body,
    // which fails no parse.
    v.push_back({"OrdersNotAnArray",
                 R"({"type":"ORDERS","body":{}})",
                 {},
                 "[ws] ORDERS raw body: {}\n"
                 "[ws] Failed to parse ORDERS body: invalid type: map, expected a sequence\n"
                 "[ws] Unhandled message type=ORDERS body={}\n"});
    // Positions
    {
      // The negative quantity is kept as pushed, and the envelope's account goes on the event
      // only, not into the position.
      Position p;
      p.uid = "p";
      p.quantity = -3;
      v.push_back({"Positions",
                   R"({"type":"POSITIONS","accountId":"A","body":[{"uid":"p","quantity":-3}]})",
                   {event::Positions{"A", {p}}},
                   "[ws] POSITIONS raw body: [{\"quantity\":-3,\"uid\":\"p\"}]\n"});
    }
    v.push_back({"PositionsStringQuantity",
                 R"({"type":"POSITIONS","body":[{"quantity":"3"}]})",
                 {},
                 "[ws] POSITIONS raw body: [{\"quantity\":\"3\"}]\n"
                 "[ws] Failed to parse POSITIONS body: invalid type: string \"3\", expected f64 "
                 "(field `quantity` of Position)\n"
                 "[ws] Unhandled message type=POSITIONS body=[{\"quantity\":\"3\"}]\n"});
    // Market data
    v.push_back(
        {"QuotesWithoutSymbolDropped",
         R"({"type":"QUOTE","body":[{"symbol":"A","bid":1,"ask":2,"markPrice":1.5,"date":9},)"
         R"({"bid":1},{"symbol":"B","bid":3,"ask":4,"markPrice":3.5,"date":10}]})",
         {quote("A", 1, 2, 1.5, 9), quote("B", 3, 4, 3.5, 10)},
         ""});
    // An empty list counts as handled: no events, but no "Unhandled" line either.
    v.push_back({"QuotesEmpty", R"({"type":"QUOTE","body":[]})", {}, ""});
    // A wrong type fails the message, whereas a quote that merely lacks its symbol is dropped and
    // its neighbours are kept.
    v.push_back({"QuoteBidAsString",
                 R"({"type":"QUOTE","body":[{"symbol":"A","bid":"1.0"}]})",
                 {},
                 "[ws] Failed to parse QUOTE body: invalid type: string \"1.0\", expected f64 "
                 "(field `bid` of QuoteWire)\n"
                 "[ws] Unhandled message type=QUOTE body=[{\"bid\":\"1.0\",\"symbol\":\"A\"}]\n"});
    // The last price lands in the mark field, 100 in the volume, and bid and ask stay unset. The
    // second trade has no symbol and is dropped without a line.
    v.push_back({"Trades",
                 R"({"type":"TRADE","body":[{"symbol":"A","last":5.5,"volume":100,"quantity":1,)"
                 R"("time":7,"lastDirection":-1},{"last":1}]})",
                 {event::PriceUpdate{"A", std::nullopt, std::nullopt, 5.5, 7, 100, std::nullopt,
                                     std::nullopt}},
                 ""});
    // The volume must be a whole number; 1.5 is refused, not rounded.
    v.push_back(
        {"TradeVolumeFloat",
         R"({"type":"TRADE","body":[{"symbol":"A","volume":1.5}]})",
         {},
         "[ws] Failed to parse TRADE body: invalid type: floating point `1.5`, expected i64 "
         "(field `volume` of TradeWire)\n"
         "[ws] Unhandled message type=TRADE body=[{\"symbol\":\"A\",\"volume\":1.5}]\n"});
    // A valid summary is parsed but yields no event, and it still counts as handled. Its prices
    // are text, and "NaN" is accepted as one.
    v.push_back({"SummaryGivesNothing",
                 R"({"type":"SUMMARY","body":[{"symbol":"A","dayHigh":"NaN","dayLow":"12.5"}]})",
                 {},
                 ""});
    // Although a summary gives no events, its body is still checked, so a price that is not a
    // number is reported.
    v.push_back({"SummaryBadPrice",
                 R"({"type":"SUMMARY","body":[{"dayHigh":"abc"}]})",
                 {},
                 "[ws] Failed to parse SUMMARY body: invalid value: string \"abc\", expected a "
                 "decimal price (field `dayHigh` of SummaryWire)\n"
                 "[ws] Unhandled message type=SUMMARY body=[{\"dayHigh\":\"abc\"}]\n"});
    // Only the entry with modelFilter ORDER becomes a depth book. The exchange has no size and
    // gets 0, and the missing asks become an empty side.
    v.push_back(
        {"LadderOnlyOrderBooks",
         R"({"type":"LADDER","body":[{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},)"
         R"("bids":[{"price":1.5,"size":10,"marketMakerTOs":[{"exchangeCode":"X"}]}]},)"
         R"({"orderBookSymbol":{"symbol":"A","modelFilter":"PRICE"}}]})",
         {event::DepthBook{"A", {DepthLevel{1.5, 10, {DepthExchange{"X", 0}}}}, {}}},
         ""});
    // A level's own size has no such default; without it the whole message fails.
    v.push_back(
        {"LadderLevelWithoutSize",
         R"({"type":"LADDER","body":[{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},)"
         R"("asks":[{"price":1.5}]}]})",
         {},
         "[ws] Failed to parse LADDER body: missing field `size` (in LadderLevelWire)\n"
         "[ws] Unhandled message type=LADDER body=[{\"asks\":[{\"price\":1.5}],"
         "\"orderBookSymbol\":{\"modelFilter\":\"ORDER\",\"symbol\":\"A\"}}]\n"});
    // Each list entry becomes its own event under the symbol of its group, in message order. A
    // missing exchange code becomes empty text, and symbol B, which has no list, adds nothing.
    v.push_back(
        {"TimeAndSales",
         R"({"type":"TIME_AND_SALE","body":[{"symbol":"A","list":[{"time":1,"price":2,"size":3},)"
         R"({"time":4,"exchangeCode":"Q","price":5,"size":6.5,"type":"T"}]},{"symbol":"B"}]})",
         {event::TimeAndSale{"A", "", 1, 2, 3}, event::TimeAndSale{"A", "Q", 4, 5, 6.5}},
         ""});
    // Price is required in an entry, unlike exchangeCode, and its absence fails the message.
    v.push_back({"TimeAndSaleWithoutPrice",
                 R"({"type":"TIME_AND_SALE","body":[{"symbol":"A","list":[{"time":1,"size":3}]}]})",
                 {},
                 "[ws] Failed to parse TIME_AND_SALE body: missing field `price` (in "
                 "TimeAndSaleEntryWire)\n"
                 "[ws] Unhandled message type=TIME_AND_SALE "
                 "body=[{\"list\":[{\"size\":3,\"time\":1}],\"symbol\":\"A\"}]\n"});
    // Short locates
    v.push_back({"LocateDestinations",
                 R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":["D1","D2"]}})",
                 {event::ShortLocateDestinations{{"D1", "D2"}}},
                 ""});
    // Destination codes must be text; numbers are not converted here, though numeric account and
    // order ids are.
    v.push_back({"LocateDestinationsNotStrings",
                 R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":[1]}})",
                 {},
                 "[ws] Failed to parse SHORT_LOCATE_DESTINATIONS body: invalid type: integer `1`, "
                 "expected a string (field `destinationCodes` of ShortLocateDestinationsBody)\n"
                 "[ws] Unhandled message type=SHORT_LOCATE_DESTINATIONS "
                 "body={\"destinationCodes\":[1]}\n"});
    {
      // The numeric orderId becomes the text "42", LOCATE_FILLED maps to Accepted, and createdTime
      // 2000 is two seconds after the start of 1970.
      ShortLocateRequest r = locate("42", ShortLocateStatus::Accepted);
      r.createdTime = "1970-01-01T00:00:02Z";
      v.push_back({"LocateOrders",
                   R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":42,"state":"LOCATE_FILLED",)"
                   R"("createdTime":2000}]})",
                   {event::ShortLocateUpdate{r}},
                   "[ws] SHORT_LOCATE_ORDER raw body: [{\"createdTime\":2000,\"orderId\":42,"
                   "\"state\":\"LOCATE_FILLED\"}]\n"});
    }
    // Without orderId there is nothing to identify the request by, so the known state does not
    // help and the message fails.
    v.push_back(
        {"LocateOrderWithoutId",
         R"({"type":"SHORT_LOCATE_ORDER","body":[{"state":"EXPIRED"}]})",
         {},
         "[ws] SHORT_LOCATE_ORDER raw body: [{\"state\":\"EXPIRED\"}]\n"
         "[ws] Failed to parse SHORT_LOCATE_ORDER body: missing field `orderId` (in "
         "ShortLocateOrderWire)\n"
         "[ws] Unhandled message type=SHORT_LOCATE_ORDER body=[{\"state\":\"EXPIRED\"}]\n"});
    // These four types share one body form and one conversion, so only the type name differs in
    // the output. Here FILLED maps to Accepted, as LOCATE_FILLED does for locate orders.
    for (const char* type : {"SHORT_LOCATE_UPDATE", "SHORT_LOCATE_QUOTE", "SHORT_LOCATE_STATUS",
                             "SHORT_LOCATE_REQUEST"}) {
      // The members are already in sorted order, so the same string serves as input and as the
      // expected raw body line.
      const std::string body = R"({"createdTime":1000,"id":"L1","status":"FILLED"})";
      // The doubled braces are how fmt writes a literal brace; the single pairs take the type and
      // the body.
      v.push_back({type,
                   fmt::format(R"({{"type":"{}","body":{}}})", type, body),
                   {event::ShortLocateUpdate{locate("L1", ShortLocateStatus::Accepted)}},
                   fmt::format("[ws] {} raw body: {}\n", type, body)});
    }
    // This body parses, since id may be absent at that step, and fails only in the conversion to a
    // request. That is why the line says "convert" and not "parse".
    v.push_back({"LocateUpdateWithoutId",
                 R"({"type":"SHORT_LOCATE_QUOTE","body":{"status":"QUOTED"}})",
                 {},
                 "[ws] SHORT_LOCATE_QUOTE raw body: {\"status\":\"QUOTED\"}\n"
                 "[ws] Failed to convert SHORT_LOCATE_QUOTE body to ShortLocateRequest\n"
                 "[ws] Unhandled message type=SHORT_LOCATE_QUOTE body={\"status\":\"QUOTED\"}\n"});
    // Here the id has the wrong type, so parsing itself fails. Unlike orderId in
    // SHORT_LOCATE_ORDER, this id must be text.
    v.push_back({"LocateUpdateBadType",
                 R"({"type":"SHORT_LOCATE_STATUS","body":{"id":5}})",
                 {},
                 "[ws] SHORT_LOCATE_STATUS raw body: {\"id\":5}\n"
                 "[ws] Failed to parse SHORT_LOCATE_STATUS body: invalid type: integer `5`, "
                 "expected a string (field `id` of ShortLocateUpdateBody)\n"
                 "[ws] Unhandled message type=SHORT_LOCATE_STATUS body={\"id\":5}\n"});
    // Instruments, routes, settings
    {
      // The numeric id becomes text, and additionalFields is carried over as a map of strings.
      Instrument i;
      i.id = "31547";
      i.symbol = "AAPL";
      i.additionalFields = std::map<std::string, std::string>{{"borrowStatus", "HTB"}};
      v.push_back({"Instruments",
                   R"({"type":"INSTRUMENTS","body":[{"id":31547,"symbol":"AAPL",)"
                   R"("additionalFields":{"borrowStatus":"HTB"}}]})",
                   {event::Instruments{{i}}},
                   ""});
    }
    // Ids may arrive as numbers or text, but precision must be a JSON number.
    v.push_back({"InstrumentsBadPrecision",
                 R"({"type":"INSTRUMENTS","body":[{"precision":"2"}]})",
                 {},
                 "[ws] Failed to parse INSTRUMENTS body: invalid type: string \"2\", expected i32 "
                 "(field `precision` of Instrument)\n"
                 "[ws] Unhandled message type=INSTRUMENTS body=[{\"precision\":\"2\"}]\n"});
    // Routes are grouped by account and then by asset type. The maps are sorted, so OPTION comes
    // before STOCK in the printed line although the message has them the other way round.
    v.push_back({"DefaultRoutes",
                 R"({"type":"VOZU_DEFAULT_BROKERAGE_ROUTING","body":{"defaultRoutes":)"
                 R"({"A":{"STOCK":"SMART","OPTION":"CBOE"}}}})",
                 {event::DefaultRoutes{{{"A", {{"OPTION", "CBOE"}, {"STOCK", "SMART"}}}}}},
                 "[ws] DEFAULT_ROUTES: {\"A\": {\"OPTION\": \"CBOE\", \"STOCK\": \"SMART\"}}\n"});
    // The member is required: an empty body is an error and not an empty set of routes.
    v.push_back({"DefaultRoutesMissing",
                 R"({"type":"VOZU_DEFAULT_BROKERAGE_ROUTING","body":{}})",
                 {},
                 "[ws] Failed to parse VOZU_DEFAULT_BROKERAGE_ROUTING: missing field "
                 "`defaultRoutes` (in DefaultRoutesBody)\n"
                 "[ws] Unhandled message type=VOZU_DEFAULT_BROKERAGE_ROUTING body={}\n"});
    // The debug line gives only the number of settings, not their names or values.
    v.push_back({"UserSettings",
                 R"({"type":"USER_SETTINGS","body":{"settings":{"a":"1","b":"2"}}})",
                 {event::UserSettings{{{"a", "1"}, {"b", "2"}}}},
                 "[ws] USER_SETTINGS: 2 keys\n"});
    // Setting values must be text. The error names the member, a, because the keys are free and
    // there is no fixed field to point to.
    v.push_back({"UserSettingsNumericValue",
                 R"({"type":"USER_SETTINGS","body":{"settings":{"a":1}}})",
                 {},
                 "[ws] Failed to parse USER_SETTINGS: invalid type: integer `1`, expected a string "
                 "(member `a`)\n"
                 "[ws] Unhandled message type=USER_SETTINGS body={\"settings\":{\"a\":1}}\n"});
    // Rejections (the ORDER REJECTED line is printed whatever the switch)
    v.push_back({"MessageRejectionPrefersStringCode",
                 R"({"type":"MESSAGE","body":[{"messageCategory":"TRADE_LOG","parameters":)"
                 R"({"orderStatus":"REJECTED","rejectReason":"No BP","symbol":"T","orderKey":9,)"
                 R"("orderCode":"O-9"}}]})",
                 {event::OrderRejection{"O-9", "T", "No BP"}},
                 "[ws] ORDER REJECTED: symbol=T reason=No BP\n"});
    // A rejection needs a reason that is not empty. Without one there is no event and no ORDER
    // REJECTED line, and the message counts as unhandled.
    v.push_back({"MessageEmptyReasonIsUnhandled",
                 R"({"type":"MESSAGE","body":[{"messageCategory":"TRADE_LOG","parameters":)"
                 R"({"orderStatus":"REJECTED","rejectReason":""}}]})",
                 {},
                 "[ws] Unhandled message type=MESSAGE body=[{\"messageCategory\":\"TRADE_LOG\","
                 "\"parameters\":{\"orderStatus\":\"REJECTED\",\"rejectReason\":\"\"}}]\n"});
    // Only a category that is a string other than TRADE_LOG skips an element.
    v.push_back({"MessageCategoryOtherStringIsSkipped",
                 R"({"type":"MESSAGE","body":[{"messageCategory":"INFO","parameters":)"
                 R"({"orderStatus":"REJECTED","rejectReason":"No BP","symbol":"T"}}]})",
                 {},
                 "[ws] Unhandled message type=MESSAGE body=[{\"messageCategory\":\"INFO\","
                 "\"parameters\":{\"orderStatus\":\"REJECTED\",\"rejectReason\":\"No BP\","
                 "\"symbol\":\"T\"}}]\n"});
    // Without orderCode a text orderKey supplies the order's code, here K-1.
    v.push_back(
        {"MessageWithoutCategoryIsScanned",
         R"({"type":"MESSAGE","body":[{"parameters":)"
         R"({"orderStatus":"REJECTED","rejectReason":"No BP","symbol":"T","orderKey":"K-1"}}]})",
         {event::OrderRejection{"K-1", "T", "No BP"}},
         "[ws] ORDER REJECTED: symbol=T reason=No BP\n"});
    // With neither orderCode nor orderKey the rejection is still reported, with an empty code.
    v.push_back({"MessageNonStringCategoryIsScanned",
                 R"({"type":"MESSAGE","body":[{"messageCategory":7,"parameters":)"
                 R"({"orderStatus":"REJECTED","rejectReason":"Halted","symbol":"U"}}]})",
                 {event::OrderRejection{"", "U", "Halted"}},
                 "[ws] ORDER REJECTED: symbol=U reason=Halted\n"});
    // A body that is no list prints no parse failure, unlike ORDERS; the message is simply
    // unhandled.
    v.push_back({"MessageNotAnArray",
                 R"({"type":"MESSAGE","body":"hello"})",
                 {},
                 "[ws] Unhandled message type=MESSAGE body=\"hello\"\n"});
    // Unknown types
    v.push_back({"LowerCaseTypeUnknown",
                 R"({"type":"orders","body":[]})",
                 {},
                 "[ws] Unhandled message type=orders body=[]\n"});
    // A missing body is no envelope error; it is printed as null.
    v.push_back({"UnknownTypeWithoutBody",
                 R"({"type":"HEARTBEAT"})",
                 {},
                 "[ws] Unhandled message type=HEARTBEAT body=null\n"});
    return v;
  }();
  return all;
}

// Uses the row's name in place of an index, so a failing test tells which message broke.
INSTANTIATE_TEST_SUITE_P(Messages, DispatchTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The cut applies to the printed JSON, quotes included: the opening quote and 199 letters make 200
// characters, and the closing quote falls away.
TEST(Dispatch, UnhandledBodyIsCutTo200Characters) {
  Captured err;
  const std::string text(300, 'z');
  events_of_frame(part(R"({"type":"NEW_THING","body":")" + text + "\"}"), err);
  EXPECT_EQ(err.text(), got("NEW_THING") + "[ws] Unhandled message type=NEW_THING body=\"" +
                            std::string(199, 'z') + "\n");
}

// With debug off the "Got message" line is gone, but a rejected order must still be shown to the
// user.
TEST(Dispatch, RejectionIsPrintedWithTheSwitchOff) {
  Captured err(false);
  FrameEvents f = events_of_frame(part(testing::read_data("push/MESSAGE.json")), err);
  const std::vector<BrokerEvent> expected = {
      event::OrderRejection{"OK-123", "TSLA", "Insufficient buying power"}};
  EXPECT_EQ(f.events, expected);
  EXPECT_EQ(err.text(), "[ws] ORDER REJECTED: symbol=TSLA reason=Insufficient buying power\n");
  // The line goes out in one write. Frames may be converted on two threads at once, and a line
  // written in pieces could be mixed with another.
  EXPECT_EQ(err.writes(), 1);
}

}  // namespace
}  // namespace corvane::dxtrade::push
