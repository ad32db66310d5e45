/*
 * Checks the guard that decides whether an account id may be used, given the list of known
 * accounts. With live trading allowed the listed cases pass, even an unknown id; otherwise the id
 * must belong to an entry whose paperMoney is true. A refusal comes back as an error whose text
 * names the reason.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/model/live_guard.h"

namespace corvane {
namespace {

// The flag stays optional because false and absent are both refused, but with different texts.
Account account(std::string id, std::optional<bool> paper) {
  Account a;
  a.id = std::move(id);
  a.paperMoney = paper;
  return a;
}

TEST(LiveAccountGuardTest, OnlyAnAccountListedAsPaperPassesUnlessLiveIsAllowed) {
  const std::vector<Account> accounts = {account("P1", true), account("L1", false),
                                         account("N1", std::nullopt)};
  struct Case {
    const char* name;
    const char* id;
    bool allow_live;
    std::optional<std::string> refusal;  // display text; none: allowed
  };
  const std::string tail = "). Set allow_live = true to trade on live accounts.";
  // An id missing from the list reads like one listed without a flag: X9 and N1 both get "not
  // given". An empty id is shown as "unknown".
  const Case cases[] = {
      {"paper", "P1", false, std::nullopt},
      {"live", "L1", false,
       "live account guard: account L1 is not a paper account (paperMoney=false" + tail},
      {"flag absent", "N1", false,
       "live account guard: account N1 is not known to be a paper account (paperMoney not given" +
           tail},
      {"not in the list", "X9", false,
       "live account guard: account X9 is not known to be a paper account (paperMoney not given" +
           tail},
      {"no account at all", "", false,
       "live account guard: account unknown is not known to be a paper account (paperMoney not "
       "given" +
           tail},
      // The id must match exactly: another spelling is another account.
      {"other case", "p1", false,
       "live account guard: account p1 is not known to be a paper account (paperMoney not given" +
           tail},
      {"live allowed", "L1", true, std::nullopt},
      {"unknown allowed", "X9", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status checked = live_account_guard_check(accounts, c.id, c.allow_live);
    if (!c.refusal) {
      EXPECT_TRUE(checked) << checked.error().to_string();
      // An allowed case holds no error, so the checks below must not run for it.
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), BrokerError::Kind::LiveAccountGuard);
    EXPECT_EQ(checked.error().to_string(), *c.refusal);
  }
  EXPECT_FALSE(live_account_guard_check({}, "P1", false)) << "an empty list knows no paper account";
}

}  // namespace
}  // namespace corvane
