// The live-account guard on an account given on the command line, through
// the real binary: the connect switches to it and refuses it before any
// command runs, as it does a configured one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/dxtrade_fixture.h"

namespace corvane::test {
namespace {

using ::testing::HasSubstr;

TEST_F(DxtradeTest, ALiveAccountGivenWithDashAIsRefusedBeforeAnythingIsRead) {
  start_sim();
  write_dx_config();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"order-history", "--account", "ACC-L1"},
        std::vector<std::string>{"-a", "ACC-L1", "locate", "list"},
        std::vector<std::string>{"status", "--account", "ACC-L1", "-q"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = cli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("Connection failed: live account guard: account ACC-L1 is not "
                                 "a paper account"));
    EXPECT_EQ(r.out, "");
  }
  // One switch per run, each to the account asked for, and nothing after it.
  auto switches = recorded("http", "/api/accounts/switch");
  ASSERT_EQ(switches.size(), 3u);
  for (const auto& s : switches)
    EXPECT_EQ(s["target"], "/api/accounts/switch?accountId=ACC-L1");
  EXPECT_TRUE(recorded("http", "/api/orders/historyToOrders").empty());
  EXPECT_TRUE(recorded("http", "/api/users/settings").empty());
}

}  // namespace
}  // namespace corvane::test
