/*
 * Runs a simulated trading server inside the test process and checks it from the outside, over
 * real HTTP and WebSocket connections on the local machine. A typical test edits a copy of the
 * base scenario, starts a server on it, logs in for a cookie and csrf token, opens the push socket
 * and drains the initial messages. It then sends requests and compares both the HTTP answers and
 * the messages they cause on the socket. The order matters: a socket needs a logged-in session,
 * and messages left unread turn up in the next read. The last tests skip the server and call the
 * scenario parser and the framing functions directly.
 */
#include <chrono>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/framing.h"
#include "sim/scenario.h"
#include "sim/server.h"
#include "tests/support/files.h"
#include "tests/unit/sim/client.h"

namespace corvane::sim::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The handshake test cuts and rewrites pieces of this string with regular expressions, so a change
// to the tracking id or the track-message-size parameter has to be matched there. Otherwise the
// replacement finds nothing and the supposedly bad target is a good one.
const std::string kConnector =
    "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
    "&sessionState=dx-new&guest-mode=false";

// Reads and parses the data file again on each call, so a test may change its copy freely without
// affecting another test or a second server in the same test.
json base_scenario() { return json::parse(corvane::test::read_data("sim/scenario.json")); }

// The csrf scraping a browser client does: the content attribute after the
// first name="csrf".
std::string scrape_csrf(const std::string& page) {
  // The search for the content attribute starts from this position, so a content attribute
  // standing before the name in the page is not picked up. Any missing piece yields an empty
  // string, which the tests read as "no token".
  const auto name = page.find("name=\"csrf\"");
  if (name == std::string::npos)
    return {};
  const auto content = page.find("content=\"", name);
  if (content == std::string::npos)
    return {};
  // Nine is the length of content=" including the quote, so start is the first character of the
  // value.
  const auto start = content + 9;
  const auto end = page.find('"', start);
  return end == std::string::npos ? std::string() : page.substr(start, end - start);
}

// Cuts the attributes off a Set-Cookie value to get what a Cookie header sends back:
// "JSESSIONID=ab; Path=/" becomes "JSESSIONID=ab". Without a semicolon find gives npos and substr
// returns the whole string, so an empty input stays empty.
std::string cookie_pair(const std::string& set_cookie) {
  return set_cookie.substr(0, set_cookie.find(';'));
}

// What a client must present after login. The two come from different answers: the token from the
// start page, the cookie from the login itself when that renews the session.
struct Login {
  std::string cookie;  // "JSESSIONID=..."
  std::string csrf;
};

// Owns a running server and the thread it runs on for the length of a scope. The thread's lambda
// holds this, so the object must stay where it was built; the declared destructor and the
// unique_ptr member leave it neither movable nor copyable.
class Sim {
 public:
  // Uses EXPECT rather than ASSERT because a fatal assertion returns from the function, which a
  // constructor does not allow. The streamed error() is evaluated only when the check fails, so it
  // is not called on a successful result.
  explicit Sim(json scenario, bool tls = false) {
    // The second argument is the "now" that relative times in the scenario are resolved against,
    // in epoch milliseconds. Fixing it keeps the resolved times the same on every run.
    auto parsed = Scenario::from_json(std::move(scenario), 1'741'300'000'000);
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    ServerOptions options;
    options.tls = tls;
    auto server = Server::create(std::move(*parsed), options);
    EXPECT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
    // Started last, since run() is called through server_, which must already be set.
    thread_ = std::thread([this] { server_->run(); });
  }
  // stop() has to come before join(), which waits for run() to return. Joining here also ensures
  // the thread is finished before server_ is destroyed, and a std::thread destroyed while still
  // joinable would terminate the program.
  ~Sim() {
    server_->stop();
    thread_.join();
  }
  const std::string& url() const { return server_->base_url(); }
  const std::string& ca() const { return server_->ca_pem(); }

  Response get(const std::string& target, const Headers& headers = {}) const {
    return http(url(), "GET", target, headers, {}, ca());
  }

  // Fetches the start page for an anonymous cookie and its token, then posts the credentials with
  // that cookie. The token is kept across the login and stays valid for the renewed session, as
  // the later calls through xhr show.
  Login login(const std::string& user = "alice", const std::string& password = "s3cret") const {
    auto page = get("/");
    Login l;
    l.csrf = scrape_csrf(page.body);
    l.cookie = cookie_pair(page.header("Set-Cookie").value_or(""));
    auto res = http(url(), "POST", "/api/auth/login",
                    {{"Content-Type", "application/json; charset=UTF-8"}, {"Cookie", l.cookie}},
                    json{{"password", password}, {"username", user}}.dump(), ca());
    // A successful login replaces the session cookie, and the old one would no longer stand for
    // the logged-in session. With refused credentials no cookie is set, so the result still
    // carries the anonymous one.
    if (auto c = res.header("Set-Cookie"))
      l.cookie = cookie_pair(*c);
    return l;
  }

  // Sends the headers a logged-in browser page would, taking both token and cookie from l. Tests
  // that need one of them wrong or absent build their headers by hand and use get or http instead.
  Response xhr(const Login& l, const std::string& method, const std::string& target,
               const std::string& body = {}) const {
    return http(url(), method, target,
                {{"Content-Type", "application/json; charset=UTF-8"},
                 {"Accept", "*/*"},
                 {"X-Requested-With", "XMLHttpRequest"},
                 {"X-CSRF-Token", l.csrf},
                 {"Cookie", l.cookie}},
                body, ca());
  }

  // What the server has received so far, oldest first, as a JSON array. The request that reads the
  // record does not show up in its own answer, so back() is the last real event.
  json record() const { return json::parse(get("/__sim/record").body); }

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

// Returns an empty string on success and a reason otherwise, hence the comparisons with "" in the
// tests. The Origin is the server's own address; a handshake without one is refused.
std::string connect(WsClient& ws, const Sim& sim, const Login& l) {
  return ws.connect(sim.url(), kConnector, {{"Cookie", l.cookie}, {"Origin", sim.url()}}, sim.ca());
}

// Messages of every frame until `type` arrives (inclusive), parsed.
std::vector<json> read_until(WsClient& ws, const std::string& type,
                             std::chrono::milliseconds limit = 3000ms) {
  // Returns whatever came if the time runs out or the socket ends first, so the result can be
  // empty or lack the wanted type. Callers that use back() depend on the message having arrived.
  std::vector<json> seen;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Reads in short slices so that the deadline is checked again even when nothing arrives; the
    // total wait can exceed the limit by about one slice.
    auto frame = ws.read(100ms);
    if (!frame) {
      // No frame means either a quiet slice or a finished connection. Only the second ends the
      // wait early.
      if (ws.ended())
        break;
      continue;
    }
    bool found = false;
    for (const auto& part : split_parts(*frame)) {
      // With exceptions turned off, bad JSON gives a discarded value, which is not an object and
      // is skipped below. That is how the tracking id frame and keepalives pass through here
      // without appearing in the result.
      auto msg = json::parse(part, nullptr, false);
      if (!msg.is_object())
        continue;
      seen.push_back(msg);
      found = found || msg["type"] == type;
    }
    // Checked after the whole frame has been taken, so messages packed behind the wanted one are
    // returned as well instead of being lost.
    if (found)
      break;
  }
  return seen;
}

// Expects a string "type" in each message; the conversion throws on any other kind of value.
std::vector<std::string> types_of(const std::vector<json>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages)
    out.push_back(m["type"].get<std::string>());
  return out;
}

// ------------------------------------------------------------ HTTP session

TEST(SimHttp, StartPageCarriesCsrfAndASessionCookie) {
  Sim sim(base_scenario());
  auto page = sim.get("/");
  ASSERT_EQ(page.status, 200) << page.error;
  EXPECT_THAT(page.header("Content-Type").value_or(""), ::testing::StartsWith("text/html"));
  EXPECT_THAT(scrape_csrf(page.body), ::testing::MatchesRegex("[0-9a-f-]{36}"));
  // The open end of the pattern leaves room for further attributes, such as the Secure one that
  // the TLS test looks for.
  EXPECT_THAT(page.header("Set-Cookie").value_or(""),
              ::testing::MatchesRegex("JSESSIONID=[0-9a-f]+; Path=/; HttpOnly.*"));

  // A page without the csrf element, for clients that must cope with none.
  auto scenario = base_scenario();
  scenario["startPage"] = {{"csrf", false}};
  Sim bare(scenario);
  EXPECT_EQ(scrape_csrf(bare.get("/").body), "");
}

TEST(SimHttp, LoginChecksCredentialsAndRenewsTheSession) {
  Sim sim(base_scenario());
  struct Case {
    std::string user, password;
    bool ok;
  };
  // One good pair, then a wrong password and an unknown user, each starting from a fresh anonymous
  // session.
  for (const auto& c : {Case{"alice", "s3cret", true}, Case{"alice", "wrong", false},
                        Case{"bob", "s3cret", false}}) {
    SCOPED_TRACE(c.user + "/" + c.password);
    auto page = sim.get("/");
    const auto anonymous = cookie_pair(*page.header("Set-Cookie"));
    auto res = http(sim.url(), "POST", "/api/auth/login",
                    {{"Content-Type", "application/json; charset=UTF-8"}, {"Cookie", anonymous}},
                    json{{"password", c.password}, {"username", c.user}}.dump());
    ASSERT_EQ(res.status, 200);
    // Refused credentials are still answered with status 200; the outcome is in the body, and a
    // new cookie comes only with success.
    EXPECT_EQ(json::parse(res.body)["loginInfoTO"]["successful"], c.ok);
    const auto set = res.header("Set-Cookie");
    EXPECT_EQ(set.has_value(), c.ok);
    if (set) {
      EXPECT_NE(cookie_pair(*set), anonymous);
    }
  }

  auto scenario = base_scenario();
  // The credentials posted below are the ones that worked above, so the refusal and its message
  // can come only from this fault setting.
  scenario["faults"] = {{"login", {{"fail", true}, {"message", "Account locked"}}}};
  Sim locked(scenario);
  auto res = http(locked.url(), "POST", "/api/auth/login", {{"Content-Type", "application/json"}},
                  R"({"password":"s3cret","username":"alice"})");
  EXPECT_EQ(json::parse(res.body)["loginInfoTO"]["message"], "Account locked");
}

TEST(SimHttp, ApiNeedsALoggedInSessionAndItsCsrfToken) {
  Sim sim(base_scenario());
  const std::string info =
      "/api/instruments/info?symbol=AAPL&timezoneOffset=-300&withExDividends=true";
  // Taken from a page request separate from the one inside login(), so this session exists but has
  // never been logged in.
  auto anonymous = cookie_pair(*sim.get("/").header("Set-Cookie"));
  auto l = sim.login();
  struct Case {
    std::string what;
    Headers headers;
    int status;
  };
  // Each bad case differs from the good one in a single respect. The session is judged before the
  // token: the anonymous session gets 401 rather than 403 although the token belongs to another
  // session. The good case puts a foreign cookie first, so the server must find its own among
  // several.
  const Case cases[] = {
      {"no cookie", {{"X-CSRF-Token", l.csrf}}, 401},
      {"empty cookie", {{"Cookie", ""}, {"X-CSRF-Token", l.csrf}}, 401},
      {"unknown session", {{"Cookie", "JSESSIONID=feed"}, {"X-CSRF-Token", l.csrf}}, 401},
      {"not logged in", {{"Cookie", anonymous}, {"X-CSRF-Token", l.csrf}}, 401},
      {"wrong csrf", {{"Cookie", l.cookie}, {"X-CSRF-Token", "nope"}}, 403},
      {"good", {{"Cookie", "other=1; " + l.cookie}, {"X-CSRF-Token", l.csrf}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sim.get(info, c.headers).status, c.status);
  }
  auto body = json::parse(sim.xhr(l, "GET", info).body);
  EXPECT_EQ(body["additionalFields"]["EASY_TO_BORROW"], "true");
  EXPECT_EQ(body["symbol"], "AAPL");
}

TEST(SimHttp, AccountSwitchAnswers409WhenAlreadyThere) {
  Sim sim(base_scenario());
  auto l = sim.login();
  // A fresh login starts on ACC-P1, so asking for it is already a conflict. The switch to ACC-P2
  // succeeds once and conflicts when repeated, while an unknown account is a bad request, not a
  // conflict.
  EXPECT_EQ(sim.xhr(l, "POST", "/api/accounts/switch?accountId=ACC-P1").status, 409);
  EXPECT_EQ(sim.xhr(l, "POST", "/api/accounts/switch?accountId=ACC-P2").status, 200);
  EXPECT_EQ(sim.xhr(l, "POST", "/api/accounts/switch?accountId=ACC-P2").status, 409);
  EXPECT_EQ(sim.xhr(l, "POST", "/api/accounts/switch?accountId=NOPE").status, 400);
}

TEST(SimHttp, SymbolSearchRanksExactMatchesFirstAndFiltersTypes) {
  Sim sim(base_scenario());
  auto l = sim.login();
  auto res = sim.xhr(
      l, "GET",
      "/api/suggest/multiasset?text=a&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE");
  auto suggests = json::parse(res.body)["root"]["suggests"];
  ASSERT_GE(suggests.size(), 2u);
  EXPECT_EQ(suggests[0]["name"], "AAPL");
  EXPECT_EQ(suggests[0]["id"], 101);
  // The same kind of search with ETF left out of the types: SPY must then not be offered.
  res = sim.xhr(l, "GET", "/api/suggest/multiasset?text=SPY&instrumentTypes=STOCK&groupBy=NONE");
  EXPECT_TRUE(json::parse(res.body)["root"]["suggests"].empty());
  EXPECT_EQ(sim.xhr(l, "GET", "/api/instruments/info?symbol=ZZZZ").status, 404);
}

TEST(SimHttp, RecordsHeadersInTheOrderReceived) {
  Sim sim(base_scenario());
  // The mixed case, the empty Cookie value and the unsorted names are deliberate: the comparison
  // below is exact, so sorting, lowercasing or dropping any of them would fail. No login is
  // needed, because a request is recorded whatever its answer.
  const Headers sent = {{"Host", "127.0.0.1"},
                        {"X-Zeta", "1"},
                        {"Accept", "*/*"},
                        {"x-MiXeD-Case", "kept"},
                        {"Cookie", ""},
                        {"X-Alpha", "2"},
                        {"Content-Type", "application/json"}};
  sim.get("/api/suggest/multiasset?text=A", sent);
  auto record = sim.record();
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0]["kind"], "http");
  EXPECT_EQ(record[0]["method"], "GET");
  EXPECT_EQ(record[0]["target"], "/api/suggest/multiasset?text=A");
  Headers got;
  for (const auto& h : record[0]["headers"])
    got.emplace_back(h[0], h[1]);
  EXPECT_EQ(got, sent);

  // Clearing leaves nothing behind, not even an entry for the DELETE itself.
  http(sim.url(), "DELETE", "/__sim/record", {});
  EXPECT_TRUE(sim.record().empty());
}

TEST(SimHttp, InjectedStatusDelayAndHeadersPerEndpoint) {
  auto scenario = base_scenario();
  // The first fault replaces the answer once, since times is 1, and the next identical request
  // gets the normal 200. The second only delays: its answer keeps status 200. The paths are given
  // without a query and still match requests that have one.
  scenario["faults"] = {
      {"http", json::array({json{{"path", "/api/instruments/info"},
                                 {"status", 503},
                                 {"body", "maintenance"},
                                 {"contentType", "text/plain"},
                                 {"headers", {{"Set-Cookie", "lb=2; Path=/"}}},
                                 {"times", 1}},
                            json{{"path", "/api/suggest/multiasset"}, {"delayMs", 300}}})}};
  Sim sim(scenario);
  auto l = sim.login();
  auto first = sim.xhr(l, "GET", "/api/instruments/info?symbol=AAPL");
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.body, "maintenance");
  EXPECT_EQ(first.header("Set-Cookie"), "lb=2; Path=/");
  EXPECT_EQ(sim.xhr(l, "GET", "/api/instruments/info?symbol=AAPL").status, 200);
  // Only a lower bound is checked, because a busy machine can make the answer later but never
  // earlier. steady_clock is not moved by clock adjustments.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sim.xhr(l, "GET", "/api/suggest/multiasset?text=A").status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

// ------------------------------------------------------------ push connection

TEST(SimPush, TrackingIdFrameFirstThenTheInitialPushes) {
  Sim sim(base_scenario());
  auto l = sim.login();
  WsClient ws;
  ASSERT_EQ(connect(ws, sim, l), "");
  auto first = ws.read(2000ms);
  ASSERT_TRUE(first);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*first, m, std::regex(R"((\d+)\|([0-9a-f-]{36})\|\d+\|X\|)")))
      << *first;
  // The length prefix covers everything after the first bar, including the closing bar. If the
  // number after the id had one digit, the rest would be 36+1+1+1+1+1 = 41 characters and the
  // frame 44, and 44 - 2 - 1 = 41. Bytes and characters agree because the frame is plain ASCII.
  EXPECT_EQ(std::stoul(m[1]), first->size() - static_cast<std::size_t>(m[1].length()) - 1);

  // ElementsAre fixes both the order and the number of the initial pushes. The last of them, the
  // routing message, therefore serves in the other tests as the sign that the connection is fully
  // synced.
  auto messages = read_until(ws, "VOZU_DEFAULT_BROKERAGE_ROUTING");
  EXPECT_THAT(
      types_of(messages),
      ::testing::ElementsAre("ACCOUNTS", "ACCOUNT_METRICS", "POSITIONS", "ORDERS", "INSTRUMENTS",
                             "SHORT_LOCATE_DESTINATIONS", "SHORT_LOCATE_ORDER", "USER_SETTINGS",
                             "VOZU_DEFAULT_BROKERAGE_ROUTING"));
  const auto& accounts = messages[0]["body"];
  EXPECT_EQ(accounts["currentAccount"]["id"], "ACC-P1");
  EXPECT_EQ(accounts["availableAccounts"].size(), 3u);
  EXPECT_EQ(accounts["availableAccounts"][2]["paperMoney"], false);
  EXPECT_EQ(messages[1]["accountId"], "ACC-P1");
  EXPECT_EQ(messages[1]["body"]["allMetrics"]["equity"], 100000.0);
  EXPECT_EQ(messages[3]["body"][0]["orderId"], 5001);
  EXPECT_EQ(messages[5]["body"]["destinationCodes"], json({"LOC-A", "LOC-B"}));
  EXPECT_EQ(messages[8]["body"]["defaultRoutes"]["ACC-P1"]["STOCK"], "SMART");

  // Keepalives are answered and recorded.
  ws.send("X");
  // The answer carries a length prefix like any other frame, while the client's own keepalive is
  // sent and recorded bare.
  auto beat = ws.read(2000ms);
  EXPECT_EQ(beat, "1|X");
  auto record = sim.record();
  EXPECT_EQ(record.back()["kind"], "ws-message");
  EXPECT_EQ(record.back()["text"], "X");
}

TEST(SimPush, HandshakeIsRefusedWithoutSessionOriginOrTheAtmosphereParameters) {
  Sim sim(base_scenario());
  auto l = sim.login();
  struct Case {
    std::string what, target;
    Headers headers;
    int status;
  };
  // Both bad targets are derived from the good one, so each differs from it in one parameter only.
  const std::string missing_size =
      std::regex_replace(kConnector, std::regex("&X-Atmosphere-TrackMessageSize=true"), "");
  const std::string wrong_id =
      std::regex_replace(kConnector, std::regex("tracking-id=0"), "tracking-id=7");
  const Case cases[] = {
      {"no session", kConnector, {{"Origin", sim.url()}}, 401},
      {"no origin", kConnector, {{"Cookie", l.cookie}}, 403},
      {"no track size", missing_size, {{"Cookie", l.cookie}, {"Origin", sim.url()}}, 400},
      {"tracking id not 0", wrong_id, {{"Cookie", l.cookie}, {"Origin", sim.url()}}, 400},
      {"wrong path", "/client/other", {{"Cookie", l.cookie}, {"Origin", sim.url()}}, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WsClient ws;
    // Any non-empty text counts as a refusal here; the precise reason is checked through the HTTP
    // status.
    EXPECT_NE(ws.connect(sim.url(), c.target, c.headers), "");
    EXPECT_EQ(ws.rejected_status(), c.status);
  }
  auto record = sim.record();
  EXPECT_EQ(record.back()["kind"], "ws-handshake");
  // A refused handshake is recorded too, with connection 0. Accepted connections count from 1,
  // which is how the socket fault test names the first one.
  EXPECT_EQ(record.back()["connection"], 0);
}

TEST(SimPush, SwitchingAccountsPushesTheSwitchAndTheNextConnectionReportsIt) {
  Sim sim(base_scenario());
  auto l = sim.login();
  WsClient ws;
  ASSERT_EQ(connect(ws, sim, l), "");
  // Drains the initial pushes. Without this the wait for ORDERS below would stop at the ORDERS
  // message of the first sync instead of the one caused by the switch.
  read_until(ws, "VOZU_DEFAULT_BROKERAGE_ROUTING");
  ASSERT_EQ(sim.xhr(l, "POST", "/api/accounts/switch?accountId=ACC-P2").status, 200);
  auto pushed = read_until(ws, "ORDERS");
  ASSERT_THAT(types_of(pushed),
              ::testing::ElementsAre("ACCOUNT_SWITCHED", "ACCOUNT_METRICS", "POSITIONS", "ORDERS"));
  EXPECT_EQ(pushed[0]["body"]["accountId"], "ACC-P2");
  EXPECT_EQ(pushed[1]["body"]["allMetrics"]["equity"], 5000.0);

  // Opened with the same login while the first socket is still up, to show that the chosen account
  // outlives the connection on which it was switched.
  WsClient second;
  ASSERT_EQ(connect(second, sim, l), "");
  auto sync = read_until(second, "ACCOUNTS");
  ASSERT_FALSE(sync.empty());
  EXPECT_EQ(sync.back()["body"]["currentAccount"]["id"], "ACC-P2");
}

TEST(SimPush, LocateQuoteArrivesAfterTheIssueAndFillsAfterAccept) {
  Sim sim(base_scenario());
  auto l = sim.login();
  WsClient ws;
  ASSERT_EQ(connect(ws, sim, l), "");
  read_until(ws, "VOZU_DEFAULT_BROKERAGE_ROUTING");

  auto issued =
      sim.xhr(l, "POST", "/api/shortlocate/issue?accountId=ACC-P1&symbol=GME&quantity=100");
  ASSERT_EQ(issued.status, 200);
  EXPECT_EQ(json::parse(issued.body)["status"], "OK");
  auto quote = read_until(ws, "SHORT_LOCATE_ORDER");
  ASSERT_FALSE(quote.empty());
  // Copied out of the message, as its id is needed for the accept request further down.
  const auto order = quote.back()["body"][0];
  EXPECT_EQ(order["state"], "LOCATE_OFFER_RECEIVED");
  EXPECT_EQ(order["symbol"], "GME");
  EXPECT_EQ(order["provider"], "LOC-B");
  EXPECT_EQ(order["requestedQuantity"], 100);
  // The offer may fall short of the request: 80 shares are offered for the 100 asked.
  EXPECT_EQ(order["offerQuantity"], 80);
  EXPECT_DOUBLE_EQ(order["totalPrice"].get<double>(), 4.0);
  // Despite its name this is a point in time in epoch milliseconds, not a duration, and it lies
  // ahead of the real clock rather than the fixed scenario time.
  EXPECT_GT(order["expiresIn"].get<std::int64_t>(), now_epoch_ms());

  const auto id = order["orderId"].get<std::int64_t>();
  ASSERT_EQ(
      sim.xhr(l, "POST",
              "/api/shortlocate/accept?accountId=ACC-P1&shortLocateOrderId=" + std::to_string(id))
          .status,
      200);
  // The two reads rely on the accepted and filled states arriving in separate frames. In a shared
  // frame the first read would take both, and back() would already be the filled one.
  EXPECT_EQ(read_until(ws, "SHORT_LOCATE_ORDER").back()["body"][0]["state"],
            "LOCATE_OFFER_ACCEPTED");
  EXPECT_EQ(read_until(ws, "SHORT_LOCATE_ORDER").back()["body"][0]["state"], "LOCATE_FILLED");
  // Accepting twice is refused with a reason the client can show.
  auto again =
      sim.xhr(l, "POST",
              "/api/shortlocate/accept?accountId=ACC-P1&shortLocateOrderId=" + std::to_string(id));
  EXPECT_EQ(again.status, 400);
  EXPECT_THAT(json::parse(again.body)["message"].get<std::string>(),
              ::testing::HasSubstr("LOCATE_FILLED"));

  // A symbol the desk cannot borrow is rejected over the push stream.
  sim.xhr(l, "POST", "/api/shortlocate/issue?accountId=ACC-P1&symbol=XXX&quantity=5");
  const auto rejected = read_until(ws, "SHORT_LOCATE_ORDER").back()["body"][0];
  EXPECT_EQ(rejected["state"], "REJECTED");
  EXPECT_EQ(rejected["rejectReason"], "No shares available");
  // A quantity of zero is refused in the HTTP answer itself, unlike the unavailable symbol above,
  // whose refusal arrives on the socket.
  EXPECT_EQ(
      sim.xhr(l, "POST", "/api/shortlocate/issue?accountId=ACC-P1&symbol=GME&quantity=0").status,
      400);
  // A symbol that is not UTF-8 still gets its answer pushed.
  EXPECT_EQ(
      sim.xhr(l, "POST", "/api/shortlocate/issue?accountId=ACC-P1&symbol=%FF&quantity=5").status,
      200);
  const auto pushed = read_until(ws, "SHORT_LOCATE_ORDER");
  ASSERT_FALSE(pushed.empty());
  EXPECT_EQ(pushed.back()["body"][0]["state"], "REJECTED");
  // The escape %FF decodes to a single byte that is not valid UTF-8 and could not stand in a JSON
  // text, so the pushed symbol holds the replacement character in its place.
  EXPECT_EQ(pushed.back()["body"][0]["symbol"], "\xEF\xBF\xBD");  // U+FFFD
}

TEST(SimPush, OrderHistoryPushesTheOrdersCreatedInTheRange) {
  Sim sim(base_scenario());
  auto l = sim.login();
  WsClient ws;
  ASSERT_EQ(connect(ws, sim, l), "");
  read_until(ws, "VOZU_DEFAULT_BROKERAGE_ROUTING");
  // The status only confirms the request; the orders themselves come on the socket.
  ASSERT_EQ(
      sim.xhr(l, "POST", "/api/orders/historyToOrders?from=1739500000000&to=1741100000000").status,
      200);
  auto pushed = read_until(ws, "ORDERS");
  ASSERT_FALSE(pushed.empty());
  std::vector<std::int64_t> ids;
  for (const auto& o : pushed.back()["body"])
    ids.push_back(o["orderId"]);
  // One list holds the older orders together with 5001, which is also in the ORDERS push of the
  // first sync. The order of the ids is part of the check.
  EXPECT_THAT(ids, ::testing::ElementsAre(4001, 4002, 5001));
  EXPECT_EQ(pushed.back()["accountId"], "ACC-P1");
}

TEST(SimPush, OrderEntryPushesOrdersPositionsAndRejections) {
  Sim sim(base_scenario());
  auto l = sim.login();
  WsClient ws;
  ASSERT_EQ(connect(ws, sim, l), "");
  read_until(ws, "VOZU_DEFAULT_BROKERAGE_ROUTING");
  // The extra pair of braces around the leg makes "legs" an array holding one object. With one
  // pair fewer it would be the object itself.
  const json buy = {
      {"accountId", "ACC-P1"},
      {"legs", {{{"positionEffect", "OPENING"}, {"ratioQuantity", 1}, {"symbol", "AAPL"}}}},
      {"orderSide", "BUY"},
      {"orderType", "MARKET"},
      {"quantity", 10},
      {"requestId", "gwt-uid-1234-T"},
      {"timeInForce", "DAY"}};
  auto pre =
      json::parse(sim.xhr(l, "POST", "/api/prospectiveMetrics/orders/single", buy.dump()).body);
  // A market buy is valued at the ask: 200000 - 10 * 181.2 = 198188.
  EXPECT_DOUBLE_EQ(pre["resultingBP"].get<double>(), 200000.0 - 10 * 181.2);
  ASSERT_EQ(sim.xhr(l, "POST", "/api/orders/single", buy.dump()).status, 200);
  auto pushed = read_until(ws, "POSITIONS");
  ASSERT_THAT(types_of(pushed), ::testing::ElementsAre("ORDERS", "POSITIONS"));
  // The new order stands last in the pushed list, after those the account already had.
  EXPECT_EQ(pushed[0]["body"].back()["status"], "FILLED");
  EXPECT_EQ(pushed[1]["body"][0]["quantity"], 110.0);

  json sell = buy;
  sell["orderSide"] = "SELL";
  // Sells carry a negative quantity. The sign must agree with orderSide, which the end of this
  // test relies on.
  sell["quantity"] = -5;
  sell["orderType"] = "LIMIT";
  sell["limitPrice"] = 20.5;
  sell["legs"][0]["symbol"] = "GME";
  // The request is accepted with 200 even though the order is then rejected; the rejection comes
  // only as a MESSAGE on the socket.
  ASSERT_EQ(sim.xhr(l, "POST", "/api/orders/single", sell.dump()).status, 200);
  auto rejected = read_until(ws, "MESSAGE");
  ASSERT_FALSE(rejected.empty());
  const auto& params = rejected.back()["body"][0]["parameters"];
  EXPECT_EQ(rejected.back()["body"][0]["messageCategory"], "TRADE_LOG");
  EXPECT_EQ(params["orderStatus"], "REJECTED");
  EXPECT_EQ(params["rejectReason"], "Hard to borrow");
  EXPECT_EQ(params["symbol"], "GME");

  // Cancelling the working order, then again.
  EXPECT_EQ(
      sim.xhr(l, "DELETE", "/api/orders/cancel?accountId=ACC-P1&orderChainId=chain-5001").status,
      200);
  EXPECT_EQ(read_until(ws, "ORDERS").back()["body"][0]["status"], "CANCELLED");
  // The order is no longer working after the first cancel, so repeating the same request is an
  // error.
  EXPECT_EQ(
      sim.xhr(l, "DELETE", "/api/orders/cancel?accountId=ACC-P1&orderChainId=chain-5001").status,
      400);
  // A payload whose quantity sign contradicts its side is refused.
  sell["quantity"] = 5;
  EXPECT_EQ(sim.xhr(l, "POST", "/api/orders/single", sell.dump()).status, 400);
}

// The book stands at 181.0 bid, 181.2 ask: a limit that reaches the other
// side fills there at once, any other rests until cancelled, as stops do.
TEST(SimPush, LimitOrdersFillWhenTheyCrossTheBookAndRestOtherwise) {
  Sim sim(base_scenario());
  auto l = sim.login();
  WsClient ws;
  ASSERT_EQ(connect(ws, sim, l), "");
  read_until(ws, "VOZU_DEFAULT_BROKERAGE_ROUTING");
  struct Case {
    const char* side;
    const char* type;
    double limit;
    double stop;
    const char* status;
    std::optional<double> average;
  };
  // A zero limit or stop means the field is left out of the request, and nullopt means
  // averagePrice must be null. A buy fills when its limit is at least 181.2 and a sell when it is
  // at most 181.0, so 181.1 lies inside the spread and rests on either side.
  const Case cases[] = {
      {"BUY", "LIMIT", 181.2, 0, "FILLED", 181.2},   // at the ask
      {"BUY", "LIMIT", 185.0, 0, "FILLED", 181.2},   // through it: the ask's price
      {"BUY", "LIMIT", 181.1, 0, "WORKING", std::nullopt},
      {"SELL", "LIMIT", 181.0, 0, "FILLED", 181.0},  // at the bid
      {"SELL", "LIMIT", 181.1, 0, "WORKING", std::nullopt},
      {"BUY", "STOP_MARKET", 0, 190.0, "WORKING", std::nullopt},
      {"SELL", "STOP_LIMIT", 170.0, 171.0, "WORKING", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.side) + " " + c.type + " " + std::to_string(c.limit));
    const bool buy = std::string(c.side) == "BUY";
    json order = {
        {"accountId", "ACC-P1"},
        {"legs", {{{"positionEffect", "OPENING"}, {"ratioQuantity", 1}, {"symbol", "AAPL"}}}},
        {"orderSide", c.side},
        {"orderType", c.type},
        {"quantity", buy ? 10 : -10},
        {"requestId", "gwt-uid-1234-T"},
        {"timeInForce", "DAY"}};
    if (c.limit > 0)
      order["limitPrice"] = c.limit;
    if (c.stop > 0)
      order["stopPrice"] = c.stop;
    auto answer = sim.xhr(l, "POST", "/api/orders/single", order.dump());
    ASSERT_EQ(answer.status, 200) << answer.body;
    // Compared as JSON with the ids in the pushed orders; at() throws if the answer has none.
    const json id = json::parse(answer.body).at("orderId");
    ASSERT_TRUE(id.is_number());
    // The account's list grows with each case, so the order is looked up by id rather than by
    // position. If it appears more than once, the latest state is kept. Messages left over from
    // the previous case, such as its POSITIONS, are passed over.
    std::optional<json> pushed;
    for (const auto& m : read_until(ws, "ORDERS")) {
      for (const auto& o : m.value("body", json::array())) {
        if (m["type"] == "ORDERS" && o.value("orderId", json()) == id)
          pushed = o;
      }
    }
    ASSERT_TRUE(pushed);
    EXPECT_EQ((*pushed)["status"], c.status);
    if (c.average) {
      EXPECT_DOUBLE_EQ((*pushed)["averagePrice"].get<double>(), *c.average);
    } else {
      EXPECT_TRUE((*pushed)["averagePrice"].is_null());
    }
  }
  // Every request is kept: one order request per case.
  const auto record = sim.record();
  const auto orders = std::count_if(record.begin(), record.end(), [](const json& r) {
    return r.value("kind", "") == "http" && r.value("target", "") == "/api/orders/single";
  });
  // ssize gives a signed count to match the signed result of count_if. The target is compared
  // whole, so other order endpoints are not counted.
  EXPECT_EQ(orders, std::ssize(cases));
}

TEST(SimPush, SubscriptionsAndSettingsArePushed) {
  Sim sim(base_scenario());
  auto l = sim.login();
  WsClient ws;
  ASSERT_EQ(connect(ws, sim, l), "");
  read_until(ws, "VOZU_DEFAULT_BROKERAGE_ROUTING");

  sim.xhr(l, "PUT", "/api/marketdata", R"({"symbolsToAdd":["AAPL"],"symbolsToRemove":[]})");
  auto quotes = read_until(ws, "TRADE");
  ASSERT_THAT(types_of(quotes), ::testing::ElementsAre("QUOTE", "TRADE"));
  EXPECT_EQ(quotes[0]["body"][0]["bid"], 181.0);
  // The same symbol is asked for under two model filters, and each gives its own ladder, in the
  // order requested.
  sim.xhr(
      l, "PUT", "/api/marketdepth",
      R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"AAPL"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"AAPL"}],"symbolsToRemove":[]})");
  // Copied with auto rather than bound by reference, because the vector returned by read_until is
  // gone at the end of the statement.
  auto ladder = read_until(ws, "LADDER").back()["body"];
  ASSERT_EQ(ladder.size(), 2u);
  EXPECT_EQ(ladder[0]["orderBookSymbol"]["modelFilter"], "ORDER");
  EXPECT_EQ(ladder[0]["bids"][0]["marketMakerTOs"][0]["exchangeCode"], "Q");
  sim.xhr(l, "PUT", "/api/timeandsale", R"({"symbolsToAdd":["AAPL"],"symbolsToRemove":[]})");
  EXPECT_EQ(read_until(ws, "TIME_AND_SALE").back()["body"][0]["list"][0]["price"], 181.1);

  ws.send(
      R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_ACC-P1 STOCK":"SMART"}},"type":"SAVE_USER_SETTINGS"})");
  auto settings = read_until(ws, "USER_SETTINGS").back()["body"]["settings"];
  EXPECT_EQ(settings["DEFAULT_ORDER_ROUTE_ACC-P1 STOCK"], "SMART");
  // Only one setting was sent, yet THEME is still there: saving merges into the stored settings,
  // and the push carries the merged set.
  EXPECT_EQ(settings["THEME"], "dark");
  // The same change can be made over HTTP, and it is announced on the socket as well.
  auto put = sim.xhr(l, "PUT", "/api/users/settings", R"({"settings":{"THEME":"light"}})");
  EXPECT_EQ(put.status, 200);
  EXPECT_EQ(read_until(ws, "USER_SETTINGS").back()["body"]["settings"]["THEME"], "light");
}

// The feed follows the session's subscriptions: quotes of the subscribed feed
// symbols only, and none once they are all removed.
TEST(SimPush, FeedPushesQuotesOfTheSubscribedFeedSymbolsUntilRemoved) {
  auto scenario = base_scenario();
  // QQQ is in the feed but is never subscribed, so a single quote for it would fail the symbol
  // check below.
  scenario["feed"] = {{"symbols", {"ZZZ", "QQQ"}}, {"rate", 20000}};
  Sim sim(scenario);
  auto l = sim.login();
  WsClient ws;
  ASSERT_EQ(connect(ws, sim, l), "");
  read_until(ws, "VOZU_DEFAULT_BROKERAGE_ROUTING");

  sim.xhr(l, "PUT", "/api/marketdata", R"({"symbolsToAdd":["ZZZ","AAPL"],"symbolsToRemove":[]})");
  std::set<double> bids;
  std::size_t feed_quotes = 0;
  // Bounded twice: it stops once 100 feed quotes have been seen, and after 50 reads in any case,
  // so a silent feed fails the count below instead of looping on.
  for (int frames = 0; frames < 50 && feed_quotes < 100; ++frames) {
    for (const auto& msg : read_until(ws, "QUOTE")) {
      if (msg["type"] != "QUOTE")
        continue;
      for (const auto& q : msg["body"]) {
        if (q["symbol"] == "AAPL")
          continue;  // the scenario's own quote for a symbol outside the feed
        ASSERT_EQ(q["symbol"], "ZZZ") << q;
        EXPECT_TRUE(q["askSize"].is_number());
        EXPECT_LT(q["bid"].get<double>(), q["ask"].get<double>());
        bids.insert(q["bid"].get<double>());
        ++feed_quotes;
      }
    }
  }
  EXPECT_GE(feed_quotes, 100u);
  EXPECT_GT(bids.size(), 1u);  // the prices move

  sim.xhr(l, "PUT", "/api/marketdata", R"({"symbolsToAdd":[],"symbolsToRemove":["ZZZ"]})");
  // What was queued before the removal may still come; then nothing.
  while (ws.read(200ms)) {
  }
  EXPECT_FALSE(ws.read(200ms).has_value());
}

// ------------------------------------------------------------ faults on the socket

TEST(SimFaults, FramesAsTheScenarioWritesThem) {
  auto scenario = base_scenario();
  // These entries replace the usual initial pushes. They show four forms: a raw string sent
  // untouched, parts given as text or by message type, parts glued without a bar between them, and
  // a plain list of types that share one frame.
  scenario["push"]["frames"] = json::array(
      {json{{"raw", "12|{not json"}},
       json{{"parts", {{{"text", R"({"type":"MESSAGE","body":"a|b"})"}}, {{"type", "ORDERS"}}}}},
       json{{"parts", {{{"json", {{"type", "A"}}}}, {{"json", {{"type", "B"}}}}}}, {"glued", true}},
       json::array({"INSTRUMENTS", "USER_SETTINGS"})});
  Sim sim(scenario);
  auto l = sim.login();
  WsClient ws;
  ASSERT_EQ(connect(ws, sim, l), "");
  ws.read(2000ms);  // tracking id
  EXPECT_EQ(ws.read(2000ms), "12|{not json");
  auto with_bar = ws.read(2000ms);
  ASSERT_TRUE(with_bar);
  // The text is 31 characters long and has a bar inside its body, so a reader must cut by the
  // length and not by looking for the next bar.
  EXPECT_THAT(*with_bar, ::testing::StartsWith(R"(31|{"type":"MESSAGE","body":"a|b"}|)"));
  // Each message is 12 characters. Glued, the second length follows directly on the first
  // message's closing brace.
  EXPECT_EQ(ws.read(2000ms), R"(12|{"type":"A"}12|{"type":"B"})");
  auto two = ws.read(2000ms);
  ASSERT_TRUE(two);
  EXPECT_EQ(split_parts(*two).size(), 2u);  // and no ACCOUNTS at all
  EXPECT_FALSE(ws.read(300ms));
}

TEST(SimFaults, SocketEndsAfterNFramesOrWithACloseFrameOnRequest) {
  {
    auto scenario = base_scenario();
    // The tracking id frame counts towards the limit: the loop below starts with it and sees it
    // plus two pushes, three in all. The connections list restricts the fault to the first socket.
    scenario["faults"] = {{"ws", {{"closeAfterFrames", 3}, {"connections", {1}}}}};
    Sim sim(scenario);
    auto l = sim.login();
    WsClient ws;
    ASSERT_EQ(connect(ws, sim, l), "");
    int frames = 0;
    while (ws.read(2000ms))
      ++frames;
    EXPECT_EQ(frames, 3);
    EXPECT_TRUE(ws.ended());
    // Here the socket just ends, without the closing handshake; the second half of the test covers
    // the other ending.
    EXPECT_FALSE(ws.got_close_frame());
    // Only the first connection was named: the second one syncs fully.
    WsClient second;
    ASSERT_EQ(connect(second, sim, l), "");
    EXPECT_EQ(types_of(read_until(second, "VOZU_DEFAULT_BROKERAGE_ROUTING")).size(), 9u);
  }
  {
    auto scenario = base_scenario();
    scenario["faults"] = {{"ws", {{"closeOnRequest", "/api/shortlocate/issue"}}}};
    Sim sim(scenario);
    auto l = sim.login();
    WsClient ws;
    ASSERT_EQ(connect(ws, sim, l), "");
    read_until(ws, "VOZU_DEFAULT_BROKERAGE_ROUTING");
    // The request that triggers the close is still answered normally; only the push socket goes
    // down.
    EXPECT_EQ(
        sim.xhr(l, "POST", "/api/shortlocate/issue?accountId=ACC-P1&symbol=GME&quantity=1").status,
        200);
    // Skips anything pushed before the close, so that the checks below see the final state of the
    // socket.
    while (ws.read(2000ms)) {
    }
    EXPECT_TRUE(ws.ended());
    EXPECT_TRUE(ws.got_close_frame());
  }
}

// ------------------------------------------------------------ TLS

TEST(SimTls, ServesHttpsAndWssTrustedThroughTheGeneratedCa) {
  Sim sim(base_scenario(), true);
  ASSERT_THAT(sim.url(), ::testing::StartsWith("https://127.0.0.1:"));
  ASSERT_THAT(sim.ca(), ::testing::StartsWith("-----BEGIN CERTIFICATE-----"));
  auto l = sim.login();
  ASSERT_FALSE(l.csrf.empty());
  EXPECT_THAT(sim.get("/").header("Set-Cookie").value_or(""), ::testing::HasSubstr("; Secure"));
  WsClient ws;
  ASSERT_EQ(connect(ws, sim, l), "");
  EXPECT_EQ(types_of(read_until(ws, "ACCOUNTS")).back(), "ACCOUNTS");

  // The name in the certificate covers localhost too.
  auto port = sim.url().substr(sim.url().rfind(':'));
  EXPECT_EQ(http("https://localhost" + port, "GET", "/", {}, {}, sim.ca()).status, 200);

  // Another CA is not trusted.
  Sim other(base_scenario(), true);
  auto res = http(sim.url(), "GET", "/", {}, {}, other.ca());
  // Status 0 means that no HTTP answer was received at all, as the connection failed while the
  // certificate was being checked.
  EXPECT_EQ(res.status, 0);
  EXPECT_FALSE(res.error.empty());
}

// ------------------------------------------------------------ scenario checks

TEST(SimScenario, RelativeTimesAndValidation) {
  const std::int64_t now = 1'000'000'000'000;
  EXPECT_EQ(relative_time("now", now), now);
  // Steps add up from left to right: minus 172,800,000 ms and plus 10,800,000 ms leaves now -
  // 162,000,000.
  EXPECT_EQ(relative_time("now-2d+3h", now), now - 2 * 86'400'000 + 3 * 3'600'000);
  EXPECT_EQ(relative_time("now+90s", now), now + 90'000);
  // Text that merely begins with "now" and a step without a unit are both refused rather than
  // partly read.
  EXPECT_EQ(relative_time("nowish", now), std::nullopt);
  EXPECT_EQ(relative_time("now-2", now), std::nullopt);

  // The same kind of text goes into a time field and into a description: the first becomes a
  // number, the second must stay as written.
  auto doc = base_scenario();
  doc["accounts"][0]["orderHistory"][0]["createdTime"] = "now-1d";
  doc["instruments"][0]["description"] = "now";
  auto parsed = Scenario::from_json(doc, now);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->accounts[0].order_history[0]["createdTime"], now - 86'400'000);
  EXPECT_EQ(parsed->instruments[0]["description"], "now");

  struct Case {
    std::string what;
    std::function<void(json&)> edit;
  };
  // Each edit breaks one thing in an otherwise valid document, so a rejection can be put down to
  // that edit. The unknown frame type is only one letter short of a real one.
  const Case bad[] = {
      {"no login", [](json& d) { d.erase("login"); }},
      {"no accounts", [](json& d) { d["accounts"] = json::array(); }},
      {"duplicate account", [](json& d) { d["accounts"][1]["id"] = "ACC-P1"; }},
      {"unknown default", [](json& d) { d["login"]["defaultAccount"] = "X"; }},
      {"unknown frame type", [](json& d) { d["push"]["frames"] = {"ACCOUNT"}; }},
      {"fault without path",
       [](json& d) {
         d["faults"]["http"] = {{{"status", 500}}};
       }},
      // Mistyped values are caught here, once, not by the request that meets them.
      {"delay as text", [](json& d) { d["push"]["orderDelayMs"] = "100"; }},
      {"order record not an object", [](json& d) { d["accounts"][0]["orders"][0] = 5; }},
      {"quote rejection not text",
       [](json& d) { d["shortLocate"]["quotes"]["XXX"]["reject"] = true; }},
      {"market data not an object", [](json& d) { d["marketData"]["AAPL"]["quote"] = 181.0; }},
      {"feed without symbols", [](json& d) { d["feed"] = {{"rate", 10}}; }},
      {"hang-up fault with an answer",
       [](json& d) {
         // Hanging up means sending no answer, so a status beside it contradicts the flag and the
         // pair is refused.
         d["faults"]["http"] = {{{"path", "/"}, {"hangUp", true}, {"status", 200}}};
       }},
      {"hang-up not a flag",
       [](json& d) {
         d["faults"]["http"] = {{{"path", "/"}, {"hangUp", "yes"}}};
       }},
      {"fault header not text",
       [](json& d) {
         d["faults"]["http"] = {{{"path", "/"}, {"headers", {{"X-A", 1}}}}};
       }},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that the damage does not add up.
    auto d = base_scenario();
    c.edit(d);
    EXPECT_FALSE(Scenario::from_json(d, now).has_value());
  }
  // Text that is not JSON comes back as an error value like the other failures, not as an
  // exception.
  EXPECT_FALSE(Scenario::parse("{", now).has_value());
}

TEST(SimFraming, LengthsCountUtf16Units) {
  EXPECT_EQ(frame_message("{}"), "2|{}");
  // The lengths count neither bytes nor code points: this character is two bytes but one unit, and
  // the next is four bytes, one code point and two units.
  EXPECT_EQ(utf16_length("\xc3\xa9"), 1u);          // é
  EXPECT_EQ(utf16_length("\xf0\x9f\x98\x80"), 2u);  // an emoji: a surrogate pair
  EXPECT_EQ(frame_messages({"a", "bc"}), "1|a|2|bc");
  // The second argument drops only the bar between messages; the one after each length stays.
  EXPECT_EQ(frame_messages({"a", "bc"}, true), "1|a2|bc");
}

}  // namespace
}  // namespace corvane::sim::test
