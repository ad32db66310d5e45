// order-history and probe-history end to end: the real binary asks
// corvane-sim for a range of US Eastern dates and prints what the platform
// pushes back, checked against golden files written by hand.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/dxtrade_fixture.h"

namespace corvane::test {
namespace {

using nlohmann::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The from and to of a recorded history request.
std::pair<std::int64_t, std::int64_t> range_of(const json& entry) {
  const std::string target = entry["target"];
  const auto from = target.find("from=") + 5;
  const auto to = target.find("&to=");
  return {std::stoll(target.substr(from, to - from)), std::stoll(target.substr(to + 4))};
}

class OrderHistoryTest : public DxtradeTest {
 protected:
  OrderHistoryTest() {
    // Orders on each side of the start of daylight saving (2025-03-09).
    scenario["accounts"][0]["orderHistory"] =
        json::parse(read_data("order_history/scenario_orders.json"));
  }
};

// 2025-03-08 is a standard-time day (midnight is 05:00 UTC); the platform
// pushes its three orders. During the wait come one of them once more, an
// order of the next day and one of another account: each order is printed
// once, and only those of the range and the account in use.
TEST_F(OrderHistoryTest, StandardTimeDayInEveryForm) {
  const json orders = json::parse(read_data("order_history/scenario_orders.json"));
  json other_account = orders[0];
  other_account["orderId"] = 9201;
  other_account["account"] = "ACC-P2";
  const json extra[] = {
      {{"type", "ORDERS"}, {"accountId", "ACC-P1"}, {"body", json::array({orders[0], orders[3]})}},
      {{"type", "ORDERS"}, {"accountId", "ACC-P2"}, {"body", json::array({other_account})}},
  };
  json parts = json::array();
  for (const auto& message : extra) {
    parts.push_back({{"json", message}});
  }
  scenario["faults"]["ws"]["injectOnRequest"] = json::array(
      {{{"path", "/api/orders/historyToOrders"}, {"frames", json::array({{{"parts", parts}}})}}});
  start_sim();
  write_dx_config();

  const std::string table = read_data("order_history/2025-03-08.table.txt");
  struct Case {
    std::string output;
    std::string expected;
  };
  const Case cases[] = {
      {"table", table},
      {"csv", read_data("order_history/2025-03-08.csv")},
      {"Csv", read_data("order_history/2025-03-08.csv")},  // any letter case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    auto r = cli({"order-history", "--from", "2025-03-08", "--to", "2025-03-08", "-o", c.output});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Requesting order history: 2025-03-08 05:00:00 UTC to "
                                 "2025-03-09 04:59:59.999 UTC (ET)\n"));
    EXPECT_THAT(r.err, EndsWith("Left out 2 orders: 1 of another account, 1 outside the range, "
                                "0 without a usable time.\n"
                                "3 orders found.\n"));
    EXPECT_EQ(r.out, c.expected);
  }
  for (const auto& e : recorded("http", "/api/orders/historyToOrders")) {
    EXPECT_EQ(e["target"], "/api/orders/historyToOrders?from=1741410000000&to=1741496399999");
    EXPECT_EQ(e["method"], "POST");
    EXPECT_EQ(e["body"], "");
  }
}

TEST_F(OrderHistoryTest, DaylightTimeDayFailuresAndDefaults) {
  scenario["faults"]["http"] = json::parse(R"([
    {"path": "/api/orders/historyToOrders", "status": 500, "body": "down", "times": 1}
  ])");
  start_sim();
  write_dx_config();

  // A request that fails is reported at once, not after the wait.
  auto failed = cli({"order-history", "--from", "2025-03-10"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_THAT(
      failed.err,
      EndsWith("Request failed: HTTP error: HTTP 500 from " + base_url +
               "/api/orders/historyToOrders?from=1741579200000&to=" +
               std::to_string(range_of(recorded("http", "/api/orders/historyToOrders")[0]).second) +
               ": down\n"));

  // Bad dates are usage errors, found before connecting.
  const std::size_t requests_so_far = recorded("http").size();
  struct Bad {
    std::vector<std::string> args;
    std::string error;
  };
  const Bad bad[] = {
      {{"order-history", "--from", "2025-13-01"},
       "Invalid date '2025-13-01': input is out of range (expected YYYY-MM-DD)"},
      {{"order-history", "--from", "2025-03-01", "--to", "2025-13-01"},
       "Invalid date '2025-13-01': input is out of range"},
      {{"order-history", "--from", "03/01/2025"},
       "Invalid date '03/01/2025': input contains invalid characters (expected YYYY-MM-DD)"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = cli(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.error + "\nRun 'corvane-cli help order-history' for usage.\n");
  }
  EXPECT_EQ(recorded("http").size(), requests_so_far);

  // 2025-03-10 is a daylight-time day: midnight is 04:00 UTC.
  for (const char* output : {"csv", "json"}) {
    SCOPED_TRACE(output);
    auto r = cli({"order-history", "--from", "2025-03-10", "--to", "2025-03-10", "-o", output});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Requesting order history: 2025-03-10 04:00:00 UTC to "
                                 "2025-03-11 03:59:59.999 UTC (ET)\n1 orders found.\n"));
    EXPECT_EQ(r.out, read_data(std::string("order_history/2025-03-10.") + output));
  }

  // Without dates the range runs from midnight of New York's date to the
  // moment of the run, whatever this computer's zone: here one 14 hours
  // ahead of UTC, whose date is already New York's next one for most of each
  // day (taking that date, the range would start after it ends).
  options.env["TZ"] = "Pacific/Kiritimati";
  const auto before = now_ms();
  auto today = cli({"order-history", "--account", "ACC-P2"});
  const auto after = now_ms();
  ASSERT_EQ(today.status, 0) << today.err;
  // The connect switched to the account, once; the body did not again.
  std::vector<std::string> switches;
  for (const auto& e : recorded("http", "/api/accounts/switch"))
    switches.push_back(e["target"]);
  EXPECT_EQ(std::ranges::count(switches, "/api/accounts/switch?accountId=ACC-P2"), 1);
  ASSERT_FALSE(switches.empty());
  EXPECT_EQ(switches.back(), "/api/accounts/switch?accountId=ACC-P2");
  const auto [from, to] = range_of(recorded("http", "/api/orders/historyToOrders").back());
  EXPECT_GE(to, before);
  EXPECT_LE(to, after);
  constexpr std::int64_t kDay = 86'400'000, kHour = 3'600'000;
  // New York is 4 or 5 hours behind UTC; its midnight is 04:00 or 05:00 UTC.
  // The run may straddle a midnight, so either end's date will do.
  auto new_york_midnights = [&](std::int64_t at) {
    std::vector<std::int64_t> starts;
    for (std::int64_t offset : {4 * kHour, 5 * kHour}) {
      const std::int64_t date = (at - offset) / kDay * kDay;
      starts.push_back(date + offset);
    }
    return starts;
  };
  std::vector<std::int64_t> allowed = new_york_midnights(before);
  for (auto m : new_york_midnights(after))
    allowed.push_back(m);
  EXPECT_THAT(allowed, ::testing::Contains(from));
  // Midnight of the date it was in New York: within the day before the run.
  EXPECT_LE(from, before);
  EXPECT_GT(from, before - kDay);
}

TEST_F(OrderHistoryTest, ProbeHistory) {
  start_sim();
  write_dx_config();
  auto r = cli({"probe-history"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Orders from WS handshake: 1\n"
                               "  [handshake] AAPL WORKING chain=chain-5001\n"));
  EXPECT_THAT(r.err, MatchesRegex("(.|\n)*POST /api/orders/historyToOrders from=[0-9]+ to=[0-9]+ "
                                  "\\([0-9-]+ 00:00:00 E[SD]T -> [0-9-]+ [0-9:]+ "
                                  "[+-][0-9][0-9]:[0-9][0-9]\\)\n"
                                  "POST sent, listening for WS response...\n(.|\n)*"));
  // Nothing was created today: the platform pushes an empty list.
  EXPECT_EQ(r.out,
            "=== ORDERS event: account=ACC-P1 count=0 ===\n"
            "No ORDERS events received within 2s after POST.\n");
}

// A push connection that ends inside the wait: what arrived is printed, the
// result is said to be incomplete, and the exit status says it failed.
TEST_F(OrderHistoryTest, AStreamThatEndsInsideTheWaitIsIncomplete) {
  scenario["faults"]["ws"]["closeOnRequest"] = "/api/orders/historyToOrders";
  scenario["faults"]["ws"]["closeAfterPushes"] = true;
  scenario["faults"]["ws"]["closeDelayMs"] = 1000;
  start_sim();
  write_dx_config();
  auto r = cli({"order-history", "--from", "2025-03-10", "--to", "2025-03-10", "-o", "csv"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, read_data("order_history/2025-03-10.csv"));
  EXPECT_THAT(r.err, EndsWith("1 orders found.\n"
                              "The push connection ended before the wait was over: the order "
                              "history is incomplete.\n"));
}

}  // namespace
}  // namespace corvane::test
