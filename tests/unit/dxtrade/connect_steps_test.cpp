// The decisions of the connection sequence: which account the platform is
// switched to, when a second push connection is needed, and which account
// operations then use.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/dxtrade/connect.h"

namespace corvane::dxtrade {
namespace {

TEST(ConnectStepsTest, AlignmentTargetsTheConfiguredAccountElseTheCurrentOne) {
  using Id = std::optional<std::string>;
  struct Case {
    const char* what;
    Id configured, current;
    Id target;
    bool needs_new_ws;
    Id operated;
  };
  const Case cases[] = {
      {"configured and current agree: a switch, no second connection", "P1", "P1", "P1", false,
       "P1"},
      {"configured differs: a second connection for its pushes", "P2", "P1", "P2", true, "P2"},
      {"no current account pushed yet", "P2", std::nullopt, "P2", true, "P2"},
      {"nothing configured: the platform's current one", std::nullopt, "P1", "P1", false, "P1"},
      {"neither known: no switch at all", std::nullopt, std::nullopt, std::nullopt, false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const AccountAlignment plan = plan_alignment(c.configured, c.current);
    EXPECT_EQ(plan.target, c.target);
    EXPECT_EQ(plan.needs_new_ws, c.needs_new_ws);
    EXPECT_EQ(operated_account(c.configured, c.current), c.operated);
  }
}

}  // namespace
}  // namespace corvane::dxtrade
