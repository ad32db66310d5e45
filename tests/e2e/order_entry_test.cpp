// Order entry, instruments and subscriptions through the `Broker` interface
// of the real DXtrade back end, against corvane-sim: the simulator's
// recording shows the requests as they went over the wire.
#include <algorithm>
#include <functional>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/dxtrade/auth.h"
#include "core/dxtrade/dxtrade_broker.h"
#include "core/dxtrade/push_stream.h"
#include "tests/e2e/dxtrade_fixture.h"
#include "tests/support/capture.h"
#include "tests/support/orders.h"

namespace corvane::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The end "-T" is the tracking id that broker_on gives the broker, and the number before it runs
// from 1000 to 9999. The pattern is used with regex_match, so the whole id has to fit, not just a
// part of it.
const std::regex kRequestId("gwt-uid-[1-9][0-9]{3}-T");

// A fixture that adds account 42 to the scenario and builds logged-in brokers. Each test finishes
// its edits of `scenario` before start_sim(), then calls broker_on, then reads the simulator's
// recording through bodies() or recorded(). The session of the latest broker_on stays in the
// members below for tests that need it directly.
class OrderEntryTest : public DxtradeTest {
 protected:
  // Runs afresh before each test body, so account 42 is already in the scenario when the body
  // calls start_sim().
  OrderEntryTest() {
    // The account of the first order example; its orders are validated like
    // any other account's.
    scenario["accounts"].push_back({{"id", "42"},
                                    {"accountCode", "X-42"},
                                    {"paperMoney", true},
                                    {"currency", "USD"},
                                    {"metrics", {{"stockBuyingPower", 50000.0}}}});
  }

  // The real back end's broker, logged in to the simulator, on `account`
  // with the stock route SMART and the tracking id "T". Its HTTP client
  // keeps the login's connection open for the next request.
  // Its lines go to `diagnostics`.
  std::shared_ptr<Broker> broker_on(std::optional<std::string> account,
                                    dxtrade::SwitchGuard guard = {},
                                    DiagnosticsPtr diagnostics = Diagnostics::silent()) {
    auto client = std::make_shared<dxtrade::HttpClient>();
    dxtrade::CookieJar cookies;
    // The login gets silent diagnostics of its own, so that its lines cannot mix with the broker's
    // in tests that compare the captured text exactly.
    auto csrf = dxtrade::login(*client, base_url, cookies, "alice", "s3cret", "",
                               *Diagnostics::silent());
    // EXPECT and not ASSERT, because a fatal assertion returns nothing and this function must
    // return a broker. After a failed login it goes on with an empty token, and the test is
    // already marked as failed.
    EXPECT_TRUE(csrf) << csrf.error().to_string();
    // The cookies are moved only now, after the login has used the jar. From here the broker and
    // the fixture share this one jar.
    auto jar = std::make_shared<dxtrade::SharedCookieJar>(std::move(cookies));
    jar_ = jar;
    csrf_ = csrf.value_or("");
    client_ = client;
    return std::make_shared<dxtrade::DxTradeBroker>(base_url, csrf.value_or(""), "T", "SMART",
                                                    client, jar, std::move(account),
                                                    std::move(diagnostics), std::move(guard));
  }

  // Bodies of the recorded requests to `path`, in order.
  std::vector<std::string> bodies(const std::string& path) const {
    // A recorded request without a body adds an empty string, so the size of the result is still
    // the number of requests. Tests rely on that to show that something was sent once or not at
    // all.
    std::vector<std::string> out;
    for (const auto& r : recorded("http", path))
      out.push_back(r.value("body", ""));
    return out;
  }

  // Set by each broker_on call and empty before the first. A second call replaces all three
  // members, while brokers made earlier keep their own client and jar through shared ownership.
  std::shared_ptr<dxtrade::SharedCookieJar> jar_;
  std::string csrf_;
  std::shared_ptr<dxtrade::HttpClient> client_;
};

// The scenario's accounts as the platform pushes them.
std::vector<Account> pushed_accounts(const json& scenario) {
  // The list feeds the SwitchGuard of tests that switch accounts, so it has to be taken from the
  // same scenario that the simulator runs.
  std::vector<Account> out;
  for (const auto& a : scenario["accounts"]) {
    Account account;
    account.id = a["id"].get<std::string>();
    // A missing or non-boolean flag leaves the member at its default, so an account whose kind is
    // unknown is not turned into a paper or a live one here.
    if (a.contains("paperMoney") && a["paperMoney"].is_boolean())
      account.paperMoney = a["paperMoney"].get<bool>();
    out.push_back(account);
  }
  return out;
}

// The payload with its random request id checked and replaced by "ID".
std::string with_fixed_id(const std::string& payload) {
  // Parsing and dumping again sorts the members by name, as nlohmann's default object type does.
  // Two payloads therefore compare by content and not by the order of their members on the wire.
  // Text that is not JSON throws here and fails the test.
  json parsed = json::parse(payload);
  // A missing id becomes an empty string, which does not match the pattern, so its absence is
  // reported by the check below.
  const std::string id = parsed.value("requestId", "");
  EXPECT_TRUE(std::regex_match(id, kRequestId)) << id;
  parsed["requestId"] = "ID";
  return parsed.dump();
}

// place_order makes two requests, the pre-check and then the order. The test checks both recorded
// bodies against each other, the order against the full expected text, and the log lines word for
// word.
TEST_F(OrderEntryTest, PlacesTheFirstExampleAfterItsPreCheck) {
  start_sim();
  Captured err(false);
  auto broker = broker_on("42", {}, err.ptr());
  auto placed = broker->place_order(test::sell_100_aapl_limit());
  ASSERT_TRUE(placed) << placed.error().to_string();
  EXPECT_THAT(*placed, HasSubstr("\"orderCode\""));

  const auto prechecks = bodies("/api/prospectiveMetrics/orders/single");
  const auto orders = bodies("/api/orders/single");
  // The counts are fatal checks because the lines below index the first element of each list.
  ASSERT_EQ(prechecks.size(), 1u);
  ASSERT_EQ(orders.size(), 1u);
  // The comparison is of the raw text, so the request id is shared too: place_order builds one
  // payload and sends it twice. Separate preview and submit calls use two different ids, as the
  // next test shows.
  EXPECT_EQ(prechecks[0], orders[0]) << "the pre-check sends the same payload";
  // Members stand in alphabetical order because with_fixed_id sorts them. A sell has a negative
  // quantity, so 100 shares appear as -100, while ratioQuantity stays 1. The numeric instrument id
  // is sent as a number, not as a string.
  const std::string expected =
      R"({"accountId":"42","additionalParameters":{"DXBRO_ROUTING":"SMART"},)"
      R"("legs":[{"instrumentId":12345,"positionEffect":"OPENING","ratioQuantity":1,)"
      R"("symbol":"AAPL"}],"limitPrice":10.5,"orderSide":"SELL","orderType":"LIMIT",)"
      R"("quantity":-100,"requestId":"ID","timeInForce":"DAY"})";
  EXPECT_EQ(with_fixed_id(orders[0]), expected);

  // Written with the debug switch off, in this order.
  EXPECT_EQ(err.text(),
            "[order] payload: " + orders[0] + "\n" + "[order] POST " + base_url +
                "/api/prospectiveMetrics/orders/single (pre-check)\n" +
                "[order] pre-check: resultingBP=48950.00, estimatedBPEffect=-1050.0000, "
                "PDT=false\n" +
                "[order] POST " + base_url + "/api/orders/single (order)\n");
}

// The command line previews an order, then sends it: the preview is the
// pre-check alone and orders nothing; the submission is the order alone.
TEST_F(OrderEntryTest, PreviewIsThePreCheckAloneAndSubmitTheOrderAlone) {
  start_sim();
  Captured err(false);
  auto broker = broker_on("42", {}, err.ptr());
  const std::string precheck = "/api/prospectiveMetrics/orders/single";
  const std::string order = "/api/orders/single";

  auto preview = broker->preview_order(test::sell_100_aapl_limit());
  ASSERT_TRUE(preview) << preview.error().to_string();
  // 100 shares at 10.5 come to 1050. Account 42 starts with a stockBuyingPower of 50000, and 50000
  // - 1050 = 48950. The effect is the same 1050 with a minus sign.
  EXPECT_EQ(preview->resulting_buying_power, 48950.0);
  EXPECT_EQ(preview->buying_power_effect, -1050.0);
  EXPECT_EQ(preview->day_trader, false);
  // The raw answer is left empty when the figures could be read. The next test shows it filled
  // when they could not.
  EXPECT_EQ(preview->raw, "");
  EXPECT_FALSE(preview->initial_margin_change) << "a DXtrade preview has no margin figures";
  ASSERT_EQ(bodies(precheck).size(), 1u);
  EXPECT_TRUE(bodies(order).empty()) << "a preview orders nothing";
  EXPECT_EQ(header_value(recorded("http", precheck).at(0), "X-Requested-With"), "XMLHttpRequest");

  auto submitted = broker->submit_order(test::sell_100_aapl_limit());
  ASSERT_TRUE(submitted) << submitted.error().to_string();
  ASSERT_EQ(bodies(order).size(), 1u);
  // The one pre-check is still that of the preview above. A submit_order that made its own, as
  // place_order does, would raise this to 2.
  EXPECT_EQ(bodies(precheck).size(), 1u) << "no pre-check of its own";
  const json sent = json::parse(bodies(order).at(0));
  const json answer = json::parse(submitted->answer);
  // The id is compared through dump() below, which prints a number bare but a string with quotes
  // around it. The check makes sure that the first form applies.
  ASSERT_TRUE(answer.at("orderId").is_number());
  EXPECT_EQ(submitted->order_id, answer.at("orderId").dump());
  // The caller gets back the request id that went over the wire, so it can match the submission to
  // the recorded payload.
  EXPECT_EQ(submitted->client_order_id, sent.at("requestId"));
  EXPECT_NE(json::parse(bodies(precheck).at(0)).at("requestId"), sent.at("requestId"))
      << "each request has its own id";
  // With both ids replaced by "ID", all other members must be equal. A difference here would mean
  // that the preview's figures describe another order than the one sent.
  EXPECT_EQ(with_fixed_id(bodies(precheck).at(0)), with_fixed_id(bodies(order).at(0)))
      << "the preview asks about exactly the order sent";
  EXPECT_EQ(err.text(), "") << "no lines of their own with the debug switch off";

  // The same two calls with the debug switch on. A second broker is needed because the diagnostics
  // are handed over when it is built. It talks to the same simulator, so the request counts were
  // checked before this point.
  Captured debug(true);
  auto loud = broker_on("42", {}, debug.ptr());
  ASSERT_TRUE(loud->preview_order(test::sell_100_aapl_limit()));
  ASSERT_TRUE(loud->submit_order(test::sell_100_aapl_limit()));
  EXPECT_THAT(debug.text(), HasSubstr("[order] POST " + base_url + precheck + " (pre-check)\n"));
  EXPECT_THAT(debug.text(), HasSubstr("[order] POST " + base_url + order + " (order)\n"));
}

// What a preview gives for the pre-check's odd answers, and that a failed
// one is an error (nothing was sent either way); a submission the platform
// refuses or whose answer is lost is never resent.
TEST_F(OrderEntryTest, PreviewAndSubmitFailures) {
  // Longer than the 500 characters that a preview keeps, so that the cut is visible.
  const std::string long_text(600, 'x');
  // Each row is used once, and rows for the same path are used up in the order written. The four
  // pre-check rows thus answer the four previews below one after another, and the two order rows
  // answer the two submissions.
  scenario["faults"]["http"] = json::array({
      {{"path", "/api/prospectiveMetrics/orders/single"},
       {"status", 200},
       {"body", {{"resultingBP", "n/a"}}},
       {"times", 1}},
      {{"path", "/api/prospectiveMetrics/orders/single"},
       {"status", 200},
       {"body", long_text},
       {"contentType", "text/plain"},
       {"times", 1}},
      {{"path", "/api/prospectiveMetrics/orders/single"},
       {"status", 500},
       {"body", "busy"},
       {"contentType", "text/plain"},
       {"times", 1}},
      // A head that promises gzip and a body that is not: unreadable.
      {{"path", "/api/prospectiveMetrics/orders/single"},
       {"status", 200},
       {"body", "plain text"},
       {"headers", {{"Content-Encoding", "gzip"}}},
       {"times", 1}},
      // A replacing answer ends the walk of the faults, so the refusal comes
      // first and the lost answer second.
      {{"path", "/api/orders/single"},
       {"status", 200},
       {"body", {{"status", "REJECTED"}, {"message", "Market closed"}}},
       {"times", 1}},
      {{"path", "/api/orders/single"}, {"hangUp", true}, {"times", 1}},
  });
  start_sim();
  auto broker = broker_on("ACC-P1");

  // A 200 whose figures cannot be read is still a successful preview: the figures stay unset and
  // the answer is passed on as raw text for the caller to show.
  auto not_numeric = broker->preview_order(test::sell_100_aapl_limit());
  ASSERT_TRUE(not_numeric) << not_numeric.error().to_string();
  EXPECT_EQ(not_numeric->raw, R"({"resultingBP":"n/a"})");
  EXPECT_FALSE(not_numeric->resulting_buying_power);
  EXPECT_FALSE(not_numeric->buying_power_effect);
  EXPECT_FALSE(not_numeric->day_trader);
  auto not_json = broker->preview_order(test::sell_100_aapl_limit());
  ASSERT_TRUE(not_json);
  // Of the 600 characters sent, the first 500 are kept.
  EXPECT_EQ(not_json->raw, long_text.substr(0, 500));
  auto failed = broker->preview_order(test::sell_100_aapl_limit());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "HTTP error: HTTP 500 from " + base_url +
                                            "/api/prospectiveMetrics/orders/single: busy");
  // The status was 200, but the body cannot be decompressed. For a preview this is a plain Io
  // error, since nothing was ordered. The same fault on the order path is reported as outcome
  // unknown in a later test.
  auto unreadable = broker->preview_order(test::sell_100_aapl_limit());
  ASSERT_FALSE(unreadable) << "an answer that was lost is not one that said nothing";
  EXPECT_EQ(unreadable.error().kind(), BrokerError::Kind::Io);
  EXPECT_TRUE(bodies("/api/orders/single").empty());

  // The HTTP status is 200, so the refusal is known only from the status member of the body. The
  // message and that status both end up in the error text.
  auto refused = broker->submit_order(test::sell_100_aapl_limit());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "rejected: order: Market closed (status REJECTED)");
  EXPECT_EQ(bodies("/api/orders/single").size(), 1u);
  auto lost = broker->submit_order(test::sell_100_aapl_limit());
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().outcome_unknown()) << lost.error().to_string();
  // One request from the refused submission and one from the lost one. A resend after the hang-up
  // would make it 3.
  EXPECT_EQ(bodies("/api/orders/single").size(), 2u) << "sent once";
  // These are the four previews. The two submissions added none.
  EXPECT_EQ(bodies("/api/prospectiveMetrics/orders/single").size(), 4u);
}

// Runs a table of orders against one simulator and checks which members each payload has, which it
// lacks, and whether the order is accepted.
TEST_F(OrderEntryTest, PayloadMembersByOrderKindAndAccount) {
  start_sim();
  struct Case {
    const char* name;
    OrderRequest request;
    std::optional<std::string> account;
    json expected;  // the members that differ from the SELL 100 AAPL LIMIT payload
    // Members that must not be in the payload, even where the request has a value for them.
    std::vector<const char*> absent;
    bool accepted;
  };
  // Keeps the limit price 10.5 of the base order and also gets a stop price. A market order must
  // send neither. The buy also shows a positive, fractional quantity going out as 0.5.
  OrderRequest market = test::sell_100_aapl_limit();
  market.side = "BUY";
  market.order_type = "MARKET";
  market.quantity = 0.5;
  market.stop_price = 9.0;
  OrderRequest stop_limit = test::sell_100_aapl_limit();
  stop_limit.order_type = "STOP_LIMIT";
  stop_limit.stop_price = 11.0;
  // The base order's limit price 10.5 is left in place on purpose, and the payload must drop it
  // and keep only the stop price.
  OrderRequest stop_market = test::sell_100_aapl_limit();
  stop_market.order_type = "STOP_MARKET";
  stop_market.stop_price = 9.5;
  // An instrument id that is not a number, or is empty, is left out of the leg. The order still
  // goes out by symbol and is accepted.
  OrderRequest letters = test::sell_100_aapl_limit();
  letters.instrument_id = "12a";
  OrderRequest empty_id = test::sell_100_aapl_limit();
  empty_id.instrument_id = "";
  const Case cases[] = {
      {"BUY 0.5 MARKET",
       market,
       "ACC-P1",
       {{"quantity", 0.5}, {"orderSide", "BUY"}, {"orderType", "MARKET"}},
       {"limitPrice", "stopPrice"},
       true},
      {"STOP_LIMIT", stop_limit, "ACC-P1", {{"limitPrice", 10.5}, {"stopPrice", 11.0}}, {}, true},
      {"STOP_MARKET", stop_market, "ACC-P1", {{"stopPrice", 9.5}}, {"limitPrice"}, true},
      {"instrument id 12a", letters, "ACC-P1", json::object(), {}, true},
      {"instrument id empty", empty_id, "ACC-P1", json::object(), {}, true},
      {"no active account",
       test::sell_100_aapl_limit(),
       std::nullopt,
       {{"accountId", ""}},
       {},
       false},
  };
  // Each case gets its own broker and log, but the simulator's recording grows over all cases. The
  // payload of the current case is therefore the last one, read with back().
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Captured err(false);
    auto placed = broker_on(c.account, {}, err.ptr())->place_order(c.request);
    EXPECT_EQ(placed.has_value(), c.accepted) << (placed ? *placed : placed.error().to_string());
    if (!placed) {
      // The order without an account is sent with an empty accountId and refused by the platform,
      // so the error is of kind Http and not a local check in the broker.
      EXPECT_EQ(placed.error().kind(), BrokerError::Kind::Http);
    }
    const auto orders = bodies("/api/orders/single");
    ASSERT_FALSE(orders.empty());
    const json sent = json::parse(orders.back());
    for (const auto& [key, value] : c.expected.items())
      EXPECT_EQ(sent.at(key), value) << key;
    for (const char* key : c.absent)
      EXPECT_FALSE(sent.contains(key)) << key;
    // Only the base order's id "12345" is all digits here, so it alone may appear in the leg.
    const bool numeric_id = c.request.instrument_id == "12345";
    EXPECT_EQ(sent.at("legs").at(0).contains("instrumentId"), numeric_id);
    if (c.account) {
      EXPECT_EQ(sent.at("accountId"), *c.account);
    }
  }
}

// The two order calls below use up one pre-check row and one order row each: first a 500 for both,
// then an unreadable figure followed by an unreadable order answer.
TEST_F(OrderEntryTest, PreCheckOutcomesNeverStopTheOrderButOrderFailuresDo) {
  scenario["faults"]["http"] = json::array({
      {{"path", "/api/prospectiveMetrics/orders/single"},
       {"status", 500},
       {"body", "busy"},
       {"contentType", "text/plain"},
       {"times", 1}},
      {{"path", "/api/prospectiveMetrics/orders/single"},
       {"status", 200},
       {"body", {{"resultingBP", "n/a"}, {"status", "ok"}}},
       {"times", 1}},
      {{"path", "/api/orders/single"},
       {"status", 500},
       {"body", "down"},
       {"contentType", "text/plain"},
       {"times", 1}},
      // A head that promises gzip and a body that is not: unreadable.
      {{"path", "/api/orders/single"},
       {"status", 200},
       {"body", "plain text"},
       {"headers", {{"Content-Encoding", "gzip"}}},
       {"times", 1}},
  });
  start_sim();
  Captured err(false);
  auto broker = broker_on("ACC-P1", {}, err.ptr());

  {
    auto placed = broker->place_order(test::sell_100_aapl_limit());
    ASSERT_FALSE(placed);
    // The error returned is that of the order ("down"), not that of the pre-check ("busy"), which
    // shows up only as a log line.
    EXPECT_EQ(placed.error().to_string(),
              "HTTP error: HTTP 500 from " + base_url + "/api/orders/single: down");
    EXPECT_THAT(err.text(), HasSubstr("[order] pre-check failed (continuing): HTTP 500 from " +
                                      base_url + "/api/prospectiveMetrics/orders/single: busy\n"));
    EXPECT_THAT(err.text(), HasSubstr("(order)\n")) << "the order is still posted";
  }
  {
    // Drops the lines of the first order, so that the check below can only match those of the
    // second.
    err.clear();
    auto placed = broker->place_order(test::sell_100_aapl_limit());
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().kind(), BrokerError::Kind::Http);
    // The 200 suggests that the order was taken, but without a readable body there is no proof
    // either way. The caller must not treat it as a plain failure and send again.
    EXPECT_TRUE(placed.error().outcome_unknown()) << "the head said done";
    EXPECT_THAT(
        err.text(),
        HasSubstr("[order] pre-check response: {\"resultingBP\":\"n/a\",\"status\":\"ok\"}\n"));
  }
  // One post for each place_order call, so neither failure was retried.
  EXPECT_EQ(bodies("/api/orders/single").size(), 2u);
}

// The HTTP answer accepts the order, and the refusal comes later over the push stream. The test
// therefore needs the broker and the stream on the same login.
TEST_F(OrderEntryTest, RejectionArrivesByPush) {
  start_sim();
  Captured err(false);
  auto broker = broker_on("ACC-P1", {}, err.ptr());
  // The rest of the first snapshot comes at once from the simulator.
  Timings quick;
  // A shorter wait for the tail of the snapshot keeps the test quick.
  quick.sync_tail = std::chrono::milliseconds(300);
  // Uses the cookies that broker_on left in jar_, so the broker has to be made first.
  auto push = dxtrade::open_push_stream(base_url, jar_->header(), err, quick);
  ASSERT_TRUE(push) << push.error().to_string();
  auto [receiver, thread] = dxtrade::start_event_stream(
      std::move(push->socket),
      dxtrade::SessionRefresh{base_url, csrf_, push->tracking_id, "ACC-P1", jar_}, err.ptr());

  OrderRequest sell = test::sell_100_aapl_limit();
  // The simulator turns this symbol down as hard to borrow. The instrument id goes too, since the
  // base order's belongs to AAPL.
  sell.symbol = "GME";
  sell.instrument_id = std::nullopt;
  auto placed = broker->place_order(sell);
  // Success here means only that the platform took the request, not that the order stands.
  ASSERT_TRUE(placed) << placed.error().to_string();

  std::optional<event::OrderRejection> rejection;
  bool rejected_order = false;
  // The rejection and the order list are separate events that may come in either order, with
  // others between them. The loop runs until both are seen or ten seconds have passed. Each wait
  // lasts at most one second, so the deadline is checked regularly even when nothing arrives.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((!rejection || !rejected_order) && std::chrono::steady_clock::now() < deadline) {
    auto event = receiver.recv_for(1s);
    if (!event)
      continue;
    if (auto* r = std::get_if<event::OrderRejection>(&*event))
      rejection = *r;
    if (auto* o = std::get_if<event::Orders>(&*event)) {
      for (const Order& order : o->orders)
        rejected_order |= order.instrument == "GME" && order.status == "REJECTED";
    }
  }
  ASSERT_TRUE(rejection);
  EXPECT_EQ(rejection->symbol, "GME");
  EXPECT_EQ(rejection->reason, "Hard to borrow");
  EXPECT_TRUE(rejected_order) << "the ORDERS push carries the rejected order";
  EXPECT_THAT(err.text(), HasSubstr("[ws] ORDER REJECTED: symbol=GME reason=Hard to borrow\n"));
  { auto gone = std::move(receiver); }
  // The block above moves the receiver into a local that ends at once, so the receiver is already
  // destroyed when this waits for the stream's thread.
  thread.join();
}

TEST_F(OrderEntryTest, CancelAndCloseRequests) {
  start_sim();
  auto broker = broker_on("ACC-P1");
  auto cancelled = broker->cancel_order("ACC-P1", "chain-5001");
  ASSERT_TRUE(cancelled) << cancelled.error().to_string();
  auto cancels = recorded("http", "/api/orders/cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]["method"], "DELETE");
  // Account and chain travel in the query, and the DELETE has no body.
  EXPECT_EQ(cancels[0]["target"], "/api/orders/cancel?accountId=ACC-P1&orderChainId=chain-5001");
  EXPECT_EQ(cancels[0].value("body", ""), "");
  auto unknown = broker->cancel_order("ACC-P1", "no-such-chain");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), BrokerError::Kind::Http);

  // The call names no account. The accountId in the body comes from the broker's active account,
  // ACC-P1.
  auto closed = broker->close_position("POS-AAPL", "AAPL");
  ASSERT_TRUE(closed) << closed.error().to_string();
  const auto closes = bodies("/api/positions/close");
  ASSERT_EQ(closes.size(), 1u);
  // The request id of a close does not end in the tracking id "T" but in a random version 4 UUID:
  // the third group starts with 4 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      closes[0],
      std::regex(R"(\{"positionKey":\{"accountId":"ACC-P1","positionCode":"POS-AAPL",)"
                 R"("symbol":"AAPL"\},"requestId":"gwt-uid-[1-9][0-9]{3}-)"
                 R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\})")))
      << closes[0];

  // Without an active account the request is still sent, but accountId is left out of the key
  // altogether. An order in the same state sends it as an empty string.
  auto no_account = broker_on(std::nullopt)->close_position("POS-AAPL", "AAPL");
  EXPECT_FALSE(no_account);
  EXPECT_THAT(
      bodies("/api/positions/close").back(),
      ::testing::StartsWith(R"({"positionKey":{"positionCode":"POS-AAPL","symbol":"AAPL"},)"));
}

// The platform reads each request and acts on it, but the answer is lost on
// the way back, on a connection the client had kept open from the login.
// Sent once, each is reported as outcome unknown, never resent. The control
// row shows what a repeatable request does in the same place: curl sends it
// again on a new connection.
TEST_F(OrderEntryTest, ActionsReachThePlatformAtMostOnceWhenTheAnswerIsLost) {
  json faults = json::array();
  // The order path stands twice: the first hang-up is for the "place" case, the second for the
  // control request at the end.
  for (const char* path : {"/api/orders/single", "/api/orders/single", "/api/orders/cancel",
                           "/api/positions/close", "/api/accounts/switch"}) {
    faults.push_back({{"path", path}, {"hangUp", true}, {"times", 1}});
  }
  scenario["faults"]["http"] = faults;
  start_sim();
  struct Case {
    const char* name;
    const char* path;
    std::function<BrokerError(Broker&)> call;
  };
  auto failure = [](auto result) {
    EXPECT_FALSE(result);
    return result ? BrokerError::http("succeeded") : result.error();
  };
  const Case cases[] = {
      {"place", "/api/orders/single",
       [&](Broker& b) { return failure(b.place_order(test::sell_100_aapl_limit())); }},
      {"cancel", "/api/orders/cancel",
       [&](Broker& b) { return failure(b.cancel_order("ACC-P1", "chain-5001")); }},
      {"close", "/api/positions/close",
       [&](Broker& b) { return failure(b.close_position("POS-AAPL", "AAPL")); }},
      {"switch", "/api/accounts/switch",
       [&](Broker& b) { return failure(b.switch_account("ACC-P2")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Captured err(false);
    // A new broker for each case means a new login, so the action goes out on a connection that is
    // open but has carried only the login. The guard is set up for the switch case and lets the
    // switch to ACC-P2 through.
    auto broker = broker_on("ACC-P1", {pushed_accounts(scenario), false}, err.ptr());
    const BrokerError error = c.call(*broker);
    EXPECT_TRUE(error.outcome_unknown()) << error.to_string();
    EXPECT_EQ(error.kind(), BrokerError::Kind::Http);
    EXPECT_THAT(error.to_string(),
                ::testing::StartsWith("HTTP error: outcome unknown: the request may have reached "
                                      "the platform, but no answer came ("));
    EXPECT_EQ(recorded("http", c.path).size(), 1u) << "sent once";
    // This matters most for the switch: with the outcome unknown, the broker stays on the account
    // it had.
    EXPECT_EQ(std::static_pointer_cast<dxtrade::DxTradeBroker>(broker)->active_account(), "ACC-P1");
  }

  // Control: the same lost answer for a request that may be repeated.
  broker_on("ACC-P1");
  dxtrade::HttpRequest repeatable{"POST",
                                  base_url + "/api/orders/single",
                                  {{"Content-Type", "application/json"}},
                                  std::string("{}")};
  // Uses the client of the login just above, so its kept-open connection is in the same state as
  // in the cases.
  auto answered = client_->send(repeatable);
  ASSERT_TRUE(answered) << answered.error().to_string();
  // One from the "place" case, one that met the second hang-up, and the repeat that was answered:
  // 1 + 1 + 1 = 3.
  EXPECT_EQ(recorded("http", "/api/orders/single").size(), 3u) << "resent by the transport";
}

// Answers that do not say "done" are failures with the platform's reason,
// and a redirect is not followed.
TEST_F(OrderEntryTest, ActionAnswersAreBelievedOnlyWhenTheySayDone) {
  // The two rows for the order path serve two place_order calls: the redirect the first, the empty
  // body the second. The cancel and close rows are used in between.
  scenario["faults"]["http"] = json::array({
      {{"path", "/api/orders/single"},
       {"status", 302},
       {"headers", {{"Location", "/"}}},
       {"contentType", "text/html"},
       {"times", 1}},
      {{"path", "/api/orders/cancel"},
       {"status", 200},
       {"body", "<html><head><title>Session expired</title></head></html>"},
       {"contentType", "text/html"},
       {"times", 1}},
      {{"path", "/api/positions/close"},
       {"status", 200},
       {"body", {{"status", "FAILED"}, {"message", "Position locked"}}},
       {"times", 1}},
      {{"path", "/api/orders/single"},
       {"status", 200},
       {"body", ""},
       {"contentType", "application/json"},
       {"times", 1}},
  });
  start_sim();
  Captured err(false);
  auto broker = broker_on("ACC-P1", {}, err.ptr());
  // Counts fetches of "/", the target of the redirect, since following it would show up as one
  // more.
  auto start_pages = [&] {
    return std::ranges::count_if(
        recorded("http"), [](const json& r) { return r["method"] == "GET" && r["target"] == "/"; });
  };
  // Taken after the login, so that any start page the login itself fetched is in the baseline.
  const auto pages_before = start_pages();
  auto redirected = broker->place_order(test::sell_100_aapl_limit());
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().to_string(),
            "HTTP error: order failed: HTTP 302 from " + base_url +
                "/api/orders/single redirects to " + base_url +
                "/ instead of answering (the session may have ended); the request was "
                "not sent there");
  EXPECT_EQ(start_pages(), pages_before) << "the redirect was not followed";

  auto page = broker->cancel_order("ACC-P1", "chain-5001");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().to_string(), "HTTP error: cancel failed: HTTP 200 from " + base_url +
                                          "/api/orders/cancel?accountId=ACC-P1&orderChainId="
                                          "chain-5001 is an HTML page instead of a result: "
                                          "\"Session expired\"");
  auto rejected = broker->close_position("POS-AAPL", "AAPL");
  ASSERT_FALSE(rejected);
  // A JSON answer that gives a failed status reads as "rejected", the platform's own decision. The
  // redirect, the HTML page and the empty body are "HTTP error", because they contain no decision.
  EXPECT_EQ(rejected.error().to_string(),
            "rejected: close: Position locked (status FAILED)");
  auto empty = broker->place_order(test::sell_100_aapl_limit());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "HTTP error: order failed: HTTP 200 from " + base_url +
                                           "/api/orders/single came with an empty body instead "
                                           "of a result");

  // The success answers of the simulator still read as success (the close
  // first: the sell limit crosses the book and would flatten the position).
  EXPECT_TRUE(broker->close_position("POS-AAPL", "AAPL"));
  EXPECT_TRUE(broker->place_order(test::sell_100_aapl_limit()));
}

// A later switch runs the live-account guard on the account asked for,
// before anything is sent; an unknown account the platform refuses leaves
// the active account as it was.
TEST_F(OrderEntryTest, BrokerSwitchRunsTheGuardFirst) {
  start_sim();
  const auto accounts = pushed_accounts(scenario);
  // The cast is there for active_account(), which is read from the concrete broker type.
  auto guarded =
      std::static_pointer_cast<dxtrade::DxTradeBroker>(broker_on("ACC-P1", {accounts, false}));
  // With live accounts not allowed, an id that is missing from the pushed list is refused just
  // like ACC-L1.
  for (const char* id : {"ACC-L1", "ACC-NOPE"}) {
    SCOPED_TRACE(id);
    auto refused = guarded->switch_account(id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), BrokerError::Kind::LiveAccountGuard);
  }
  EXPECT_TRUE(recorded("http", "/api/accounts/switch").empty()) << "nothing was sent";
  EXPECT_EQ(guarded->active_account(), "ACC-P1");

  // With live accounts allowed, the unknown id passes the guard and the request goes out, so this
  // time the refusal is the platform's 400.
  auto live_allowed =
      std::static_pointer_cast<dxtrade::DxTradeBroker>(broker_on("ACC-P1", {accounts, true}));
  auto unknown = live_allowed->switch_account("ACC-NOPE");
  ASSERT_FALSE(unknown);
  EXPECT_THAT(
      unknown.error().to_string(),
      ::testing::StartsWith("HTTP error: switch to account ACC-NOPE refused: HTTP 400 from " +
                            base_url + "/api/accounts/switch?accountId=ACC-NOPE: "));
  EXPECT_EQ(live_allowed->active_account(), "ACC-P1");
  // The first broker is still usable after two refusals and a second login, and its active account
  // changes only once the platform has agreed.
  ASSERT_TRUE(guarded->switch_account("ACC-P2"));
  EXPECT_EQ(guarded->active_account(), "ACC-P2");
}

TEST_F(OrderEntryTest, SearchAndInstrumentFailureKinds) {
  // Each row is used once, so the first search and the first lookup fail, and the second of each
  // gets the simulator's own answer.
  scenario["faults"]["http"] = json::array({
      {{"path", "/api/suggest/multiasset"},
       {"status", 200},
       {"body", {{"root", {{"suggests", {{{"name", "AAPL"}, {"tickSize", "0.01"}}}}}}}},
       {"times", 1}},
      {{"path", "/api/instruments/info"},
       {"status", 200},
       {"body", "not json"},
       {"contentType", "text/plain"},
       {"times", 1}},
  });
  start_sim();
  auto broker = broker_on("ACC-P1");
  auto bad_search = broker->search_symbols("AAPL");
  ASSERT_FALSE(bad_search);
  // A number sent as a string is not converted. The whole search fails, and the error names the
  // field and the type expected.
  EXPECT_EQ(bad_search.error().to_string(),
            "IO error: Failed to read JSON: invalid type: string \"0.01\", expected f64 (field "
            "`tickSize` of DxTradeSuggest)");
  auto bad_info = broker->instrument_info("AAPL");
  ASSERT_FALSE(bad_info);
  EXPECT_EQ(bad_info.error().kind(), BrokerError::Kind::Io);
  // Only the beginning is compared, as the rest is the JSON reader's own wording.
  EXPECT_THAT(bad_info.error().message(), ::testing::StartsWith("Failed to read JSON: "));

  auto found = broker->search_symbols("aap");
  ASSERT_TRUE(found) << found.error().to_string();
  ASSERT_FALSE(found->empty());
  // The search in lower case leads to the same id 101 that the lookup of AAPL returns below.
  EXPECT_EQ(found->front().id, "101");
  auto info = broker->instrument_info("AAPL");
  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_EQ(info->id, "101");
  EXPECT_EQ(info->priceIncrement, 0.01);
}

TEST_F(OrderEntryTest, SubscriptionBodiesAndDebugLines) {
  start_sim();
  Captured err(true);
  auto broker = broker_on("ACC-P1", {}, err.ptr());
  const std::vector<std::string> aapl{"AAPL"};
  const std::vector<std::string> msft{"MSFT"};
  {
    // An empty list is still sent, and one call makes two requests: the instrument subscription
    // first, then the market data.
    EXPECT_TRUE(broker->subscribe_quotes({}));
    EXPECT_TRUE(broker->subscribe_depth(aapl, msft));
    EXPECT_TRUE(broker->subscribe_time_and_sales(aapl, msft));
    // Each symbol becomes two entries, one for each model filter, so one symbol added and one
    // removed give 2 + 2 entries. Time and sales below sends the bare symbols instead.
    const std::string depth_body = R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"AAPL"},)"
                                   R"({"modelFilter":"COMPOSITE_REGIONAL","symbol":"AAPL"}],)"
                                   R"("symbolsToRemove":[{"modelFilter":"ORDER","symbol":"MSFT"},)"
                                   R"({"modelFilter":"COMPOSITE_REGIONAL","symbol":"MSFT"}]})";
    EXPECT_THAT(bodies("/api/instruments/subscribeInstrumentSymbols"),
                ::testing::ElementsAre(R"({"instruments":[]})"));
    EXPECT_THAT(bodies("/api/marketdata"),
                ::testing::ElementsAre(R"({"symbolsToAdd":[],"symbolsToRemove":[]})"));
    EXPECT_THAT(bodies("/api/marketdepth"), ::testing::ElementsAre(depth_body));
    EXPECT_THAT(bodies("/api/timeandsale"),
                ::testing::ElementsAre(R"({"symbolsToAdd":["AAPL"],"symbolsToRemove":["MSFT"]})"));
    for (const auto& r : recorded("http", "/api/market"))
      EXPECT_EQ(r["method"], "PUT");
    EXPECT_THAT(err.text(), HasSubstr("[instruments] PUT " + base_url +
                                      "/api/instruments/subscribeInstrumentSymbols body="
                                      R"({"instruments":[]})"
                                      "\n[instruments] subscribe response: "));
    EXPECT_THAT(err.text(), HasSubstr("\n[quotes] PUT " + base_url + "/api/marketdata body="));
    EXPECT_THAT(err.text(), HasSubstr("\n[quotes] marketdata subscribe response: "));
    EXPECT_THAT(err.text(), HasSubstr("[depth] PUT " + base_url +
                                      "/api/marketdepth body=" + depth_body + "\n"));
    EXPECT_THAT(err.text(), HasSubstr("\n[tas] timeandsale subscribe response: "));
  }

  // Nobody listening: the subscriptions still succeed, and say nothing with
  // the debug switch off.
  auto client = std::make_shared<dxtrade::HttpClient>();
  // A broker pointed at a local port where nothing is expected to listen, with no token and no
  // route, so each connection attempt fails.
  auto unreachable = [&](const Captured& lines) {
    return std::make_shared<dxtrade::DxTradeBroker>(
        "http://127.0.0.1:1", "", "T", std::nullopt, client,
        std::make_shared<dxtrade::SharedCookieJar>(), "ACC-P1", lines.ptr());
  };
  Captured quiet(false);
  auto silent = unreachable(quiet);
  // A subscription that cannot be sent still returns success, so callers must not take the result
  // as proof that data will come.
  EXPECT_TRUE(silent->subscribe_quotes(aapl));
  EXPECT_TRUE(silent->subscribe_depth(aapl, {}));
  EXPECT_TRUE(silent->subscribe_time_and_sales(aapl, {}));
  EXPECT_EQ(quiet.text(), "");
  Captured loud(true);
  // The same failure with the debug switch on: the result is still success, and the log line is
  // the only sign of it.
  EXPECT_TRUE(unreachable(loud)->subscribe_depth(aapl, {}));
  EXPECT_THAT(loud.text(), HasSubstr("[depth] marketdepth subscribe failed: "));
}

}  // namespace
}  // namespace corvane::test
