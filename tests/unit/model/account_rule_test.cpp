// The account rule both back ends share: say so when the configured account
// is not the one in use, then let only a paper account through unless live
// trading is allowed.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/model/account_rule.h"
#include "tests/support/capture.h"

namespace corvane {
namespace {

using M = AccountMismatch;

TEST(AccountRuleTest, WarningOnlyWhenTheConfiguredAccountIsNotTheOneInUse) {
  struct Case {
    const char* what;
    std::optional<std::string> configured, in_use;
    M why;
    std::optional<std::string> warning;
  };
  const Case cases[] = {
      {"nothing configured", std::nullopt, "P1", M::NotCurrent, std::nullopt},
      {"the configured one is in use", "P1", "P1", M::NotManaged, std::nullopt},
      {"no account known to compare with", "P1", std::nullopt, M::NotCurrent, std::nullopt},
      {"the platform stayed on another", "P2", "P1", M::NotCurrent,
       "Warning: the configured account P2 is not the platform's current account; continuing "
       "with account P1\n"},
      {"the gateway does not manage it", "U9", "DU1", M::NotManaged,
       "[ibkr] warning: configured account U9 is not among the managed accounts; using DU1\n"},
      {"ids differing only in case differ", "p1", "P1", M::NotCurrent,
       "Warning: the configured account p1 is not the platform's current account; continuing "
       "with account P1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(configured_account_warning(c.configured, c.in_use, c.why), c.warning);
  }
}

TEST(AccountRuleTest, WarnsThenGuardsTheAccountOperationsUse) {
  Account paper;
  paper.id = "P1";
  paper.paperMoney = true;
  Account live;
  live.id = "L1";
  live.paperMoney = false;
  const std::vector<Account> accounts = {paper, live};

  {
    test::Captured captured(false);
    // The warning is shown even when the guard then refuses: the trader
    // learns both which account was used and why it was refused.
    auto refused = apply_account_rule({"P1", "L1", "L1", accounts, false, M::NotManaged}, captured);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), BrokerError::Kind::LiveAccountGuard);
    EXPECT_EQ(captured.text(),
              "[ibkr] warning: configured account P1 is not among the managed accounts; using "
              "L1\n");
  }
  {
    test::Captured captured(false);
    EXPECT_TRUE(apply_account_rule({"P1", "P1", "P1", accounts, false, M::NotCurrent}, captured));
    EXPECT_TRUE(apply_account_rule({std::nullopt, "L1", "L1", accounts, true, M::NotCurrent}, captured));
    EXPECT_EQ(captured.text(), "");
  }
  {
    test::Captured captured(false);
    // DXtrade operates on the configured account even when the platform's
    // pushes name another: the guard judges the operated one.
    auto guarded = apply_account_rule({"L1", "P1", "L1", accounts, false, M::NotCurrent}, captured);
    ASSERT_FALSE(guarded);
    EXPECT_NE(captured.text().find("continuing with account P1"), std::string::npos);
  }
  EXPECT_FALSE(apply_account_rule({std::nullopt, std::nullopt, "", accounts, false,
                                   M::NotCurrent},
                                  *Diagnostics::silent()))
      << "no account known at all is not known to be paper";
}

}  // namespace
}  // namespace corvane
