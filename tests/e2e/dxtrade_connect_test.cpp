// The DXtrade back end end to end: the real binary logs in to corvane-sim,
// synchronises over the push socket and prints the account views. The
// simulator's recording shows what went over the wire.
#include <chrono>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/dxtrade_fixture.h"

namespace corvane::test {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST_F(DxtradeTest, AccountViewsAndWhatWentOverTheWire) {
  start_sim();
  write_dx_config();

  auto accounts = cli({"accounts"});
  ASSERT_EQ(accounts.status, 0) << accounts.err;
  for (const char* id : {"ACC-P1", "ACC-P2", "ACC-L1"})
    EXPECT_THAT(accounts.out, HasSubstr(id));
  EXPECT_THAT(accounts.err, StartsWith("Connecting to " + base_url + "/ (Dxtrade)...\n"));
  // No account configured: the current one is switched to anyway, and the
  // platform's 409 is only reported.
  EXPECT_THAT(accounts.err,
              HasSubstr("[connect] Account switch: target=ACC-P1, current=Some(\"ACC-P1\"), "
                        "needs_new_ws=false\n"));
  EXPECT_THAT(accounts.err, HasSubstr("[auth] switch_account got 409 for account ACC-P1: "));
  EXPECT_THAT(accounts.err, HasSubstr("] [connect] SLS diagnostic log initialized\n"));
  EXPECT_THAT(accounts.err, HasSubstr("] [connect] Final cookie keys: [\"JSESSIONID\"]\n"));
  // The log beside the default configuration, the user's alone; so is the
  // program's folder (made 0755 by the test).
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(appdata / "corvane" / "sls_debug.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(appdata / "corvane").permissions() & fs::perms::all, fs::perms::owner_all);

  auto page = recorded("http", "/");
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page[0]["method"], "GET");
  EXPECT_EQ(page[0]["target"], "/");
  EXPECT_THAT(
      header_names(page[0]),
      ElementsAre("Host", "User-Agent", "Accept", "Accept-Language", "Accept-Encoding", "Sec-CH-UA",
                  "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode",
                  "Sec-Fetch-Site", "Sec-Fetch-User", "Upgrade-Insecure-Requests"));

  auto logins = recorded("http", "/api/auth/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_THAT(header_names(logins[0]),
              ElementsAre("Host", "User-Agent", "Content-Type", "Accept", "Accept-Language",
                          "Accept-Encoding", "X-Requested-With", "Sec-CH-UA", "Sec-CH-UA-Mobile",
                          "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode",
                          "Sec-Fetch-Site", "Origin", "Referer", "Cookie", "Content-Length"));
  EXPECT_EQ(logins[0]["body"], R"({"password":"s3cret","username":"alice"})");
  EXPECT_EQ(header_value(logins[0], "Referer"), base_url + "/");
  EXPECT_EQ(header_value(logins[0], "Origin"), base_url);
  const std::string page_cookie = header_value(logins[0], "Cookie");
  EXPECT_THAT(page_cookie, StartsWith("JSESSIONID="));

  auto switches = recorded("http", "/api/accounts/switch");
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0]["target"], "/api/accounts/switch?accountId=ACC-P1");
  EXPECT_THAT(
      header_names(switches[0]),
      ElementsAre("Host", "User-Agent", "Content-Type", "Accept", "Accept-Language",
                  "Accept-Encoding", "X-Requested-With", "X-CSRF-Token", "Sec-CH-UA",
                  "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode",
                  "Sec-Fetch-Site", "Origin", "Referer", "Cookie", "Content-Length"));
  EXPECT_FALSE(header_value(switches[0], "X-CSRF-Token").empty());
  // The login answer renewed the session cookie; the switch carries the new one.
  const std::string session_cookie = header_value(switches[0], "Cookie");
  EXPECT_THAT(session_cookie, StartsWith("JSESSIONID="));
  EXPECT_NE(session_cookie, page_cookie);

  auto handshakes = recorded("ws-handshake");
  ASSERT_EQ(handshakes.size(), 1u) << "no second push connection when the account stays";
  EXPECT_EQ(handshakes[0]["target"],
            "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
            "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
            "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
            "&sessionState=dx-new&guest-mode=false");
  EXPECT_THAT(header_names(handshakes[0]),
              ElementsAre("Host", "Cookie", "Origin", "Connection", "Upgrade",
                          "Sec-WebSocket-Version", "Sec-WebSocket-Key"));
  EXPECT_EQ(header_value(handshakes[0], "Host"), base_url.substr(7));
  EXPECT_EQ(header_value(handshakes[0], "Cookie"), session_cookie);
  EXPECT_EQ(header_value(handshakes[0], "Origin"), base_url);

  // The scenario routes ACC-P1's stocks to SMART but the user settings lack
  // the entry, so connect writes it over the socket.
  auto messages = recorded("ws-message");
  std::vector<std::string> texts;
  for (const auto& m : messages)
    texts.push_back(m["text"]);
  EXPECT_THAT(
      texts,
      ::testing::Contains(
          R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_ACC-P1 STOCK":"SMART"}},"type":"SAVE_USER_SETTINGS"})"));

  for (const char* command : {"positions", "orders", "status"}) {
    auto r = cli({command});
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    EXPECT_FALSE(r.out.empty()) << command;
  }
  EXPECT_THAT(cli({"positions"}).out, HasSubstr("AAPL"));
}

TEST_F(DxtradeTest, WorksOverTlsWithTheSimulatorsCa) {
  start_sim(/*tls=*/true);
  ASSERT_THAT(base_url, StartsWith("https://"));
  write_dx_config();
  auto r = cli({"accounts"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("ACC-P2"));
  EXPECT_EQ(recorded("ws-handshake").size(), 1u);

  options.env["SSL_CERT_FILE"] = std::nullopt;
  options.env["CURL_CA_BUNDLE"] = std::nullopt;
  auto untrusted = cli({"accounts"});
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_THAT(untrusted.err, HasSubstr("Connection failed: connection error: "));
}

TEST_F(DxtradeTest, AccountChangeOpensASecondConnectionAndKeepsOnlyTheDestinations) {
  // The second push connection drops before its locate lists arrive, so the
  // destinations of the first one are carried over, but not its requests:
  // those are the first account's. The settings write that follows finds the
  // socket gone and falls back to REST.
  scenario["faults"]["ws"] = {{"connections", {2}}, {"closeAfterFrames", 6}};
  scenario["accounts"][0]["locateOrders"] = two_locate_requests();
  start_sim();
  write_dx_config("[account]\nid = \"ACC-P2\"\n");
  auto r = cli({"locate", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "No short locate requests.\n");
  EXPECT_THAT(r.err, HasSubstr("[connect] Account switch: target=ACC-P2, current=Some(\"ACC-P1\"), "
                               "needs_new_ws=true\n"));
  EXPECT_THAT(r.err, HasSubstr("[connect] Saved 2 destinations and 2 locates before new WS\n"));
  EXPECT_THAT(r.err, HasSubstr("[connect] New WS handshake: 0 destinations, 0 requests\n"));
  EXPECT_THAT(r.err, HasSubstr("[connect] Final short locate: 2 destinations, 0 requests\n"));
  EXPECT_EQ(recorded("ws-handshake").size(), 2u);
  auto switches = recorded("http", "/api/accounts/switch");
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0]["target"], "/api/accounts/switch?accountId=ACC-P2");

  auto settings = recorded("http", "/api/users/settings");
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0]["method"], "PUT");
  EXPECT_EQ(settings[0]["body"], R"({"settings":{"DEFAULT_ORDER_ROUTE_ACC-P2 STOCK":"SMART"}})");
  EXPECT_THAT(header_names(settings[0]), ElementsAre("Host", "User-Agent", "Content-Type",
                                                     "X-CSRF-Token", "Cookie", "Content-Length"));
}

TEST_F(DxtradeTest, LiveAccountGuard) {
  start_sim();
  write_dx_config("[account]\nid = \"ACC-L1\"\n");
  auto live = cli({"status"});
  EXPECT_EQ(live.status, 1);
  EXPECT_THAT(live.err, HasSubstr("Connection failed: live account guard: account ACC-L1 is not a "
                                  "paper account (paperMoney=false). Set allow_live = true "
                                  "to trade on live accounts.\n"));
  EXPECT_EQ(live.out, "");

  // The first run moved the credentials into the store; the file needs none.
  write_config("[broker]\nbase_url = \"" + base_url +
               "\"\n[account]\nid = \"ACC-L1\"\nallow_live = true\n" + timings);
  EXPECT_EQ(cli({"status"}).status, 0);
}

// An account the platform does not call paper is treated as live.
TEST_F(DxtradeTest, GuardRefusesAnAccountNotKnownToBePaper) {
  struct Case {
    const char* name;
    std::optional<json> paper_money;  // nullopt: the key is absent
  };
  const Case cases[] = {{"absent", std::nullopt}, {"null", json(nullptr)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (json& account : scenario["accounts"]) {
      if (account["id"] == "ACC-P1") {
        account.erase("paperMoney");
        if (c.paper_money)
          account["paperMoney"] = *c.paper_money;
      }
    }
    start_sim();
    write_dx_config("[account]\nid = \"ACC-P1\"\n");
    auto r = cli({"status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("Connection failed: live account guard: account ACC-P1 is not "
                                 "known to be a paper account (paperMoney not given). Set "
                                 "allow_live = true to trade on live accounts.\n"));
    EXPECT_EQ(r.out, "");
    keyring_clear();
  }
}

// Only "already on that account" (409) counts as a switch among the error
// statuses. Otherwise the platform stays on its paper account while the
// client would send the configured one, live or unknown, with every request.
TEST_F(DxtradeTest, ConnectEndsWhenTheSwitchToTheConfiguredAccountFails) {
  struct Case {
    const char* account;
    std::optional<int> fault;  // the switch's answer; none: the simulator's own
    std::string error;         // after "switch to account {} refused: HTTP "
  };
  const Case cases[] = {
      {"ACC-NOPE", std::nullopt, "400 from {}/api/accounts/switch?accountId=ACC-NOPE: "},
      {"ACC-L1", 500, "500 from {}/api/accounts/switch?accountId=ACC-L1: busy\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    scenario["faults"]["http"] = json::array();
    if (c.fault) {
      scenario["faults"]["http"].push_back({{"path", "/api/accounts/switch"},
                                            {"status", *c.fault},
                                            {"body", "busy"},
                                            {"contentType", "text/plain"}});
    }
    start_sim();
    write_dx_config(fmt::format("[account]\nid = \"{}\"\n", c.account));
    auto r = cli({"locate", "request", "ABC", "100"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err,
                HasSubstr(fmt::format("Connection failed: HTTP error: switch to account {} "
                                      "refused: HTTP {}",
                                      c.account, fmt::format(fmt::runtime(c.error), base_url))));
    EXPECT_THAT(r.err, HasSubstr(fmt::format("[auth] switch_account got {} for account {}: ",
                                             c.fault.value_or(400), c.account)));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(recorded("http", "/api/accounts/switch").size(), 1u);
    EXPECT_TRUE(recorded("http", "/api/shortlocate").empty());
    EXPECT_TRUE(recorded("http", "/api/orders").empty());
    keyring_clear();
  }
}

TEST_F(DxtradeTest, GuardRefusesWhenNoAccountIsKnown) {
  scenario["push"]["frames"] = json::array({"POSITIONS", "ORDERS"});
  start_sim();
  write_dx_config();
  auto r = cli({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Connection failed: live account guard: account unknown is not "
                               "known to be a paper account (paperMoney not given)."));
}

TEST_F(DxtradeTest, LoginFailures) {
  struct Case {
    const char* name;
    json faults;
    std::string expected;  // after "Connection failed: "
  };
  const Case cases[] = {
      {"401",
       {{"http",
         json::array({{{"path", "/api/auth/login"}, {"status", 401}, {"body", "denied"}}})}},
       "HTTP error: HTTP 401 from {base}/api/auth/login: denied\n"},
      {"rejected",
       {{"login", {{"body", {{"loginInfoTO", {{"successful", false}}}, {"message", "bad"}}}}}},
       "login failed: the platform refused the user name or password for 'alice'. Put the "
       "right username and password in [broker] of {config}; the next start moves them into "
       "the credential store.\n"},
      {"not json",
       {{"http", json::array({{{"path", "/api/auth/login"},
                               {"status", 200},
                               {"body", "<html>down</html>"},
                               {"contentType", "text/html"}}})}},
       "IO error: Failed to read JSON: "},
  };
  for (const auto& c : cases) {
    scenario["faults"] = c.faults;
    start_sim();
    write_dx_config();
    auto r = cli({"status"});
    std::string expected = c.expected;
    if (auto at = expected.find("{base}"); at != std::string::npos)
      expected.replace(at, 6, base_url);
    if (auto at = expected.find("{config}"); at != std::string::npos)
      expected.replace(at, 8, config_file.string());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_THAT(r.err, HasSubstr("Connection failed: " + expected)) << c.name;
    EXPECT_TRUE(recorded("ws-handshake").empty()) << c.name;
    sim.reset();
  }
}

// The refusal tells the trader what to do, and doing it works: new
// credentials in the file replace the stored ones on the next start.
TEST_F(DxtradeTest, RefusedLoginSaysHowToGiveNewCredentialsAndThatAdviceWorks) {
  start_sim();
  const std::string right_password = scenario["login"]["password"].get<std::string>();
  scenario["login"]["password"] = "not-" + right_password;
  write_dx_config();
  scenario["login"]["password"] = right_password;
  auto refused = cli({"status"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(
      refused.err,
      HasSubstr("Connection failed: login failed: the platform refused the user name or "
                "password for 'alice' (Invalid username or password). Put the right "
                "username and password in [broker] of " +
                config_file.string() + "; the next start moves them into the credential store.\n"));
  EXPECT_THAT(refused.err, Not(HasSubstr("loginInfoTO"))) << "the raw answer is for debugging";
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(keyring_lookup("password"), "not-" + right_password);

  options.env["CORVANE_DEBUG"] = "1";
  auto debugged = cli({"status"});
  EXPECT_EQ(debugged.status, 1);
  EXPECT_THAT(debugged.err, HasSubstr("[auth] login answer: {\"loginInfoTO\":"));
  options.env["CORVANE_DEBUG"] = std::nullopt;

  write_dx_config();
  auto fixed = cli({"status"});
  EXPECT_EQ(fixed.status, 0) << fixed.err;
  EXPECT_EQ(keyring_lookup("password"), right_password);
  EXPECT_THAT(read_file(config_file), Not(HasSubstr("password")));
}

TEST_F(DxtradeTest, ConnectionRefusedAndTheClearTextWarning) {
  // 0.0.0.0 reaches this machine on Linux but is not a loopback address, so
  // it stands in for a remote host that refuses at once.
  const struct {
    const char* url;
    bool warned;
  } cases[] = {{"http://127.0.0.1:1", false}, {"http://0.0.0.0:1", true}};
  for (const auto& c : cases) {
    base_url = c.url;
    write_dx_config();
    auto r = cli({"status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("Connection failed: connection error: "));
    EXPECT_THAT(r.err, HasSubstr("Connection refused"));
    const std::string warning = fmt::format(
        "Warning: {} is plain http to another machine: the password, session cookies and "
        "orders cross the network unencrypted\n",
        c.url);
    EXPECT_EQ(r.err.find(warning) != std::string::npos, c.warned) << r.err;
  }
}

TEST_F(DxtradeTest, ServerClosingDuringSynchronisationEndsItWithoutHanging) {
  scenario["faults"]["ws"] = {{"closeAfterFrames", 2}};
  start_sim();
  write_dx_config("[account]\nallow_live = true\n");
  auto r = cli({"accounts"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(DxtradeTest, MessagesHoldingPipesAndGluedPartsAreAllDelivered) {
  // ACCOUNTS and the metrics come glued together in one frame; the settings
  // message holds "|" inside a value. Were either lost, connect would fail
  // the guard or write the stock route.
  scenario["push"]["frames"] = json::array(
      {json{{"parts", json::array({{{"type", "ACCOUNTS"}}, {{"type", "ACCOUNT_METRICS"}}})},
            {"glued", true}},
       json{{"parts",
             json::array(
                 {{{"json",
                    {{"type", "USER_SETTINGS"},
                     {"accountId", "ACC-P1"},
                     {"body", {{"settings", {{"DEFAULT_ORDER_ROUTE_ACC-P1 STOCK", "A|B"}}}}}}}}})}},
       "POSITIONS"});
  start_sim();
  write_dx_config();
  auto r = cli({"status"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& m : recorded("ws-message")) {
    EXPECT_THAT(m["text"].get<std::string>(), Not(HasSubstr("SAVE_USER_SETTINGS")));
  }
}

// With `-c` the log goes beside the file given; the folder, the user's
// choice, keeps its permissions.
TEST_F(DxtradeTest, NoSecretInOutputOrDiagnosticLog) {
  namespace fs = std::filesystem;
  start_sim();
  write_dx_config();
  const fs::path desk = home.path() / "desk";
  fs::create_directory(desk);
  fs::permissions(desk, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::rename(config_file, desk / "corvane.toml");
  options.env["CORVANE_DEBUG"] = "1";
  auto r = cli({"-c", (desk / "corvane.toml").string(), "accounts"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto switches = recorded("http", "/api/accounts/switch");
  ASSERT_EQ(switches.size(), 1u);
  const std::string csrf = header_value(switches[0], "X-CSRF-Token");
  const std::string cookie = header_value(switches[0], "Cookie");
  const std::string session = cookie.substr(cookie.find('=') + 1);
  ASSERT_FALSE(csrf.empty());
  ASSERT_FALSE(session.empty());
  EXPECT_FALSE(fs::exists(appdata / "corvane" / "sls_debug.log"));
  EXPECT_EQ(fs::status(desk / "sls_debug.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(desk).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const std::string log = read_file(desk / "sls_debug.log");
  EXPECT_THAT(log, HasSubstr("[connect] SLS diagnostic log initialized"));
  for (const std::string& secret : {std::string("s3cret"), csrf, session}) {
    EXPECT_THAT(r.err, Not(HasSubstr(secret)));
    EXPECT_THAT(r.out, Not(HasSubstr(secret)));
    EXPECT_THAT(log, Not(HasSubstr(secret)));
  }
}

// Without a [timings] table the connect keeps the platform's waits: the 3 s
// tail after the accounts, then the 2 s settle and the 2 s drain after the
// switch (the other tests run with short ones).
TEST_F(DxtradeTest, WithoutTimingsTheConnectWaitsAsInProduction) {
  start_sim();
  timings.clear();
  write_dx_config();
  const auto started = std::chrono::steady_clock::now();
  auto r = cli({"accounts"});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GE(took, std::chrono::seconds(7));
  EXPECT_THAT(r.out, HasSubstr("ACC-P1"));
}

}  // namespace
}  // namespace corvane::test
