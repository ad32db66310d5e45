// The live-account guard on a switch made after connecting, through the real
// binary: refused before anything is sent or read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/dxtrade_fixture.h"

namespace corvane::test {
namespace {

using ::testing::HasSubstr;

TEST_F(DxtradeTest, OrderHistoryOnALiveAccountIsRefusedBeforeAnythingIsRead) {
  start_sim();
  write_dx_config();
  auto r = cli({"order-history", "--account", "ACC-L1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(
      "Failed to switch to account ACC-L1: live account guard: account ACC-L1 is not a paper "
      "account (paperMoney=false). Set allow_live = true to trade on live accounts.\n"))
      << r.err;
  EXPECT_EQ(r.out, "");
  // Only the connect's own switch, to the current paper account.
  auto switches = recorded("http", "/api/accounts/switch");
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0]["target"], "/api/accounts/switch?accountId=ACC-P1");
  EXPECT_TRUE(recorded("http", "/api/orders/historyToOrders").empty());
}

}  // namespace
}  // namespace corvane::test
