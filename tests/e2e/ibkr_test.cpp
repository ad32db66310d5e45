// The real corvane-cli with `-b ibkr` against corvane-sim's TWS gateway.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/dxtrade/http_client.h"
#include "core/ibkr/tws/client.h"
#include "core/ibkr/tws/encoder.h"
#include "core/ibkr/tws/wire.h"
#include "tests/e2e/ibkr_fixture.h"

namespace corvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST_F(IbkrCliTest, DefaultAddressAndClientIdWithTheRefusedHint) {
  write_config("[broker]\nbase_url = \"http://127.0.0.1:1/\"\n");
  auto r = ibkr("status");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("[ibkr] connecting to 127.0.0.1:4002 with client_id=2001\n"));
  // Nothing listens on the API port here.
  EXPECT_THAT(r.err, HasSubstr("Connection failed: connection error: Failed to connect to "
                               "TWS/Gateway at 127.0.0.1:4002 (client_id=2001): Connection "
                               "refused \u2014 is TWS/Gateway running and accepting API "
                               "connections?\n"));
}

// TWS says why it closes (error 326): the next id is tried, with a notice.
// A bare close says nothing of the id, so nothing is retried.
TEST_F(IbkrCliTest, ClientIdInUseTriesTheNextOne) {
  struct Case {
    bool notice;
    int status;
    std::vector<std::string> err_has;
    std::string err_lacks;
  };
  const Case cases[] = {
      {true,
       0,
       {"Connecting to {tws} (Ibkr)...\n[ibkr] connecting to {tws} with client_id=2001\n"
        "[ibkr] client id 2001 is in use; trying 2002...\n"
        "[ibkr] connected successfully (server_version=176)\n"},
       "Connection failed"},
      {false,
       1,
       {"Connection failed: connection error: Failed to connect to TWS/Gateway at {tws} "
        "(client_id=2001): ",
        " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
        "failed). Check that TWS is running and API connections are enabled.\n"},
       "is in use; trying"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notice ? "error 326, then a close" : "a bare close");
    scenario["ibkr"]["duplicate_client_id_notice"] = c.notice;
    start_sim();
    write_ibkr_config();
    auto holder = tws::TwsClient::connect(tws_address, 2001);
    ASSERT_TRUE(holder) << holder.error().message();
    auto r = ibkr("accounts");
    EXPECT_EQ(r.status, c.status) << r.err;
    for (std::string part : c.err_has) {
      for (auto at = part.find("{tws}"); at != std::string::npos; at = part.find("{tws}"))
        part.replace(at, 5, tws_address);
      EXPECT_THAT(r.err, HasSubstr(part));
    }
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr(c.err_lacks)));
    EXPECT_EQ(r.out.empty(), c.status != 0);
    sim.reset();
  }
}

TEST_F(IbkrCliTest, EveryClientIdTriedInUseIsAClearFailure) {
  start_sim();
  write_ibkr_config("client_id = 40\n");
  std::vector<std::shared_ptr<tws::TwsClient>> holders;
  for (int id = 40; id < 45; ++id) {
    auto holder = tws::TwsClient::connect(tws_address, id);
    ASSERT_TRUE(holder) << holder.error().message();
    holders.push_back(*holder);
  }
  auto r = ibkr("status");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("[ibkr] client id 40 is in use; trying 41...\n"
                               "[ibkr] client id 41 is in use; trying 42...\n"
                               "[ibkr] client id 42 is in use; trying 43...\n"
                               "[ibkr] client id 43 is in use; trying 44...\n"
                               "Connection failed: connection error: Failed to connect to "
                               "TWS/Gateway at " +
                               tws_address +
                               ": client ids 40, 41, 42, 43, 44 are all in use (TWS error 326). "
                               "Close the API sessions holding them, or set another client_id "
                               "in [broker] (or --client-id N).\n"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("trying 45")));
  // The next id was free: five tries and no more.
  EXPECT_TRUE(tws::TwsClient::connect(tws_address, 45));
}

// Two runs at once, as two terminals give: the gateway holds the first
// session's start until it has refused the second its id, so the two meet
// on that id every time.
TEST_F(IbkrCliTest, TwoRunsAtOnceBothSucceedOnDifferentIds) {
  scenario["ibkr"]["hold_start_api"] = {{"client_id", 2001}, {"max_ms", 5000}};
  start_sim();
  write_ibkr_config();
  auto first = std::async(std::launch::async, [&] { return ibkr("accounts"); });
  auto second = std::async(std::launch::async, [&] { return ibkr("accounts"); });
  const ProcessResult runs[] = {first.get(), second.get()};
  int moved_on = 0;
  for (const auto& r : runs) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "=== Accounts ===\n"
              "  DU1234567 (DU1234567) - Paper  *\n"
              "  U7654321 (U7654321) - Live \n");
    if (r.err.find("[ibkr] client id 2001 is in use; trying 2002...\n") != std::string::npos)
      ++moved_on;
  }
  EXPECT_EQ(moved_on, 1) << runs[0].err << runs[1].err;
}

TEST_F(IbkrCliTest, AccountViews) {
  start_sim();
  write_ibkr_config();
  struct Case {
    std::string command;
    std::string out;
  };
  const Case cases[] = {
      {"status",
       "=== Account Status ===\n"
       "Account:  DU1234567 (DU1234567)\n"
       "Type:     Paper\n"
       "Currency: USD\n"
       "\n--- Metrics ---\n"
       "Cash Balance:        51300.00\n"
       "Available Funds:     80000.50\n"
       "\n"
       "Positions: 2\n"
       // The gateway's open orders of the other account are not this account's.
       "Orders:    1\n"},
      // The zero-size row is left out; the short one keeps its sign.
      {"positions",
       "Symbol          Qty         Cost   Cost Basis\n"
       "----------------------------------------------\n"
       "AAPL          100.0     15025.00       150.25\n"
       "TSLA          -50.0       500.00        10.00\n"},
      // The order's own quantity and limit price (it has no legs); the
      // other account's order is left out.
      {"orders",
       "Symbol       Side     Type      Qty      Price     Status\n"
       "---------------------------------------------------------\n"
       "AAPL          BUY    LIMIT    100.0     150.25    WORKING\n"},
      {"accounts",
       "=== Accounts ===\n"
       "  DU1234567 (DU1234567) - Paper  *\n"
       "  U7654321 (U7654321) - Live \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = ibkr(c.command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_THAT(r.err, HasSubstr("[ibkr] connected successfully (server_version=176)\n"));
  }
}

TEST_F(IbkrCliTest, AccountSelection) {
  scenario["ibkr"]["managed_accounts"].push_back("DU5555555");
  start_sim();
  struct Case {
    std::string account_table;
    int status;
    std::string out_has;
    std::string err_has;
  };
  const Case cases[] = {
      // A live account is refused unless allowed.
      {"[account]\nid = \"U7654321\"\n", 1, "", "Connection failed: live account guard"},
      {"[account]\nid = \"U7654321\"\nallow_live = true\n", 0, "Account:  U7654321 (U7654321)\n",
       "[ibkr] connected successfully"},
      // A mistyped account: the first one is used, and said so.
      {"[account]\nid = \"DU0000000\"\n", 0, "Account:  DU1234567 (DU1234567)\n",
       "[ibkr] warning: configured account DU0000000 is not among the managed accounts; using "
       "DU1234567\n"},
      // Summary rows of other accounts only: no metrics at all.
      {"[account]\nid = \"DU5555555\"\n", 0, "Account:  DU5555555 (DU5555555)\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account_table);
    write_ibkr_config(c.account_table);
    auto r = ibkr("status");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.out_has));
    EXPECT_THAT(r.err, HasSubstr(c.err_has));
    if (c.account_table.find("DU5555555") != std::string::npos) {
      EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Metrics")));
    }
  }
}

// Standard output here is a pipe: the text view still replaces the
// gateway's control characters, and JSON escapes them.
TEST_F(IbkrCliTest, ControlCharactersFromTheGatewayNeverReachAPipeRaw) {
  scenario["ibkr"]["positions"][2]["symbol"] =
      "TSLA\x1B]0;owned\x07\xC2\x9B"
      "2J";
  start_sim();
  write_ibkr_config();
  auto text = ibkr("positions");
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("\nTSLA\xEF\xBF\xBD]0;owned\xEF\xBF\xBD\xEF\xBF\xBD"
                                  "2J"));
  auto json = cli({"-b", "ibkr", "--json", "positions"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_THAT(json.out, HasSubstr(R"("symbol": "TSLA\u001b]0;owned\u0007\u009b2J")"));
  for (const std::string& out : {text.out, json.out}) {
    for (const char* control : {"\x1B", "\x07", "\xC2\x9B"})
      EXPECT_THAT(out, ::testing::Not(HasSubstr(control)));
  }
}

// What DXtrade alone offers (borrow status, locates, order history) answers
// on the gateway the way a trader can read: nothing found, or "not supported"
// at once, before any stream is started or waited on.
TEST_F(IbkrCliTest, LookupLocatesAndHistory) {
  start_sim();
  write_ibkr_config();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err_has;
  };
  const Case cases[] = {
      {{"lookup", "AAPL", "zzz"},
       0,
       "=== AAPL ===\n"
       "Description: APPLE INC\n"
       "Type:        STOCK\n"
       "Exchange:    NASDAQ\n"
       "Borrow:      ETB (Easy to Borrow), 2500000 shares available to short\n"
       "Price Incr:  0.01\n"
       "\n",
       "No results for 'ZZZ'\n"},
      {{"locate", "request", "GME", "100", "-d", "LOC-A"},
       1,
       "",
       "Cannot run locate request: unsupported: short locate is not supported by the "
       "Interactive Brokers back end\n"},
      {{"locate", "destinations"},
       1,
       "",
       "Cannot run locate destinations: unsupported: short locate is not supported by the "
       "Interactive Brokers back end\n"},
      // Under --json the refusal is a document too.
      {{"--json", "locate", "list"},
       1,
       "{\"schema_version\":1,\"error\":{\"kind\":\"unsupported\",\"message\":\"Cannot run "
       "locate list: unsupported: short locate is not supported by the Interactive Brokers back "
       "end\"}}\n",
       "Cannot run locate list: unsupported: short locate is not supported by the "
       "Interactive Brokers back end\n"},
      {{"locate", "accept", "SLR-1"},
       1,
       "",
       "Cannot run locate accept: unsupported: short locate is not supported by the "
       "Interactive Brokers back end\n"},
      // The probe watches the platform's pushes for 10 s; TWS answers in one piece.
      {{"probe-history"},
       1,
       "",
       "Cannot run probe-history: unsupported: the order-history probe is not supported by the "
       "Interactive Brokers back end\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args{"-b", "ibkr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto started = std::chrono::steady_clock::now();
    auto r = cli(args);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_THAT(r.err, HasSubstr(c.err_has));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Waiting")));
  }
}

// The borrow status comes from the shortable ticks, read for each symbol and
// cancelled after; a symbol without them keeps "--".
TEST_F(IbkrCliTest, LookupBorrowFromTheShortableTicks) {
  auto& ibkr = scenario["ibkr"];
  // QUIET streams prices but never the shortable ticks; NONE has no data.
  ibkr["market_data"]["QUIET"] = {{"last", 1.5}};
  for (const char* symbol : {"GME", "HALT", "QUIET", "NONE"}) {
    auto contract = ibkr["contracts"][0];
    contract["symbol"] = symbol;
    contract["longName"] = std::string(symbol) + " INC";
    ibkr["contracts"].push_back(contract);
    auto listing = ibkr["symbols"][0];
    listing["symbol"] = symbol;
    listing["description"] = std::string(symbol) + " INC";
    ibkr["symbols"].push_back(listing);
  }
  start_sim();
  write_ibkr_config();
  struct Case {
    std::string symbol;
    std::string borrow_line;
    nlohmann::json borrow;
    nlohmann::json shares;  // null: no member
  };
  const Case cases[] = {
      {"AAPL", "ETB (Easy to Borrow), 2500000 shares available to short", "ETB", 2500000},
      {"GME", "HTB (Hard to Borrow), 1200 shares available to short", "HTB", 1200},
      {"HALT", "Not shortable, 0 shares available to short", "NOT_SHORTABLE", 0},
      {"QUIET", "--", nullptr, nullptr},
      {"NONE", "--", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    const auto started = std::chrono::steady_clock::now();
    // A symbol without the ticks waits no longer than the command's timeout.
    auto table = cli({"-b", "ibkr", "--timeout", "0.5", "lookup", c.symbol});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_THAT(table.out, HasSubstr("\nBorrow:      " + c.borrow_line + "\n"));
    auto json = cli({"-b", "ibkr", "--timeout", "0.5", "--json", "lookup", c.symbol});
    ASSERT_EQ(json.status, 0) << json.err;
    auto entry = nlohmann::json::parse(json.out).at("lookups").at(0);
    EXPECT_EQ(entry.at("borrow"), c.borrow);
    if (c.shares.is_null()) {
      EXPECT_FALSE(entry.contains("shortableShares"));
    } else {
      EXPECT_EQ(entry.at("shortableShares"), c.shares);
    }
  }
}

// quote and watch read the gateway's market data through the same events as
// on DXtrade; without a subscription TWS sends delayed data, and it says so.
TEST_F(IbkrCliTest, QuotesAndStreamsFromTheGateway) {
  for (const bool subscribed : {true, false}) {
    SCOPED_TRACE(subscribed ? "subscribed" : "delayed");
    scenario["ibkr"]["market_data_subscribed"] = subscribed;
    start_sim();
    write_ibkr_config();
    auto table = cli({"-b", "ibkr", "quote", "AAPL"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_THAT(table.out,
                HasSubstr("\nAAPL           150.24       300       150.26       200       150.25"
                          "      1234567  "));
    EXPECT_EQ(table.out.ends_with(" delayed\n"), !subscribed) << table.out;

    auto doc = cli({"-b", "ibkr", "--json", "quote", "AAPL"});
    ASSERT_EQ(doc.status, 0) << doc.err;
    const auto quote = nlohmann::json::parse(doc.out).at("quotes").at(0);
    EXPECT_EQ(quote.at("bid"), 150.24);
    EXPECT_EQ(quote.at("ask_size"), 200);
    EXPECT_EQ(quote.at("volume"), 1234567);
    EXPECT_EQ(quote.contains("delayed"), !subscribed);

    struct Stream {
      std::vector<std::string> args;
      std::string type;
      std::function<void(const nlohmann::json&)> check;
    };
    const Stream streams[] = {
        {{"quotes", "AAPL"}, "quote", [](const auto& l) { EXPECT_EQ(l.at("bid"), 150.24); }},
        {{"depth", "AAPL"},
         "depth",
         [](const auto& l) { EXPECT_EQ(l.at("bids").at(0).at("price"), 150.24); }},
        {{"trades", "AAPL"},
         "trade",
         [](const auto& l) {
           EXPECT_EQ(l.at("price"), 150.25);
           EXPECT_EQ(l.at("exchange"), "NASDAQ");
         }},
    };
    for (const auto& stream : streams) {
      SCOPED_TRACE(stream.type);
      std::vector<std::string> argv{"-b", "ibkr", "--json", "watch"};
      argv.insert(argv.end(), stream.args.begin(), stream.args.end());
      argv.insert(argv.end(), {"--count", "1", "--for", "10"});
      auto r = cli(argv);
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
      const auto line = nlohmann::json::parse(r.out);
      EXPECT_EQ(line.at("type"), stream.type);
      EXPECT_EQ(line.at("broker"), "ibkr");
      EXPECT_EQ(line.at("symbol"), "AAPL");
      stream.check(line);
    }
    sim.reset();
  }
}

// The gateway answers a market-data request once, then stays silent: a
// stall subscribes again, and a connection TWS drops is made anew; either
// way the lines go on from the new answer.
TEST_F(IbkrCliTest, WatchSubscribesAgainAfterAStallAndALostConnection) {
  start_sim();
  write_ibkr_config("\n[timings]\nreconnect_wait_ms = 50\n");
  auto first = cli({"-b", "ibkr", "watch", "quotes", "AAPL", "--for", "0.5"});
  ASSERT_EQ(first.status, 0) << first.err;
  const auto once = lines(first.out).size();
  ASSERT_GT(once, 0u);
  const std::string more = std::to_string(once + 1);

  auto stalled = cli({"-b", "ibkr", "--json", "watch", "quotes", "AAPL", "--count", more,
                      "--stall", "0.4"});
  ASSERT_EQ(stalled.status, 0) << stalled.err;
  EXPECT_THAT(stalled.err, HasSubstr("[stall] nothing received for 400ms; subscribing again\n"));
  const auto docs = ndjson(stalled.out);
  for (const auto& doc : docs) {
    ASSERT_TRUE(doc.is_object()) << doc;
    EXPECT_EQ(doc["symbol"], "AAPL");
  }
  EXPECT_EQ(docs.size(), once + 1);

  // The first connection of this simulator is the one above; the next one
  // is dropped 100 ms after its market data.
  sim.reset();
  scenario["ibkr"]["drop"] = {{"on_request", "market_data"}, {"connections", {1}},
                              {"delay_ms", 100}};
  start_sim();
  write_ibkr_config("\n[timings]\nreconnect_wait_ms = 50\n");
  auto dropped = cli({"-b", "ibkr", "watch", "quotes", "AAPL", "--count", more});
  ASSERT_EQ(dropped.status, 0) << dropped.err;
  EXPECT_EQ(lines(dropped.out).size(), once + 1);
  EXPECT_THAT(dropped.err, HasSubstr("[gap] connection lost; reconnecting (5 tries)\n"));
  EXPECT_THAT(dropped.err, HasSubstr("[gap] reconnected after "));
}

// The gateway's fastest feed reaches the lines whole, each a quote.
TEST_F(IbkrCliTest, WatchKeepsEveryTickOfTheFeed) {
  scenario["ibkr"]["feed"] = {{"symbols", {"AAPL"}}, {"rate", 0}};
  start_sim();
  write_ibkr_config();
  auto run = cli({"-b", "ibkr", "--json", "watch", "quotes", "AAPL", "--count", "20000"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto docs = ndjson(run.out);
  for (const auto& doc : docs) {
    ASSERT_TRUE(doc.is_object()) << doc;
    ASSERT_EQ(doc["type"], "quote");
    ASSERT_EQ(doc["symbol"], "AAPL");
  }
  EXPECT_EQ(docs.size(), 20000u);
}

// The simulator's P&L message at version 176 always carries all three
// figures, the unset value for one the scenario does not give: an
// independent client reads exactly five fields and fails on fewer.
TEST_F(IbkrCliTest, PnlMessagesCarryAllThreeFigures) {
  start_sim();
  auto colon = tws_address.rfind(':');
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(tws_address.substr(colon + 1))));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string request =
      tws::encode_hello() + tws::encode_start_api(4242) + tws::encode_req_pnl(7, "DU1234567", "");
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  tws::FrameBuffer frames;
  std::vector<std::vector<std::string>> pnl;
  bool hello = true;
  char chunk[4096];
  while (pnl.size() < 2) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    ASSERT_GT(n, 0) << "the gateway sent no P&L";
    frames.append(std::string_view(chunk, static_cast<std::size_t>(n)));
    while (auto payload = frames.next()) {
      if (std::exchange(hello, false)) {
        continue;  // the version reply
      }
      auto fields = tws::split_fields(*payload);
      if (!fields.empty() && fields[0] == "94") {
        pnl.emplace_back(fields.begin(), fields.end());
      }
    }
  }
  ::close(fd);
  EXPECT_EQ(pnl[0], (std::vector<std::string>{"94", "7", "-125.5", "310.25", "0.0"}));
  EXPECT_EQ(pnl[1], (std::vector<std::string>{"94", "7", "-100.0", "1.7976931348623157E308",
                                              "1.7976931348623157E308"}));
}

// The executable opens its DXtrade module only when a command needs it: a copy
// without the module still starts, serves Interactive Brokers and loses no
// credentials, while a DXtrade command says what is missing.
TEST_F(IbkrCliTest, WithoutTheDxtradeModule) {
  start_sim();
  const auto lone = home.path() / "bin" / "corvane-cli";
  std::filesystem::create_directories(lone.parent_path());
  std::filesystem::copy_file(CORVANE_CLI_BINARY, lone);
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), lone.string());
    return run_process(args, options);
  };

  auto version = run({"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_THAT(version.out, ::testing::StartsWith("corvane-cli "));

  const std::string credentials = "username = \"trader\"\npassword = \"s3cret\"\n";
  write_ibkr_config(credentials);
  auto ibkr_status = run({"-b", "ibkr", "status"});
  EXPECT_EQ(ibkr_status.status, 0) << ibkr_status.err;
  EXPECT_THAT(ibkr_status.out, HasSubstr("Account:  DU1234567 (DU1234567)\n"));
  EXPECT_THAT(ibkr_status.err,
              HasSubstr("were not moved to the credential store and stay in the file: "));
  EXPECT_THAT(read_file(config_file), HasSubstr(credentials));

  auto dxtrade_status = run({"status"});
  EXPECT_EQ(dxtrade_status.status, 1);
  EXPECT_THAT(dxtrade_status.err, HasSubstr("The DXtrade back end could not be loaded: "));
  EXPECT_THAT(dxtrade_status.err, HasSubstr("corvane-dxtrade.so"));
}

// A snapshot read that TWS refuses fails the command with TWS's message; it
// is never shown as an empty account.
// 2024-01-25 in New York: TWS holds three orders of the account for it (one
// only as a fill of a still working order) and one of another account. Each
// run asks TWS once for each list and prints at once what it answered; the
// range is long gone, so each run also says what TWS no longer keeps.
TEST_F(IbkrCliTest, OrderHistoryInEveryForm) {
  start_sim();
  write_ibkr_config();
  const std::string notice =
      "TWS keeps fills for 24 hours (longer while its Trade Log is open) and completed orders "
      "for the current day only: orders before ";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err_ends;
  };
  const Case cases[] = {
      {{"--from", "2024-01-25", "--to", "2024-01-25"},
       read_data("order_history/ibkr.2024-01-25.table.txt"),
       "3 orders found.\n"},
      {{"--from", "2024-01-25", "--to", "2024-01-25", "-o", "csv"},
       read_data("order_history/ibkr.2024-01-25.csv"),
       "3 orders found.\n"},
      {{"--from", "2024-01-25", "--to", "2024-01-25", "-o", "json"},
       read_data("order_history/ibkr.2024-01-25.json"),
       "3 orders found.\n"},
      {{"--from", "2024-01-26", "--to", "2024-01-26"},
       "",
       "No orders found for the specified date range.\n"},
      {{"--from", "2024-01-26", "--to", "2024-01-26", "-o", "csv"},
       "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n",
       "No orders found for the specified date range.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args{"-b", "ibkr", "order-history"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_THAT(r.err, HasSubstr(notice));
    // Right before the count; the stream threads' own exit lines may follow.
    EXPECT_THAT(r.err, HasSubstr(" may be missing.\n" + c.err_ends));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Left out")));
  }
  const auto runs = std::size(cases);
  EXPECT_EQ(tws_requests("99"), std::vector<std::vector<std::string>>(runs, {"99", "0"}));
  const auto fills = tws_requests("7");
  ASSERT_EQ(fills.size(), runs);
  // The account in use, from the range's start on TWS's clock (EST here).
  EXPECT_THAT(fills[0], ElementsAre("7", "3", ::testing::_, "0", "DU1234567", "20240125 00:00:00",
                                    "", "", "", ""));
}

// Today's orders are what TWS keeps: no notice. The account chosen with -a
// is the one whose orders are asked for.
TEST_F(IbkrCliTest, OrderHistoryOfToday) {
  auto& ibkr = scenario["ibkr"];
  ibkr["managed_accounts"] = {"DU1234567", "DU7654321"};
  ibkr["completed_orders"][0]["completedTime"] = "now";
  ibkr["completed_orders"][2]["completedTime"] = "now";
  ibkr["completed_orders"][2]["account"] = "DU7654321";
  ibkr["executions"][0]["time"] = "now";
  start_sim();
  write_ibkr_config();
  struct Case {
    std::vector<std::string> args;
    std::string symbol;
    std::string account;
  };
  const Case cases[] = {
      {{"order-history", "-o", "json"}, "AAPL", "DU1234567"},
      {{"order-history", "-o", "json", "-a", "DU7654321"}, "MSFT", "DU7654321"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    std::vector<std::string> args{"-b", "ibkr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("1 orders found.\n"));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("TWS keeps")));
    auto orders = nlohmann::json::parse(r.out);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0]["instrument"], c.symbol);
    EXPECT_EQ(orders[0]["account"], c.account);
  }
  EXPECT_EQ(tws_requests("7").back().at(4), "DU7654321");
}

TEST_F(IbkrCliTest, OrderHistoryRefusedByTwsIsAFailure) {
  scenario["ibkr"]["errors"] = nlohmann::json::array(
      {{{"request", "executions"}, {"code", 321}, {"message", "Error validating request"}}});
  start_sim();
  write_ibkr_config();
  auto r = cli({"-b", "ibkr", "order-history"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Request failed: config error: Failed to fetch executions: TWS "
                               "error 321: Error validating request\n"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("No orders found")));
}

TEST_F(IbkrCliTest, FailedReadsAreErrors) {
  struct Case {
    std::string request;
    std::string command;
    std::string err_has;
  };
  const Case cases[] = {
      {"positions", "positions",
       "Connection failed: config error: Failed to fetch positions: TWS error 321: Error "
       "validating request.-'bW' : cause - The API interface is currently in Read-Only mode.\n"},
      {"all_open_orders", "orders",
       "Connection failed: config error: Failed to fetch open orders: TWS error 321: Error "
       "validating request.-'bW' : cause - The API interface is currently in Read-Only mode.\n"},
      {"account_summary", "status",
       "Connection failed: config error: Failed to fetch account summary: TWS error 321: Error "
       "validating request.-'bW' : cause - The API interface is currently in Read-Only mode.\n"},
  };
  const nlohmann::json base = scenario;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    scenario = base;
    scenario["ibkr"]["errors"] = nlohmann::json::array(
        {{{"request", c.request},
          {"code", 321},
          {"message",
           "Error validating request.-'bW' : cause - The API interface is currently in "
           "Read-Only mode."}}});
    start_sim();
    write_ibkr_config();
    auto r = ibkr(c.command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(c.err_has));
    sim.reset();
  }
}

}  // namespace
}  // namespace corvane::test
