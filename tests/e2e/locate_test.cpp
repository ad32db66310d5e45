// The five locate commands end to end: the real binary against corvane-sim,
// with the simulator's recording and the diagnostic log as witnesses.
#include <functional>
#include <regex>
#include <span>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/dxtrade_fixture.h"

namespace corvane::test {
namespace {

using nlohmann::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Gives the first account two locate requests to list. The constructor runs before the test body,
// so a test can still replace them in the scenario, as long as it does so before start_sim.
class LocateTest : public DxtradeTest {
 protected:
  LocateTest() { scenario["accounts"][0]["locateOrders"] = two_locate_requests(); }

  // Reads the file afresh on each call, so take the copy after the commands whose lines are to be
  // checked.
  std::string log() const { return read_file(appdata / "corvane" / "sls_debug.log"); }
};

// The commands build on each other: the simulator numbers requests in sequence, 51001 for the
// first and 51002 for the second, and the accept and decline below rely on those ids. An extra
// request in between would shift them.
TEST_F(LocateTest, DestinationsListQuoteAcceptAndDecline) {
  start_sim();
  // The production quote wait, as it is printed; the quote comes at once.
  timings.erase(timings.find("quote_wait_ms"));
  // Written only after the timing is erased, so the binary falls back on its own wait and prints
  // 30s below. With the fixture's value left in, it would print 2s.
  write_dx_config();

  auto destinations = cli({"locate", "destinations"});
  ASSERT_EQ(destinations.status, 0) << destinations.err;
  EXPECT_EQ(destinations.out, "=== Short Locate Destinations ===\n  LOC-A\n  LOC-B\n");

  auto list = cli({"locate", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  // The whole table is compared, so padding and rounding count: 150 shares at 0.0125 come to
  // 1.875, printed as 1.88. The pending row has no quote yet and shows dashes in the last three
  // columns.
  EXPECT_EQ(list.out,
            "ID           Symbol     ReqQty     Status     AvailQty   Rate/Share  TotalCost\n" +
                std::string(76, '-') +
                "\n"
                "123456789012 AAPL          200     Quoted          150       0.0125       1.88\n"
                "77           TSLA           50    Pending           --           --         --\n");

  // A lower-case symbol is upper-cased; the quote comes over the push stream.
  auto request = cli({"locate", "request", "gme", "100"});
  ASSERT_EQ(request.status, 0) << request.err;
  EXPECT_THAT(request.err, HasSubstr("Requesting short locate: GME x 100 shares (the platform "
                                     "picks the destination)...\n"));
  // EndsWith also proves that a successful wait adds nothing to standard error after this line.
  EXPECT_THAT(request.err, EndsWith("Waiting for quote (up to 30s)...\n"));
  // MatchesRegex must match the whole output, so an extra line fails. Only the expiry varies
  // between runs and gets a pattern. The cost follows the shares available, not those requested:
  // 80 at 0.05 is 4.00, where 100 would be 5.00.
  EXPECT_THAT(request.out, MatchesRegex("=== Short Locate Result ===\n"
                                        "ID:          51001\n"
                                        "Symbol:      GME\n"
                                        "Requested:   100 shares\n"
                                        "Status:      Quoted\n"
                                        "Available:   80 shares\n"
                                        "Rate/Share:  \\$0\\.0500\n"
                                        "Total Cost:  \\$4\\.00\n"
                                        "Expires:     [0-9-]+T[0-9:]+Z\n"
                                        "\n"
                                        "To accept:  corvane-cli locate accept 51001\n"
                                        "To decline: corvane-cli locate decline 51001\n"));

  auto accept = cli({"locate", "accept", "51001"});
  ASSERT_EQ(accept.status, 0) << accept.err;
  EXPECT_EQ(accept.out, "Locate 51001 accepted.\n");

  // A destination given with -d is checked and mentioned in the message but does not travel: the
  // recorded issue target for this request carries only account, symbol and quantity.
  auto second = cli({"locate", "request", "GME", "10", "-d", "LOC-B"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(second.err,
              HasSubstr("Requesting short locate: GME x 10 shares (the platform picks "
                        "the destination; LOC-B cannot be sent with the request)...\n"));
  auto decline = cli({"locate", "decline", "51002"});
  ASSERT_EQ(decline.status, 0) << decline.err;
  EXPECT_EQ(decline.out, "Locate 51002 declined.\n");

  // The query strings as sent, each with an empty body.
  std::vector<std::string> targets;
  // The recording is in sending order, and ElementsAre below demands exactly these four calls, so
  // neither list nor destinations may post under this prefix. Note that accept passes the id as
  // shortLocateOrderId while decline passes it as locateId.
  for (const auto& e : recorded("http", "/api/shortlocate/")) {
    targets.push_back(e["target"]);
    EXPECT_EQ(e["body"], "");
    EXPECT_EQ(e["method"], "POST");
    // The token's value is not known in advance, so only its presence is checked here; its absence
    // from the log is checked at the end.
    EXPECT_FALSE(header_value(e, "X-CSRF-Token").empty());
  }
  EXPECT_THAT(targets, ::testing::ElementsAre(
                           "/api/shortlocate/issue?accountId=ACC-P1&symbol=GME&quantity=100",
                           "/api/shortlocate/accept?accountId=ACC-P1&shortLocateOrderId=51001",
                           "/api/shortlocate/issue?accountId=ACC-P1&symbol=GME&quantity=10",
                           "/api/shortlocate/decline?accountId=ACC-P1&locateId=51002"));

  const std::string text = log();
  EXPECT_THAT(text, HasSubstr("] [sls] POST " + base_url +
                              "/api/shortlocate/issue?accountId=ACC-P1&symbol=GME&quantity=100 "
                              "(issue)\n"));
  // MatchesRegex covers the entire log, hence the wildcards on both sides, with the newline
  // spelled out beside the dot. The line gives cookie names and a length, but not the values.
  EXPECT_THAT(text, MatchesRegex("(.|\n)*\\] \\[sls\\] Cookie keys: \\[\"JSESSIONID\"\\] "
                                 "\\(len=[0-9]+\\)\n(.|\n)*"));
  EXPECT_THAT(text, HasSubstr("] [sls] issue response (200): "
                              "{\"shortLocateOrderId\":51001,\"status\":\"OK\"}\n"));
  EXPECT_THAT(text, HasSubstr("] [sls] POST " + base_url +
                              "/api/shortlocate/accept?accountId=ACC-P1&shortLocateOrderId=51001 "
                              "(accept)\n"));
  // Only the start of these two lines is fixed; the response body after it is left open.
  EXPECT_THAT(text, HasSubstr("] [sls] accept response (200): "));
  EXPECT_THAT(text, HasSubstr("] [sls] decline response (200): "));
  // No secret reaches the log: not the password, the session cookie or the token.
  EXPECT_THAT(text, Not(HasSubstr(scenario["login"]["password"].get<std::string>())));
  // The cookie's name is rightly in the log, so only the part after the equals sign is searched
  // for. A missing header would fail here rather than slip by, since every text contains the empty
  // string.
  const auto cookie = header_value(recorded("http", "/api/shortlocate/")[0], "Cookie");
  EXPECT_THAT(text, Not(HasSubstr(cookie.substr(cookie.find('=') + 1))));
  EXPECT_THAT(
      text, Not(HasSubstr(header_value(recorded("http", "/api/shortlocate/")[0], "X-CSRF-Token"))));
}

// Every failure row, in order against simulators whose faults answer the
// calls one after the other: first one that lists no destinations, then one
// that does, so the requests get as far as the platform.
TEST_F(LocateTest, FailuresAndTheirMessages) {
  // Replaces the fixture's two requests, so that the list command has nothing to show.
  scenario["accounts"][0]["locateOrders"] = json::array();
  // Each fault answers one call and is then spent, so the faults for a path must stand in the same
  // order as the rows of with_destinations that call it: the third accept row, for instance, meets
  // the 302. Adding or moving a row means doing the same here. The first simulator spends none of
  // them, because its commands stop before any short locate call.
  scenario["faults"]["http"] = json::parse(R"([
    {"path": "/api/shortlocate/accept", "status": 200, "body": {"status": "FAILED"}, "times": 1},
    {"path": "/api/shortlocate/accept", "status": 400, "contentType": "text/html",
     "body": "<html>bad</html>", "times": 1},
    {"path": "/api/shortlocate/accept", "status": 302, "body": "",
     "headers": [["Location", "/"]], "times": 1},
    {"path": "/api/shortlocate/accept", "status": 200, "contentType": "text/html",
     "body": "<!DOCTYPE html><html><body>Sign in</body></html>", "times": 1},
    {"path": "/api/shortlocate/accept", "status": 200,
     "body": {"status": "failed", "message": "Offer withdrawn"}, "times": 1},
    {"path": "/api/shortlocate/decline", "status": 400,
     "body": {"status": "ERROR", "message": "Insufficient shares"}, "times": 1},
    {"path": "/api/shortlocate/decline", "status": 200,
     "body": {"status": "ERROR", "message": "Locate already gone"}, "times": 1},
    {"path": "/api/shortlocate/issue", "status": 200,
     "body": {"status": "FAILED", "message": "Symbol halted"}, "times": 1,
     "headers": [["Set-Cookie", "LB=node-2; Path=/"]]},
    {"path": "/api/shortlocate/issue", "status": 403, "body": {"error": "Not permitted"},
     "times": 1}
  ])");

  // One command line with its expected exit status and output. When err_end closes with a newline
  // it must be the very end of standard error; otherwise it need only occur somewhere in it.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err_end;
  };
  // Exit status 2 marks a usage error and 1 a failure after the arguments were accepted. The last
  // two rows differ only in -d: naming a destination changes the message, though both stop for the
  // same lack of destinations.
  const Case without_destinations[] = {
      {{"locate", "destinations"}, 0, "No short locate destinations available.\n", ""},
      {{"locate", "list"}, 0, "No short locate requests.\n", ""},
      // Usage errors now: refused before connecting.
      {{"locate", "request", "GME", "0"},
       2,
       "",
       "error: Quantity must be a positive number.\nRun 'corvane-cli help locate request' for "
       "usage.\n"},
      {{"locate", "request", "GME", "-5"},
       2,
       "",
       "error: Quantity must be a positive number.\nRun 'corvane-cli help locate request' for "
       "usage.\n"},
      {{"locate", "request", "GME", "5"},
       1,
       "",
       "No short locate destinations available. Cannot submit request.\n"},
      {{"locate", "request", "GME", "5", "-d", "LOC-A"},
       1,
       "",
       "Destination LOC-A is not offered: the platform listed no short locate destinations.\n"},
  };
  // A JSON answer that reports failure counts as a rejection whatever its HTTP status, with the
  // reason taken from message or error, or "unknown error" when neither is there. An answer that
  // is not the expected JSON, such as HTML or a redirect, counts as an HTTP error, even with
  // status 200.
  const Case with_destinations[] = {
      {{"locate", "accept", "9"},
       1,
       "",
       "Failed to accept locate 9: rejected: unknown error\n"},
      {{"locate", "accept", "9"}, 1, "", "Failed to accept locate 9: HTTP error: Short locate "},
      // The redirect is not followed: no GET of the start page stands in
      // for the accept.
      {{"locate", "accept", "9"},
       1,
       "",
       "Failed to accept locate 9: HTTP error: Short locate accept failed: the platform answered "
       "with a redirect (HTTP 302)\n"},
      {{"locate", "accept", "9"},
       1,
       "",
       "Failed to accept locate 9: HTTP error: Short locate accept failed: the platform answered "
       "with an HTML page (HTTP 200)\n"},
      {{"locate", "accept", "9"},
       1,
       "",
       "Failed to accept locate 9: rejected: Offer withdrawn\n"},
      {{"locate", "decline", "9"},
       1,
       "",
       "Failed to decline locate 9: rejected: Insufficient shares\n"},
      {{"locate", "decline", "9"},
       1,
       "",
       "Failed to decline locate 9: rejected: Locate already gone\n"},
      {{"locate", "request", "GME", "5", "-d", "LOC-A"},
       1,
       "",
       "Request failed: rejected: Symbol halted\n"},
      {{"locate", "request", "GME", "5", "-d", "LOC-A"},
       1,
       "",
       "Request failed: rejected: Not permitted\n"},
  };
  // Takes a span so that both tables, of six and nine rows, can use it. Rows run strictly in
  // order, one process each, which is what lines them up with the faults.
  auto run = [&](std::span<const Case> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.args));
      auto r = cli(c.args);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_EQ(r.out, c.out);
      // The second accept row ends in "Short locate " without a newline, so the rest of that
      // message is left open.
      if (c.err_end.ends_with('\n'))
        EXPECT_THAT(r.err, EndsWith(c.err_end));
      else
        EXPECT_THAT(r.err, HasSubstr(c.err_end));
    }
  };
  // A copy, taken before the list is emptied, so the second half can put the same destinations
  // back.
  const json destinations = scenario["shortLocate"]["destinations"];
  scenario["shortLocate"]["destinations"] = json::array();
  start_sim();
  write_dx_config();
  run(without_destinations);
  // Has to come before the second start_sim, while the recording is still that of the first
  // simulator. It shows that all six commands were settled without a short locate call.
  EXPECT_TRUE(recorded("http", "/api/shortlocate/").empty());

  scenario["shortLocate"]["destinations"] = destinations;
  // The new simulator starts with the full set of faults again and an empty recording, which the
  // counts below depend on.
  start_sim();
  write_dx_config();
  run(with_destinations);
  // Each call went out once, and nothing followed the redirect.
  EXPECT_EQ(recorded("http", "/api/shortlocate/accept").size(), 5u);
  // As many calls as rows also means no retries: a repeated call would have used up the fault
  // meant for the next row.
  EXPECT_EQ(recorded("http", "/api/shortlocate/issue").size(), 2u);
  // The start page is loaded once per connect, never on the redirect's word.
  std::size_t start_pages = 0;
  // Nine rows make nine connects and so nine loads. Since the 302 points at "/", following it
  // would make a tenth.
  for (const auto& e : recorded("http"))
    start_pages += e["method"] == "GET" && e["target"] == "/" ? 1 : 0;
  EXPECT_EQ(start_pages, std::size(with_destinations));

  const std::string text = log();
  // The one cookie is LB, set by the first issue fault; a rejected answer still updates the
  // cookies.
  EXPECT_THAT(text, HasSubstr("] [sls] issue Set-Cookie received: 1 cookies updated\n"));
  EXPECT_THAT(text, HasSubstr("] [sls] issue REJECTED by server: Symbol halted\n"));
  EXPECT_THAT(text, HasSubstr("] [sls] HTTP 400 response body: <html>bad</html>\n"));
  // The start of the line and its body are checked separately, because the text between them is
  // left open.
  EXPECT_THAT(text, HasSubstr("] [sls] accept FAILED: "));
  EXPECT_THAT(text, HasSubstr(" body=<html>bad</html>\n"));
  EXPECT_THAT(text, HasSubstr("] [sls] HTTP 403 response body: {\"error\":\"Not permitted\"}\n"));
  EXPECT_THAT(text, HasSubstr("] [sls] decline FAILED: "));
  EXPECT_THAT(text, HasSubstr("] [sls] issue FAILED: "));
}

// How the wait for the quote (the fixture's 2 s) ends. The simulator gives the
// request the id 51001.
TEST_F(LocateTest, WaitEndings) {
  // The id equals the one the simulator will give the request, so this update differs from the
  // requested GME only in the case of its symbol.
  const json lower_case_update = json::parse(R"({"type": "SHORT_LOCATE_UPDATE",
      "accountId": "ACC-P1", "body": {"id": "51001", "symbol": "gme", "status": "QUOTED",
      "availableQuantity": 5, "ratePerShare": 0.1, "totalCost": 0.5,
      "expiresAt": "2030-01-01T00:00:00Z"}})");
  // Same symbol as the request but another id, so only the id can tell it apart. If it were taken
  // for the answer, the output would show 5 shares available instead of 80.
  json earlier_request = lower_case_update;
  earlier_request["body"]["id"] = "OLD-7";
  earlier_request["body"]["symbol"] = "GME";
  // Builds a fault that pushes the message with no delay once the issue call comes in. json::array
  // keeps the one-element lists as arrays; bare braces around pairs with string keys would be read
  // as an object.
  auto inject = [](const json& message) {
    return json::array({{{"path", "/api/shortlocate/issue"},
                         {"frames", json::array({{{"parts", json::array({{{"json", message}}})}}})},
                         {"delayMs", 0}}});
  };

  // A change to the scenario and the ending it should lead to. The edit is applied before the
  // simulator starts. In out, dollar signs and dots are escaped, and the pattern must match the
  // whole of standard output.
  struct Case {
    std::string what;
    std::function<void(json&)> edit;
    int status;
    std::string out;  // a regular expression
    std::string err_end;
  };
  // The exit status separates the two endings without a quote: running out of time is 0 with
  // nothing on standard output, while a lost connection is 1.
  const Case cases[] = {
      {"a first update still pending prints only its four lines",
       [](json& s) { s["shortLocate"]["pushPending"] = true; }, 0,
       "=== Short Locate Result ===\nID:          51001\nSymbol:      GME\n"
       "Requested:   100 shares\nStatus:      Pending\n",
       "Waiting for quote (up to 2s)...\n"},
      {"a lower-case symbol from the platform matches",
       [&](json& s) {
         // The simulator's own quote is put off to 60 s, far beyond the 2 s wait, so the injected
         // update must be the one shown. The output therefore repeats its lower-case symbol, and
         // shows 0 shares requested because the update carries no such quantity.
         s["shortLocate"]["quoteDelayMs"] = 60000;
         s["faults"]["ws"]["injectOnRequest"] = inject(lower_case_update);
       },
       0,
       "=== Short Locate Result ===\nID:          51001\nSymbol:      gme\n"
       "Requested:   0 shares\nStatus:      Quoted\nAvailable:   5 shares\n"
       "Rate/Share:  \\$0\\.1000\nTotal Cost:  \\$0\\.50\nExpires:     2030-01-01T00:00:00Z\n\n"
       "To accept:  corvane-cli locate accept 51001\n"
       "To decline: corvane-cli locate decline 51001\n",
       "Waiting for quote (up to 2s)...\n"},
      // A re-push of an earlier GME locate arrives first; the quote of this
      // request is the one shown.
      {"an update of an earlier request for the symbol is passed over",
       [&](json& s) { s["faults"]["ws"]["injectOnRequest"] = inject(earlier_request); }, 0,
       "=== Short Locate Result ===\nID:          51001\nSymbol:      GME\n"
       "Requested:   100 shares\nStatus:      Quoted\nAvailable:   80 shares\n"
       "Rate/Share:  \\$0\\.0500\nTotal Cost:  \\$4\\.00\nExpires:     [0-9T:Z-]+\n\n"
       "To accept:  corvane-cli locate accept 51001\n"
       "To decline: corvane-cli locate decline 51001\n",
       "Waiting for quote (up to 2s)...\n"},
      // The trader needs the id to accept or decline later.
      {"the platform closing the socket is a failure that names the locate",
       [](json& s) {
         // With the quote put off, the close is what ends the wait.
         s["shortLocate"]["quoteDelayMs"] = 60000;
         s["faults"]["ws"]["closeOnRequest"] = "/api/shortlocate/issue";
       },
       1, "",
       "WS disconnected.\nThe push connection ended before the answer to locate 51001; it may "
       "still be quoted: see `corvane-cli locate list`, then accept or decline it by its id.\n"},
      {"no quote within the wait", [](json& s) { s["shortLocate"]["quoteDelayMs"] = 60000; }, 0, "",
       "Timed out waiting for locate quote.\n"},
  };
  // Each row edits a fresh copy of this. Otherwise the 60 s delay of the second row would carry
  // over to the third, which needs the simulator's own quote within 2 s.
  const json base = scenario;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scenario = base;
    c.edit(scenario);
    start_sim();
    write_dx_config();
    auto r = cli({"locate", "request", "GME", "100"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.out, MatchesRegex(c.out));
    EXPECT_THAT(r.err, EndsWith(c.err_end));
    // Ends this row's simulator before the next one is started from the restored scenario.
    sim.reset();
  }
}

// Whole numbers are read as decimal only: CLI11 alone would read "010" as 8
// and "0x10" as 16. Refused by the parser, before any configuration or
// connection.
TEST_F(CliTest, LocateQuantityIsPlainDecimal) {
  // Each value departs from plain decimal in its own way: a leading zero, a hex prefix, a sign, a
  // leading space, and a number above the 64-bit maximum of 18446744073709551615. No simulator or
  // configuration is set up, as the parser should stop them all.
  for (const char* quantity : {"010", "0x10", "+5", " 5", "99999999999999999999"}) {
    SCOPED_TRACE(quantity);
    auto r = cli({"locate", "request", "GME", quantity});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The parser's message names the argument, unlike the "must be a positive number" error that 0
    // and -5 get once they have been read as numbers.
    EXPECT_THAT(r.err, HasSubstr("QUANTITY"));
    EXPECT_THAT(r.err, Not(HasSubstr("Connecting")));
  }
}

}  // namespace
}  // namespace corvane::test
